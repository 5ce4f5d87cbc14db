// Building an MLP: the limits and messages of the builder, the parameter
// defaults, the weight draws, and saving a built network.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#endif

#include <gtest/gtest.h>

#include <fnn/diag.hpp>
#include <fnn/fnn.h>
#include <fnn/mlp.hpp>
#include <fnn/random.hpp>

#include "tests/support/test_support.hpp"

namespace fnn_test {
using namespace fnn;  // the interface under test
namespace {

// A regex that matches exactly the text (the whole of stderr).
std::string Exactly(const std::string& text) {
  std::string re = "^";
  for (char c : text) {
    // Without the backslash the "(s)" in "parameter(s)" would be a regex group matching a bare s,
    // and the real message would not match.
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) re += '\\';
    re += c;
  }
  return re + "$";
}

// ---------------------------------------------------------------------------
// Fatal paths: each ends the process with exit code 1 and exactly its message.

struct FatalCase {
  // The name becomes the suffix of the test's name, so it must be unique and hold only letters,
  // digits and underscores. run is a plain function pointer, so the lambdas in the table cannot
  // capture anything.
  const char* name;
  void (*run)();
  const char* message;
};

// GoogleTest finds this by argument type and prints the case name with it; otherwise it would dump
// the bytes of the struct.
void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

// The network is declared with one layer, so the second addition is the one that must end the
// process; ex chooses which of the two calls makes it.
void BuildAndAddTwice(bool ex) {
  MLP_FNN net(2, 1, 1);
  const std::int32_t codes[1] = {0};
  const double params[1] = {0.0};
  net.AddLayer(1, 0, 0.0);
  if (ex) {
    net.AddLayerEx(1, codes, params);
  } else {
    net.AddLayer(1, 0, 0.0);
  }
}

// With full set, the only layer is already taken, so a bad neuron count then meets a full network
// and the order of the two checks shows.
void AddLayerWithCount(bool ex, int nneuron, bool full) {
  MLP_FNN net(2, 1, 1);
  if (full) net.AddLayer(1, 0, 0.0);
  // Sized for 1000, the largest count passed, so that even a call which read the arrays before
  // refusing would stay inside them.
  std::vector<std::int32_t> codes(1000, 0);
  std::vector<double> params(1000, 0.0);
  if (ex) {
    net.AddLayerEx(nneuron, codes.data(), params.data());
  } else {
    net.AddLayer(nneuron, 0, 0.0);
  }
}

// 1000 inputs, outputs or neurons and 100 layers are the first refused values above the limits, 0
// the first below. The messages are matched letter for letter, including the differing prefixes of
// the two "too many layers" texts.
const FatalCase kFatalCases[] = {
    {"TooManyInputs", [] { MLP_FNN net(1000, 1, 1); }, "MLP_FNN invalid input parameter(s)\n"},
    {"NoInputs", [] { MLP_FNN net(0, 1, 1); }, "MLP_FNN invalid input parameter(s)\n"},
    {"NegativeInputs", [] { MLP_FNN net(-5, 1, 1); }, "MLP_FNN invalid input parameter(s)\n"},
    {"TooManyOutputs", [] { MLP_FNN net(1, 1000, 1); }, "MLP_FNN invalid input parameter(s)\n"},
    {"NoOutputs", [] { MLP_FNN net(1, 0, 1); }, "MLP_FNN invalid input parameter(s)\n"},
    {"TooManyLayers", [] { MLP_FNN net(1, 1, 100); }, "MLP_FNN invalid input parameter(s)\n"},
    {"NoLayers", [] { MLP_FNN net(1, 1, 0); }, "MLP_FNN invalid input parameter(s)\n"},
    {"AddLayerNoNeurons", [] { AddLayerWithCount(false, 0, false); }, "MLP_FNN::AddLayer invalid # of neurons\n"},
    {"AddLayer1000Neurons", [] { AddLayerWithCount(false, 1000, false); },
     "MLP_FNN::AddLayer invalid # of neurons\n"},
    {"AddLayerExNoNeurons", [] { AddLayerWithCount(true, 0, false); }, "MLP_FNN::AddLayerEx invalid # of neurons\n"},
    {"AddLayerEx1000Neurons", [] { AddLayerWithCount(true, 1000, false); },
     "MLP_FNN::AddLayerEx invalid # of neurons\n"},
    {"AddLayerTooMany", [] { BuildAndAddTwice(false); }, "MLP_FNN::AddLayer too many layers\n"},
    {"AddLayerExTooMany", [] { BuildAndAddTwice(true); }, "MLP_AddLayerEx too many layers\n"},
    // Both faults at once: the neuron count is judged first.
    {"AddLayerBothFaults", [] { AddLayerWithCount(false, -1, true); }, "MLP_FNN::AddLayer invalid # of neurons\n"},
    {"AddLayerExBothFaults", [] { AddLayerWithCount(true, 1000, true); },
     "MLP_FNN::AddLayerEx invalid # of neurons\n"},
    {"FinishLayerMissing",
     [] {
       MLP_FNN net(2, 1, 2);
       net.AddLayer(3, 6, 0.0);
       net.MLP_Finish();
     },
     "MLP_Finish: nlayer do not match # layers added\n"},
    {"FinishNoLayers",
     [] {
       MLP_FNN net(2, 1, 1);
       net.MLP_Finish();
     },
     "MLP_Finish: nlayer do not match # layers added\n"},
    {"FinishWrongLastLayer",
     [] {
       // Two outputs are declared but the last layer has three neurons; the layer count is right,
       // so only the output check can fail.
       MLP_FNN net(2, 2, 2);
       net.AddLayer(3, 6, 0.0);
       net.AddLayer(3, 0, 0.0);
       net.MLP_Finish();
     },
     "MLP_Finish: noutp do not match # neurons in the last layer\n"},
};

class BuilderFatal : public ::testing::TestWithParam<FatalCase> {};

TEST_P(BuilderFatal, EndsWithExitCodeOneAndItsExactMessage) {
  const FatalCase& c = GetParam();
  // The statement runs in a child process, so its exit does not end the test run. Messages are
  // sent to stderr there because that is the stream EXPECT_EXIT matches. The exit(0) makes a case
  // that returns normally fail by its exit code.
  EXPECT_EXIT(
      {
        MsgSetStream(stderr);
        c.run();
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), Exactly(c.message));
}

INSTANTIATE_TEST_SUITE_P(Cases, BuilderFatal, ::testing::ValuesIn(kFatalCases),
                         [](const ::testing::TestParamInfo<FatalCase>& case_info) { return case_info.param.name; });

TEST(Builder, LimitsThemselvesAreAccepted) {
  {
    // One below the refused 1000, 1000 and 100. The sizes stay 0 because they are only computed by
    // MLP_Finish, and each scaler starts as type 0 with offset 0 and scale 1, with no layer
    // allocated yet.
    MLP_FNN net(999, 999, 99);
    EXPECT_EQ(net.ninp, 999);
    EXPECT_EQ(net.noutp, 999);
    EXPECT_EQ(net.nlayer, 99);
    EXPECT_EQ(net.nlayer_added, 0);
    EXPECT_EQ(net.work_size, 0);
    EXPECT_EQ(net.nparam, 0);
    EXPECT_EQ(net.fnn_type, 1);
    EXPECT_EQ(net.version, 100);
    EXPECT_EQ(net.max_norm, 4.0);
    EXPECT_EQ(net.train_settings, nullptr);
    for (int i = 0; i < 999; ++i) {
      ASSERT_EQ(net.input_scalers[i].type, 0);
      ASSERT_EQ(net.input_scalers[i].offset, 0.0);
      ASSERT_EQ(net.input_scalers[i].scale, 1.0);
      ASSERT_EQ(net.output_scalers[i].scale, 1.0);
    }
    for (int l = 0; l < 99; ++l) ASSERT_EQ(net.layers[l], nullptr);
    // A layer of 999 neurons by either call; the destructor takes the unfinished
    // network.
    net.AddLayer(999, 6, 0.0);
    std::vector<std::int32_t> codes(999, 9);
    std::vector<double> params(999, 0.5);
    net.AddLayerEx(999, codes.data(), params.data());
    EXPECT_EQ(net.nlayer_added, 2);
    // The second layer takes its inputs from the 999 neurons of the first.
    EXPECT_EQ(net.layers[1]->nin, 999);
  }
  // The smallest network, one of each, must pass through the whole building sequence.
  MLP_FNN one(1, 1, 1);
  EXPECT_EQ(one.AddLayer(1, 0, 0.0), 0);
  EXPECT_EQ(one.MLP_Finish(), 0);
}

#if defined(FNN_CAN_LIMIT_MEMORY)
using fnn_test::LimitAddressSpace;

// Adds layers of 999 x 1000 weights (8 MB each) until the memory runs out.
void AddUntilOutOfMemory(bool ex) {
  // Meant to run only inside EXPECT_EXIT's child process, since the memory limit would otherwise
  // stay on the test program. All 99 layers would need about 790 MB.
  MLP_FNN net(999, 999, 99);
  std::vector<std::int32_t> codes(999, 0);
  std::vector<double> params(999, 0.0);
  // Comes after the network and the two vectors are allocated, so that the allocation that fails
  // belongs to a layer addition.
  LimitAddressSpace();
  for (int l = 0; l < 99; ++l) {
    if (ex) {
      net.AddLayerEx(999, codes.data(), params.data());
    } else {
      net.AddLayer(999, 0, 0.0);
    }
  }
  // Reached only if every layer fitted, and the exit code 0 then fails the test.
  std::exit(0);
}

TEST(Builder, ExhaustedMemoryEndsTheLayerAdditionWithItsMessage) {
  EXPECT_EXIT(
      {
        MsgSetStream(stderr);
        AddUntilOutOfMemory(false);
      },
      ::testing::ExitedWithCode(1), Exactly("MLP_AddLayer out of memory\n"));
  EXPECT_EXIT(
      {
        MsgSetStream(stderr);
        AddUntilOutOfMemory(true);
      },
      ::testing::ExitedWithCode(1), Exactly("MLP_AddLayerEx out of memory\n"));
}
#endif

// ---------------------------------------------------------------------------
// Layers, parameter defaults and sizes.

TEST(Builder, LayersChainTheirInputsAndCopyCodesAndParameters) {
  // The chain is 5 inputs, then 3, 4 and 2 neurons, so each layer's nin is the size before it. The
  // code -2 shows that codes are stored without a check.
  MLP_FNN net(5, 2, 3);
  const std::int32_t codes[4] = {6, -2, 9, 4};
  const double params[4] = {1.5, 7.0, 0.25, 3.0};
  net.AddLayer(3, 7, 0.75);
  net.AddLayerEx(4, codes, params);
  net.AddLayer(2, 8, 2.0);
  ASSERT_EQ(net.nlayer_added, 3);
  EXPECT_EQ(net.layers[0]->nin, 5);
  EXPECT_EQ(net.layers[0]->nneuron, 3);
  EXPECT_EQ(net.layers[1]->nin, 3);
  EXPECT_EQ(net.layers[1]->nneuron, 4);
  EXPECT_EQ(net.layers[2]->nin, 4);
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(net.layers[0]->act[j], 7);
    EXPECT_EQ(net.layers[0]->act_param[j], 0.75);
  }
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(net.layers[1]->act[j], codes[j]);
    EXPECT_EQ(net.layers[1]->act_param[j], params[j]);
  }
  // Weights stay zero until MLP_Finish draws them.
  for (int k = 0; k < 4 * 4; ++k) EXPECT_EQ(net.layers[1]->weights[k], 0.0);
  EXPECT_EQ(net.nparam, 0);
  EXPECT_EQ(net.work_size, 0);
  net.MLP_Finish();
  // Each neuron holds one bias and one weight per input: 18 + 16 + 10 = 44. The work size is 2 * 5
  // for the inputs plus 5 for each of the 9 neurons, 55 in all.
  EXPECT_EQ(net.nparam, 3 * 6 + 4 * 4 + 2 * 5);
  EXPECT_EQ(net.work_size, 2 * 5 + 5 * (3 + 4 + 2));
}

