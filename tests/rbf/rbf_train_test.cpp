// Training support of the RBF network: the gradient (by hand and against central
// differences of Predict), the update with decay and width bounds, the weight norm,
// parameter access and output initialisation.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/elementary.hpp>
#include <fnn/random.hpp>
#include <fnn/rbf.hpp>

#include "tests/support/test_support.hpp"

namespace fnn {
namespace {

const double kE1 = fnn::Exp(-1.0);
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Flags {
  int bias;
  int linear;
  int norm;
  bool adapt;
};

// One input, one output, centres 0 and 1 with widths 1, and the given weight row
// (the spare double behind it set to 99).
std::unique_ptr<RBF_FNN> Hand(Flags f, std::vector<double> row, double wf = 1.0) {
  const double hi = f.adapt ? 2.0 : 0.5;
  RBF_Options o{double(f.bias), double(f.linear), double(f.norm), 0, 1, 0, 0, wf, 0.5, hi};
  std::unique_ptr<RBF_FNN> net(RBFN_Create(1, 1, 2, o));
  double c0 = 0;
  double c1 = 1;
  double* centres[2] = {&c0, &c1};
  net->InitBasis(centres, nullptr);
  net->widths[0] = 1;
  net->widths[1] = 1;
  EXPECT_EQ(static_cast<int>(row.size()), net->nrowlen);
  for (int k = 0; k < net->nrowlen; ++k) net->weights[k] = row[static_cast<std::size_t>(k)];
  net->weights[net->nrowlen] = 99;
  return net;
}

std::vector<double> Weights(const RBF_FNN& net) {
  return std::vector<double>(net.weights.begin(), net.weights.begin() + net.nparam);
}

// --- the gradient by hand ----------------------------------------------------------

TEST(RbfGradientTest, WorkedExample) {
  for (bool adapt : {false, true}) {
    auto net = Hand({1, 0, 0, adapt}, {0.5, 1, 2});
    ASSERT_EQ(net->adapt_width, adapt ? 1 : 0);
    const int ws = net->work_size;
    // Sentinels behind the work buffer catch writes past its end.
    std::vector<double> work(static_cast<std::size_t>(ws) + 4, -777.0);
    double x = 0;
    double y = 0;
    ASSERT_EQ(net->Predict(&x, &y, work.data(), nullptr), 0);
    EXPECT_DOUBLE_EQ(y, 1.5 + 2 * kE1);

    const double dy = 1;
    std::vector<double> dparam(4, kNaN);
    double dx = kNaN;
    EXPECT_EQ(net->Gradient(&dy, work.data(), dparam.data(), &dx), 0);
    EXPECT_EQ(dparam[0], 1.0);
    EXPECT_EQ(dparam[1], 1.0);
    EXPECT_EQ(dparam[2], kE1);
    if (adapt) {
      EXPECT_DOUBLE_EQ(dparam[3], -2 * kE1);
    } else {
      EXPECT_EQ(dparam[3], 0.0);
    }
    EXPECT_DOUBLE_EQ(dx, 4 * kE1);
    for (int k = ws; k < ws + 4; ++k) EXPECT_EQ(work[static_cast<std::size_t>(k)], -777.0);
    // The second half holds the derivative by the activations: the basis weights.
    const int h = ws / 2;
    EXPECT_EQ(work[static_cast<std::size_t>(h + 2 + 1)], 1.0);      // g_phi[0]
    EXPECT_EQ(work[static_cast<std::size_t>(h + 2 + 1 + 1)], 2.0);  // g_phi[1]
    EXPECT_EQ(work[static_cast<std::size_t>(ws - 1)], 1.0);         // g_z
  }
}

TEST(RbfGradientTest, DerivativeByRawOutputFollowsTheOutputScaler) {
  // y = 3 z + 1: the derivative by every parameter triples.
  auto net = Hand({1, 0, 0, false}, {0.5, 1, 2});
  net->SetOutputScaler(0, Scaler{0, 1, 3});
  std::vector<double> work(static_cast<std::size_t>(net->work_size));
  double x = 0;
  double y = 0;
  ASSERT_EQ(net->Predict(&x, &y, work.data(), nullptr), 0);
  const double dy = 2;
  double dparam[4];
  double dx = 0;
  ASSERT_EQ(net->Gradient(&dy, work.data(), dparam, &dx), 0);
  EXPECT_EQ(dparam[0], 6.0);
  EXPECT_EQ(dparam[2], kE1 * 6.0);
  EXPECT_DOUBLE_EQ(dx, 24 * kE1);
}

// --- the gradient against central differences --------------------------------------

struct Data {
  std::vector<std::vector<double>> rows;
  std::vector<const double*> ptrs;
};

Data TrainingRows() {
  Data d;
  RandSeed(4242);
  for (int r = 0; r < 50; ++r) {
    const double a = 0.2 + 1.3 * RandUniform();
    const double b = 2 * RandUniform() - 1;
    d.rows.push_back({a, b, std::sin(3 * a) + b, a * b});
  }
  for (const auto& r : d.rows) d.ptrs.push_back(r.data());
  return d;
}

double Loss(const RBF_FNN& net, const double* x, const double* c, std::vector<double>& work) {
  double y[2];
  EXPECT_EQ(net.Predict(x, y, work.data(), nullptr), 0);
  return c[0] * y[0] + c[1] * y[1];
}

TEST(RbfGradientTest, MatchesCentralDifferences) {
  const Flags table[] = {
      {1, 1, 1, true},  // everything set
      {0, 1, 1, true},  {1, 0, 1, true}, {1, 1, 0, true}, {1, 1, 1, false},
  };
  const Data data = TrainingRows();
  const double c[2] = {0.7, -1.3};  // loss = c . y, so dy = c
  const double points[2][2] = {{0.9, 0.3}, {1.6, -0.4}};
  for (const Flags& f : table) {
    const double hi = f.adapt ? 2.0 : 1.3;
    const double lo = f.adapt ? 0.5 : 1.3;
    RBF_Options o{double(f.bias), double(f.linear), double(f.norm), 0, 3, 0, 0, 1.3, lo, hi};
    std::unique_ptr<RBF_FNN> net(RBFN_Create(2, 2, 5, o));
    ASSERT_EQ(net->adapt_width, f.adapt ? 1 : 0);
    net->SetInputScaler(0, Scaler{1, 0.2, 0.8});    // square root on the way in
    net->SetInputScaler(1, Scaler{0, -0.5, 2});
    net->SetOutputScaler(0, Scaler{2, 0.3, 0.6});   // exponential on the way out
    net->SetOutputScaler(1, Scaler{1, 0.1, 1.5});   // square on the way out
    RandSeed(17);
    net->Finish(static_cast<int>(data.ptrs.size()), 4, data.ptrs.data());
    // Move the weights off their start so that no derivative vanishes by symmetry.
    for (int k = 0; k < net->nparam - 1; ++k) net->weights[k] += 0.3 * RandNormal();

    std::vector<double> work(static_cast<std::size_t>(net->work_size));
    for (const auto& p : points) {
      double x[2] = {p[0], p[1]};
      double y[2];
      ASSERT_EQ(net->Predict(x, y, work.data(), nullptr), 0);
      std::vector<double> dparam(static_cast<std::size_t>(net->nparam), kNaN);
      double dx[2] = {kNaN, kNaN};
      ASSERT_EQ(net->Gradient(c, work.data(), dparam.data(), dx), 0);

      double largest = 0;
      for (int k = 0; k < net->nparam; ++k) {
        double* q = net->ParamPtr(k);
        ASSERT_NE(q, nullptr);
        const double keep = *q;
        const double h = 1e-6 * std::max(1.0, std::fabs(keep));
        *q = keep + h;
        const double up = Loss(*net, x, c, work);
        *q = keep - h;
        const double down = Loss(*net, x, c, work);
        *q = keep;
        const double numeric = (up - down) / (2 * h);
        if (k == net->nparam - 1 && !f.adapt) {
          EXPECT_EQ(dparam[static_cast<std::size_t>(k)], 0.0) << "untrained width factor";
          EXPECT_GT(std::fabs(numeric), 1e-4) << "the width factor does change the loss";
          continue;
        }
        largest = std::max(largest, std::fabs(numeric));
        EXPECT_NEAR(dparam[static_cast<std::size_t>(k)], numeric, 1e-6 * std::max(1.0, std::fabs(numeric)))
            << "param " << k << " flags " << f.bias << f.linear << f.norm << f.adapt;
      }
      EXPECT_GT(largest, 0.1) << "a gradient of zeros must not pass";

      for (int m = 0; m < 2; ++m) {
        const double keep = x[m];
        const double h = 1e-6;
        x[m] = keep + h;
        const double up = Loss(*net, x, c, work);
        x[m] = keep - h;
        const double down = Loss(*net, x, c, work);
        x[m] = keep;
        const double numeric = (up - down) / (2 * h);
        EXPECT_GT(std::fabs(numeric), 1e-3);
        EXPECT_NEAR(dx[m], numeric, 1e-6 * std::max(1.0, std::fabs(numeric)))
            << "input " << m << " flags " << f.bias << f.linear << f.norm << f.adapt;
      }
    }
  }
}

// --- parameter access --------------------------------------------------------------

TEST(RbfParamPtrTest, WeightsThenWidthFactorThenNothing) {
  auto net = Hand({1, 0, 0, false}, {0.5, 1, 2});
  EXPECT_EQ(net->ParamPtr(0), net->weights.data());
  EXPECT_EQ(net->ParamPtr(2), net->weights.data() + 2);
  EXPECT_EQ(net->ParamPtr(3), &net->width_factor);  // also when the factor is not trained
  EXPECT_EQ(net->ParamPtr(4), nullptr);
  EXPECT_EQ(net->ParamPtr(-1), nullptr);
  EXPECT_EQ(net->ParamPtr(-2147483647 - 1), nullptr);
}

// --- update ------------------------------------------------------------------------

TEST(RbfUpdateTest, DecayAndStep) {
  {
    auto net = Hand({1, 0, 0, false}, {0.5, 1, 2});
    const double step[4] = {0.25, -1, 3, 7};
    net->Update(step, 0.0);
    EXPECT_EQ(Weights(*net), (std::vector<double>{0.75, 0, 5, 99}));
    EXPECT_EQ(net->width_factor, 1.0);
  }
  {
    // decay 1: every weight but the bias becomes its step; the bias adds its step.
    auto net = Hand({1, 0, 0, false}, {0.5, 1, 2});
    const double step[4] = {0.25, -1, 3, 7};
    net->Update(step, 1.0);
    EXPECT_EQ(Weights(*net), (std::vector<double>{0.75, -1, 3, 99}));
  }
  {
    // Without a bias every weight decays, including the first of the row.
    auto net = Hand({0, 0, 0, false}, {1, 2});
    const double step[3] = {0.5, -1, 0};
    net->Update(step, 0.5);
    EXPECT_EQ(Weights(*net), (std::vector<double>{1, 0, 99}));
  }
}

TEST(RbfUpdateTest, WidthFactorDecaysAndStaysInBounds) {
  struct Case {
    bool adapt;
    double decay, step, expected;
  } cases[] = {
      {true, 0, 5, 2},        // clamped to the upper bound
      {true, 0, -5, 0.5},     // clamped to the lower bound
      {true, 0, 0.25, 1.25},  // inside the bounds
      {true, 0.5, 0.5, 1},    // decayed like a weight: 0.5 * 1 + 0.5
      {true, 0, kNaN, kNaN},  // NaN passes both comparisons untouched
      {false, 0, 5, 1},       // not trained: the last step is ignored
      {false, 0, -5, 1},
  };
  for (const auto& c : cases) {
    auto net = Hand({1, 0, 0, c.adapt}, {0.5, 1, 2});
    const double step[4] = {0, 0, 0, c.step};
    net->Update(step, c.decay);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(net->width_factor));
    } else {
      EXPECT_EQ(net->width_factor, c.expected) << c.adapt << " " << c.decay << " " << c.step;
    }
  }
}

