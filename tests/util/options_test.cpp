// Option tables: defaults, option lookup, value reading, index and limit checks,
// and the yes/no, number and abbreviation helpers.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/util.hpp>

#include "tests/support/test_support.hpp"

namespace fnn {
namespace {

using fnn_test::Bits;
using fnn_test::CapturedLog;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kCells = 6;
constexpr double kSentinel = -777.0;

// Cell 0 alpha (words allowed), 1 alphabet, 2 flag, 3 count, 4 strict, 5 wild.
const OptionRow kTable[] = {
    {"alpha", 0, 0, 1, 0.5, 0.0, 10.0},
    {"alphabet", 0, 1, 0, 2.0, -5.0, 5.0},
    {"flag", 0, 2, 1, 1.0, 0.0, 1.0},
    {"count", 0, 3, 0, 3.0, 1.0, 1000.0},
    {"strict", 0, 4, 1, 1.0, 0.5, 1.0},
    {"wild", 0, 5, 0, 0.0, kNaN, kNaN},  // limits nothing can satisfy
    {"broken", 0, 9, 1, 4.0, 0.0, 1.0},
    {"negative", 0, -1, 0, 4.0, 0.0, 1.0},
};
constexpr int kRows = sizeof(kTable) / sizeof(kTable[0]);

TEST(SetOptionDefaults, ZeroesCellsStoresDefaultsAndReportsEachBadRow) {
  std::vector<double> values(kCells + 1, kSentinel);
  CapturedLog log;
  EXPECT_EQ(SetOptionDefaults(kCells, values.data(), kRows, kTable), 1);
  const std::vector<double> expected = {0.5, 2.0, 1.0, 3.0, 1.0, 0.0, kSentinel};
  EXPECT_EQ(values, expected);  // the cell past ncells is not touched
  EXPECT_EQ(log.Text(), "!!Bad option broken index 9\n!!Bad option negative index -1\n");
  EXPECT_EQ(log.Errors(), 2);
}

TEST(SetOptionDefaults, LaterRowWinsAndValidTableReportsNothing) {
  const OptionRow rows[] = {{"a", 0, 1, 0, 5.0, 0.0, 9.0}, {"b", 0, 1, 0, 7.0, 0.0, 9.0}};
  std::vector<double> values(3, kSentinel);
  CapturedLog log;
  EXPECT_EQ(SetOptionDefaults(3, values.data(), 2, rows), 0);
  EXPECT_EQ(values, (std::vector<double>{0.0, 7.0, 0.0}));
  EXPECT_EQ(log.Text(), "");
  EXPECT_EQ(log.Errors(), 0);
}

struct ParseCase {
  const char* option;
  const char* value;
  int code;
  int cell;        // the cell that changes on success
  double stored;   // its new value
  const char* message;  // the whole log, "!!" prefix included; empty on success
};

// Each case starts from a filled array; a success changes exactly one cell, an error
// none, and an error prints its message once and counts one error.
TEST(ParseOption, Table) {
  const ParseCase cases[] = {
      // Lookup: a case-insensitive prefix of any length; the first matching row wins.
      {"alp", "3", 0, 0, 3.0, ""},
      {"ALP", "3", 0, 0, 3.0, ""},
      {"alpha", "3", 0, 0, 3.0, ""},
      {"alphab", "4", 0, 1, 4.0, ""},
      {"AlphaBet", "4", 0, 1, 4.0, ""},
      {"alphabets", "1", 1, 0, 0.0, "!!Unknown option alphabets\n"},
      {"zeta", "1", 1, 0, 0.0, "!!Unknown option zeta\n"},
      {"", "2", 0, 0, 2.0, ""},
      {nullptr, "2", 0, 0, 2.0, ""},
      // Numbers: strtod, surrounding white space allowed.
      {"count", "1e3", 0, 3, 1000.0, ""},
      {"count", " 42 ", 0, 3, 42.0, ""},
      {"count", "7\n", 0, 3, 7.0, ""},
      {"alphabet", "0.5", 0, 1, 0.5, ""},
      {"flag", "0.5", 0, 2, 0.5, ""},
      {"count", "12abc", 2, 0, 0.0, "!!Unknown value 12abc for option count\n"},
      {"flag", "12abc", 2, 0, 0.0, "!!Unknown value 12abc for option flag\n"},
      {"count", "inf", 2, 0, 0.0, "!!Unknown value inf for option count\n"},
      {"flag", "-Infinity", 2, 0, 0.0, "!!Unknown value -Infinity for option flag\n"},
      {"count", "1e999", 2, 0, 0.0, "!!Unknown value 1e999 for option count\n"},
      {"count", "-1e999", 2, 0, 0.0, "!!Unknown value -1e999 for option count\n"},
      // NaN is no number, and no word either.
      {"count", "nan", 2, 0, 0.0, "!!Unknown value nan for option count\n"},
      {"alpha", "NaN", 2, 0, 0.0, "!!Unknown value NaN for option alpha\n"},
      {"alpha", "-nan(12)", 2, 0, 0.0, "!!Unknown value -nan(12) for option alpha\n"},
      // Empty and white-space-only texts convert nothing: no number.
      {"count", "", 2, 0, 0.0, "!!Unknown value  for option count\n"},
      {"flag", "", 2, 0, 0.0, "!!Unknown value  for option flag\n"},
      {"flag", nullptr, 2, 0, 0.0, "!!Unknown value  for option flag\n"},
      {"count", " ", 2, 0, 0.0, "!!Unknown value   for option count\n"},
      {"flag", "\t", 2, 0, 0.0, "!!Unknown value \t for option flag\n"},
      // Words, for kind 1 only: any non-empty prefix of yes, true, no, false.
      {"flag", "y", 0, 2, 1.0, ""},
      {"flag", "YES", 0, 2, 1.0, ""},
      {"flag", "Tr", 0, 2, 1.0, ""},
      {"flag", "n", 0, 2, 0.0, ""},
      {"flag", "FALSE", 0, 2, 0.0, ""},
      {"flag", "yess", 2, 0, 0.0, "!!Unknown value yess for option flag\n"},
      {"flag", "on", 2, 0, 0.0, "!!Unknown value on for option flag\n"},
      {"count", "yes", 2, 0, 0.0, "!!Unknown value yes for option count\n"},
      // Limits are inclusive and apply to words as well.
      {"alphabet", "-5", 0, 1, -5.0, ""},
      {"alphabet", "5", 0, 1, 5.0, ""},
      {"alphabet", "5.000001", 4, 0, 0.0, "!!Option alphabet value 5.000001 is outside limits\n"},
      {"alphab", "-5.5", 4, 0, 0.0, "!!Option alphab value -5.5 is outside limits\n"},
      {"strict", "yes", 0, 4, 1.0, ""},
      {"strict", "no", 4, 0, 0.0, "!!Option strict value no is outside limits\n"},
      {"wild", "1", 4, 0, 0.0, "!!Option wild value 1 is outside limits\n"},
      // The cell is checked after the value is read; the message names the row.
      {"br", "1", 3, 0, 0.0, "!!Bad option broken index 9\n"},
      {"broken", "zzz", 2, 0, 0.0, "!!Unknown value zzz for option broken\n"},
      {"neg", "1", 3, 0, 0.0, "!!Bad option negative index -1\n"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "option '" << (c.option ? c.option : "(null)")
                                      << "' value '" << (c.value ? c.value : "(null)") << "'");
    std::vector<double> values(kCells, kSentinel);
    std::vector<double> expected = values;
    if (c.code == 0) expected[c.cell] = c.stored;
    CapturedLog log;
    EXPECT_EQ(ParseOption(kCells, values.data(), kRows, kTable, c.option, c.value), c.code);
    EXPECT_EQ(values, expected);
    EXPECT_EQ(log.Text(), c.message);
    EXPECT_EQ(log.Errors(), c.code == 0 ? 0 : 1);
  }
}

TEST(ParseOption, RowWithoutNameMatchesNothing) {
  const OptionRow rows[] = {{nullptr, 0, 0, 0, 0.0, 0.0, 9.0}, {"beta", 0, 1, 0, 0.0, 0.0, 9.0}};
  std::vector<double> values(2, kSentinel);
  {
    CapturedLog log;
    EXPECT_EQ(ParseOption(2, values.data(), 2, rows, "", "3"), 0);
    EXPECT_EQ(values, (std::vector<double>{kSentinel, 3.0}));
  }
  CapturedLog log;
  EXPECT_EQ(ParseOption(2, values.data(), 1, rows, "", "3"), 1);
  EXPECT_EQ(ParseOption(2, values.data(), 0, rows, "beta", "3"), 1);
  EXPECT_EQ(log.Text(), "!!Unknown option \n!!Unknown option beta\n");
  EXPECT_EQ(log.Errors(), 2);
}

TEST(ParseYesNo, Table) {
  const struct {
    int kind;
    const char* text;
    int result;
    double out;  // kSentinel: left untouched
  } cases[] = {
      {1, "y", 1, 1.0},      {1, "YES", 1, 1.0},   {1, "Tr", 1, 1.0},     {1, "true", 1, 1.0},
      {1, "n", 1, 0.0},      {1, "No", 1, 0.0},    {1, "FALSE", 1, 0.0},  {1, "f", 1, 0.0},
      {1, "yess", 0, kSentinel}, {1, "on", 0, kSentinel}, {1, "1", 0, kSentinel},
      {1, "", 0, kSentinel}, {1, nullptr, 0, kSentinel}, {0, "yes", 0, kSentinel},
      {2, "no", 0, kSentinel},
  };
  CapturedLog log;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " '" << (c.text ? c.text : "(null)")
                                      << "'");
    double out = kSentinel;
    EXPECT_EQ(ParseYesNo(c.kind, c.text, &out), c.result);
    EXPECT_EQ(out, c.out);
  }
  EXPECT_EQ(log.Text(), "");
  EXPECT_EQ(log.Errors(), 0);
}

