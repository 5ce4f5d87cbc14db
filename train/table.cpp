// Tables of numbers from text, read with SplitFields.
#include <fnn/table.hpp>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include <fnn/diag.hpp>
#include <fnn/util.hpp>

#include "train/table_internal.hpp"
#include "util/number_text.hpp"

namespace fnn {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool EqualsNoCase(const char* a, std::size_t n, const char* word) {
  if (std::strlen(word) != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

}  // namespace

NumberStatus ParseDecimal(const char* text, double* value) {
  if (text == nullptr) return NumberStatus::kNotNumber;
  const char* begin = text;
  while (IsBlank(*begin)) ++begin;
  const char* end = begin + std::strlen(begin);
  while (end > begin && IsBlank(end[-1])) --end;
  if (begin == end) return NumberStatus::kNotNumber;
  const char* p = begin;
  if (*p == '+' || *p == '-') ++p;
  const std::size_t rest = static_cast<std::size_t>(end - p);
  if (EqualsNoCase(p, rest, "nan") || EqualsNoCase(p, rest, "inf") || EqualsNoCase(p, rest, "infinity")) {
    return NumberStatus::kNotFinite;
  }
  int digits = 0;
  while (p < end && IsDigit(*p)) ++p, ++digits;
  if (p < end && *p == '.') {
    ++p;
    while (p < end && IsDigit(*p)) ++p, ++digits;
  }
  if (digits == 0) return NumberStatus::kNotNumber;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    int exponent_digits = 0;
    while (p < end && IsDigit(*p)) ++p, ++exponent_digits;
    if (exponent_digits == 0) return NumberStatus::kNotNumber;
  }
  if (p != end) return NumberStatus::kNotNumber;
  // The syntax is checked; the conversion must use all of it. It reads '.' as the
  // point whatever the locale.
  const NumberScan scan = ScanNumber(begin, end, false);
  if (scan.end != end) return NumberStatus::kNotNumber;
  if (std::isinf(scan.value)) return NumberStatus::kOutOfRange;
  *value = scan.value;  // below the range, the nearest double (perhaps 0) serves
  return NumberStatus::kOk;
}

bool ParseTruthValue(const char* text, double* value) {
  if (text == nullptr) return false;
  const char* begin = text;
  while (IsBlank(*begin)) ++begin;
  const char* end = begin + std::strlen(begin);
  while (end > begin && IsBlank(end[-1])) --end;
  const std::string word(begin, end);
  for (const char* yes : {"True", "TRUE", "true"}) {
    if (word == yes) return *value = 1.0, true;
  }
  for (const char* no : {"False", "FALSE", "false"}) {
    if (word == no) return *value = 0.0, true;
  }
  return false;
}

int Table::Find(const std::string& key) const {
  for (std::size_t c = 0; c < names.size(); ++c) {
    if (has_header && names[c] == key) return static_cast<int>(c);
  }
  if (key.empty()) return -1;
  for (char ch : key) {
    if (!IsDigit(ch)) return -1;
  }
  if (key.size() > 6) return -1;
  const long index = std::strtol(key.c_str(), nullptr, 10);
  return index < static_cast<long>(columns) ? static_cast<int>(index) : -1;
}

namespace {

// Reads a stream line by line in chunks, numbering the lines in 64 bits. A line
// is refused while it is read, before it is kept whole: one holding a zero byte
// (a binary file, /dev/zero) at its first chunk, one longer than kMaxTableLine
// as soon as it passes the limit, so an endless or huge line costs no more than
// the limit.
class LineReader {
 public:
  LineReader(std::FILE* stream, std::string label, std::int64_t first_line)
      : stream_(stream), label_(std::move(label)), next_(first_line) {}

