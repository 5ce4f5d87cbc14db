// What both sides of the platform layer do alike: the argument checks of the
// bounded string operations, the clearing of split parts and the making of the
// temporary names a save writes to. Included by platform_posix.cpp and
// platform_win32.cpp only; nothing here calls the operating system.
#ifndef FNN_PLATFORM_PLATFORM_COMMON_HPP_
#define FNN_PLATFORM_PLATFORM_COMMON_HPP_

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "platform/platform.hpp"

namespace fnn::platform::common {

inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Empties every destination of SplitPath that is not null.
inline void ClearParts(char* drive, char* dir, char* fname, char* ext) {
  if (drive) drive[0] = '\0';
  if (dir) dir[0] = '\0';
  if (fname) fname[0] = '\0';
  if (ext) ext[0] = '\0';
}

// The checks of BoundedCopy before anything is copied: EINVAL for a missing
// destination or source, ERANGE when the first count characters of src (fewer
// at its end) do not fit with their terminator; dst is emptied on failure when it
// can be. Returns 0 with *length the number of characters to copy.
inline int CheckBoundedCopy(char* dst, std::size_t dst_size, const char* src, std::size_t count, std::size_t* length) {
  if (dst == nullptr || dst_size == 0) return EINVAL;
  if (src == nullptr) {
    dst[0] = '\0';
    return EINVAL;
  }
  *length = strnlen(src, count);
  if (*length + 1 > dst_size) {
    dst[0] = '\0';
    return ERANGE;
  }
  return 0;
}

// The checks of BoundedCat before anything is appended: EINVAL for a missing
// destination or source or an unterminated dst, ERANGE when src does not fit
// behind dst's text; dst is emptied on failure when it can be. Returns 0 with
// *have and *add the lengths of dst's text and of src.
inline int CheckBoundedCat(char* dst, std::size_t dst_size, const char* src, std::size_t* have, std::size_t* add) {
  if (dst == nullptr || dst_size == 0) return EINVAL;
  *have = strnlen(dst, dst_size);
  if (*have == dst_size || src == nullptr) {
    dst[0] = '\0';
    return EINVAL;
  }
  *add = std::strlen(src);
  if (*have + *add + 1 > dst_size) {
    dst[0] = '\0';
    return ERANGE;
  }
  return 0;
}

// The last step of OpenForReading: the descriptor fd of the regular file it
// opened becomes a binary stream through the run time's fdopen, or is closed
// through its close when that fails (null, the kind left as it was).
template <typename Fdopen, typename Close>
std::FILE* StreamOfRegularFile(int fd, FileKind* kind, Fdopen fdopen_fn, Close close_fn) {
  std::FILE* file = fdopen_fn(fd, "rb");
  if (file == nullptr) {
    close_fn(fd);
    return nullptr;
  }
  *kind = FileKind::kRegular;
  return file;
}

// Temporary names tried before a save gives up on its folder.
constexpr int kCreateAttempts = 64;
// ".fnn-" and ten name characters: short and of fixed length, so that a target
// name the file system accepts never makes the temporary name too long.
constexpr char kTempPrefix[] = ".fnn-";
constexpr int kTempRandomChars = 10;

// The test seam of TEST_SetCreateHook.
inline std::atomic<CreateHook> g_create_hook{nullptr};

// A number different at every call of this process, the start of a name's seed.
inline std::uint64_t NextTempCounter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

// Appends the prefix and ten characters from [a-z0-9] to folder_and_separator:
// seed (the counter and whatever randomness the system gave) is mixed with a
// clock reading and the process number, so that the name is unlikely to be
// guessed; the exclusive create keeps it safe either way.
inline std::string TempNameFrom(std::string folder_and_separator, std::uint64_t seed, std::uint64_t clock,
                                std::uint64_t process) {
  seed ^= clock * 0x9E3779B97F4A7C15ull;
  seed ^= process << 40;
  std::string name = std::move(folder_and_separator);
  name += kTempPrefix;
  for (int i = 0; i < kTempRandomChars; ++i) {
    seed ^= seed >> 31;
    seed *= 0xBF58476D1CE4E5B9ull;
    seed ^= seed >> 29;
    name += "abcdefghijklmnopqrstuvwxyz0123456789"[seed % 36];
  }
  return name;
}

}  // namespace fnn::platform::common

#endif  // FNN_PLATFORM_PLATFORM_COMMON_HPP_
