// Diagnostics: the process-wide message log, debug switches, shared slots and the
// heap check.
//
// The log writes to one stdio stream (none at start: nothing is written, but
// messages are still counted and fatal ones still end the process). Levels:
//   1 or lower  note      no prefix, not counted
//   2           warning   no prefix, warning count + 1
//   3           error     "!!" prefix, error count + 1
//   4 and up    fatal     "!!" prefix, error count + 1, then exit(1)
// No operation adds a newline except the number lists and MsgSystemError.
// A null text or label is written as an empty text.
//
// Hosts that cannot call MsgSetStream (those of the eight entry points) get a log
// through the environment: when FNN_LOG is set at the library's first write and
// MsgSetStream has not been called, "FNN_LOG=stderr" writes to standard error and
// any other value names a file the log appends to (opened once, kept open to the
// end of the process). Only a regular file is written: a FIFO, device or folder
// at that name, or a symbolic link at the name itself, is not used (the first
// write neither waits for a reader nor writes through a planted link), and then,
// as when the variable is unset or empty, nothing is written. A set-user-ID or
// set-group-ID host does not read the variable at all (on systems that tell).
#ifndef FNN_DIAG_HPP_
#define FNN_DIAG_HPP_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#if defined(__GNUC__)
#define FNN_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define FNN_PRINTF_LIKE(fmt, args)
#endif

namespace fnn {

// Sets the log stream (may be null: silence) and returns the previous one. The log
// never closes or owns a stream it is handed: the stream must stay open while any
// thread may still log, so a caller that closes it sets another one (or null)
// first and is sure no other thread is in a log call. Once called, FNN_LOG is no
// longer read.
std::FILE* MsgSetStream(std::FILE* stream);

// Counts an error, writes text unchanged (no prefix) and ends the process with
// exit code 1.
[[noreturn]] void MsgFatal(const char* text);

// Writes text unchanged; counts nothing.
void MsgText(const char* text);

// Counts a warning, then writes text unchanged.
void MsgWarning(const char* text);

// Counts an error, then writes "!!" and text.
void MsgError(const char* text);

// Returns the error count and stores the warning count in *warnings (when not
// null), both as they were before the call; a non-zero reset then zeroes both.
int MsgCounts(int reset, int* warnings);

// Writes one line "label index: v1 v2 ...\n" (" %d" per value). The head is
// "label:" for a negative index and absent for a null label. Items that would
// make the line pass 1022 characters are left out. Does nothing without a stream.
void MsgIntList(const char* label, int count, const std::int32_t* values, int index);

// As MsgIntList with " %.6g" per value, written as in the C locale whatever the
// host's locale (the point is always '.').
void MsgDoubleList(const char* label, int count, const double* values, int index);

// Flushes the stream when one is set.
void MsgFlush();

// Formats a message (at most 1023 characters, 1021 behind the "!!" prefix; longer
// texts are cut, and a cut text whose format ends in a newline still ends in one)
// and writes it with the prefix of its level, then counts it and ends the process
// for level 4 and up.
void MsgPrint(int level, const char* format, ...) FNN_PRINTF_LIKE(2, 3);

// Writes text unchanged at any level (no prefix), then counts and exits as
// MsgPrint does. A null text writes nothing but is still counted.
void MsgPuts(int level, const char* text);

// Reports "label: <system text for error_number>\n" through MsgPrint at level. An
// error number of 0 stands for the calling thread's last system error. When the
// system has no text for the number, an empty text is printed.
void MsgSystemError(int level, const char* label, int error_number);

// Returns the system's text for error_number (0: the thread's last system error),
// owned by the caller and released with MsgFreeText, or null when the system has
// no text for it.
char* MsgSystemErrorText(int error_number);

// Releases a text from MsgSystemErrorText; null is ignored.
void MsgFreeText(char* text);

// A name from outside (a file path, a cell of a table) made safe for one log
// line: every control character below 32 except tab, and the two bytes of each
// UTF-8 C1 control (C2 80 .. C2 9F), is written as \xHH, so a name can neither
// end the line, forge another nor reach the terminal as an escape sequence.
// Messages that log a path pass it through this. Names longer than the buffer
// are cut (never inside an escape). With most above 0, a name of more than most
// bytes shows its first most bytes (fewer where that would split a UTF-8
// character) and then "...".
class LoggedName {
 public:
  explicit LoggedName(const char* name, std::size_t most = 0) noexcept;
  // The escaped name, valid while this object lives.
  const char* c_str() const noexcept { return text_; }

 private:
  char text_[1024];
};

// Debug switches: a word of 32 switches, all off at start.
std::uint32_t GetDebugBits();
// Stores the word and returns the previous one.
std::uint32_t SetDebugBits(std::uint32_t bits);
// Sets switch (n mod 32); a negative n does nothing.
void SetDebugBit(std::int32_t n);
// Whether switch (n mod 32) is set; false for a negative n.
bool TestDebugBit(std::int32_t n);
// Clears every switch, then sets switch (v mod 32) for each text converted as
// atoi does; negative values are skipped. A null entry counts as the number 0.
void SetDebugBitsFromList(std::int32_t count, const char* const* list);

// Two slots for code built with the library; the library never reads them.
void SetUserData(void* data);
void* GetUserData();
// Stores value and returns the previous one.
std::int32_t SetUserInt(std::int32_t value);
std::int32_t GetUserInt();

// Counts the call and runs the run-time heap consistency check; damage is
// reported at level 3 as "CheckHeap<call number>) - ...". Never stops the process.
void CheckHeap();

}  // namespace fnn

#endif  // FNN_DIAG_HPP_