// An activation code with the parameter handed to AddLayerEx and the one expected after
// MLP_Finish.
struct ParamCase {
  std::int32_t code;
  double given;
  double after;
};

TEST(Builder, FinishCompletesTheParametersByCode) {
  // A parameter of 0 counts as not given and takes the default of its code: 0.01 for 2 and 3, 1
  // for 4 and 9, 0.1 for 6, 7 and 8. Code 1 always ends with 0, even if 0.5 was given. Codes 0, 5,
  // 10 and -3 keep what they got.
  const std::vector<ParamCase> cases = {
      {1, 0.5, 0.0},  {1, 0.0, 0.0},  {1, -2.0, 0.0}, {2, 0.0, 0.01}, {2, 0.3, 0.3},  {3, 0.0, 0.01},
      {3, -0.2, -0.2}, {4, 0.0, 1.0}, {4, 2.5, 2.5},  {9, 0.0, 1.0},  {9, 0.5, 0.5},  {6, 0.0, 0.1},
      {6, 2.0, 2.0},  {7, 0.0, 0.1},  {7, 3.0, 3.0},  {8, 0.0, 0.1},  {8, -1.0, -1.0}, {5, 0.0, 0.0},
      {5, 0.7, 0.7},  {0, 0.0, 0.0},  {0, 1.5, 1.5},  {10, 0.0, 0.0}, {-3, 0.2, 0.2},
  };
  const int n = static_cast<int>(cases.size());
  std::vector<std::int32_t> codes;
  std::vector<double> params;
  for (const ParamCase& c : cases) {
    codes.push_back(c.code);
    params.push_back(c.given);
  }
  // A single layer holds all the cases, one per neuron, so the number of outputs has to equal the
  // number of cases.
  MLP_FNN net(3, n, 1);
  net.AddLayerEx(n, codes.data(), params.data());
  net.MLP_Finish();
  for (int j = 0; j < n; ++j) {
    SCOPED_TRACE("code " + std::to_string(cases[j].code) + " given " + std::to_string(cases[j].given));
    EXPECT_EQ(net.layers[0]->act_param[j], cases[j].after);
  }
  // Applying the defaults again changes nothing more.
  net.MLP_Finish();
  for (int j = 0; j < n; ++j) EXPECT_EQ(net.layers[0]->act_param[j], cases[j].after);
}

