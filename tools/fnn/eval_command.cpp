// fnn eval MODEL --data FILE and fnn predict MODEL --data FILE|-
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fnn/compiled.hpp>
#include <fnn/evaluator.hpp>
#include <fnn/thread_pool.hpp>
#include <fnn/trainer.hpp>

#include "tools/fnn/cli.hpp"

namespace fnn {
namespace cli {

namespace {

std::vector<OptionDef> DataOptionDefs(bool eval) {
  using K = ValueKind;
  std::vector<OptionDef> defs = {
      {"data", K::kText, "", 0, 0, std::string("the table") + (eval ? "" : " of inputs") + " (- for standard input)", 0,
       "FILE"},
      {"inputs", K::kText, "", 0, 0,
       eval ? "input columns: 0-based indices or header names (default: the first ones not chosen as targets, as many "
              "as the model takes)"
            : "input columns: 0-based indices or header names (default: every column; their count must fit the model)",
       0, "COLUMNS"},
  };
  const std::vector<OptionDef> table = TableOptionDefs(eval ? "eval" : "predict");
  defs.insert(defs.end(), table.begin(), table.end());
  if (eval) {
    defs.push_back({"outputs", K::kText, "", 0, 0,
                    "target columns (default: the columns after the inputs; a classifier's label column by the name "
                    "its model card gives, when the header has it)",
                    0, "COLUMNS"});
    defs.push_back({"threads", K::kInteger, "1", 0, 256,
                    "most threads evaluating the rows, used where the rows are worth them (0: one per core)", 1});
  } else {
    defs.push_back({"proba", K::kFlag, "", 0, 0,
                    "a classifier (by its model card): the probabilities of the classes, in label order, after a "
                    "header line naming them, instead of the predicted label"});
  }
  return defs;
}

std::shared_ptr<const Base_FNN> Load(const std::string& path) {
  std::shared_ptr<const Base_FNN> model(LoadModel(path.c_str()));
  if (!model) throw ToolError("cannot load the model " + ShownPath(path));
  return model;
}

std::vector<int> Range(int first, int count) {
  std::vector<int> v;
  for (int k = 0; k < count; ++k) v.push_back(first + k);
  return v;
}

std::string Join(const std::vector<int>& v) {
  std::string s;
  for (int c : v) s += (s.empty() ? "" : ",") + std::to_string(c);
  return s;
}

struct Parsed {
  std::shared_ptr<const Base_FNN> model;
  std::optional<ModelCard> card;
  ParsedOptions options;
  // The table streamed a block at a time, read with the table options as train
  // reads it; table holds only its columns.
  std::unique_ptr<DataStream> data;  // read up to its first row
  Table table;
  std::vector<int> inputs;
  int label_column = -1;  // eval of a classifier: the column of the labels, read as class indices
};

bool Classifier(const Parsed& p) { return p.card && p.card->classifier(); }

// Whether the card names its columns: a model trained on a table without a
// header has column indices as names, which say nothing about a header.
bool NamedByCard(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) return true;
  }
  return false;
}

// The columns of the header that bear the card's names, in the card's order.
// A name the header lacks is an error naming it, never a read by position.
std::vector<int> ColumnsByName(const Table& table, const std::vector<std::string>& names, const std::string& command,
                               const std::string& what, const std::string& model_path) {
  std::vector<int> columns;
  std::string missing;
  int nmissing = 0;
  for (const std::string& name : names) {
    int found = -1;
    for (std::size_t c = 0; c < table.names.size(); ++c) {
      if (table.names[c] != name) continue;
      if (found >= 0) {
        throw ToolError(command + ": the table's columns " + std::to_string(found) + " and " + std::to_string(c) +
                        " are both named " + Shown(name) + ", one of the model's " + what + "; --" + what +
                        " chooses columns by index instead");
      }
      found = static_cast<int>(c);
    }
    if (found < 0) {
      missing += (nmissing++ == 0 ? "" : ", ") + Shown(name);
    } else {
      columns.push_back(found);
    }
  }
  if (nmissing > 0) {
    throw ToolError(command + ": the table has no column " + missing + " of the model's " + what +
                    " (by the names its model card " + ShownPath(CardPath(model_path)) + " gives; --" + what +
                    " chooses columns by index or name instead)");
  }
  return columns;
}

// "9 columns", or "9 columns besides its row index" for a table whose first
// column is one (pandas', R's).
std::string DataColumns(const Table& table) {
  const int first = FirstDataColumn(table);
  return Counted(static_cast<long long>(table.columns) - first, "column") + (first > 0 ? " besides its row index" : "");
}

// True when the model's columns are taken by the card's names: a card that names
// them, a table with a header, and no --inputs.
bool ByName(const Parsed& p) {
  return p.card && p.table.has_header && !p.options.Has("inputs") && NamedByCard(p.card->inputs);
}

// A text as one CSV field: in double quotes (with "" for a quote) when it holds a
// comma, a quote or a blank, as it stands otherwise.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\" \t\r\n") == std::string::npos && !text.empty()) return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

Parsed Prepare(const std::vector<std::string>& args, bool eval) {
  const std::string command = eval ? "eval" : "predict";
  Parsed p;
  p.options = ParseOptions(args, DataOptionDefs(eval), command);
  const std::string usage = " (usage: fnn " + command + " MODEL --data FILE" + (eval ? "" : "|-") + ")";
  if (p.options.positionals.empty()) throw ToolError(command + ": give one MODEL" + usage);
  // A word after the model: input values given beside --data, or a stray word.
  if (p.options.positionals.size() > 1) {
    throw ToolError(command + ": unexpected argument " + Shown(p.options.positionals[1]) + usage);
  }
  if (!p.options.Has("data")) throw ToolError(command + ": --data FILE is required");
  p.model = Load(p.options.positionals[0]);
  p.card = ReadCard(p.options.positionals[0], p.model->ninp, p.model->noutp);
  const int ninp = p.model->ninp;
  TableOptions table_options = TableOptionsOf(p.options, command);
  // Only the columns the model reads are parsed, so other columns may hold text:
  // those --inputs (and eval's --outputs) name, or those the card names.
  table_options.select = [&p, eval](const std::vector<std::string>& names, bool has_header) {
    std::vector<bool> read(names.size(), true);
    if (p.options.Has("inputs")) {
      if (eval && !p.options.Has("outputs")) return read;  // the targets follow the inputs
      std::vector<std::pair<std::string, std::string>> lists = {{"inputs", p.options.Text("inputs")}};
      if (eval) lists.emplace_back("outputs", p.options.Text("outputs"));
      return ReadMask(names, has_header, lists);
    }
    if (!p.card || !has_header || !NamedByCard(p.card->inputs) || (eval && p.options.Has("outputs"))) {
      // By position: a row index (pandas', R's) is not one of the columns, and not parsed.
      if (IsIndexColumn(names, has_header) && !(eval && p.options.Has("outputs"))) read[0] = false;
      return read;
    }
    std::vector<std::string> wanted = p.card->inputs;
    if (eval) wanted.insert(wanted.end(), p.card->outputs.begin(), p.card->outputs.end());
    std::vector<bool> named(names.size(), false);
    for (const std::string& name : wanted) {
      const auto at = std::find(names.begin(), names.end(), name);
      if (at == names.end()) return read;  // the missing name is reported once the table is read
      named[static_cast<std::size_t>(at - names.begin())] = true;
    }
    return named;
  };
  if (eval && Classifier(p)) {
    // The label column: --outputs, else the card's label column when the header
    // has it, else the column after the inputs.
    std::string label_key = p.options.Has("outputs") ? p.options.Text("outputs") : p.card->outputs[0];
    if (label_key.size() >= 2 && label_key.front() == '"' && label_key.back() == '"')
      label_key = label_key.substr(1, label_key.size() - 2);
    // With --inputs given as indices, the column after the last of them.
    int after = ninp;
    if (p.options.Has("inputs")) {
      const std::string& list = p.options.Text("inputs");
      if (!list.empty() && list.find_first_not_of("0123456789, ") == std::string::npos) {
        after = 0;
        for (std::size_t i = 0; i < list.size();) {
          const std::size_t end = list.find_first_of(", ", i);
          const std::string item = list.substr(i, end == std::string::npos ? std::string::npos : end - i);
          if (!item.empty() && item.size() < 7) after = std::max(after, std::stoi(item) + 1);
          if (end == std::string::npos) break;
          i = end + 1;
        }
      }
    }
    // The labels are read as the table streams, each as its class index; the
    // first line decides their column and whether it is a header, as train's
    // reading of labels decides them.
    const std::string& path = p.options.Text("data");
    const std::string name = path == "-" ? "standard input" : path;
    const bool key_optional = !p.options.Has("outputs");
    TableOptions missing;  // the cells that stand for a missing value
    missing.missing = table_options.missing;
    // Called while the stream is made, below.
    table_options.text_column = [&p, label_key, after, key_optional, name,
                                 missing](const std::vector<std::string>& first) {
      const LabelColumn found = FindLabelColumn(first, label_key, after, missing, key_optional, name);
      p.label_column = found.column;
      TextColumn column;
      column.column = found.column;
      column.header = found.header ? 1 : 0;
      column.value = LabelIndex(p.card->classes);
      return column;
    };
  }
  p.data = std::make_unique<DataStream>(p.options.Text("data"), table_options);
  p.table = p.data->header();
  if (p.options.Has("inputs")) {
    p.inputs = ColumnList(p.table, p.options.Text("inputs"), "inputs");
  } else if (ByName(p)) {
    // The card's input names, in any order of the table's columns; other columns are left alone.
    p.inputs = ColumnsByName(p.table, p.card->inputs, command, "inputs", p.options.positionals[0]);
  } else if (p.label_column >= 0) {
    // A classifier's inputs: the first columns that are not its labels.
    for (int c = FirstDataColumn(p.table);
         c < static_cast<int>(p.table.columns) && static_cast<int>(p.inputs.size()) < ninp; ++c) {
      if (c != p.label_column) p.inputs.push_back(c);
    }
    if (static_cast<int>(p.inputs.size()) < ninp) {
      throw ToolError("eval: the table has " + Counted(static_cast<long long>(p.inputs.size()), "column") +
                      " besides the labels; the model takes " + Counted(ninp, "input"));
    }
  } else if (eval && p.options.Has("outputs") &&
             static_cast<int>(ColumnList(p.table, p.options.Text("outputs"), "outputs").size()) == p.model->noutp) {
    // With the targets chosen, the inputs are the first columns that are not
    // targets, so that the --outputs of fnn train serves eval as it is. (A
    // wrong count of targets is reported by eval itself.)
    const std::vector<int> outputs = ColumnList(p.table, p.options.Text("outputs"), "outputs");
    for (int c = FirstDataColumn(p.table);
         c < static_cast<int>(p.table.columns) && static_cast<int>(p.inputs.size()) < ninp; ++c) {
      if (std::find(outputs.begin(), outputs.end(), c) == outputs.end()) p.inputs.push_back(c);
    }
    if (static_cast<int>(p.inputs.size()) < ninp) {
      throw ToolError("eval: the table has " + Counted(static_cast<long long>(p.inputs.size()), "column") +
                      " besides the targets; the model takes " + Counted(ninp, "input"));
    }
  } else {
    p.inputs = Range(FirstDataColumn(p.table), ninp);
  }
  if (static_cast<int>(p.inputs.size()) != ninp) {
    throw ToolError(command + ": the model takes " + Counted(ninp, "input") + ", --inputs names " +
                    std::to_string(p.inputs.size()));
  }
  return p;
}

// Prints the help to standard output when any argument asks for it (--help or
// -h), before anything else is read; true when it did.
bool PrintedHelp(const std::vector<std::string>& args, void (*print_help)(std::FILE*)) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      print_help(stdout);
      return true;
    }
  }
  return false;
}

