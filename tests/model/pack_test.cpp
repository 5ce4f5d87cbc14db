// The blob stream: sizing equals writing, the byte order, string padding, the
// byte-cursor helpers and the 260-byte path helpers.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/model.hpp>

#include "tests/support/test_support.hpp"

namespace fnn {
namespace {

using fnn_test::Bits;

// One routine run twice, for sizing and for writing, as the models do.
std::uint64_t PackSample(PackBuffer& p) {
  const std::int32_t ints[] = {7, -8, 9};
  // Negative zero and NaN get lost in an == comparison (-0.0 == 0.0, NaN != NaN), so the round
  // trip checks their bits instead.
  const double doubles[] = {-0.0, std::numeric_limits<double>::quiet_NaN()};
  p.PutInt(-2);
  p.PutDouble(1.5);
  p.PutInts(3, ints);
  p.PutDoubles(2, doubles);
  p.PutString("abc");
  p.PutString("");
  p.PutString("abcd");
  // The total is 4 + 8 + 12 + 16 for the numbers and 4 + 4 + 8 for the strings, 56 bytes.
  return p.length;
}

TEST(PackBuffer, SizingCountsWithoutWriting) {
  // A default-constructed buffer has no memory behind it, so each Put only advances length.
  PackBuffer sizing;
  sizing.PutInt(1);
  sizing.PutDouble(2);
  const std::int32_t ints[] = {1, 2, 3};
  const double doubles[] = {1, 2};
  sizing.PutInts(3, ints);
  sizing.PutDoubles(2, doubles);
  // 4 + 8 + 3 * 4 + 2 * 8.
  EXPECT_EQ(sizing.length, 40u);
  EXPECT_EQ(sizing.buffer, nullptr);
}

TEST(PackBuffer, StringsArePaddedToMultiplesOfFour) {
  struct Case {
    const char* text;
    std::uint64_t advance;
  };
  // The advance is the text plus its terminator, rounded up to a multiple of four: "abc" needs 4
  // and stays at 4, "abcd" needs 5 and takes 8.
  const Case cases[] = {{"", 4}, {"a", 4}, {"abc", 4}, {"abcd", 8}, {"abcdefg", 8}, {"abcdefgh", 12}};
  for (const auto& c : cases) {
    PackBuffer sizing;
    sizing.PutString(c.text);
    EXPECT_EQ(sizing.length, c.advance) << c.text;
    // The fill shows which bytes were left alone; 16 bytes hold the largest advance, 12.
    std::vector<unsigned char> bytes(16, 0xEE);
    PackBuffer writing(bytes.data());
    writing.PutString(c.text);
    EXPECT_EQ(writing.length, c.advance);
    std::size_t n = std::strlen(c.text);
    EXPECT_EQ(std::memcmp(bytes.data(), c.text, n + 1), 0);
    // The padding behind the terminator is not written.
    for (std::size_t i = n + 1; i < c.advance; ++i) EXPECT_EQ(bytes[i], 0xEE) << c.text;
    // Without the cast the pointer would select the same constructor as the writing buffer above.
    PackBuffer reading(static_cast<const void*>(bytes.data()));
    EXPECT_STREQ(reading.GetString(), c.text);
    EXPECT_EQ(reading.length, c.advance);
  }
}

TEST(PackBuffer, SizingEqualsWritingAndReadsRoundTrip) {
  PackBuffer sizing;
  std::uint64_t size = PackSample(sizing);
  // Exactly the sized number of bytes: if writing took more than sizing counted, it would run past
  // the end.
  std::vector<unsigned char> bytes(size);
  PackBuffer writing(bytes.data());
  EXPECT_EQ(PackSample(writing), size);

  PackBuffer r(static_cast<const void*>(bytes.data()));
  // Reads must follow PackSample's order, and the counts 3 and 2 come from the caller: the stream
  // stores neither types nor counts.
  EXPECT_EQ(r.GetInt(), -2);
  EXPECT_EQ(r.GetDouble(), 1.5);
  std::int32_t ints[3];
  r.GetInts(3, ints);
  EXPECT_EQ(ints[0], 7);
  EXPECT_EQ(ints[1], -8);
  EXPECT_EQ(ints[2], 9);
  double doubles[2];
  r.GetDoubles(2, doubles);
  EXPECT_EQ(Bits(doubles[0]), Bits(-0.0));
  EXPECT_EQ(Bits(doubles[1]), Bits(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_STREQ(r.GetString(), "abc");
  EXPECT_STREQ(r.GetString(), "");
  EXPECT_STREQ(r.GetString(), "abcd");
  EXPECT_EQ(r.length, size);
}

TEST(PackBuffer, LittleEndianWithoutPadding) {
  // 4 + 8 bytes: the double starts at offset 4, with no gap to align it.
  unsigned char bytes[12];
  PackBuffer p(bytes);
  p.PutInt(0x01020304);
  p.PutDouble(1.0);  // 0x3FF0000000000000
  const unsigned char expected[12] = {4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  EXPECT_EQ(std::memcmp(bytes, expected, 12), 0);
  PackBuffer q(bytes);
  // A second buffer starts again at offset 0 and overwrites the first integer.
  q.PutInt(-1);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[3], 0xFF);
}

TEST(ByteCursor, MatchesThePackBufferEncoding) {
  unsigned char a[32];
  unsigned char b[32];
  // Both blocks must start equal: "xyzzy" with its terminator fills 6 of its 8 bytes, and the
  // comparison below covers the unwritten two as well.
  std::memset(a, 0, sizeof a);
  std::memset(b, 0, sizeof b);
  PackBuffer p(a);
  p.PutInt(-123456);
  p.PutDouble(-2.75);
  p.PutString("xyzzy");
  // The helpers advance the pointer they are given, so its distance from b is the packed size, 4 +
  // 8 + 8 = 20.
  unsigned char* cursor = b;
  PackInt(cursor, -123456);
  PackDouble(cursor, -2.75);
  PackString(cursor, "xyzzy");
  EXPECT_EQ(static_cast<std::uint64_t>(cursor - b), p.length);
  EXPECT_EQ(std::memcmp(a, b, p.length), 0);

  const unsigned char* in = b;
  EXPECT_EQ(UnpackInt(in), -123456);
  EXPECT_EQ(UnpackDouble(in), -2.75);
  EXPECT_STREQ(UnpackString(in), "xyzzy");
  EXPECT_EQ(in, cursor);
}

TEST(PathHelpers, CopyAndCatWithinTheBuffer) {
  // The eight extra bytes are a guard zone, checked at the end for a write past kPathBufferSize.
  char buffer[kPathBufferSize + 8];
  std::memset(buffer, 'Z', sizeof buffer);
  EXPECT_EQ(PathCopy(buffer, "abcdef", 3), 0);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(PathCat(buffer, "/x"), 0);
  EXPECT_STREQ(buffer, "abc/x");

  // The longest text that fits: the last byte is left for the terminator.
  std::string fits(kPathBufferSize - 1, 'f');
  EXPECT_EQ(PathCopy(buffer, fits.c_str(), fits.size()), 0);
  EXPECT_EQ(std::string(buffer), fits);
  EXPECT_NE(PathCat(buffer, "g"), 0);  // one character too many
  // A failed call leaves an empty string, not a shortened path that could name another file.
  EXPECT_STREQ(buffer, "");

  std::string too_long(kPathBufferSize, 'l');
  EXPECT_NE(PathCopy(buffer, too_long.c_str(), too_long.size()), 0);
  EXPECT_STREQ(buffer, "");
  // Nothing was written past the buffer.
  for (std::size_t i = kPathBufferSize; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 'Z');
}

}  // namespace
}  // namespace fnn
