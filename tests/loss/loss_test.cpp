// Loss kinds, their values and slopes, and the final root.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/loss.hpp>

#include "loss/class_loss_rows.hpp"
#include "tests/support/test_support.hpp"
#include "util/simd.hpp"

namespace fnn {
namespace {

using fnn_test::Bits;

// Restores the process-wide setting after each test, so their order does not matter
// (except for the first, which looks at the state the library starts with).
class LossTest : public ::testing::Test {
 protected:
  // Runs before the test body, so a kind or parameter that the body sets is undone by TearDown,
  // also when an ASSERT ends the body early. SetLoss takes the saved pair back unchecked, whatever
  // it is.
  void SetUp() override { GetLoss(&saved_kind_, &saved_p_); }
  void TearDown() override { SetLoss(saved_kind_, saved_p_); }

 private:
  std::int32_t saved_kind_ = 0;
  double saved_p_ = 0.0;
};

// Must stay the first test of the fixture, since it reads the setting before another test has
// called SetLoss. The -99 start values show that GetLoss writes both results. The residual is 4 -
// 1 = 3, so the loss is 9 and the slope by b is 2 * 3 = 6.
TEST_F(LossTest, StartsAsSquaredErrorWithParameterOne) {
  std::int32_t kind = -99;
  double p = -99.0;
  GetLoss(&kind, &p);
  EXPECT_EQ(kind, LOSS_SQUARED);
  EXPECT_EQ(p, 1.0);
  double slope = 0.0;
  EXPECT_EQ(LossValue(1.0, 4.0, &slope), 9.0);
  EXPECT_EQ(slope, 6.0);
}

// Nothing is rejected or clamped when it is set. What an unnamed kind means is decided at
// evaluation, where 7 behaves as Huber (see the next test).
TEST_F(LossTest, SetLossStoresAnyKindAndParameterUnchecked) {
  SetLoss(7, -2.5);
  std::int32_t kind = 0;
  double p = 0.0;
  GetLoss(&kind, &p);
  EXPECT_EQ(kind, 7);
  EXPECT_EQ(p, -2.5);
}

// One row of the table below: kind and p go to SetLoss, a and b to LossValue, and the last two are
// the results it must give.
struct LossCase {
  std::int32_t kind;
  double p;
  double a;
  double b;
  double loss;
  double slope;
};

// Hand-computed values; the slope is by b, so a residual d = b - a.
TEST_F(LossTest, ValueAndSlopeOfEveryKind) {
  const double r2 = std::sqrt(2.0);
  const double r13 = std::sqrt(13.0);
  // For example, Huber with p = 0.5, a = 1, b = 3 has d = 2 > p, so the linear branch gives 2 *
  // 0.5 * 2 - 0.25 = 1.75 with slope 2p = 1. Pseudo-Huber with p = 2, a = 3, b = 0 has d = -3 and
  // root sqrt(4 + 9), so the loss is (sqrt(13) - 2) * 2 and the slope 2 * 2 * -3 / sqrt(13).
  const LossCase cases[] = {
      {LOSS_SQUARED, 1.0, 1.0, 4.0, 9.0, 6.0},
      {LOSS_SQUARED, 1.0, 4.0, 1.0, 9.0, -6.0},
      {LOSS_SQUARED, 50.0, 0.0, 0.5, 0.25, 1.0},  // p is not used
      {LOSS_ABSOLUTE, 1.0, 2.0, 5.0, 3.0, 1.0},
      {LOSS_ABSOLUTE, 1.0, 2.5, 0.0, 2.5, -1.0},
      {LOSS_HUBER, 1.0, 0.0, 0.5, 0.25, 1.0},
      {LOSS_HUBER, 1.0, 0.0, 1.0, 1.0, 2.0},     // |d| = p: still quadratic
      {LOSS_HUBER, 1.0, 0.0, -1.0, 1.0, -2.0},
      {LOSS_HUBER, 1.0, 0.0, 3.0, 5.0, 2.0},
      {LOSS_HUBER, 1.0, 3.0, 0.0, 5.0, -2.0},
      {LOSS_HUBER, 0.5, 1.0, 3.0, 1.75, 1.0},    // 2 p |d| - p^2
      {LOSS_HUBER, 0.5, 3.0, 1.0, 1.75, -1.0},
      {7, 1.0, 0.0, 3.0, 5.0, 2.0},              // unnamed kinds are Huber
      {-1, 1.0, 3.0, 0.0, 5.0, -2.0},
      {LOSS_PSEUDO_HUBER, 1.0, 0.0, 1.0, r2 - 1.0, 2.0 / r2},
      {LOSS_PSEUDO_HUBER, 2.0, 3.0, 0.0, (r13 - 2.0) * 2.0, -12.0 / r13},
  };
  for (const LossCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " p " << c.p << " a " << c.a
                                      << " b " << c.b);
    SetLoss(c.kind, c.p);
    // No row expects -123, so a kind that leaves the slope unwritten fails.
    double slope = -123.0;
    const double loss = LossValue(c.a, c.b, &slope);
    // A few units in the last place are allowed here, as the expected values are rounded too. The
    // exact bits are pinned by FormulasKeepTheirOrderOfEvaluation.
    EXPECT_DOUBLE_EQ(loss, c.loss);
    EXPECT_DOUBLE_EQ(slope, c.slope);
  }
}

TEST_F(LossTest, ZeroResidual) {
  SetLoss(LOSS_ABSOLUTE, 1.0);
  double slope = 0.0;
  // Comparing bits also rejects -0.0, which a plain == would accept as equal to 0.0.
  EXPECT_EQ(Bits(LossValue(2.0, 2.0, &slope)), Bits(0.0));
  EXPECT_EQ(slope, 1.0);  // zero counts as non-negative
  SetLoss(LOSS_PSEUDO_HUBER, 1.0);
  EXPECT_EQ(LossValue(2.0, 2.0, &slope), 0.0);
  EXPECT_EQ(slope, 0.0);
}

// Each formula is compared bit for bit with its own order of operations, at points
// where an algebraically equal rearrangement rounds differently.
TEST_F(LossTest, FormulasKeepTheirOrderOfEvaluation) {
  double slope = 0.0;
  {
    const double p = 1.88, d = 4.67;
    const double expected = ((d + d) - p) * p;
    // Guards the test itself: if both arrangements rounded alike at this point, the comparison
    // below could not tell which one the library uses. Here d > p, so the linear Huber branch is
    // taken: (9.34 - 1.88) * 1.88, about 14.02.
    ASSERT_NE(Bits(expected), Bits(2.0 * p * d - p * p));
    SetLoss(LOSS_HUBER, p);
    EXPECT_EQ(Bits(LossValue(0.0, d, &slope)), Bits(expected));
    EXPECT_EQ(Bits(slope), Bits(p * 2.0));
  }
  {
    const double p = 0.16, d = -3.55;
    // The negative side has its own form: d * -2 = 7.1 stands for 2|d|, then (7.1 - 0.16) * 0.16
    // is about 1.11, and the slope is -2p = -0.32.
    const double expected = ((d * -2.0) - p) * p;
    ASSERT_NE(Bits(expected), Bits(2.0 * p * -d - p * p));
    SetLoss(LOSS_HUBER, p);
    EXPECT_EQ(Bits(LossValue(0.0, d, &slope)), Bits(expected));
    EXPECT_EQ(Bits(slope), Bits(p * -2.0));
  }
  {
    const double p = 0.93, d = 5.47;
    const double s = std::sqrt(p * p + d * d);
    // Subtracting p before multiplying by p is the order that counts; s * p - p * p rounds twice
    // more and ends on other bits.
    const double expected = (s - p) * p;
    ASSERT_NE(Bits(expected), Bits(s * p - p * p));
    SetLoss(LOSS_PSEUDO_HUBER, p);
    EXPECT_EQ(Bits(LossValue(0.0, d, &slope)), Bits(expected));
    EXPECT_EQ(Bits(slope), Bits(((p * 2.0) * d) / s));
  }
  {
    const double p = 1.69, d = 5.9;
    const double s = std::sqrt(p * p + d * d);
    // The slope multiplies first and divides last. Dividing d by s early gives other bits at this
    // point, as the ASSERT_NE confirms.
    const double expected = ((p * 2.0) * d) / s;
    ASSERT_NE(Bits(expected), Bits(2.0 * (p * (d / s))));
    SetLoss(LOSS_PSEUDO_HUBER, p);
    LossValue(0.0, d, &slope);
    EXPECT_EQ(Bits(slope), Bits(expected));
  }
}

// The same residual of 3 gives 9, 5 and 3 as the kind changes between calls, and LossRoot(16) goes
// from 4 to 16. A kind remembered from an earlier call would fail here.
TEST_F(LossTest, KindIsReadOnEveryCall) {
  double slope = 0.0;
  SetLoss(LOSS_SQUARED, 1.0);
  EXPECT_EQ(LossValue(0.0, 3.0, &slope), 9.0);
  SetLoss(LOSS_HUBER, 1.0);
  EXPECT_EQ(LossValue(0.0, 3.0, &slope), 5.0);
  EXPECT_EQ(LossRoot(16.0), 4.0);
  SetLoss(LOSS_ABSOLUTE, 1.0);
  EXPECT_EQ(LossValue(0.0, 3.0, &slope), 3.0);
  EXPECT_EQ(LossRoot(16.0), 16.0);
}

// A mean of squared, Huber or pseudo-Huber losses is brought back by a square root, while absolute
// error is already in the unit of the data. Unnamed kinds such as 7 and -3 take the root as well.
TEST_F(LossTest, RootIsIdentityOnlyForAbsoluteError) {
  const struct {
    std::int32_t kind;
    double root_of_16;
  } cases[] = {{LOSS_SQUARED, 4.0}, {LOSS_ABSOLUTE, 16.0}, {LOSS_HUBER, 4.0},
               {LOSS_PSEUDO_HUBER, 4.0}, {7, 4.0}, {-3, 4.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    SetLoss(c.kind, 1.0);
    EXPECT_EQ(LossRoot(16.0), c.root_of_16);
  }
  // A negative argument is not caught: the square root turns it into NaN, and the identity passes
  // it through.
  SetLoss(LOSS_SQUARED, 1.0);
  EXPECT_TRUE(std::isnan(LossRoot(-4.0)));
  SetLoss(LOSS_ABSOLUTE, 1.0);
  EXPECT_EQ(LossRoot(-4.0), -4.0);
}

// Checks LossFunction, which carries its own kind and parameter, against the process-wide
// functions under the same pair. The kind 17 covers the fallback for unnamed kinds.
TEST_F(LossTest, ALossValueComputesWhatTheSettingComputesAndIgnoresTheSetting) {
  const double residuals[][2] = {{1.0, 4.0}, {4.0, 1.0}, {0.3, 0.3}, {-2.5, 0.125}, {1e10, -1e10}};
  for (std::int32_t kind : {LOSS_SQUARED, LOSS_ABSOLUTE, LOSS_HUBER, LOSS_PSEUDO_HUBER, 17}) {
    for (double p : {0.5, 1.0, 3.0}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " p " << p);
      const LossFunction loss{kind, p};
      for (const auto& ab : residuals) {
        // Set again for each pair of values, because the end of the previous round left another
        // kind and p * 7 in place. The expected results must be taken before that switch.
        SetLoss(kind, p);
        double expect_slope = 0.0;
        const double expect = LossValue(ab[0], ab[1], &expect_slope);
        const double expect_root = LossRoot(expect);
        // Another process-wide setting changes nothing for the value.
        SetLoss(kind == LOSS_ABSOLUTE ? LOSS_SQUARED : LOSS_ABSOLUTE, p * 7.0);
        double slope = 0.0;
        EXPECT_EQ(Bits(loss.Value(ab[0], ab[1], &slope)), Bits(expect));
        EXPECT_EQ(Bits(slope), Bits(expect_slope));
        EXPECT_EQ(Bits(loss.Root(expect)), Bits(expect_root));
      }
    }
  }
  SetLoss(LOSS_HUBER, 0.25);
  // CurrentLoss copies the process-wide kind and parameter into a value, so both fields must match
  // what was just set.
  const LossFunction current = CurrentLoss();
  EXPECT_EQ(current.kind, LOSS_HUBER);
  EXPECT_EQ(current.param, 0.25);
  // A default value is the squared error with parameter 1.
  double slope = 0.0;
  EXPECT_EQ(LossFunction{}.Value(1.0, 4.0, &slope), 9.0);
  EXPECT_EQ(slope, 6.0);
}

}  // namespace
}  // namespace fnn

