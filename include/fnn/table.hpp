// Tables of numbers read from text: comma- or white-space-separated fields,
// double-quoted fields, an optional header row, CRLF or LF line ends.
#ifndef FNN_TABLE_HPP_
#define FNN_TABLE_HPP_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fnn/trainer.hpp>

namespace fnn {

// What ParseDecimal made of a text.
enum class NumberStatus {
  kOk,          // a finite decimal number (subnormal values and underflow to 0 included)
  kNotNumber,   // not a decimal number (hexadecimal, words, stray characters, empty)
  kOutOfRange,  // a decimal number too large for a double
  kNotFinite,   // nan, inf or infinity, in any letter case, with or without a sign
};

// Reads text as one decimal number: optional blanks, an optional sign, digits with
// an optional decimal point, an optional exponent, optional blanks. Blanks are
// spaces and tabs, treated alike before and after. The point is always '.',
// whatever the LC_NUMERIC locale of the process.
NumberStatus ParseDecimal(const char* text, double* value);

// Reads text as a truth value as tables write one: True or False (pandas), TRUE
// or FALSE (R, spreadsheets) or true or false, with optional blanks around it.
// Gives 1 or 0 in value and returns true; returns false, value untouched, for
// any other text.
bool ParseTruthValue(const char* text, double* value);

// The longest line a table may have, in bytes without its end (16 MiB). A longer
// line is refused as soon as the reader passes the limit.
constexpr std::size_t kMaxTableLine = std::size_t{16} << 20;

// Messages show at most this many bytes of a refused cell or a column name,
// then "..."; control bytes in them are written as \xHH.
constexpr std::size_t kShownCell = 40;

// A table: named columns of doubles, row by row.
struct Table {
  std::vector<std::string> names;       // one per column; from the header row, or "0", "1", ... without one
  bool has_header = false;              // the first row was a header
  std::size_t columns = 0;              // columns of every row
  std::vector<double> values;           // rows() * columns values, row-major
  std::vector<std::int64_t> lines;      // line number (from 1) of each row in the text
  std::size_t dropped = 0;              // rows left out for a missing value (TableOptions::kDrop)
  std::vector<std::size_t> incomplete;  // rows kept with a missing value (kKeep), their cells NaN

  std::size_t rows() const noexcept { return columns > 0 ? values.size() / columns : 0; }
  const double* row(std::size_t r) const noexcept { return values.data() + r * columns; }

  // Finds a column by 0-based index or header name (an exact name first, then
  // the index). Returns the column, or -1.
  int Find(const std::string& key) const;
};

// Reads a table from a stream; name is used in messages. Blank lines are skipped;
// the first row is a header when any of its fields is not a number. Throws
// TrainError ("NAME line L: ...") for a field that is not a number (naming its
// column), a row with another number of fields than the first, non-finite or
// out-of-range values, a zero byte, a line longer than kMaxTableLine, and a text
// without rows. A line is refused as it is read, so an endless stream of zero
// bytes or one endless line is refused within kMaxTableLine bytes of memory;
// the table itself takes its values (8 bytes a cell, up to twice that while the
// array grows) and 8 bytes a row for its line number.
Table ReadTable(std::FILE* stream, const std::string& name);

// Reads a table a block of rows at a time, with the checks and messages of
// ReadTable (which reads through it), so that a text of any length is read in
// the memory of one block and one line: a chunk of 256 KiB, the line when it
// spans chunks (at most kMaxTableLine), and the rows a call asks for.
struct TableOptions;

class TableReader {
 public:
  // Reads up to and with the first row of numbers (the header before it, if
  // any); the lines are numbered from first_line. Throws TrainError as
  // ReadTable does, and for a text without rows. The stream must stay open
  // while the reader reads it.
  TableReader(std::FILE* stream, const std::string& name, std::int64_t first_line = 1);
  // Reads as ReadTable with options does (the separator decided once, the header
  // mode, the columns read, the missing values), with its checks and messages; a
  // row of plain numbers between the text's separators takes a fast path that
  // gives the same values.
  TableReader(std::FILE* stream, const std::string& name, const TableOptions& options, std::int64_t first_line = 1);
  ~TableReader();
  TableReader(TableReader&&) noexcept;
  TableReader& operator=(TableReader&&) noexcept;

  // The table's columns: names, has_header and columns (no rows).
  const Table& header() const;

  // Appends up to max_rows next rows to values (columns values each) and their
  // line numbers to lines; returns how many, 0 once the text has ended. Throws
  // TrainError for a refused line, with nothing of it appended (the rows before
  // it in the same call stay).
  // With options, a row kept with a missing value (TableOptions::kKeep) has its
  // index in lines appended to incomplete, when given.
  std::size_t ReadRows(std::size_t max_rows, std::vector<double>* values, std::vector<std::int64_t>* lines,
                       std::vector<std::size_t>* incomplete = nullptr);

