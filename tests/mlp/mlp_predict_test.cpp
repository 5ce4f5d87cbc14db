// The forward pass: activation forms, the work buffer, scalers and offsets.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/compiled.hpp>
#include <fnn/elementary.hpp>
#include <fnn/evaluator.hpp>
#include <fnn/mlp.hpp>

#include "mlp/mlp_compiled.hpp"
#include "tests/mlp/mlp_fixture.hpp"
#include "tests/support/test_support.hpp"
#include "util/simd.hpp"

namespace fnn_test {
using namespace fnn;  // the interface under test
namespace {

constexpr double kSentinel = 12345.678;  // marks work positions Predict must not write
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Runs one neuron (hidden or last) at weighted sum a; returns a, d, y from the
// work buffer.
struct Neuron {
  // Weighted sum, slope and activation value, in the order in which the work buffer holds them.
  double a, d, y;
};

Neuron RunNeuron(std::int32_t code, double p, double a, bool hidden) {
  auto net = RestoreMlp(MlpBlob(OneNeuron(code, p, hidden)));
  EXPECT_NE(net, nullptr);
  std::vector<double> work(static_cast<std::size_t>(net->work_size), kSentinel);
  // The network output is ignored, since in the hidden form it comes from the following layer. The
  // neuron's own value is read from the buffer instead.
  double y = 0;
  EXPECT_EQ(net->Predict(&a, &y, work.data(), nullptr), 0);
  // The neuron's block starts at 2 * ninp = 2: a, d, (gradient), y, (gradient).
  return {work[2], work[3], work[5]};
}

struct ActCase {
  std::int32_t code;
  double p;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter
// in failure messages.
void PrintTo(const ActCase& c, std::ostream* os) { *os << "code " << c.code << " p " << c.p; }

class ActivationTable : public ::testing::TestWithParam<ActCase> {};

TEST_P(ActivationTable, MatchesTheTableBitForBitInHiddenAndLastLayer) {
  const ActCase c = GetParam();
  for (bool hidden : {true, false}) {
    // Both zeros belong to the upper forms, as -0 >= 0 holds; the NaN fails that comparison and
    // takes the lower ones.
    for (double a : {0.0, -0.0, -0.75, -3.5, 1.25, 4.0, kNaN}) {
      SCOPED_TRACE("hidden " + std::to_string(hidden) + " a " + std::to_string(a));
      Neuron got = RunNeuron(c.code, c.p, a, hidden);
      double y = 0;
      double d = 0;
      // RefActivate asks whether the layer is the last one, RunNeuron whether it is hidden, hence
      // the negation.
      RefActivate(c.code, c.p, a, !hidden, &y, &d);
      // Bits are compared because == would reject equal NaNs and accept 0 for -0. This first check
      // also confirms that the sum reached the neuron unchanged.
      EXPECT_EQ(Bits(got.a), Bits(a));
      EXPECT_EQ(Bits(got.y), Bits(y));
      EXPECT_EQ(Bits(got.d), Bits(d));
    }
  }
}

// Codes 6 to 9 run with p = 1 and with other values, so a parameter dropped from a formula shows
// up. Codes 0, 10 and -1 are linear and must ignore their 5.0.
INSTANTIATE_TEST_SUITE_P(AllCodes, ActivationTable,
                         ::testing::Values(ActCase{1, 0.01}, ActCase{2, 0.3}, ActCase{3, 0.0}, ActCase{4, 1.7},
                                           ActCase{5, 0.4}, ActCase{6, 1.0}, ActCase{6, 2.5}, ActCase{7, 1.0},
                                           ActCase{7, 0.6}, ActCase{8, 1.0}, ActCase{8, 2.2}, ActCase{9, 1.0},
                                           ActCase{9, 0.5}, ActCase{9, 3.0}, ActCase{0, 5.0}, ActCase{10, 5.0},
                                           ActCase{-1, 5.0}));

// Values worked out by hand from the table.
struct HandCase {
  // Becomes part of the test's name, so it must be unique and use only letters, digits and
  // underscores.
  const char* name;
  std::int32_t code;
  double p;
  double a;
  bool hidden;
  // Expected activation value.
  double y;
  // Expected slope.
  double d;
};

void PrintTo(const HandCase& c, std::ostream* os) { *os << c.name; }

class HandValues : public ::testing::TestWithParam<HandCase> {};

TEST_P(HandValues, GiveTheHandComputedValueAndSlope) {
  const HandCase c = GetParam();
  Neuron got = RunNeuron(c.code, c.p, c.a, c.hidden);
  // The expected values are arranged differently from the formulas under test, so a few units in
  // the last place are allowed here instead of equal bits.
  EXPECT_DOUBLE_EQ(got.y, c.y);
  EXPECT_DOUBLE_EQ(got.d, c.d);
}

// Several rows separate forms that are easy to confuse. In softplus_adds_a_not_pa, p = 2 and a = 1
// give 1 + log(1 + exp(-2)); adding p * a would give 2 + log(1 + exp(-2)). The zero rows for codes
// 7 and 8 appear in both layer positions because only the last layer remaps the value: tanh_zero
// goes from 0 with slope 3 to 0.5 with slope 1.5.
INSTANTIATE_TEST_SUITE_P(
    Table, HandValues,
    ::testing::Values(
        HandCase{"relu_zero", 1, 0.01, 0.0, true, 0.0, 1.0},
        HandCase{"relu_negative", 3, 0.01, -2.0, true, -0.02, 0.01},
        HandCase{"relu_positive", 2, 0.01, 3.0, false, 3.0, 1.0},
        HandCase{"elu_negative", 4, 2.0, -1.0, true, 2.0 * (fnn::Exp(-1.0) - 1), 2.0 * fnn::Exp(-1.0)},
        HandCase{"selu_positive", 5, 9.0, 2.0, true, 2.1014, 1.0507},
        HandCase{"selu_negative_ignores_p", 5, 9.0, -1.0, true, 1.0507 * 1.67326 * (fnn::Exp(-1.0) - 1),
                 1.0507 * 1.67326 * fnn::Exp(-1.0)},
        HandCase{"logistic_zero", 6, 3.0, 0.0, true, 0.5, 0.75},
        HandCase{"tanh_zero_hidden", 7, 3.0, 0.0, true, 0.0, 3.0},
        HandCase{"tanh_zero_last", 7, 3.0, 0.0, false, 0.5, 1.5},
        HandCase{"tanh_positive_hidden", 7, 0.5, 1.0, true, std::tanh(0.5), 0.5 * (1 - std::tanh(0.5) * std::tanh(0.5))},
        HandCase{"atan_zero_hidden", 8, 2.0, 0.0, true, 0.0, 2.0},
        HandCase{"atan_zero_last", 8, 2.0, 0.0, false, 0.5, 2.0 * 0.31830988618379},
        HandCase{"atan_one_last", 8, 1.0, 1.0, false, fnn::Atan(1.0) * 0.31830988618379 + 0.5,
                 0.5 * 0.31830988618379},
        HandCase{"softplus_zero_right_slope", 9, 3.0, 0.0, true, fnn::Log(2.0), 1 - 3.0 / 2},
        HandCase{"softplus_adds_a_not_pa", 9, 2.0, 1.0, true, fnn::Log(1 + fnn::Exp(-2.0)) + 1,
                 2.0 / (fnn::Exp(-2.0) + 1) - 1},
        HandCase{"softplus_negative", 9, 2.0, -1.0, false, fnn::Log(1 + fnn::Exp(-2.0)),
                 2.0 * fnn::Exp(-2.0) / (fnn::Exp(-2.0) + 1)},
        HandCase{"linear_code_0", 0, 7.0, -2.5, false, -2.5, 1.0},
        HandCase{"linear_code_10", 10, 7.0, -2.5, true, -2.5, 1.0},
        HandCase{"linear_code_negative", -3, 7.0, 2.5, true, 2.5, 1.0}),
    [](const ::testing::TestParamInfo<HandCase>& case_info) { return std::string(case_info.param.name); });

TEST(Activation, NaNSumTakesTheNegativeForm) {
  // The upper forms would give the slopes 1 and 1.0507.
  EXPECT_EQ(RunNeuron(1, 0.25, kNaN, true).d, 0.25);
  // These slopes contain Exp(a) and so become NaN, unlike that of code 1, which is p alone.
  EXPECT_TRUE(std::isnan(RunNeuron(4, 2.0, kNaN, true).d));
  EXPECT_TRUE(std::isnan(RunNeuron(5, 1.0, kNaN, true).d));
}

TEST(Activation, SoftplusSlopeIsTheDerivativeOfItsValueOnBothSides) {
  const double h = 1e-6;
  for (double p : {0.5, 1.0, 2.0, 3.0}) {
    // No point lies within h of 0, where the form switches and the slope jumps unless p is 1. A
    // difference taken across that corner would match neither side.
    for (double a : {-2.0, -0.4, 0.3, 1.5}) {
      SCOPED_TRACE("p " + std::to_string(p) + " a " + std::to_string(a));
      const double slope = RunNeuron(9, p, a, true).d;
      // The truncation error falls with h squared and rounding adds roughly 1e-10, so both stay
      // well below the tolerance of 1e-7.
      const double central = (RunNeuron(9, p, a + h, true).y - RunNeuron(9, p, a - h, true).y) / (2 * h);
      EXPECT_NEAR(slope, central, 1e-7);
    }
  }
}

TEST(Predict, FillsTheWorkBufferAtItsPositionsAndLeavesTheGradientAreas) {
  NetDesc desc = Net231();
  // Input 0 becomes (1.5 - 0.5) / 2 = 0.5 and input 1 becomes log(2), so a plain scaler and a
  // transforming one are both seen in the buffer.
  desc.in = {{0, 0.5, 2.0}, {2, 0.0, 1.0}};
  auto net = RestoreMlp(MlpBlob(desc));
  ASSERT_NE(net, nullptr);
  std::vector<double> x = {1.5, 2.0};
  // 2 * 2 for the inputs, 5 * 3 for the hidden layer and 5 * 1 for the output make 24.
  std::vector<double> work(24, kSentinel);
  double y = 0;
  ASSERT_EQ(net->Predict(x.data(), &y, work.data(), nullptr), 0);

  // Scaled inputs at 0, 1.
  EXPECT_EQ(work[0], 0.5);
  EXPECT_EQ(work[1], fnn::Log(2.0));
  // Positions 2 and 3 follow the scaled inputs. The hidden block leaves 4 + 2 * 3 = 10 to 12 and 4
  // + 4 * 3 = 16 to 18, and the output block leaves 19 + 2 and 19 + 4.
  const std::vector<int> untouched = {2, 3, 10, 11, 12, 16, 17, 18, 21, 23};
  for (int i : untouched) EXPECT_EQ(work[i], kSentinel) << "position " << i;

  // Hidden layer block at 4: a at 4..6, d at 7..9, y at 13..15; output block at 19.
  const double u0 = 0.5, u1 = fnn::Log(2.0);
  // The sums use the weights of Net231 as literals, bias first and inputs in increasing order.
  // They are compared exactly, so both the order and the numbers must follow that network.
  const double a0 = 0.5 + 1.0 * u0 + -1.0 * u1;
  const double a1 = -0.25 + 0.5 * u0 + 2.0 * u1;
  const double a2 = 1.0 + -0.5 * u0 + 0.25 * u1;
  EXPECT_EQ(work[4], a0);
  EXPECT_EQ(work[5], a1);
  EXPECT_EQ(work[6], a2);
  double v[3], d[3];
  // The flag is false because this layer is hidden; for the code-7 neuron, true would remap the
  // value and halve the slope.
  RefActivate(1, 0.1, a0, false, &v[0], &d[0]);
  RefActivate(6, 1.5, a1, false, &v[1], &d[1]);
  RefActivate(7, 0.5, a2, false, &v[2], &d[2]);
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(Bits(work[7 + j]), Bits(d[j])) << j;
    EXPECT_EQ(Bits(work[13 + j]), Bits(v[j])) << j;
  }
  const double out = 0.125 + 1.0 * v[0] + -2.0 * v[1] + 0.5 * v[2];
  EXPECT_EQ(work[19], out);
  // The output neuron is linear, so its slope is 1 and its value equals its sum. The identity
  // output scaler then passes the same number on to y.
  EXPECT_EQ(work[20], 1.0);
  EXPECT_EQ(work[22], out);
  EXPECT_EQ(y, out);
}

TEST(Predict, AgreesBitForBitWithTheReferenceOnRandomNetworks) {
  // Layer widths around the four-row grouping of the weighted sums.
  const std::vector<std::vector<int>> shapes = {
      {1, 1}, {3, 4, 2}, {2, 5, 7, 3}, {4, 9, 8, 1}, {6, 13, 3, 6, 2}, {5, 32, 32, 4}};
  int cases = 0;
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
      // The shape index stays below 97, so every pair of shape and seed gets a network seed of its
      // own.
      NetDesc desc = RandomNet(shapes[s], seed * 97 + static_cast<unsigned>(s));
      auto net = RestoreMlp(MlpBlob(desc));
      ASSERT_NE(net, nullptr);
      std::vector<double> x;
      // The inputs take the values 0.25, 0.95, 1.65, 2.35 and 3.05. All are positive, so every
      // input scaler accepts them and a status of -1 can only come from an output.
      for (int i = 0; i < desc.ninp; ++i) x.push_back(0.25 + 0.7 * ((seed + 3 * i) % 5));
      std::vector<double> offsets;
      for (int j = 0; j < desc.noutp; ++j) offsets.push_back(0.5 * j - 1);
      // The whole buffer is compared later, so a stray write to an area Predict should leave alone
      // shows up as a lost sentinel.
      const std::vector<double> work_init(static_cast<std::size_t>(RefWorkSize(desc)), kSentinel);
      const std::vector<double> y_init(static_cast<std::size_t>(desc.noutp), -7.0);
      // Odd seeds add offsets and even seeds pass null, giving ten networks of each kind per
      // shape.
      const double* off = seed % 2 ? offsets.data() : nullptr;
      RefResult want = RefPredict(desc, x, off, work_init, y_init);

      std::vector<double> work = work_init;
      std::vector<double> y = y_init;
      // The size is asserted before Predict runs, since the buffer was sized by the reference's
      // formula and not by the model.
      ASSERT_EQ(net->work_size, static_cast<int>(work.size()));
      EXPECT_EQ(net->Predict(x.data(), y.data(), work.data(), off), want.status);
      for (std::size_t i = 0; i < work.size(); ++i) {
        ASSERT_EQ(Bits(work[i]), Bits(want.work[i])) << "shape " << s << " seed " << seed << " work " << i;
      }
      for (std::size_t j = 0; j < y.size(); ++j) {
        ASSERT_EQ(Bits(y[j]), Bits(want.y[j])) << "shape " << s << " seed " << seed << " y " << j;
      }
      ++cases;
    }
  }
  // Six shapes with twenty seeds each; a loop that ran short would fail here.
  EXPECT_EQ(cases, 120);
}

