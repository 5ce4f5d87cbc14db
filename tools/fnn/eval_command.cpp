// fnn eval MODEL --data FILE and fnn predict MODEL --data FILE|-
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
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
  if (eval) {
    defs.push_back({"outputs", K::kText, "", 0, 0, "target columns (default: the columns after the inputs)", 0, "COLUMNS"});
    defs.push_back({"threads", K::kInteger, "1", 0, 256,
                    "most threads evaluating the rows, used where the rows are worth them (0: one per core)", 1});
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
  ParsedOptions options;
  std::unique_ptr<DataStream> data;  // read up to its first row
  Table table;                       // the columns (no rows)
  std::vector<int> inputs;
};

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
  p.data = std::make_unique<DataStream>(p.options.Text("data"));
  p.table = p.data->header();
  const int ninp = p.model->ninp;
  if (p.options.Has("inputs")) {
    p.inputs = ColumnList(p.table, p.options.Text("inputs"), "inputs");
  } else if (eval && p.options.Has("outputs") &&
             static_cast<int>(ColumnList(p.table, p.options.Text("outputs"), "outputs").size()) == p.model->noutp) {
    // With the targets chosen, the inputs are the first columns that are not
    // targets, so that the --outputs of fnn train serves eval as it is. (A
    // wrong count of targets is reported by eval itself.)
    const std::vector<int> outputs = ColumnList(p.table, p.options.Text("outputs"), "outputs");
    for (int c = 0; c < static_cast<int>(p.table.columns) && static_cast<int>(p.inputs.size()) < ninp; ++c) {
      if (std::find(outputs.begin(), outputs.end(), c) == outputs.end()) p.inputs.push_back(c);
    }
    if (static_cast<int>(p.inputs.size()) < ninp) {
      throw ToolError("eval: the table has " + Counted(static_cast<long long>(p.inputs.size()), "column") +
                      " besides the targets; the model takes " + Counted(ninp, "input"));
    }
  } else {
    p.inputs = Range(0, ninp);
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

int EvalCommand(const std::vector<std::string>& args) {
  if (PrintedHelp(args, &PrintEvalHelp)) return kExitOk;
  Parsed p = Prepare(args, true);
  const int ninp = p.model->ninp, noutp = p.model->noutp;
  std::vector<int> outputs;
  if (p.options.Has("outputs")) {
    outputs = ColumnList(p.table, p.options.Text("outputs"), "outputs");
    if (static_cast<int>(outputs.size()) != noutp) {
      throw ToolError("eval: the model gives " + Counted(noutp, "output") + ", --outputs names " +
                      std::to_string(outputs.size()));
    }
  } else {
    int after = 0;
    for (int c : p.inputs) after = std::max(after, c + 1);
    outputs = Range(after, noutp);
    if (!p.options.Has("inputs") && static_cast<int>(p.table.columns) != ninp + noutp) {
      throw ToolError("eval: the table has " + std::to_string(p.table.columns) + " columns; the model takes " +
                      Counted(ninp, "input") + " and gives " + Counted(noutp, "output") +
                      " (choose columns with --inputs and --outputs)");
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
  const std::size_t ni = static_cast<std::size_t>(ninp), no = static_cast<std::size_t>(noutp);
  BlockEvaluators evaluators;
  evaluators.threads = ResolveThreads(static_cast<int>(p.options.Number("threads")));
  evaluators.row_work = RowWork(*p.model);
  evaluators.compiled = Compile(*p.model);
  evaluators.by_worker.resize(static_cast<std::size_t>(evaluators.threads));
  const std::size_t block = BlockRows(columns, evaluators.threads);
  TargetSpill spill;
  FitSums sums(noutp);
  std::vector<double> values, x(block * ni), y(block * no), t(block * no);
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
    Gather(values.data(), count, columns, outputs, t.data());
    PredictBlock(evaluators, x.data(), count, ni, no, y.data(), status.data());
    for (std::size_t i = 0; i < count; ++i) {
      if (status[i] != 0) {
        refused_line = lines[i];
        refused_status = status[i];
        break;
      }
    }
    if (refused_line >= 0) continue;
    sums.AddRows(y.data(), t.data(), count);
    spill.Write(t.data(), count * no);
  }
  if (refused_line >= 0) {
    throw ToolError("eval: line " + std::to_string(refused_line) + ": the model gives status " +
                        std::to_string(refused_status) + " (a value outside the domain of its scaler)",
                    kExitDomain);
  }
  spill.Rewind();
  for (std::size_t done = 0; done < sums.rows();) {
    const std::size_t count = std::min(block, sums.rows() - done);
    spill.Read(t.data(), count * no);
    sums.AddTargets(t.data(), count);
    done += count;
  }
  const std::vector<OutputFit> fits = sums.Figures();
  // %llu, not %zu: the Windows C run time's printf has no z.
  Print("rows %llu\n", static_cast<unsigned long long>(sums.rows()));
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
  if (!p.options.Has("inputs") && static_cast<int>(p.table.columns) != ninp) {
    throw ToolError("predict: the table has " + std::to_string(p.table.columns) + " columns; the model takes " +
                    Counted(ninp, "input") + " (choose them with --inputs)");
  }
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
  std::vector<std::int32_t> status(block);
  OutputBuffer out;
  for (;;) {
    values.clear();
    lines.clear();
    std::size_t count = 0;
    std::exception_ptr refused_line;
    try {
      count = p.data->Read(block, &values, &lines);
    } catch (const ToolError&) {
      // The rows read before the refused line are written first.
      refused_line = std::current_exception();
      count = lines.size();
    }
    if (count == 0 && !refused_line) break;
    Gather(values.data(), count, columns, p.inputs, x.data());
    if (count > 0) (void)evaluator.PredictRows(x.data(), count, y.data(), status.data());
    for (std::size_t i = 0; i < count; ++i) {
      if (status[i] != 0) {
        out.Flush();
        FlushOutput();
        throw ToolError("predict: line " + std::to_string(lines[i]) + ": the model gives status " +
                            std::to_string(status[i]) + " (a value outside the domain of its scaler)",
                        kExitDomain);
      }
      const double* row = y.data() + i * no;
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
