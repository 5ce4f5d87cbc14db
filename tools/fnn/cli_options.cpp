// The option reader of the fnn command, on the library's option tables.
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fnn/diag.hpp>
#include <fnn/util.hpp>

#include "tools/fnn/cli.hpp"

namespace fnn {
namespace cli {

namespace {

// The cast to unsigned char matters: tolower is undefined for a negative value, which a byte above
// 127 would be where char is signed.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The length test comes first so that a given text longer than the name is never taken as its
// prefix. Letter case plays no part. An empty text is a prefix of every name, which is why
// FindOption rules it out before asking.
bool IsPrefix(const std::string& given, const std::string& name) {
  return given.size() <= name.size() && Lower(name.substr(0, given.size())) == Lower(given);
}

// The option a given name stands for: the exact name, else the one option it
// abbreviates.
const OptionDef& FindOption(const std::string& given, const std::vector<OptionDef>& defs,
                             const std::string& command) {
  std::vector<const OptionDef*> matches;
  for (const OptionDef& s : defs) {
    // An exact name wins at once, even when abbreviation matches were already collected from
    // earlier definitions. The reference returned points into defs, so defs must outlive its use.
    if (Lower(s.name) == Lower(given)) return s;
    // The name is empty for an argument such as "--=5"; without the first test it would match
    // every option instead of being reported as unknown.
    if (!given.empty() && IsPrefix(given, s.name)) matches.push_back(&s);
  }
  if (matches.size() > 1) {
    // With "width-f", both width-factor and width-factor-min match. The name width-factor begins
    // itself and the other, so it is chosen. Had the two names merely shared a beginning, neither
    // would begin the other and the ambiguity error below would follow.
    for (const OptionDef* candidate : matches) {
      bool begins_all = true;
      for (const OptionDef* other : matches) begins_all = begins_all && IsPrefix(candidate->name, other->name);
      if (begins_all) return *candidate;
    }
  }
  if (matches.empty()) {
    throw ToolError(command + ": unknown option --" + Shown(given) + " (see fnn " + command + " --help)");
  }
  if (matches.size() > 1) {
    std::string names;
    for (const OptionDef* s : matches) names += (names.empty() ? "--" : ", --") + s->name;
    throw ToolError(command + ": ambiguous option --" + Shown(given) + " (" + names + ")");
  }
  return *matches.front();
}

std::string Limits(const OptionDef& s) { return Num(s.lower, 10) + " .. " + Num(s.upper, 10); }

// Reads a numeric or yes/no value with ParseOption, the log silenced (the
// message here is the one the user sees).
double ReadValue(const OptionDef& s, const std::string& value, const std::string& command) {
  // The value is read in two steps: ParseDecimal first, so that a malformed number and one too
  // large to represent get different messages, then ParseOption, which applies the limits. Yes/no
  // values skip the first step because "yes" is not a decimal number.
  const std::string where = command + ": --" + s.name;
  if (s.kind != ValueKind::kYesNo) {
    double v = 0;
    switch (ParseDecimal(value.c_str(), &v)) {
      case NumberStatus::kOk:
        break;
      case NumberStatus::kOutOfRange:
        throw ToolError(where + ": value " + Shown(value) + " is out of range (" + Limits(s) + ")");
      case NumberStatus::kNotFinite:
      case NumberStatus::kNotNumber:
        throw ToolError(where + ": value '" + Shown(value) + "' is not a decimal number");
    }
  }
  // The row is a temporary definition for this one option. It borrows the name's characters from
  // s, which stays alive throughout the call.
  OptionRow row{s.name.c_str(), 0, 0, s.kind == ValueKind::kYesNo ? 1 : 0, s.default_value, s.lower, s.upper};
  double cell = s.default_value;
  // The previous stream is put back directly after the call and before status is examined, since
  // the throws below would otherwise leave the log silenced for the rest of the run.
  std::FILE* previous = MsgSetStream(nullptr);
  const int status = ParseOption(1, &cell, 1, &row, s.name.c_str(), value.c_str());
  MsgSetStream(previous);
  if (status == 2) {
    throw ToolError(where + ": value '" + Shown(value) + "' is not " +
                    (s.kind == ValueKind::kYesNo ? "yes or no" : "a decimal number"));
  }
  if (status == 4) throw ToolError(where + ": value " + Shown(value) + " is out of range (" + Limits(s) + ")");
  if (status != 0) throw ToolError(where + ": cannot be set");
  // Digits alone, and the value within its limits (checked above): an integer
  // option may reach beyond int (the seed takes 32 unsigned bits).
  if (s.kind == ValueKind::kInteger &&
      (value.find_first_not_of("+-0123456789 \t") != std::string::npos || std::floor(cell) != cell)) {
    // The characters are tested as well as the value, so "1e3" and "5.0" are refused although both
    // equal whole numbers.
    throw ToolError(where + ": value " + Shown(value) + " is not a whole number");
  }
  return cell;
}

}  // namespace

// Defaults are filled in first and the arguments then overwrite them, so a command can read a
// numeric option without asking whether it was given; Given tells the two cases apart.
ParsedOptions ParseOptions(const std::vector<std::string>& args, const std::vector<OptionDef>& defs,
                           const std::string& command) {
  ParsedOptions parsed;
  std::vector<std::string> seen;
  for (const OptionDef& s : defs) {
    // A text option without a default gets no entry, so Has is false for it until it is given, and
    // Text would throw. The same holds for flags, which appear in numbers only once they are
    // present.
    if (s.kind == ValueKind::kText && !s.default_text.empty()) parsed.texts[s.name] = s.default_text;
    if (s.kind == ValueKind::kNumber || s.kind == ValueKind::kInteger || s.kind == ValueKind::kYesNo) {
      parsed.numbers[s.name] = s.default_value;
    }
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string name, value;
    bool has_value = false;
    if (arg == "-o") {
      // The short form is turned into the full name and looked up like any other, so a command
      // without a matching option reports it as unknown.
      name = "output";
    } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      name = arg.substr(2);
      // The split is at the first '=', so the value may hold further ones: "--na-values=a=b" gives
      // the value "a=b". With "--name=" the value is empty but counts as given, so the next
      // argument is not consumed.
      const std::size_t eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        has_value = true;
      }
    } else if (arg.size() > 1 && arg[0] == '-' && !std::isdigit(static_cast<unsigned char>(arg[1])) &&
               arg[1] != '.') {
      // Arguments that begin with '-' and then a digit or a point, such as "-5" or "-.5", do not
      // reach this error: they are negative numbers and become positionals. So does a lone "-",
      // the name for standard input. A bare "--" is refused here.
      throw ToolError(command + ": unknown option " + Shown(arg) + " (options start with --; see fnn " + command +
                      " --help)");
    } else {
      parsed.positionals.push_back(arg);
      continue;
    }
    const OptionDef& def = FindOption(name, defs, command);
    // The comparison uses the full name from the definition, so an option given once in full and
    // once abbreviated is still caught as a repeat.
    for (const std::string& s : seen) {
      if (s == def.name) throw ToolError(command + ": option --" + def.name + " given twice");
    }
    seen.push_back(def.name);
    parsed.given.push_back(def.name);
    if (def.kind == ValueKind::kFlag) {
      if (has_value) throw ToolError(command + ": option --" + def.name + " takes no value");
      parsed.numbers[def.name] = 1.0;
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) throw ToolError(command + ": option --" + def.name + " needs a value");
      // The next argument is taken as it stands, even when it begins with '-', so negative numbers
      // work as values. Advancing i keeps the loop from reading it again as an argument of its
      // own.
      value = args[++i];
    }
    if (def.kind == ValueKind::kText) {
      parsed.texts[def.name] = value;
    } else {
      parsed.numbers[def.name] = ReadValue(def, value, command);
    }
  }
  return parsed;
}