// Rows per block of a table with columns columns: about 2^16 values for each
// thread, up to 8 threads (at most 4 MiB of them), and at least one row.
std::size_t BlockRows(std::size_t columns, int threads) {
  constexpr std::size_t kBlockValues = std::size_t{1} << 16;
  const std::size_t share = static_cast<std::size_t>(std::min(std::max(threads, 1), 8));
  return std::max<std::size_t>(1, kBlockValues * share / std::max<std::size_t>(columns, 1));
}

// Copies the chosen columns of rows rows (columns values each) into out, row
// after row.
void Gather(const double* values, std::size_t rows, std::size_t columns, const std::vector<int>& chosen, double* out) {
  const std::size_t n = chosen.size();
  for (std::size_t r = 0; r < rows; ++r) {
    const double* row = values + r * columns;
    for (std::size_t k = 0; k < n; ++k) out[r * n + k] = row[chosen[k]];
  }
}

// The evaluators of a command's blocks: one for each worker of the process's
// thread pool that has had rows, made when it first gets them.
struct BlockEvaluators {
  std::shared_ptr<const CompiledModel> compiled;
  int threads = 1;        // the most threads a block may use
  double row_work = 0.0;  // what a row is worth to the pool (RowWork)
  std::vector<std::unique_ptr<Evaluator>> by_worker;
};

