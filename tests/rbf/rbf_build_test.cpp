// Building RBF networks: the build constructor and its limits, Finish (clustering
// dimension, mean targets, fewer centres than asked) and the basis placement
// (weights, centres, the four width methods).
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/elementary.hpp>
#include <fnn/cluster.hpp>
#include <fnn/diag.hpp>
#include <fnn/fnn.h>
#include <fnn/random.hpp>
#include <fnn/rbf.hpp>

#include "tests/rbf/rbf_fixture.hpp"
#include "tests/support/test_support.hpp"

namespace fnn {
namespace {

using fnn_test::Bits;
using fnn_test::RbfShape;
using fnn_test::ShapeOf;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

RBF_Options Opts(double bias, double linear, double norm, double cluster_xy, double method,
                 double wf = 1.0, double wf_min = 0.5, double wf_max = 2.0) {
  return RBF_Options{bias, linear, norm, cluster_xy, method, 0.0, 0.0, wf, wf_min, wf_max};
}

std::unique_ptr<RBF_FNN> Create(int ninp, int noutp, int nbasis, const RBF_Options& o) {
  return std::unique_ptr<RBF_FNN>(RBFN_Create(ninp, noutp, nbasis, o));
}

using fnn_test::Rows;

std::vector<unsigned char> Blob(const RBF_FNN& net) {
  std::vector<unsigned char> bytes(static_cast<std::size_t>(net.MemSize()));
  net.ToMem(bytes.data());
  return bytes;
}

// Index of the basis function whose one-dimensional centre is c.
int BasisAt(const RBF_FNN& net, double c) {
  for (int i = 0; i < net.nbasis; ++i) {
    if (net.centers[i][0] == c) return i;
  }
  ADD_FAILURE() << "no centre at " << c;
  return 0;
}

// --- RBFN_Create -------------------------------------------------------------------

TEST(RbfCreateTest, OptionsGiveFieldsAndCounts) {
  RBF_Options o{1, 1, 0, 0, 1, 0, 0, 1, 0.5, 2};
  o.unused = 123.0;  // never read
  o.spare_option = 7.8;
  auto net = Create(3, 2, 10, o);
  EXPECT_EQ(net->fnn_type, 2);
  EXPECT_EQ(net->version, 100);
  EXPECT_EQ(net->ninp, 3);
  EXPECT_EQ(net->noutp, 2);
  EXPECT_EQ(net->nbasis, 10);
  EXPECT_EQ(net->has_bias, 1);
  EXPECT_EQ(net->has_linear, 1);
  EXPECT_EQ(net->normalized, 0);
  EXPECT_EQ(net->cluster_xy, 0);
  EXPECT_EQ(net->width_method, 1);
  EXPECT_EQ(net->spare_option, 7);
  EXPECT_EQ(net->nterm, 13);
  EXPECT_EQ(net->nrowlen, 14);
  EXPECT_EQ(net->nparam, 29);
  EXPECT_EQ(net->work_size, 50);
  EXPECT_EQ(net->adapt_width, 1);
  EXPECT_EQ(net->width_factor, 1.0);
  EXPECT_EQ(net->width_factor_min, 0.5);
  EXPECT_EQ(net->width_factor_max, 2.0);
  EXPECT_TRUE(net->centers.empty());
  EXPECT_TRUE(net->widths.empty());
  EXPECT_TRUE(net->weights.empty());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(net->input_scalers[i].type, 0);
    EXPECT_EQ(net->input_scalers[i].scale, 1.0);
  }
  EXPECT_EQ(net->output_scalers[1].offset, 0.0);

