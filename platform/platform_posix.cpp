// POSIX side of the platform layer: the project's own path splitter and joiner,
// bounded string operations with the semantics of the Windows run time, and thin
// wrappers over errno, strerror_r, getenv and fstat; model files are opened and
// replaced with open, fstat, fsync and rename.
#include "platform/platform.hpp"
#include "platform/platform_common.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace fnn::platform {

namespace {

using common::ClearParts;
using common::IsSeparator;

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
  std::size_t n = 0;
  if (int error = common::CheckBoundedCopy(dst, dst_size, src, count, &n)) return error;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
  return 0;
}

int BoundedCat(char* dst, std::size_t dst_size, const char* src) {
  std::size_t have = 0;
  std::size_t add = 0;
  if (int error = common::CheckBoundedCat(dst, dst_size, src, &have, &add)) return error;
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

const char* GetEnv(const char* name) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 17))
  return secure_getenv(name);
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__NetBSD__)
  return issetugid() ? nullptr : std::getenv(name);
#else
  return std::getenv(name);
#endif
}

std::uint64_t ProcessId() { return static_cast<std::uint64_t>(getpid()); }

int UsableProcessors() {
#if defined(__linux__)
  // A mask of the size the running kernel takes: CPU_SETSIZE (1024) covers
  // nearly every machine; a larger one is tried where the call says EINVAL.
  for (int size = CPU_SETSIZE; size <= (1 << 16); size *= 4) {
    cpu_set_t* set = CPU_ALLOC(static_cast<std::size_t>(size));
    if (set == nullptr) break;
    const std::size_t bytes = CPU_ALLOC_SIZE(static_cast<std::size_t>(size));
    CPU_ZERO_S(bytes, set);
    const int rc = sched_getaffinity(0, bytes, set);
    const int count = rc == 0 ? CPU_COUNT_S(bytes, set) : 0;
    const int error = errno;
    CPU_FREE(set);
    if (rc == 0 && count > 0) return count;
    if (rc != 0 && error != EINVAL) break;
  }
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(std::min<long>(online, 1 << 20)) : 1;
}

std::int64_t FileSize(std::FILE* file) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

void AdviseFilledSoon(void* block, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t end = (start + bytes) & ~(kLargePage - 1);
  // Only a block that holds at least one whole large page; errors are ignored. The
  // aligned start is reached from the block's own pointer, not made from a number.
  if (bytes >= kLargePage && end > first) {
    madvise(static_cast<char*>(block) + (first - start), end - first, MADV_HUGEPAGE);
  }
#else
  (void)block;
  (void)bytes;
#endif
}

