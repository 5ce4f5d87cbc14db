// Windows side of the platform layer: the C run time's path splitter and joiner,
// its bounded string functions and heap check, and the system's error numbers and
// texts. Every secure run-time function is called only with arguments it accepts,
// so the run time's invalid-parameter handler (which ends the process by default)
// is never reached: each wrapper measures first and reports EINVAL or ERANGE
// itself, with the same effect on the destination as the run-time function has.
// Model files are read through CreateFileA and replaced through MoveFileExW.
// rand_s, the system's random source, is declared only when this comes first.
#define _CRT_RAND_S
#include "platform/platform.hpp"
#include "platform/platform_common.hpp"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace fnn::platform {

namespace {

using common::ClearParts;
using common::IsSeparator;

// The sizes _splitpath_s is given: a null destination must come with size 0.
std::size_t PartSize(const char* part, std::size_t size) { return part == nullptr ? 0 : size; }

bool Fits(const char* part, std::size_t length, std::size_t size) {
  return part == nullptr || length + 1 <= size;
}

}  // namespace

int SplitPath(const char* path, char* drive, char* dir, char* fname, char* ext) {
  ClearParts(drive, dir, fname, ext);
  if (path == nullptr) return EINVAL;
  // The lengths of the four parts as the run time cuts them: a drive letter and
  // colon, everything up to the last separator, the final part up to its last dot,
  // and the rest.
  std::size_t drive_len = (path[0] != '\0' && path[1] == ':') ? 2 : 0;
  const char* rest = path + drive_len;
  const char* name = rest;
  for (const char* q = rest; *q; ++q) {
    if (IsSeparator(*q)) name = q + 1;
  }
  const char* last_dot = strrchr(name, '.');
  std::size_t name_len = last_dot ? static_cast<std::size_t>(last_dot - name) : strlen(name);
  std::size_t ext_len = last_dot ? strlen(last_dot) : 0;
  if (!Fits(drive, drive_len, kMaxDrive) || !Fits(dir, static_cast<std::size_t>(name - rest), kMaxDir) ||
      !Fits(fname, name_len, kMaxFname) || !Fits(ext, ext_len, kMaxExt)) {
    return ERANGE;
  }
  int status = _splitpath_s(path, drive, PartSize(drive, kMaxDrive), dir, PartSize(dir, kMaxDir), fname,
                            PartSize(fname, kMaxFname), ext, PartSize(ext, kMaxExt));
  if (status != 0) ClearParts(drive, dir, fname, ext);
  return status;
}

int MakePath(char* out, std::size_t out_size, const char* drive, const char* dir, const char* fname,
             const char* ext) {
  if (out == nullptr || out_size == 0) return EINVAL;
  // The length _makepath_s produces: drive letter and colon, the directory and a
  // separator behind it when it lacks one, the file name, a dot when the extension
  // lacks one and the extension.
  std::size_t length = 0;
  if (drive && drive[0]) length += 2;
  if (dir && dir[0]) {
    std::size_t dir_len = strlen(dir);
    length += dir_len + (IsSeparator(dir[dir_len - 1]) ? 0 : 1);
  }
  if (fname) length += strlen(fname);
  if (ext && ext[0]) length += strlen(ext) + (ext[0] == '.' ? 0 : 1);
  if (length + 1 > out_size) {
    out[0] = '\0';
    return ERANGE;
  }
  int status = _makepath_s(out, out_size, drive, dir, fname, ext);
  if (status != 0) out[0] = '\0';
  return status;
}

int BoundedCopy(char* dst, std::size_t dst_size, const char* src, std::size_t count) {
  // strncpy_s would truncate for a count of _TRUNCATE and call the handler for a
  // text that does not fit; both become ERANGE with dst emptied here.
  std::size_t length = 0;
  if (int error = common::CheckBoundedCopy(dst, dst_size, src, count, &length)) return error;
  return strncpy_s(dst, dst_size, src, count);
}

int BoundedCat(char* dst, std::size_t dst_size, const char* src) {
  std::size_t have = 0;
  std::size_t add = 0;
  if (int error = common::CheckBoundedCat(dst, dst_size, src, &have, &add)) return error;
  return strcat_s(dst, dst_size, src);
}

int StrNICmp(const char* a, const char* b, std::size_t n) {
  if (n == 0) return 0;
  return _strnicmp(a, b, n);
}

int HeapCheck() { return _heapchk(); }

int LastError() { return static_cast<int>(GetLastError()); }

