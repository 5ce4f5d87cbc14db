// The message log: one process-wide stream and two counters.
//
// The stream pointer and the counters are relaxed atomics: the log takes no locks
// and gives no ordering between threads (messages may interleave), but concurrent
// use is not a data race.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

std::FILE* Stream() { return g_stream.load(std::memory_order_relaxed); }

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

template <typename T>
void WriteList(const char* label, int count, const T* values, int index, const char* item_format) {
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
    int n = std::snprintf(item, sizeof item, item_format, values[i]);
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
  WriteList(label, count, values, index, " %d");
}

void MsgDoubleList(const char* label, int count, const double* values, int index) {
  WriteList(label, count, values, index, " %.6g");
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
      std::vsnprintf(text, room, format, args);  // cuts an over-long text
      va_end(args);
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

}  // namespace fnn
