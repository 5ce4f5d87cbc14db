// The fnn command's train, eval and predict forms and its conventions, run as a
// user runs them.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/fnn.hpp>

#include "tests/support/test_support.hpp"
#include "tests/support/tool_run.hpp"

namespace fnn_test {
namespace {

// Runs the tool in folder dir with args (shell words); stdin from input_file
// when given; environment is a list of NAME=VALUE words for the tool.
ToolRun Fnn(const TempDir& dir, const std::string& args, const std::string& input_file = "",
            const std::string& environment = "") {
  return RunTool(dir, "cd '" + dir.path() + "' && " + environment + " '" + FNN_CLI + "' " + args, input_file);
}

void WriteText(const std::string& path, const std::string& text) {
  WriteFile(path, std::vector<unsigned char>(text.begin(), text.end()));
}

// y = x0 + 2 x1 on 60 rows, with a header; all values positive.
std::string Plane() {
  std::string text = "x0,x1,y\n";
  for (int r = 0; r < 60; ++r) {
    const int column = r % 10, group = r / 10;  // a 10 x 6 grid
    const double x0 = 1 + column * 0.3, x1 = 1 + group * 0.4;
    char line[96];
    std::snprintf(line, sizeof line, "%.17g,%.17g,%.17g\n", x0, x1, x0 + 2 * x1);
    text += line;
  }
  return text;
}

class FnnTrainTool : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteText(dir_.File("plane.csv"), Plane());
    WriteText(dir_.File("inputs.csv"), "x0 x1\n1.3 1.4\n\"2.2\" 2.6\r\n");
  }
  TempDir dir_;
};

TEST_F(FnnTrainTool, TrainsEvaluatesAndPredicts) {
  ToolRun r = Fnn(dir_, "train mlp --data plane.csv -o plane.fnn --hidden 8 --epochs 300 --seed 5 --quiet");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("validation output 0 (y): rmse"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("wrote plane.fnn"), std::string::npos) << r.out;

  r = Fnn(dir_, "eval plane.fnn --data plane.csv");
  ASSERT_EQ(r.code, 0) << r.err;
  double rmse = -1, mae = -1, r2 = -1;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "rows 60\noutput 0 (y): rmse %lf mae %lf r2 %lf", &rmse, &mae, &r2), 3) << r.out;
  EXPECT_GT(r2, 0.98);
  EXPECT_LT(mae, rmse + 1e-12);

  // Rows from a file and from standard input print the same lines, and each line
  // is what the single-vector form prints for that row.
  const ToolRun from_file = Fnn(dir_, "predict plane.fnn --data inputs.csv");
  ASSERT_EQ(from_file.code, 0) << from_file.err;
  const ToolRun from_stdin = Fnn(dir_, "predict plane.fnn --data -", dir_.File("inputs.csv"));
  EXPECT_EQ(from_stdin.out, from_file.out);
  const ToolRun one = Fnn(dir_, "predict plane.fnn 2.2 2.6");
  ASSERT_EQ(one.code, 0);
  const std::string second_line = from_file.out.substr(from_file.out.find('\n') + 1);
  EXPECT_EQ("y0 " + second_line + "status 0\n", one.out);
  EXPECT_NEAR(std::atof(second_line.c_str()), 2.2 + 2 * 2.6, 0.3);

  // The --outputs of training serves eval: with the target first, the inputs are
  // the other columns, and the figures are those of the plain table.
  std::string target_first = "y,x0,x1\n";
  const std::string plane = Plane();
  for (std::size_t at = plane.find('\n') + 1; at < plane.size();) {
    const std::size_t end = plane.find('\n', at);
    const std::string row = plane.substr(at, end - at);
    const std::size_t last = row.rfind(',');
    target_first += row.substr(last + 1) + "," + row.substr(0, last) + "\n";
    at = end + 1;
  }
  WriteText(dir_.File("target_first.csv"), target_first);
  const ToolRun plain_eval = Fnn(dir_, "eval plane.fnn --data plane.csv");
  const ToolRun moved = Fnn(dir_, "eval plane.fnn --data target_first.csv --outputs y");
  ASSERT_EQ(moved.code, 0) << moved.err;
  EXPECT_EQ(moved.out, plain_eval.out);
  // --threads 0 chooses the thread count itself; the figures stay the same.
  const ToolRun chosen = Fnn(dir_, "eval plane.fnn --data plane.csv --threads 0");
  ASSERT_EQ(chosen.code, 0) << chosen.err;
  EXPECT_EQ(chosen.out, plain_eval.out);

  // --inputs picks columns of a wider table by name.
  r = Fnn(dir_, "predict plane.fnn --data plane.csv --inputs x0,x1");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 60);
}

TEST_F(FnnTrainTool, ColumnNamesWithBlanksAreChosenInQuotes) {
  // Header names as a data frame writes them: quoted, holding blanks; y = x 1.
  std::string text = "\"x 0\",\"x 1\",\"target y\"\n";
  for (int r = 0; r < 40; ++r) text += std::to_string(r % 3) + "," + std::to_string(r) + "," + std::to_string(r) + "\n";
  WriteText(dir_.File("spaced.csv"), text);
  ToolRun r = Fnn(dir_, "train mlp --data spaced.csv -o s.fnn --inputs '\"x 1\"' --outputs '\"target y\"' --epochs 2 --quiet");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("validation output 0 (target y): rmse"), std::string::npos) << r.out;
  r = Fnn(dir_, "info s.fnn");
  EXPECT_NE(r.out.find("ninp 1 noutp 1\n"), std::string::npos) << r.out;
  // Unquoted, the name splits; the message says how to write it.
  r = Fnn(dir_, "train mlp --data spaced.csv -o s.fnn --outputs 'target y' --quiet");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "fnn: --outputs: no column target; blanks and commas separate columns, so write the name target y in "
            "double quotes: \"target y\"\n");
}