// ---------------------------------------------------------------------------
// Weight draws.

// Every weight of layer l, in storage order, equals a replayed deviate times
// scale[j] of its neuron j.
void ExpectRowsAreScaledDeviates(const MLP_FNN& net, const std::vector<std::vector<double>>& scales) {
  // Draws from the default generator, so the caller must first seed it as it was before
  // MLP_Finish. The loops have to run by layer, neuron and value, the order of the draws.
  // Afterwards the generator stands just past the last weight, which the caller relies on.
  for (int l = 0; l < net.nlayer; ++l) {
    const MLP_Layer& layer = *net.layers[l];
    for (int j = 0; j < layer.nneuron; ++j) {
      // k runs to nin inclusive, as a row holds nin + 1 values with the bias first. With 4 inputs,
      // value 1 of neuron 2 is at 2 * 5 + 1 = 11.
      for (int k = 0; k <= layer.nin; ++k) {
        const double want = RandNormal() * scales[l][j];
        ASSERT_EQ(Bits(layer.weights[j * (layer.nin + 1) + k]), Bits(want))
            << "layer " << l << " neuron " << j << " value " << k;
        // A weight of exactly 0 would suggest a slot that was never drawn.
        ASSERT_NE(layer.weights[j * (layer.nin + 1) + k], 0.0);
      }
    }
  }
}