namespace {

// Links followed before a save gives up, as the kernel's own limit.
constexpr int kMaxLinks = 40;
using common::g_create_hook;
using common::kCreateAttempts;

int ErrnoOr(int fallback) { return errno != 0 ? errno : fallback; }

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows the symbolic links at path to the name the model is written to. A link
// is followed only when it belongs to this process's user or to the owner of the
// folder that holds it; anyone else's link is refused (EACCES), as the kernel's
// protected-symlinks rule does in shared folders. *exists tells whether a file is
// there; *st is its status when it is.
int ResolveTarget(const char* path, std::string* resolved, struct stat* st, bool* exists) {
  std::string current = path;
  for (int hop = 0;; ++hop) {
    if (lstat(current.c_str(), st) != 0) {
      if (errno != ENOENT) return ErrnoOr(EIO);
      *exists = false;
      *resolved = current;
      return 0;
    }
    if (!S_ISLNK(st->st_mode)) {
      *exists = true;
      *resolved = current;
      return 0;
    }
    if (hop == kMaxLinks) return ELOOP;
    const std::string folder = FolderOf(current);
    struct stat folder_st;
    if (stat(folder.c_str(), &folder_st) != 0) return ErrnoOr(EIO);
    if (st->st_uid != geteuid() && st->st_uid != folder_st.st_uid) return EACCES;
    std::vector<char> text(static_cast<std::size_t>(st->st_size > 0 ? st->st_size : 255) + 2);
    ssize_t n = readlink(current.c_str(), text.data(), text.size());
    if (n < 0) return ErrnoOr(EIO);
    if (static_cast<std::size_t>(n) >= text.size()) return ENAMETOOLONG;  // changed meanwhile
    std::string target(text.data(), static_cast<std::size_t>(n));
    if (target.empty()) return ENOENT;
    current = target[0] == '/' ? target : folder + "/" + target;
  }
}

// ".fnn-" and ten characters from [a-z0-9], different at every call: a name
// inside the folder, without the folder.
std::string TempName() {
  std::uint64_t seed = common::NextTempCounter();
  try {
    std::random_device device;
    seed ^= (static_cast<std::uint64_t>(device()) << 32) ^ device();
  } catch (...) {
    // Without a random device the clock and the process make the name unlikely to
    // be guessed; the exclusive create keeps it safe either way.
  }
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return common::TempNameFrom(std::string(), seed, static_cast<std::uint64_t>(now.tv_nsec),
                              static_cast<std::uint64_t>(getpid()));
}

std::string NameOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A descriptor of a folder that serves only as the base of the names the save
// makes in it (no read permission on the folder is needed), closed on every path.
class FolderHandle {
 public:
  explicit FolderHandle(const std::string& folder) {
#if defined(O_PATH)
    fd_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
    fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
  }
  ~FolderHandle() {
    if (fd_ >= 0) close(fd_);
  }
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

bool WriteAll(int fd, const unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes the bytes into the new file fd and flushes them to the disk, with the
// mode (and, for root, the owner) of the file it will replace.
int FillTemporary(int fd, const unsigned char* bytes, std::size_t size, const struct stat* replaced) {
  if (replaced != nullptr) {
    // The owner first: changing it clears set-id bits, which the mode then sets.
    if (geteuid() == 0 && fchown(fd, replaced->st_uid, replaced->st_gid) != 0) return ErrnoOr(EPERM);
    if (fchmod(fd, replaced->st_mode & 0777) != 0) return ErrnoOr(EPERM);
  }
  if (!WriteAll(fd, bytes, size)) return ErrnoOr(EIO);
  if (fsync(fd) != 0) return ErrnoOr(EIO);
  return 0;
}

}  // namespace

std::FILE* OpenForReading(const char* path, FileKind* kind, int* error) {
  *kind = FileKind::kMissing;
  *error = 0;
  // Only "not there" lets a caller look elsewhere (nothing at the name, a folder
  // on its way missing or a file, a name too long for any file to have); any
  // other failure is told.
  auto failed = [kind, error]() -> std::FILE* {
    const int number = ErrnoOr(EIO);
    if (number != ENOENT && number != ENOTDIR && number != ENAMETOOLONG) {
      *kind = FileKind::kRefused;
      *error = number;
    }
    return nullptr;
  };
  // A device is not even opened (opening some has effects of its own); the kind is
  // checked again on the opened file, which may have been swapped meanwhile.
  struct stat st;
  if (stat(path, &st) != 0) return failed();
  if (!S_ISREG(st.st_mode)) {
    *kind = FileKind::kOther;
    return nullptr;
  }
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return failed();
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *kind = FileKind::kOther;
    close(fd);
    return nullptr;
  }
  // Reads of a regular file never block; the flag only mattered for the open.
  int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return common::StreamOfRegularFile(fd, kind, fdopen, close);
}

std::FILE* OpenLogForAppend(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  // Without O_NONBLOCK a FIFO would hold the open until a reader comes; with it,
  // a FIFO without a reader fails at once and one with a reader is refused below.
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "a");
  if (file == nullptr) close(fd);
  return file;
}

int ReplaceFileContents(const char* path, const unsigned char* bytes, std::size_t size) {
  if (path == nullptr || path[0] == '\0') return EINVAL;
  std::string target;
  struct stat st;
  bool exists = false;
  if (int error = ResolveTarget(path, &target, &st, &exists)) return error;
  if (exists && !S_ISREG(st.st_mode)) return EINVAL;
  const std::string folder = FolderOf(target);
  const std::string name = NameOf(target);
  if (name.empty()) return EINVAL;
  // Every name of the save is taken relative to the folder's handle: the temporary
  // name never has to fit behind the folder's path, only the target's does.
  const FolderHandle dir(folder);
  if (dir.fd() < 0) return ErrnoOr(EIO);
  // Renaming ignores the target's own mode: a file that may not be written is
  // refused here, as opening it for writing would be.
  if (exists && faccessat(dir.fd(), name.c_str(), W_OK, AT_EACCESS) != 0) return ErrnoOr(EACCES);

  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < kCreateAttempts && fd < 0; ++attempt) {
    temp = TempName();
    if (CreateHook hook = g_create_hook.load()) hook((folder + "/" + temp).c_str());
    // A new file only: an existing name, a link included, is never opened. A
    // file that replaces nothing gets the usual mode under the umask.
    fd = openat(dir.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, exists ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) return ErrnoOr(EIO);
  }
  if (fd < 0) return EEXIST;

  int error = FillTemporary(fd, bytes, size, exists ? &st : nullptr);
  if (close(fd) != 0 && error == 0) error = ErrnoOr(EIO);
  if (error == 0 && renameat(dir.fd(), temp.c_str(), dir.fd(), name.c_str()) != 0) error = ErrnoOr(EIO);
  if (error != 0) {
    unlinkat(dir.fd(), temp.c_str(), 0);
    return error;
  }
  // The rename is on the disk only once the folder is; opened read-only for the
  // flush alone. A folder that cannot be flushed leaves the save done.
  int folder_fd = openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    fsync(folder_fd);
    close(folder_fd);
  }
  return 0;
}

void TEST_SetCreateHook(CreateHook hook) { g_create_hook.store(hook); }

}  // namespace fnn::platform
