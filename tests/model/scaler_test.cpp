// Variable scalers: the array forms with their domain rules and sticky status, and
// the single-value forms with their derivatives.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/diag.hpp>
#include <fnn/elementary.hpp>
#include <fnn/model.hpp>

#include "model/scaler_internal.hpp"
#include "tests/support/test_support.hpp"

namespace fnn_test {
using namespace fnn;  // the interface under test
namespace {

// NaN is unequal to itself, which is why the tables compare through Bits.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One row serves both directions: in is a raw value for ScaleOne and a scaled one for UnscaleOne.
// The braces of s give type, offset and scale in that order.
struct ValueCase {
  const char* name;
  Scaler s;
  double in;
  // 0, or -1 for a value outside the function's domain; out is checked in both cases, since a
  // failing value still produces a result.
  int status;
  double out;  // expected, compared bit for bit
};

// Becomes part of the test's name, so it must be unique within its table and use only letters,
// digits and underscores.
std::string Name(const ValueCase& c) { return c.name; }
// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in place
// of its raw bytes.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class ScaleOne : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ScaleOne, MapsARawValue) {
  const ValueCase& c = GetParam();
  // No row expects -999, so an output that was never written fails the comparison.
  double out = -999;
  EXPECT_EQ(ScaleValues(1, &c.s, &c.in, &out), c.status);
  EXPECT_EQ(Bits(out), Bits(c.out)) << out;
}

// Scaling applies the function chosen by the type (1 root, 2 log, 3 square, otherwise none), then
// subtracts the offset and divides by the scale: "square" gives (9 - 1) / 2 = 4. Outside the
// domain the function is skipped but the rest still runs: "root_of_negative" gives (-3 - 1) / 2 =
// -2 with status -1. NaN must pass with status 0, so a domain check that rejects whatever is not
// known to be good would break these rows.
INSTANTIATE_TEST_SUITE_P(
    Table, ScaleOne,
    ::testing::Values(
        ValueCase{"identity", {0, 0.0, 1.0}, -2.5, 0, -2.5},
        ValueCase{"affine", {0, 1.0, 4.0}, 3.0, 0, 0.5},
        ValueCase{"other_code_is_identity", {7, 1.0, 2.0}, 5.0, 0, 2.0},
        ValueCase{"root", {1, 1.0, 0.5}, 4.0, 0, 2.0},
        ValueCase{"root_of_zero", {1, 0.0, 1.0}, 0.0, 0, 0.0},
        ValueCase{"root_of_negative_passes_untransformed", {1, 1.0, 2.0}, -3.0, -1, -2.0},
        ValueCase{"root_of_nan_is_not_an_error", {1, 0.0, 1.0}, kNaN, 0, kNaN},
        ValueCase{"log", {2, 0.0, 2.0}, fnn::Exp(3.0), 0, fnn::Log(fnn::Exp(3.0)) / 2.0},
        ValueCase{"log_of_zero", {2, 1.0, 2.0}, 0.0, -1, -0.5},
        ValueCase{"log_of_negative", {2, 0.0, 1.0}, -1.0, -1, -1.0},
        ValueCase{"log_of_nan_is_not_an_error", {2, 0.0, 1.0}, kNaN, 0, kNaN},
        ValueCase{"square", {3, 1.0, 2.0}, -3.0, 0, 4.0}),
    [](const auto& case_info) { return Name(case_info.param); });

class UnscaleOne : public ::testing::TestWithParam<ValueCase> {};

TEST_P(UnscaleOne, MapsAScaledValueBack) {
  const ValueCase& c = GetParam();
  double out = -999;
  EXPECT_EQ(UnscaleValues(1, &c.s, &c.in, &out), c.status);
  EXPECT_EQ(Bits(out), Bits(c.out)) << out;
}

// The way back multiplies by the scale, adds the offset, then applies the inverse function: "root"
// gives 1 * 3 + 1 = 4, then 2. The exponent is capped after that step, so 200 * 1 + 100 = 300
// becomes 250, without an error status. A root of exactly zero is valid here, unlike in the
// derivative form below.
INSTANTIATE_TEST_SUITE_P(
    Table, UnscaleOne,
    ::testing::Values(
        ValueCase{"identity", {0, 0.0, 1.0}, -2.5, 0, -2.5},
        ValueCase{"affine", {0, 1.0, 4.0}, 0.5, 0, 3.0},
        ValueCase{"square", {1, 1.0, 0.5}, 2.0, 0, 4.0},
        ValueCase{"exp", {2, 1.0, 2.0}, 1.0, 0, fnn::Exp(3.0)},
        ValueCase{"exp_capped_at_250", {2, 100.0, 1.0}, 200.0, 0, fnn::Exp(250.0)},
        ValueCase{"exp_of_nan", {2, 0.0, 1.0}, kNaN, 0, kNaN},
        ValueCase{"root", {3, 1.0, 3.0}, 1.0, 0, 2.0},
        ValueCase{"root_of_exactly_zero", {3, 2.0, 1.0}, -2.0, 0, 0.0},
        ValueCase{"root_of_negative_kept", {3, 0.0, 1.0}, -1.0, -1, -1.0}),
    [](const auto& case_info) { return Name(case_info.param); });

TEST(ScaleValues, ProcessesEveryValueAndKeepsTheFailure) {
  // The second value fails, being the log of zero, and gives (0 - 1) / 2 = -0.5; the two behind it
  // must still be converted.
  const Scaler s[4] = {{2, 0.0, 1.0}, {2, 1.0, 2.0}, {0, 0.0, 1.0}, {1, 0.0, 1.0}};
  const double raw[4] = {fnn::Exp(1.0), 0.0, 5.0, 9.0};
  double out[4] = {0, 0, 0, 0};
  EXPECT_EQ(ScaleValues(4, s, raw, out), -1);
  EXPECT_EQ(out[0], fnn::Log(fnn::Exp(1.0)));
  EXPECT_EQ(out[1], -0.5);
  EXPECT_EQ(out[2], 5.0);
  EXPECT_EQ(out[3], 3.0);  // a good value after the failing one does not clear the status
}

TEST(UnscaleValues, ProcessesEveryValueAndKeepsTheFailure) {
  const Scaler s[3] = {{3, 0.0, 1.0}, {3, 0.0, 1.0}, {1, 0.0, 1.0}};
  // Here the very first value fails and is passed on as -4, so stopping early would leave both
  // others at 0.
  const double scaled[3] = {-4.0, 9.0, 3.0};
  double out[3] = {0, 0, 0};
  EXPECT_EQ(UnscaleValues(3, s, scaled, out), -1);
  EXPECT_EQ(out[0], -4.0);
  EXPECT_EQ(out[1], 3.0);
  EXPECT_EQ(out[2], 9.0);
}

// Like ValueCase, with the slope of the result with respect to in.
struct DerivCase {
  const char* name;
  Scaler s;
  double in;
  int status;
  double value;
  double derivative;
};

void PrintTo(const DerivCase& c, std::ostream* os) { *os << c.name; }

class ScaleDerivative : public ::testing::TestWithParam<DerivCase> {};

TEST_P(ScaleDerivative, GivesValueAndSlope) {
  const DerivCase& c = GetParam();
  double v = -999, d = -999;
  EXPECT_EQ(c.s.ScaleWithDerivative(c.in, &v, &d), c.status);
  EXPECT_EQ(Bits(v), Bits(c.value)) << v;
  EXPECT_EQ(Bits(d), Bits(c.derivative)) << d;
  // Either output may be left out.
  EXPECT_EQ(c.s.ScaleWithDerivative(c.in, nullptr, &d), c.status);
  // A null output must not change the status, which callers may want on its own.
  EXPECT_EQ(c.s.ScaleWithDerivative(c.in, &v, nullptr), c.status);
}

// The slope is the function's derivative divided by the scale: "root" at 16 gives 1 / (2 * 4) / 2
// = 0.125 / 2. Outside the domain value and slope are those of the plain affine map, so the slope
// is 1 / scale. Zero counts as outside for the root here, though ScaleValues accepts it, because
// the root's slope is infinite there.
INSTANTIATE_TEST_SUITE_P(
    Table, ScaleDerivative,
    ::testing::Values(
        DerivCase{"identity", {0, 0.0, 1.0}, 3.0, 0, 3.0, 1.0},
        DerivCase{"affine", {0, 1.0, 4.0}, 3.0, 0, 0.5, 0.25},
        DerivCase{"root", {1, 1.0, 2.0}, 16.0, 0, 1.5, 0.125 / 2.0},
        DerivCase{"root_at_zero", {1, 1.0, 4.0}, 0.0, -1, -0.25, 0.25},
        DerivCase{"root_of_negative", {1, 1.0, 4.0}, -3.0, -1, -1.0, 0.25},
        DerivCase{"log", {2, 0.0, 2.0}, 4.0, 0, fnn::Log(4.0) / 2.0, 0.25 / 2.0},
        DerivCase{"log_of_zero", {2, 1.0, 2.0}, 0.0, -1, -0.5, 0.5},
        DerivCase{"square", {3, 1.0, 2.0}, -3.0, 0, 4.0, -3.0}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

class UnscaleDerivative : public ::testing::TestWithParam<DerivCase> {};

TEST_P(UnscaleDerivative, GivesValueAndSlope) {
  const DerivCase& c = GetParam();
  double v = -999, d = -999;
  EXPECT_EQ(c.s.UnscaleWithDerivative(c.in, &v, &d), c.status);
  EXPECT_EQ(Bits(v), Bits(c.value)) << v;
  EXPECT_EQ(Bits(d), Bits(c.derivative)) << d;
  EXPECT_EQ(c.s.UnscaleWithDerivative(c.in, nullptr, nullptr), c.status);
}

// The slope is the inverse function's derivative times the scale: "square" gives 1 * 2 + 1 = 3, so
// the value is 9 and the slope 2 * 3 * 2 = 12. In "exp_capped" the slope follows the capped value,
// 2 * Exp(250), and does not drop to zero. At a root of zero the status is -1 and the slope falls
// back to the scale, while UnscaleValues returns 0 for the same input.
INSTANTIATE_TEST_SUITE_P(
    Table, UnscaleDerivative,
    ::testing::Values(
        DerivCase{"identity", {0, 0.0, 1.0}, 3.0, 0, 3.0, 1.0},
        DerivCase{"affine", {0, 1.0, 4.0}, 0.5, 0, 3.0, 4.0},
        DerivCase{"square", {1, 1.0, 2.0}, 1.0, 0, 9.0, 12.0},
        DerivCase{"exp", {2, 1.0, 2.0}, 1.0, 0, fnn::Exp(3.0), 2.0 * fnn::Exp(3.0)},
        DerivCase{"exp_capped", {2, 0.0, 2.0}, 200.0, 0, fnn::Exp(250.0), 2.0 * fnn::Exp(250.0)},
        DerivCase{"root", {3, 0.0, 2.0}, 2.0, 0, 2.0, 0.5},
        DerivCase{"root_at_zero_is_outside", {3, 2.0, 1.0}, -2.0, -1, 0.0, 1.0},
        DerivCase{"root_of_negative", {3, 0.0, 2.0}, -1.5, -1, -3.0, 2.0}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(Scalers, TheDefaultRecordIsTheIdentityInEveryOperation) {
  // The array is released with std::free, not delete, hence the custom deleter; the elements are
  // reached through get() because this unique_ptr form has no index operator.
  std::unique_ptr<Scaler, decltype(&std::free)> s(NewScalers(3), &std::free);
  ASSERT_NE(s, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s.get()[i].type, 0);
    EXPECT_EQ(s.get()[i].offset, 0.0);
    EXPECT_EQ(s.get()[i].scale, 1.0);
  }
  // Subtracting 0 and dividing by 1 are exact, so plain equality holds even for 1e300.
  const double x[3] = {-7.25, 0.0, 1e300};
  double out[3];
  EXPECT_EQ(ScaleValues(3, s.get(), x, out), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], x[i]);
  EXPECT_EQ(UnscaleValues(3, s.get(), x, out), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], x[i]);
  double v, d;
  EXPECT_EQ(s.get()[0].ScaleWithDerivative(-7.25, &v, &d), 0);
  EXPECT_EQ(v, -7.25);
  EXPECT_EQ(d, 1.0);
  EXPECT_EQ(s.get()[0].UnscaleWithDerivative(-7.25, &v, &d), 0);
  EXPECT_EQ(v, -7.25);
  EXPECT_EQ(d, 1.0);
}

TEST(Scalers, SetOutputScalerCreatesAMissingArray) {
  // The smallest MLP blob: one input, one output, one linear neuron.
  BlobWriter w;
  w.Int(1).Int(100).Int(1).Int(3).Scaler(0, 0, 1).Scaler(0, 0, 1).Scaler(0, 0, 1).Scaler(0, 0, 1);
  w.Int(1).Int(1).Int(3).Ints({0, 0, 0}).Doubles({0, 0, 0}).Doubles({0, 1, 0, 1, 0, 1});
  // The caller owns the restored model.
  std::unique_ptr<Base_FNN> model(RestoreFNNFromMem(static_cast<int>(w.bytes().size()), w.bytes().data()));
  ASSERT_NE(model, nullptr);
  // An empty array stands for a model without output scalers.
  model->output_scalers.clear();
  model->SetOutputScaler(1, Scaler{2, 0.5, 3.0});
  // The array is created for all three outputs, not just up to the index being set; the entries
  // not set must be identities, or their outputs would change.
  ASSERT_EQ(model->output_scalers.size(), 3u);
  EXPECT_EQ(model->output_scalers[1].type, 2);
  EXPECT_EQ(model->output_scalers[1].scale, 3.0);
  for (int i : {0, 2}) {
    EXPECT_EQ(model->output_scalers[i].type, 0);
    EXPECT_EQ(model->output_scalers[i].offset, 0.0);
    EXPECT_EQ(model->output_scalers[i].scale, 1.0);
  }
  model->SetInputScaler(0, Scaler{1, 1.0, 2.0});
  EXPECT_EQ(model->input_scalers[0].type, 1);
}

#if defined(FNN_CAN_LIMIT_MEMORY)
// The builders' scaler arrays keep the fatal form: memory that cannot be had ends
// the process with NewScalers' message (a restore gives a null model instead).
TEST(ScalersDeathTest, ExhaustedMemoryEndsABuilderWithTheNewScalersMessage) {
  // A count this large cannot be met once the address space is limited.
  constexpr int kHuge = std::numeric_limits<int>::max();  // about 48 GiB of records
  // The statement runs in a child process, so the limit and the redirected messages do not reach
  // other tests. Messages go to stderr because that is the stream the pattern is matched against.
  // Should the allocation succeed, exit(0) ends the child with the wrong code and the test fails.
  EXPECT_EXIT(
      {
        MsgSetStream(stderr);
        LimitAddressSpace();
        std::free(NewScalers(kHuge));
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "^NewScalers out of memory\n$");
  // Growing a vector must end the same way, under NewScalers' name, and not with an escaping
  // std::bad_alloc.
  EXPECT_EXIT(
      {
        MsgSetStream(stderr);
        LimitAddressSpace();
        std::vector<Scaler> scalers;
        ResizeScalers(scalers, kHuge);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "^NewScalers out of memory\n$");
}
#endif

}  // namespace
}  // namespace fnn_test