TEST(Predict, AddsOffsetsAlsoWhenAnOutputCannotBeUnscaled) {
  // Two linear outputs; output 1 takes a code-3 root of x0 - x1.
  NetDesc desc;
  desc.ninp = 2;
  desc.noutp = 2;
  desc.out = {{0, 0.0, 1.0}, {3, 0.0, 1.0}};
  desc.layers = {{2, {0, 0}, {0.0, 0.0}, {0.0, 1.0, 0.0, 0.0, 1.0, -1.0}}};
  auto net = RestoreMlp(MlpBlob(desc));
  ASSERT_NE(net, nullptr);
  std::vector<double> work(static_cast<std::size_t>(net->work_size));
  const double offsets[2] = {10.0, 100.0};

  // x0 - x1 is 9, whose root is 3. The second call adds 10 and 100 to freshly computed outputs,
  // giving 14 and 103, so nothing accumulates from the first call.
  double x_ok[2] = {4.0, -5.0};
  double y[2] = {0, 0};
  EXPECT_EQ(net->Predict(x_ok, y, work.data(), nullptr), 0);
  EXPECT_EQ(y[0], 4.0);
  EXPECT_EQ(y[1], 3.0);
  EXPECT_EQ(net->Predict(x_ok, y, work.data(), offsets), 0);
  EXPECT_EQ(y[0], 14.0);
  EXPECT_EQ(y[1], 103.0);

  // x0 - x1 = -5 is below the root's domain: -1, the value kept, offsets added.
  double x_bad[2] = {1.0, 6.0};
  EXPECT_EQ(net->Predict(x_bad, y, work.data(), offsets), -1);
  // Output 0 is still 1 + 10 = 11, and output 1 is the unrooted -5 + 100 = 95.
  EXPECT_EQ(y[0], 11.0);
  EXPECT_EQ(y[1], 95.0);
}

