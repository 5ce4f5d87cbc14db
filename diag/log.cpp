// The message log: one process-wide stream and two counters.
//
// Hosts of the entry points cannot set a stream; FNN_LOG, read on the first
// write, gives them one.
//
// The stream pointer and the counters are relaxed atomics: the log takes no locks
// and gives no ordering between threads (messages may interleave), but concurrent
// use is not a data race.
#include <atomic>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fnn/diag.hpp>

#include "platform/platform.hpp"

namespace fnn {

namespace {

std::atomic<std::FILE*> g_stream{nullptr};
std::atomic<int> g_warnings{0};
std::atomic<int> g_errors{0};

constexpr std::size_t kMessageBuffer = 1024;  // one formatted message
constexpr std::size_t kLineBuffer = 1024;     // one number-list line
constexpr std::size_t kItemBuffer = 24;       // one formatted number
constexpr std::size_t kLineMax = 1022;        // characters before the closing newline

// The environment variable that gives hosts of the entry points a log of their own.
constexpr char kLogVariable[] = "FNN_LOG";

// Set once the stream has been decided: by MsgSetStream or by the first write.
std::atomic<bool> g_decided{false};

// Reads FNN_LOG on the first write, unless MsgSetStream came first: "stderr" means
// standard error, any other value names a file to append to. The file stays open
// for the rest of the process; it is never closed, since a thread may log at any
// time.
void DecideStream() {
  if (g_decided.load(std::memory_order_acquire)) return;
  static const bool decided = [] {
    const char* value = platform::GetEnv(kLogVariable);
    if (!g_decided.load(std::memory_order_acquire) && value != nullptr && value[0] != '\0') {
      // A FIFO, device or link at the name is not opened: the log never waits for a
      // reader and never writes through a link planted at its name.
      std::FILE* stream = std::strcmp(value, "stderr") == 0 ? stderr : platform::OpenLogForAppend(value);
      // Unbuffered: every message is in the file at once, also when the host ends
      // abruptly, and lines of several processes appending do not tear.
      if (stream != nullptr && stream != stderr) std::setvbuf(stream, nullptr, _IONBF, 0);
      std::FILE* none = nullptr;
      if (stream != nullptr && !g_stream.compare_exchange_strong(none, stream) && stream != stderr) {
        std::fclose(stream);
      }
    }
    g_decided.store(true, std::memory_order_release);
    return true;
  }();
  (void)decided;
}

std::FILE* Stream() {
  DecideStream();
  return g_stream.load(std::memory_order_relaxed);
}

const char* OrEmpty(const char* text) { return text ? text : ""; }

// Counting and exiting shared by MsgPrint and MsgPuts.
void CountLevel(int level) {
  if (level == 2) {
    g_warnings.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (level >= 3) {
    g_errors.fetch_add(1, std::memory_order_relaxed);
    if (level >= 4) std::exit(1);
  }
}

// One item of a number list, " %d" or " %.6g" as printf writes them in the C
// locale: a host's setlocale does not change the log's numbers.
int FormatItem(char* item, std::size_t size, std::int32_t value) {
  return std::snprintf(item, size, " %d", static_cast<int>(value));
}

int FormatItem(char* item, std::size_t size, double value) {
  item[0] = ' ';
  const std::to_chars_result written = std::to_chars(item + 1, item + size - 1, value, std::chars_format::general, 6);
  if (written.ec != std::errc()) return -1;
  *written.ptr = '\0';
  return static_cast<int>(written.ptr - item);
}

template <typename T>
void WriteList(const char* label, int count, const T* values, int index) {
  std::FILE* stream = Stream();
  if (stream == nullptr) return;
  char line[kLineBuffer];
  line[0] = '\0';
  std::size_t length = 0;
  if (label != nullptr) {
    // The head is cut, when it must be, so that the newline still fits.
    if (index < 0) {
      std::snprintf(line, kLineMax + 1, "%s:", label);
    } else {
      std::snprintf(line, kLineMax + 1, "%s %d:", label, index);
    }
    length = std::strlen(line);
  }
  for (int i = 0; i < count && values != nullptr; ++i) {
    char item[kItemBuffer];
    const int n = FormatItem(item, sizeof item, values[i]);
    if (n < 0) break;
    std::size_t item_length = std::strlen(item);
    if (length + item_length >= kLineMax + 1) break;
    std::memcpy(line + length, item, item_length + 1);
    length += item_length;
  }
  line[length] = '\n';
  line[length + 1] = '\0';
  std::fputs(line, stream);
}

}  // namespace

std::FILE* MsgSetStream(std::FILE* stream) {
  g_decided.store(true, std::memory_order_release);
  return g_stream.exchange(stream, std::memory_order_relaxed);
}

void MsgFatal(const char* text) {
  g_errors.fetch_add(1, std::memory_order_relaxed);
  if (std::FILE* stream = Stream()) std::fprintf(stream, "%s", OrEmpty(text));
  std::exit(1);
}

void MsgText(const char* text) {
  if (std::FILE* stream = Stream()) std::fprintf(stream, "%s", OrEmpty(text));
}

void MsgWarning(const char* text) {
  g_warnings.fetch_add(1, std::memory_order_relaxed);
  if (std::FILE* stream = Stream()) std::fprintf(stream, "%s", OrEmpty(text));
}

void MsgError(const char* text) {
  g_errors.fetch_add(1, std::memory_order_relaxed);
  if (std::FILE* stream = Stream()) std::fprintf(stream, "!!%s", OrEmpty(text));
}

int MsgCounts(int reset, int* warnings) {
  int w = g_warnings.load(std::memory_order_relaxed);
  int e = g_errors.load(std::memory_order_relaxed);
  if (warnings != nullptr) *warnings = w;
  if (reset != 0) {
    g_warnings.store(0, std::memory_order_relaxed);
    g_errors.store(0, std::memory_order_relaxed);
  }
  return e;
}

void MsgIntList(const char* label, int count, const std::int32_t* values, int index) {
  WriteList(label, count, values, index);
}

void MsgDoubleList(const char* label, int count, const double* values, int index) {
  WriteList(label, count, values, index);
}

void MsgFlush() {
  if (std::FILE* stream = Stream()) std::fflush(stream);
}

void MsgPrint(int level, const char* format, ...) {
  if (std::FILE* stream = Stream()) {
    char buffer[kMessageBuffer];
    char* text = buffer;
    std::size_t room = sizeof buffer;
    if (level >= 3) {
      buffer[0] = '!';
      buffer[1] = '!';
      text += 2;
      room -= 2;
    }
    text[0] = '\0';
    if (format != nullptr) {
      va_list args;
      va_start(args, format);
      int n = std::vsnprintf(text, room, format, args);  // cuts an over-long text
      va_end(args);
      // A cut line still ends where its format ends it, so the next message
      // starts a line of its own.
      std::size_t format_length = std::strlen(format);
      if (n >= 0 && static_cast<std::size_t>(n) >= room && format_length > 0 && format[format_length - 1] == '\n') {
        text[room - 2] = '\n';
      }
    }
    std::fputs(buffer, stream);
  }
  CountLevel(level);
}

void MsgPuts(int level, const char* text) {
  std::FILE* stream = Stream();
  if (stream != nullptr && text != nullptr) std::fputs(text, stream);
  CountLevel(level);
}

void MsgSystemError(int level, const char* label, int error_number) {
  if (error_number == 0) error_number = platform::LastError();
  // The system text is copied and released before printing: a fatal level does
  // not return from MsgPrint.
  char text[kMessageBuffer];
  text[0] = '\0';
  if (char* system_text = platform::ErrorText(error_number)) {
    std::snprintf(text, sizeof text, "%s", system_text);
    platform::FreeErrorText(system_text);
  }
  // Windows texts end in a line break of their own; the format adds one.
  std::size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
  MsgPrint(level, "%s: %s\n", OrEmpty(label), text);
}

char* MsgSystemErrorText(int error_number) {
  if (error_number == 0) error_number = platform::LastError();
  return platform::ErrorText(error_number);
}

void MsgFreeText(char* text) {
  if (text != nullptr) platform::FreeErrorText(text);
}

LoggedName::LoggedName(const char* name, std::size_t most) noexcept {
  static const char kHex[] = "0123456789ABCDEF";
  const char* text = name ? name : "";
  // The bytes shown: all of them, or a cut that does not split a UTF-8 character
  // (a continuation byte, 10xxxxxx, is not where a character starts).
  std::size_t shown = std::strlen(text);
  const bool cut = most > 0 && shown > most;
  if (cut) {
    shown = most;
    for (int back = 0; back < 3 && shown > 0 && (static_cast<unsigned char>(text[shown]) & 0xC0u) == 0x80u; ++back) {
      --shown;
    }
  }
  const std::size_t room = sizeof text_ - (cut ? 3 : 0);  // "..." after a cut
  std::size_t n = 0;
  // The C1 controls U+0080 .. U+009F (CSI among them), which terminals take as
  // escape sequences in UTF-8 too: both their bytes, C2 80 .. C2 9F, are escaped.
  bool c1_second = false;
  for (const char* p = text; p < text + shown; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    const bool c1_first = c == 0xC2 && p + 1 < text + shown && (static_cast<unsigned char>(p[1]) & 0xE0u) == 0x80u;
    const bool escaped = (c < 32 && c != '\t') || c1_first || c1_second;
    c1_second = c1_first;
    if (n + (escaped ? 4 : 1) >= room) break;  // cut, never mid-escape
    if (escaped) {
      text_[n++] = '\\';
      text_[n++] = 'x';
      text_[n++] = kHex[c >> 4];
      text_[n++] = kHex[c & 15];
    } else {
      text_[n++] = static_cast<char>(c);
    }
  }
  if (cut) {
    for (int dot = 0; dot < 3; ++dot) text_[n++] = '.';
  }
  text_[n] = '\0';
}

}  // namespace fnn