TEST(Builder, RowsAreDeviatesTimesGainOverRootOfInputs) {
  // First layer: 4 inputs, so s = 2; second layer: 9 inputs, so s = 3.
  const std::vector<std::int32_t> codes1 = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Adds 0, 12 and -1 to show that codes without a gain of their own use 1. The gain is 2 for
  // codes 1 to 3, 3.5777 for 6, 1.6437 for 9 and 1 for the rest.
  const std::vector<std::int32_t> codes2 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 12, -1};
  const std::vector<double> params1(9, 0.0);
  const std::vector<double> params2(12, 0.0);
  const std::vector<std::vector<double>> scales = {
      {2.0 / 2, 2.0 / 2, 2.0 / 2, 1.0 / 2, 1.0 / 2, 3.5777 / 2, 1.0 / 2, 1.0 / 2, 1.6437 / 2},
      {2.0 / 3, 2.0 / 3, 2.0 / 3, 1.0 / 3, 1.0 / 3, 3.5777 / 3, 1.0 / 3, 1.0 / 3, 1.6437 / 3, 1.0 / 3, 1.0 / 3,
       1.0 / 3},
  };
  MLP_FNN net(4, 12, 2);
  net.AddLayerEx(9, codes1.data(), params1.data());
  net.AddLayerEx(12, codes2.data(), params2.data());
  RandSeed(20240611u);
  net.MLP_Finish();
  // Taken before the generator is seeded again, this is the deviate that follows the last weight.
  // If the replay of 45 + 120 = 165 weights is then followed by the same value, MLP_Finish drew
  // neither more nor fewer.
  const double next = RandNormal();
  RandSeed(20240611u);
  ExpectRowsAreScaledDeviates(net, scales);
  // Exactly nparam deviates were drawn.
  EXPECT_EQ(Bits(RandNormal()), Bits(next));
}

