// The fnn command-line tool, run as a user runs it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/mlp/mlp_fixture.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/tool_run.hpp"

namespace fnn_test {
using namespace fnn;  // the interface under test
namespace {

// The arguments are pasted into the command as they stand and only the tool's path is quoted here,
// so a caller must quote paths within args, as kExample does.
ToolRun Fnn(const std::string& args) {
  TempDir dir;
  return RunTool(dir, std::string("'") + FNN_CLI + "' " + args);
}

const std::string kExample = std::string("'") + FNN_EXAMPLES_DIR + "/mlp_example.fnn'";

TEST(FnnTool, PredictPrintsTheExampleOutputs) {
  ToolRun r = Fnn("predict " + kExample + " 1 2");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "y0 2\ny1 1.5\nstatus 0\n");
  // Full round-trip precision: the maximum is formed as (x1 - x2) + x2.
  r = Fnn("predict " + kExample + " 0.1 -3");
  // For 0.1 and -3 the sum 3.1 - 3 comes out as 0.10000000000000009 and not 0.1, so printing fewer
  // than 17 digits would fail. The volatile operands keep the arithmetic at run time.
  const volatile double x1 = 0.1, x2 = -3.0;
  char want[128];
  std::snprintf(want, sizeof want, "y0 %.17g\ny1 %.17g\nstatus 0\n", (x1 - x2) + x2, (x1 + x2) * 0.5);
  EXPECT_EQ(r.out, want);
}

TEST(FnnTool, InfoDescribesTheExample) {
  ToolRun r = Fnn("info " + kExample);
  EXPECT_EQ(r.code, 0) << r.err;
  // The counts follow from the layers: 3 neurons with 2 weights and a bias plus 2 neurons with 3
  // weights and a bias give 9 + 8 = 17 parameters. The lines are searched for one by one, so their
  // order is not checked.
  for (const char* line : {"kind MLP (fnn_type 1)\n", "ninp 2 noutp 2\n", "nparam 17 work_size 29\n",
                           "blob size 312 bytes\n", "layer 0: nin 2 nneuron 3\n", "  codes: 1 (relu) 0 (linear) 0 (linear)\n",
                           "layer 1: nin 3 nneuron 2\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  }
}

TEST(FnnTool, FailsClearlyOnBadUse) {
  struct Case {
    std::string args;
    int code;
    const char* message;
  };
  // Each message need only occur somewhere in the error output, while the exit code must match
  // exactly.
  const std::vector<Case> cases = {
      {"predict " + kExample + " 1", 1, "the model takes 2 inputs, 1 given"},
      {"predict " + kExample + " 1 2 3", 1, "the model takes 2 inputs, 3 given"},
      {"predict " + kExample + " 1 two", 1, "input 1 is not a number: two"},
      {"predict no-such-model.fnn 1 2", 1, "!!RestoreFNNFromFile - unable to open no-such-model.fnn"},
      {"info no-such-model.fnn", 1, "cannot load the model no-such-model.fnn"},
      {"frobnicate " + kExample, 1, "usage: fnn info MODEL"},
      {"", 1, "usage:"},
  };
  for (const Case& c : cases) {
    ToolRun r = Fnn(c.args);
    EXPECT_EQ(r.code, c.code) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
}

TEST(FnnTool, ReportsValuesOutsideAScalerDomain) {
  NetDesc desc = OneNeuron(0, 0.0, false);
  desc.in = {{2, 0.0, 1.0}};
  desc.out = {{3, 0.0, 1.0}};
  TempDir dir;
  BlobWriter w;
  const std::vector<unsigned char> blob = MlpBlob(desc);
  // A model file is the length of the blob followed by the blob.
  w.Int(static_cast<std::int32_t>(blob.size()));
  std::vector<unsigned char> file = w.bytes();
  file.insert(file.end(), blob.begin(), blob.end());
  const std::string path = dir.File("log_root.fnn");
  WriteFile(path, file);

  // -1 has no logarithm, so the run stops at the input: the status is the only output. Exit code 2
  // tells a domain error from the code 1 of bad use.
  ToolRun r = Fnn("predict '" + path + "' -1");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "status -1\n");
  EXPECT_NE(r.err.find("an input lies outside the domain of its scaler"), std::string::npos) << r.err;

  // log(0.5) < 0 has no root: the raw value is printed with the status.
  r = Fnn("predict '" + path + "' 0.5");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("status -1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("an output lies outside the domain of its scaler"), std::string::npos) << r.err;

  // log(1) is 0 and so is its root, which makes 1 an input that passes both scalers.
  r = Fnn("predict '" + path + "' 1");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "y0 0\nstatus 0\n");
}

}  // namespace
}  // namespace fnn_test