TEST_F(FnnTrainTool, AbbreviatedOptionsReachTheModel) {
  ToolRun r =
      Fnn(dir_, "train rbf --DATA plane.csv -o r.fnn --cen 5 --norm n --lin no --adapt no --width-m 1 --ep 3 --qui");
  ASSERT_EQ(r.code, 0) << r.err;
  r = Fnn(dir_, "info r.fnn");
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* line : {"nbasis 5\n", "normalized 0 has_bias 1 has_linear 0 adapt_width 0\n",
                           "cluster_xy 0 width_method 1\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  }
  r = Fnn(dir_, "train mlp --data=plane.csv -o m.fnn --hid 3,2 --act tanh --output-act 0 --ep 2 --mem 1 --quiet");
  ASSERT_EQ(r.code, 0) << r.err;
  r = Fnn(dir_, "info m.fnn");
  EXPECT_NE(r.out.find("layer 1: nin 3 nneuron 2\n  codes: 7 (tanh) 7 (tanh)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("layer 2: nin 2 nneuron 1\n  codes: 0 (linear)\n"), std::string::npos) << r.out;
}

// The seed takes 32 unsigned bits: seeds past the range of int are whole
// numbers that reach the trainer, each its own.
TEST_F(FnnTrainTool, SeedsBeyondIntAreTakenWhole) {
  std::vector<std::vector<unsigned char>> models;
  for (const char* seed : {"4294967295", "4294967294", "2147483648"}) {
    const ToolRun r = Fnn(dir_, std::string("train mlp --data plane.csv -o s.fnn --epochs 1 --quiet --seed ") + seed);
    ASSERT_EQ(r.code, 0) << seed << ": " << r.err;
    models.push_back(ReadFile(dir_.File("s.fnn")));
  }
  EXPECT_NE(models[0], models[1]);
  EXPECT_NE(models[0], models[2]);
}

TEST_F(FnnTrainTool, EveryErrorGivesOneLineAndExitStatus) {
  WriteText(dir_.File("bad.csv"), "x0,x1,y\n1,2,3\n4,abc,6\n");
  WriteText(dir_.File("short.csv"), "1,2,3\n4 5\n");
  WriteText(dir_.File("neg.csv"), "x0,x1,y\n-1,2,3\n4,5,6\n7,8,-0\n");
  WriteText(dir_.File("zero.csv"), "1,2\n0,3\n4,5\n");
  ASSERT_EQ(mkfifo(dir_.File("fifo.fnn").c_str(), 0600), 0);
  ASSERT_EQ(Fnn(dir_, "train mlp --data plane.csv -o ok.fnn --epochs 2 --quiet").code, 0);
  // Without its model card the model's columns are taken by position, as these cases expect.
  ASSERT_EQ(std::remove(dir_.File("ok.fnn.json").c_str()), 0);
  // A model whose input 0 goes through the logarithm, and rows it refuses (line 3).
  ASSERT_EQ(Fnn(dir_, "train mlp --data plane.csv -o logged.fnn --log x0 --epochs 2 --quiet").code, 0);
  WriteText(dir_.File("refused.csv"), "x0,x1,y\n1,1,3\n\n-1,1,1\n2,2,6\n");
  WriteText(dir_.File("refused_inputs.csv"), "x0,x1\n1,1\n-1,1\n");
  WriteText(dir_.File("escape.csv"), "x0,\"\x1b[1mx1\",y\n1,\"\x1b]0;title\x07\x1b[2J\",3\n");
  struct Case {
    std::string args;
    int code;
    std::string message;
    bool logged = false;  // the library's log line comes first
  };
  const std::string t = "train mlp --data plane.csv -o out.fnn --quiet ";
  const std::vector<Case> cases = {
      {"train", 1, "fnn: train: the first word must be mlp or rbf"},
      {"train mlp --data plane.csv", 1, "fnn: train: -o MODEL is required"},
      {"train mlp -o out.fnn", 1, "fnn: train: --data FILE is required"},
      {"train mlp --data none.csv -o out.fnn", 1, "fnn: cannot open none.csv"},
      {"train mlp --data bad.csv -o out.fnn", 1, "fnn: bad.csv line 3, column 1 (x1): not a number: 'abc'"},
      {"train mlp --data short.csv -o out.fnn", 1, "fnn: short.csv line 2: 1 field, 3 expected"},
      {"train mlp --data . -o out.fnn", 1, "fnn: cannot read .: it is a folder"},
      {"train mlp --data '' -o out.fnn", 1, "fnn: --data needs a file name"},
      {"eval ok.fnn --data .", 1, "fnn: cannot read .: it is a folder"},
      // A read that fails says why (standard input a folder, or closed).
      {"predict ok.fnn --data - < .", 1, "fnn: standard input: read error: Is a directory\n"},
      {"predict ok.fnn --data - <&-", 1, "fnn: standard input: read error: Bad file descriptor\n"},
      {t + "--frob 1", 1, "fnn: train: unknown option --frob"},
      {t + "--o x", 1, "fnn: train: ambiguous option --o (--output, --outputs, --output-activation, --optimizer)"},
      {t + "-x 1", 1, "fnn: train: unknown option -x"},
      {"train rbf --data plane.csv -o out.fnn --width 2", 1,
       "fnn: train: ambiguous option --width (--width-method, --width-factor, --width-factor-min, --width-factor-max)"},
      {t + "--centres 5", 1, "fnn: train: --centres is an option of rbf networks only"},
      {t + "--valid 2", 1, "fnn: train: --valid: value 2 is out of range (0 .. 0.95)"},
      {t + "--rate abc", 1, "fnn: train: --rate: value 'abc' is not a decimal number"},
      {t + "--rate 0x1p-3", 1, "fnn: train: --rate: value '0x1p-3' is not a decimal number"},
      {t + "--rate 1e999", 1, "fnn: train: --rate: value 1e999 is out of range"},
      {t + "--epochs 2.5", 1, "fnn: train: --epochs: value 2.5 is not a whole number"},
      // Whole-number values far outside int are refused by their range, never
      // converted first.
      {t + "--hidden 3e9", 1, "fnn: train: --hidden: '3e9' is not a neuron count 1 .. 999"},
      {t + "--hidden 4,-1e300", 1, "fnn: train: --hidden: '-1e300' is not a neuron count 1 .. 999"},
      {t + "--hidden 2.5", 1, "fnn: train: --hidden: '2.5' is not a neuron count 1 .. 999"},
      {t + "--epochs 3e9", 1, "fnn: train: --epochs: value 3e9 is out of range (1 .. 1000000000)"},
      {t + "--seed -1e300", 1, "fnn: train: --seed: value -1e300 is out of range (0 .. 4294967295)"},
      {"eval ok.fnn --data plane.csv --threads 1e10", 1, "fnn: eval: --threads: value 1e10 is out of range (0 .. 256)"},
      // What the user typed is echoed escaped and, for values and names, short.
      {t + "--rate " + std::string(100, 'a'), 1,
       "fnn: train: --rate: value '" + std::string(40, 'a') + "...' is not a decimal number\n"},
      {t + "--inputs \"$(printf '\\033[2Jx')\"", 1, "fnn: --inputs: no column \\x1B[2Jx (columns are 0-based"},
      {"train mlp -o out.fnn --data \"$(printf 'a\\nb.csv')\"", 1, "fnn: cannot open a\\x0Ab.csv: No such file"},
      {"train mlp -o out.fnn --data escape.csv", 1,
       "fnn: escape.csv line 2, column 1 (\\x1B[1mx1): not a number: "
       "'\\x1B]0;title\\x07\\x1B[2J'"},
      {t + "--rate", 1, "fnn: train: option --rate needs a value"},
      {t + "--rate 0.1 --ra 0.2", 1, "fnn: train: option --rate given twice"},
      {"train mlp --data plane.csv -o out.fnn --quiet=yes", 1, "fnn: train: option --quiet takes no value"},
      {t + "--loss cubic", 1, "fnn: train: --loss: unknown loss 'cubic'"},
      {t + "--activation swish", 1, "fnn: train: --activation: unknown activation 'swish'"},
      {t + "--hidden 3,x", 1, "fnn: train: --hidden: 'x' is not a neuron count"},
      {t + "--optimizer lbfgs", 1, "fnn: train: --optimizer: unknown optimizer 'lbfgs'"},
      {t + "--outputs z", 1,
       "fnn: --outputs: no column z (columns are 0-based indices or header names; the table has 3)"},
      {t + "--inputs 0-7", 1,
       "fnn: --inputs: no column 0-7 (columns are 0-based indices or header names; the table has 3); a range "
       "FIRST-LAST or FIRST:LAST names two columns of the table\n"},
      {t + "--inputs x1:x0", 1, "fnn: --inputs: the range x1:x0 runs backwards (column 1 to 0)\n"},
      {"train mlp --data zero.csv -o out.fnn --outputs -1", 1,
       "fnn: --outputs: no column -1 (columns are 0-based indices; the table has 2)\n"},
      {t + "--inputs x0,x0", 1, "fnn: train: column 0 (x0) is chosen twice"},
      // A value outside a transform's domain is named by its line and column.
      {"train mlp --data neg.csv -o out.fnn --log x0", 1,
       "fnn: train: --log: line 2, column 0 (x0) holds -1; the logarithm needs values above 0"},
      {"train mlp --data neg.csv -o out.fnn --sqrt y --log x1", 1,
       "fnn: train: --sqrt: line 4, column 2 (y) holds -0; the square root needs values above 0"},
      {"train mlp --data zero.csv -o out.fnn --log 0", 1,
       "fnn: train: --log: line 2, column 0 holds 0; the logarithm needs values above 0"},
      {t + "--log y --sqrt y", 1, "fnn: train: column y is given two transforms"},
      {t + "--optimizer sgd --rate 1e200", 1, "fnn: train: training diverged at epoch 1"},
      {t + "--rate 1e200 --epochs 1 --batch 100 --valid 0", 1, "fnn: train: training diverged at epoch 1"},
      {"train rbf --data plane.csv -o out.fnn --quiet --rate 1e200 --epochs 1 --batch 100 --valid 0", 1,
       "fnn: train: training diverged at epoch 1"},
      {t + "stray", 1, "fnn: train: unexpected argument stray"},
      // A missing folder or a folder as the target is refused before training;
      // a target the save itself refuses (a FIFO) is named after it.
      {"train mlp --data plane.csv -o no-dir/out.fnn --epochs 2 --quiet", 1,
       "fnn: train: cannot write the model to no-dir/out.fnn: no folder no-dir"},
      {"train mlp --data plane.csv -o plane.csv/out.fnn --epochs 2 --quiet", 1,
       "fnn: train: cannot write the model to plane.csv/out.fnn: no folder plane.csv"},
      {"train mlp --data plane.csv -o . --epochs 2 --quiet", 1,
       "fnn: train: cannot write the model to .: it is a folder"},
      // The table itself, however named, is not written over.
      {"train mlp --data plane.csv -o ./plane.csv --epochs 2 --quiet", 1,
       "fnn: train: cannot write the model to ./plane.csv: it is the table given with --data\n"},
      {"train mlp --data plane.csv -o fifo.fnn --epochs 2 --quiet", 1, "fnn: train: cannot write the model to fifo.fnn",
       true},
      {"eval missing.fnn --data plane.csv", 1, "fnn: cannot load the model missing.fnn", true},
      {"eval ok.fnn", 1, "fnn: eval: --data FILE is required"},
      {"eval ok.fnn --data inputs.csv", 1,
       "fnn: eval: the table has 2 columns; the model takes 2 inputs and gives 1 output ("},
      {"eval ok.fnn --data plane.csv --outputs x0,y", 1, "fnn: eval: the model gives 1 output, --outputs names 2"},
      {"eval ok.fnn --data plane.csv --inputs 0,0", 1, "fnn: eval: column 0 (x0) is chosen twice"},
      {"eval ok.fnn --data plane.csv --inputs x0 --outputs y", 1,
       "fnn: eval: the model takes 2 inputs, --inputs names 1"},
      {"eval ok.fnn --data inputs.csv --outputs x1", 1,
       "fnn: eval: the table has 1 column besides the targets; the model takes 2 inputs\n"},
      {"predict ok.fnn --data plane.csv", 1, "fnn: predict: the table has 3 columns; the model takes 2 inputs"},
      {"predict ok.fnn --data plane.csv --inputs 0", 1, "fnn: predict: the model takes 2 inputs, --inputs names 1"},
      {"predict ok.fnn --data plane.csv --inputs 0,7", 1, "fnn: --inputs: no column 7"},
      {"predict ok.fnn 0x10 1", 1, "fnn: input 0 is not a number: 0x10"},
      {"predict ok.fnn 1 1e999", 1, "fnn: input 1 is out of range: 1e999"},
      {"predict ok.fnn nan 1", 1, "fnn: input 0 is not finite: nan (NaN and infinite inputs are refused)"},
      {"predict ok.fnn 1 -inf", 1, "fnn: input 1 is not finite: -inf"},
      {"predict ok.fnn 1", 1, "fnn: the model takes 2 inputs, 1 given"},
      // A word beside the model is named, not taken for a second model.
      {"predict ok.fnn 1 2 --data inputs.csv", 1,
       "fnn: predict: unexpected argument 1 (usage: fnn predict MODEL --data"},
      {"eval ok.fnn --data plane.csv stray", 1, "fnn: eval: unexpected argument stray (usage: fnn eval MODEL --data"},
      {"eval --data plane.csv", 1, "fnn: eval: give one MODEL"},
      {"info ok.fnn stray", 1, "fnn: info: unexpected argument stray (usage: fnn info MODEL)"},
      // A row outside a scaler's domain: exit status 2, the line of the file named.
      {"predict logged.fnn --data refused_inputs.csv", 2,
       "fnn: predict: line 3: the model gives status -1 (a value outside the domain of its scaler)"},
      {"eval logged.fnn --data refused.csv", 2,
       "fnn: eval: line 4: the model gives status -1 (a value outside the domain of its scaler)"},
      {"eval logged.fnn --data refused.csv --threads 3", 2, "fnn: eval: line 4: the model gives status -1"},
      {"frobnicate", 1, "fnn: unknown command frobnicate"},
  };
  for (const Case& c : cases) {
    const ToolRun r = Fnn(dir_, c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
    // One line (the last character is the only line end), after the log's line
    // where the library logs the cause, or before the usage.
    std::string err = r.err;
    if (c.logged) {
      EXPECT_EQ(err.rfind("!!", 0), 0u) << c.args << " gave: " << err;
      err = err.substr(err.find('\n') + 1);
    }
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << c.args << " gave: " << r.err;
    if (c.args != "frobnicate") {
      EXPECT_EQ(err.find('\n'), err.size() - 1) << c.args << ": " << r.err;
    }
    EXPECT_FALSE(FileExists(dir_.File("out.fnn"))) << c.args << " left a file behind";
    std::remove(dir_.File("out.fnn").c_str());
  }
}

// Under a limit on the user's processes the pool cannot start every thread a
// step asks for: the tool says so in one line and writes nothing, and never
// hangs. Run as an unprivileged user, since root is exempt from the limit.
TEST_F(FnnTrainTool, AThreadLimitGivesAMessageNotAHang) {
  if (geteuid() != 0 || !FileExists("/usr/bin/prlimit") || !FileExists("/usr/bin/setpriv")) {
    GTEST_SKIP() << "needs root, prlimit and setpriv to run the tool as another user under a process limit";
  }
  // Enough rows for a step of 1,024 rows, which sixteen threads share at hidden 128,128.
  std::string wide = "x0,x1,y\n";
  for (int r = 0; r < 1300; ++r) {
    char line[96];
    std::snprintf(line, sizeof line, "%d,%d,%d\n", r % 20, r / 20, (r % 20) * (r / 20));
    wide += line;
  }
  WriteText(dir_.File("wide.csv"), wide);
  ASSERT_EQ(Fnn(dir_, "train mlp --data wide.csv -o wide.fnn --hidden 64,64 --epochs 1 --quiet").code, 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  // Five processes for the user: the tool and four threads at most.
  const std::string limited = "cd '" + dir_.path() +
                              "' && timeout 60 prlimit --nproc=5:5 setpriv --reuid=65534 --regid=65534 "
                              "--clear-groups '" +
                              FNN_CLI + "' ";
  const std::vector<std::string> runs = {
      "train mlp --data wide.csv -o out.fnn --hidden 128,128 --batch 1024 --threads 16 --epochs 2 --quiet",
      "eval wide.fnn --data wide.csv --threads 16",
  };
  for (const std::string& args : runs) {
    ToolRun r;
    // Other tests' processes of the same user can make the start itself fail:
    // then the case is tried again, and skipped at last.
    for (int attempt = 0; attempt < 5; ++attempt) {
      r = RunTool(dir_, limited + args);
      if (r.err.find("setpriv:") == std::string::npos && r.err.find("prlimit:") == std::string::npos) break;
    }
    if (r.err.find("setpriv:") != std::string::npos || r.err.find("prlimit:") != std::string::npos) {
      GTEST_SKIP() << "the tool could not be started under the limit: " << r.err;
    }
    EXPECT_EQ(r.code, 1) << args << "\n" << r.err;
    EXPECT_EQ(r.err.rfind("fnn: cannot start 16 threads: Resource temporarily unavailable\n", 0), 0u)
        << args << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(FileExists(dir_.File("out.fnn"))) << args;
  }
}

// Standard output on a full disk: every command that writes to it exits with 1
// and says so, whether the failure shows at a write (many rows) or only when the
// output is flushed at the end (a few lines).
TEST_F(FnnTrainTool, AFullDiskIsAnErrorForEveryCommandThatPrints) {
  std::string many = "x0,x1\n";
  for (int r = 0; r < 2000; ++r) many += std::to_string(1 + r % 7) + "," + std::to_string(1 + r % 5) + "\n";
  WriteText(dir_.File("many.csv"), many);
  ASSERT_EQ(Fnn(dir_, "train mlp --data plane.csv -o ok.fnn --epochs 2 --quiet").code, 0);
  const std::vector<std::string> commands = {
      "predict ok.fnn --data many.csv",
      "predict ok.fnn --data inputs.csv",
      "predict ok.fnn --data - <many.csv",
      "predict ok.fnn 1 2",
      "eval ok.fnn --data plane.csv",
      "info ok.fnn",
      "train mlp --data plane.csv -o again.fnn --epochs 2 --quiet",
      "help",
      "train --help",
      "--version",
  };
  // Unbuffered (stdbuf -o0), every write reaches the disk at once, so a text
  // longer than the stream's buffer fails in its first write, not at the close.
  const std::vector<std::string> prefixes = {"", "stdbuf -o0 "};
  for (const std::string& prefix : prefixes) {
    for (const std::string& command : commands) {
      const std::string err = dir_.File("err");
      const std::string line = "cd '" + dir_.path() + "' && " + prefix + "'" + std::string(FNN_CLI) + "' " + command +
                               " >/dev/full 2>'" + err + "'";
      const int raw = std::system(line.c_str());
      ASSERT_TRUE(WIFEXITED(raw)) << prefix << command;
      EXPECT_EQ(WEXITSTATUS(raw), 1) << prefix << command;
      EXPECT_EQ(Text(ReadFile(err)), "fnn: writing the output failed: No space left on device\n") << prefix << command;
    }
  }
  EXPECT_FALSE(FileExists(dir_.File("again.fnn"))) << "a model written although its report was lost";
}

#if defined(FNN_CAN_LIMIT_MEMORY)
// The tool under a 100 MB address-space limit: an endless device given as the
// data or as standard input, a 2 GiB file of zero bytes (sparse) and one line
// that never ends are each refused with their own message, not by running out of
// memory (or not at all).
TEST_F(FnnTrainTool, EndlessOrHugeInputIsRefusedWithinBoundedMemory) {
  ASSERT_EQ(Fnn(dir_, "train mlp --data plane.csv -o ok.fnn --epochs 2 --quiet").code, 0);
  ASSERT_EQ(std::system(("truncate -s 2G '" + dir_.File("sparse.csv") + "'").c_str()), 0);
  struct Case {
    std::string line;  // shell words around the tool, @ standing for it
    std::string message;
  };
  const std::vector<Case> cases = {
      {"@ predict ok.fnn --data /dev/zero", "fnn: /dev/zero line 1: a zero byte; not a text table\n"},
      {"@ predict ok.fnn --data - </dev/zero", "fnn: standard input line 1: a zero byte; not a text table\n"},
      {"@ train mlp --data sparse.csv -o out.fnn", "fnn: sparse.csv line 1: a zero byte; not a text table\n"},
      {"(echo x0,x1; yes 1, | tr -d '\\n') | @ predict ok.fnn --data -",
       "fnn: standard input line 2: longer than 16 MiB, the longest line a table may have\n"},
      // Four million columns fit the line limit but not the address space.
      {"(yes 1, | head -c 12000000 | tr -d '\\n'; echo 1) | @ predict ok.fnn --data -", "fnn: out of memory\n"},
  };
  const std::string tool = "'" + std::string(FNN_CLI) + "'";
  for (const Case& c : cases) {
    std::string line = c.line;
    line.replace(line.find('@'), 1, tool);
    const ToolRun r = RunTool(dir_, "cd '" + dir_.path() + "' && ulimit -v 100000 && " + line);
    EXPECT_EQ(r.code, 1) << c.line << "\n" << r.err;
    EXPECT_EQ(r.err, c.message) << c.line;
  }
  EXPECT_FALSE(FileExists(dir_.File("out.fnn")));
}
#endif

#if defined(FNN_CAN_LIMIT_MEMORY)
// Tables of tens of millions of rows from a pipe, scored under a 100 MB
// address-space limit, below the size of their text (and far below what a table
// held whole would take): every line of predict is the one-row table's line, and
// eval's figures are those of the table's two repeated rows. A table of very wide
// rows stays within the limit too.
TEST_F(FnnTrainTool, TablesOfManyMillionsOfRowsStreamInBoundedMemory) {
  ASSERT_EQ(Fnn(dir_, "train mlp --data plane.csv -o ok.fnn --epochs 2 --quiet").code, 0);
  WriteText(dir_.File("one.csv"), "1.25,2.5\n");
  WriteText(dir_.File("two.csv"), "x0,x1,y\n1.25,2.5,4\n1.5,2,3\n");
  const ToolRun one = Fnn(dir_, "predict ok.fnn --data one.csv");
  ASSERT_EQ(one.code, 0) << one.err;
  const ToolRun two = Fnn(dir_, "eval ok.fnn --data two.csv");
  ASSERT_EQ(two.code, 0) << two.err;
  const std::string tool = "'" + std::string(FNN_CLI) + "'";
  const std::string limited = "cd '" + dir_.path() + "' && ulimit -v 100000 && ";

  // 30,000,000 rows: 270 MB of text.
  ToolRun r =
      RunTool(dir_, limited + "yes 1.25,2.5 | head -n 30000000 | " + tool + " predict ok.fnn --data - | uniq -c");
  ASSERT_EQ(r.err, "");
  long long count = 0;
  char value[64] = {};
  ASSERT_EQ(std::sscanf(r.out.c_str(), "%lld %63s", &count, value), 2) << r.out;
  EXPECT_EQ(count, 30000000);
  EXPECT_EQ(std::string(value) + "\n", one.out);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;

  // 20,000,000 rows (220 MB) with their targets kept for the second pass.
  r = RunTool(dir_, limited + "(echo x0,x1,y; yes \"$(printf '1.25,2.5,4\\n1.5,2,3')\" | head -n 20000000) | " + tool +
                        " eval ok.fnn --data - --threads 2");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "rows 20000000" + two.out.substr(two.out.find('\n')));

  // 200 rows of 60,000 columns (48 MB of text, 96 MB of values): the blocks are
  // counted in values, not rows, whatever the thread count.
  {
    std::string row;
    for (int c = 0; c < 60000; ++c) row += c == 0 ? "1.5" : ",1.5";
    row += '\n';
    std::FILE* f = std::fopen(dir_.File("wide.csv").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (int k = 0; k < 200; ++k) ASSERT_EQ(std::fwrite(row.data(), 1, row.size(), f), row.size());
    ASSERT_EQ(std::fclose(f), 0);
  }
  WriteText(dir_.File("narrow.csv"), "1.5,1.5,1.5\n1.5,1.5,1.5\n");
  const ToolRun narrow_row = Fnn(dir_, "predict ok.fnn --data narrow.csv --inputs 0,1");
  const ToolRun narrow = Fnn(dir_, "eval ok.fnn --data narrow.csv --inputs 0,1 --outputs 2");
  ASSERT_EQ(narrow.code, 0) << narrow.err;
  r = RunTool(dir_, limited + tool + " predict ok.fnn --data wide.csv --inputs 0,1 | uniq -c");
  ASSERT_EQ(r.err, "");
  ASSERT_EQ(std::sscanf(r.out.c_str(), "%lld %63s", &count, value), 2) << r.out;
  EXPECT_EQ(count, 200);
  EXPECT_EQ(std::string(value) + "\n", narrow_row.out.substr(0, narrow_row.out.find('\n') + 1));
  r = RunTool(dir_, limited + tool + " eval ok.fnn --data wide.csv --inputs 0,1 --outputs 2 --threads 8");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "rows 200" + narrow.out.substr(narrow.out.find('\n')));

  // A classifier: 3,000,000 rows of text labels (33 MB), 1,500,000 of each
  // class, give the figures of its two rows, with every count 1,500,000 times
  // theirs.
  {
    std::string labelled = "x0,x1,kind\n";
    for (int k = 0; k < 200; ++k) labelled += k % 2 ? "1.25,2.5,fig\n" : "3.5,0.25,plum\n";
    WriteText(dir_.File("labelled.csv"), labelled);
  }
  ASSERT_EQ(Fnn(dir_, "train mlp --task classification --data labelled.csv -o kind.fnn --epochs 30 --quiet").code, 0);
  WriteText(dir_.File("kinds.csv"), "x0,x1,kind\n1.25,2.5,fig\n3.5,0.25,plum\n");
  const ToolRun kinds = Fnn(dir_, "eval kind.fnn --data kinds.csv");
  ASSERT_EQ(kinds.code, 0) << kinds.err;
  ASSERT_NE(kinds.out.find("\naccuracy 1\n"), std::string::npos) << kinds.out;
  std::string many = "rows 3000000" + kinds.out.substr(kinds.out.find('\n'));
  for (std::size_t at; (at = many.find("rows 1\n")) != std::string::npos;) many.replace(at, 7, "rows 1500000\n");
  for (std::size_t at; (at = many.find("        1\n")) != std::string::npos;) many.replace(at, 10, "  1500000\n");
  for (std::size_t at; (at = many.find("        1 ")) != std::string::npos;) many.replace(at, 10, "  1500000 ");
  r = RunTool(dir_, limited +
                        "(echo x0,x1,kind; yes \"$(printf '1.25,2.5,fig\\n3.5,0.25,plum')\" | head -n 3000000) | " +
                        tool + " eval kind.fnn --data - --threads 2");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, many);
}
#endif

// Tables longer than the tool's blocks, read from a file and from standard input:
// predict prints the lines of the whole table evaluated row by row, eval the
// figures of the whole table's data set; a refused line stops predict after the
// lines of every row before it, and eval reports the table's own errors before
// a row the model refuses.
TEST_F(FnnTrainTool, LongTablesGiveTheWholeTablesOutput) {
  ASSERT_EQ(Fnn(dir_, "train mlp --data plane.csv -o ok.fnn --hidden 4 --epochs 20 --quiet").code, 0);
  ASSERT_EQ(Fnn(dir_, "train mlp --data plane.csv -o logged.fnn --log x0 --epochs 2 --quiet").code, 0);
  const int rows = 20000;
  std::vector<std::string> lines;  // the rows' lines, without their ends
  std::uint64_t state = 7;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (int r = 0; r < rows; ++r) {
    const double x0 = 0.5 + 3 * next(), x1 = 0.5 + 3 * next();
    char line[128];
    std::snprintf(line, sizeof line, r % 5 == 0 ? "\"%.17g\", %.6e,%.17g" : "%.17g,%.17g,%.17g", x0, x1,
                  x0 + 2 * x1 + (next() - 0.5) * 0.1);
    lines.push_back(line);
  }
  // Text with a header, blank lines and CRLF ends; bad names a line to replace.
  auto text = [&](int bad_row, const std::string& bad) {
    std::string t = "x0,x1,y\n";
    for (int r = 0; r < rows; ++r) {
      t += (r == bad_row ? bad : lines[static_cast<std::size_t>(r)]) + (r % 11 == 0 ? "\r\n" : "\n");
      if (r % 1000 == 3) t += "\n";
    }
    return t;
  };
  WriteText(dir_.File("long.csv"), text(-1, ""));
  const fnn::Table table = fnn::ReadTableFile(dir_.File("long.csv"));
  ASSERT_EQ(table.rows(), static_cast<std::size_t>(rows));

  // The expected lines: each row through an evaluator of the model, printed as
  // the single-vector form prints it.
  auto expected_lines = [&](const std::string& model, int first_input, int second_input) {
    fnn::Evaluator evaluator(std::shared_ptr<const fnn::Base_FNN>(fnn::LoadModel(dir_.File(model).c_str())));
    std::vector<std::string> out;
    for (std::size_t r = 0; r < table.rows(); ++r) {
      const double x[2] = {table.row(r)[first_input], table.row(r)[second_input]};
      double y = 0;
      if (evaluator.Predict(x, &y) != 0) break;
      char cell[40];
      const std::to_chars_result w = std::to_chars(cell, cell + sizeof cell, y, std::chars_format::general, 17);
      out.emplace_back(cell, w.ptr);
    }
    return out;
  };
  auto joined = [](const std::vector<std::string>& v, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n && i < v.size(); ++i) s += v[i] + "\n";
    return s;
  };
  const std::vector<std::string> plain = expected_lines("ok.fnn", 0, 1);
  const std::vector<std::string> swapped = expected_lines("ok.fnn", 1, 0);
  ASSERT_EQ(plain.size(), static_cast<std::size_t>(rows));
  struct Case {
    std::string args;
    std::string input;  // standard input, a file of dir_
    std::string out;
  };
  const std::vector<Case> cases = {
      {"predict ok.fnn --data long.csv --inputs x0,x1", "", joined(plain, plain.size())},
      {"predict ok.fnn --data - --inputs 0,1", "long.csv", joined(plain, plain.size())},
      {"predict ok.fnn --data long.csv --inputs x1,x0", "", joined(swapped, swapped.size())},
  };
  for (const Case& c : cases) {
    const ToolRun r = Fnn(dir_, c.args, c.input.empty() ? "" : dir_.File(c.input));
    EXPECT_EQ(r.code, 0) << c.args << "\n" << r.err;
    EXPECT_TRUE(r.out == c.out) << c.args;
  }

  // The figures of the whole data set, as eval prints them.
  const std::vector<fnn::OutputFit> fit =
      fnn::EvaluateFit(*fnn::LoadModel(dir_.File("ok.fnn").c_str()), fnn::SelectColumns(table, {0, 1}, {2}));
  char figures[160];
  auto six = [](double v) {
    char t[40];
    return std::string(t, std::to_chars(t, t + sizeof t, v, std::chars_format::general, 6).ptr);
  };
  std::snprintf(figures, sizeof figures, "rows %d\noutput 0 (y): rmse %s mae %s r2 %s\n", rows,
                six(fit[0].rmse).c_str(), six(fit[0].mae).c_str(), six(fit[0].r2).c_str());
  for (const char* args : {"eval ok.fnn --data long.csv", "eval ok.fnn --data long.csv --threads 3"}) {
    const ToolRun r = Fnn(dir_, args);
    EXPECT_EQ(r.code, 0) << args << "\n" << r.err;
    EXPECT_EQ(r.out, figures) << args;
  }
  const ToolRun from_stdin = Fnn(dir_, "eval ok.fnn --data - --threads 4", dir_.File("long.csv"));
  EXPECT_EQ(from_stdin.out, figures);

  // Refusals far past the first block: row 15000 has a bad cell, row 12000 a
  // value the logarithm refuses; line numbers count the header and blank lines.
  const std::int64_t bad_line = table.lines[15000], refused_line = table.lines[12000];
  WriteText(dir_.File("bad_cell.csv"), text(15000, "1,2,three"));
  // predict parses only the columns it reads: its bad cell is an input.
  WriteText(dir_.File("bad_input.csv"), text(15000, "1,two,3"));
  std::string both = text(15000, "1,2,three");
  const std::string row12000 = lines[12000] + "\n";
  ASSERT_NE(both.find(row12000), std::string::npos);
  both.replace(both.find(row12000), row12000.size(), "-1,1,1\n");
  WriteText(dir_.File("both.csv"), both);
  const std::string cell_message =
      "fnn: bad_cell.csv line " + std::to_string(bad_line) + ", column 2 (y): not a number: 'three'\n";
  const std::string status_message = "fnn: predict: line " + std::to_string(refused_line) +
                                     ": the model gives status -1 (a value outside the domain of its scaler)\n";
  struct Refusal {
    std::string args;
    int code;
    std::string out;
    std::string err;
  };
  const std::vector<std::string> logged = expected_lines("logged.fnn", 0, 1);
  const std::vector<Refusal> refusals = {
      {"predict ok.fnn --data bad_input.csv --inputs 0,1", 1, joined(plain, 15000),
       "fnn: bad_input.csv line " + std::to_string(bad_line) + ", column 1 (x1): not a number: 'two'\n"},
      {"predict logged.fnn --data both.csv --inputs 0,1", 2, joined(logged, 12000), status_message},
      {"eval ok.fnn --data bad_cell.csv --threads 2", 1, "", cell_message},
      {"eval logged.fnn --data both.csv", 1, "",
       "fnn: both.csv line " + std::to_string(bad_line) + ", column 2 (y): not a number: 'three'\n"},
  };
  for (const Refusal& c : refusals) {
    const ToolRun r = Fnn(dir_, c.args);
    EXPECT_EQ(r.code, c.code) << c.args;
    EXPECT_TRUE(r.out == c.out) << c.args << ": " << std::count(r.out.begin(), r.out.end(), '\n') << " lines";
    EXPECT_EQ(r.err, c.err) << c.args;
  }
  std::string refused_only = text(-1, "");
  refused_only.replace(refused_only.find(row12000), row12000.size(), "-1,1,1\n");
  WriteText(dir_.File("refused_row.csv"), refused_only);
  const ToolRun r = Fnn(dir_, "eval logged.fnn --data refused_row.csv --threads 3");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "fnn: eval: line " + std::to_string(refused_line) +
                       ": the model gives status -1 (a value outside the domain of its scaler)\n");
}

TEST_F(FnnTrainTool, ProgressGoesToStandardErrorUnlessQuiet) {
  // A short run prints no progress; with the interval at 0 every epoch does.
  ToolRun r = Fnn(dir_, "train mlp --data plane.csv -o p.fnn --epochs 3 --patience 0");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = Fnn(dir_, "train mlp --data plane.csv -o p.fnn --epochs 3 --patience 0 --members 1", "",
          "FNN_TEST_PROGRESS_SECONDS=0");
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* head : {"epoch 1/3  train loss ", "epoch 2/3  train loss ", "epoch 3/3  train loss "}) {
    const std::size_t at = r.err.find(head);
    ASSERT_NE(at, std::string::npos) << head << r.err;
    const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    EXPECT_NE(line.find("  validation loss "), std::string::npos) << line;
    EXPECT_NE(line.find("  best epoch "), std::string::npos) << line;
    EXPECT_NE(line.find(" s, at most "), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 7), " s left") << line;
  }
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
  // Each member of an ensemble reports its own epochs.
  r = Fnn(dir_, "train mlp --data plane.csv -o p.fnn --epochs 3 --patience 0 --members 2", "",
          "FNN_TEST_PROGRESS_SECONDS=0");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.rfind("member 1/2  epoch 1/3  train loss ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\nmember 2/2  epoch 3/3  train loss "), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 6) << r.err;
  r = Fnn(dir_, "train mlp --data plane.csv -o p.fnn --epochs 3 --patience 0 --quiet", "",
          "FNN_TEST_PROGRESS_SECONDS=0");
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("wrote p.fnn"), std::string::npos);
}

