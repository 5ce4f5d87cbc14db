// Field splitting, fixed-width string blocks and the high-byte packing helpers.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fnn/util.hpp>

namespace fnn {

namespace {

// Bytes are classified as unsigned char: isspace of a negative char is undefined.
bool IsSeparator(char c) { return c == ',' || std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// The read position r runs ahead of the write position w (every field drops at
// least its terminating separator or its opening quote), so fields are packed at
// the start of the buffer, each followed by a zero, with every byte copied once.
int SplitFields(char* text, char** fields, int max) {
  if (max <= 0 || fields == nullptr) return 0;
  int count = 0;
  if (text != nullptr) {
    const char* r = text;
    char* w = text;
    while (count < max) {
      while (*r != '\0' && IsSeparator(*r)) ++r;
      if (*r == '\0') break;
      fields[count++] = w;
      if (*r == '"') {
        ++r;
        while (*r != '\0') {
          if (*r == '"') {
            if (r[1] != '"') {  // the closing quote; what follows starts afresh
              ++r;
              break;
            }
            r += 2;
            *w++ = '"';
            continue;
          }
          *w++ = *r++;
        }
      } else {
        while (*r != '\0' && !IsSeparator(*r)) *w++ = *r++;
        if (*r != '\0') ++r;  // the separator's byte takes the terminator
      }
      *w++ = '\0';
    }
  }
  if (count < max) fields[count] = nullptr;
  return count;
}

char* MakeFixedWidthStrings(int n, const char* const* strings, int* width) {
  if (n <= 0 || strings == nullptr) {
    if (width != nullptr) *width = 0;
    return nullptr;
  }
  const int given = width != nullptr ? *width : 0;
  std::size_t w = 0;
  if (given > 0) {
    w = static_cast<std::size_t>(given);
  } else {
    for (int i = 0; i < n; ++i) {
      if (strings[i] == nullptr) continue;
      const std::size_t length = std::strlen(strings[i]);
      if (length > w) w = length;
    }
    // The width must come back in an int.
    if (w > static_cast<std::size_t>(INT32_MAX)) return nullptr;
  }
  // Sizes in 64 bits: n and w are each below 2^31, so the product cannot wrap.
  const std::uint64_t total = static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(w);
  if (total == 0) return nullptr;
  if (total > SIZE_MAX) return nullptr;
  char* block = static_cast<char*>(std::malloc(static_cast<std::size_t>(total)));
  if (block == nullptr) return nullptr;
  std::memset(block, ' ', static_cast<std::size_t>(total));
  for (int i = 0; i < n; ++i) {
    if (strings[i] == nullptr) continue;
    // Bounded by w: a longer string is cut without reading beyond its w-th byte.
    std::size_t length = 0;
    while (length < w && strings[i][length] != '\0') ++length;
    std::memcpy(block + static_cast<std::size_t>(i) * w, strings[i], length);
  }
  if (given <= 0 && width != nullptr) *width = static_cast<int>(w);
  return block;
}

// The shifts are done on the unsigned bit pattern: shifting a negative or
// overflowing signed value is undefined.
std::int32_t PackHighByte(std::int32_t high, std::int32_t low) {
  const std::uint32_t bits = (static_cast<std::uint32_t>(high) << 24) | static_cast<std::uint32_t>(low);
  return static_cast<std::int32_t>(bits);
}

std::int32_t UnpackHighByte(std::int32_t packed, std::int32_t* low) {
  const std::uint32_t bits = static_cast<std::uint32_t>(packed);
  if (low != nullptr) *low = static_cast<std::int32_t>(bits & 0xFFFFFFu);
  const std::int32_t top = static_cast<std::int32_t>(bits >> 24);
  return top >= 128 ? top - 256 : top;
}

}  // namespace fnn
