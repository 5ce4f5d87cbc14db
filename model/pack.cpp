// The blob stream: PackBuffer and the byte-cursor helpers. Values are stored
// little-endian, so the encoding does not depend on the host's byte order or
// alignment. A little-endian host reads and writes each value with one unaligned
// load or store (memcpy) and whole arrays with one copy; any other host assembles
// the values byte by byte.
#include <cstring>

#include <fnn/model.hpp>

#include "model/byte_order.hpp"
#include "platform/platform.hpp"

namespace fnn {

namespace {

void StoreU32(unsigned char* p, std::uint32_t v) {
  if constexpr (kHostIsLittleEndian) {
    std::memcpy(p, &v, sizeof v);
    return;
  }
  // The lowest byte goes first: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void StoreU64(unsigned char* p, std::uint64_t v) {
  if constexpr (kHostIsLittleEndian) {
    std::memcpy(p, &v, sizeof v);
    return;
  }
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t LoadU32(const unsigned char* p) {
  std::uint32_t v = 0;
  if constexpr (kHostIsLittleEndian) {
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  // Starts at the highest byte, so that each shift makes room for the next lower one: 04 03 02 01
  // gives 0x01020304 back.
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::uint64_t LoadU64(const unsigned char* p) {
  std::uint64_t v = 0;
  if constexpr (kHostIsLittleEndian) {
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void StoreInt(unsigned char* p, std::int32_t v) { StoreU32(p, static_cast<std::uint32_t>(v)); }

// The bits travel unchanged through an integer, so one byte order rule serves both types, and
// negative zero and NaN bit patterns are not altered by a conversion.
void StoreDouble(unsigned char* p, double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  StoreU64(p, u);
}

std::int32_t LoadInt(const unsigned char* p) { return static_cast<std::int32_t>(LoadU32(p)); }

double LoadDouble(const unsigned char* p) {
  std::uint64_t u = LoadU64(p);
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

}  // namespace

// Text plus terminator, rounded up to a multiple of 4: adding 4 is 1 for the terminator and 3 for
// the rounding. Lengths 0 and 3 take 4 bytes, length 4 takes 8.
std::size_t PackedStringSize(const char* text) { return (std::strlen(text) + 4) & ~std::size_t{3}; }

// With a null buffer the puts only advance length, so running the same sequence of puts first
// without a buffer measures the bytes it needs. Length must therefore move identically in both
// modes.
void PackBuffer::PutInt(std::int32_t value) {
  if (buffer) StoreInt(buffer + length, value);
  length += 4;
}

void PackBuffer::PutDouble(double value) {
  if (buffer) StoreDouble(buffer + length, value);
  length += 8;
}

// A count of zero or less skips the bulk copy, whose size cast needs a positive count, and then
// does nothing in the loop.
void PackBuffer::PutInts(int count, const std::int32_t* values) {
  if (kHostIsLittleEndian && count > 0) {
    if (buffer) std::memcpy(buffer + length, values, static_cast<std::size_t>(count) * 4);
    length += static_cast<std::size_t>(count) * 4;
    return;
  }
  for (int i = 0; i < count; ++i) PutInt(values[i]);
}

void PackBuffer::PutDoubles(int count, const double* values) {
  if (kHostIsLittleEndian && count > 0) {
    if (buffer) std::memcpy(buffer + length, values, static_cast<std::size_t>(count) * 8);
    length += static_cast<std::size_t>(count) * 8;
    return;
  }
  for (int i = 0; i < count; ++i) PutDouble(values[i]);
}

void PackBuffer::PutString(const char* text) {
  // The padding behind the terminator is not written.
  if (buffer) std::memcpy(buffer + length, text, std::strlen(text) + 1);
  // Advances over the padding too, so the next item starts a whole number of 4-byte words further
  // on, matching the step in GetString.
  length += PackedStringSize(text);
}

// Unlike the puts, the gets need a real buffer. Here length is the read position and no end is
// checked, so the caller must know that the bytes are there.
std::int32_t PackBuffer::GetInt() {
  std::int32_t v = LoadInt(buffer + length);
  length += 4;
  return v;
}

double PackBuffer::GetDouble() {
  double v = LoadDouble(buffer + length);
  length += 8;
  return v;
}

void PackBuffer::GetInts(int count, std::int32_t* values) {
  if (kHostIsLittleEndian && count > 0) {
    std::memcpy(values, buffer + length, static_cast<std::size_t>(count) * 4);
    length += static_cast<std::size_t>(count) * 4;
    return;
  }
  for (int i = 0; i < count; ++i) values[i] = GetInt();
}

void PackBuffer::GetDoubles(int count, double* values) {
  if (kHostIsLittleEndian && count > 0) {
    std::memcpy(values, buffer + length, static_cast<std::size_t>(count) * 8);
    length += static_cast<std::size_t>(count) * 8;
    return;
  }
  for (int i = 0; i < count; ++i) values[i] = GetDouble();
}

// Returns a pointer into the buffer, not a copy: it is valid only as long as the buffer is, and
// the text must have its terminator there.
const char* PackBuffer::GetString() {
  const char* text = reinterpret_cast<const char*>(buffer + length);
  length += PackedStringSize(text);
  return text;
}

// The cursor helpers use the same encoding as PackBuffer but advance the caller's pointer instead
// of a length. They have no measuring mode, so the cursor must point at enough writable bytes.
void PackInt(unsigned char*& cursor, std::int32_t value) {
  StoreInt(cursor, value);
  cursor += 4;
}

void PackDouble(unsigned char*& cursor, double value) {
  StoreDouble(cursor, value);
  cursor += 8;
}

void PackString(unsigned char*& cursor, const char* text) {
  std::memcpy(cursor, text, std::strlen(text) + 1);
  cursor += PackedStringSize(text);
}

std::int32_t UnpackInt(const unsigned char*& cursor) {
  std::int32_t v = LoadInt(cursor);
  cursor += 4;
  return v;
}

double UnpackDouble(const unsigned char*& cursor) {
  double v = LoadDouble(cursor);
  cursor += 8;
  return v;
}

// Like GetString, returns text that lies in the blob itself, and steps over its padding.
const char* UnpackString(const unsigned char*& cursor) {
  const char* text = reinterpret_cast<const char*>(cursor);
  cursor += PackedStringSize(text);
  return text;
}

// The bound is the constant kPathBufferSize, not a measured size, so destination must be a buffer
// of at least that many bytes. The same holds for PathCopy.
int PathCat(char* destination, const char* source) {
  return platform::BoundedCat(destination, kPathBufferSize, source);
}

int PathCopy(char* destination, const char* source, std::size_t count) {
  return platform::BoundedCopy(destination, kPathBufferSize, source, count);
}

}  // namespace fnn