// A run started in the background that gets the signals of `kills` (shell
// commands on the pid $p) once it has printed its third progress line; returns
// its exit status, its streams in the files out and err. (timeout, which passes
// the signals on, ends a run still there after two minutes.)
int InterruptedRun(const TempDir& dir, const std::string& args, const std::string& kills) {
  const std::string script = "cd '" + dir.path() +
                             "' || exit 1; FNN_TEST_PROGRESS_SECONDS=0 timeout --foreground -s KILL 120 '" + FNN_CLI +
                             "' " + args +
                             " >out 2>err & p=$!; n=0; "
                             "while ! grep -q 'epoch 3/' err && [ $n -lt 3000 ]; do sleep 0.01; n=$((n+1)); done; " +
                             kills + "; wait $p; echo $? >code";
  if (std::system(script.c_str()) != 0) return -1;
  return std::atoi(Text(ReadFile(dir.File("code"))).c_str());
}

// Rows enough that writing the model takes a while after the run ends.
std::string Bigger() {
  std::string text = "x0,x1,y\n";
  for (int r = 0; r < 3000; ++r) {
    const int column = r % 50, row = r / 50;  // a grid 50 wide
    const double x0 = column * 0.1, x1 = row * 0.05;
    char line[96];
    std::snprintf(line, sizeof line, "%.17g,%.17g,%.17g\n", x0, x1, std::sin(x0) + x1 * x1);
    text += line;
  }
  return text;
}

