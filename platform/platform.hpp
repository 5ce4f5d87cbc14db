// The platform layer: every operating-system and run-time call the library makes
// that differs between POSIX and Windows. On Windows these map to the run-time and
// system functions (_splitpath_s, _makepath_s, strncpy_s, strcat_s, _strnicmp,
// _heapchk, GetLastError, FormatMessageA, LocalFree, MoveFileExA); on POSIX the
// project supplies its own equivalents. No other file tests the platform.
#ifndef FNN_PLATFORM_PLATFORM_HPP_
#define FNN_PLATFORM_PLATFORM_HPP_

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace fnn::platform {

// Sizes of the parts of a split path, terminator included.
constexpr std::size_t kMaxDrive = 3;
constexpr std::size_t kMaxDir = 256;
constexpr std::size_t kMaxFname = 256;
constexpr std::size_t kMaxExt = 256;

// Splits path into drive ("C:" or empty), directory (up to and including the last
// separator), file name and extension (from the last dot of the final part, dot
// included). Both '/' and '\' separate. Each destination receives a terminated
// text; a null destination skips its part. Returns 0, or ERANGE (all parts left
// empty) when a part does not fit.
int SplitPath(const char* path, char* drive, char* dir, char* fname, char* ext);

// Joins drive, directory, file name and extension into out (out_size bytes),
// adding the platform's separator behind a directory that lacks one and a dot
// before an extension that lacks one. Returns 0, or ERANGE (out left empty) when
// the result does not fit.
int MakePath(char* out, std::size_t out_size, const char* drive, const char* dir,
             const char* fname, const char* ext);

// Bounded copy as strncpy_s: copies at most count characters of src and
// terminates. Returns 0, or ERANGE / EINVAL (dst emptied when it can be) on
// failure. Never writes past dst_size bytes and never reaches the run time's
// invalid-parameter handler.
int BoundedCopy(char* dst, std::size_t dst_size, const char* src, std::size_t count);

// Bounded concatenation as strcat_s. Returns 0, or ERANGE / EINVAL (dst emptied)
// when the result does not fit.
int BoundedCat(char* dst, std::size_t dst_size, const char* src);

// Case-insensitive comparison of at most n characters (ASCII letters), as
// _strnicmp: negative, 0 or positive.
int StrNICmp(const char* a, const char* b, std::size_t n);

// The run-time heap check: -1 empty heap, -2 consistent, -3 bad start, -4 bad
// node, other values other failures. Where the run time has no checker the heap
// is reported consistent.
int HeapCheck();

// The calling thread's last system error number.
int LastError();

// The system's text for an error number, owned by the caller and released with
// FreeErrorText; null when the system has none.
char* ErrorText(int error_number);
void FreeErrorText(char* text);

// The value of an environment variable, or null when it is not set.
const char* GetEnv(const char* name);

// The size in bytes of an open file, or -1 when it cannot be told.
std::int64_t FileSize(std::FILE* file);

// Whether a save may replace the file at path: true when no file is there or the
// process may write it (opening it for writing would not be refused).
bool MayReplaceFile(const char* path);

// Moves the file from over the file to, replacing it when present. Returns 0 on
// success.
int ReplaceFile(const char* from, const char* to);

// A number that differs between processes running at the same time.
unsigned long ProcessId();

}  // namespace fnn::platform

#endif  // FNN_PLATFORM_PLATFORM_HPP_
