// MLP training support: parameter steps with decay and the max-norm constraint,
// the weight norm, parameter addresses, output initialisation and the inverse
// activations.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/elementary.hpp>
#include <fnn/diag.hpp>
#include <fnn/mlp.hpp>
#include <fnn/train_settings.hpp>

#include "tests/support/test_support.hpp"
#include "util/elementary.hpp"
#include "util/number_text.hpp"
#include "util/simd.hpp"

namespace fnn_test {
using namespace fnn;  // the interface under test
namespace {

using Rows = std::vector<std::vector<double>>;  // one layer's rows, bias first

// A network of linear neurons whose layers hold exactly the given rows.
std::unique_ptr<MLP_FNN> NetWithRows(int ninp, const std::vector<Rows>& layers) {
  // The output count is taken from the last layer's rows. Each row must hold one value more than
  // its layer has inputs, or the values after it land on the wrong parameters.
  auto net = std::make_unique<MLP_FNN>(ninp, static_cast<int>(layers.back().size()),
                                       static_cast<int>(layers.size()));
  for (const Rows& rows : layers) net->AddLayer(static_cast<int>(rows.size()), 0, 0.0);
  // The rows are written after the network is finished, so they replace whatever weights it was
  // set up with.
  net->MLP_Finish();
  int k = 0;
  // Layer by layer, neuron by neuron, bias first: the order in which ParamPtr numbers the
  // parameters.
  for (const Rows& rows : layers) {
    for (const auto& row : rows) {
      for (double w : row) *net->ParamPtr(k++) = w;
    }
  }
  // Confirms that the rows covered the whole parameter vector; with too few, some weights would
  // keep their initial values.
  EXPECT_EQ(k, net->nparam);
  return net;
}

// Returns copies, so a snapshot taken before a step stays valid for comparison after the weights
// have changed.
std::vector<double> Params(MLP_FNN& net) {
  std::vector<double> p;
  for (int k = 0; k < net.nparam; ++k) p.push_back(*net.ParamPtr(k));
  return p;
}

// The debug switches as they were, restored after each test.
class WithDebugBits : public ::testing::Test {
 protected:
  // SetDebugBits hands back the previous switches, which are kept for TearDown. Each test starts
  // with all switches off and turns on what it needs.
  void SetUp() override { saved_ = SetDebugBits(0); }
  void TearDown() override { SetDebugBits(saved_); }