TEST_F(FnnTrainTool, AnInterruptWritesTheBestModelSoFar) {
  const std::string args = "train mlp --data plane.csv --hidden 32 --patience 0 --seed 4 --members 1";
  const int code = InterruptedRun(dir_, args + " -o m.fnn --epochs 1000000000", "kill -INT $p");
  const std::string err = Text(ReadFile(dir_.File("err")));
  ASSERT_EQ(code, 3) << err;
  const std::size_t at = err.find("fnn: train: interrupted (SIGINT) after ");
  ASSERT_NE(at, std::string::npos) << err;
  const int epochs = std::atoi(err.c_str() + at + std::strlen("fnn: train: interrupted (SIGINT) after "));
  ASSERT_GE(epochs, 3) << err;
  EXPECT_NE(err.find("; writing the weights of epoch ", at), std::string::npos) << err;
  EXPECT_NE(Text(ReadFile(dir_.File("out"))).find("wrote m.fnn"), std::string::npos);
  // The kept model is the best of the epochs that finished: what a run of that
  // many epochs writes.
  const ToolRun r = Fnn(dir_, args + " -o ref.fnn --quiet --epochs " + std::to_string(epochs));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(ReadFile(dir_.File("m.fnn")) == ReadFile(dir_.File("ref.fnn")));
}