  // With options: the rows dropped for a missing value so far (TableOptions::kDrop).
  std::size_t dropped() const;

 private:
  void Start();
  struct State;
  std::unique_ptr<State> state_;
};

// Opens a table's file for reading (binary, for TableReader); throws TrainError
// ("cannot open PATH: REASON") when it cannot. The caller closes it.
std::FILE* OpenTableFile(const std::string& path);

// Reads a table from a file; throws TrainError when it cannot be opened.
Table ReadTableFile(const std::string& path);

// A column that TableOptions::text_column reads through a function.
struct TextColumn {
  int column = -1;  // 0-based; -1 (or a column past the first line's): none
  int header = -1;  // with TableOptions::kAuto: 1 the first line is a header, 0 it is not, -1 decided as for any table
  // The value of a cell of the column that is not a missing value (its text as
  // the line is split). Throws TrainError with the reason the cell is refused;
  // the reader puts its line and column before it.
  std::function<double(const std::string& cell)> value;
};

// How a table is read as people write them (ReadTable with options).
struct TableOptions {
  enum Header { kAuto, kYes, kNo };
  enum Missing { kRefuse, kDrop, kKeep };
  // The separator, decided once for the whole text: 0 decides it from the first
  // line that holds a field (a comma when it holds one outside quotes, else
  // blanks); ' ' for runs of blanks and tabs; any other byte (',', ';', '\t', '|')
  // for that byte, every one of which ends a field, blanks around a field dropped.
  char separator = 0;
  // kAuto: the first row is a header when one of its fields is neither a number
  // nor a missing value, or when its fields are 0, 1, ..., n - 1 (as pandas
  // names unnamed columns).
  Header header = kAuto;
  // The cells that stand for a missing value (an empty cell always does).
  std::vector<std::string> missing = {"NA", "NaN", "nan", "?"};
  // A missing value in a column that is read: refused (TrainError naming its
  // line and column), the row dropped (counted in Table::dropped), or the row kept
  // with NaN in that cell (listed in Table::incomplete).
  Missing on_missing = kRefuse;
  // Called once the first row is known, with the column names (the header's, or
  // "0", "1", ...) and whether it was a header; returns for each column whether
  // it is read. A column that is not read is not parsed (any text may stand in
  // it) and holds NaN. Unset, or a list of another length: every column is read.
  std::function<std::vector<bool>(const std::vector<std::string>& names, bool has_header)> select;
  // A column of texts that a function turns into numbers (a classifier's class
  // labels), chosen from the first line that holds a field: called once with
  // that line's fields, before the header is decided, it gives the column and,
  // for kAuto, whether that line is a header. The column is read whatever
  // select says, each of its cells that is not a missing value through the
  // column's function, never as a number; its missing values are those of any
  // column read. Unset: no such column.
  std::function<TextColumn(const std::vector<std::string>& first_fields)> text_column;
};

// Reads a table from a stream with options; errors as ReadTable. Fields are
// split by the one separator, so blanks inside a comma-separated cell belong to
// the cell; quoted fields as ReadTable reads them; a cell that is a truth value
// (ParseTruthValue: True, FALSE, ...) reads as 1 or 0.
Table ReadTable(std::FILE* stream, const std::string& name, const TableOptions& options);

// One field of a line: where it stands in the line (quotes included) and its text.
struct TableField {
  std::size_t begin = 0, end = 0;
  std::string text;
};

// The separator TableOptions::separator = 0 decides for a text whose first line
// holding a field is line: ',' when it holds a comma outside quotes; else '\t'
// when tabs separate its fields, one between every two (a first field left
// empty, as a row index without a name, allowed); else ' ' (runs of blanks and
// tabs).
char TableSeparator(const std::string& line);

// Whether a first line's fields are pandas' header of column numbers: 0, 1, ...,
// n - 1, or an empty first name (a frame's index) and 0 .. n - 2; at least two
// fields. `--header auto` takes such a line as the header.
bool IsColumnNumbering(const std::vector<std::string>& names);

// The fields of one line as ReadTable with options splits them by separator (',',
// ' ' for blanks, or any byte); *unclosed receives the column of a quoted field
// left open (-1 when there is none).
std::vector<TableField> SplitTableLine(const std::string& line, char separator, std::int64_t* unclosed);

// Copies the given columns (0-based, as Find gives them) into a data set, inputs
// and then targets; throws TrainError for a column that does not exist or is
// chosen twice.
DataSet SelectColumns(const Table& table, const std::vector<int>& inputs, const std::vector<int>& outputs);

}  // namespace fnn

#endif  // FNN_TABLE_HPP_