TEST(ClassifyNumber, Table) {
  const struct {
    const char* text;
    int result;
    double out;  // what strtod produced
  } cases[] = {
      {"42", 0, 42.0},
      {" 42 ", 0, 42.0},
      {"-7", 0, -7.0},
      {"+5", 0, 5.0},
      {"-2147483648", 0, -2147483648.0},
      {"2147483647", 0, 2147483647.0},
      {"\t12", 0, 12.0},
      {"4.0", 1, 4.0},
      {"1e2", 1, 100.0},
      {"3.5", 1, 3.5},
      {"12\n", 1, 12.0},  // a newline is white space, but not an integer character
      // Integer characters only, but outside the 32-bit range: tested before any
      // truncation.
      {"2147483648", 1, 2147483648.0},
      {"-2147483649", 1, -2147483649.0},
      {"100000000000000000000000000000", 1, 1e29},
      {"", 2, 0.0},
      {nullptr, 2, 0.0},
      {"abc", 3, 0.0},
      {"+-5", 3, 0.0},
      {"12abc", 3, 12.0},
      {"1e999", 3, kInf},
      {"-inf", 3, -kInf},
      {" ", 3, 0.0},
      {" \t ", 3, 0.0},
      {"nan", 3, kNaN},
      {"-NaN", 3, kNaN},
      {"nan(7)", 3, kNaN},
  };
  CapturedLog log;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "'" << (c.text ? c.text : "(null)") << "'");
    double out = kSentinel;
    EXPECT_EQ(ClassifyNumber(c.text, &out), c.result);
    if (std::isnan(c.out)) {
      EXPECT_TRUE(std::isnan(out));
    } else {
      EXPECT_EQ(Bits(out), Bits(c.out));
    }
    EXPECT_EQ(ClassifyNumber(c.text, nullptr), c.result);
  }
  EXPECT_EQ(log.Text(), "");
}

TEST(MatchAbbrev, Table) {
  const struct {
    const char* given;
    const char* keyword;
    int result;
  } cases[] = {
      {"max", "maximum", 1},     {"MAXI", "maximum", 1}, {"maximum", "maximum", 1},
      {"ma", "maximum", 0},      {"maximums", "maximum", 0}, {"mix", "maximum", 0},
      {"no", "no", 1},           {"NO", "no", 1},        {"n", "no", 0},
      {"x", "x", 1},             {"xy", "x", 0},         {"", "", 1},
      {"", "no", 0},             {"a", "", 0},           {nullptr, nullptr, 1},
      {nullptr, "max", 0},       {"max", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "'" << (c.given ? c.given : "(null)") << "' of '"
                                      << (c.keyword ? c.keyword : "(null)") << "'");
    EXPECT_EQ(MatchAbbrev(c.given, c.keyword), c.result);
  }
}

}  // namespace
}  // namespace fnn