  // Without bias and linear terms the rows hold only the basis weights.
  auto plain = Create(3, 2, 10, Opts(0, 0, 1, 0, 1));
  EXPECT_EQ(plain->nterm, 10);
  EXPECT_EQ(plain->nrowlen, 10);
  EXPECT_EQ(plain->nparam, 21);
  EXPECT_EQ(plain->normalized, 1);
}

TEST(RbfCreateTest, AdaptWidthAndTruncationTable) {
  struct Case {
    double wf, lo, hi;
    int adapt;
  } cases[] = {
      {5, 0.5, 2, 1},     // a start outside the bounds does not matter
      {1, 2, 2, 0},       // equal bounds
      {1, 3, 2, 0},       // reversed bounds
      {kNaN, 0.5, 2, 0},  // no starting value
      {1, kNaN, 2, 0},    // an unordered bound
  };
  for (const auto& c : cases) {
    auto net = Create(1, 1, 2, Opts(0, 0, 0, 0, 1, c.wf, c.lo, c.hi));
    EXPECT_EQ(net->adapt_width, c.adapt) << c.wf << " " << c.lo << " " << c.hi;
  }
  auto a = Create(1, 1, 2, Opts(1.9, -0.5, -1.7, 2.99, 3.5));
  EXPECT_EQ(ShapeOf(*a),
            (RbfShape{.ninp = 1, .noutp = 1, .nbasis = 2, .normalized = -1, .has_bias = 1, .has_linear = 0}));
  EXPECT_EQ(a->cluster_xy, 2);
  EXPECT_EQ(a->width_method, 3);
  EXPECT_EQ(a->nrowlen, 3);
}

TEST(RbfCreateDeathTest, InvalidParametersEndTheProcess) {
  const char* kMessage = "RBFN_Create out invalid input parameter\\(s\\)";
  struct Case {
    int ninp, noutp, nbasis;
    RBF_Options o;
  } cases[] = {
      {1, 1, 1, Opts(0, 0, 0, 0, 1)},
      {1, 1, 1000, Opts(0, 0, 0, 0, 1)},
      {0, 1, 2, Opts(0, 0, 0, 0, 1)},
      {1000, 1, 2, Opts(0, 0, 0, 0, 1)},
      {1, 0, 2, Opts(0, 0, 0, 0, 1)},
      {1, 1000, 2, Opts(0, 0, 0, 0, 1)},
      {1, 1, 2, Opts(kNaN, 0, 0, 0, 1)},
      {1, 1, 2, Opts(0, 0, 0, 0, 3e9)},
      {1, 1, 2, Opts(0, 0, -3e9, 0, 1)},
      {1, 1, 2, RBF_Options{0, 0, 0, 0, 1, 0, kNaN, 1, 0.5, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          MsgSetStream(stderr);
          delete RBFN_Create(c.ninp, c.noutp, c.nbasis, c.o);
        },
        ::testing::ExitedWithCode(1), kMessage)
        << c.ninp << " " << c.noutp << " " << c.nbasis;
  }
  // The smallest network and an unread NaN option are accepted.
  RBF_Options o = Opts(0, 0, 0, 0, 1);
  o.unused = kNaN;
  EXPECT_EQ(Create(1, 1, 2, o)->nbasis, 2);
  EXPECT_EQ(Create(999, 999, 999, o)->nparam, 999 * 999 + 1);
}

// --- widths ------------------------------------------------------------------------

// Runs the basis placement on one-dimensional centres with one output.
std::vector<double> Widths(const std::vector<double>& centres, int method) {
  auto net = Create(1, 1, static_cast<int>(centres.size()), Opts(0, 0, 0, 0, method));
  std::vector<std::vector<double>> store;
  for (double c : centres) store.push_back({c});
  std::vector<double*> ptrs;
  for (auto& s : store) ptrs.push_back(s.data());
  net->InitBasis(ptrs.data(), nullptr);
  return std::vector<double>(net->widths.begin(), net->widths.begin() + net->nbasis);
}

TEST(RbfWidthsTest, FourMethodsTable) {
  const double m2 = 23.0 / 6.0;
  const double m4a = 11.0 / 3.0;
  const double m4d = 17.0 / 3.0;
  struct Case {
    std::vector<double> centres;
    int method;
    std::vector<double> expected;
  } cases[] = {
      {{0, 1, 3, 7}, 1, {12.25, 12.25, 12.25, 12.25}},
      {{0, 1, 3, 7}, 2, {m2 * m2, m2 * m2, m2 * m2, m2 * m2}},
      {{0, 1, 3, 7}, 3, {4, 2.25, 6.25, 25}},
      {{0, 1, 3, 7}, 4, {m4a * m4a, 9, 9, m4d * m4d}},
      // Any other method with 4 or more centres is taken as method 4.
      {{0, 1, 3, 7}, 0, {m4a * m4a, 9, 9, m4d * m4d}},
      {{0, 1, 3, 7}, -3, {m4a * m4a, 9, 9, m4d * m4d}},
      // Three centres: method 4 and unknown methods become method 3.
      {{0, 1, 3}, 4, {4, 2.25, 6.25}},
      {{0, 1, 3}, 9, {4, 2.25, 6.25}},
      {{0, 1, 3}, 1, {3, 3, 3}},  // (largest distance 3 / sqrt(3))^2
      // Two centres at distance 3: method 1 gives d^2 / 2 unless method 2 is asked.
      {{0, 3}, 1, {4.5, 4.5}},
      {{0, 3}, 2, {9, 9}},
      {{0, 3}, 3, {4.5, 4.5}},
      {{0, 3}, 4, {4.5, 4.5}},
      // Coincident centres would give width 0; they get the fallback width 1.
      {{2, 2}, 1, {1, 1}},
  };
  for (const auto& c : cases) {
    const auto w = Widths(c.centres, c.method);
    ASSERT_EQ(w.size(), c.expected.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
      EXPECT_DOUBLE_EQ(w[i], c.expected[i]) << "method " << c.method << " centres " << c.centres.size()
                                            << " basis " << i;
    }
  }
}

TEST(RbfWidthsTest, PairsAreEuclideanDistancesOverAllInputs) {
  // Centres (0, 0), (3, 4): distance 5, so method 2 gives 25 and method 1 12.5.
  for (int method : {1, 2}) {
    auto net = Create(2, 1, 2, Opts(0, 0, 0, 0, method));
    double a[2] = {0, 0};
    double b[2] = {3, 4};
    double* centres[2] = {a, b};
    net->InitBasis(centres, nullptr);
    EXPECT_DOUBLE_EQ(net->widths[0], method == 2 ? 25.0 : 12.5);
    EXPECT_EQ(net->widths[1], net->widths[0]);
    EXPECT_EQ(net->centers[1][1], 4.0);
    EXPECT_NE(net->centers[1].data(), b);  // a copy, not the clustering's vector
  }
}

// --- InitBasis weights -------------------------------------------------------------

TEST(RbfInitBasisTest, WeightsDrawnFirstThenTargetsPlaced) {
  auto net = Create(2, 2, 2, Opts(1, 1, 0, 0, 1));  // nrowlen 5, nparam 11
  double c0[2] = {0, 1};
  double c1[2] = {2, 3};
  double* centres[2] = {c0, c1};
  double t0[2] = {10, 20};
  double* targets[2] = {t0, nullptr};  // centre 1 has no mean target

  RandSeed(31);
  std::vector<double> expected(11);
  const double s = 1.0 / std::sqrt(5.0) * 0.125;
  for (double& e : expected) e = RandNormal() * s;
  const double next = RandNormal();
  expected[3] = 10;   // row 0: bias, 2 linear, basis 0, basis 1
  expected[8] = 20;   // row 1 starts at 5

  RandSeed(31);
  net->InitBasis(centres, targets);
  for (int k = 0; k < 11; ++k) EXPECT_EQ(Bits(net->weights[k]), Bits(expected[k])) << k;
  EXPECT_EQ(Bits(RandNormal()), Bits(next)) << "one draw per weight, the spare included";

  // Without targets the scale is 1 / sqrt(nrowlen) and every weight stays random.
  auto bare = Create(2, 2, 2, Opts(1, 1, 0, 0, 1));
  RandSeed(31);
  bare->InitBasis(centres, nullptr);
  RandSeed(31);
  const double s_bare = 1.0 / std::sqrt(5.0);
  for (int k = 0; k < 11; ++k) EXPECT_EQ(Bits(bare->weights[k]), Bits(RandNormal() * s_bare)) << k;
}

// --- Finish ------------------------------------------------------------------------

TEST(RbfFinishTest, WithoutTargetsEveryWeightIsRandomAfterTheClustering) {
  Rows rows({{0, 0}, {1, 0}, {0, 1}, {5, 5}, {5, 6}, {6, 5}, {9, 0}, {9, 1}});
  auto net = Create(2, 2, 3, Opts(1, 0, 0, 1, 3));
  RandSeed(77);
  net->Finish(rows.n(), 2, rows.get());

  RandSeed(77);
  KMeansResult* clusters = nullptr;
  ASSERT_EQ(KMeansBest(2, rows.n(), 3, rows.get(), &clusters), 3);
  const double s = 1.0 / std::sqrt(4.0);
  for (int k = 0; k < net->nparam; ++k) {
    EXPECT_EQ(Bits(net->weights[k]), Bits(RandNormal() * s)) << k;
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Bits(net->centers[i][0]), Bits(clusters->centers[i][0]));
    EXPECT_EQ(Bits(net->centers[i][1]), Bits(clusters->centers[i][1]));
  }
  KMeansFree(clusters);
}