void PrintOptions(std::FILE* out, const std::vector<OptionDef>& defs) {
  for (const OptionDef& s : defs) {
    std::string head = "  --" + s.name;
    switch (s.kind) {
      case ValueKind::kNumber: head += " X"; break;
      case ValueKind::kInteger: head += " N"; break;
      case ValueKind::kYesNo: head += " yes|no"; break;
      case ValueKind::kText: head += " " + (s.metavar.empty() ? std::string("TEXT") : s.metavar); break;
      case ValueKind::kFlag: break;
    }
    std::string line = s.help;
    if (!s.default_text.empty()) line += " (default: " + s.default_text + ")";
    // The left part is padded to 26 characters so the help texts line up; a longer one pushes its
    // help text to the right and is not cut.
    PrintTo(out, "%-26s %s\n", head.c_str(), line.c_str());
  }
}

namespace {

// A range FIRST-LAST or FIRST:LAST, each end an index or a header name (a name
// that holds the mark itself is found whole before), both ends included: appends
// its columns and returns true, or returns false when key is no range.
bool AppendRange(const Table& table, const std::string& key, const std::string& option, std::vector<int>& columns) {
  // Every ':' is tried before any '-'. The search starts at 1 and stops before the last character,
  // so neither end of a range is ever empty.
  for (const char mark : {':', '-'}) {
    for (std::size_t at = key.find(mark, 1); at != std::string::npos && at + 1 < key.size();
         at = key.find(mark, at + 1)) {
      const int first = table.Find(key.substr(0, at)), last = table.Find(key.substr(at + 1));
      // A failed split moves on to the next mark, because names may hold the mark themselves. With
      // columns "a-b" and "c-d", the key "a-b-c-d" fails at the first '-' (no column "a") and
      // succeeds at the second.
      if (first < 0 || last < 0) continue;
      if (first > last) {
        throw ToolError("--" + option + ": the range " + Shown(key) + " runs backwards (column " +
                        std::to_string(first) + " to " + std::to_string(last) + ")");
      }
      // Both ends are included: "2-4" appends 2, 3 and 4, and "3-3" appends 3 alone.
      for (int k = first; k <= last; ++k) columns.push_back(k);
      return true;
    }
  }
  return false;
}

}  // namespace

