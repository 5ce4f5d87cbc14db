// The MLP backward pass: central differences of Predict on networks with every
// activation code and scaler type, and exact small cases.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/elementary.hpp>
#include <fnn/mlp.hpp>
#include <fnn/random.hpp>

#include "tests/support/test_support.hpp"

namespace fnn_test {
using namespace fnn;  // the interface under test
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct NeuronDesc {
  std::int32_t code;  // activation code
  double p;           // activation parameter, set after MLP_Finish as given
};

struct GradCase {
  const char* name;
  std::vector<Scaler> in;                       // one per input
  std::vector<Scaler> out;                      // one per output
  std::vector<std::vector<NeuronDesc>> layers;  // input side first
  std::uint32_t seed;                           // weights from RandNormal
};

void PrintTo(const GradCase& c, std::ostream* os) { *os << c.name; }

std::unique_ptr<MLP_FNN> Build(const GradCase& c) {
  auto net = std::make_unique<MLP_FNN>(static_cast<int>(c.in.size()), static_cast<int>(c.out.size()),
                                       static_cast<int>(c.layers.size()));
  for (const auto& layer : c.layers) {
    std::vector<std::int32_t> codes;
    std::vector<double> params;
    for (const NeuronDesc& n : layer) {
      codes.push_back(n.code);
      params.push_back(n.p);
    }
    net->AddLayerEx(static_cast<int>(layer.size()), codes.data(), params.data());
  }
  for (std::size_t i = 0; i < c.in.size(); ++i) net->SetInputScaler(static_cast<int>(i), c.in[i]);
  for (std::size_t j = 0; j < c.out.size(); ++j) net->SetOutputScaler(static_cast<int>(j), c.out[j]);
  RandSeed(c.seed);
  net->MLP_Finish();
  // The parameters as given, also where MLP_Finish would replace them (code 1).
  for (std::size_t l = 0; l < c.layers.size(); ++l) {
    for (std::size_t j = 0; j < c.layers[l].size(); ++j) net->layers[l]->act_param[j] = c.layers[l][j].p;
  }
  return net;
}

// Every code, with parameters away from 1 where the code has one (code 9 also
// at 1 and above 2).
std::vector<NeuronDesc> AllCodes() {
  return {{-1, 0.0}, {0, 0.0}, {1, 0.15}, {2, 0.2}, {3, 0.05}, {4, 1.5}, {5, 0.0},  {6, 1.3},
          {7, 0.8},  {8, 1.7}, {9, 0.6},  {9, 1.0}, {9, 2.5},  {11, 0.0}, {1, 0.0}, {6, 0.4}};
}

// Output scalers of every type; the offset 20 keeps the code-3 roots in their domain.
std::vector<Scaler> OutputScalers(int n) {
  std::vector<Scaler> out;
  for (int j = 0; j < n; ++j) {
    switch (j % 4) {
      case 0: out.push_back({0, 0.5, 2.0}); break;
      case 1: out.push_back({1, -0.5, 1.5}); break;
      case 2: out.push_back({2, 0.25, 0.8}); break;
      default: out.push_back({3, 20.0, 1.25}); break;
    }
  }
  return out;
}

const std::vector<Scaler> kInputScalers = {{0, 0.3, 1.7}, {1, 1.0, 0.5}, {2, -0.2, 1.4}, {3, 2.0, 3.0}};

std::vector<GradCase> GradCases() {
  std::vector<GradCase> cases;
  std::vector<NeuronDesc> all = AllCodes();
  cases.push_back({"EveryCodeInEveryLayer", kInputScalers, OutputScalers(16), {all, all, all}, 11u});
  cases.push_back({"OneLayer", kInputScalers, OutputScalers(16), {all}, 12u});
  cases.push_back({"NarrowAndDeep",
                   {{3, 0.0, 1.0}, {1, 0.0, 2.0}},
                   OutputScalers(3),
                   {{{9, 1.8}, {7, 1.1}},
                    {{8, 0.7}, {6, 2.0}, {4, 0.5}},
                    {{2, 0.3}, {5, 0.0}},
                    {{9, 0.6}, {8, 1.4}, {7, 0.9}}},
                   13u});
  // Wide layers exercise more neurons than any unrolled group holds.
  std::vector<NeuronDesc> wide;
  for (int r = 0; r < 3; ++r) {
    for (const NeuronDesc& n : all) wide.push_back({n.code, n.p * (1 + 0.1 * r)});
  }
  cases.push_back({"Wide", {{2, 0.0, 1.0}, {0, 0.0, 1.0}, {1, 0.0, 1.0}}, OutputScalers(16), {wide, all}, 14u});
  return cases;
}

// Raw inputs inside every input scaler's domain (all positive).
std::vector<double> RandomInputs(std::mt19937& gen, int n) {
  std::uniform_real_distribution<double> dist(0.3, 2.5);
  std::vector<double> x;
  for (int i = 0; i < n; ++i) x.push_back(dist(gen));
  return x;
}

// Whether every weighted sum lies at least 1e-2 away from 0, where several codes
// have a corner a central difference would straddle.
bool AwayFromCorners(const MLP_FNN& net, const std::vector<double>& work) {
  std::size_t block = 2 * static_cast<std::size_t>(net.ninp);
  for (int l = 0; l < net.nlayer; ++l) {
    const int n = net.layers[l]->nneuron;
    for (int j = 0; j < n; ++j) {
      if (std::fabs(work[block + j]) < 1e-2) return false;
    }
    block += 5 * static_cast<std::size_t>(n);
  }
  return true;
}

// The objective sum_j c_j * y_j at raw inputs x; the scalers must accept every value.
double Objective(const MLP_FNN& net, const std::vector<double>& x, const std::vector<double>& c) {
  std::vector<double> work(static_cast<std::size_t>(net.work_size));
  std::vector<double> y(c.size());
  EXPECT_EQ(net.Predict(x.data(), y.data(), work.data(), nullptr), 0);
  double sum = 0;
  for (std::size_t j = 0; j < c.size(); ++j) sum += c[j] * y[j];
  return sum;
}

// Five-point central difference of the objective by the value *v; its error
// falls with the fourth power of the step, so the step can stay large enough
// for rounding not to matter.
double CentralDifference(double* v, const std::function<double()>& objective) {
  const double saved = *v;
  const double h = 1e-4 * std::max(1.0, std::fabs(saved));
  auto at = [&](double value) {
    *v = value;
    return objective();
  };
  const double f2 = at(saved + 2 * h);
  const double f1 = at(saved + h);
  const double b1 = at(saved - h);
  const double b2 = at(saved - 2 * h);
  *v = saved;
  return (-f2 + 8 * f1 - 8 * b1 + b2) / (12 * h);
}

// Compares gradients with central differences: each entry within 1e-6 of its
// size, with a floor of 1e-10 of the largest entry for entries that are zero in
// truth. Returns how many entries were large enough to count.
int ExpectAgreement(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
  double largest = 0;
  for (double w : want) largest = std::max(largest, std::fabs(w));
  EXPECT_GT(largest, 0.0) << what;
  int significant = 0;
  for (std::size_t k = 0; k < got.size(); ++k) {
    const double tolerance = 1e-6 * std::fabs(want[k]) + 1e-10 * largest;
    EXPECT_NEAR(got[k], want[k], tolerance) << what << " " << k;
    if (std::fabs(want[k]) > 1e-4 * largest) ++significant;
  }
  return significant;
}

class GradientCheck : public ::testing::TestWithParam<GradCase> {};

TEST_P(GradientCheck, AgreesWithCentralDifferencesOfPredict) {
  const GradCase& c = GetParam();
  std::unique_ptr<MLP_FNN> net = Build(c);
  std::mt19937 gen(c.seed);
  std::uniform_real_distribution<double> weight(0.25, 1.0);
  for (int point = 0; point < 3; ++point) {
    SCOPED_TRACE("point " + std::to_string(point));
    std::vector<double> x;
    std::vector<double> work(static_cast<std::size_t>(net->work_size));
    std::vector<double> y(static_cast<std::size_t>(net->noutp));
    for (int tries = 0;; ++tries) {
      ASSERT_LT(tries, 1000);
      x = RandomInputs(gen, net->ninp);
      if (net->Predict(x.data(), y.data(), work.data(), nullptr) == 0 && AwayFromCorners(*net, work)) break;
    }
    std::vector<double> dy;
    for (int j = 0; j < net->noutp; ++j) dy.push_back(gen() % 2 ? weight(gen) : -weight(gen));

    std::vector<double> dparam(static_cast<std::size_t>(net->nparam), kNaN);
    std::vector<double> dx(static_cast<std::size_t>(net->ninp), kNaN);
    ASSERT_EQ(net->Gradient(dy.data(), work.data(), dparam.data(), dx.data()), 0);

    std::vector<double> fd_param;
    for (int k = 0; k < net->nparam; ++k) {
      fd_param.push_back(CentralDifference(net->ParamPtr(k), [&] { return Objective(*net, x, dy); }));
    }
    std::vector<double> fd_x;
    for (int i = 0; i < net->ninp; ++i) {
      fd_x.push_back(CentralDifference(&x[i], [&] { return Objective(*net, x, dy); }));
    }
    // A gradient that came out zero, or partly unwritten, cannot pass: most
    // entries are far from zero.
    EXPECT_GT(ExpectAgreement(dparam, fd_param, "dparam"), net->nparam / 2);
    EXPECT_EQ(ExpectAgreement(dx, fd_x, "dx"), net->ninp);
  }
}

INSTANTIATE_TEST_SUITE_P(Networks, GradientCheck, ::testing::ValuesIn(GradCases()),
                         [](const ::testing::TestParamInfo<GradCase>& case_info) { return case_info.param.name; });

// ---------------------------------------------------------------------------
// Exact cases.

// d(raw)/d(scaled) of a scaler at the scaled value y, from the transform rules.
double RawSlope(const Scaler& s, double y) {
  const double c = s.scale * y + s.offset;
  switch (s.type) {
    case 1: return s.scale * (2 * c);
    case 2: return s.scale * fnn::Exp(std::min(c, 250.0));
    case 3: return c <= 0 ? s.scale : s.scale * 0.5 / std::sqrt(c);
    default: return s.scale;
  }
}

// The backward pass written out from its rules over the buffer Predict left,
// kept apart from the library's grouped loops. dparam and dx are overwritten and
// the three gradient areas of work are filled.
void RuleGradient(const MLP_FNN& net, const std::vector<double>& dy, std::vector<double>& work,
                  std::vector<double>& dparam, std::vector<double>& dx) {
  std::vector<std::size_t> block(static_cast<std::size_t>(net.nlayer));
  std::vector<std::size_t> first_param(static_cast<std::size_t>(net.nlayer));
  std::size_t b = 2 * static_cast<std::size_t>(net.ninp);
  std::size_t q = 0;
  for (int l = 0; l < net.nlayer; ++l) {
    block[l] = b;
    first_param[l] = q;
    b += 5 * static_cast<std::size_t>(net.layers[l]->nneuron);
    q += static_cast<std::size_t>(net.layers[l]->nneuron) * (net.layers[l]->nin + 1);
  }
  const std::size_t n_last = static_cast<std::size_t>(net.layers[net.nlayer - 1]->nneuron);
  const std::size_t last = block[net.nlayer - 1];
  for (int j = 0; j < net.noutp; ++j) {
    work[last + 4 * n_last + j] = RawSlope(net.output_scalers[j], work[last + 3 * n_last + j]) * dy[j];
  }
  for (int l = net.nlayer - 1; l >= 0; --l) {
    const MLP_Layer& layer = *net.layers[l];
    const std::size_t n = static_cast<std::size_t>(layer.nneuron);
    const std::size_t row = static_cast<std::size_t>(layer.nin) + 1;
    std::size_t u = 0;
    std::size_t v = static_cast<std::size_t>(net.ninp);
    if (l > 0) {
      const std::size_t prev = static_cast<std::size_t>(net.layers[l - 1]->nneuron);
      u = block[l - 1] + 3 * prev;
      v = block[l - 1] + 4 * prev;
    }
    for (std::size_t j = 0; j < n; ++j) {
      work[block[l] + 2 * n + j] = work[block[l] + n + j] * work[block[l] + 4 * n + j];
    }
    for (int k = 0; k < layer.nin; ++k) work[v + k] = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      const double delta = work[block[l] + 2 * n + j];
      dparam[first_param[l] + j * row] = delta;
      for (int k = 0; k < layer.nin; ++k) {
        dparam[first_param[l] + j * row + 1 + k] = work[u + k] * delta;
        work[v + k] = work[v + k] + layer.weights[j * row + 1 + k] * delta;
      }
    }
  }
  for (int i = 0; i < net.ninp; ++i) dx[i] = work[net.ninp + i] / RawSlope(net.input_scalers[i], work[i]);
}