char* ErrorText(int error_number) {
  char* text = nullptr;  // stays null when the system has no text
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(error_number), 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  if (length == 0) {
    if (text != nullptr) LocalFree(text);
    return nullptr;
  }
  return text;
}

void FreeErrorText(char* text) {
  if (text != nullptr) LocalFree(text);
}

const char* GetEnv(const char* name) { return getenv(name); }

std::uint64_t ProcessId() { return static_cast<std::uint64_t>(GetCurrentProcessId()); }

int UsableProcessors() {
  // The process's affinity mask covers the processor group it runs in.
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    int count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

std::int64_t FileSize(std::FILE* file) {
  struct _stat64 st;
  if (_fstat64(_fileno(file), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

// Large pages for ordinary allocations need a privilege on Windows: no hint.
void AdviseFilledSoon(void* /*block*/, std::size_t /*bytes*/) {}

namespace {

using common::g_create_hook;
using common::kCreateAttempts;
// How long a replacement that meets a sharing violation keeps trying.
constexpr DWORD kRetryMilliseconds = 5000;

int ErrorOr(DWORD error, int fallback) { return error != 0 ? static_cast<int>(error) : fallback; }

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) {
    // "C:name" lies in the current folder of drive C.
    return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : std::string(".");
  }
  return path.substr(0, slash + 1);
}

// The name the bytes go to: a symbolic link (a reparse point) is resolved to the
// file it names, so that the link stays.
bool ResolveTarget(const char* path, std::string* resolved, DWORD* attributes) {
  *resolved = path;
  *attributes = GetFileAttributesA(path);
  if (*attributes == INVALID_FILE_ATTRIBUTES || (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buffer[MAX_PATH * 4];
  DWORD n = GetFinalPathNameByHandleA(h, buffer, sizeof buffer, FILE_NAME_NORMALIZED);
  CloseHandle(h);
  if (n == 0 || n >= sizeof buffer) return false;
  *resolved = std::string(buffer, n);
  *attributes = GetFileAttributesA(resolved->c_str());
  return *attributes != INVALID_FILE_ATTRIBUTES;
}

// ".fnn-" and ten characters from [a-z0-9], different at every call: a name
// inside the folder, without the folder.
std::string TempName() {
  std::uint64_t seed = common::NextTempCounter();
  unsigned int word = 0;
  if (rand_s(&word) == 0) seed ^= static_cast<std::uint64_t>(word) << 32;
  if (rand_s(&word) == 0) seed ^= word;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return common::TempNameFrom(std::string(), seed, static_cast<std::uint64_t>(now.QuadPart),
                              static_cast<std::uint64_t>(GetCurrentProcessId()));
}

// A name in the wide characters of the system's file functions, converted as the
// ANSI functions convert it.
std::wstring Widen(const std::string& text) {
  const UINT code_page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  int n = MultiByteToWideChar(code_page, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  if (MultiByteToWideChar(code_page, 0, text.c_str(), -1, wide.data(), n) != n) return std::wstring();
  wide.resize(static_cast<std::size_t>(n - 1));
  return wide;
}

// The long-path form ("\\?\C:\..." or "\\?\UNC\server\...") of a folder, with a
// separator at its end: names below it may pass the 260-character limit of the
// ordinary form. Empty when the folder cannot be told.
std::wstring LongFolder(const std::string& folder) {
  const std::wstring wide = Widen(folder);
  if (wide.empty()) return std::wstring();
  std::wstring full;
  if (wide.rfind(L"\\\\?\\", 0) == 0) {
    full = wide;  // already in the long form (a resolved link)
  } else {
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return std::wstring();
    full.assign(n, L'\0');
    DWORD got = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n) return std::wstring();
    full.resize(got);
    if (full.rfind(L"\\\\.\\", 0) == 0) {
      full = L"\\\\?\\" + full.substr(4);  // a device path: the same object
    } else if (full.rfind(L"\\\\", 0) == 0) {
      full = L"\\\\?\\UNC\\" + full.substr(2);
    } else {
      full = L"\\\\?\\" + full;
    }
  }
  if (full.back() != L'\\') full += L'\\';
  return full;
}

DWORD FillTemporary(HANDLE h, const unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(h, bytes, chunk, &written, nullptr) || written == 0) return GetLastError();
    bytes += written;
    size -= written;
  }
  if (!FlushFileBuffers(h)) return GetLastError();
  return 0;
}

// The errors of an open that mean no file is at the name: it, a folder on its
// way, its drive or its share does not exist, or the name is one no file can have
// (too long, characters the system refuses in names).
bool IsNothingThere(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return true;
    default:
      return false;
  }
}

bool IsSharingError(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// Moves from over to; a file held open by a reader or by another save is waited
// for, with growing pauses, up to the retry time.
DWORD MoveOver(const wchar_t* from, const wchar_t* to) {
  DWORD waited = 0;
  DWORD pause = 1;
  for (;;) {
    if (MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    DWORD error = GetLastError();
    if (!IsSharingError(error) || waited >= kRetryMilliseconds) return error != 0 ? error : ERROR_GEN_FAILURE;
    Sleep(pause);
    waited += pause;
    if (pause < 50) pause *= 2;
  }
}

}  // namespace

std::FILE* OpenForReading(const char* path, FileKind* kind, int* error) {
  *kind = FileKind::kMissing;
  *error = 0;
  // Only "not there" lets a caller look elsewhere; any other failure (a file held
  // open without sharing, no permission) is told.
  auto failed = [kind, error]() -> std::FILE* {
    const DWORD number = GetLastError();
    if (!IsNothingThere(number)) {
      *kind = FileKind::kRefused;
      *error = ErrorOr(number, ERROR_GEN_FAILURE);
    }
    return nullptr;
  };
  DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *kind = FileKind::kOther;
    return nullptr;
  }
  // Shared for writing and deleting, so that a save may replace the file while it
  // is read.
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failed();
  // Consoles, pipes and devices (CON, NUL, \\.\pipe\...) are not disk files.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    *kind = FileKind::kOther;
    return nullptr;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  return common::StreamOfRegularFile(fd, kind, _fdopen, _close);
}

std::FILE* OpenLogForAppend(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  // Append-only access: every write goes to the end, also with several processes.
  // A reparse point (a symbolic link or junction) at the name is opened itself,
  // not followed, and then refused below; pipes and devices are not disk files.
  HANDLE h = CreateFileA(path, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    CloseHandle(h);
    return nullptr;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_APPEND | _O_TEXT);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "a");
  if (file == nullptr) _close(fd);
  return file;
}

int ReplaceFileContents(const char* path, const unsigned char* bytes, std::size_t size) {
  if (path == nullptr || path[0] == '\0') return ERROR_INVALID_PARAMETER;
  std::string target;
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  if (!ResolveTarget(path, &target, &attributes)) return ErrorOr(GetLastError(), ERROR_PATH_NOT_FOUND);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ERROR_DIRECTORY;
    // A read-only file is refused, as opening it for writing would be.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return ERROR_ACCESS_DENIED;
  } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
    return ErrorOr(GetLastError(), ERROR_PATH_NOT_FOUND);
  }

  // The temporary file is named in the folder's long form, so that its name never
  // has to fit within 260 characters behind the folder's path; the target is
  // named in the same form.
  const std::string folder = FolderOf(target);
  const std::wstring long_folder = LongFolder(folder);
  const std::size_t name_start = target.find_last_of("/\\:");
  const std::wstring target_name = Widen(name_start == std::string::npos ? target : target.substr(name_start + 1));
  if (long_folder.empty() || target_name.empty()) return ERROR_INVALID_NAME;
  const std::wstring long_target = long_folder + target_name;

  std::wstring temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < kCreateAttempts && h == INVALID_HANDLE_VALUE; ++attempt) {
    const std::string name = TempName();
    temp = long_folder + Widen(name);
    if (CreateHook hook = g_create_hook.load()) {
      std::string shown = folder;
      if (!shown.empty() && shown.back() != '\\' && shown.back() != '/' && shown.back() != ':') shown += '\\';
      hook((shown + name).c_str());
    }
    // CREATE_NEW fails on any existing name, a link included.
    h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return ErrorOr(error, ERROR_GEN_FAILURE);
    }
  }
  if (h == INVALID_HANDLE_VALUE) return ERROR_FILE_EXISTS;

  DWORD error = FillTemporary(h, bytes, size);
  if (!CloseHandle(h) && error == 0) error = ErrorOr(GetLastError(), ERROR_GEN_FAILURE);
  if (error == 0) error = MoveOver(temp.c_str(), long_target.c_str());
  if (error != 0) {
    DeleteFileW(temp.c_str());
    return ErrorOr(error, ERROR_GEN_FAILURE);
  }
  return 0;
}

void TEST_SetCreateHook(CreateHook hook) { g_create_hook.store(hook); }

}  // namespace fnn::platform