 private:
  std::uint32_t saved_ = 0;
};

// ---------------------------------------------------------------------------
// Update

using UpdateTest = WithDebugBits;

TEST_F(UpdateTest, DecayHalvesInputWeightsAndLeavesBiases) {
  auto net = NetWithRows(2, {{{0.5, 1.0, -2.0}, {-1.5, 0.25, 3.0}, {2.0, -0.75, 0.125}}, {{-3.0, 1.0, 2.0, -1.0}}});
  TrainSettings settings;
  settings.decay_divisor = 4.0;
  // Far above every row's length, so the max-norm constraint cannot interfere with the decay being
  // measured.
  settings.max_norm = 100.0;
  settings.weight_decay = 1.0;
  net->SetTrainSettings(&settings);
  const std::vector<double> before = Params(*net);
  // With a zero step, decay is the only thing that can move a weight.
  const std::vector<double> zero(static_cast<std::size_t>(net->nparam), 0.0);
  net->Update(zero.data(), 2.0);  // h = 1 - (2 * 1) / 4 = 0.5
  const std::vector<double> after = Params(*net);
  // Layer 1 has three rows of three values, starting at 0, 3 and 6; layer 2's single row starts at
  // 9.
  const std::vector<int> biases = {0, 3, 6, 9};
  for (int k = 0; k < net->nparam; ++k) {
    const bool bias = std::find(biases.begin(), biases.end(), k) != biases.end();
    EXPECT_EQ(after[k], bias ? before[k] : before[k] / 2) << k;
  }
}

TEST_F(UpdateTest, StepsEveryParameterInOrderWithTheDecayMultiplier) {
  auto net = NetWithRows(2, {{{0.5, 1.0, -2.0}, {-1.5, 0.25, 3.0}}, {{-3.0, 1.0, 2.0}}});
  TrainSettings settings;
  settings.decay_divisor = 1.5;
  settings.max_norm = 100.0;
  settings.weight_decay = 0.2;
  net->SetTrainSettings(&settings);
  const std::vector<double> step = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7, -0.8, 0.9};
  const double rate = 0.3;
  // Evaluated in the same order as the expected update, since the comparison below is bit for bit.
  // The value is about 1 - 0.06 / 1.5 = 0.96.
  const double h = 1 - (rate * 0.2) / 1.5;
  const std::vector<double> before = Params(*net);
  // The rate enters only through the decay multiplier; the step itself is added unscaled.
  net->Update(step.data(), rate);
  const std::vector<double> after = Params(*net);
  for (int k = 0; k < 9; ++k) {
    // Both layers have two inputs, so all rows are three long and the biases sit at multiples of
    // 3. They take the step without decay.
    const double want = k % 3 == 0 ? before[k] + step[k] : h * before[k] + step[k];
    EXPECT_EQ(Bits(after[k]), Bits(want)) << k;
  }
}

TEST_F(UpdateTest, WithoutSettingsOrWithoutDivisorTheStepHasNoDecay) {
  const std::vector<double> step = {0.5, -0.25, 0.125};
  // A divisor of 0 must switch decay off rather than be divided by. The decay of 7 and the rate of
  // 3 are large enough that any use of them would change the results clearly.
  for (bool attach : {false, true}) {
    SCOPED_TRACE(attach ? "divisor 0" : "no settings");
    auto net = NetWithRows(2, {{{0.5, 1.0, -2.0}}});
    TrainSettings settings;
    settings.decay_divisor = 0.0;
    settings.max_norm = 10.0;
    settings.weight_decay = 7.0;
    if (attach) net->SetTrainSettings(&settings);
    net->Update(step.data(), 3.0);
    EXPECT_EQ(*net->ParamPtr(0), 1.0);
    EXPECT_EQ(*net->ParamPtr(1), 0.75);
    EXPECT_EQ(*net->ParamPtr(2), -1.875);
  }
  // The limit without settings is the constructor's 4.
  auto net = NetWithRows(2, {{{1.0, 3.0, 4.0}}});
  const std::vector<double> zero(3, 0.0);
  net->Update(zero.data(), 1.0);
  // The input weights 3 and 4 have length 5. Scaling by 4 / 5 brings them to the limit: 2.4 and
  // 3.2.
  EXPECT_DOUBLE_EQ(*net->ParamPtr(1), 2.4);
  EXPECT_DOUBLE_EQ(*net->ParamPtr(2), 3.2);
}

TEST_F(UpdateTest, MaxNormRescalesInputWeightsAndReportsUnderSwitchSix) {
  TrainSettings settings;
  settings.decay_divisor = 1.0;
  settings.max_norm = 4.0;
  settings.weight_decay = 0.0;
  const std::vector<double> zero(3, 0.0);
  for (bool report : {true, false}) {
    SCOPED_TRACE(report ? "switch 6 on" : "switch 6 off");
    // Either switch 6 alone is on, or every switch except it, which shows that the report depends
    // on this switch and no other.
    SetDebugBits(report ? 1u << 6 : ~(1u << 6));
    auto net = NetWithRows(2, {{{1.0, 3.0, 4.0}}});
    net->SetTrainSettings(&settings);
    CapturedLog log;
    net->Update(zero.data(), 1.0);
    // The bias neither counts towards the length nor is scaled.
    EXPECT_EQ(*net->ParamPtr(0), 1.0);
    EXPECT_DOUBLE_EQ(*net->ParamPtr(1), 2.4);
    EXPECT_DOUBLE_EQ(*net->ParamPtr(2), 3.2);
    // The report gives the length before rescaling and counts layers and neurons from 1. The
    // rescaling itself happens whether or not it is reported.
    EXPECT_EQ(log.Text(), report ? "   Max-norm weight constraint exceeded, layer 1 neuron 1 largest 5\n" : "");
    EXPECT_EQ(log.Errors(), 0);
    EXPECT_EQ(log.Warnings(), 0);
  }
}

TEST_F(UpdateTest, ALengthEqualToTheLimitIsKept) {
  SetDebugBit(6);
  TrainSettings settings;
  // sqrt(9 + 16) is exactly 5, so this row sits on the limit. The comparison must be strict for
  // the row to stay unchanged and unreported.
  settings.max_norm = 5.0;
  settings.weight_decay = 0.0;
  auto net = NetWithRows(2, {{{1.0, 3.0, 4.0}}});
  net->SetTrainSettings(&settings);
  CapturedLog log;
  const std::vector<double> zero(3, 0.0);
  net->Update(zero.data(), 1.0);
  EXPECT_EQ(*net->ParamPtr(1), 3.0);
  EXPECT_EQ(*net->ParamPtr(2), 4.0);
  EXPECT_EQ(log.Text(), "");
}

struct ReportCase {
  const char* name;
  int ninp;
  std::vector<Rows> layers;
  double max_norm;
  const char* message;  // the report, or "" for none
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

// Keeps the debug switches like WithDebugBits, but derives from TestWithParam because TEST_P needs
// a fixture with a parameter. Switch 6 is on for every case.
class MaxNormReport : public ::testing::TestWithParam<ReportCase> {
 protected:
  void SetUp() override { saved_ = SetDebugBits(1u << 6); }
  void TearDown() override { SetDebugBits(saved_); }