  // Reads the next line, without its end; false at the end of the text. The
  // line's bytes are at *text (length of them, no terminator) until the next
  // call: in the reader's chunk when the line lies within it, else gathered.
  bool Next(const char** text, std::size_t* length) {
    line_.clear();
    number_ = next_;
    bool any = false;
    for (;;) {
      if (position_ == filled_) {
        // Not read again once the end was seen: on a terminal that would wait
        // for a second end of input.
        errno = 0;
        filled_ = ended_ ? 0 : std::fread(chunk_.data(), 1, chunk_.size(), stream_);
        position_ = 0;
        if (filled_ == 0) {
          if (std::ferror(stream_)) {
            throw TrainError(label_ + ": read error" + (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
          }
          ended_ = true;
          if (any) ++next_;
          *text = line_.data();
          *length = line_.size();
          return any;
        }
      }
      any = true;
      const char* begin = chunk_.data() + position_;
      const std::size_t left = filled_ - position_;
      const void* newline = std::memchr(begin, '\n', left);
      const std::size_t size =
          newline != nullptr ? static_cast<std::size_t>(static_cast<const char*>(newline) - begin) : left;
      if (std::memchr(begin, '\0', size) != nullptr) {
        throw TrainError(Where() + ": a zero byte; not a text table");
      }
      if (size > kMaxTableLine - line_.size()) {
        throw TrainError(Where() + ": longer than " + std::to_string(kMaxTableLine >> 20) +
                         " MiB, the longest line a table may have");
      }
      position_ += size;
      if (newline != nullptr && line_.empty()) {
        // The whole line lies in the chunk: handed out where it is.
        ++position_;
        ++next_;
        *text = begin;
        *length = size;
        return true;
      }
      line_.append(begin, size);
      if (newline != nullptr) {
        ++position_;
        ++next_;
        *text = line_.data();
        *length = line_.size();
        return true;
      }
    }
  }

  // The number of the line Next read last.
  std::int64_t number() const { return number_; }
  // "NAME line L", for messages about that line.
  std::string Where() const { return label_ + " line " + std::to_string(number_); }

 private:
  std::FILE* stream_;
  std::string label_;        // the name of the text, escaped for messages
  std::int64_t next_;        // number of the line Next reads next
  std::int64_t number_ = 0;  // number of the line Next read last
  std::vector<char> chunk_ = std::vector<char>(std::size_t{1} << 18);
  std::string line_;          // a line that spans chunks, gathered
  std::size_t position_ = 0;  // first unread byte of chunk_
  std::size_t filled_ = 0;    // bytes of chunk_ read from the stream
  bool ended_ = false;        // the stream has reached its end
};

// A text from a file (a name, a cell) as messages show it: control bytes escaped,
// a long cell cut.
std::string Shown(const std::string& text, std::size_t most) { return LoggedName(text.c_str(), most).c_str(); }

std::string Quoted(const char* text) { return "'" + Shown(text, kShownCell) + "'"; }

// SplitFields skips runs of separators, so "1,,3" would read as two cells. A
// comma with nothing but blanks since the previous comma (or the line's start,
// or before its end) marks an empty cell: returns its 0-based column, or -1.
int EmptyCell(const std::string& line) {
  bool in_quotes = false, content = false, any_comma = false;
  int column = 0;
  for (char c : line) {
    if (in_quotes) {
      if (c == '"') in_quotes = false;
      continue;
    }
    if (c == '"') {
      in_quotes = true;
      content = true;
    } else if (c == ',') {
      if (!content) return column;
      any_comma = true;
      content = false;
      ++column;
    } else if (!std::isspace(static_cast<unsigned char>(c))) {
      content = true;
    }
  }
  return any_comma && !content ? column : -1;
}

// How SplitFields would split a line, found without writing: the number of
// fields, and the column of a field that opens a quote and never closes it (-1
// when none does). A quote opens a field only at its start, and "" inside quotes
// stands for one quote; SplitFields itself would take the rest of the line as
// such a field's text.
struct FieldCount {
  std::size_t fields;
  std::int64_t unclosed;
};

FieldCount CountFields(const std::string& line) {
  auto separator = [](char c) { return c == ',' || std::isspace(static_cast<unsigned char>(c)) != 0; };
  std::size_t i = 0;
  for (std::size_t column = 0;; ++column) {
    while (i < line.size() && separator(line[i])) ++i;
    if (i == line.size()) return {column, -1};
    if (line[i] == '"') {
      for (++i;; ++i) {
        if (i == line.size()) return {column + 1, static_cast<std::int64_t>(column)};
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            ++i;
            continue;
          }
          ++i;
          break;
        }
      }
    } else {
      while (i < line.size() && !separator(line[i])) ++i;
    }
  }
}

std::string Fields(std::size_t n) { return std::to_string(n) + (n == 1 ? " field" : " fields"); }

// True when a blank outside quotes stands between two fields that no comma
// separates ("mean radius,y"): the blank splits a name the writer meant as one.
bool BlankSplitsAField(const std::string& line) {
  bool in_quotes = false;
  char before = ',';  // the last character outside quotes that is not a blank
  bool blank_after_field = false;
  for (char c : line) {
    if (in_quotes) {
      if (c == '"') in_quotes = false;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (before != ',') blank_after_field = true;
      continue;
    }
    if (blank_after_field && c != ',') return true;
    blank_after_field = false;
    if (c == '"') in_quotes = true;
    before = c;
  }
  return false;
}

}  // namespace

namespace {

bool IsSpaceByte(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Skips the plain decimal number starting at p: an optional sign, digits with
// an optional point (at least one digit in all) and an optional exponent with
// at least one digit. Where it ends, or nullptr where [p, end) starts with no
// such number.
const char* SkipPlainNumber(const char* p, const char* end) {
  if (*p == '+' || *p == '-') ++p;
  const char* digits = p;
  while (p < end && IsDigit(*p)) ++p;
  std::size_t count = static_cast<std::size_t>(p - digits);
  if (p < end && *p == '.') {
    const char* fraction = ++p;
    while (p < end && IsDigit(*p)) ++p;
    count += static_cast<std::size_t>(p - fraction);
  }
  if (count == 0) return nullptr;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    const char* exponent = p;
    while (p < end && IsDigit(*p)) ++p;
    if (p == exponent) return nullptr;
  }
  return p;
}

// Reads [p, end) as a row of exactly columns plain decimal numbers into row:
// fields of digits with an optional sign, point and exponent, between runs of
// blanks holding at most one comma, with no comma before the first or after the
// last. Each such field has no blank, so ParseDecimal would take it as it is:
// the value is the one it gives. False for anything else (quotes, empty cells,
// words, nan, a number out of range, another count of fields, bytes of any other
// kind), which the general path then reads or refuses.
bool ReadPlainRow(const char* p, const char* end, std::size_t columns, double* row) {
  while (p < end && IsSpaceByte(*p)) ++p;
  std::size_t column = 0;
  while (p < end) {
    if (column == columns) return false;
    const char* field = p;
    p = SkipPlainNumber(p, end);
    if (p == nullptr) return false;
    if (p < end && *p != ',' && !IsSpaceByte(*p)) return false;
    const NumberScan scan = ScanNumber(field, p, false);
    if (scan.end != p || std::isinf(scan.value)) return false;
    row[column++] = scan.value;
    // The separator: blanks with at most one comma, and a field after a comma.
    while (p < end && IsSpaceByte(*p)) ++p;
    if (p < end && *p == ',') {
      ++p;
      while (p < end && IsSpaceByte(*p)) ++p;
      if (p == end || *p == ',') return false;
    }
  }
  return column == columns;
}

// ReadPlainRow for a text whose separator is decided: separator ' ' for runs of
// blanks (a comma is no separator there), any other byte for exactly one of it
// between two fields, with blanks (other than it) around them. True only where
// SplitTableLine would give these fields and ParseDecimal these values.
bool ReadPlainRowWith(const char* p, const char* end, std::size_t columns, char separator, double* row) {
  const bool blanks = separator == ' ';
  const auto blank = [separator](char c) { return IsSpaceByte(c) && c != separator && c != '\n'; };
  while (p < end && (blanks ? IsSpaceByte(*p) : blank(*p))) ++p;
  std::size_t column = 0;
  while (p < end) {
    if (column == columns) return false;
    const char* field = p;
    p = SkipPlainNumber(p, end);
    if (p == nullptr) return false;
    if (p < end && *p != separator && !IsSpaceByte(*p)) return false;
    const NumberScan scan = ScanNumber(field, p, false);
    if (scan.end != p || std::isinf(scan.value)) return false;
    row[column++] = scan.value;
    if (blanks) {
      while (p < end && IsSpaceByte(*p)) ++p;
      continue;
    }
    while (p < end && blank(*p)) ++p;
    if (p == end) break;
    if (*p != separator) return false;
    ++p;
    while (p < end && blank(*p)) ++p;
    if (p == end || *p == separator) return false;
  }
  return column == columns;
}

bool IsTableBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

namespace {

// A number written with one decimal comma (as spreadsheets in many locales
// write them), which the reader does not take.
bool IsDecimalComma(const std::string& cell) {
  const std::size_t comma = cell.find(',');
  if (comma == std::string::npos || cell.find(',', comma + 1) != std::string::npos) return false;
  if (cell.find('.') != std::string::npos) return false;
  std::string point = cell;
  point[comma] = '.';
  double v = 0;
  return ParseDecimal(point.c_str(), &v) == NumberStatus::kOk;
}

}  // namespace

}  // namespace

bool IsColumnNumbering(const std::vector<std::string>& names) {
  // 0, 1, ..., n - 1, or an empty first name (the index column) and 0 .. n - 2.
  const std::size_t first = !names.empty() && names[0].empty() ? 1 : 0;
  if (names.size() < first + 1 || names.size() < 2) return false;
  for (std::size_t i = first; i < names.size(); ++i) {
    if (names[i] != std::to_string(i - first)) return false;
  }
  return true;
}

struct TableReader::State {
  State(std::FILE* stream, const std::string& name, std::int64_t first_line)
      : label(Shown(name, 0)), reader(stream, label, first_line), first_line_number(first_line) {}