TEST_P(GradientCheck, AgreesBitForBitWithTheBackwardRules) {
  const GradCase& c = GetParam();
  auto net = Build(c);
  std::mt19937 gen(c.seed + 100);
  std::uniform_real_distribution<double> dist(-1.5, 1.5);
  for (int trial = 0; trial < 8; ++trial) {
    SCOPED_TRACE(trial);
    const std::vector<double> x = RandomInputs(gen, net->ninp);
    std::vector<double> dy;
    for (int j = 0; j < net->noutp; ++j) dy.push_back(dist(gen));
    std::vector<double> work(static_cast<std::size_t>(net->work_size), kNaN);
    std::vector<double> y(static_cast<std::size_t>(net->noutp));
    ASSERT_EQ(net->Predict(x.data(), y.data(), work.data(), nullptr), 0);
    std::vector<double> want_work = work;
    std::vector<double> want_dparam(static_cast<std::size_t>(net->nparam), kNaN);
    std::vector<double> want_dx(static_cast<std::size_t>(net->ninp), kNaN);
    RuleGradient(*net, dy, want_work, want_dparam, want_dx);

    std::vector<double> dparam(static_cast<std::size_t>(net->nparam), kNaN);
    std::vector<double> dx(static_cast<std::size_t>(net->ninp), kNaN);
    ASSERT_EQ(net->Gradient(dy.data(), work.data(), dparam.data(), dx.data()), 0);
    for (std::size_t k = 0; k < dparam.size(); ++k) ASSERT_EQ(Bits(dparam[k]), Bits(want_dparam[k])) << "dparam " << k;
    for (std::size_t i = 0; i < dx.size(); ++i) ASSERT_EQ(Bits(dx[i]), Bits(want_dx[i])) << "dx " << i;
    for (std::size_t k = 0; k < work.size(); ++k) ASSERT_EQ(Bits(work[k]), Bits(want_work[k])) << "work " << k;
  }
}