// --- weight norm -------------------------------------------------------------------

TEST(RbfWeightNormTest, BiasesSpareAndWidthFactorNeverCount) {
  auto with_bias = Hand({1, 0, 0, false}, {5, 1, 2});
  EXPECT_EQ(with_bias->WeightNorm(), 7.5);  // 3 * (1 + 4) / 2
  auto without = Hand({0, 0, 0, false}, {1, 2});
  EXPECT_EQ(without->WeightNorm(), 5.0);

  // Two outputs with linear terms: one running sum over both rows' non-bias weights.
  RBF_Options o{1, 1, 0, 0, 1, 0, 0, 1, 0.5, 2};
  std::unique_ptr<RBF_FNN> net(RBFN_Create(1, 2, 2, o));
  double c0 = 0;
  double c1 = 1;
  double* centres[2] = {&c0, &c1};
  net->InitBasis(centres, nullptr);
  const double w[9] = {100, 1, 2, 3, -100, 4, 5, 6, 1000};
  for (int k = 0; k < 9; ++k) net->weights[k] = w[k];
  net->width_factor = 50;
  EXPECT_EQ(net->WeightNorm(), 4.0 * 91.0 / 3.0);
}

// --- output initialisation ---------------------------------------------------------

TEST(RbfInitOutputTest, BiasTakesTheScaledTargetAndTermsShrink) {
  {
    auto net = Hand({1, 0, 0, false}, {0.5, 1, 2});
    net->InitOutput(0, 3);
    EXPECT_EQ(Weights(*net), (std::vector<double>{3, 0.25, 0.5, 99}));
  }
  {
    // Output scaler (raw - 1) / 2: the target 5 becomes 2.
    auto net = Hand({1, 0, 0, false}, {0.5, 1, 2});
    net->SetOutputScaler(0, Scaler{0, 1, 2});
    net->InitOutput(0, 5);
    EXPECT_EQ(Weights(*net), (std::vector<double>{2, 0.25, 0.5, 99}));
  }
  {
    // Without a bias only the terms shrink.
    auto net = Hand({0, 1, 0, false}, {4, 1, 2});
    net->InitOutput(0, 3);
    EXPECT_EQ(Weights(*net), (std::vector<double>{1, 0.25, 0.5, 99}));
  }
  // A target outside a square root's domain, or an output that does not exist,
  // changes nothing.
  for (double target : {-1.0, 0.0}) {
    auto net = Hand({1, 0, 0, false}, {0.5, 1, 2});
    net->SetOutputScaler(0, Scaler{1, 0, 1});
    net->InitOutput(0, target);
    EXPECT_EQ(Weights(*net), (std::vector<double>{0.5, 1, 2, 99})) << target;
  }
  for (int j : {-1, 1, 5}) {
    auto net = Hand({1, 0, 0, false}, {0.5, 1, 2});
    net->InitOutput(j, 3);
    EXPECT_EQ(Weights(*net), (std::vector<double>{0.5, 1, 2, 99})) << j;
  }
}

}  // namespace
}  // namespace fnn