TEST_F(FnnTrainTool, ASecondInterruptEndsAtOnceWritingNothing) {
  WriteText(dir_.File("bigger.csv"), Bigger());
  const int code = InterruptedRun(dir_, "train mlp --data bigger.csv -o m.fnn --hidden 64 --epochs 1000000000",
                                  "kill -INT $p; kill -TERM $p");
  // 128 + the number of the signal handled second (the two may be handled in
  // either order when they arrive together).
  EXPECT_TRUE(code == 128 + 2 || code == 128 + 15) << code << Text(ReadFile(dir_.File("err")));
  EXPECT_FALSE(FileExists(dir_.File("m.fnn")));
  EXPECT_EQ(Text(ReadFile(dir_.File("out"))).find("wrote"), std::string::npos);
}

TEST_F(FnnTrainTool, InterruptsWhileTheModelIsWrittenLeaveNoTemporaryFile) {
  // A model of some 56 MB takes tens of milliseconds to write; interrupts sent
  // from the moment its temporary file appears land during the write. Ending
  // there would leave the temporary file, the model's size, in the folder.
  WriteText(dir_.File("few.csv"), "x0,x1,y\n1,2,3\n2,1,4\n3,3,1\n4,2,2\n");
  const std::string script =
      "cd '" + dir_.path() + "' || exit 1; timeout --foreground -s KILL 120 '" + FNN_CLI +
      "' train mlp --data few.csv -o m.fnn --hidden 999,999,999,999,999,999,999,999 --members 1 --epochs 1 "
      "--valid 0 --quiet >out 2>err & p=$!; n=0; "
      "while set -- .fnn-*; [ ! -e \"$1\" ] && kill -0 $p 2>/dev/null && [ $n -lt 100000 ]; do sleep 0.001; "
      "n=$((n+1)); done; "
      "for i in 1 2 3 4 5 6 7 8 9 10; do kill -INT $p 2>/dev/null; sleep 0.004; done; wait $p; echo $? >code";
  ASSERT_EQ(std::system(script.c_str()), 0);
  const int code = std::atoi(Text(ReadFile(dir_.File("code"))).c_str());
  const std::string err = Text(ReadFile(dir_.File("err")));
  // 3: the write was finished first; 130: a later interrupt ended the tool
  // after the write, as its handlers were gone.
  EXPECT_TRUE(code == 3 || code == 128 + 2) << code << err;
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".fnn-", 0) == 0) left.push_back(name);
  }
  EXPECT_TRUE(left.empty()) << left.front() << " left; exit " << code << ": " << err;
  EXPECT_EQ(Fnn(dir_, "info m.fnn").code, 0);
  if (code == 3) {
    EXPECT_NE(err.find("fnn: train: SIGINT arrived while the model was being written; the write was finished first"),
              std::string::npos)
        << err;
  }
}

