// Shared pieces of the fnn command: errors with their exit codes, the option
// reader built on the option tables, column lists and the commands' entry points.
#ifndef FNN_TOOLS_FNN_CLI_HPP_
#define FNN_TOOLS_FNN_CLI_HPP_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fnn/diag.hpp>
#include <fnn/table.hpp>

#include "tools/fnn/card.hpp"

namespace fnn {
namespace cli {

// Exit codes of the fnn command.
constexpr int kExitOk = 0;      // success
constexpr int kExitError = 1;   // usage error, unreadable file or data, a model that does not load, training failed
constexpr int kExitDomain = 2;  // a value outside the domain of its scaler: the model gave a non-zero status
constexpr int kExitInterrupted = 3;  // train: interrupted once; the best model so far was written

// A failure the command reports as "fnn: TEXT" on standard error before exiting.
class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& text, int code = kExitError) : std::runtime_error(text), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// How an option takes its value.
enum class ValueKind {
  kNumber,   // a decimal number within the limits
  kInteger,  // a whole number within the limits
  kYesNo,    // yes/no (any prefix of yes, true, no, false) or 1/0
  kText,     // any text
  kFlag,     // no value
};

// One option of a command.
struct OptionDef {
  OptionDef(std::string name_, ValueKind kind_, std::string default_text_, double lower_, double upper_,
             std::string help_, double default_value_ = 0, std::string metavar_ = "")
      : name(std::move(name_)), kind(kind_), default_text(std::move(default_text_)), lower(lower_),
        upper(upper_), help(std::move(help_)), default_value(default_value_), metavar(std::move(metavar_)) {}

  std::string name;            // full name, without the leading "--"
  ValueKind kind;              // how the value is read
  std::string default_text;    // the default as the help shows it ("" for none)
  double lower, upper;         // limits of numeric values (inclusive)
  std::string help;            // one line
  double default_value;        // numeric default
  std::string metavar;         // what the help shows for a text value ("": TEXT)
};

// Options as given: numbers by name, texts by name, flags present.
struct ParsedOptions {
  std::map<std::string, double> numbers;
  std::map<std::string, std::string> texts;
  std::vector<std::string> positionals;
  std::vector<std::string> given;  // the options the arguments name (full names), not those at their default