// Each field is looked up as a single column first and as a range only when that fails, so a
// column named "x-y" is found under its own name. The result keeps the order of the list, and a
// column named twice appears twice.
std::vector<int> ColumnList(const Table& table, const std::string& list, const std::string& option) {
  std::vector<int> columns;
  // SplitFields works on a writable, null-terminated buffer, so it gets a copy and the caller's
  // list stays intact.
  std::vector<char> buffer(list.begin(), list.end());
  buffer.push_back('\0');
  std::vector<char*> fields(buffer.size() + 1, nullptr);
  const int n = SplitFields(buffer.data(), fields.data(), static_cast<int>(fields.size()));
  for (int i = 0; i < n; ++i) {
    const std::string key = fields[static_cast<std::size_t>(i)];
    const int c = table.Find(key);
    // For a column called "body mass", the list splits into "body" and "mass". When "body" is no
    // column but the whole list is one, the message explains the quoting instead of just reporting
    // "body" as missing.
    if (c < 0 && table.Find(list) >= 0) {
      // The whole text names a column whose name holds a blank or a comma.
      throw ToolError("--" + option + ": no column " + Shown(key) +
                      "; blanks and commas separate columns, so write the name " + Shown(list) +
                      " in double quotes: \"" + Shown(list) + "\"");
    }
    if (c < 0) {
      if (AppendRange(table, key, option, columns)) continue;
      // "0-9" or "x0:x9" whose ends are not both columns.
      const std::size_t mark = key.find_first_of("-:", 1);
      // This only decides whether the message adds the hint on ranges; the range itself has
      // already failed to resolve.
      const bool range = mark != std::string::npos && mark + 1 < key.size();
      throw ToolError("--" + option + ": no column " + Shown(key) + " (columns are 0-based indices" +
                      (table.has_header ? std::string(" or header names") : std::string()) + "; the table has " +
                      std::to_string(table.columns) + ")" +
                      (range ? "; a range FIRST-LAST or FIRST:LAST names two columns of the table" : ""));
    }
    // Only a key that matched by name and is not made of digits alone is checked for duplicates.
    // With the header a,b,a the key "a" finds column 0, the loop meets column 2, and the user is
    // asked for an index.
    if (table.has_header && table.names[static_cast<std::size_t>(c)] == key &&
        key.find_first_not_of("0123456789") != std::string::npos) {
      // A name two columns of the header share says neither of them.
      for (std::size_t other = static_cast<std::size_t>(c) + 1; other < table.names.size(); ++other) {
        if (table.names[other] == key) {
          throw ToolError("--" + option + ": the name " + Shown(key) + " is the header's name of columns " +
                          std::to_string(c) + " and " + std::to_string(other) + "; choose one by its 0-based index");
        }
      }
    }
    columns.push_back(c);
  }
  // An empty list, or one of blanks only, ends here, so callers always receive at least one
  // column.
  if (columns.empty()) throw ToolError("--" + option + ": no columns given");
  return columns;
}