TEST(Predict, ARectifiedZeroUnderARootOutputScalerIsValid) {
  NetDesc desc = OneNeuron(1, 0.0, false);
  desc.out = {{3, 0.0, 1.0}};
  auto net = RestoreMlp(MlpBlob(desc));
  ASSERT_NE(net, nullptr);
  std::vector<double> work(static_cast<std::size_t>(net->work_size));
  double x = -2.0;  // slope 0 below zero: the neuron gives 0 * -2 = -0
  // The starting value shows that y was really written. The final comparison accepts a zero of
  // either sign.
  double y = 99;
  EXPECT_EQ(net->Predict(&x, &y, work.data(), nullptr), 0);
  EXPECT_EQ(y, 0.0);
}

TEST(Predict, AnInputOutsideItsDomainStopsBeforeAnyLayer) {
  NetDesc desc = Net231();
  desc.in = {{2, 0.0, 1.0}, {1, 0.0, 1.0}};
  auto net = RestoreMlp(MlpBlob(desc));
  ASSERT_NE(net, nullptr);
  std::vector<double> work(24, kSentinel);
  // Both inputs fail, so finding the second one in the buffer shows that the first failure did not
  // end the input loop.
  const double x[2] = {0.0, -1.0};  // log of 0 and root of -1
  double y = -7.0;
  const double offset = 1.0;
  EXPECT_EQ(net->Predict(x, &y, work.data(), &offset), -1);
  // A result of -6 would mean that the offset had been added after the failed input.
  EXPECT_EQ(y, -7.0);
  // Both inputs were still processed, untransformed.
  EXPECT_EQ(work[0], 0.0);
  EXPECT_EQ(work[1], -1.0);
  // The layers never ran, so everything behind the two scaled inputs still holds the sentinel.
  for (int i = 2; i < 24; ++i) EXPECT_EQ(work[i], kSentinel) << "position " << i;
}