// A single linear layer with identity scalers and the given rows.
std::unique_ptr<MLP_FNN> LinearLayer(int ninp, const std::vector<std::vector<double>>& rows) {
  auto net = std::make_unique<MLP_FNN>(ninp, static_cast<int>(rows.size()), 1);
  net->AddLayer(static_cast<int>(rows.size()), 0, 0.0);
  net->MLP_Finish();
  int k = 0;
  for (const auto& row : rows) {
    for (double w : row) *net->ParamPtr(k++) = w;
  }
  return net;
}

TEST(Gradient, LinearLayerGivesInputsTimesDyAndSumsInNeuronOrder) {
  // Input 0's gradient is ((0 + 1) + 1e16) - 1e16 = 0 when summed over the
  // neurons in increasing order; the reverse order would give 1.
  auto net = LinearLayer(2, {{0.5, 1.0, 2.0}, {-1.0, 1e16, 3.0}, {2.0, -1e16, -4.0}});
  const double x[2] = {1.5, -2.5};
  std::vector<double> work(static_cast<std::size_t>(net->work_size));
  double y[3];
  ASSERT_EQ(net->Predict(x, y, work.data(), nullptr), 0);
  const double dy[3] = {1.0, 1.0, 1.0};
  std::vector<double> dparam(9, kNaN);
  double dx[2] = {kNaN, kNaN};
  ASSERT_EQ(net->Gradient(dy, work.data(), dparam.data(), dx), 0);
  EXPECT_EQ(Bits(dx[0]), Bits(0.0));
  EXPECT_EQ(dx[1], 2.0 + 3.0 - 4.0);
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(dparam[3 * j], 1.0);
    EXPECT_EQ(dparam[3 * j + 1], 1.5);
    EXPECT_EQ(dparam[3 * j + 2], -2.5);
  }

  // A unit dy picks one row of the Jacobian; nothing of the first call remains.
  const double unit[3] = {0.0, 1.0, 0.0};
  ASSERT_EQ(net->Gradient(unit, work.data(), dparam.data(), dx), 0);
  const std::vector<double> want = {0, 0, 0, 1.0, 1.5, -2.5, 0, 0, 0};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(dparam[k], want[k]) << k;
  EXPECT_EQ(dx[0], 1e16);
  EXPECT_EQ(dx[1], 3.0);

  // A zero dy gives zeros everywhere.
  const double zero[3] = {0.0, 0.0, 0.0};
  ASSERT_EQ(net->Gradient(zero, work.data(), dparam.data(), dx), 0);
  for (double v : dparam) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(dx[0], 0.0);
  EXPECT_EQ(dx[1], 0.0);
}