// Adds a hidden and an output layer of the given sizes and codes (parameters left
// to their defaults), then seeds the stream and draws the weights.
void FinishTwoLayers(MLP_FNN& net, int nhidden, std::int32_t hidden_code, int nout, std::int32_t out_code,
                     std::uint32_t seed) {
  // Both layers are added before seeding, so the first deviate after the seed goes to the first
  // weight MLP_Finish draws.
  net.AddLayer(nhidden, hidden_code, 0.0);
  net.AddLayer(nout, out_code, 0.0);
  RandSeed(seed);
  net.MLP_Finish();
}

TEST(Builder, TwoThreeOneNetworkDrawsThirteenDeviatesInParameterOrder) {
  MLP_FNN net(2, 1, 2);
  FinishTwoLayers(net, 3, 0, 1, 0, 77u);
  // 3 neurons of 3 values and 1 of 4 give 13 parameters; the work size is 2 * 2 + 5 * 4 = 24.
  EXPECT_EQ(net.nparam, 13);
  EXPECT_EQ(net.work_size, 24);
  EXPECT_EQ(net.MemSize(), 248);
  const double after = RandNormal();

  RandSeed(77u);
  std::vector<double> deviates;
  // One more than the 13 parameters: the last must equal the deviate drawn right after MLP_Finish.
  for (int k = 0; k < 14; ++k) deviates.push_back(RandNormal());
  EXPECT_EQ(Bits(deviates[13]), Bits(after));
  for (int k = 0; k < 13; ++k) {
    // The hidden rows (bias, w1, w2) take the first nine, the output row the rest.
    const double scale = k < 9 ? 1.0 / std::sqrt(2.0) : 1.0 / std::sqrt(3.0);
    const double* stored = k < 9 ? &net.layers[0]->weights[k] : &net.layers[1]->weights[k - 9];
    EXPECT_EQ(Bits(*stored), Bits(deviates[k] * scale)) << "parameter " << k;
    // ParamPtr numbers the parameters across layers in storage order, so parameter 9 is the first
    // value of the second layer.
    EXPECT_EQ(net.ParamPtr(k), stored);
  }
}

TEST(Builder, FinishAgainRedrawsFromTheCurrentState) {
  // 3 inputs, 4 hidden neurons and 2 outputs make 16 + 10 = 26 parameters, so two calls of
  // MLP_Finish use up 52 deviates.
  MLP_FNN net(3, 2, 2);
  FinishTwoLayers(net, 4, 6, 2, 9, 5u);
  std::vector<double> first;
  for (int k = 0; k < net.nparam; ++k) first.push_back(*net.ParamPtr(k));
  // Weights changed by training are replaced.
  *net.ParamPtr(3) = 100.0;
  net.MLP_Finish();
  std::vector<double> second;
  for (int k = 0; k < net.nparam; ++k) second.push_back(*net.ParamPtr(k));
  // The second draw continues the stream: same scales, the next deviates.
  RandSeed(5u);
  std::vector<double> deviates;
  for (int k = 0; k < 2 * net.nparam; ++k) deviates.push_back(RandNormal());
  for (int k = 0; k < net.nparam; ++k) {
    // The first 16 parameters belong to the hidden layer, with code 6 and 3 inputs; the others
    // have code 9 and 4 inputs, whose root is 2.
    const double scale = k < 16 ? 3.5777 / std::sqrt(3.0) : 1.6437 / 2.0;
    EXPECT_EQ(Bits(first[k]), Bits(deviates[k] * scale)) << k;
    EXPECT_EQ(Bits(second[k]), Bits(deviates[net.nparam + k] * scale)) << k;
  }
  // Rebuilding from the same state reproduces the network exactly.
  MLP_FNN again(3, 2, 2);
  FinishTwoLayers(again, 4, 6, 2, 9, 5u);
  for (int k = 0; k < net.nparam; ++k) EXPECT_EQ(Bits(*again.ParamPtr(k)), Bits(first[k]));
}

// ---------------------------------------------------------------------------
// A built network saved and loaded through the entry points.