TEST(RbfFinishTest, MeanTargetsOrJointCentres) {
  // Inputs 0 and 1, targets 0 and 100 in both: on the inputs alone the two clusters
  // are x = 0 and x = 1 with mean target 50; jointly the targets dominate and the
  // clusters are y = 0 and y = 100 with centre x = 0.5.
  Rows rows({{0, 0}, {1, 0}, {0, 100}, {1, 100}});
  struct Case {
    int cluster_xy;
    bool joint;
  } cases[] = {{0, false}, {2, false}, {1, true}};
  for (const auto& c : cases) {
    auto net = Create(1, 1, 2, Opts(1, 0, 0, c.cluster_xy, 1));
    RandSeed(5);
    net->Finish(rows.n(), 2, rows.get());
    ASSERT_EQ(net->nbasis, 2);
    const int first_basis = net->nrowlen - net->nbasis;
    if (c.joint) {
      EXPECT_NEAR(net->centers[0][0], 0.5, 1e-12);
      EXPECT_NEAR(net->centers[1][0], 0.5, 1e-12);
      const double w0 = net->weights[first_basis];
      const double w1 = net->weights[first_basis + 1];
      EXPECT_NEAR(std::min(w0, w1), 0.0, 1e-12);
      EXPECT_NEAR(std::max(w0, w1), 100.0, 1e-12);
    } else {
      for (double x : {0.0, 1.0}) {
        EXPECT_EQ(net->weights[first_basis + BasisAt(*net, x)], 50.0) << c.cluster_xy;
      }
    }
  }
}