TEST(Gradient, InputGradientsSumOverNeuronsInIncreasingOrder) {
  // Terms of widely spread sizes and signs: any other order of the sum, or a
  // split into partial sums, rounds differently.
  std::mt19937 gen(3u);
  std::uniform_real_distribution<double> exponent(-8.0, 16.0);
  for (int n : {1, 3, 4, 7, 9, 13}) {
    SCOPED_TRACE(n);
    std::vector<std::vector<double>> rows;
    for (int j = 0; j < n; ++j) {
      std::vector<double> row = {0.0};
      for (int k = 0; k < 3; ++k) row.push_back((gen() % 2 ? 1 : -1) * std::pow(10.0, exponent(gen)));
      rows.push_back(row);
    }
    auto net = LinearLayer(3, rows);
    const double x[3] = {0.5, 1.0, 2.0};
    std::vector<double> work(static_cast<std::size_t>(net->work_size));
    std::vector<double> y(static_cast<std::size_t>(n));
    ASSERT_EQ(net->Predict(x, y.data(), work.data(), nullptr), 0);
    std::vector<double> dy;
    for (int j = 0; j < n; ++j) dy.push_back(0.5 + 0.25 * j);
    std::vector<double> dparam(static_cast<std::size_t>(net->nparam), kNaN);
    double dx[3] = {kNaN, kNaN, kNaN};
    ASSERT_EQ(net->Gradient(dy.data(), work.data(), dparam.data(), dx), 0);
    for (int k = 0; k < 3; ++k) {
      double want = 0.0;
      for (int j = 0; j < n; ++j) want = want + rows[j][1 + k] * dy[j];
      EXPECT_EQ(Bits(dx[k]), Bits(want)) << k;
    }
    for (int j = 0; j < n; ++j) {
      EXPECT_EQ(dparam[4 * j], dy[j]);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(Bits(dparam[4 * j + 1 + k]), Bits(x[k] * dy[j]));
    }
  }
}

