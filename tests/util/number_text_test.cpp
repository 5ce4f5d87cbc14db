// The locale-free number reader and writer, and the option code that uses them
// under a locale whose decimal point is a comma.
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include <fnn/diag.hpp>
#include <fnn/util.hpp>

#include "tests/support/test_support.hpp"
#include "util/number_text.hpp"

namespace fnn {
namespace {

using fnn_test::Bits;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ScanNumber, ReadsWhatStrtodReadsInTheCLocale) {
  struct Case {
    const char* text;
    bool hexadecimal;
    int used;      // characters read
    double value;  // what strtod gives for them in the C locale
  };
  const Case cases[] = {
      {"1.5", false, 3, 1.5},
      {"+.5e1", false, 5, 5.0},
      {"-7.", false, 3, -7.0},
      {"-0", false, 2, -0.0},
      {"12abc", false, 2, 12.0},  // the longest number at the start
      {"1e", false, 1, 1.0},      // an exponent without digits is not read
      {"1e+", false, 1, 1.0},
      {"1,5", false, 1, 1.0},  // a comma is never the point
      {"4e-320", false, 6, 4e-320},
      {"2.4703282292062328e-324", false, 23, 4.9406564584124654e-324},  // rounds up to the least subnormal
      // Past the range: infinity; below it, a zero of the number's sign.
      {"1e999", false, 5, kInf},
      {"-1e999", false, 6, -kInf},
      {"1000e306", false, 8, kInf},
      {"0.001e-322", false, 10, 0.0},
      {"-1e-400", false, 7, -0.0},
      {"0.0000000000000000000000000000001e-300", false, 38, 0.0},
      {"1e-99999999999999999999", false, 23, 0.0},  // an exponent too long for any integer
      {"123456789e-99999999999999999999", false, 31, 0.0},
      {"0.000000001e99999999999999999999", false, 32, kInf},
      {"inf", false, 3, kInf},
      {"-Infinity", false, 9, -kInf},
      {"--5", false, 0, 0.0},  // two signs
      {"+-5", false, 0, 0.0},
      {"", false, 0, 0.0},
      {".", false, 0, 0.0},
      {"e5", false, 0, 0.0},
      {"0x10", false, 1, 0.0},  // without hexadecimal: the 0 alone
      {"0x10", true, 4, 16.0},
      {"-0X1p3", true, 6, -8.0},
      {"0x.8", true, 4, 0.5},
      {"0x", true, 1, 0.0},  // no digit after 0x: the 0 alone
      {"0xg", true, 1, 0.0},
      {"0x1p99999", true, 9, kInf},
      {"0x1p-99999", true, 10, 0.0},
  };
  for (const Case& c : cases) {
    const char* end = c.text + std::strlen(c.text);
    const NumberScan scan = ScanNumber(c.text, end, c.hexadecimal);
    EXPECT_EQ(scan.end - c.text, c.used) << c.text;
    EXPECT_EQ(Bits(scan.value), Bits(c.value)) << c.text << " gave " << scan.value;
  }
  // NaN in any case, with or without its parenthesised text.
  for (const char* text : {"nan", "-NaN", "nan(12)"}) {
    const NumberScan scan = ScanNumber(text, text + std::strlen(text), true);
    EXPECT_TRUE(std::isnan(scan.value)) << text;
    EXPECT_EQ(*scan.end, '\0') << text;
  }
  // The end bounds the text: nothing past it is read.
  const char* digits = "12345";
  const NumberScan part = ScanNumber(digits, digits + 2, false);
  EXPECT_EQ(part.end, digits + 2);
  EXPECT_EQ(part.value, 12.0);
}

TEST(FormatNumber, WritesWhatPrintfWritesInTheCLocale) {
  const double values[] = {0.0,       -0.0,   0.1,
                           1.0 / 3.0, -2.5,   100.0,
                           1e16,      1e21,   1e-5,
                           1e-300,    5e-324, 1.7976931348623157e308,
                           kInf,      -kInf,  123456789012345678.0};
  for (double v : values) {
    for (int precision : {1, 6, 10, 17}) {
      char want[64];
      std::snprintf(want, sizeof want, "%.*g", precision, v);
      char got[64];
      const std::size_t length = FormatNumber(v, precision, got, sizeof got);
      EXPECT_STREQ(got, want) << precision;
      EXPECT_EQ(length, std::strlen(want));
    }
  }
}

// A host that calls setlocale(LC_ALL, "") under a German LANG: the option tables,
// the number classifier and the log's number lists read and write '.' as before.
TEST(LocaleFreeNumbers, ACommaDecimalLocaleChangesNoOptionOrLogNumber) {
  fnn_test::CommaDecimalLocale locale;
  if (!locale.active()) GTEST_SKIP() << locale.why();
  char check[16];
  std::snprintf(check, sizeof check, "%.1f", 1.5);
  ASSERT_STREQ(check, "1,5") << "the locale is not in force";

  const OptionRow rows[] = {{"rate", 0, 0, 0, 0.0, 0.0, 10.0}};
  double value = -1;
  fnn_test::CapturedLog log;
  EXPECT_EQ(ParseOption(1, &value, 1, rows, "rate", "1.5"), 0);
  EXPECT_EQ(value, 1.5);
  EXPECT_EQ(ParseOption(1, &value, 1, rows, "rate", "2,5"), 2);  // a comma is no point
  EXPECT_EQ(value, 1.5);
  double number = 0;
  EXPECT_EQ(ClassifyNumber("2.25", &number), 1);
  EXPECT_EQ(number, 2.25);
  EXPECT_EQ(ClassifyNumber("0x1.8p1", &number), 1);
  EXPECT_EQ(number, 3.0);

  const double list[] = {0.5, -1.25e-7};
  MsgDoubleList("v", 2, list, -1);
  EXPECT_EQ(log.Text(), "!!Unknown value 2,5 for option rate\nv: 0.5 -1.25e-07\n");
}

}  // namespace
}  // namespace fnn