// Evaluates rows rows, shared out over the pool's threads where they are worth
// them, each range of rows through its worker's evaluator; every row has its
// bits whatever the split. Throws ThreadStartError as the pool does.
void PredictBlock(BlockEvaluators& e, const double* x, std::size_t rows, std::size_t ni, std::size_t no, double* y,
                  std::int32_t* status) {
  ForRowRanges(rows, e.threads, e.row_work, [&](std::size_t first, std::size_t last, int worker) {
    std::unique_ptr<Evaluator>& evaluator = e.by_worker[static_cast<std::size_t>(worker)];
    if (!evaluator) evaluator = std::make_unique<Evaluator>(e.compiled);
    (void)evaluator->PredictRows(x + first * ni, last - first, y + first * no, status + first);
  });
}

// The evaluators of a command's blocks for model, with up to threads threads
// (0: one per core).
BlockEvaluators MakeEvaluators(const Base_FNN& model, int threads) {
  BlockEvaluators e;
  e.threads = ResolveThreads(threads);
  e.row_work = RowWork(model);
  e.compiled = Compile(model);
  e.by_worker.resize(static_cast<std::size_t>(e.threads));
  return e;
}

// The first row of a block the model refused, kept for the report once the
// table has been read to its end: true when there was one.
bool FoundRefusedRow(const std::vector<std::int32_t>& status, const std::vector<std::int64_t>& lines,
                     std::size_t count, std::int64_t* refused_line, int* refused_status) {
  for (std::size_t i = 0; i < count; ++i) {
    if (status[i] != 0) {
      *refused_line = lines[i];
      *refused_status = status[i];
      return true;
    }
  }
  return false;
}

