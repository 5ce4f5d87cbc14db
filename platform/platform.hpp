// The platform layer: every operating-system and run-time call the library makes
// that differs between POSIX and Windows. On Windows these map to the run-time and
// system functions (_splitpath_s, _makepath_s, strncpy_s, strcat_s, _strnicmp,
// _heapchk, GetLastError, FormatMessageA, LocalFree, CreateFileA/W, MoveFileExW); on POSIX the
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

// The value of an environment variable, or null when it is not set. Where the C
// library has secure_getenv, a set-user-ID or set-group-ID process (or one with
// file capabilities) sees every variable as unset, so that whoever starts it
// cannot point it at another user's files.
const char* GetEnv(const char* name);

// The calling process's id: a child made by fork sees a different one, which
// tells code that keeps threads that it has none of them any more.
std::uint64_t ProcessId();

// The processors the calling process may run on: those of its affinity mask
// where the system keeps one (taskset, a container's cpuset, Windows' process
// affinity), else those online; at least 1.
int UsableProcessors();

// The size in bytes of an open file, or -1 when it cannot be told.
std::int64_t FileSize(std::FILE* file);

// A hint that the freshly allocated, not yet touched block of bytes bytes is about
// to be filled whole: where the system has large pages for ordinary memory (Linux)
// the aligned part of the block may be given them, so that filling it takes a few
// page faults instead of one per 4 KB page. Changes no byte and reports nothing; a
// no-op elsewhere.
void AdviseFilledSoon(void* block, std::size_t bytes);

// What OpenForReading found at a path.
enum class FileKind {
  kMissing,  // nothing there: the file, a folder on its way (or on Windows its
             // drive or share) does not exist, or no file can have the name
             // (too long, characters the system refuses)
  kRegular,  // a regular file, opened
  kOther,    // a directory, FIFO, device or other non-regular file: not read
  kRefused,  // something is there but could not be opened (no permission, held
             // open without sharing, a loop of links, ...): *error tells why
};

// Opens path for binary reading when it names a regular file. The open itself
// never blocks (a FIFO without a writer is seen and refused, not waited for), and
// the kind is told from the opened file, so it cannot change between the check
// and the read. Returns the stream (kind kRegular) or null with *kind telling
// why; for kRefused *error is the system's error number (errno, or GetLastError
// on Windows), otherwise 0.
std::FILE* OpenForReading(const char* path, FileKind* kind, int* error);

// Opens path for appending text, creating it (mode 0666 under the umask) when it
// does not exist, for a log that must never hold its process up: the open does
// not wait (a FIFO, with or without a reader, is refused, not waited for), a
// symbolic link at the name itself is not followed, and anything that is not a
// regular file once opened (a FIFO, device or folder) is closed again. Null when
// the file cannot be opened or is not a regular file.
std::FILE* OpenLogForAppend(const char* path);

// Replaces the file at path with size bytes so that a reader or a crash sees the
// old file or the new one, never a mix: the bytes go to a new temporary file in
// the folder of the target, created exclusively (never through a link or over an
// existing name), are flushed to the disk and renamed over the target; the folder
// is then flushed too. A symbolic link at path is written through (the link
// stays, the file it names receives the bytes) when it belongs to this process's
// user or to the owner of its folder; a link planted by anyone else is refused.
// The new file keeps the permission bits of the file it replaces (and its owner,
// when the process runs as root). A target that exists and is not a regular file,
// or that the process may not write, is refused. On Windows a replacement that
// meets a sharing violation (a reader or another save holding the file) is
// retried for a bounded time. The temporary file is named ".fnn-" and ten
// characters from [a-z0-9] and is made inside the target's folder without
// spelling out the folder again (POSIX: relative to an open handle of the folder;
// Windows: through the system's long-path form), so a save works wherever the
// target itself could be created, however short its name and however long its
// path. Returns 0, or a nonzero error number; the temporary file never outlives a
// failure, except when the process is killed outright (SIGKILL, a power cut)
// between its creation and the rename: then the temporary file stays behind and
// is the caller's to remove.
int ReplaceFileContents(const char* path, const unsigned char* bytes, std::size_t size);

// Test seam: when set, hook is called with every name ReplaceFileContents is about
// to create (the folder's path and the temporary name), just before it does; a
// test plants files or links there. Null removes it.
using CreateHook = void (*)(const char* name);
void TEST_SetCreateHook(CreateHook hook);

}  // namespace fnn::platform

#endif  // FNN_PLATFORM_PLATFORM_HPP_
