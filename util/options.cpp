// Option tables and value parsing: SetOptionDefaults, ParseOption, ParseYesNo,
// ClassifyNumber and MatchAbbrev.
//
// Numbers are read as strtod reads them in the C locale, whatever the locale of
// the host: the decimal point is always '.'.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fnn/diag.hpp>
#include <fnn/util.hpp>

#include "platform/platform.hpp"
#include "util/number_text.hpp"

namespace fnn {

namespace {

const char* OrEmpty(const char* text) { return text ? text : ""; }

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// What the number reader made of a text.
struct NumberRead {
  bool number;   // the whole text, white space around it aside, is a finite number
  double value;  // the number at the text's start (0.0 when there is none)
};

// A text is a number only when a number starts it (after white space), nothing
// but white space follows, and the result is finite: infinities and NaN are words.
NumberRead ReadNumber(const char* text) {
  const char* start = text;
  while (IsSpace(*start)) ++start;
  const char* end = start + std::strlen(start);
  const NumberScan scan = ScanNumber(start, end, true);
  if (scan.end == start) return {false, scan.value};
  const char* rest = scan.end;
  while (IsSpace(*rest)) ++rest;
  return {*rest == '\0' && std::isfinite(scan.value), scan.value};
}

// Agreement of text with word over the text's own length, so any non-empty prefix
// of the word matches.
bool IsPrefixOf(const char* text, std::size_t length, const char* word) {
  return fnn::platform::StrNICmp(text, word, length) == 0;
}

// The yes/no word reading shared by ParseOption and ParseYesNo; text is not empty.
bool ReadYesNo(const char* text, double* out) {
  const std::size_t length = std::strlen(text);
  if (IsPrefixOf(text, length, "yes") || IsPrefixOf(text, length, "true")) {
    *out = 1.0;
    return true;
  }
  if (IsPrefixOf(text, length, "no") || IsPrefixOf(text, length, "false")) {
    *out = 0.0;
    return true;
  }
  return false;
}

bool IndexInside(const OptionRow& row, int ncells) { return row.index >= 0 && row.index < ncells; }

}  // namespace

int SetOptionDefaults(int ncells, double* values, int nrows, const OptionRow* rows) {
  // A missing array has no cells: every row's index is then outside it.
  if (values == nullptr) ncells = 0;
  for (int i = 0; i < ncells; ++i) values[i] = 0.0;
  if (rows == nullptr) return 0;
  int failed = 0;
  for (int r = 0; r < nrows; ++r) {
    const OptionRow& row = rows[r];
    if (!IndexInside(row, ncells)) {
      MsgPrint(3, "Bad option %s index %d\n", OrEmpty(row.name), row.index);
      failed = 1;
      continue;
    }
    values[row.index] = row.default_value;
  }
  return failed;
}

int ParseOption(int ncells, double* values, int nrows, const OptionRow* rows, const char* option,
                const char* value) {
  if (values == nullptr) ncells = 0;
  const char* option_text = OrEmpty(option);
  const char* value_text = OrEmpty(value);

  // The given text must be a prefix of the name; comparing over its length runs
  // into the name's terminator when it is longer, which then refuses the row.
  const std::size_t option_length = std::strlen(option_text);
  const OptionRow* row = nullptr;
  for (int r = 0; rows != nullptr && r < nrows; ++r) {
    if (rows[r].name != nullptr &&
        fnn::platform::StrNICmp(rows[r].name, option_text, option_length) == 0) {
      row = &rows[r];
      break;
    }
  }
  if (row == nullptr) {
    MsgPrint(3, "Unknown option %s\n", option_text);
    return 1;
  }

  double result = 0.0;
  const NumberRead read = value_text[0] != '\0' ? ReadNumber(value_text) : NumberRead{false, 0.0};
  if (read.number) {
    result = read.value;
  } else if (value_text[0] == '\0' || row->kind != 1 || !ReadYesNo(value_text, &result)) {
    MsgPrint(3, "Unknown value %s for option %s\n", value_text, option_text);
    return 2;
  }

  if (!IndexInside(*row, ncells)) {
    MsgPrint(3, "Bad option %s index %d\n", row->name, row->index);
    return 3;
  }
  // Written as the accepted range so that a NaN anywhere is refused.
  if (!(row->lower <= result && result <= row->upper)) {
    MsgPrint(3, "Option %s value %s is outside limits\n", option_text, value_text);
    return 4;
  }
  values[row->index] = result;
  return 0;
}

int ParseYesNo(int kind, const char* text, double* out) {
  if (text == nullptr || text[0] == '\0' || kind != 1) return 0;
  double result = 0.0;
  if (!ReadYesNo(text, &result)) return 0;
  if (out != nullptr) *out = result;
  return 1;
}

int ClassifyNumber(const char* text, double* out) {
  if (text == nullptr || text[0] == '\0') {
    if (out != nullptr) *out = 0.0;
    return 2;
  }
  const NumberRead read = ReadNumber(text);
  if (out != nullptr) *out = read.value;
  if (!read.number) return 3;
  const double v = read.value;
  // The range comes first: truncating a double outside it is undefined.
  if (!(v >= -2147483648.0 && v <= 2147483647.0)) return 1;
  if (text[std::strspn(text, "+-0123456789 \t")] != '\0') return 1;
  if (static_cast<double>(static_cast<std::int32_t>(v)) != v) return 1;
  return 0;
}

int MatchAbbrev(const char* given, const char* keyword) {
  given = OrEmpty(given);
  keyword = OrEmpty(keyword);
  const std::size_t given_length = std::strlen(given);
  const std::size_t keyword_length = std::strlen(keyword);
  if (given_length == 0) return keyword_length == 0 ? 1 : 0;
  const std::size_t keyword_minimum = keyword_length < 3 ? keyword_length : 3;
  const std::size_t n = given_length > keyword_minimum ? given_length : keyword_minimum;
  return fnn::platform::StrNICmp(given, keyword, n) == 0 ? 1 : 0;
}

}  // namespace fnn