namespace fnn {
namespace {

// The direct definitions, in long double: -log(softmax(z)_label) and its slope
// softmax(z) - onehot(label); -(t log p + (1 - t) log(1 - p)) with p = logistic(z).
long double DirectSoftmaxLoss(const std::vector<double>& z, int label, std::vector<long double>* slope) {
  // The exponentials are summed without first subtracting the largest logit, so this reference
  // holds only for moderate logits; the cases that use it stay at or below 12.5. The label must be
  // a valid index into z.
  long double sum = 0;
  for (double v : z) sum += std::exp(static_cast<long double>(v));
  slope->clear();
  for (std::size_t k = 0; k < z.size(); ++k) {
    slope->push_back(std::exp(static_cast<long double>(z[k])) / sum - (static_cast<int>(k) == label ? 1 : 0));
  }
  return -std::log(std::exp(static_cast<long double>(z[static_cast<std::size_t>(label)])) / sum);
}

TEST(ClassificationLoss, SoftmaxValueAndSlopeMatchTheDirectFormula) {
  struct Case {
    std::vector<double> z;
    int label;
  };
  // In the first case each probability is 1/3, so the loss is log 3 and the slopes are 1/3, -2/3
  // and 1/3.
  const Case cases[] = {
      {{0.0, 0.0, 0.0}, 1},  // log 3
      {{1.0, -2.0, 0.5, 3.0}, 3}, {{1.0, -2.0, 0.5, 3.0}, 1}, {{-40.0, 12.5, 12.25}, 2}, {{7.0, 7.0}, 0},
      {{1e-3, -1e-3, 2e-3}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "label " << c.label << " of " << c.z.size());
    std::vector<long double> want_slope;
    const long double want = DirectSoftmaxLoss(c.z, c.label, &want_slope);
    std::vector<double> slope(c.z.size(), -99.0);
    const double got = SoftmaxLoss(c.z.data(), static_cast<int>(c.z.size()), c.label, slope.data());
    // The allowance grows with the loss: for log 3, about 1.0986, it is 4e-16 * 2.0986, or roughly
    // 8.4e-16.
    EXPECT_NEAR(got, static_cast<double>(want), 4e-16 * (1 + std::fabs(static_cast<double>(want))));
    // The probabilities sum to 1 and the label takes 1 away, so the slopes must cancel.
    double slope_sum = 0;
    for (std::size_t k = 0; k < c.z.size(); ++k) {
      EXPECT_NEAR(slope[k], static_cast<double>(want_slope[k]), 1e-15) << "logit " << k;
      slope_sum += slope[k];
    }
    EXPECT_NEAR(slope_sum, 0.0, 1e-15);
    // The slope is the derivative: a central difference of the loss agrees.
    for (std::size_t k = 0; k < c.z.size(); ++k) {
      // Only logit k moves, by h to either side. The truncation error is of order h * h = 1e-10,
      // well inside the 1e-8 allowed. The null slope pointer asks for the loss alone.
      std::vector<double> up = c.z, down = c.z;
      const double h = 1e-5;
      up[k] += h;
      down[k] -= h;
      const double n = static_cast<double>(c.z.size());
      const double fd = (SoftmaxLoss(up.data(), static_cast<int>(n), c.label, nullptr) -
                         SoftmaxLoss(down.data(), static_cast<int>(n), c.label, nullptr)) /
                        (2 * h);
      EXPECT_NEAR(slope[k], fd, 1e-8) << "logit " << k;
    }
  }
}

TEST(ClassificationLoss, SoftmaxStaysFiniteWhereExpOverflows) {
  // exp(1000) is infinite in a double, so a direct softmax would divide infinity by infinity. Only
  // differences from the largest logit matter: 0, -1 and -2000.
  const double z[] = {1000.0, 999.0, -1000.0};
  double slope[3];
  // log(1 + e^-1 + e^-2000) for the largest, that plus 1 for the second.
  const double base = std::log1p(std::exp(-1.0));
  EXPECT_NEAR(SoftmaxLoss(z, 3, 0, slope), base, 1e-15);
  EXPECT_NEAR(SoftmaxLoss(z, 3, 1, slope), base + 1.0, 1e-15);
  // The bound is wider because neighbouring doubles near 2000 are already about 2.3e-13 apart.
  EXPECT_NEAR(SoftmaxLoss(z, 3, 2, slope), base + 2000.0, 1e-12);
  // The slopes are those of the last call, label 2: its probability underflows to 0, leaving 0 - 1
  // = -1, while logit 0 keeps its plain probability of about 0.731.
  EXPECT_NEAR(slope[2], -1.0, 1e-15);
  EXPECT_NEAR(slope[0], 1.0 / (1.0 + std::exp(-1.0)), 1e-15);
}

// With two logits the valid labels are 0 and 1, so -1 and 2 are the nearest wrong ones. Loss and
// slopes both become NaN, which keeps a bad label from passing as a number. With no logits at all
// even label 0 is outside, and a null slope is accepted there too.
TEST(ClassificationLoss, SoftmaxRefusesALabelOutsideItsLogits) {
  const double z[] = {0.5, 1.5};
  double slope[2] = {0, 0};
  for (int label : {-1, 2}) {
    EXPECT_TRUE(std::isnan(SoftmaxLoss(z, 2, label, slope))) << label;
    EXPECT_TRUE(std::isnan(slope[0]) && std::isnan(slope[1])) << label;
  }
  EXPECT_TRUE(std::isnan(SoftmaxLoss(z, 0, 0, nullptr)));
}

TEST(ClassificationLoss, LogisticValueAndSlopeMatchTheDirectFormula) {
  struct Case {
    double z, t;
  };
  // The target may also lie between 0 and 1, as 0.25 does. For z = 0 and t = 1, p is 0.5, so the
  // loss is log 2 and the slope 0.5 - 1 = -0.5.
  const Case cases[] = {{0.0, 1.0}, {0.0, 0.0}, {2.5, 1.0}, {2.5, 0.0}, {-3.0, 1.0}, {-3.0, 0.0}, {0.7, 0.25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "z " << c.z << " t " << c.t);
    const long double p = 1 / (1 + std::exp(-static_cast<long double>(c.z)));
    const long double want = -(c.t * std::log(p) + (1 - c.t) * std::log(1 - p));
    double slope = -99.0;
    const double got = LogisticLoss(c.z, c.t, &slope);
    EXPECT_NEAR(got, static_cast<double>(want), 4e-16 * (1 + static_cast<double>(want)));
    EXPECT_NEAR(slope, static_cast<double>(p - c.t), 2e-16);
  }
  // Far out, where logistic(z) rounds to 1: the loss of the wrong label is still z.
  double slope = 0;
  // The direct formula would need log(1 - p) with p rounded to 1, which is minus infinity, so the
  // loss has to be formed from z itself.
  EXPECT_DOUBLE_EQ(LogisticLoss(800.0, 0.0, &slope), 800.0);
  EXPECT_EQ(slope, 1.0);
  EXPECT_DOUBLE_EQ(LogisticLoss(-800.0, 1.0, &slope), 800.0);
  EXPECT_EQ(slope, -1.0);
  // The exact loss, log(1 + e^-800), lies below the smallest double, so exactly 0 is expected.
  EXPECT_EQ(LogisticLoss(-800.0, 0.0, &slope), 0.0);
}

// Many rows at once give each row the bits of the one-row losses and slopes, on
// every evaluation level: logits far apart (an exponential that underflows),
// equal, of both signs and large, and a label outside the classes (NaN).
TEST(ClassLossRows, GiveEachRowTheBitsOfTheOneRowLosses) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> any(-8.0, 8.0);
  const fnn::simd::Level levels[] = {fnn::simd::Level::kPlain, fnn::simd::Level::kAvx2, fnn::simd::Level::kAvx512};
  // One class stands for the logistic loss with the label as its target; two or more use softmax.
  for (int n : {1, 2, 3, 10}) {
    const std::size_t nk = static_cast<std::size_t>(n);
    // 23 is no multiple of 4 or 8, so rows are left over after whole groups of either size (23 = 5
    // * 4 + 3 = 2 * 8 + 7).
    constexpr std::size_t kRows = 23;
    std::vector<double> z(kRows * nk);
    for (double& v : z) v = any(gen);
    z[0] = 800.0;  // far above the others
    z[nk] = -750.0;
    for (std::size_t k = 0; k < nk; ++k) z[2 * nk + k] = 0.5;  // all equal
    z[3 * nk] = -0.0;
    std::vector<int> labels(kRows);
    for (std::size_t r = 0; r < kRows; ++r) labels[r] = static_cast<int>(r % (n == 1 ? 2 : nk));
    // With one class the label is a target value and not an index, so this case exists only for n
    // > 1.
    if (n > 1) labels[5] = n;  // outside the classes
    for (fnn::simd::Level level : levels) {
      // Lives until the end of this round, so it also spans the one-row calls that give the
      // expected values.
      const fnn::simd::ScopedLevel cap(level);
      // work is passed in empty and then reused by the second call, so the caller need not size
      // it.
      std::vector<double> loss(kRows), slope(kRows * nk), work;
      ClassLossRows(z.data(), kRows, n, labels.data(), loss.data(), slope.data(), work);
      std::vector<double> bare(kRows);
      // Without a slope array the losses must still have the same bits.
      ClassLossRows(z.data(), kRows, n, labels.data(), bare.data(), nullptr, work);
      for (std::size_t r = 0; r < kRows; ++r) {
        std::vector<double> want_slope(nk);
        const double want = n == 1 ? LogisticLoss(z[r], static_cast<double>(labels[r]), want_slope.data())
                                   : SoftmaxLoss(z.data() + r * nk, n, labels[r], want_slope.data());
        // Bits are compared because the row with the bad label expects NaN, which never equals
        // itself under ==.
        EXPECT_EQ(Bits(loss[r]), Bits(want)) << "classes " << n << " row " << r;
        EXPECT_EQ(Bits(bare[r]), Bits(want)) << "classes " << n << " row " << r;
        for (std::size_t k = 0; k < nk; ++k) {
          EXPECT_EQ(Bits(slope[r * nk + k]), Bits(want_slope[k])) << "classes " << n << " row " << r << " logit " << k;
        }
      }
    }
  }
}

}  // namespace
}  // namespace fnn