TEST(RbfFinishTest, FewerDistinctRowsReduceTheBasis) {
  // Three distinct inputs 0, 1, 3 with targets: 5 basis functions become 3, and with
  // width method 4 the widths come from method 3.
  Rows rows({{0, 1, 2}, {1, 3, 4}, {3, 5, 6}, {0, 3, 4}, {3, 7, 8}, {1, 5, 6}});
  auto net = Create(1, 2, 5, Opts(1, 1, 0, 0, 4));
  fnn_test::CapturedLog log;
  RandSeed(12);
  EXPECT_EQ(net->Finish(rows.n(), 3, rows.get()), 0);
  EXPECT_EQ(log.Text(), "!!RBF_FNN::Finish: nbasis reduced from 5 to 3\n");
  EXPECT_EQ(log.Errors(), 1);
  EXPECT_EQ(net->nbasis, 3);
  EXPECT_EQ(net->nterm, 4);
  EXPECT_EQ(net->nrowlen, 5);
  EXPECT_EQ(net->nparam, 11);
  EXPECT_EQ(net->work_size, 2 * (1 + 6 + 2));
  const double expected_width[3] = {4, 2.25, 6.25};
  const double mean_target[3][2] = {{2, 3}, {4, 5}, {6, 7}};
  const double at[3] = {0, 1, 3};
  for (int p = 0; p < 3; ++p) {
    const int i = BasisAt(*net, at[p]);
    EXPECT_EQ(net->widths[i], expected_width[p]);
    EXPECT_EQ(net->weights[2 + i], mean_target[p][0]);
    EXPECT_EQ(net->weights[5 + 2 + i], mean_target[p][1]);
  }
  // The reduced network saves and restores with the counts it now has.
  std::vector<unsigned char> blob = Blob(*net);
  std::unique_ptr<Base_FNN> back(RestoreFNNFromMem(static_cast<int>(blob.size()), blob.data()));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Blob(static_cast<RBF_FNN&>(*back)), blob);
}