Table ReadData(const std::string& path) {
  if (path.empty()) throw ToolError("--data needs a file name");
  try {
    if (path == "-") return ReadTable(stdin, "standard input");
    // A folder opens for reading on Linux and only its first read fails, which
    // would say no more than "read error".
    std::error_code ec;
    // The error code overload does not throw: when the path cannot be examined the answer is
    // false, and opening the file reports the real reason. The ToolError thrown here passes the
    // handler below, which catches only TrainError.
    if (std::filesystem::is_directory(path, ec)) throw ToolError("cannot read " + ShownPath(path) + ": it is a folder");
    return ReadTableFile(path);
  } catch (const TrainError& e) {
    throw ToolError(e.what());
  }
}

std::vector<OptionDef> TableOptionDefs(const std::string& command) {
  using K = ValueKind;
  // The command changes only the help wording and the word offered for rows with missing values.
  // TableOptionsOf makes the same distinction when it reads the value, so the two must stay in
  // step.
  const bool predict = command == "predict";
  return {
      {"sep", K::kText, "auto", 0, 0,
       "the separator: auto (a comma when the first row holds one, else a tab when one stands between every two of its "
       "fields, else blanks), a character such as , ; | or tab, "
       "or blanks",
       0, "SEP"},
      {"header", K::kText, "auto", 0, 0,
       "yes, no, or auto (a header when the first row holds a field that is not a number, or is 0, 1, ...)", 0,
       "yes|no|auto"},
      {"missing", K::kText, "refuse", 0, 0,
       predict ? "a row with a missing value in a column read: refuse (an error), or skip (an empty output line)"
               : "a row with a missing value in a column read: refuse (an error), or drop (left out, and counted)",
       0, predict ? "refuse|skip" : "refuse|drop"},
      {"na-values", K::kText, "NA,NaN,nan,?", 0, 0, "the cells that stand for a missing value besides an empty one", 0,
       "LIST"},
  };
}