TEST(Gradient, WritesOnlyItsOwnAreasAndMayRunAgainOnTheSameBuffer) {
  GradCase c = GradCases()[0];
  std::unique_ptr<MLP_FNN> net = Build(c);
  const std::vector<double> x = {0.7, 1.9, 1.2, 0.4};
  const double kSentinel = 4242.5;
  std::vector<double> work(static_cast<std::size_t>(net->work_size), kSentinel);
  std::vector<double> y(16);
  ASSERT_EQ(net->Predict(x.data(), y.data(), work.data(), nullptr), 0);
  const std::vector<double> after_predict = work;

  std::vector<double> dy_a(16), dy_b(16);
  for (int j = 0; j < 16; ++j) {
    dy_a[j] = 0.1 * (j + 1);
    dy_b[j] = j % 3 == 0 ? -1.0 : 0.5;
  }
  std::vector<double> dparam_a(static_cast<std::size_t>(net->nparam)), dx_a(4);
  ASSERT_EQ(net->Gradient(dy_a.data(), work.data(), dparam_a.data(), dx_a.data()), 0);

  // What Predict stored stays; the gradient areas are all written.
  const std::size_t ninp = 4;
  for (std::size_t i = 0; i < ninp; ++i) EXPECT_EQ(Bits(work[i]), Bits(after_predict[i]));
  for (std::size_t i = ninp; i < 2 * ninp; ++i) EXPECT_NE(work[i], kSentinel);
  std::size_t block = 2 * ninp;
  for (int l = 0; l < net->nlayer; ++l) {
    const std::size_t n = static_cast<std::size_t>(net->layers[l]->nneuron);
    for (std::size_t j = 0; j < n; ++j) {
      EXPECT_EQ(Bits(work[block + j]), Bits(after_predict[block + j]));
      EXPECT_EQ(Bits(work[block + n + j]), Bits(after_predict[block + n + j]));
      EXPECT_EQ(Bits(work[block + 3 * n + j]), Bits(after_predict[block + 3 * n + j]));
      EXPECT_NE(work[block + 2 * n + j], kSentinel);
      EXPECT_NE(work[block + 4 * n + j], kSentinel);
    }
    block += 5 * n;
  }

  // Another dy on the same buffer equals a fresh Predict and Gradient.
  std::vector<double> dparam_b(static_cast<std::size_t>(net->nparam)), dx_b(4);
  ASSERT_EQ(net->Gradient(dy_b.data(), work.data(), dparam_b.data(), dx_b.data()), 0);
  std::vector<double> fresh(static_cast<std::size_t>(net->work_size), -1.0);
  ASSERT_EQ(net->Predict(x.data(), y.data(), fresh.data(), nullptr), 0);
  std::vector<double> dparam_f(static_cast<std::size_t>(net->nparam), kNaN), dx_f(4, kNaN);
  ASSERT_EQ(net->Gradient(dy_b.data(), fresh.data(), dparam_f.data(), dx_f.data()), 0);
  for (int k = 0; k < net->nparam; ++k) ASSERT_EQ(Bits(dparam_b[k]), Bits(dparam_f[k])) << k;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Bits(dx_b[i]), Bits(dx_f[i]));
}

