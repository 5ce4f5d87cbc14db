// POSIX side of the platform layer: the project's own path splitter and joiner,
// bounded string operations with the semantics of the Windows run time, and thin
// wrappers over errno, strerror_r, getenv and fstat.
#include "platform/platform.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fnn::platform {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Copies n characters of src into dst (size bytes) and terminates; false when they
// do not fit.
bool CopyPart(char* dst, std::size_t size, const char* src, std::size_t n) {
  if (dst == nullptr) return true;  // the caller does not want this part
  if (n + 1 > size) return false;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
  return true;
}

// Both GNU and XSI strerror_r, told apart by their result type.
[[maybe_unused]] const char* ErrorTextOf(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* ErrorTextOf(const char* result, const char*) { return result; }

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
  const char* p = path;
  std::size_t drive_len = 0;
  if (p[0] != '\0' && p[1] == ':') drive_len = 2;
  const char* rest = p + drive_len;
  const char* last_sep = nullptr;
  for (const char* q = rest; *q; ++q) {
    if (IsSeparator(*q)) last_sep = q;
  }
  const char* name = last_sep ? last_sep + 1 : rest;
  const char* last_dot = std::strrchr(name, '.');
  const char* name_end = last_dot ? last_dot : name + std::strlen(name);
  bool ok = CopyPart(drive, kMaxDrive, p, drive_len) &&
            CopyPart(dir, kMaxDir, rest, static_cast<std::size_t>(name - rest)) &&
            CopyPart(fname, kMaxFname, name, static_cast<std::size_t>(name_end - name)) &&
            CopyPart(ext, kMaxExt, name_end, std::strlen(name_end));
  if (!ok) {
    ClearParts(drive, dir, fname, ext);
    return ERANGE;
  }
  return 0;
}

int MakePath(char* out, std::size_t out_size, const char* drive, const char* dir,
             const char* fname, const char* ext) {
  if (out == nullptr || out_size == 0) return EINVAL;
  std::size_t n = 0;
  bool ok = true;
  auto put = [&](char c) {
    if (n + 1 >= out_size) {
      ok = false;
      return;
    }
    out[n++] = c;
  };
  if (drive && drive[0]) {
    put(drive[0]);
    put(':');
  }
  if (dir && dir[0]) {
    std::size_t len = std::strlen(dir);
    for (std::size_t i = 0; i < len; ++i) put(IsSeparator(dir[i]) ? '/' : dir[i]);
    if (!IsSeparator(dir[len - 1])) put('/');
  }
  if (fname) {
    for (const char* q = fname; *q; ++q) put(*q);
  }
  if (ext && ext[0]) {
    if (ext[0] != '.') put('.');
    for (const char* q = ext; *q; ++q) put(*q);
  }
  if (!ok) {
    out[0] = '\0';
    return ERANGE;
  }
  out[n] = '\0';
  return 0;
}

int BoundedCopy(char* dst, std::size_t dst_size, const char* src, std::size_t count) {
  if (dst == nullptr || dst_size == 0) return EINVAL;
  if (src == nullptr) {
    dst[0] = '\0';
    return EINVAL;
  }
  std::size_t n = 0;
  while (n < count && src[n] != '\0') ++n;
  if (n + 1 > dst_size) {
    dst[0] = '\0';
    return ERANGE;
  }
  std::memcpy(dst, src, n);
  dst[n] = '\0';
  return 0;
}

int BoundedCat(char* dst, std::size_t dst_size, const char* src) {
  if (dst == nullptr || dst_size == 0) return EINVAL;
  std::size_t have = strnlen(dst, dst_size);
  if (have == dst_size || src == nullptr) {
    dst[0] = '\0';
    return EINVAL;
  }
  std::size_t add = std::strlen(src);
  if (have + add + 1 > dst_size) {
    dst[0] = '\0';
    return ERANGE;
  }
  std::memcpy(dst + have, src, add + 1);
  return 0;
}

int StrNICmp(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    int ca = static_cast<unsigned char>(a[i]);
    int cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
    if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
  return 0;
}

int HeapCheck() { return -2; }

int LastError() { return errno; }

char* ErrorText(int error_number) {
  char buffer[256];
  buffer[0] = '\0';
  const char* text = ErrorTextOf(strerror_r(error_number, buffer, sizeof buffer), buffer);
  if (text == nullptr || text[0] == '\0') return nullptr;
  std::size_t n = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, n + 1);
  return copy;
}

void FreeErrorText(char* text) { std::free(text); }

const char* GetEnv(const char* name) { return std::getenv(name); }

std::int64_t FileSize(std::FILE* file) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

bool MayReplaceFile(const char* path) { return access(path, W_OK) == 0 || errno == ENOENT; }

int ReplaceFile(const char* from, const char* to) { return std::rename(from, to) == 0 ? 0 : errno; }

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

}  // namespace fnn::platform