TEST(RbfFinishTest, LoneCentreGetsAPositiveWidth) {
  Rows rows({{2, 1}, {2, 1}, {2, 1}});
  for (int method : {1, 2, 3, 4, 0}) {
    auto net = Create(1, 1, 3, Opts(0, 0, 1, 0, method));
    fnn_test::CapturedLog log;
    RandSeed(3);
    net->Finish(rows.n(), 2, rows.get());
    EXPECT_EQ(log.Text(), "!!RBF_FNN::Finish: nbasis reduced from 3 to 1\n");
    ASSERT_EQ(net->nbasis, 1);
    EXPECT_EQ(net->widths[0], 1.0) << method;
    EXPECT_EQ(net->weights[0], 1.0);  // the mean target
    // The network responds to its input: the activation falls off from the centre.
    std::vector<double> work(static_cast<std::size_t>(net->work_size));
    double x = 2.5;
    double y = 0;
    ASSERT_EQ(net->Predict(&x, &y, work.data(), nullptr), 0);
    EXPECT_DOUBLE_EQ(work[1], 1.0);  // normalised lone activation
    EXPECT_NEAR(work[3], 0.25, 1e-15);
    net->normalized = 0;
    ASSERT_EQ(net->Predict(&x, &y, work.data(), nullptr), 0);
    EXPECT_NEAR(y, fnn::Exp(-0.25), 1e-15);
  }
}

TEST(RbfFinishTest, UnassignedRowsAddNoTarget) {
  // The NaN input ends the seeding with one centre and is never assigned; the
  // centre's target is the mean of the other rows only.
  Rows rows({{0, 1}, {0.5, 3}, {kNaN, 100}, {1, 5}});
  // A seed whose first run does not start from the NaN row.
  std::uint32_t seed = 1;
  for (;; ++seed) {
    RandSeed(seed);
    if (static_cast<int>(RandUniformOpen() * 4) != 2) break;
  }
  auto net = Create(1, 1, 2, Opts(0, 0, 0, 0, 1));
  fnn_test::CapturedLog log;
  RandSeed(seed);
  net->Finish(rows.n(), 2, rows.get());
  ASSERT_EQ(net->nbasis, 1);
  EXPECT_EQ(net->weights[0], 3.0);
  EXPECT_DOUBLE_EQ(net->centers[0][0], 0.5);
  EXPECT_EQ(net->widths[0], 1.0);
}

TEST(RbfFinishDeathTest, BadRowWidthOrNoRowsEndTheProcess) {
  Rows rows({{0, 1, 2}, {1, 2, 3}});
  EXPECT_EXIT(
      {
        MsgSetStream(stderr);
        auto net = Create(1, 1, 2, Opts(0, 0, 0, 0, 1));
        net->Finish(rows.n(), 3, rows.get());
      },
      ::testing::ExitedWithCode(1), "RBF_FNN::Finish: nxy must be ninp or ninp\\+noutp");
  EXPECT_EXIT(
      {
        MsgSetStream(stderr);
        auto net = Create(1, 1, 2, Opts(0, 0, 0, 0, 1));
        net->Finish(0, 2, rows.get());
      },
      ::testing::ExitedWithCode(1), "RBF_FNN::Finish: no training rows");
}

// --- reproducibility and model files -----------------------------------------------

// Rows of 2 inputs and 2 targets drawn from the generator.
Rows TrainingRows(int n) {
  RandSeed(2024);
  std::vector<std::vector<double>> d;
  for (int r = 0; r < n; ++r) {
    const double a = 1.3 * RandUniform();
    const double b = 2 * RandUniform() - 1;
    d.push_back({a, b, std::sin(3 * a) + b, a * b});
  }
  return Rows(std::move(d));
}