// The defaults from TableOptionDefs are texts too and go through the same checks as given values.
// An option missing from o leaves the library's own setting in place.
TableOptions TableOptionsOf(const ParsedOptions& o, const std::string& command) {
  TableOptions t;
  if (o.Has("sep")) {
    const std::string& sep = o.Text("sep");
    if (sep == "auto") {
      // Zero stands for automatic choice of the separator.
      t.separator = 0;
    } else if (sep == "tab" || sep == "\\t" || sep == "\t") {
      // Three spellings are accepted: the word, a backslash followed by t as a shell often passes
      // it, and a real tab character.
      t.separator = '\t';
    } else if (sep == "blanks" || sep == "blank" || sep == "space" || sep == " ") {
      t.separator = ' ';
    } else if (sep.size() == 1 && sep[0] != '"' && sep[0] != '\n' && sep[0] != '\r') {
      t.separator = sep[0];
    } else {
      throw ToolError(command + ": --sep: '" + Shown(sep) +
                      "' is not a separator (auto, one character such as , ; |, tab, or blanks)");
    }
  }
  if (o.Has("header")) {
    const std::string& h = o.Text("header");
    if (h == "yes") {
      t.header = TableOptions::kYes;
    } else if (h == "no") {
      t.header = TableOptions::kNo;
    } else if (h != "auto") {
      throw ToolError(command + ": --header: '" + Shown(h) + "' is not yes, no or auto");
    }
  }
  if (o.Has("missing")) {
    const std::string& m = o.Text("missing");
    // The accepted word depends on the command: "drop" is an error for predict, and "skip" is one
    // for the others.
    const std::string keep = command == "predict" ? "skip" : "drop";
    if (m == keep) {
      t.on_missing = command == "predict" ? TableOptions::kKeep : TableOptions::kDrop;
    } else if (m != "refuse") {
      throw ToolError(command + ": --missing: '" + Shown(m) + "' is not refuse or " + keep);
    }
  }
  if (o.Has("na-values")) {
    // The given list replaces the built-in one and does not add to it, so an empty list leaves
    // only empty cells as missing.
    t.missing.clear();
    const std::string& list = o.Text("na-values");
    // For "NA,,?" the items are "NA", an empty one that is left out, and "?". Allowing start to
    // equal the size lets a trailing comma end the loop normally, with one last empty item. Blanks
    // around an item are kept as part of it.
    for (std::size_t start = 0; start <= list.size();) {
      const std::size_t comma = list.find(',', start);
      const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!item.empty()) t.missing.push_back(item);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return t;
}

Table ReadData(const std::string& path, const TableOptions& options) {
  if (path.empty()) throw ToolError("--data needs a file name");
  try {
    if (path == "-") return ReadTable(stdin, "standard input", options);
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw ToolError("cannot read " + ShownPath(path) + ": it is a folder");
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) throw ToolError("cannot open " + ShownPath(path) + ": " + std::strerror(errno));
    // The file is closed on every way out, including an exception from ReadTable. Standard input
    // returned earlier and is never closed here.
    struct Closer {
      std::FILE* f;
      ~Closer() { std::fclose(f); }
    } closer{f};
    return ReadTable(f, path, options);
  } catch (const TrainError& e) {
    throw ToolError(e.what());
  }
}

DataStream::DataStream(const std::string& path, const TableOptions& options) {
  if (path.empty()) throw ToolError("--data needs a file name");
  try {
    if (path == "-") {
      // file_ stays null on this path, which tells the destructor not to close standard input.
      reader_ = std::make_unique<TableReader>(stdin, "standard input", options);
      return;
    }
    // A folder opens for reading on Linux and only its first read fails, which
    // would say no more than "read error".
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw ToolError("cannot read " + ShownPath(path) + ": it is a folder");
    // file_ is set before the reader is built, so that the handler can close the file when the
    // reader's constructor refuses the table.
    file_ = OpenTableFile(path);
    reader_ = std::make_unique<TableReader>(file_, path, options);
  } catch (const TrainError& e) {
    // A constructor that throws gets no destructor call, so the file has to be closed here.
    if (file_ != nullptr) std::fclose(file_);
    throw ToolError(e.what());
  }
}

DataStream::~DataStream() {
  // The reader was given the file, so it is destroyed before the file is closed.
  reader_.reset();
  if (file_ != nullptr) std::fclose(file_);
}