TEST(Predict, LeavesTheModelUnchangedAndRepeats) {
  NetDesc desc = RandomNet({3, 6, 2}, 5);
  const std::vector<unsigned char> blob = MlpBlob(desc);
  auto net = RestoreMlp(blob);
  ASSERT_NE(net, nullptr);
  std::vector<double> work(static_cast<std::size_t>(net->work_size), 0.0);
  const double x[3] = {0.5, 1.5, 2.5};
  double y1[2], y2[2];
  // The random network may have an output its scaler refuses, so the two statuses are compared
  // with each other and not with 0. The second call also starts from the buffer the first one
  // filled, which must not influence it.
  int s1 = net->Predict(x, y1, work.data(), nullptr);
  int s2 = net->Predict(x, y2, work.data(), nullptr);
  EXPECT_EQ(s1, s2);
  EXPECT_EQ(Bits(y1[0]), Bits(y2[0]));
  EXPECT_EQ(Bits(y1[1]), Bits(y2[1]));
  std::vector<unsigned char> after(blob.size());
  // Writing the model out again and comparing bytes detects a change in anything the blob stores,
  // not just in the weights.
  ASSERT_EQ(net->ToMem(after.data()), static_cast<int>(blob.size()));
  EXPECT_EQ(after, blob);
}