std::unique_ptr<RBF_FNN> Built(const Rows& rows, std::uint32_t seed) {
  auto net = Create(2, 2, 6, Opts(1, 1, 1, 0, 3, 1.3, 0.5, 2));
  net->SetInputScaler(0, Scaler{1, 0.2, 0.8});
  net->SetInputScaler(1, Scaler{0, -0.5, 2});
  net->SetOutputScaler(0, Scaler{2, 0.3, 0.6});
  net->SetOutputScaler(1, Scaler{0, 1, 3});
  RandSeed(seed);
  net->Finish(rows.n(), 4, rows.get());
  return net;
}

TEST(RbfFinishTest, SameGeneratorStateGivesTheSameNetwork) {
  Rows rows = TrainingRows(60);
  const auto a = Blob(*Built(rows, 99));
  const auto b = Blob(*Built(rows, 99));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, Blob(*Built(rows, 100)));
}

TEST(RbfFinishTest, FinishedNetworkSavesLoadsAndPredictsTheSame) {
  Rows rows = TrainingRows(60);
  auto net = Built(rows, 8);
  for (int i = 0; i < net->nbasis; ++i) {
    EXPECT_GT(net->widths[i], 0.0);
    EXPECT_TRUE(std::isfinite(net->widths[i]));
  }
  fnn_test::TempDir dir;
  const std::string path = dir.File("built.fnn");
  ASSERT_EQ(net->ToFile(path.c_str()), 0);
  FNN_Handle* h = FNN_FromFile(path.c_str());
  ASSERT_NE(h, nullptr);
  std::vector<double> work(static_cast<std::size_t>(net->work_size));
  for (const double* x : {rows.ptrs[0], rows.ptrs[17], rows.ptrs[41]}) {
    const double raw[2] = {x[0] * x[0] + 0.01, x[1]};
    double y_net[2];
    double y_file[2];
    ASSERT_EQ(net->Predict(raw, y_net, work.data(), nullptr), 0);
    ASSERT_EQ(FNN_Predict(h, 2, raw, 2, y_file), 0);
    EXPECT_EQ(Bits(y_net[0]), Bits(y_file[0]));
    EXPECT_EQ(Bits(y_net[1]), Bits(y_file[1]));
    EXPECT_TRUE(std::isfinite(y_net[0]) && std::isfinite(y_net[1]));
  }
  FNN_Delete(h);
}

TEST(RbfFinishTest, AGeneratorObjectGivesTheNetworkOfTheDefaultAndLeavesTheDefaultAlone) {
  // Clustered on inputs with targets: the k-means seeding and the weights both draw.
  Rows rows({{0, 0, 1}, {1, 0, 2}, {0, 1, 3}, {5, 5, 4}, {5, 6, 5}, {6, 5, 6}, {9, 0, 7}, {9, 1, 8}, {8, 1, 9}});
  auto finish = [&rows](RandomGenerator* generator) {
    auto net = Create(2, 1, 4, Opts(1, 1, 1, 0, 4));
    if (generator != nullptr) {
      net->Finish(rows.n(), 3, rows.get(), *generator);
    } else {
      net->Finish(rows.n(), 3, rows.get());
    }
    std::vector<unsigned char> blob(static_cast<std::size_t>(net->MemSize()));
    EXPECT_EQ(net->ToMem(blob.data()), net->MemSize());
    return blob;
  };
  RandSeed(2718u);
  const std::vector<unsigned char> by_default = finish(nullptr);
  const std::uint32_t default_next = RandUInt32();

  RandSeed(5u);
  RandomGenerator generator(2718u);
  EXPECT_EQ(finish(&generator), by_default);
  EXPECT_EQ(generator.UInt32(), default_next) << "the same number of draws";
  RandomGenerator untouched(5u);
  EXPECT_EQ(RandUInt32(), untouched.UInt32()) << "the default generator was not drawn from";
}

}  // namespace
}  // namespace fnn