std::size_t DataStream::Read(std::size_t max_rows, std::vector<double>* values, std::vector<std::int64_t>* lines,
                             std::vector<std::size_t>* incomplete) {
  try {
    return reader_->ReadRows(max_rows, values, lines, incomplete);
  } catch (const TrainError& e) {
    throw ToolError(e.what());
  }
}

// The mask is worked out from the names alone: a table without rows is enough for ColumnList, so
// this can run before any data is parsed. With names a,b,c and the lists "a" and "a,c" the result
// is true, false, true. ColumnList's errors pass through, carrying the option's name.
std::vector<bool> ReadMask(const std::vector<std::string>& names, bool has_header,
                           const std::vector<std::pair<std::string, std::string>>& lists) {
  Table names_only;
  names_only.names = names;
  names_only.has_header = has_header;
  names_only.columns = names.size();
  std::vector<bool> read(names.size(), false);
  for (const auto& [option, list] : lists) {
    for (int c : ColumnList(names_only, list, option)) read[static_cast<std::size_t>(c)] = true;
  }
  return read;
}

bool IsIndexColumn(const std::vector<std::string>& names, bool has_header) {
  // A lone column with an empty name is not an index, since leaving it out would leave no data.
  return has_header && names.size() >= 2 && names[0].empty();
}

int FirstDataColumn(const Table& table) { return IsIndexColumn(table.names, table.has_header) ? 1 : 0; }

std::string Counted(long long n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

double ParseNumberArgument(const std::string& text, const std::string& what) {
  double v = 0;
  switch (ParseDecimal(text.c_str(), &v)) {
    case NumberStatus::kOk:
      return v;
    case NumberStatus::kOutOfRange:
      throw ToolError(what + " is out of range: " + Shown(text));
    case NumberStatus::kNotFinite:
      throw ToolError(what + " is not finite: " + Shown(text) + " (NaN and infinite inputs are refused)");
    case NumberStatus::kNotNumber:
      // Leaving the switch leads to the throw after it, so the function returns only for a number
      // that was read properly.
      break;
  }
  throw ToolError(what + " is not a number: " + Shown(text));
}

namespace {

// The reason of the first failed write to standard output ("" while none failed).
std::string& OutputFailure() {
  // This text is the shared state of all the output functions: once it is non-empty, every later
  // write to standard output is refused.
  static std::string reason;
  return reason;
}

// Whether a ToolError has carried that reason out (the user has been told).
bool g_failure_reported = false;

[[noreturn]] void OutputFailed(int error_number) {
  // Only the first reason is kept, since later failures tend to follow from it. An errno of 0
  // becomes EIO, so a failure always has an error text to record.
  if (OutputFailure().empty()) OutputFailure() = std::strerror(error_number != 0 ? error_number : EIO);
  // The flag is set before the throw so that FinishOutput does not report the same failure a
  // second time.
  g_failure_reported = true;
  throw ToolError("writing the output failed: " + OutputFailure());
}

// Refuses a write to standard output once one has failed.
void CheckOutputOpen(std::FILE* out) {
  // Other streams are let through, so an error message can still reach standard error after
  // standard output has failed. The 0 is not used, because a reason is already recorded.
  if (out == stdout && !OutputFailure().empty()) OutputFailed(0);
}

// Writes to out; for standard output, the errno of a failed write, else -1.
int WriteFormatted(std::FILE* out, const char* format, va_list args) {
  // Clearing errno first keeps a leftover value from an earlier call from being reported as the
  // reason.
  errno = 0;
  const int written = std::vfprintf(out, format, args);
  const int error_number = errno;
  // A failure can come back as 0 when errno was not set, so callers test for >= 0 and not for a
  // non-zero value. ferror also catches an error left on the stream by an earlier write.
  return out == stdout && (written < 0 || std::ferror(stdout)) ? error_number : -1;
}

}  // namespace

void Print(const char* format, ...) {
  CheckOutputOpen(stdout);
  va_list args;
  va_start(args, format);
  const int failure = WriteFormatted(stdout, format, args);
  // va_end has to run before OutputFailed, which throws and never returns here.
  va_end(args);
  if (failure >= 0) OutputFailed(failure);
}

void PrintTo(std::FILE* out, const char* format, ...) {
  CheckOutputOpen(out);
  va_list args;
  va_start(args, format);
  const int failure = WriteFormatted(out, format, args);
  va_end(args);
  if (failure >= 0) OutputFailed(failure);
}

void Write(const char* data, std::size_t size) {
  if (!OutputFailure().empty()) OutputFailed(0);
  if (size == 0) return;
  errno = 0;
  const std::size_t written = std::fwrite(data, 1, size, stdout);
  // A successful fwrite may only have filled the stream's buffer; an error in passing those bytes
  // on can show up in a later write, in FlushOutput or in FinishOutput.
  if (written != size || std::ferror(stdout)) OutputFailed(errno);
}

void OutputBuffer::Number17(double v) {
  constexpr std::size_t kLongest = 32;  // "-1.2345678901234567e-308" and room
  // used_ never exceeds the buffer's size, so the subtraction cannot wrap. Making room first lets
  // to_chars write straight into the buffer.
  if (buffer_.size() - used_ < kLongest) Flush();
  char* at = buffer_.data() + used_;
  // 17 significant digits are enough to read back the same double: 0.1 is written as
  // 0.10000000000000001.
  const std::to_chars_result r = std::to_chars(at, at + kLongest, v, std::chars_format::general, 17);
  if (r.ec == std::errc()) {
    used_ += static_cast<std::size_t>(r.ptr - at);
  } else {
    buffer_[used_++] = '?';
  }
}

// used_ is reset only after Write returns, so the text stays in the buffer if it throws. The class
// has no destructor that flushes, so the owner must call this after the last text.
void OutputBuffer::Flush() {
  Write(buffer_.data(), used_);
  used_ = 0;
}

void FlushOutput() {
  if (!OutputFailure().empty()) OutputFailed(0);
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) OutputFailed(errno);
}