TEST(Gradient, SquareInputScalerGivesTheDerivativeAtTheMagnitude) {
  // The scaled value of x and -x is the same, so dx is the slope at |x|.
  auto net = LinearLayer(1, {{0.25, 0.75}});
  net->SetInputScaler(0, {3, 0.5, 2.0});
  const std::vector<double> dy = {1.0};
  auto objective = [&](double v) { return Objective(*net, {v}, dy); };
  for (double v : {1.5, -1.5}) {
    SCOPED_TRACE(v);
    std::vector<double> work(static_cast<std::size_t>(net->work_size));
    double y = 0;
    ASSERT_EQ(net->Predict(&v, &y, work.data(), nullptr), 0);
    double dparam[2];
    double dx = kNaN;
    ASSERT_EQ(net->Gradient(dy.data(), work.data(), dparam, &dx), 0);
    // d/dx of 0.25 + 0.75 * (x^2 - 0.5) / 2 is 0.75 * x.
    const double h = 1e-6;
    const double at_magnitude = (objective(std::fabs(v) + h) - objective(std::fabs(v) - h)) / (2 * h);
    EXPECT_NEAR(dx, at_magnitude, 1e-8);
    EXPECT_NEAR(dx, 0.75 * 1.5, 1e-12);
  }
}

}  // namespace
}  // namespace fnn_test