TEST_F(FnnTrainTool, ARunThatNeverImprovedSaysSo) {
  // 100 epochs: over 1,000 the first member's validation loss falls below its
  // start once (epoch 1000, 1.774), and only the second keeps its starting weights.
  const ToolRun r = Fnn(dir_, "train mlp --data plane.csv -o p.fnn --rate 1000 --epochs 100 --quiet");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("fnn: train: warning: no epoch improved on the starting weights"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("best epoch 0,"), std::string::npos) << r.out;
  // An RBF network as built already predicts: the warning says that it is kept.
  const ToolRun rbf = Fnn(dir_, "train rbf --data plane.csv -o p.fnn --rate 1000 --quiet");
  ASSERT_EQ(rbf.code, 0) << rbf.err;
  EXPECT_NE(rbf.err.find("fnn: train: warning: no epoch improved on the network as built"), std::string::npos)
      << rbf.err;
  EXPECT_NE(rbf.out.find("best epoch 0,"), std::string::npos) << rbf.out;
  // An ensemble of which one member of four kept its starting weights (on its
  // own validation rows) and three learnt says how many, not that the model is
  // untrained; the report's best epoch is still the smallest member's.
  const ToolRun some = Fnn(dir_, "train mlp --data plane.csv -o p.fnn --members 4 --rate 5 --epochs 100 --seed 2");
  ASSERT_EQ(some.code, 0) << some.err;
  EXPECT_NE(some.err.find("fnn: train: warning: 1 of the 4 ensemble members kept their starting weights (no epoch "
                          "improved on their validation rows); the model averages them with the trained ones"),
            std::string::npos)
      << some.err;
  EXPECT_EQ(some.err.find("untrained weights"), std::string::npos) << some.err;
  EXPECT_NE(some.out.find("best epoch 0,"), std::string::npos) << some.out;
  const std::string card = Text(ReadFile(dir_.File("p.fnn.json")));
  EXPECT_NE(card.find("\"untrained_members\": 1,"), std::string::npos) << card;
  // A run that learnt says nothing of the kind.
  EXPECT_EQ(Fnn(dir_, "train mlp --data plane.csv -o p.fnn --quiet").err, "");
}