[[noreturn]] void ThrowRefusedLine(std::int64_t line, int status) {
  throw ToolError("eval: line " + std::to_string(line) + ": the model gives status " + std::to_string(status) +
                      " (a value outside the domain of its scaler)",
                  kExitDomain);
}

// Reads the table a block of rows at a time, evaluates each block's inputs
// (p.inputs) and hands add(values, count, outputs): the block's rows of the
// table's columns, their count and the model's outputs for them. From a row the
// model refuses on, add is not called again but the table is still read to its
// end, so that a line the table itself refuses is reported first; the refused
// row is thrown after that. Returns the rows of a block.
template <class Add>
std::size_t EvaluateBlocks(const Parsed& p, Add&& add) {
  const std::size_t columns = p.table.columns;
  const std::size_t ni = static_cast<std::size_t>(p.model->ninp), no = static_cast<std::size_t>(p.model->noutp);
  BlockEvaluators evaluators = MakeEvaluators(*p.model, static_cast<int>(p.options.Number("threads")));
  const std::size_t block = BlockRows(columns, evaluators.threads);
  std::vector<double> values, x(block * ni), y(block * no);
  std::vector<std::int64_t> lines;
  std::vector<std::int32_t> status(block);
  std::int64_t refused_line = -1;
  int refused_status = 0;
  for (;;) {
    values.clear();
    lines.clear();
    const std::size_t count = p.data->Read(block, &values, &lines);
    if (count == 0) break;
    if (refused_line >= 0) continue;  // only the table's own checks from here on
    Gather(values.data(), count, columns, p.inputs, x.data());
    PredictBlock(evaluators, x.data(), count, ni, no, y.data(), status.data());
    if (FoundRefusedRow(status, lines, count, &refused_line, &refused_status)) continue;
    add(values.data(), count, y.data());
  }
  if (refused_line >= 0) ThrowRefusedLine(refused_line, refused_status);
  return block;
}