  std::string label;
  LineReader reader;
  std::int64_t first_line_number;
  Table header;  // names, has_header and columns
  std::int64_t header_line = 0;
  bool header_blank = false;  // a blank in the header splits a name in two
  bool first = true;          // no line with fields has been read yet
  std::string line;           // a line the general path splits in place
  std::vector<char*> fields;
  std::vector<double> pending;  // the first row, read before any ReadRows
  std::int64_t pending_line = 0;
  bool has_pending = false;
  bool pending_incomplete = false;
  bool any_row = false;  // a row of numbers has been read
  bool ended = false;
  // Read with options: the separator (decided at the first line with a field),
  // the columns read, whether a plain row may take the fast path, the rows
  // dropped for a missing value, and whether the last row read holds one.
  bool with_options = false;
  TableOptions options;
  char separator = 0;
  std::vector<bool> read;
  bool all_read = true;
  bool plain = true;
  std::size_t dropped = 0;
  bool row_incomplete = false;
  // The column read through a function (TableOptions::text_column), or npos.
  std::size_t text_column = static_cast<std::size_t>(-1);
  std::function<double(const std::string&)> text_value;

  bool IsMissing(const std::string& cell) const {
    if (cell.empty()) return true;
    for (const std::string& m : options.missing) {
      if (cell == m) return true;
    }
    return false;
  }