TEST_F(FnnTrainTool, AFailedRunLeavesAnExistingModelAsItWas) {
  WriteText(dir_.File("keep.fnn"), "old bytes");
  const ToolRun r = Fnn(dir_, "train mlp --data plane.csv -o keep.fnn --optimizer sgd --rate 1e200 --quiet");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Text(ReadFile(dir_.File("keep.fnn"))), "old bytes");
}

TEST_F(FnnTrainTool, HelpGoesToStandardOutput) {
  for (const char* args : {"--help", "help", "-h", "train --help", "help train", "eval --help", "predict --help",
                           "info --help"}) {
    const ToolRun r = Fnn(dir_, args);
    EXPECT_EQ(r.code, 0) << args;
    EXPECT_EQ(r.out.rfind("usage: fnn", 0), 0u) << args << ": " << r.out;
    EXPECT_EQ(r.err, "") << args;
  }
  const ToolRun r = Fnn(dir_, "train --help");
  for (const char* option :
       {"--hidden N[,N...]", "--activation NAME|CODE", "--epochs N", "--batch N", "--rate X", "--decay X", "--loss NAME",
        "--loss-param X", "--valid X", "--patience N", "--seed N", "--threads N", "--quiet", "--centres N",
        "--normalized yes|no", "--bias yes|no", "--linear yes|no", "--width-method N", "--adapt-width yes|no",
        "--inputs COLUMNS", "--outputs COLUMNS", "--optimizer adam|sgd", "--data FILE", "--output MODEL"}) {
    const std::size_t at = r.out.find("  " + std::string(option));
    ASSERT_NE(at, std::string::npos) << option;
    const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    // Every option with a value states its default.
    if (std::string(option) != "--quiet" && std::string(option).find("--data") == std::string::npos &&
        std::string(option).find("--output ") == std::string::npos) {
      EXPECT_NE(line.find("(default: "), std::string::npos) << line;
    }
  }
  // The defaults shown are the trainer's own.
  const fnn::MlpSettings mlp;
  EXPECT_NE(r.out.find("(default: " + std::to_string(mlp.epochs) + ")"), std::string::npos);
  const ToolRun usage = Fnn(dir_, "");
  EXPECT_EQ(usage.code, 1);
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(usage.err.rfind("usage: fnn", 0), 0u);
}