// The targets of the rows summed so far, for the second pass over them: the
// first 2^16 in memory, the rest in a temporary file (removed when closed), or
// in memory too where none can be made.
class TargetSpill {
 public:
  TargetSpill() = default;
  ~TargetSpill() {
    if (file_ != nullptr) std::fclose(file_);
  }
  TargetSpill(const TargetSpill&) = delete;
  TargetSpill& operator=(const TargetSpill&) = delete;

  void Write(const double* v, std::size_t n) {
    if (file_ == nullptr && kept_.size() + n > kKept && !in_memory_) {
      // Where no temporary file can be made (the Windows C run time makes it in
      // the root folder of the drive), the targets stay in memory.
      file_ = std::tmpfile();
      in_memory_ = file_ == nullptr;
    }
    const std::size_t kept = file_ == nullptr ? n : std::min(n, kKept - std::min(kKept, kept_.size()));
    kept_.insert(kept_.end(), v, v + kept);
    if (kept == n) return;
    errno = 0;
    if (std::fwrite(v + kept, sizeof(double), n - kept, file_) != n - kept) {
      Fail("cannot write the targets to a temporary file");
    }
  }
  // Makes Read start again from the first target.
  void Rewind() {
    read_ = 0;
    errno = 0;
    if (file_ != nullptr && (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0)) {
      Fail("cannot read the targets back from their temporary file");
    }
  }
  void Read(double* v, std::size_t n) {
    const std::size_t kept = std::min(n, kept_.size() - read_);
    std::copy(kept_.begin() + static_cast<std::ptrdiff_t>(read_),
              kept_.begin() + static_cast<std::ptrdiff_t>(read_ + kept), v);
    read_ += kept;
    if (kept == n) return;
    errno = 0;
    if (file_ == nullptr || std::fread(v + kept, sizeof(double), n - kept, file_) != n - kept) {
      Fail("cannot read the targets back from their temporary file");
    }
  }

 private:
  static constexpr std::size_t kKept = std::size_t{1} << 16;
  [[noreturn]] static void Fail(const std::string& what) {
    throw ToolError("eval: " + what + ": " + std::strerror(errno != 0 ? errno : EIO));
  }
  std::vector<double> kept_;
  std::size_t read_ = 0;    // targets of kept_ Read has handed out
  bool in_memory_ = false;  // no temporary file could be made
  std::FILE* file_ = nullptr;
};

}  // namespace

void PrintEvalHelp(std::FILE* out) {
  PrintTo(out,
          "usage: fnn eval MODEL --data FILE [options]\n"
          "\n"
          "Prints RMSE, MAE and R^2 of every output over the rows of FILE, in the outputs'\n"
          "raw units. By default the first columns are the model's inputs and the columns\n"
          "right after them its targets, and the table holds nothing else.\n\n");
  PrintOptions(out, DataOptionDefs(true));
}