// A network compiled once and refreshed after its weights change evaluates as a
// fresh compile of the changed network, bit for bit, on every level, through an
// evaluator made before the change (the trainer keeps its evaluator between
// validation passes); padded blocks keep their zero weights.
TEST(RepackedMlp, ARefreshEvaluatesAsAFreshCompile) {
  const fnn::simd::Level levels[] = {fnn::simd::Level::kPlain, fnn::simd::Level::kAvx2, fnn::simd::Level::kAvx512};
  std::mt19937 gen(23);
  std::uniform_real_distribution<double> any(-1.5, 1.5);
  unsigned seed = 900;
  // The widths 9, 13 and 17 are odd, so no even block width divides them, while 8 gives an evenly
  // filled case. The last shape has no hidden layer.
  for (const std::vector<int>& sizes : std::vector<std::vector<int>>{{2, 8, 1}, {5, 13, 3}, {9, 17, 9, 2}, {3, 1}}) {
    NetDesc desc = RandomNet(sizes, ++seed);
    for (ScalerDesc& scaler : desc.in) scaler.type = kScaleIdentity;  // any input row lies in the domain
    const std::unique_ptr<MLP_FNN> net = RestoreMlp(MlpBlob(desc));
    ASSERT_NE(net, nullptr);
    const std::size_t ni = static_cast<std::size_t>(net->ninp);
    const std::size_t no = static_cast<std::size_t>(net->noutp);
    constexpr std::size_t kRows = 37;
    std::vector<double> x(kRows * ni);
    for (double& v : x) v = any(gen);
    for (fnn::simd::Level level : levels) {
      SCOPED_TRACE(::testing::Message() << "shape " << seed << " level " << static_cast<int>(level));
      // Declared before the compiled objects so that it is destroyed after them and stays in force
      // for every compile and evaluation of this pass.
      const fnn::simd::ScopedLevel cap(level);
      // Refresh takes no argument, so changed weights reach this object through net, which must
      // therefore outlive it.
      mlp::RepackedMlp repacked(*net);
      // Made once, outside the rounds: the test is about this evaluator seeing each refresh
      // without being rebuilt.
      Evaluator kept(repacked.compiled());
      for (int round = 0; round < 3; ++round) {
        // The change builds on the current weights, also from one level to the next. They start
        // within -1 to 1 and cannot grow past 3 in size, because 0.75 * 3 + 1.5 * 0.5 = 3.
        for (int k = 0; k < net->nparam; ++k) *net->ParamPtr(k) = *net->ParamPtr(k) * 0.75 + any(gen) * 0.5;
        // Has to come after the weights change and before kept is used, otherwise kept would
        // evaluate the previous round's network.
        repacked.Refresh();
        Evaluator fresh(Compile(*net));
        // A single row, a small group and the full 37 rows exercise different batch sizes, and
        // each must give the same bits from both evaluators.
        for (std::size_t rows : {std::size_t{1}, std::size_t{5}, kRows}) {
          std::vector<double> want(rows * no), got(rows * no);
          std::vector<std::int32_t> want_status(rows), got_status(rows);
          (void)fresh.PredictRows(x.data(), rows, want.data(), want_status.data());
          (void)kept.PredictRows(x.data(), rows, got.data(), got_status.data());
          // An output scaler may refuse a row, so the statuses are compared instead of being
          // required to be 0. The values of refused rows are still compared below.
          EXPECT_EQ(want_status, got_status);
          for (std::size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(Bits(want[i]), Bits(got[i])) << "round " << round << " rows " << rows << " value " << i;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace fnn_test