  // Reads the next row into row (header.columns values; the first row into
  // pending, since the count is not known before it); false at the end.
  bool NextRow(double* row, std::int64_t* line_number);
  // The general path for one line: false for a blank line and the header.
  bool ReadLine(const char* text, std::size_t length, double* row);
  // The same with options: false also for a row dropped for a missing value.
  bool ReadOptionsLine(const char* text, std::size_t length, double* row);
};

bool TableReader::State::NextRow(double* row, std::int64_t* line_number) {
  const char* text = nullptr;
  std::size_t length = 0;
  while (reader.Next(&text, &length)) {
    if (!first && row == nullptr) {
      // The first row after the header goes into pending too.
      pending.resize(header.columns);
      row = pending.data();
    }
    if (with_options) row_incomplete = false;
    if (!first) {
      bool plain_row = false;
      if (with_options) {
        plain_row = plain && ReadPlainRowWith(text, text + length, header.columns, separator, row);
        if (plain_row && !all_read) {
          for (std::size_t i = 0; i < header.columns; ++i) {
            if (!read[i]) row[i] = std::nan("");
          }
        }
      } else {
        plain_row = ReadPlainRow(text, text + length, header.columns, row);
      }
      if (plain_row) {
        *line_number = reader.number();
        return true;
      }
    }
    if (first) {
      line.assign(text, length);
      // Spreadsheets write a UTF-8 byte-order mark first; it would make the first
      // field of a header a name nobody can type, or a first row of numbers a header.
      if (reader.number() == first_line_number && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
      text = line.data();
      length = line.size();
    }
    double* const into = first ? nullptr : row;
    if (with_options ? ReadOptionsLine(text, length, into) : ReadLine(text, length, into)) {
      *line_number = reader.number();
      return true;
    }
  }
  return false;
}

bool TableReader::State::ReadLine(const char* text, std::size_t length, double* row) {
  if (text != line.data()) line.assign(text, length);
  const std::string where = reader.Where();
  const FieldCount count = CountFields(line);
  if (count.unclosed >= 0) {
    throw TrainError(where + ", column " + std::to_string(count.unclosed) +
                     ": a quoted field without its closing quote");
  }
  if (count.fields == 0) return false;  // a blank line
  const int empty = EmptyCell(line);
  if (empty >= 0) throw TrainError(where + ", column " + std::to_string(empty) + ": an empty cell");
  // The count is checked before the line is split or its cells read, so a row
  // of the wrong width costs nothing beyond its line.
  if (!first && count.fields != header.columns) {
    // A header name holding a blank splits in two (blanks separate fields as
    // commas do), so the header's count is the likelier fault there; the hint
    // is given only where such a blank gave the header its extra fields.
    if (header.has_header && !any_row) {
      const bool hint = header_blank && count.fields < header.columns;
      throw TrainError(
          where + ": " + Fields(count.fields) + ", but the header on line " + std::to_string(header_line) + " has " +
          std::to_string(header.columns) +
          (hint ? " (blanks separate fields as commas do: put a name that holds one in double quotes)" : ""));
    }
    throw TrainError(where + ": " + Fields(count.fields) + ", " + std::to_string(header.columns) +
                     " expected (a missing or extra cell)");
  }
  if (first) header_blank = BlankSplitsAField(line);
  // Split in place: the fields point into the line, which holds them until the
  // next one is read.
  fields.assign(count.fields + 1, nullptr);
  const int n = SplitFields(line.data(), fields.data(), static_cast<int>(fields.size()));
  if (static_cast<std::size_t>(n) != count.fields) throw TrainError(where + ": the fields could not be told apart");
  if (first) {
    first = false;
    header.columns = count.fields;
    bool numeric = true;
    for (std::size_t i = 0; i < header.columns && numeric; ++i) {
      double v = 0;
      if (ParseDecimal(fields[i], &v) == NumberStatus::kNotNumber) numeric = false;
    }
    header.names.reserve(header.columns);
    if (!numeric) {
      header.has_header = true;
      header_line = reader.number();
      for (std::size_t i = 0; i < header.columns; ++i) header.names.emplace_back(fields[i]);
      return false;
    }
    for (std::size_t i = 0; i < header.columns; ++i) header.names.push_back(std::to_string(i));
    pending.resize(header.columns);
    row = pending.data();
  }
  for (std::size_t i = 0; i < header.columns; ++i) {
    const char* cell = fields[i];
    const NumberStatus status = ParseDecimal(cell, &row[i]);
    if (status == NumberStatus::kOk) continue;
    std::string column = "column " + std::to_string(i);
    if (header.has_header) column += " (" + Shown(header.names[i], kShownCell) + ")";
    switch (status) {
      case NumberStatus::kOk:
      case NumberStatus::kNotNumber:
        // Spreadsheets in many locales write semicolons between fields.
        throw TrainError(
            where + ", " + column + ": not a number: " + Quoted(cell) +
            (std::strchr(cell, ';') != nullptr ? " (fields are separated by commas or blanks, not semicolons)" : ""));
      case NumberStatus::kOutOfRange:
        throw TrainError(where + ", " + column + ": out of range: " + Quoted(cell));
      case NumberStatus::kNotFinite:
        throw TrainError(where + ", " + column + ": not finite (NaN and infinities are refused): " + Quoted(cell));
    }
  }
  return true;
}

bool TableReader::State::ReadOptionsLine(const char* text, std::size_t length, double* row) {
  if (text != line.data()) line.assign(text, length);
  std::size_t content = 0;
  while (content < line.size() && IsTableBlank(line[content])) ++content;
  if (content == line.size()) return false;  // a blank line
  if (separator == 0) separator = TableSeparator(line);
  const std::string where = reader.Where();
  std::int64_t unclosed = -1;
  const std::vector<TableField> cells = SplitTableLine(line, separator, &unclosed);
  if (unclosed >= 0) {
    throw TrainError(where + ", column " + std::to_string(unclosed) + ": a quoted field without its closing quote");
  }
  if (first) {
    first = false;
    header.columns = cells.size();
    int decided = -1;  // the text column's word on the header, for kAuto
    std::vector<std::string> texts;
    texts.reserve(cells.size());
    for (const TableField& f : cells) texts.push_back(f.text);
    if (options.text_column) {
      TextColumn chosen = options.text_column(texts);
      if (chosen.column >= 0 && static_cast<std::size_t>(chosen.column) < cells.size() && chosen.value) {
        text_column = static_cast<std::size_t>(chosen.column);
        text_value = std::move(chosen.value);
        plain = false;  // a label that looks like a number is still a label
      }
      decided = chosen.header;
    }
    bool is_header = options.header == TableOptions::kYes;
    if (options.header == TableOptions::kAuto && decided >= 0) {
      is_header = decided == 1;
    } else if (options.header == TableOptions::kAuto) {
      is_header = IsColumnNumbering(texts);
      for (const TableField& f : cells) {
        double v = 0;
        if (!IsMissing(f.text) && ParseDecimal(f.text.c_str(), &v) == NumberStatus::kNotNumber &&
            !ParseTruthValue(f.text.c_str(), &v)) {
          is_header = true;
        }
      }
    }
    header.has_header = is_header;
    for (std::size_t i = 0; i < header.columns; ++i) {
      header.names.push_back(is_header ? cells[i].text : std::to_string(i));
    }
    read.assign(header.columns, true);
    if (options.select) {
      std::vector<bool> chosen = options.select(header.names, is_header);
      if (chosen.size() == header.columns) read = chosen;
    }
    if (text_column < read.size()) read[text_column] = true;
    for (bool r : read) all_read = all_read && r;
    // A missing-value word that is itself a plain number must be seen as such.
    for (const std::string& m : options.missing) {
      double v = 0;
      if (ParseDecimal(m.c_str(), &v) == NumberStatus::kOk) plain = false;
    }
    if (is_header) {
      header_line = reader.number();
      return false;
    }
    pending.resize(header.columns);
    row = pending.data();
  }
  if (cells.size() != header.columns) {
    if (header.has_header && !any_row && dropped == 0) {
      throw TrainError(where + ": " + Fields(cells.size()) + ", but the header on line " + std::to_string(header_line) +
                       " has " + std::to_string(header.columns));
    }
    throw TrainError(where + ": " + Fields(cells.size()) + ", " + std::to_string(header.columns) +
                     " expected (a missing or extra cell)");
  }
  bool missing = false;
  // The text column's cell is read first, so that a cell it refuses is named
  // before a fault in another column of its line; a missing value in it is
  // taken in column order below.
  double text_cell = 0.0;
  if (text_column < cells.size() && !IsMissing(cells[text_column].text)) {
    try {
      text_cell = text_value(cells[text_column].text);
    } catch (const TrainError& e) {
      throw TrainError(where + ", column " + std::to_string(text_column) + ": " + e.what());
    }
  }
  for (std::size_t i = 0; i < header.columns; ++i) {
    if (!read[i]) {
      row[i] = std::nan("");
      continue;
    }
    const std::string& cell = cells[i].text;
    std::string column = "column " + std::to_string(i);
    if (header.has_header) column += " (" + Shown(header.names[i], kShownCell) + ")";
    if (IsMissing(cell)) {
      if (options.on_missing == TableOptions::kRefuse) {
        throw TrainError(where + ", " + column + ": a missing value" +
                         (cell.empty() ? std::string(" (an empty cell)") : ": " + Quoted(cell.c_str())));
      }
      missing = true;
      row[i] = std::nan("");
      continue;
    }
    if (i == text_column) {
      row[i] = text_cell;
      continue;
    }
    const NumberStatus status = ParseDecimal(cell.c_str(), &row[i]);
    if (status == NumberStatus::kOk) continue;
    // A column of truth values (pandas writes a boolean column as True and False).
    if (status == NumberStatus::kNotNumber && ParseTruthValue(cell.c_str(), &row[i])) continue;
    switch (status) {
      case NumberStatus::kOk:
      case NumberStatus::kNotNumber:
        throw TrainError(where + ", " + column + ": not a number: " + Quoted(cell.c_str()) +
                         (separator != ';' && cell.find(';') != std::string::npos
                              ? " (--sep ';' reads fields separated by semicolons)"
                          : IsDecimalComma(cell) ? " (the decimal point is '.': a decimal comma is not read)"
                                                 : ""));
      case NumberStatus::kOutOfRange:
        throw TrainError(where + ", " + column + ": out of range: " + Quoted(cell.c_str()));
      case NumberStatus::kNotFinite:
        throw TrainError(where + ", " + column +
                         ": not finite (NaN and infinities are refused): " + Quoted(cell.c_str()));
    }
  }
  if (missing && options.on_missing == TableOptions::kDrop) {
    ++dropped;
    return false;
  }
  row_incomplete = missing;
  return true;
}

TableReader::TableReader(std::FILE* stream, const std::string& name, std::int64_t first_line)
    : state_(std::make_unique<State>(stream, name, first_line)) {
  Start();
}

TableReader::TableReader(std::FILE* stream, const std::string& name, const TableOptions& options,
                         std::int64_t first_line)
    : state_(std::make_unique<State>(stream, name, first_line)) {
  state_->with_options = true;
  state_->options = options;
  state_->separator = options.separator;
  Start();
}

void TableReader::Start() {
  State& s = *state_;
  std::int64_t line_number = 0;
  if (!s.NextRow(nullptr, &line_number)) {
    throw TrainError(
        s.label + ": no rows of numbers" +
        (s.dropped > 0 ? " (" + std::to_string(s.dropped) + " dropped for missing values)" : std::string()));
  }
  s.pending_incomplete = s.row_incomplete;
  // The first row went into pending: the count of its fields fixed the width.
  s.has_pending = true;
  s.any_row = true;
  s.pending_line = line_number;
}

TableReader::~TableReader() = default;
TableReader::TableReader(TableReader&&) noexcept = default;
TableReader& TableReader::operator=(TableReader&&) noexcept = default;

const Table& TableReader::header() const { return state_->header; }

std::size_t TableReader::dropped() const { return state_->dropped; }

std::size_t TableReader::ReadRows(std::size_t max_rows, std::vector<double>* values, std::vector<std::int64_t>* lines,
                                  std::vector<std::size_t>* incomplete) {
  State& s = *state_;
  const std::size_t columns = s.header.columns;
  std::size_t count = 0;
  if (s.has_pending && count < max_rows) {
    if (s.pending_incomplete && incomplete != nullptr) incomplete->push_back(lines->size());
    values->insert(values->end(), s.pending.begin(), s.pending.end());
    lines->push_back(s.pending_line);
    s.has_pending = false;
    ++count;
  }
  while (count < max_rows && !s.ended) {
    // The row is read straight into the values and taken back at the end (or
    // when a cell is refused, which ends the reading).
    const std::size_t start = values->size();
    values->resize(start + columns);
    std::int64_t line_number = 0;
    bool got = false;
    try {
      got = s.NextRow(values->data() + start, &line_number);
    } catch (...) {
      values->resize(start);
      throw;
    }
    if (!got) {
      values->resize(start);
      s.ended = true;
      break;
    }
    if (s.row_incomplete && incomplete != nullptr) incomplete->push_back(lines->size());
    lines->push_back(line_number);
    ++count;
  }
  return count;
}

Table TEST_ReadTableFromLine(std::FILE* stream, const std::string& name, std::int64_t first_line) {
  TableReader reader(stream, name, first_line);
  Table table = reader.header();
  (void)reader.ReadRows(static_cast<std::size_t>(-1), &table.values, &table.lines);
  return table;
}

Table ReadTable(std::FILE* stream, const std::string& name) { return TEST_ReadTableFromLine(stream, name, 1); }

char TableSeparator(const std::string& line) {
  bool in_quotes = false;
  bool tab = false, empty_part = false;
  bool part_empty = true;  // nothing but blanks since the last tab
  std::size_t end = line.size();
  while (end > 0 && (line[end - 1] == '\r' || line[end - 1] == '\n')) --end;
  for (std::size_t i = 0; i < end; ++i) {
    const char c = line[i];
    if (c == '"') in_quotes = !in_quotes;
    if (in_quotes) {
      part_empty = false;
      continue;
    }
    if (c == ',') return ',';
    if (c == '\t') {
      // Only the first part may be empty: a row index without a name, as
      // pandas writes one.
      if (part_empty && tab) empty_part = true;
      tab = true;
      part_empty = true;
    } else if (!IsTableBlank(c)) {
      part_empty = false;
    }
  }
  if (tab && part_empty) empty_part = true;  // a tab at the end
  // Tabs between every two fields (as pandas and spreadsheets write them): each
  // tab ends a field, so an empty cell is one; tabs that align columns (two in
  // a row) are blanks.
  return tab && !empty_part ? '\t' : ' ';
}

std::vector<TableField> SplitTableLine(const std::string& line, char separator, std::int64_t* unclosed) {
  std::vector<TableField> fields;
  if (unclosed != nullptr) *unclosed = -1;
  const bool blanks = separator == ' ';
  const auto is_separator = [&](char c) { return blanks ? IsTableBlank(c) : c == separator; };
  std::size_t i = 0;
  const std::size_t n = line.size();
  if (blanks) {
    while (i < n && IsTableBlank(line[i])) ++i;
    if (i == n) return fields;
  }
  for (;;) {
    TableField f;
    // Blanks before a field (a separator other than blanks) belong to no field.
    while (!blanks && i < n && IsTableBlank(line[i]) && !is_separator(line[i])) ++i;
    f.begin = i;
    std::size_t kept = 0;  // text that trailing blanks are not dropped from: a quoted part
    if (i < n && line[i] == '"') {
      bool closed = false;
      for (++i; i < n; ++i) {
        if (line[i] == '"') {
          if (i + 1 < n && line[i + 1] == '"') {
            f.text.push_back('"');
            ++i;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        f.text.push_back(line[i]);
      }
      if (!closed && unclosed != nullptr && *unclosed < 0) *unclosed = static_cast<std::int64_t>(fields.size());
      kept = f.text.size();
    }
    // Up to the separator (after a closing quote too) the bytes belong to the field.
    while (i < n && !is_separator(line[i])) f.text.push_back(line[i++]);
    f.end = i;
    // Blanks after a field's text are dropped; quoted blanks stay.
    std::size_t keep = f.text.size();
    while (keep > kept && IsTableBlank(f.text[keep - 1])) --keep;
    f.text.resize(keep);
    fields.push_back(std::move(f));
    if (i >= n) break;
    ++i;  // the separator
    if (blanks) {
      while (i < n && IsTableBlank(line[i])) ++i;
      if (i == n) break;
    }
  }
  return fields;
}

Table ReadTable(std::FILE* stream, const std::string& name, const TableOptions& options) {
  TableReader reader(stream, name, options);
  Table table = reader.header();
  (void)reader.ReadRows(static_cast<std::size_t>(-1), &table.values, &table.lines, &table.incomplete);
  table.dropped = reader.dropped();
  return table;
}

std::FILE* OpenTableFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw TrainError("cannot open " + Shown(path, 0) + ": " + std::strerror(errno));
  return f;
}

Table ReadTableFile(const std::string& path) {
  std::FILE* f = OpenTableFile(path);
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  return ReadTable(f, path);
}

DataSet SelectColumns(const Table& table, const std::vector<int>& inputs, const std::vector<int>& outputs) {
  std::vector<bool> used(table.columns, false);
  for (const std::vector<int>* list : {&inputs, &outputs}) {
    for (int c : *list) {
      if (c < 0 || static_cast<std::size_t>(c) >= table.columns) {
        throw TrainError("column " + std::to_string(c) + " does not exist (the table has " +
                         std::to_string(table.columns) + ")");
      }
      if (used[static_cast<std::size_t>(c)]) {
        throw TrainError("column " + std::to_string(c) + " (" +
                         Shown(table.names[static_cast<std::size_t>(c)], kShownCell) + ") is chosen twice");
      }
      used[static_cast<std::size_t>(c)] = true;
    }
  }
  DataSet data(static_cast<int>(inputs.size()), static_cast<int>(outputs.size()));
  std::vector<double> x(inputs.size()), y(outputs.size());
  for (std::size_t r = 0; r < table.rows(); ++r) {
    for (std::size_t i = 0; i < inputs.size(); ++i) x[i] = table.row(r)[inputs[i]];
    for (std::size_t j = 0; j < outputs.size(); ++j) y[j] = table.row(r)[outputs[j]];
    data.AddRow(x.data(), y.data());
  }
  return data;
}

}  // namespace fnn