void PrintPredictHelp(std::FILE* out) {
  PrintTo(out,
          "usage: fnn predict MODEL X0 X1 ...\n"
          "       fnn predict MODEL --data FILE|- [options]\n"
          "\n"
          "The first form evaluates one input vector and prints y0, y1, ... and the status\n"
          "the library returned. The second prints one line per row of FILE (or of standard\n"
          "input for -), the outputs separated by commas with 17 significant digits; the\n"
          "file holds the model's inputs (a header row allowed), other columns only with\n"
          "--inputs. Exit status 2 when the model gives a non-zero status for some input.\n\n");
  PrintOptions(out, DataOptionDefs(false));
}

// "rows N", and how many rows were dropped for a missing value when any were.
void PrintRows(std::size_t rows, std::size_t dropped) {
  if (dropped == 0) {
    // %llu, not %zu: the Windows C run time's printf has no z.
    Print("rows %llu\n", static_cast<unsigned long long>(rows));
  } else {
    Print("rows %llu (%llu dropped for a missing value)\n", static_cast<unsigned long long>(rows),
          static_cast<unsigned long long>(dropped));
  }
}

// eval of a classifier: accuracy, log-loss, per class precision and recall, and
// the confusion matrix. The rows are read, evaluated and counted a block at a
// time, every sum running row after row, so the figures have the bits of the
// whole table's; a row the model refuses is reported once the table has been
// read to its end, as eval of a regression model does.
int EvalClassifier(const Parsed& p) {
  const std::vector<ClassLabel>& labels = p.card->classes;
  std::optional<ClassSums> sums;
  try {
    // A column chosen twice is a usage error, like every other column choice.
    (void)SelectColumns(p.table, p.inputs, {p.label_column});
    sums.emplace(p.model->noutp, static_cast<int>(labels.size()));
  } catch (const TrainError& e) {
    throw ToolError(std::string("eval: ") + e.what());
  }
  const std::size_t columns = p.table.columns;
  const std::size_t label_column = static_cast<std::size_t>(p.label_column);
  std::vector<int> row_labels;
  (void)EvaluateBlocks(p, [&](const double* values, std::size_t count, const double* y) {
    // The reader gave each label its class index.
    row_labels.resize(count);
    for (std::size_t r = 0; r < count; ++r) row_labels[r] = static_cast<int>(values[r * columns + label_column]);
    sums->AddRows(y, row_labels.data(), count);
  });
  const ClassFit fit = sums->Figures();
  std::size_t width = 9;
  for (const ClassLabel& l : labels) width = std::max(width, Shown(l.text).size());
  const int w = static_cast<int>(width);
  PrintRows(fit.rows, p.data->dropped());
  Print("accuracy %s\n", Num(fit.accuracy, 6).c_str());
  Print("log-loss %s\n", Num(fit.log_loss, 6).c_str());
  const std::size_t k = labels.size();
  for (std::size_t c = 0; c < k; ++c) {
    std::int64_t rows = 0;
    for (std::size_t o = 0; o < k; ++o) rows += fit.confusion[c * k + o];
    Print("class %llu (%s): precision %s recall %s rows %lld\n", static_cast<unsigned long long>(c),
          Shown(labels[c].text).c_str(), Num(fit.precision[c], 6).c_str(), Num(fit.recall[c], 6).c_str(),
          static_cast<long long>(rows));
  }
  Print("confusion (rows: label, columns: predicted)\n%*s", w, "");
  for (std::size_t c = 0; c < k; ++c) Print(" %*s", w, Shown(labels[c].text).c_str());
  Print("\n");
  for (std::size_t c = 0; c < k; ++c) {
    Print("%*s", w, Shown(labels[c].text).c_str());
    for (std::size_t o = 0; o < k; ++o) Print(" %*lld", w, static_cast<long long>(fit.confusion[c * k + o]));
    Print("\n");
  }
  return kExitOk;
}