TEST(Builder, SavedNetworkLoadsAndPredictsBitForBit) {
  // Mixes activation codes, parameters and scaler types, so that a field lost or swapped in the
  // file changes some output. Input 1 keeps its default scaler.
  MLP_FNN net(3, 2, 3);
  const std::int32_t codes1[5] = {1, 4, 6, 8, 9};
  const double params1[5] = {0.0, 1.5, 0.7, 0.9, 2.0};
  net.AddLayerEx(5, codes1, params1);
  net.AddLayer(4, 7, 0.6);
  const std::int32_t codes2[2] = {6, 2};
  const double params2[2] = {1.2, 0.05};
  net.AddLayerEx(2, codes2, params2);
  net.SetInputScaler(0, {1, 0.5, 2.0});
  net.SetInputScaler(2, {2, -0.25, 0.75});
  net.SetOutputScaler(0, {3, 1.0, 4.0});
  net.SetOutputScaler(1, {0, 10.0, 0.5});
  RandSeed(99u);
  net.MLP_Finish();
  // Has to follow MLP_Finish, which redraws the parameters and would discard weights set earlier.
  net.InitOutput(0, 1.2);

  TempDir dir;
  const std::string path = dir.File("built.fnn");
  ASSERT_EQ(net.ToFile(path.c_str()), 0);
  FNN_Handle* h = FNN_FromFile(path.c_str());
  ASSERT_NE(h, nullptr);
  std::vector<double> work(static_cast<std::size_t>(net.work_size));
  const double inputs[4][3] = {{1.0, 2.0, 3.0}, {0.25, -4.0, 0.5}, {9.0, 0.0, 1e-3}, {4.0, 7.5, 2.0}};
  for (const auto& x : inputs) {
    double want[2] = {0, 0};
    // Starts unlike want, so an output that the loaded model leaves unwritten shows up as a
    // difference.
    double got[2] = {1, 1};
    // The status is compared and not required to be 0: an input outside a scaler's domain must
    // fail the same way in both networks.
    const int status = net.Predict(x, want, work.data(), nullptr);
    EXPECT_EQ(FNN_Predict(h, 3, x, 2, got), status);
    EXPECT_EQ(Bits(got[0]), Bits(want[0]));
    EXPECT_EQ(Bits(got[1]), Bits(want[1]));
  }
  FNN_Delete(h);

  // The file holds exactly what ToMem writes.
  std::vector<unsigned char> blob(static_cast<std::size_t>(net.MemSize()));
  ASSERT_EQ(net.ToMem(blob.data()), static_cast<int>(blob.size()));
  const std::vector<unsigned char> file = ReadFile(path);
  // The 4 extra bytes are the length in front of the blob.
  ASSERT_EQ(file.size(), blob.size() + 4);
  EXPECT_EQ(std::vector<unsigned char>(file.begin() + 4, file.end()), blob);
}

TEST(Builder, AGeneratorObjectGivesTheWeightsOfTheDefaultAndLeavesTheDefaultAlone) {
  // Builds the same network each time, so only the source of the deviates differs; null stands for
  // the default generator.
  auto build = [](RandomGenerator* generator) {
    MLP_FNN net(3, 2, 3);
    net.AddLayer(7, kActTanh, 0.0);
    net.AddLayer(5, kActRectifier, 0.0);
    net.AddLayer(2, kActLinear, 0.0);
    if (generator != nullptr) {
      net.MLP_Finish(*generator);
    } else {
      net.MLP_Finish();
    }
    std::vector<double> weights;
    for (int k = 0; k < net.nparam; ++k) weights.push_back(*net.ParamPtr(k));
    return weights;
  };
  RandSeed(4321u);
  const std::vector<double> by_default = build(nullptr);
  // Records where the default generator stands after the draws, to compare with the object's
  // position later.
  const std::uint32_t default_next = RandUInt32();

  // Gives the default generator another seed before the object is used. Had MLP_Finish(generator)
  // drawn from the default, its next value would no longer be the first one of seed 99.
  RandSeed(99u);
  RandomGenerator generator(4321u);
  const std::vector<double> by_object = build(&generator);
  ASSERT_EQ(by_object.size(), by_default.size());
  for (std::size_t k = 0; k < by_default.size(); ++k) EXPECT_EQ(Bits(by_object[k]), Bits(by_default[k])) << k;
  EXPECT_EQ(generator.UInt32(), default_next) << "the same number of draws";
  RandomGenerator untouched(99u);
  EXPECT_EQ(RandUInt32(), untouched.UInt32()) << "the default generator was not drawn from";
}

}  // namespace
}  // namespace fnn_test