  bool Has(const std::string& name) const { return numbers.count(name) != 0 || texts.count(name) != 0; }
  bool Given(const std::string& name) const {
    for (const std::string& g : given) {
      if (g == name) return true;
    }
    return false;
  }
  double Number(const std::string& name) const { return numbers.at(name); }
  const std::string& Text(const std::string& name) const { return texts.at(name); }
};

// Reads args (after the command word) against the option definitions: "--name value",
// "--name=value", abbreviations of the name in any letter case, "-o" for
// "--output" when such an option exists. An abbreviation must fit one option, or
// fit several of which one's name begins all the others' ("--width-f" is
// --width-factor, not --width-factor-min). Numeric and yes/no values are read and
// checked with the option-table code; every option starts at its default.
// Throws ToolError for an unknown or ambiguous option, a missing or bad value, and
// an option given twice.
ParsedOptions ParseOptions(const std::vector<std::string>& args, const std::vector<OptionDef>& defs,
                           const std::string& command);

// Prints the option definitions as help lines: "  --name VALUE   help (default: ...)".
void PrintOptions(std::FILE* out, const std::vector<OptionDef>& defs);

// Columns named in a comma-separated list of 0-based indices or header names,
// or ranges FIRST-LAST / FIRST:LAST of them (both ends included).
std::vector<int> ColumnList(const Table& table, const std::string& list, const std::string& option);

// Reads a data file, or standard input for "-". An empty name and a folder are
// refused with a message of their own.
Table ReadData(const std::string& path);

// A table whose label column held class labels, numbers or texts, read with
// each label replaced by its class index.
struct LabelledTable {
  Table table;
  int label_column = -1;           // 0-based
  std::vector<ClassLabel> labels;  // in class order
};

// Reads a data file (or standard input for "-") whose column label_key (a header name
// or a 0-based index; "" for default_column, and -1 for the last column) holds
// class labels. Without known labels they are found and sorted: by value when
// every label is a number, else as texts (byte order); with known labels, a
// label outside them is an error naming its line. The first row is a header when
// label_key names one of its fields or any other of its fields is not a number. With
// key_optional, a label_key that names no column of the first row falls back to
// default_column.
// The table is read with options (separator, header, missing values).
LabelledTable ReadLabelled(const std::string& path, const std::string& label_key, int default_column,
                           const std::vector<ClassLabel>* known, const TableOptions& options,
                           bool key_optional = false);

// The label column of a table read as ReadLabelled reads it, and whether the
// first line holding a field is a header by its rule (a header when label_key
// names one of its fields or another of its fields is not a number), from that
// line's fields head; arguments and errors as ReadLabelled's, table_name the
// table as messages name it.
struct LabelColumn {
  int column = -1;  // 0-based
  bool header = false;
};
LabelColumn FindLabelColumn(const std::vector<std::string>& head, const std::string& label_key, int default_column,
                            const TableOptions& options, bool key_optional, const std::string& table_name);

// The class index of a cell of a label column, for TextColumn::value: by value
// when the labels are numbers (-0 is 0), else by the bytes of the text; a cell
// that is none of labels is refused with a TrainError listing them.
std::function<double(const std::string&)> LabelIndex(const std::vector<ClassLabel>& labels);

// A classifier's figures as the model card and eval record them: per class its
// label, precision, recall and rows; the confusion matrix row by row (label by
// predicted class). NaN, which JSON lacks, is written as null.
nlohmann::ordered_json ClassFitJson(const ClassFit& fit, const std::vector<ClassLabel>& labels);

// The options of reading a table (--sep, --header, --missing, --na-values), for
// command ("train", "eval" or "predict": predict skips rows, the others drop them).
std::vector<OptionDef> TableOptionDefs(const std::string& command);
// The table options those options give; throws ToolError for a bad value.
TableOptions TableOptionsOf(const ParsedOptions& o, const std::string& command);
// Reads a data file (or standard input for "-") with options.
Table ReadData(const std::string& path, const TableOptions& options);
// The columns a table's reading parses: those the lists (option name, column
// list) name, resolved against the first row's names.
std::vector<bool> ReadMask(const std::vector<std::string>& names, bool has_header,
                           const std::vector<std::pair<std::string, std::string>>& lists);
// Whether a table's first column is a row index as pandas (DataFrame.to_csv) and
// R (write.csv) write one: a header whose first name is empty, with columns
// after it. The columns chosen by default leave it out and it is not parsed (R's
// row names are texts); --inputs can still name it (by index 0).
bool IsIndexColumn(const std::vector<std::string>& names, bool has_header);
// The first column a default choice of columns takes: 1 past such an index, else 0.
int FirstDataColumn(const Table& table);

// "1 input", "2 inputs": a count with its noun, plural unless the count is 1.
std::string Counted(long long n, const std::string& noun);

// Reads one decimal number of a command line; what names it in messages.
double ParseNumberArgument(const std::string& text, const std::string& what);

// Writes to standard output as printf does (numbers only through Num, so that
// the locale plays no part). A failed write throws ToolError "writing the
// output failed: REASON" at once, so nothing goes on as if it had been written.
void Print(const char* format, ...) FNN_PRINTF_LIKE(1, 2);

// Writes to out as fprintf does; on standard output every write is checked as
// Print checks it (the help texts go to either stream).
void PrintTo(std::FILE* out, const char* format, ...) FNN_PRINTF_LIKE(2, 3);

// Flushes standard output; throws as Print does when that fails.
void FlushOutput();

// Flushes and closes standard output; false (and the reason in *reason) when a
// write failed, then or before, and Print has not already thrown for it.
bool FinishOutput(std::string* reason);

// Writes size bytes to standard output; throws as Print does when that fails.
void Write(const char* data, std::size_t size);

// Text for standard output gathered in a large buffer and written a buffer at
// a time through Write (the rest by Flush).
class OutputBuffer {
 public:
  OutputBuffer() : buffer_(std::size_t{1} << 20) {}
  // v as Num(v, 17) writes it.
  void Number17(double v);
  void Char(char c) {
    if (used_ == buffer_.size()) Flush();
    buffer_[used_++] = c;
  }
  void Flush();

 private:
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

// v as printf's "%.<digits>g" writes it in the C locale, whatever the locale.
std::string Num(double v, int digits);
// v as printf's "%.<decimals>f" writes it in the C locale.
std::string Fixed(double v, int decimals);

// A text from the user or from a file (a cell, a column name, an option's value)
// as the command shows it: control bytes as \xHH, at most kShownCell bytes of it,
// then "...".
std::string Shown(const std::string& text);

// A path as the command shows it: control bytes as \xHH, not cut short.
std::string ShownPath(const std::string& path);

// A table read a block of rows at a time from FILE, or from standard input for
// "-"; the errors of ReadData, as ToolError.
class DataStream {
 public:
  DataStream(const std::string& path, const TableOptions& options);
  ~DataStream();
  DataStream(const DataStream&) = delete;
  DataStream& operator=(const DataStream&) = delete;

  // The columns (names, has_header, columns; no rows).
  const Table& header() const { return reader_->header(); }
  // TableReader::ReadRows, its TrainError as ToolError.
  std::size_t Read(std::size_t max_rows, std::vector<double>* values, std::vector<std::int64_t>* lines,
                   std::vector<std::size_t>* incomplete = nullptr);
  // The rows dropped for a missing value so far.
  std::size_t dropped() const { return reader_->dropped(); }

 private:
  std::FILE* file_ = nullptr;  // owned; null for standard input
  std::unique_ptr<TableReader> reader_;
};

// The commands. args are the words after the command word.
int TrainCommand(const std::vector<std::string>& args);
int EvalCommand(const std::vector<std::string>& args);
int PredictDataCommand(const std::vector<std::string>& args);
int ExportCommand(const std::vector<std::string>& args);
void PrintTrainHelp(std::FILE* out);
void PrintEvalHelp(std::FILE* out);
void PrintPredictHelp(std::FILE* out);
void PrintExportHelp(std::FILE* out);

}  // namespace cli
}  // namespace fnn

#endif  // FNN_TOOLS_FNN_CLI_HPP_
