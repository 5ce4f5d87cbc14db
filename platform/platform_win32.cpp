// Windows side of the platform layer: the C run time's path splitter and joiner,
// its bounded string functions and heap check, and the system's error numbers and
// texts. Every secure run-time function is called only with arguments it accepts,
// so the run time's invalid-parameter handler (which ends the process by default)
// is never reached: each wrapper measures first and reports EINVAL or ERANGE
// itself, with the same effect on the destination as the run-time function has.
#include "platform/platform.hpp"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h maps ReplaceFile to ReplaceFileA; this file defines the layer's own.
#undef ReplaceFile

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

namespace fnn::platform {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The sizes _splitpath_s is given: a null destination must come with size 0.
std::size_t PartSize(const char* part, std::size_t size) { return part == nullptr ? 0 : size; }

bool Fits(const char* part, std::size_t length, std::size_t size) {
  return part == nullptr || length + 1 <= size;
}

void ClearParts(char* drive, char* dir, char* fname, char* ext) {
  if (drive) drive[0] = '\0';
  if (dir) dir[0] = '\0';
  if (fname) fname[0] = '\0';
  if (ext) ext[0] = '\0';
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
  if (dst == nullptr || dst_size == 0) return EINVAL;
  if (src == nullptr) {
    dst[0] = '\0';
    return EINVAL;
  }
  // strncpy_s would truncate for a count of _TRUNCATE and call the handler for a
  // text that does not fit; both become ERANGE with dst emptied here.
  if (strnlen(src, count) + 1 > dst_size) {
    dst[0] = '\0';
    return ERANGE;
  }
  return strncpy_s(dst, dst_size, src, count);
}

int BoundedCat(char* dst, std::size_t dst_size, const char* src) {
  if (dst == nullptr || dst_size == 0) return EINVAL;
  std::size_t have = strnlen(dst, dst_size);
  if (have == dst_size || src == nullptr) {
    dst[0] = '\0';
    return EINVAL;
  }
  if (have + strlen(src) + 1 > dst_size) {
    dst[0] = '\0';
    return ERANGE;
  }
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

std::int64_t FileSize(std::FILE* file) {
  struct _stat64 st;
  if (_fstat64(_fileno(file), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

bool MayReplaceFile(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
  return (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

int ReplaceFile(const char* from, const char* to) {
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return 0;
  int error = static_cast<int>(GetLastError());
  return error != 0 ? error : -1;
}

unsigned long ProcessId() { return static_cast<unsigned long>(GetCurrentProcessId()); }

}  // namespace fnn::platform