int EvalCommand(const std::vector<std::string>& args) {
  if (PrintedHelp(args, &PrintEvalHelp)) return kExitOk;
  Parsed p = Prepare(args, true);
  if (Classifier(p)) return EvalClassifier(p);
  const int ninp = p.model->ninp, noutp = p.model->noutp;
  std::vector<int> outputs;
  if (p.options.Has("outputs")) {
    outputs = ColumnList(p.table, p.options.Text("outputs"), "outputs");
    if (static_cast<int>(outputs.size()) != noutp) {
      throw ToolError("eval: the model gives " + Counted(noutp, "output") + ", --outputs names " +
                      std::to_string(outputs.size()));
    }
  } else if (ByName(p) && NamedByCard(p.card->outputs)) {
    outputs = ColumnsByName(p.table, p.card->outputs, "eval", "outputs", p.options.positionals[0]);
  } else {
    int after = 0;
    for (int c : p.inputs) after = std::max(after, c + 1);
    outputs = Range(after, noutp);
    if (!p.options.Has("inputs") && static_cast<int>(p.table.columns) - FirstDataColumn(p.table) != ninp + noutp) {
      throw ToolError("eval: the table has " + DataColumns(p.table) + "; the model takes " + Counted(ninp, "input") +
                      " and gives " + Counted(noutp, "output") + " (choose columns with --inputs and --outputs)");
    }
    if (after + noutp > static_cast<int>(p.table.columns)) {
      throw ToolError("eval: the table has no columns " + Join(outputs) + " for the model's " +
                      Counted(noutp, "output"));
    }
  }
  try {
    // A column chosen twice is a usage error, like every other column choice.
    (void)SelectColumns(p.table, p.inputs, outputs);
  } catch (const TrainError& e) {
    throw ToolError(std::string("eval: ") + e.what());
  }
  // The rows are read, evaluated and summed a block at a time; the targets go
  // to a temporary file for the second pass the total sum of squares needs, so
  // the figures have the bits of the whole table's. A row the model refuses is
  // reported after the table has been read to its end, so a refused line of the
  // table is reported first, wherever it is.
  const std::size_t columns = p.table.columns;
  const std::size_t no = static_cast<std::size_t>(noutp);
  TargetSpill spill;
  FitSums sums(noutp);
  std::vector<double> t;
  const std::size_t block = EvaluateBlocks(p, [&](const double* values, std::size_t count, const double* y) {
    t.resize(count * no);
    Gather(values, count, columns, outputs, t.data());
    sums.AddRows(y, t.data(), count);
    spill.Write(t.data(), count * no);
  });
  t.resize(block * no);
  spill.Rewind();
  for (std::size_t done = 0; done < sums.rows();) {
    const std::size_t count = std::min(block, sums.rows() - done);
    spill.Read(t.data(), count * no);
    sums.AddTargets(t.data(), count);
    done += count;
  }
  const std::vector<OutputFit> fits = sums.Figures();
  PrintRows(sums.rows(), p.data->dropped());
  for (std::size_t j = 0; j < fits.size(); ++j) {
    Print("output %llu (%s): rmse %s mae %s r2 %s\n", static_cast<unsigned long long>(j),
          Shown(p.table.names[static_cast<std::size_t>(outputs[j])]).c_str(), Num(fits[j].rmse, 6).c_str(),
          Num(fits[j].mae, 6).c_str(), Num(fits[j].r2, 6).c_str());
  }
  return kExitOk;
}

