// Field splitting, fixed-width string blocks and high-byte packing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/util.hpp>

namespace fnn {
namespace {

// One split: the input, the capacity passed as the limit, and the fields expected in order. The
// expected count is the size of fields, so a row whose text holds more than max lists just the
// first ones.
struct SplitCase {
  const char* text;
  int max;
  std::vector<std::string> fields;
};

TEST(SplitFields, Table) {
  const SplitCase cases[] = {
      {"one, two  three", 5, {"one", "two", "three"}},
      {"a,,b", 5, {"a", "b"}},
      {"\t a \n", 5, {"a"}},
      {"\"x, y\",z", 5, {"x, y", "z"}},
      {"\"say \"\"hi\"\"\"", 5, {"say \"hi\""}},
      {"\"\"", 5, {""}},
      {"\"ab\"cd", 5, {"ab", "cd"}},
      {"\"abc", 5, {"abc"}},
      {"x \"q, r\" s", 5, {"x", "q, r", "s"}},
      {"a\"b c", 5, {"a\"b", "c"}},  // a quote inside an unquoted field is ordinary
      {",,, ", 5, {}},
      {"", 1, {}},
      {"one two three", 2, {"one", "two"}},
      {"a b", 1, {"a"}},
      // Bytes of 0x80 and above are ordinary characters.
      {"\xe9t\xe9 \xa0x,\xff", 5, {"\xe9t\xe9", "\xa0x", "\xff"}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "'" << c.text << "' max " << c.max);
    // SplitFields works in place, so each row needs a writable copy of its literal.
    std::string buffer(c.text);
    // The address of marker differs from null and from every position in the buffer, so an entry
    // that still holds it was not written. The array has one entry beyond max to catch a write
    // there.
    static char marker;
    char* const untouched = &marker;
    std::vector<char*> fields(static_cast<std::size_t>(c.max) + 1, untouched);
    const int count = SplitFields(buffer.data(), fields.data(), c.max);
    // A wrong count must end the test here, because the loop below indexes the expected fields
    // with it.
    ASSERT_EQ(count, static_cast<int>(c.fields.size()));
    // The fields lie packed at the start of the buffer, one after another.
    char* expected_start = buffer.data();
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(fields[i], expected_start) << "field " << i;
      EXPECT_EQ(std::string(fields[i]), c.fields[i]) << "field " << i;
      // The next field must start right behind this one's terminator. For "a,,b", a is at offset 0
      // and b at offset 2, although b stood at offset 3 in the input.
      expected_start = fields[i] + std::strlen(fields[i]) + 1;
    }
    if (count < c.max) {
      EXPECT_EQ(fields[count], nullptr);
    } else {
      EXPECT_EQ(fields[count], untouched);  // no null entry behind max fields
    }
  }
}

TEST(SplitFields, StopsExaminingAtMaxFields) {
  char text[] = "one two three, \"four";
  char* fields[3] = {nullptr, nullptr, text};
  ASSERT_EQ(SplitFields(text, fields, 2), 2);
  // The entry was preset to text, so a null or a third field stored past the limit would show.
  // Offset 8 is where "three" starts; from there on the text must be unchanged, open quote
  // included.
  EXPECT_EQ(fields[2], text);
  EXPECT_STREQ(text + 8, "three, \"four");
}

TEST(SplitFields, NothingToDo) {
  char text[] = "a b";
  // Both entries start non-null, which tells a limit of 0 or less, where nothing is written, from
  // an absent text, where entry 0 becomes null.
  char* fields[2] = {text, text};
  EXPECT_EQ(SplitFields(text, fields, 0), 0);
  EXPECT_EQ(SplitFields(text, fields, -3), 0);
  EXPECT_EQ(fields[0], text);
  EXPECT_STREQ(text, "a b");
  EXPECT_EQ(SplitFields(nullptr, fields, 2), 0);  // an absent text is empty
  EXPECT_EQ(fields[0], nullptr);
  EXPECT_EQ(SplitFields(text, nullptr, 2), 0);
  EXPECT_STREQ(text, "a b");
}

// The blocks are released with free, so unique_ptr's default delete would not match.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using Block = std::unique_ptr<char, FreeDeleter>;

TEST(MakeFixedWidthStrings, Table) {
  // With width 0 or less the longest string sets the width, here 4. The null entry becomes a row
  // of blanks, giving 3 * 4 = 12 characters.
  const char* const mixed[] = {"ab", nullptr, "abcd"};
  const char* const absent[] = {nullptr, nullptr};
  const char* const empty[] = {"", ""};
  const struct {
    int n;
    const char* const* strings;
    int width_in;
    const char* block;  // null: no block
    int width_out;
  } cases[] = {
      {3, mixed, 0, "ab      abcd", 4},
      {3, mixed, -2, "ab      abcd", 4},
      {3, mixed, 3, "ab    abc", 3},
      {3, mixed, 6, "ab          abcd  ", 6},
      {2, mixed, 1, "a ", 1},
      {2, absent, 0, nullptr, 0},
      {2, empty, 0, nullptr, 0},
      {2, absent, 2, "    ", 2},
      {0, mixed, 5, nullptr, 0},
      {-1, mixed, 5, nullptr, 0},
      {3, nullptr, 5, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n " << c.n << " width " << c.width_in);
    // Width is read and written: a positive request is kept, but comes back as 0 when no block is
    // made.
    int width = c.width_in;
    Block block(MakeFixedWidthStrings(c.n, c.strings, &width));
    EXPECT_EQ(width, c.width_out);
    if (c.block == nullptr) {
      EXPECT_EQ(block, nullptr);
    } else {
      ASSERT_NE(block, nullptr);
      // Rows follow each other without terminators, so the length has to come from n * width.
      EXPECT_EQ(std::string(block.get(), static_cast<std::size_t>(c.n) * width), c.block);
    }
  }
}

// The high value's low 8 bits land in bits 24 to 31 and come back sign-extended: 0x80 sets bit 31
// and returns as -128. A low value of 0x1000000 reaches bit 24, so it returns as high 1, low 0.
TEST(PackHighByte, RoundTripsAndMixesHighBits) {
  const struct {
    std::int32_t high;
    std::int32_t low;
    std::uint32_t packed;
    std::int32_t unpacked_high;
    std::int32_t unpacked_low;
  } cases[] = {
      {3, 5, 0x03000005u, 3, 5},
      {-1, 5, 0xFF000005u, -1, 5},
      {127, 0xFFFFFF, 0x7FFFFFFFu, 127, 0xFFFFFF},
      {-128, 0, 0x80000000u, -128, 0},
      {0x80, 1, 0x80000001u, -128, 1},
      {0x1FF, 1, 0xFF000001u, -1, 1},          // bits of high above 8 fall out
      {0, 0x1000000, 0x01000000u, 1, 0},       // low is not masked
      {0, 0, 0u, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.high << ", " << c.low);
    const std::int32_t packed = PackHighByte(c.high, c.low);
    EXPECT_EQ(static_cast<std::uint32_t>(packed), c.packed);
    // No row expects -99, so a low part that was never stored fails the check.
    std::int32_t low = -99;
    EXPECT_EQ(UnpackHighByte(packed, &low), c.unpacked_high);
    EXPECT_EQ(low, c.unpacked_low);
  }
}

}  // namespace
}  // namespace fnn
