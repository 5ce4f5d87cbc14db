// The table reader and the decimal number reader behind the fnn command.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/table.hpp>

#include "tests/support/test_support.hpp"
#include "train/table_internal.hpp"

namespace fnn_test {
using namespace fnn;  // the interface under test
namespace {

// Writes text to a temporary file and gives what read makes of it.
template <typename ReadFile>
fnn::Table ReadText(const std::string& text, ReadFile read) {
  std::FILE* f = TempFile();
  EXPECT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  return read(f);
}

fnn::Table Read(const std::string& text, std::int64_t first_line = 1) {
  return ReadText(text, [first_line](std::FILE* f) {
    return first_line == 1 ? fnn::ReadTable(f, "t.csv") : fnn::TEST_ReadTableFromLine(f, "t.csv", first_line);
  });
}

std::string ReadError(const std::string& text, std::int64_t first_line = 1) {
  try {
    Read(text, first_line);
  } catch (const fnn::TrainError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(ParseDecimal, ReadsDecimalNumbersOnly) {
  struct Case {
    const char* text;
    fnn::NumberStatus status;
    double value;  // when kOk
  };
  const Case cases[] = {
      {"42", fnn::NumberStatus::kOk, 42},
      {"-0.5", fnn::NumberStatus::kOk, -0.5},
      {"+.5e1", fnn::NumberStatus::kOk, 5},
      {"7.", fnn::NumberStatus::kOk, 7},
      {"  3 ", fnn::NumberStatus::kOk, 3},  // blanks on both sides alike
      {"\t3\t", fnn::NumberStatus::kOk, 3},
      {"4e-320", fnn::NumberStatus::kOk, 4e-320},  // subnormal
      {"1e-400", fnn::NumberStatus::kOk, 0},       // underflows to zero
      {"1e999", fnn::NumberStatus::kOutOfRange, 0},
      {"-1e999", fnn::NumberStatus::kOutOfRange, 0},
      {"nan", fnn::NumberStatus::kNotFinite, 0},
      {"-Inf", fnn::NumberStatus::kNotFinite, 0},
      {"INFINITY", fnn::NumberStatus::kNotFinite, 0},
      {"0x10", fnn::NumberStatus::kNotNumber, 0},  // no hexadecimal
      {"0x1p3", fnn::NumberStatus::kNotNumber, 0},
      {"1,5", fnn::NumberStatus::kNotNumber, 0},
      {"1e", fnn::NumberStatus::kNotNumber, 0},
      {".", fnn::NumberStatus::kNotNumber, 0},
      {"", fnn::NumberStatus::kNotNumber, 0},
      {"  ", fnn::NumberStatus::kNotNumber, 0},
      {"12abc", fnn::NumberStatus::kNotNumber, 0},
      {"1 2", fnn::NumberStatus::kNotNumber, 0},
      {"nanx", fnn::NumberStatus::kNotNumber, 0},
  };
  for (const Case& c : cases) {
    double v = -99;
    EXPECT_EQ(fnn::ParseDecimal(c.text, &v), c.status) << "'" << c.text << "'";
    const double want = c.status == fnn::NumberStatus::kOk ? c.value : -99;  // refusals leave the value
    EXPECT_EQ(v, want) << "'" << c.text << "'";
  }
}

// A host that calls setlocale(LC_ALL, "") under a German LANG still reads '.'
// as the point, and a comma still separates fields.
TEST(ParseDecimal, TheLocalesDecimalCommaChangesNothing) {
  CommaDecimalLocale locale;
  if (!locale.active()) GTEST_SKIP() << locale.why();
  double v = 0;
  EXPECT_EQ(fnn::ParseDecimal("1.5", &v), fnn::NumberStatus::kOk);
  EXPECT_EQ(v, 1.5);
  EXPECT_EQ(fnn::ParseDecimal("1,5", &v), fnn::NumberStatus::kNotNumber);
  const fnn::Table t = Read("x,y\n1.5,-2.25e-1\n");
  EXPECT_EQ(t.values, (std::vector<double>{1.5, -0.225}));
}

TEST(ReadTable, ReadsAwkwardButValidText) {
  // A quoted header with a comma inside a name, CRLF line ends, blank and
  // white-space-only lines, mixed separators and quoted numbers.
  const fnn::Table t = Read(
      "\"a, first\",b,\"c\"\r\n"
      "\r\n"
      "1,2,3\r\n"
      "   \r\n"
      "4 5\t6\r\n"
      "\"7\",8 , 9\n"
      "\n");
  ASSERT_TRUE(t.has_header);
  EXPECT_EQ(t.names, (std::vector<std::string>{"a, first", "b", "c"}));
  ASSERT_EQ(t.rows(), 3u);
  EXPECT_EQ(t.values, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(t.lines, (std::vector<std::int64_t>{3, 5, 6}));
  EXPECT_EQ(t.Find("b"), 1);
  EXPECT_EQ(t.Find("a, first"), 0);
  EXPECT_EQ(t.Find("2"), 2);
  EXPECT_EQ(t.Find("3"), -1);
  EXPECT_EQ(t.Find("d"), -1);
}

TEST(ReadTable, SkipsAByteOrderMarkAtTheStart) {
  // With a header the first name is found as written; without one the first
  // row stays a row of numbers.
  const fnn::Table named = Read("\xEF\xBB\xBFx0,y\r\n1,2\r\n");
  ASSERT_TRUE(named.has_header);
  EXPECT_EQ(named.Find("x0"), 0);
  const fnn::Table bare = Read("\xEF\xBB\xBF" "1,2\r\n3,4\r\n");
  EXPECT_FALSE(bare.has_header);
  EXPECT_EQ(bare.values, (std::vector<double>{1, 2, 3, 4}));
  // Only at the very start: elsewhere it is a stray character.
  EXPECT_NE(ReadError("1,2\n\xEF\xBB\xBF" "3,4\n").find("t.csv line 2, column 0: not a number"), std::string::npos);
}

TEST(ReadTable, WithoutHeaderColumnsAreNumbered) {
  const fnn::Table t = Read("1 2\n3 4");  // no final line end
  EXPECT_FALSE(t.has_header);
  EXPECT_EQ(t.names, (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(t.values, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(t.Find("1"), 1);
}

TEST(ReadTable, NamesTheLineAndColumnOfABadCell) {
  struct Case {
    const char* text;
    const char* message;
    bool whole = false;  // the message is all of it (no hint follows)
  };
  const Case cases[] = {
      {"x,y\n1,2\n3,NA\n", "t.csv line 3, column 1 (y): not a number: 'NA'"},
      {"1,2\n3,\"\"\n", "t.csv line 2, column 1: not a number: ''"},
      {"1,2\n3\n", "t.csv line 2: 1 field, 2 expected"},
      {"1 2\n3 4 5\n", "t.csv line 2: 3 fields, 2 expected"},
      {"1,2\n3,,4\n", "t.csv line 2, column 1: an empty cell"},  // not read as the row 3,4
      {"1,2\n,4\n", "t.csv line 2, column 0: an empty cell"},
      {"1,2\n3, \r\n", "t.csv line 2, column 1: an empty cell"},
      {"a,b\n\"x\",\n", "t.csv line 2, column 1: an empty cell"},
      {"1,2\n3,4,5\n", "t.csv line 2: 3 fields, 2 expected"},
      // A header name with a blank in it, unquoted, is two fields.
      {"mean radius,y\n1,2\n", "t.csv line 2: 2 fields, but the header on line 1 has 3 (blanks separate fields"},
      {"\n\"x\",y z\n1,2\n", "t.csv line 3: 2 fields, but the header on line 2 has 3 (blanks separate fields"},
      // No blank split a name: the count is wrong, and no hint about blanks.
      {"a,b\n1,2,3\n", "t.csv line 2: 3 fields, but the header on line 1 has 2", true},
      {"\"a b\", c ,d\n1,2\n", "t.csv line 2: 2 fields, but the header on line 1 has 3", true},
      // More header fields than the row's, but a blank split none of them.
      {"a,b,c\n1,2\n", "t.csv line 2: 2 fields, but the header on line 1 has 3", true},
      {"x,y\n1,2\n3\n", "t.csv line 3: 1 field, 2 expected (a missing or extra cell)"},
      {"1,2\n3,0x4\n", "t.csv line 2, column 1: not a number: '0x4'", true},
      {"a;b\n1;2\n",
       "t.csv line 2, column 0 (a;b): not a number: '1;2' (fields are separated by commas or blanks, not semicolons)",
       true},
      // A quote opened at a field's start must close on the same line; inside a
      // field a quote is an ordinary character.
      {"a,b,c\n1,2,3\n\"7\",8,\"9\r\n", "t.csv line 3, column 2: a quoted field without its closing quote", true},
      {"\"a,b\n1,2\n", "t.csv line 1, column 0: a quoted field without its closing quote", true},
      {"a,b\n1 \"2\"\"\n", "t.csv line 2, column 1: a quoted field without its closing quote", true},
      {"a\"b,c\n1,x\n", "t.csv line 2, column 1 (c): not a number: 'x'", true},
      {"1,2\n3,1e999\n", "t.csv line 2, column 1: out of range: '1e999'"},
      {"a,b\n1,nan\n", "t.csv line 2, column 1 (b): not finite"},
      {"a,b\n\n", "t.csv: no rows of numbers"},
      {"", "t.csv: no rows of numbers"},
  };
  for (const Case& c : cases) {
    const std::string got = ReadError(c.text);
    if (c.whole) {
      EXPECT_EQ(got, c.message) << c.text;
    } else {
      EXPECT_NE(got.find(c.message), std::string::npos) << c.text << " gave: " << got;
    }
  }
}

// Line numbers are counted in 64 bits: past 2^31 they go on counting up, in the
// rows' lines and in messages.
TEST(ReadTable, LineNumbersGoPastTwoToTheThirtyFirst) {
  const std::int64_t first = 2147483647;  // 2^31 - 1
  const fnn::Table t = Read("1,2\n\n3,4\n", first);
  EXPECT_EQ(t.lines, (std::vector<std::int64_t>{2147483647, 2147483649}));
  EXPECT_EQ(ReadError("1,2\n3,4\n5,x\n", first), "t.csv line 2147483649, column 1: not a number: 'x'");
  EXPECT_EQ(ReadError("1,2\n3,4\n", 4294967296 + 7), "(no error)");
  EXPECT_EQ(ReadError("1,2\n3\n", 4294967296 + 7),
            "t.csv line 4294967304: 1 field, 2 expected (a missing or extra cell)");
}

// A refused cell is shown cut to its first bytes, and its control bytes (an
// escape sequence that would retitle or clear the terminal) are escaped; so
// are the header's names and the name of the text.
TEST(ReadTable, ARefusedCellIsShownShortAndEscaped) {
  const std::string long_cell = "\"" + std::string(100000, 'z') + "\"";
  const std::string message = ReadError("a,b\n1," + long_cell + "\n");
  EXPECT_EQ(message, "t.csv line 2, column 1 (b): not a number: '" + std::string(fnn::kShownCell, 'z') + "...'");
  EXPECT_EQ(ReadError("a,b\n1,\"\x1b[2J\x1b[Howned\x07\"\n"),
            "t.csv line 2, column 1 (b): not a number: '\\x1B[2J\\x1B[Howned\\x07'");
  EXPECT_EQ(
      ReadError("\"\x1b[31m" + std::string(50, 'n') + "\",b\n1e999,2\n"),
      "t.csv line 2, column 0 (\\x1B[31m" + std::string(fnn::kShownCell - 5, 'n') + "...): out of range: '1e999'");
  // A cut never splits a character of UTF-8: "é" is two bytes.
  std::string accents;
  for (int i = 0; i < 30; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(ReadError("1,2\n3," + accents + "\n"),
            "t.csv line 2, column 1: not a number: '" + accents.substr(0, fnn::kShownCell) + "...'");
  std::FILE* f = TempFile();
  ASSERT_NE(f, nullptr);
  std::fputs("1,2\nx,y\n", f);
  std::rewind(f);
  try {
    fnn::ReadTable(f, "bad\nname.csv");
    ADD_FAILURE() << "no error";
  } catch (const fnn::TrainError& e) {
    EXPECT_EQ(std::string(e.what()), "bad\\x0Aname.csv line 2, column 0: not a number: 'x'");
  }
  std::fclose(f);
}

// Unbounded input is refused as it is read: a zero byte at once, a line as soon
// as it passes the longest line a table may have. The cap sits exactly at the
// limit.
TEST(ReadTable, RefusesZeroBytesAndOverlongLines) {
  EXPECT_EQ(ReadError(std::string("1,2\n3,") + '\0' + "4\n"), "t.csv line 2: a zero byte; not a text table");
  const std::string at_limit = "1,2" + std::string(fnn::kMaxTableLine - 3, ' ');
  EXPECT_EQ(Read(at_limit + "\n").rows(), 1u) << "a line of the longest length is read";
  EXPECT_EQ(ReadError("1\n" + at_limit + " \n"), "t.csv line 2: longer than 16 MiB, the longest line a table may have");
}

#if defined(FNN_CAN_LIMIT_MEMORY)
// Under an address-space limit of 64 MiB above what the process uses: an
// endless device, a 2 GiB file of zero bytes (sparse, nothing on the disk) and
// a line that never ends are refused with their own messages, not by running
// out of memory.
TEST(ReadTable, UnboundedInputIsRefusedWithinBoundedMemory) {
  TempDir dir;
  const std::string sparse = dir.File("sparse.csv");
  {
    std::FILE* f = std::fopen(sparse.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fseek(f, (std::int64_t{2} << 30) - 1, SEEK_SET), 0);
    ASSERT_EQ(std::fputc('\n', f), '\n');
    ASSERT_EQ(std::fclose(f), 0);
  }
  struct Case {
    std::string source;  // a file, or a command whose output is read
    bool command;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"/dev/zero", false, "/dev/zero line 1: a zero byte; not a text table"},
      {sparse, false, sparse + " line 1: a zero byte; not a text table"},
      {"echo 1,2; yes 1, | tr -d '\\n'", true, "pipe line 2: longer than 16 MiB, the longest line a table may have"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          fnn_test::LimitAddressSpace();
          std::string got;
          std::FILE* pipe = c.command ? popen(c.source.c_str(), "r") : nullptr;
          try {
            if (c.command) {
              (void)fnn::ReadTable(pipe, "pipe");
            } else {
              (void)fnn::ReadTableFile(c.source);
            }
            got = "(no error)";
          } catch (const fnn::TrainError& e) {
            got = e.what();
          } catch (const std::bad_alloc&) {
            got = "(out of memory)";
          }
          std::fprintf(stderr, "%s\n", got.c_str());
          std::_Exit(got == c.message ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "")
        << c.source;
  }
}
#endif

TEST(ReadTable, FileErrorsNameTheFile) {
  try {
    fnn::ReadTableFile("no-such-dir/none.csv");
    FAIL() << "no error";
  } catch (const fnn::TrainError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot open no-such-dir/none.csv"), std::string::npos) << e.what();
  }
}

// A text in a temporary file, open for reading; closed at the end of the scope.
struct TextFile {
  explicit TextFile(const std::string& text) : f(TempFile()) {
    EXPECT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
  }
  ~TextFile() { std::fclose(f); }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  std::FILE* f;
};

// Rows of awkward but valid numbers: each cell written in one of many forms. A
// row of plain cells is read in one pass; the same row with every cell in quotes
// goes through the splitting and ParseDecimal. The two must give the same bits.
TEST(TableReader, PlainCellsGiveTheBitsOfQuotedOnes) {
  const char* forms[] = {"%.17g", "%+.17g", "%.3e", "%.6E", "%.0f.", "%.1f", "%g"};
  const char* separators[] = {",", ", ", " ,\t", "\t", " ", "  ,  "};
  const char* specials[] = {"4e-320",
                            "-4.9406564584124654e-324",
                            "1e-400",
                            "-0",
                            "0.",
                            ".5",
                            "-.25e+1",
                            "007.50",
                            "1E3",
                            "+0e0",
                            "123456789012345678901234567890",
                            "2.2250738585072014e-308"};
  std::uint64_t state = 12345;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 11;
  };
  std::string plain = "a,b,c\n", quoted = "a,b,c\n";
  for (int r = 0; r < 3000; ++r) {
    std::string p, q;
    for (int c = 0; c < 3; ++c) {
      char cell[64];
      if (next() % 5 == 0) {
        std::snprintf(cell, sizeof cell, "%s", specials[next() % std::size(specials)]);
      } else {
        const double v = (static_cast<double>(next()) / 9007199254740992.0 - 0.5) *
                         std::pow(10.0, static_cast<double>(next() % 40) - 20.0);
        std::snprintf(cell, sizeof cell, forms[next() % std::size(forms)], v);
      }
      const char* sep = c == 0 ? "" : separators[next() % std::size(separators)];
      p += sep + std::string(cell);
      q += sep + ("\"" + std::string(cell) + "\"");
    }
    const char* end = r % 7 == 0 ? " \r\n" : "\n";
    plain += p + end;
    quoted += q + end;
  }
  const fnn::Table a = Read(plain), b = Read(quoted);
  ASSERT_EQ(a.rows(), 3000u);
  ASSERT_EQ(b.rows(), 3000u);
  EXPECT_EQ(std::memcmp(a.values.data(), b.values.data(), a.values.size() * sizeof(double)), 0);
  for (std::size_t i = 0; i < a.values.size(); ++i) {
    ASSERT_EQ(std::signbit(a.values[i]), std::signbit(b.values[i])) << i;
    ASSERT_EQ(a.values[i], b.values[i]) << "cell " << i;
  }
  EXPECT_EQ(a.lines, b.lines);
}

// Lines that look like rows of numbers until one byte: after a first row, each
// is refused with the message the general reader gives it.
TEST(TableReader, AlmostPlainRowsAreRefusedAsBefore) {
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {"1,2,", "t.csv line 3, column 2: an empty cell"},
      {"1,2,3,", "t.csv line 3, column 3: an empty cell"},
      {"1,2,3 , ", "t.csv line 3, column 3: an empty cell"},
      {",1,2", "t.csv line 3, column 0: an empty cell"},
      {"1,,2", "t.csv line 3, column 1: an empty cell"},
      {"1 , , 2", "t.csv line 3, column 1: an empty cell"},
      {"1 2 3 4", "t.csv line 3: 4 fields, 3 expected (a missing or extra cell)"},
      {"1,2", "t.csv line 3: 2 fields, 3 expected (a missing or extra cell)"},
      {"1e,2,3", "t.csv line 3, column 0 (x): not a number: '1e'"},
      {"1,2.5.1,3", "t.csv line 3, column 1 (y): not a number: '2.5.1'"},
      {"1,2,0x10", "t.csv line 3, column 2 (z): not a number: '0x10'"},
      {"-,2,3", "t.csv line 3, column 0 (x): not a number: '-'"},
      {"+-1,2,3", "t.csv line 3, column 0 (x): not a number: '+-1'"},
      {"1,1e999,3", "t.csv line 3, column 1 (y): out of range: '1e999'"},
      {"1,2,-inf", "t.csv line 3, column 2 (z): not finite (NaN and infinities are refused): '-inf'"},
      {"1,2;3,4",
       "t.csv line 3, column 1 (y): not a number: '2;3' (fields are separated by commas or blanks, not "
       "semicolons)"},
      {"1,2,\"3", "t.csv line 3, column 2: a quoted field without its closing quote"},
      {"1,2,3\xC2\xA0", "t.csv line 3, column 2 (z): not a number: '3\xC2\xA0'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadError(std::string("x,y,z\n1,2,3\n") + c.line + "\n4,5,6\n"), c.message) << c.line;
  }
  // Blank lines and lines of separators alone are skipped, as before.
  const fnn::Table t = Read("x,y,z\n1,2,3\n\n , ,\n\t\r\n4,5,6\n");
  EXPECT_EQ(t.values, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(t.lines, (std::vector<std::int64_t>{2, 6}));
}

// Blocks of any size give the whole table's rows and line numbers; a refused
// line throws ReadTable's message, with the rows before it in the same call
// handed out.
TEST(TableReader, BlocksGiveTheWholeTableAndItsErrors) {
  std::string text = "a,\"b c\"\n";
  for (int r = 0; r < 1000; ++r) {
    text += std::to_string(r) + (r % 3 == 0 ? ",\"" : ", ") + std::to_string(r * 0.25) + (r % 3 == 0 ? "\"" : "") +
            (r % 100 == 5 ? "\n\n" : "\n");
  }
  const fnn::Table whole = Read(text);
  for (std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{1000}, std::size_t{5000}}) {
    TextFile file(text);
    fnn::TableReader reader(file.f, "t.csv");
    EXPECT_EQ(reader.header().names, whole.names);
    EXPECT_TRUE(reader.header().has_header);
    EXPECT_EQ(reader.header().columns, 2u);
    std::vector<double> values;
    std::vector<std::int64_t> lines;
    std::size_t calls = 0;
    while (reader.ReadRows(block, &values, &lines) > 0) ++calls;
    EXPECT_EQ(calls, (1000 + block - 1) / block) << block;
    EXPECT_EQ(reader.ReadRows(block, &values, &lines), 0u);
    EXPECT_EQ(values, whole.values) << block;
    EXPECT_EQ(lines, whole.lines) << block;
  }
  // A bad cell on the 701st row: the call that meets it hands out the rows
  // before it and throws the message ReadTable gives.
  std::string bad = text;
  const std::string row = "\n700, 175.000000\n";
  ASSERT_NE(bad.find(row), std::string::npos);
  bad.replace(bad.find(row), row.size(), "\n700, x\n");
  const std::string message = ReadError(bad);
  EXPECT_EQ(message, "t.csv line 709, column 1 (b c): not a number: 'x'");
  TextFile file(bad);
  fnn::TableReader reader(file.f, "t.csv");
  std::vector<double> values;
  std::vector<std::int64_t> lines;
  EXPECT_EQ(reader.ReadRows(600, &values, &lines), 600u);
  try {
    (void)reader.ReadRows(600, &values, &lines);
    FAIL() << "no error";
  } catch (const fnn::TrainError& e) {
    EXPECT_EQ(e.what(), message);
  }
  EXPECT_EQ(lines.size(), 700u);
  EXPECT_EQ(values.size(), 2 * 700u);
  EXPECT_EQ(values.back(), 699 * 0.25);
  // A text without rows is refused when the reader is made.
  TextFile empty("a,b\n\n");
  try {
    fnn::TableReader none(empty.f, "t.csv");
    FAIL() << "no error";
  } catch (const fnn::TrainError& e) {
    EXPECT_STREQ(e.what(), "t.csv: no rows of numbers");
  }
}

// Lines that cross the reader's chunks, short ones by the thousand and rows
// longer than a chunk, are read whole: every value is the one written.
TEST(TableReader, LinesAcrossTheReadersChunksAreReadWhole) {
  std::string text = "n,quarter\n";
  for (int r = 0; r < 50000; ++r) text += std::to_string(r) + "," + std::to_string(r) + ".25\n";
  const fnn::Table a = Read(text);
  ASSERT_EQ(a.rows(), 50000u);
  for (std::size_t r = 0; r < a.rows(); ++r) {
    ASSERT_EQ(a.row(r)[0], static_cast<double>(r)) << r;
    ASSERT_EQ(a.row(r)[1], static_cast<double>(r) + 0.25) << r;
    ASSERT_EQ(a.lines[r], static_cast<std::int64_t>(r) + 2) << r;
  }
  const std::size_t columns = 40000;  // about 290 KB a row
  std::string wide;
  for (std::size_t r = 0; r < 5; ++r) {
    for (std::size_t c = 0; c < columns; ++c) wide += (c == 0 ? "" : ",") + std::to_string(r * 100000 + c);
    wide += r == 4 ? "" : "\n";  // the last line without its end
  }
  const fnn::Table b = Read(wide);
  ASSERT_EQ(b.rows(), 5u);
  ASSERT_EQ(b.columns, columns);
  for (std::size_t r = 0; r < 5; ++r) {
    for (std::size_t c = 0; c < columns; ++c)
      ASSERT_EQ(b.row(r)[c], static_cast<double>(r * 100000 + c)) << r << " " << c;
  }
}

TEST(SelectColumns, CopiesChosenColumnsAndRefusesRepeats) {
  const fnn::Table t = Read("1,2,3\n4,5,6\n");
  const fnn::DataSet d = fnn::SelectColumns(t, {2, 0}, {1});
  EXPECT_EQ(d.x, (std::vector<double>{3, 1, 6, 4}));
  EXPECT_EQ(d.y, (std::vector<double>{2, 5}));
  EXPECT_THROW(fnn::SelectColumns(t, {0, 1}, {1}), fnn::TrainError);
  EXPECT_THROW(fnn::SelectColumns(t, {0}, {3}), fnn::TrainError);
}

}  // namespace
}  // namespace fnn_test

namespace fnn_test {
namespace {

fnn::Table ReadWith(const std::string& text, const fnn::TableOptions& options) {
  return ReadText(text, [&options](std::FILE* f) { return fnn::ReadTable(f, "t.csv", options); });
}

// The reader with options: each case a text, the options, and the table read
// (names, values with NaN where a cell is not read or missing) or the error.
TEST(ReadTableWithOptions, ReadsTablesAsPeopleWriteThem) {
  const double nan = std::nan("");
  using O = fnn::TableOptions;
  auto with = [](auto change) {
    O o;
    change(o);
    return o;
  };
  const auto keep_first = [](const std::vector<std::string>&, bool) { return std::vector<bool>{true, false}; };
  // Column `column` read through a function of labels x, y and 3 (their
  // indices 0, 1, 2), with header its word on the header.
  const auto labels = [](int column, int header) {
    return [column, header](const std::vector<std::string>&) {
      fnn::TextColumn t;
      t.column = column;
      t.header = header;
      t.value = [](const std::string& cell) -> double {
        if (cell == "x") return 0;
        if (cell == "y") return 1;
        if (cell == "3") return 2;
        throw fnn::TrainError("'" + cell + "' is no label");
      };
      return t;
    };
  };
  struct Case {
    const char* name;
    std::string text;
    O options;
    std::vector<std::string> names;
    std::vector<double> values;  // empty: an error is expected
    std::string error;
    std::size_t dropped = 0;
    std::vector<std::size_t> incomplete = {};
  };
  const std::vector<Case> cases = {
      {"a blank in a comma file belongs to its cell",
       "firm,x\nGeneral Motors,1\n",
       with([](O& o) {
         o.select = [](const std::vector<std::string>&, bool) { return std::vector<bool>{false, true}; };
       }),
       {"firm", "x"},
       {nan, 1},
       ""},
      {"blanks around a comma-separated cell are dropped", "a , b\n 1 ,2 \r\n", O{}, {"a", "b"}, {1, 2}, ""},
      {"quoted blanks stay", "\" a \",b\n1,2\n", O{}, {" a ", "b"}, {1, 2}, ""},
      {"blanks separate where no comma is", "a b\n1\t2\n", O{}, {"a", "b"}, {1, 2}, ""},
      {"a semicolon file", "a;b\n1;2\n", with([](O& o) { o.separator = ';'; }), {"a", "b"}, {1, 2}, ""},
      {"a tab file with blanks in a name",
       "a b\tc\n1\t2\n",
       with([](O& o) { o.separator = '\t'; }),
       {"a b", "c"},
       {1, 2},
       ""},
      {"pandas' column numbers are a header", "0,1\n5,6\n", O{}, {"0", "1"}, {5, 6}, ""},
      {"and with its unnamed index", ",0,1\n0,5,6\n", O{}, {"", "0", "1"}, {0, 5, 6}, ""},
      {"other numbers are data", "1,0\n5,6\n", O{}, {"0", "1"}, {1, 0, 5, 6}, ""},
      {"--header yes", "1,2\n5,6\n", with([](O& o) { o.header = O::kYes; }), {"1", "2"}, {5, 6}, ""},
      {"--header no",
       "x,2\n5,6\n",
       with([](O& o) { o.header = O::kNo; }),
       {},
       {},
       "t.csv line 1, column 0: not a number: 'x'"},
      {"a column not read is not parsed",
       "a,b\n1,text\n",
       with([&](O& o) { o.select = keep_first; }),
       {"a", "b"},
       {1, nan},
       ""},
      {"a missing value is refused by default",
       "a,b\n1,NA\n",
       O{},
       {},
       {},
       "t.csv line 2, column 1 (b): a missing value: 'NA'"},
      {"an empty cell is a missing value",
       "a,b\n1,\n",
       O{},
       {},
       {},
       "t.csv line 2, column 1 (b): a missing value (an empty cell)"},
      {"a first row with a missing value is data",
       "1,?\n2,3\n",
       with([](O& o) { o.on_missing = O::kDrop; }),
       {"0", "1"},
       {2, 3},
       "",
       1},
      {"rows dropped",
       "a,b\n1,nan\n2,3\n?,4\n",
       with([](O& o) { o.on_missing = O::kDrop; }),
       {"a", "b"},
       {2, 3},
       "",
       2},
      {"rows kept",
       "a,b\n1,NaN\n2,3\n",
       with([](O& o) { o.on_missing = O::kKeep; }),
       {"a", "b"},
       {1, nan, 2, 3},
       "",
       0,
       {0}},
      {"missing values of one's own",
       "a,b\n1,-999\n2,NA\n",
       with([](O& o) {
         o.missing = {"-999"};
         o.on_missing = O::kDrop;
       }),
       {},
       {},
       "t.csv line 3, column 1 (b): not a number: 'NA'"},
      {"a missing value where nothing is read is no matter",
       "a,b\n1,NA\n",
       with([&](O& o) { o.select = keep_first; }),
       {"a", "b"},
       {1, nan},
       ""},
      {"every row dropped",
       "a\nNA\n",
       with([](O& o) { o.on_missing = O::kDrop; }),
       {},
       {},
       "t.csv: no rows of numbers (1 dropped for missing values)"},
      {"a tab file as pandas writes one, with its index",
       "\ta\tb\n0\t1\t2\n1\t3\t\n",
       with([](O& o) { o.on_missing = O::kDrop; }),
       {"", "a", "b"},
       {0, 1, 2},
       "",
       1},
      {"an empty cell between tabs is a missing value",
       "a\tb\tc\n1\t\t3\n",
       O{},
       {},
       {},
       "t.csv line 2, column 1 (b): a missing value (an empty cell)"},
      {"tabs that align columns are blanks", "a\t\tb\n1\t\t2\n3 4\n", O{}, {"a", "b"}, {1, 2, 3, 4}, ""},
      {"truth values as pandas, R and spreadsheets write them",
       "a,b,c\nTrue,FALSE,1\nfalse, TRUE ,2\n",
       O{},
       {"a", "b", "c"},
       {1, 0, 1, 0, 1, 2},
       ""},
      {"a first row of truth values is data", "True,1\nFalse,2\n", O{}, {"0", "1"}, {1, 1, 0, 2}, ""},
      {"a decimal comma is named",
       "a;b\n1;2,5\n",
       with([](O& o) { o.separator = ';'; }),
       {},
       {},
       "t.csv line 2, column 1 (b): not a number: '2,5' (the decimal point is '.': a decimal comma is not read)"},
      {"a text with a comma is no decimal comma",
       "a;b\n1;\"1,5 kg\"\n",
       with([](O& o) { o.separator = ';'; }),
       {},
       {},
       "t.csv line 2, column 1 (b): not a number: '1,5 kg'"},
      {"other words are no truth values",
       "a,b\nyes,1\n",
       O{},
       {},
       {},
       "t.csv line 2, column 0 (a): not a number: 'yes'"},
      {"a short row", "a,b\n1\n", O{}, {}, {}, "t.csv line 2: 1 field, but the header on line 1 has 2"},
      {"a quote left open",
       "a,b\n1,\"2\n",
       O{},
       {},
       {},
       "t.csv line 2, column 1: a quoted field without its closing quote"},
      // Rows of plain numbers: the file's one separator splits them, as any other row.
      {"a blank in a comma file's number row is no separator",
       "a,b,c\n1,2,3\n3 4,5\n",
       O{},
       {},
       {},
       "t.csv line 3: 2 fields, 3 expected (a missing or extra cell)"},
      {"a comma in a blank file's number row is no separator",
       "a b c\n1 2 3\n3,4 5\n",
       O{},
       {},
       {},
       "t.csv line 3: 2 fields, 3 expected (a missing or extra cell)"},
      {"a blank in a tab file's number row is no separator",
       "a\tb\tc\n1\t2\t3\n3 4\t5\n",
       with([](O& o) { o.separator = '\t'; }),
       {},
       {},
       "t.csv line 3: 2 fields, 3 expected (a missing or extra cell)"},
      {"two separators in a row are an empty cell",
       "a;b;c\n1;2;3\n4;;6\n",
       with([](O& o) { o.separator = ';'; }),
       {},
       {},
       "t.csv line 3, column 1 (b): a missing value (an empty cell)"},
      {"plain rows of a semicolon file, blanks around cells",
       "a;b\n1;2e1\n -3 ; .5 \r\n",
       with([](O& o) { o.separator = ';'; }),
       {"a", "b"},
       {1, 20, -3, 0.5},
       ""},
      {"plain rows with a column not read",
       "a,b\n1,2\n3,4\n",
       with([&](O& o) { o.select = keep_first; }),
       {"a", "b"},
       {1, nan, 3, nan},
       ""},
      {"a text column is read through its function",
       "a,kind\n1,y\n2,x\n",
       with([&](O& o) { o.text_column = labels(1, -1); }),
       {"a", "kind"},
       {1, 1, 2, 0},
       ""},
      {"a text cell that looks like a number is still read through the function",
       "a,kind\n1,3\n2,3\n",
       with([&](O& o) { o.text_column = labels(1, -1); }),
       {"a", "kind"},
       {1, 2, 2, 2},
       ""},
      {"the text column's word that the first line is data",
       "5,x\n6,y\n",
       with([&](O& o) { o.text_column = labels(1, 0); }),
       {"0", "1"},
       {5, 0, 6, 1},
       ""},
      {"and that it is a header",
       "1,x\n2,y\n",
       with([&](O& o) { o.text_column = labels(1, 1); }),
       {"1", "x"},
       {2, 1},
       ""},
      {"--header no over the text column's word",
       "5,x\n6,y\n",
       with([&](O& o) {
         o.text_column = labels(1, 1);
         o.header = O::kNo;
       }),
       {"0", "1"},
       {5, 0, 6, 1},
       ""},
      {"a refused text cell is named before another fault of its line",
       "a,kind\nq,z\n",
       with([&](O& o) { o.text_column = labels(1, -1); }),
       {},
       {},
       "t.csv line 2, column 1: 'z' is no label"},
      {"a missing value in the text column is refused as in any column",
       "a,kind\n1,NA\n",
       with([&](O& o) { o.text_column = labels(1, -1); }),
       {},
       {},
       "t.csv line 2, column 1 (kind): a missing value: 'NA'"},
      {"or its row dropped",
       "a,kind\n1,NA\n2,x\n3,\n",
       with([&](O& o) {
         o.text_column = labels(1, -1);
         o.on_missing = O::kDrop;
       }),
       {"a", "kind"},
       {2, 0},
       "",
       2},
      {"the text column is read whatever select says",
       "a,kind\n1,y\n",
       with([&](O& o) {
         o.text_column = labels(1, -1);
         o.select = keep_first;
       }),
       {"a", "kind"},
       {1, 1},
       ""},
      {"a column past the first line's is none",
       "a,b\n1,3\n",
       with([&](O& o) { o.text_column = labels(2, -1); }),
       {"a", "b"},
       {1, 3},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.values.empty()) {
      try {
        (void)ReadWith(c.text, c.options);
        ADD_FAILURE() << "read";
      } catch (const fnn::TrainError& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
      continue;
    }
    const fnn::Table t = ReadWith(c.text, c.options);
    EXPECT_EQ(t.names, c.names);
    ASSERT_EQ(t.values.size(), c.values.size());
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      if (std::isnan(c.values[i])) {
        EXPECT_TRUE(std::isnan(t.values[i])) << i;
      } else {
        EXPECT_EQ(t.values[i], c.values[i]) << i;
      }
    }
    EXPECT_EQ(t.dropped, c.dropped);
    EXPECT_EQ(t.incomplete, c.incomplete);
  }
}

// The streaming reader with options hands out the rows ReadTable gives, a block
// at a time: a plain row gives the bits of the same number quoted, a row kept
// with a missing value is named by its index in the lines, dropped rows counted.
TEST(ReadTableWithOptions, BlocksGiveTheWholeTable) {
  std::string text = "id,x,y\n";
  for (int r = 0; r < 500; ++r) {
    const std::string x = std::to_string(r * 0.37), y = r % 50 == 9 ? "NA" : std::to_string(r);
    text += (r % 2 ? "\"Ford Motor\"" : "GM") + std::string(",") + (r % 3 ? x : "\"" + x + "\"") + "," + y + "\n";
  }
  fnn::TableOptions options;
  options.on_missing = fnn::TableOptions::kKeep;
  options.select = [](const std::vector<std::string>&, bool) { return std::vector<bool>{false, true, true}; };
  const fnn::Table whole = ReadWith(text, options);
  ASSERT_EQ(whole.rows(), 500u);
  EXPECT_EQ(whole.incomplete, (std::vector<std::size_t>{9, 59, 109, 159, 209, 259, 309, 359, 409, 459}));
  for (int r = 0; r < 500; ++r) {
    EXPECT_EQ(whole.row(static_cast<std::size_t>(r))[1], std::strtod(std::to_string(r * 0.37).c_str(), nullptr));
  }
  for (std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
    TextFile file(text);
    fnn::TableReader reader(file.f, "t.csv", options);
    EXPECT_EQ(reader.header().names, whole.names);
    std::vector<double> values;
    std::vector<std::int64_t> lines;
    std::vector<std::size_t> incomplete;
    while (reader.ReadRows(block, &values, &lines, &incomplete) > 0) {
    }
    ASSERT_EQ(values.size(), whole.values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      EXPECT_TRUE(values[i] == whole.values[i] || (std::isnan(values[i]) && std::isnan(whole.values[i]))) << i;
    }
    EXPECT_EQ(lines, whole.lines);
    EXPECT_EQ(incomplete, whole.incomplete) << block;
  }
  options.on_missing = fnn::TableOptions::kDrop;
  TextFile file(text);
  fnn::TableReader reader(file.f, "t.csv", options);
  std::vector<double> values;
  std::vector<std::int64_t> lines;
  EXPECT_EQ(reader.ReadRows(100, &values, &lines), 100u);
  EXPECT_EQ(reader.dropped(), 2u);
  EXPECT_EQ(lines[9], 12);  // row 9 is dropped: line 12 holds row 10
  while (reader.ReadRows(100, &values, &lines) > 0) {
  }
  EXPECT_EQ(reader.dropped(), 10u);
  EXPECT_EQ(lines.size(), 490u);
}

TEST(ReadTableWithOptions, SplitsALineAsItReadsIt) {
  std::int64_t unclosed = 0;
  const std::vector<fnn::TableField> f = fnn::SplitTableLine("a, \"b,\"\"c\" ,d e,", ',', &unclosed);
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0].text, "a");
  EXPECT_EQ(f[1].text, "b,\"c");
  EXPECT_EQ(f[2].text, "d e");
  EXPECT_EQ(f[3].text, "");
  EXPECT_EQ(unclosed, -1);
  // Each field's span, quotes included, so that a cell can be replaced in place.
  EXPECT_EQ(std::string("a, \"b,\"\"c\" ,d e,").substr(f[1].begin, f[1].end - f[1].begin), "\"b,\"\"c\" ");
  EXPECT_EQ(fnn::TableSeparator("a b \"c,d\""), ' ');
  EXPECT_EQ(fnn::TableSeparator("a b,c"), ',');
  // Tabs decide the file when one stands between every two fields.
  const std::pair<const char*, char> tabs[] = {
      {"a\tb\tc", '\t'}, {"\ta\tb\r", '\t'}, {"mean radius\ty", '\t'}, {" a \t b ", '\t'},  {"\"x\t\"\ty", '\t'},
      {"a\t\tb", ' '},   {"a\t \tb", ' '},   {"a\tb\t", ' '},          {"\"a\tb\" c", ' '}, {"a\tb,c", ','},
  };
  for (const auto& [line, separator] : tabs) EXPECT_EQ(fnn::TableSeparator(line), separator) << line;
  (void)fnn::SplitTableLine("1 \"2", ' ', &unclosed);
  EXPECT_EQ(unclosed, 1);
}

}  // namespace
}  // namespace fnn_test