 private:
  std::uint32_t saved_ = 0;
};

TEST_P(MaxNormReport, NamesTheLargestNeuronBeforeRescaling) {
  const ReportCase& c = GetParam();
  auto net = NetWithRows(c.ninp, c.layers);
  TrainSettings settings;
  settings.max_norm = c.max_norm;
  settings.weight_decay = 0.0;
  net->SetTrainSettings(&settings);
  CapturedLog log;
  const std::vector<double> zero(static_cast<std::size_t>(net->nparam), 0.0);
  // The zero step and zero decay leave the rows as the case gives them, so the reported length can
  // be worked out from the case by hand.
  net->Update(zero.data(), 1.0);
  EXPECT_EQ(log.Text(), c.message);
  // Every neuron ends within the limit.
  for (int l = 0; l < net->nlayer; ++l) {
    const MLP_Layer& layer = *net->layers[l];
    for (int j = 0; j < layer.nneuron; ++j) {
      double q = 0;
      // A row is nin + 1 values wide. The sum starts at index 1 to leave out the bias.
      const double* w = layer.weights.data() + j * (layer.nin + 1);
      for (int k = 1; k <= layer.nin; ++k) q += w[k] * w[k];
      // The small factor allows for rounding in the rescaling and in the square root taken here.
      EXPECT_LE(std::sqrt(q), c.max_norm * (1 + 1e-15));
    }
  }
}

// A step gives at most one report, for the largest row of the whole network, and on a tie the
// earlier row wins. In SecondLayer, one row of layer 1 has length 5, but only the first length of
// 10 in layer 2 is named. The digits come from sqrt(1.5^2 + 2.5^2) = sqrt(8.5), shown as 2.91548.
// In BiasesDoNotCount the weights have length 1.41, so the bias of 100 triggers nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaxNormReport,
    ::testing::Values(
        ReportCase{"TieKeepsTheEarlierNeuron", 2, {{{0, 3, 4}, {0, 4, 3}}}, 4.0,
                   "   Max-norm weight constraint exceeded, layer 1 neuron 1 largest 5\n"},
        ReportCase{"LaterLargerNeuron", 2, {{{0, 3, 4}, {0, 0, 6}}}, 4.0,
                   "   Max-norm weight constraint exceeded, layer 1 neuron 2 largest 6\n"},
        ReportCase{"TieAcrossLayers", 2, {{{0, 3, 4}, {0, 1, 1}}, {{0, 4, 3}}}, 4.0,
                   "   Max-norm weight constraint exceeded, layer 1 neuron 1 largest 5\n"},
        ReportCase{"SecondLayer", 2, {{{9, 1, 1}, {9, 3, 4}}, {{0, 1, 2}, {5, 6, 8}, {0, 8, 6}}}, 4.0,
                   "   Max-norm weight constraint exceeded, layer 2 neuron 2 largest 10\n"},
        ReportCase{"SixSignificantDigits", 2, {{{0, 1.5, 2.5}}}, 2.0,
                   "   Max-norm weight constraint exceeded, layer 1 neuron 1 largest 2.91548\n"},
        ReportCase{"BiasesDoNotCount", 2, {{{100, 1, 1}}}, 4.0, ""}),
    [](const ::testing::TestParamInfo<ReportCase>& case_info) { return case_info.param.name; });

TEST_F(UpdateTest, SettingsLimitIsCopiedOnceAndDecayIsReadEachTime) {
  auto net = NetWithRows(2, {{{0.0, 3.0, 4.0}}});
  TrainSettings settings;
  settings.max_norm = 10.0;
  settings.weight_decay = 0.0;
  net->SetTrainSettings(&settings);
  EXPECT_EQ(net->max_norm, 10.0);
  // The network keeps a pointer to the settings but its own copy of the limit. The settings must
  // therefore outlive every Update made while they are attached.
  EXPECT_EQ(net->train_settings, &settings);
  settings.max_norm = 1.0;  // not seen until attached again
  const std::vector<double> zero(3, 0.0);
  net->Update(zero.data(), 1.0);
  EXPECT_EQ(*net->ParamPtr(1), 3.0);
  settings.weight_decay = 0.5;  // seen at once: h = 1 - 1 * 0.5 / 1
  net->Update(zero.data(), 1.0);
  EXPECT_EQ(*net->ParamPtr(1), 1.5);
  // Attaching again copies the limit of 1. The row is now (1.5, 2) with length 2.5, so the next
  // update scales it by 0.4 to (0.6, 0.8). The decay is set to 0 only after attaching and is still
  // seen.
  net->SetTrainSettings(&settings);
  settings.weight_decay = 0.0;
  net->Update(zero.data(), 1.0);
  EXPECT_DOUBLE_EQ(*net->ParamPtr(1), 0.6);
  EXPECT_DOUBLE_EQ(*net->ParamPtr(2), 0.8);
}

// The step as a plain loop over every weight, each neuron's squared norm summed
// alongside, the row shrunk beyond the limit and the largest one reported.
void StepRowByRow(MLP_FNN& net, const double* step, double h) {
  // Lengths are compared as squares. A limit of 1e200 squares to infinity, which no row can
  // exceed, and 1e-300 squares to 0, which shrinks any row with a positive sum to zero.
  const double limit = net.max_norm * net.max_norm;
  double largest = 0;
  int largest_layer = 0, largest_neuron = 0;
  const double* s = step;
  for (int l = 0; l < net.nlayer; ++l) {
    MLP_Layer& layer = *net.layers[l];
    const std::size_t row = static_cast<std::size_t>(layer.nin) + 1;
    for (int j = 0; j < layer.nneuron; ++j) {
      double* w = layer.weights.data() + static_cast<std::size_t>(j) * row;
      // The bias takes the step only: no decay, and no share in the norm.
      w[0] = w[0] + s[0];
      double q = 0;
      for (int k = 1; k <= layer.nin; ++k) {
        w[k] = h * w[k] + s[k];
        // Added up in index order, because another order could round differently and the results
        // are compared bit for bit.
        q = q + w[k] * w[k];
      }
      // Recorded before the row is shrunk, so the report shows the excess. The strict comparison
      // keeps the earlier neuron on a tie, and a NaN sum never becomes the largest.
      if (q > largest) {
        largest = q;
        largest_layer = l;
        largest_neuron = j;
      }
      // False for a NaN sum, so such a row is left as stepped. An infinite sum over a finite limit
      // gives a factor of 0: finite weights become zero and infinite ones become NaN.
      if (q > limit) {
        const double shrink = fnn::math::Sqrt(limit / q);
        for (int k = 1; k <= layer.nin; ++k) w[k] = w[k] * shrink;
      }
      // The step vector has the layout of the parameters, so it advances by a full row, bias
      // included.
      s += row;
    }
  }
  // One report after all layers are done. Its text has to match the library's exactly, since the
  // two logs are compared as strings.
  if (largest > limit) {
    char shown[32];
    FormatNumber(std::sqrt(largest), 6, shown, sizeof shown);
    MsgPrint(1, "   Max-norm weight constraint exceeded, layer %d neuron %d largest %s\n", largest_layer + 1,
             largest_neuron + 1, shown);
  }
}

// The step takes a neuron's weights side by side and sums its norm only where
// the largest square leaves it in doubt: every weight and the report are those
// of the plain loop on every level, for limits far above the rows, infinite,
// exactly at a row's norm, just below it and near underflow, and for rows
// holding NaN, infinity, squares that overflow and squares that underflow. The
// input counts leave every remainder of the vector lengths; a layer of 70
// neurons is stepped in two blocks.
TEST_F(UpdateTest, StepsOnEveryLevelGiveThePlainLoopsBits) {
  SetDebugBit(6);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A fixed seed keeps the weights and steps the same from run to run.
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> any(-1.0, 1.0);
  // Each layer's neuron count is the next layer's input count.
  const std::vector<int> widths = {1, 3, 4, 5, 7, 8, 9, 13, 17, 64, 70, 2};
  const fnn::simd::Level levels[] = {fnn::simd::Level::kPlain, fnn::simd::Level::kAvx2, fnn::simd::Level::kAvx512};
  // 0.0 means that no special value is planted. A weight of 1e160 is finite, but its square is
  // beyond the range of a double, so the row's sum overflows.
  for (double special : {0.0, nan, inf, -inf, 1e160, 1e-170}) {
    std::vector<Rows> layers;
    for (std::size_t l = 1; l < widths.size(); ++l) {
      Rows rows(static_cast<std::size_t>(widths[l]), std::vector<double>(static_cast<std::size_t>(widths[l - 1]) + 1));
      for (auto& row : rows) {
        for (double& w : row) w = any(gen);
      }
      // One weight of the layer's first and last neurons (the last of 70 in a
      // second block of rows stepped together).
      if (special != 0) rows[0][static_cast<std::size_t>(widths[l - 1] + 1) / 2] = special;
      // The last input weight of the last row. In the first row the special value goes near the
      // middle, at (nin + 1) / 2, which is at least 1 and so never the bias.
      if (special != 0) rows.back()[static_cast<std::size_t>(widths[l - 1])] = special;
      layers.push_back(rows);
    }
    std::vector<double> step;
    for (const Rows& rows : layers) {
      for (const auto& row : rows) {
        // One value per parameter, in parameter order, each within 0.1 of zero.
        for (std::size_t k = 0; k < row.size(); ++k) step.push_back(any(gen) * 0.1);
      }
    }
    const double rate = 0.1, decay = 0.03;
    const double h = 1 - rate * decay;  // as Step forms it
    // The norm after the step of the second neuron of the layer of 13 inputs,
    // for limits at and just below it.
    double q = 0;
    {
      // Walks to the parameter offset of the layer with 13 inputs. The layers before it hold 6 +
      // 16 + 25 + 42 + 64 + 81 + 130 = 364 values.
      std::size_t at = 0;
      std::size_t l = 0;
      for (; widths[l] != 13; ++l) {
        at += static_cast<std::size_t>(widths[l + 1]) * (static_cast<std::size_t>(widths[l]) + 1);
      }
      // Skips the first neuron's 13 weights and bias, giving 378. The second neuron is used
      // because special values are planted only in first and last rows, so its norm stays an
      // ordinary number in each round.
      at += 14;
      for (std::size_t k = 1; k <= 13; ++k) {
        // Formed and summed just as StepRowByRow does it, so that the limits derived from this
        // norm fall right at the edge of the comparison.
        const double v = h * layers[l][1][k] + step[at + k];
        q = q + v * v;
      }
    }
    const double norm = std::sqrt(q);
    for (double max_norm : {1e150, 1e200, norm, std::nextafter(norm, 0.0), norm * 0.5, 1.5, 0.2, 1e-160, 1e-300}) {
      for (fnn::simd::Level level : levels) {
        SCOPED_TRACE(::testing::Message()
                     << "special " << special << " limit " << max_norm << " level " << static_cast<int>(level));
        const fnn::simd::ScopedLevel cap(level);
        // Both networks are rebuilt for each combination, because a step changes the weights in
        // place.
        const std::unique_ptr<MLP_FNN> plain = NetWithRows(widths.front(), layers);
        const std::unique_ptr<MLP_FNN> stepped = NetWithRows(widths.front(), layers);
        // The limit is set directly, without settings; Step receives rate and decay as arguments.
        plain->max_norm = stepped->max_norm = max_norm;
        std::string want_text;
        {
          // The inner scope ends this log before the next one starts, so each text belongs to one
          // implementation.
          CapturedLog log;
          StepRowByRow(*plain, step.data(), h);
          want_text = log.Text();
        }
        CapturedLog log;
        stepped->Step(step.data(), rate, decay);
        EXPECT_EQ(log.Text(), want_text);
        for (int k = 0; k < plain->nparam; ++k) {
          // Bits are compared rather than values because NaN is unequal to itself and the two
          // zeros compare equal. Stopping at the first difference avoids a flood of failures.
          ASSERT_EQ(Bits(*plain->ParamPtr(k)), Bits(*stepped->ParamPtr(k))) << "parameter " << k;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// WeightNorm and ParamPtr

TEST(WeightNorm, SumsScaledSquaresOfInputWeightsPerLayer) {
  // Each layer gives its sum of squares times (nin + 1) / nin. Here that is 25 * 3 / 2 = 37.5,
  // with the bias of 7 left out.
  EXPECT_EQ(NetWithRows(2, {{{7.0, 3.0, 4.0}}})->WeightNorm(), 37.5);
  // Layer 1: Q = 1 + 4 + 0.25 + 9 + 16 + 1 = 31.25, (3 * 31.25) / 2; layer 2:
  // Q = 4 + 1 + 0.25, (4 * 5.25) / 3. Biases are left out.
  auto net = NetWithRows(2, {{{5.0, 1.0, -2.0}, {-5.0, 0.5, 3.0}, {9.0, 4.0, -1.0}}, {{-7.0, 2.0, -1.0, 0.5}}});
  EXPECT_EQ(net->WeightNorm(), (3 * 31.25) / 2 + (4 * 5.25) / 3);
}

TEST(ParamPtr, AddressesTheParameterVectorLayerByLayer) {
  auto net = NetWithRows(2, {{{5.0, 1.0, -2.0}, {-5.0, 0.5, 3.0}, {9.0, 4.0, -1.0}}, {{-7.0, 2.0, -1.0, 0.5}}});
  ASSERT_EQ(net->nparam, 13);
  // The indices probe both sides of the layer boundary: layer 1 holds 3 * 3 = 9 parameters, so 8
  // is its last and 9 is the first of layer 2.
  EXPECT_EQ(net->ParamPtr(0), &net->layers[0]->weights[0]);
  EXPECT_EQ(net->ParamPtr(8), &net->layers[0]->weights[8]);
  EXPECT_EQ(net->ParamPtr(9), &net->layers[1]->weights[0]);
  EXPECT_EQ(net->ParamPtr(12), &net->layers[1]->weights[3]);
  EXPECT_EQ(*net->ParamPtr(12), 0.5);
  // 13 is the first index past the end. The extreme values check that the lookup does not wrap
  // around on its way to null.
  for (int k : {13, 14, INT_MAX, -1, INT_MIN}) EXPECT_EQ(net->ParamPtr(k), nullptr) << k;
}

// ---------------------------------------------------------------------------
// InitOutput

struct InitCase {
  const char* name;
  std::int32_t code;
  double p;
  Scaler out;
  // Given in the units of the network's output, so it passes through the output scaler before the
  // activation is inverted.
  double target;
  double bias;  // expected; NaN: the network must stay unchanged
};

void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

class InitOutputTest : public ::testing::TestWithParam<InitCase> {};

TEST_P(InitOutputTest, SetsTheBiasAndQuartersTheInputWeights) {
  const InitCase& c = GetParam();
  // Output 1 of two, after a hidden layer of three.
  MLP_FNN net(2, 2, 2);
  net.AddLayer(3, 6, 1.0);
  // Output 0 is linear and output 1 carries the case's code, so mixing up the two outputs would
  // give a different bias.
  const std::int32_t codes[2] = {0, c.code};
  const double params[2] = {0.0, c.p};
  net.AddLayerEx(2, codes, params);
  net.SetOutputScaler(1, c.out);
  net.MLP_Finish();
  // Stored directly so that InitOutput sees the case's own parameter, whatever value the layer was
  // built with.
  net.layers[1]->act_param[1] = c.p;
  const std::vector<double> before = Params(net);
  net.InitOutput(1, c.target);
  const std::vector<double> after = Params(net);
  // The hidden layer takes 3 * (2 + 1) = 9 parameters and output 0 another 3 + 1 = 4, so the row
  // begins at 13.
  const int row = 9 + 4;  // output 1's row in the parameter vector
  for (int k = 0; k < net.nparam; ++k) {
    // Everything before the row, meaning the hidden layer and output 0, must stay untouched in
    // every case. For a rejected target the row itself must stay as well.
    if (std::isnan(c.bias) || k < row) {
      EXPECT_EQ(Bits(after[k]), Bits(before[k])) << k;
    } else if (k == row) {
      EXPECT_DOUBLE_EQ(after[k], c.bias);
    } else {
      // Multiplying by 0.25 only changes the exponent of such weights, so an exact comparison is
      // fair.
      EXPECT_EQ(Bits(after[k]), Bits(before[k] * 0.25)) << k;
    }
  }
}

const Scaler kIdentity = {0, 0.0, 1.0};
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The expected biases follow from undoing the scaler and then the activation. For the log scaler,
// ln(e^1.5) = 1.5 and (1.5 - 0.5) / 2 = 0.5. For the affine one, (4 - 1) / 4 = 0.75, where the
// tanh is 0.5; its inverse is ln(3) / 2, divided by the parameter 0.5. Targets at the edge are
// first moved inside by 0.01: 1.0 becomes 0.99, hence ln(99) / 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, InitOutputTest,
    ::testing::Values(InitCase{"LogisticAtOneHalf", 6, 1.0, kIdentity, 0.5, 0.0},
                      InitCase{"LogisticClampedAtOne", 6, 2.0, kIdentity, 1.0, fnn::Log(99.0) / 2.0},
                      InitCase{"RectifierNegativeWithoutSlope", 1, 0.0, kIdentity, -0.3, 0.0},
                      InitCase{"SoftplusBelowTheMargin", 9, 1.0, kIdentity, 0.005, fnn::Log(fnn::Exp(0.01) - 1)},
                      InitCase{"LinearIdentity", 0, 0.0, kIdentity, 3.25, 3.25},
                      InitCase{"LinearThroughALogScaler", 0, 0.0, {2, 0.5, 2.0}, fnn::Exp(1.5), 0.5},
                      InitCase{"TanhThroughAnAffineScaler", 7, 0.5, {0, 1.0, 4.0}, 4.0,
                               fnn::Log(1.5 / 0.5) * 0.5 / 0.5},
                      InitCase{"RejectedByTheScaler", 0, 0.0, {2, 0.0, 1.0}, -1.0, kNaN},
                      InitCase{"NegativeRejectedByTheRootScaler", 6, 1.0, {1, 0.0, 1.0}, -4.0, kNaN}),
    [](const ::testing::TestParamInfo<InitCase>& case_info) { return case_info.param.name; });

TEST(InitOutput, AnIndexOutsideTheOutputsChangesNothing) {
  auto net = NetWithRows(2, {{{5.0, 1.0, -2.0}, {-5.0, 0.5, 3.0}}});
  const std::vector<double> before = Params(*net);
  // The network has two outputs, so 2 is the first index past the end and -1 the last before the
  // start.
  net->InitOutput(2, 1.0);
  net->InitOutput(-1, 1.0);
  EXPECT_EQ(Params(*net), before);
}

// ---------------------------------------------------------------------------
// InverseActivation

// The value of a last-layer neuron of the code and p at weighted sum a, through
// the library's forward pass.
double Forward(std::int32_t code, double p, double a) {
  MLP_FNN net(1, 1, 1);
  net.AddLayer(1, code, p);
  net.MLP_Finish();
  net.layers[0]->act_param[0] = p;
  // With the bias set to a and the only weight at zero, the weighted sum is exactly a.
  net.layers[0]->weights[0] = a;
  net.layers[0]->weights[1] = 0.0;
  std::vector<double> work(static_cast<std::size_t>(net.work_size));
  const double x = 0.0;
  // Starts as NaN so that a pass that wrote no result could not be mistaken for a good one.
  double y = kNaN;
  EXPECT_EQ(net.Predict(&x, &y, work.data(), nullptr), 0);
  return y;
}

struct InverseCase {
  std::int32_t code;
  double p;
  double t;
  double y;  // the value the forward pass must give back: t, or t clamped
};

void PrintTo(const InverseCase& c, std::ostream* os) {
  *os << "code " << c.code << " p " << c.p << " t " << c.t;
}

class InverseRoundTrip : public ::testing::TestWithParam<InverseCase> {};

TEST_P(InverseRoundTrip, ForwardPassGivesTheTargetBack) {
  const InverseCase& c = GetParam();
  const double a = InverseActivation(c.code, c.p, c.t, 0.01);
  // Without a finite sum the forward pass would have nothing meaningful to give back, so the test
  // stops here.
  ASSERT_TRUE(std::isfinite(a)) << a;
  const double y = Forward(c.code, c.p, a);
  // e^t - 1 loses a few digits for small t; codes 7 and 8 pass through
  // tanh/atan and their inverses, code 8 also through two slightly different
  // values of pi.
  EXPECT_NEAR(y, c.y, 2e-14 * std::fabs(c.y) + (c.code == 7 || c.code == 8 ? 1e-13 : 0.0)) << "a " << a;
}

const double kLn2 = fnn::Log(2.0);

INSTANTIATE_TEST_SUITE_P(
    Codes, InverseRoundTrip,
    ::testing::Values(
        InverseCase{1, 0.1, 2.5, 2.5}, InverseCase{1, 0.1, -0.3, -0.3}, InverseCase{1, 0.0, -0.3, 0.0},
        InverseCase{2, 0.01, -0.02, -0.02}, InverseCase{3, 0.5, -1.0, -1.0}, InverseCase{3, 0.5, 0.0, 0.0},
        InverseCase{4, 1.5, 0.7, 0.7}, InverseCase{4, 1.5, -0.5, -0.5}, InverseCase{4, 1.5, -2.0, -1.49},
        InverseCase{4, 0.4, -0.3, -0.3}, InverseCase{5, 0.0, 1.2, 1.2}, InverseCase{5, 0.0, -1.0, -1.0},
        InverseCase{5, 0.0, -3.0, 0.01 - 1.7580942819999998}, InverseCase{6, 1.3, 0.2, 0.2},
        InverseCase{6, 1.3, 0.5, 0.5}, InverseCase{6, 0.1, 0.97, 0.97}, InverseCase{6, 1.3, 1.0, 0.99},
        InverseCase{6, 1.3, -1.0, 0.01}, InverseCase{7, 0.8, 0.1, 0.1}, InverseCase{7, 0.8, 0.5, 0.5},
        InverseCase{7, 2.0, 0.9, 0.9}, InverseCase{7, 0.8, 0.0, 0.005}, InverseCase{7, 0.8, 1.2, 0.995},
        InverseCase{8, 1.7, 0.1, 0.1}, InverseCase{8, 1.7, 0.5, 0.5}, InverseCase{8, 0.3, 0.9, 0.9},
        InverseCase{8, 1.7, 1.0, (1.570796326795 - 0.01) * 0.31830988618379 + 0.5},
        InverseCase{9, 1.0, 0.3, 0.3}, InverseCase{9, 1.0, 2.0, 2.0}, InverseCase{9, 1.0, 50.0, 50.0},
        InverseCase{9, 1.0, 700.0, 700.0}, InverseCase{9, 1.0, 710.0, 710.0}, InverseCase{9, 1.0, 800.0, 800.0},
        InverseCase{9, 1.0, 0.005, 0.01}, InverseCase{9, 0.6, 0.3, 0.3}, InverseCase{9, 0.6, 0.69, 0.69},
        InverseCase{9, 0.6, 0.7, 0.7}, InverseCase{9, 0.6, 1.5, 1.5}, InverseCase{9, 0.6, 30.0, 30.0},
        InverseCase{9, 0.6, 750.0, 750.0}, InverseCase{9, 2.5, 0.7, 0.7}, InverseCase{9, 2.5, 1.0, 1.0},
        InverseCase{9, 2.5, 5.0, 5.0}, InverseCase{9, 3.0, kLn2 + 1e-4, kLn2 + 1e-4},
        InverseCase{9, 0.05, 3.0, 3.0}, InverseCase{9, 7.0, 2.0, 2.0}, InverseCase{9, 0.5, 1e6, 1e6},
        InverseCase{0, 0.0, -12.5, -12.5}, InverseCase{11, 3.0, 4.0, 4.0}, InverseCase{-1, 3.0, 0.25, 0.25}));

TEST(InverseActivation, SoftplusWithUnitSteepnessKeepsTheClosedForm) {
  for (double t : {0.01, 0.3, kLn2, 0.9, 2.0, 17.0, 300.0, 709.0}) {
    // Compared bit for bit, so at p = 1 any other way of computing the root would have to round
    // identically. For t = 2 the value is ln(6.389), about 1.855.
    EXPECT_EQ(Bits(InverseActivation(9, 1.0, t, 0.01)), Bits(fnn::Log(fnn::Exp(t) - 1) / 1.0)) << t;
  }
  // Where e^t overflows the value stays finite.
  for (double t : {709.8, 710.0, 1e4, 1e300}) EXPECT_EQ(InverseActivation(9, 1.0, t, 0.01), t) << t;
}

TEST(InverseActivation, SoftplusBelowLnTwoUsesTheNegativeSide) {
  // Below ln 2 the root is negative and the closed form is exact for every p.
  for (double p : {0.3, 2.0, 5.0}) {
    // e^0.4 - 1 is about 0.492, which is below 1, so its logarithm is negative, about -0.710. The
    // parameter only divides it: p = 2 gives about -0.355.
    const double a = InverseActivation(9, p, 0.4, 0.01);
    EXPECT_EQ(Bits(a), Bits(fnn::Log(fnn::Exp(0.4) - 1) / p));
    EXPECT_LT(a, 0.0);
  }
}

}  // namespace
}  // namespace fnn_test
