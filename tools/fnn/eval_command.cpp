// fnn eval MODEL --data FILE and fnn predict MODEL --data FILE|-
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include <fnn/evaluator.hpp>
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
  Table table;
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
  p.table = ReadData(p.options.Text("data"));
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

}  // namespace

void PrintEvalHelp(std::FILE* out) {
  std::fprintf(out,
               "usage: fnn eval MODEL --data FILE [options]\n"
               "\n"
               "Prints RMSE, MAE and R^2 of every output over the rows of FILE, in the outputs'\n"
               "raw units. By default the first columns are the model's inputs and the columns\n"
               "right after them its targets, and the table holds nothing else.\n\n");
  PrintOptions(out, DataOptionDefs(true));
}

void PrintPredictHelp(std::FILE* out) {
  std::fprintf(out,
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
  DataSet data;
  std::vector<OutputFit> fits;
  try {
    // A column chosen twice is a usage error, like every other column choice.
    data = SelectColumns(p.table, p.inputs, outputs);
  } catch (const TrainError& e) {
    throw ToolError(std::string("eval: ") + e.what());
  }
  try {
    fits = EvaluateFit(*p.model, data, static_cast<int>(p.options.Number("threads")));
  } catch (const TrainError& e) {
    // The fit names a row of the data set; a user looks for a line of the file,
    // as predict names it: find the first row the model refuses.
    Evaluator evaluator(p.model);
    std::vector<double> y(static_cast<std::size_t>(noutp));
    for (std::size_t r = 0; r < data.rows(); ++r) {
      const int status = evaluator.Predict(data.inputs(r), y.data());
      if (status != 0) {
        throw ToolError("eval: line " + std::to_string(p.table.lines[r]) + ": the model gives status " +
                            std::to_string(status) + " (a value outside the domain of its scaler)",
                        kExitDomain);
      }
    }
    throw ToolError(std::string("eval: ") + e.what(), kExitDomain);
  }
  // %llu, not %zu: the Windows C run time's printf has no z.
  Print("rows %llu\n", static_cast<unsigned long long>(data.rows()));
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
  Evaluator evaluator(p.model);
  std::vector<double> x(static_cast<std::size_t>(ninp)), y(static_cast<std::size_t>(noutp));
  std::string line;
  for (std::size_t r = 0; r < p.table.rows(); ++r) {
    for (int i = 0; i < ninp; ++i) x[static_cast<std::size_t>(i)] = p.table.row(r)[p.inputs[static_cast<std::size_t>(i)]];
    const int status = evaluator.Predict(x.data(), y.data());
    if (status != 0) {
      std::fflush(stdout);
      throw ToolError("predict: line " + std::to_string(p.table.lines[r]) + ": the model gives status " +
                          std::to_string(status) + " (a value outside the domain of its scaler)",
                      kExitDomain);
    }
    line.clear();
    for (int j = 0; j < noutp; ++j) {
      if (j > 0) line += ',';
      line += Num(y[static_cast<std::size_t>(j)], 17);
    }
    Print("%s\n", line.c_str());
  }
  return kExitOk;
}

}  // namespace cli
}  // namespace fnn
