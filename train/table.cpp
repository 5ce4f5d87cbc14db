// Tables of numbers from text, read with SplitFields.
#include <fnn/table.hpp>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fnn/util.hpp>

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
  // The syntax is checked; strtod converts (it stops at the trailing blanks).
  errno = 0;
  const double v = std::strtod(begin, nullptr);
  if (std::isinf(v)) return NumberStatus::kOutOfRange;
  *value = v;  // ERANGE with a finite result is underflow: the nearest double serves
  return NumberStatus::kOk;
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

// Reads one line (without its end) into line; false at the end of the stream.
bool GetLine(std::FILE* stream, std::string& line) {
  line.clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(stream)) != EOF) {
    any = true;
    if (c == '\n') return true;
    line.push_back(static_cast<char>(c));
  }
  return any;
}

std::string Quoted(const char* text) { return std::string("'") + text + "'"; }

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

// The column of a field that opens a quote and never closes it, or -1. Fields
// are found as SplitFields finds them: a quote opens a field only at its start,
// and "" inside quotes stands for one quote. SplitFields itself would take the
// rest of the line as the field's text.
int UnclosedQuote(const std::string& line) {
  auto separator = [](char c) { return c == ',' || std::isspace(static_cast<unsigned char>(c)) != 0; };
  std::size_t i = 0;
  for (int column = 0;; ++column) {
    while (i < line.size() && separator(line[i])) ++i;
    if (i == line.size()) return -1;
    if (line[i] == '"') {
      for (++i;; ++i) {
        if (i == line.size()) return column;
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

std::string Fields(int n) { return std::to_string(n) + (n == 1 ? " field" : " fields"); }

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

Table ReadTable(std::FILE* stream, const std::string& name) {
  Table table;
  std::string line;
  std::vector<char> buffer;
  std::vector<char*> fields;
  std::vector<double> row;
  int line_number = 0;
  int header_line = 0;
  bool header_blank = false;  // a blank in the header splits a name in two
  bool first = true;
  while (GetLine(stream, line)) {
    ++line_number;
    // Spreadsheets write a UTF-8 byte-order mark first; it would make the first
    // field of a header a name nobody can type, or a first row of numbers a header.
    if (line_number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    if (line.find('\0') != std::string::npos) {
      throw TrainError(name + " line " + std::to_string(line_number) + ": a zero byte; not a text table");
    }
    const int unclosed = UnclosedQuote(line);
    if (unclosed >= 0) {
      throw TrainError(name + " line " + std::to_string(line_number) + ", column " + std::to_string(unclosed) +
                       ": a quoted field without its closing quote");
    }
    buffer.assign(line.begin(), line.end());
    buffer.push_back('\0');
    // Every field takes at least one character and a separator, so this many
    // entries hold all fields and the closing null.
    fields.assign(buffer.size() / 2 + 2, nullptr);
    const int n = SplitFields(buffer.data(), fields.data(), static_cast<int>(fields.size()));
    if (n == 0) continue;  // a blank line
    const std::string where = name + " line " + std::to_string(line_number);
    const int empty = EmptyCell(line);
    if (empty >= 0) throw TrainError(where + ", column " + std::to_string(empty) + ": an empty cell");
    if (first) {
      first = false;
      table.columns = static_cast<std::size_t>(n);
      bool numeric = true;
      for (int i = 0; i < n; ++i) {
        double v = 0;
        if (ParseDecimal(fields[static_cast<std::size_t>(i)], &v) == NumberStatus::kNotNumber) numeric = false;
      }
      if (!numeric) {
        table.has_header = true;
        header_line = line_number;
        header_blank = BlankSplitsAField(line);
        for (int i = 0; i < n; ++i) table.names.emplace_back(fields[static_cast<std::size_t>(i)]);
        continue;
      }
      for (int i = 0; i < n; ++i) table.names.push_back(std::to_string(i));
    }
    if (static_cast<std::size_t>(n) != table.columns) {
      // A header name holding a blank splits in two (blanks separate fields as
      // commas do), so the header's count is the likelier fault there; the hint
      // is given only where such a blank gave the header its extra fields.
      if (table.has_header && table.rows() == 0) {
        const bool hint = header_blank && static_cast<std::size_t>(n) < table.columns;
        throw TrainError(
            where + ": " + Fields(n) + ", but the header on line " + std::to_string(header_line) + " has " +
            std::to_string(table.columns) +
            (hint ? " (blanks separate fields as commas do: put a name that holds one in double quotes)" : ""));
      }
      throw TrainError(where + ": " + Fields(n) + ", " + std::to_string(table.columns) +
                       " expected (a missing or extra cell)");
    }
    row.resize(table.columns);
    for (std::size_t i = 0; i < table.columns; ++i) {
      const char* cell = fields[i];
      std::string column = "column " + std::to_string(i);
      if (table.has_header) column += " (" + table.names[i] + ")";
      switch (ParseDecimal(cell, &row[i])) {
        case NumberStatus::kOk:
          break;
        case NumberStatus::kNotNumber:
          // Spreadsheets in many locales write semicolons between fields.
          throw TrainError(
              where + ", " + column + ": not a number: " + Quoted(cell) +
              (std::strchr(cell, ';') != nullptr ? " (fields are separated by commas or blanks, not semicolons)" : ""));
        case NumberStatus::kOutOfRange:
          throw TrainError(where + ", " + column + ": out of range: " + Quoted(cell));
        case NumberStatus::kNotFinite:
          throw TrainError(where + ", " + column + ": not finite (NaN and infinities are refused): " +
                           Quoted(cell));
      }
    }
    table.values.insert(table.values.end(), row.begin(), row.end());
    table.lines.push_back(line_number);
  }
  if (std::ferror(stream)) throw TrainError(name + ": read error");
  if (table.rows() == 0) throw TrainError(name + ": no rows of numbers");
  return table;
}

Table ReadTableFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw TrainError("cannot open " + path + ": " + std::strerror(errno));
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
        throw TrainError("column " + std::to_string(c) + " (" + table.names[static_cast<std::size_t>(c)] +
                         ") is chosen twice");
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