TEST_F(FnnTrainTool, InputNumbersAreDecimalWithBlanksAlike) {
  ASSERT_EQ(Fnn(dir_, "train mlp --data plane.csv -o m.fnn --epochs 2 --quiet").code, 0);
  const ToolRun plain = Fnn(dir_, "predict m.fnn 1.5 2");
  ASSERT_EQ(plain.code, 0) << plain.err;
  for (const char* args : {"predict m.fnn ' 1.5' 2", "predict m.fnn '1.5 ' 2", "predict m.fnn '\t1.5\t' +2.0"}) {
    const ToolRun r = Fnn(dir_, args);
    EXPECT_EQ(r.code, 0) << args << r.err;
    EXPECT_EQ(r.out, plain.out) << args;
  }
  const ToolRun tiny = Fnn(dir_, "predict m.fnn 4e-320 2");  // a subnormal input is a number
  EXPECT_EQ(tiny.code, 0) << tiny.err;
  EXPECT_NE(tiny.out.find("status 0\n"), std::string::npos);
}

TEST_F(FnnTrainTool, AnRbfModelEvaluatesAnInputOutsideItsScalerDomain) {
  ASSERT_EQ(Fnn(dir_, "train rbf --data plane.csv -o r.fnn --log x0 --epochs 2 --quiet").code, 0);
  const ToolRun r = Fnn(dir_, "predict r.fnn -1 2");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("y0 ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nstatus 0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("outside the domain of its scaler; the network evaluated it"), std::string::npos) << r.err;
  // The same input refused by an MLP: the library's status, no outputs.
  ASSERT_EQ(Fnn(dir_, "train mlp --data plane.csv -o m.fnn --log x0 --epochs 2 --quiet").code, 0);
  const ToolRun m = Fnn(dir_, "predict m.fnn -1 2");
  EXPECT_EQ(m.code, 2);
  EXPECT_EQ(m.out, "status -1\n");
}

// The shipped example models come back byte for byte from their commands, and
// with more threads.
TEST_F(FnnTrainTool, ExampleModelsAreReproducedByteForByte) {
  const std::string examples = FNN_EXAMPLES_DIR;
  const std::string command = "sh '" + examples + "/train_examples.sh' '" + FNN_CLI + "' '" + dir_.path() + "' >'" +
                              dir_.File("log") + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << Text(ReadFile(dir_.File("log")));
  for (const char* name : {"diabetes_mlp.fnn", "diabetes_rbf.fnn", "wave_mlp.fnn", "wave_rbf.fnn"}) {
    const std::vector<unsigned char> shipped = ReadFile(examples + "/" + name);
    ASSERT_FALSE(shipped.empty()) << name;
    EXPECT_TRUE(ReadFile(dir_.File(name)) == shipped) << name << " differs from the shipped file";
  }
  const ToolRun r = Fnn(dir_, "train mlp --data '" + examples + "/diabetes.csv' -o threads.fnn --hidden 16 --seed 1 --quiet --threads 3");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(ReadFile(dir_.File("threads.fnn")) == ReadFile(examples + "/diabetes_mlp.fnn"));
}

}  // namespace
}  // namespace fnn_test