// This closes standard output, so it belongs after all other output. Flushing, the error check and
// closing are done separately because each can be the first to reveal a failure.
bool FinishOutput(std::string* reason) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  int error_number = errno;
  // The error flag must be read before fclose, after which the stream may no longer be used.
  const bool clean = !std::ferror(stdout);
  errno = 0;
  const bool closed = std::fclose(stdout) == 0;
  // The flush's errno takes precedence; the one from closing is used only when the flush left
  // none.
  if (error_number == 0) error_number = errno;
  // True also covers a failure that a ToolError has already reported, so it means there is nothing
  // left to tell, not that all output arrived.
  if (g_failure_reported || (flushed && clean && closed && OutputFailure().empty())) return true;
  if (OutputFailure().empty()) OutputFailure() = std::strerror(error_number != 0 ? error_number : EIO);
  if (reason != nullptr) *reason = OutputFailure();
  return false;
}

std::string Num(double v, int digits) {
  char text[64];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, v, std::chars_format::general, digits);
  // The result has no terminating null, so the string is built from the two pointers. A digits
  // value too large for the 64 characters gives "?".
  return r.ec == std::errc() ? std::string(text, r.ptr) : std::string("?");
}

std::string Fixed(double v, int decimals) {
  char text[400];  // the largest double has 309 digits before the point
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals);
  // With 309 digits, a sign and the point, 89 places remain for decimals. A request that does not
  // fit falls back to 17 significant digits.
  return r.ec == std::errc() ? std::string(text, r.ptr) : Num(v, 17);
}

// The text is passed as a C string, so anything after an embedded null byte is not shown. The
// result is copied into a std::string before the temporary it points into is gone.
std::string Shown(const std::string& text) { return LoggedName(text.c_str(), kShownCell).c_str(); }

std::string ShownPath(const std::string& path) { return LoggedName(path.c_str()).c_str(); }

}  // namespace cli
}  // namespace fnn