int PredictDataCommand(const std::vector<std::string>& args) {
  if (PrintedHelp(args, &PrintPredictHelp)) return kExitOk;
  Parsed p = Prepare(args, false);
  const int ninp = p.model->ninp, noutp = p.model->noutp;
  if (!p.options.Has("inputs") && !ByName(p) && static_cast<int>(p.table.columns) - FirstDataColumn(p.table) != ninp) {
    throw ToolError("predict: the table has " + DataColumns(p.table) + "; the model takes " + Counted(ninp, "input") +
                    " (choose them with --inputs)");
  }
  // A classifier prints each row's label, or with --proba the probabilities of
  // the classes (after a header line naming them).
  const bool classifier = Classifier(p);
  const bool proba = p.options.Has("proba") && p.options.Number("proba") != 0;
  if (proba && !classifier) {
    throw ToolError("predict: --proba needs a classifier, and " + p.options.positionals[0] +
                    (p.card ? " is a regression model (by its model card)"
                            : " has no model card " + CardPath(p.options.positionals[0])));
  }
  const std::size_t nclass = classifier ? p.card->classes.size() : 0;
  std::vector<double> probabilities(std::max<std::size_t>(nclass, 2));
  if (proba) {
    std::string head;
    for (std::size_t c = 0; c < nclass; ++c) head += (c == 0 ? "" : ",") + CsvField(p.card->classes[c].text);
    Print("%s\n", head.c_str());
  }
  std::string label;
  // The rows are read, evaluated (several side by side) and written a block at
  // a time, so the memory stays that of one block whatever the table's length.
  // A refused line ends the output: the lines of every row before it are
  // written, then the error.
  Evaluator evaluator(Compile(*p.model));
  const std::size_t columns = p.table.columns;
  const std::size_t ni = static_cast<std::size_t>(ninp), no = static_cast<std::size_t>(noutp);
  const std::size_t block = BlockRows(columns, 1);
  std::vector<double> values, x(block * ni), y(block * no);
  std::vector<std::int64_t> lines;
  std::vector<std::size_t> incomplete;
  std::vector<std::int32_t> status(block);
  std::vector<bool> skipped(block);
  OutputBuffer out;
  for (;;) {
    values.clear();
    lines.clear();
    incomplete.clear();
    std::size_t count = 0;
    std::exception_ptr refused_line;
    try {
      count = p.data->Read(block, &values, &lines, &incomplete);
    } catch (const ToolError&) {
      // The rows read before the refused line are written first.
      refused_line = std::current_exception();
      count = lines.size();
    }
    if (count == 0 && !refused_line) break;
    Gather(values.data(), count, columns, p.inputs, x.data());
    // --missing skip: a row with a missing value gets an empty line, so lines
    // still match rows; its inputs are not evaluated.
    std::fill(skipped.begin(), skipped.end(), false);
    for (std::size_t r : incomplete) {
      skipped[r] = true;
      std::fill(x.begin() + static_cast<std::ptrdiff_t>(r * ni), x.begin() + static_cast<std::ptrdiff_t>((r + 1) * ni),
                0.0);
    }
    if (count > 0) (void)evaluator.PredictRows(x.data(), count, y.data(), status.data());
    for (std::size_t i = 0; i < count; ++i) {
      if (skipped[i]) {
        out.Char('\n');
        continue;
      }
      if (status[i] != 0) {
        out.Flush();
        FlushOutput();
        throw ToolError("predict: line " + std::to_string(lines[i]) + ": the model gives status " +
                            std::to_string(status[i]) + " (a value outside the domain of its scaler)",
                        kExitDomain);
      }
      const double* row = y.data() + i * no;
      if (classifier) {
        ClassProbabilities(row, noutp, probabilities.data());
        if (proba) {
          for (std::size_t c = 0; c < nclass; ++c) {
            if (c > 0) out.Char(',');
            out.Number17(probabilities[c]);
          }
        } else {
          label = CsvField(
              p.card->classes[static_cast<std::size_t>(PredictedClass(probabilities.data(), static_cast<int>(nclass)))]
                  .text);
          for (char ch : label) out.Char(ch);
        }
        out.Char('\n');
        continue;
      }
      for (std::size_t j = 0; j < no; ++j) {
        if (j > 0) out.Char(',');
        out.Number17(row[j]);
      }
      out.Char('\n');
    }
    if (refused_line) {
      out.Flush();
      FlushOutput();
      std::rethrow_exception(refused_line);
    }
  }
  out.Flush();
  return kExitOk;
}

}  // namespace cli
}  // namespace fnn
