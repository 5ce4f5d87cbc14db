// The AVX2 evaluation path gives exactly the bits of the plain path: outputs and
// every value Predict leaves in the work buffer, over many random networks of both
// kinds, every activation code (mixed within a layer and uniform), every scaler
// type and layer widths that leave every remainder of the four-lane blocks. The
// compiled models give the network's bits on every level (plain, AVX2, AVX-512),
// one row at a time and many rows at once, at row counts that leave every
// remainder of the batch blocks.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/cluster.hpp>
#include <fnn/compiled.hpp>
#include <fnn/evaluator.hpp>
#include <fnn/model.hpp>
#include <fnn/random.hpp>

#include "cluster/distance_internal.hpp"
#include "tests/support/test_support.hpp"
#include "util/simd.hpp"

namespace {

using fnn_test::Bits;
using fnn_test::BlobWriter;

// Codes 0 .. 9, one code without a row of its own on each side, and 10.
constexpr std::int32_t kCodes[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

struct Outcome {
  int status = 0;
  std::vector<double> y;
  std::vector<double> work;
};

Outcome Evaluate(const fnn::Base_FNN& model, const std::vector<double>& x) {
  Outcome o;
  o.y.assign(static_cast<std::size_t>(model.noutp), -7.0);
  // A work buffer full of a value Predict must overwrite where it writes at all.
  o.work.assign(static_cast<std::size_t>(model.work_size), 12345.0);
  o.status = model.Predict(x.data(), o.y.data(), o.work.data(), nullptr);
  return o;
}

void ExpectSameBits(const Outcome& plain, const Outcome& vector, const char* what, int net) {
  ASSERT_EQ(plain.status, vector.status) << what << " network " << net;
  for (std::size_t j = 0; j < plain.y.size(); ++j) {
    ASSERT_EQ(Bits(plain.y[j]), Bits(vector.y[j])) << what << " network " << net << " output " << j;
  }
  for (std::size_t j = 0; j < plain.work.size(); ++j) {
    ASSERT_EQ(Bits(plain.work[j]), Bits(vector.work[j])) << what << " network " << net << " work " << j;
  }
}

// Values of every size the activations care about: around 0, moderate, beyond
// the overflow of e^(p*a), and now and then a NaN or an infinity.
double Value(std::mt19937& gen) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  switch (gen() % 16) {
    case 0:
      return 0.0;
    case 1:
      return -0.0;
    case 2:
      return unit(gen) * 800.0;
    case 3:
      return unit(gen) * 1e-300;
    default:
      return unit(gen) * 3.0;
  }
}

void PutScaler(BlobWriter& w, std::mt19937& gen) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  w.Scaler(static_cast<std::int32_t>(gen() % 4), 0.1 * unit(gen), 1.0 + 0.5 * unit(gen));
}

// A random MLP; hidden holds the hidden layers' widths, or is empty for one to
// three hidden layers of 1 to 40 neurons.
std::unique_ptr<fnn::Base_FNN> RandomMlp(std::mt19937& gen, int ninp, int noutp, std::vector<int> hidden = {},
                                         bool unit_scalers = false) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  if (hidden.empty()) {
    const int nhidden = static_cast<int>(gen() % 4);
    for (int l = 0; l < nhidden; ++l) hidden.push_back(1 + static_cast<int>(gen() % 40));
  }
  const int nlayer = static_cast<int>(hidden.size()) + 1;
  BlobWriter w;
  w.Int(fnn::kModelMLP).Int(100).Int(ninp).Int(noutp);
  for (int i = 0; i < ninp + noutp; ++i) unit_scalers ? (void)w.Scaler(0, 0.0, 1.0) : PutScaler(w, gen);
  w.Int(nlayer);
  int nin = ninp;
  for (int l = 0; l < nlayer; ++l) {
    const int n = l + 1 == nlayer ? noutp : hidden[static_cast<std::size_t>(l)];
    w.Int(nin).Int(n);
    // Half the layers have one code throughout (the four-lane form), the others a
    // code per neuron.
    const bool uniform = gen() % 2 == 0;
    const std::int32_t layer_code = kCodes[gen() % std::size(kCodes)];
    for (int j = 0; j < n; ++j) w.Int(uniform ? layer_code : kCodes[gen() % std::size(kCodes)]);
    for (int j = 0; j < n; ++j) w.Double(gen() % 8 == 0 ? 0.0 : 2.0 * unit(gen));
    for (int j = 0; j < n * (nin + 1); ++j) w.Double(gen() % 64 == 0 ? Value(gen) : unit(gen) * 2.0 / std::sqrt(nin));
    nin = n;
  }
  return fnn::LoadModel(w.bytes().data(), static_cast<int>(w.bytes().size()));
}

std::vector<double> RandomInput(std::mt19937& gen, int n) {
  std::vector<double> x(static_cast<std::size_t>(n));
  for (double& v : x) v = gen() % 4 == 0 ? Value(gen) : std::fabs(Value(gen)) + 0.01;
  return x;
}

class Paths : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fnn::simd::Avx2Available()) GTEST_SKIP() << "this CPU has no AVX2: only the plain path runs";
  }
};

TEST_F(Paths, MlpGivesThePlainBitsOnRandomNetworks) {
  std::mt19937 gen(20261224u);
  int compared = 0;
  for (int net = 0; net < 400; ++net) {
    const int ninp = 1 + static_cast<int>(gen() % 37);
    const int noutp = 1 + static_cast<int>(gen() % 9);
    const std::unique_ptr<fnn::Base_FNN> model = RandomMlp(gen, ninp, noutp);
    ASSERT_NE(model, nullptr) << "network " << net;
    for (int trial = 0; trial < 4; ++trial) {
      const std::vector<double> x = RandomInput(gen, ninp);
      Outcome plain;
      {
        fnn::simd::ScopedPlainPath force;
        ASSERT_FALSE(fnn::simd::UseAvx2());
        plain = Evaluate(*model, x);
      }
      ASSERT_TRUE(fnn::simd::UseAvx2()) << "FNN_SIMD=off in the environment of the test";
      ExpectSameBits(plain, Evaluate(*model, x), "mlp", net);
      ++compared;
    }
  }
  EXPECT_EQ(compared, 1600);
}

// Layers wide enough for the blocks of eight rows that wide inputs take, at every
// remainder of the four-input blocks, and a layer of more than sixteen neurons on
// narrow inputs after them.
TEST_F(Paths, MlpGivesThePlainBitsOnWideLayers) {
  std::mt19937 gen(1712u);
  for (const auto& [ninp, hidden, noutp] : std::vector<std::tuple<int, std::vector<int>, int>>{
           {193, {21}, 3}, {194, {40, 35}, 1}, {195, {8}, 2}, {256, {17, 300}, 5}, {300, {33}, 9}}) {
    const std::unique_ptr<fnn::Base_FNN> model = RandomMlp(gen, ninp, noutp, hidden);
    ASSERT_NE(model, nullptr) << "inputs " << ninp;
    for (int trial = 0; trial < 8; ++trial) {
      // Every input positive: one that its scaler refuses would end Predict before
      // the layers, and among so many inputs one nearly always would.
      std::vector<double> x = RandomInput(gen, ninp);
      for (double& v : x) v = std::fabs(v) + 0.01;
      Outcome plain;
      {
        fnn::simd::ScopedPlainPath force;
        plain = Evaluate(*model, x);
      }
      // The layers ran: the first weighted sum replaced the work buffer's filler (an
      // output scaler may still report -1).
      ASSERT_NE(plain.work[2 * static_cast<std::size_t>(ninp)], 12345.0) << "inputs " << ninp;
      ExpectSameBits(plain, Evaluate(*model, x), "wide mlp", ninp);
    }
  }
}

// The levels this CPU can take, plain first.
std::vector<fnn::simd::Level> Levels() {
  std::vector<fnn::simd::Level> levels{fnn::simd::Level::kPlain};
  if (fnn::simd::AvailableLevel() >= fnn::simd::Level::kAvx2) levels.push_back(fnn::simd::Level::kAvx2);
  if (fnn::simd::AvailableLevel() >= fnn::simd::Level::kAvx512) levels.push_back(fnn::simd::Level::kAvx512);
  return levels;
}

const char* LevelName(fnn::simd::Level level) {
  switch (level) {
    case fnn::simd::Level::kAvx512:
      return "avx512";
    case fnn::simd::Level::kAvx2:
      return "avx2";
    default:
      return "plain";
  }
}

constexpr double kUntouched = -7.0;  // the filler of outputs a refused row leaves as they were

struct Rows {
  std::vector<double> y;
  std::vector<std::int32_t> status;
};

// The network's own Predict on the plain path, row by row.
Rows NetworkRows(const fnn::Base_FNN& model, const std::vector<double>& x, std::size_t rows) {
  fnn::simd::ScopedPlainPath force;
  Rows out;
  const std::size_t ni = static_cast<std::size_t>(model.ninp);
  const std::size_t no = static_cast<std::size_t>(model.noutp);
  out.y.assign(rows * no, kUntouched);
  out.status.assign(rows, 99);
  std::vector<double> work(static_cast<std::size_t>(model.work_size) + 1);
  for (std::size_t r = 0; r < rows; ++r) {
    out.status[r] = model.Predict(x.data() + r * ni, out.y.data() + r * no, work.data(), nullptr);
  }
  return out;
}

// Compares a compiled model with the network on every level, many rows at once
// and each row alone, and with offsets of one row and of every row.
void ExpectCompiledBits(const fnn::Base_FNN& model, const std::vector<double>& x, std::size_t rows,
                        const std::string& what) {
  const Rows want = NetworkRows(model, x, rows);
  const std::shared_ptr<const fnn::CompiledModel> compiled = fnn::Compile(model);
  const std::size_t ni = static_cast<std::size_t>(model.ninp);
  const std::size_t no = static_cast<std::size_t>(model.noutp);
  std::vector<double> work(compiled->work_size() + 1, 12345.0);
  std::vector<double> offsets(rows * no);
  for (std::size_t i = 0; i < offsets.size(); ++i) offsets[i] = 0.25 * static_cast<double>(i % 7) - 0.5;
  for (const fnn::simd::Level level : Levels()) {
    fnn::simd::ScopedLevel cap(level);
    ASSERT_EQ(fnn::simd::CurrentLevel(), level) << "FNN_SIMD caps the level in the environment of the test";
    const std::string where = what + " on " + LevelName(level);
    std::vector<double> y(rows * no, kUntouched);
    std::vector<std::int32_t> status(rows, 99);
    int first = compiled->PredictRows(x.data(), rows, y.data(), status.data(), work.data(), nullptr, false);
    int want_first = 0;
    for (std::size_t r = 0; r < rows; ++r) {
      if (want_first == 0) want_first = want.status[r];
      ASSERT_EQ(status[r], want.status[r]) << where << " row " << r;
      for (std::size_t j = 0; j < no; ++j) {
        ASSERT_EQ(Bits(y[r * no + j]), Bits(want.y[r * no + j])) << where << " row " << r << " output " << j;
      }
      std::vector<double> one(no, kUntouched);
      ASSERT_EQ(compiled->Predict(x.data() + r * ni, one.data(), work.data(), nullptr), want.status[r]) << where;
      for (std::size_t j = 0; j < no; ++j) {
        ASSERT_EQ(Bits(one[j]), Bits(want.y[r * no + j])) << where << " one row " << r << " output " << j;
      }
    }
    EXPECT_EQ(first, want_first) << where;
    // Offsets of every row, then one row of them for all: added to the outputs of
    // the rows that were evaluated.
    for (const bool per_row : {true, false}) {
      std::fill(y.begin(), y.end(), kUntouched);
      first = compiled->PredictRows(x.data(), rows, y.data(), nullptr, work.data(), offsets.data(), per_row);
      EXPECT_EQ(first, want_first) << where;
      for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t j = 0; j < no; ++j) {
          const double expect = want.status[r] < 0 && want.y[r * no + j] == kUntouched
                                    ? kUntouched
                                    : want.y[r * no + j] + offsets[(per_row ? r * no : 0) + j];
          ASSERT_EQ(Bits(y[r * no + j]), Bits(expect)) << where << " offsets, row " << r << " output " << j;
        }
      }
    }
  }
}

std::vector<double> RandomRows(std::mt19937& gen, int ninp, std::size_t rows, bool positive) {
  std::vector<double> x;
  for (std::size_t r = 0; r < rows; ++r) {
    std::vector<double> row = RandomInput(gen, ninp);
    if (positive) {
      for (double& v : row) v = std::fabs(v) + 0.01;
    }
    x.insert(x.end(), row.begin(), row.end());
  }
  return x;
}

TEST(CompiledPaths, MlpGivesTheNetworkBitsOnRandomNetworks) {
  std::mt19937 gen(25u);
  int refused = 0;
  for (int net = 0; net < 160; ++net) {
    const int ninp = 1 + static_cast<int>(gen() % 37);
    const int noutp = 1 + static_cast<int>(gen() % 9);
    const std::unique_ptr<fnn::Base_FNN> model = RandomMlp(gen, ninp, noutp);
    ASSERT_NE(model, nullptr) << "network " << net;
    // 1 to 40 rows: every remainder of the blocks of rows, and more than two blocks.
    const std::size_t rows = 1 + static_cast<std::size_t>(net % 40);
    const std::vector<double> x = RandomRows(gen, ninp, rows, false);
    const Rows want = NetworkRows(*model, x, rows);
    for (std::int32_t s : want.status) refused += s != 0 ? 1 : 0;
    ExpectCompiledBits(*model, x, rows, "mlp network " + std::to_string(net));
  }
  // Refused rows (an input outside its scaler's domain) were among them.
  EXPECT_GT(refused, 0);
}

// Wide layers, widths at every remainder of the eight-neuron blocks, and enough
// rows for several blocks.
TEST(CompiledPaths, MlpGivesTheNetworkBitsOnWideLayers) {
  std::mt19937 gen(2512u);
  for (const auto& [ninp, hidden, noutp] : std::vector<std::tuple<int, std::vector<int>, int>>{
           {193, {21}, 3}, {64, {65, 66, 67}, 1}, {10, {7, 9}, 2}, {256, {17, 300}, 5}, {32, {256, 256}, 1}}) {
    const std::unique_ptr<fnn::Base_FNN> model = RandomMlp(gen, ninp, noutp, hidden);
    ASSERT_NE(model, nullptr) << "inputs " << ninp;
    const std::vector<double> x = RandomRows(gen, ninp, 37, true);
    ExpectCompiledBits(*model, x, 37, "wide mlp " + std::to_string(ninp));
  }
}

// Networks whose every layer holds at most eight neurons of one code (the one-row
// form that keeps a layer's values in a register), every code in every place, and
// networks one step off it (nine neurons, or two codes in a layer).
TEST(CompiledPaths, MlpGivesTheNetworkBitsOnSmallNetworks) {
  std::mt19937 gen(2312u);
  for (int net = 0; net < 96; ++net) {
    const int ninp = 1 + static_cast<int>(gen() % 12);
    const int nlayer = 1 + net % 4;
    const bool off = net % 8 == 7;
    BlobWriter w;
    w.Int(fnn::kModelMLP).Int(100).Int(ninp);
    std::vector<int> widths;
    for (int l = 0; l < nlayer; ++l) widths.push_back(1 + static_cast<int>(gen() % 8));
    if (off && net % 16 == 7) widths.back() = 9;
    const int noutp = widths.back();
    w.Int(noutp);
    for (int i = 0; i < ninp + noutp; ++i) net % 3 == 0 ? (void)w.Scaler(0, 0.0, 1.0) : PutScaler(w, gen);
    w.Int(nlayer);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    int nin = ninp;
    for (int l = 0; l < nlayer; ++l) {
      const int n = widths[static_cast<std::size_t>(l)];
      w.Int(nin).Int(n);
      const std::size_t code = static_cast<std::size_t>(net + l) % std::size(kCodes);
      const std::size_t other = (code + 2) % std::size(kCodes);
      const bool two_codes = off && net % 16 == 15 && n > 1;
      for (int j = 0; j < n; ++j) w.Int(kCodes[two_codes && j == n - 1 ? other : code]);
      for (int j = 0; j < n; ++j) w.Double(2.0 * unit(gen));
      for (int j = 0; j < n * (nin + 1); ++j) w.Double(gen() % 64 == 0 ? Value(gen) : unit(gen) * 2.0);
      nin = n;
    }
    const std::unique_ptr<fnn::Base_FNN> model = fnn::LoadModel(w.bytes().data(), static_cast<int>(w.bytes().size()));
    ASSERT_NE(model, nullptr) << "network " << net;
    const std::size_t rows = 1 + static_cast<std::size_t>(net % 19);
    const std::vector<double> x = RandomRows(gen, ninp, rows, false);
    ExpectCompiledBits(*model, x, rows, "small mlp " + std::to_string(net));
  }
}

std::unique_ptr<fnn::Base_FNN> RandomRbf(std::mt19937& gen, int ninp, int noutp, bool unit_scalers = false) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const int nbasis = 1 + static_cast<int>(gen() % 70);
  const int normalized = static_cast<int>(gen() % 2);
  const int has_bias = static_cast<int>(gen() % 2);
  const int has_linear = static_cast<int>(gen() % 2);
  const int nterm = nbasis + (has_linear ? ninp : 0);
  const int nrowlen = nterm + (has_bias ? 1 : 0);
  BlobWriter w;
  w.Int(fnn::kModelRBF).Int(100).Int(ninp).Int(noutp);
  for (int i = 0; i < ninp + noutp; ++i) unit_scalers ? (void)w.Scaler(0, 0.0, 1.0) : PutScaler(w, gen);
  w.Int(nbasis).Int(normalized).Int(has_bias).Int(has_linear);
  w.Int(0).Int(0).Int(1).Int(0);
  w.Double(gen() % 4 == 0 ? 1.0 : 0.1 + 3.0 * std::fabs(unit(gen))).Double(0.0).Double(0.0);
  w.Int(nterm).Int(nrowlen);
  for (int i = 0; i < nbasis * ninp; ++i) w.Double(gen() % 64 == 0 ? Value(gen) : 2.0 * unit(gen));
  // Now and then a width of 0: 0 away from the centre, NaN at it.
  for (int i = 0; i < nbasis; ++i) w.Double(gen() % 32 == 0 ? 0.0 : 0.05 + std::fabs(unit(gen)));
  for (int i = 0; i < noutp * nrowlen + 1; ++i) w.Double(unit(gen));
  return fnn::LoadModel(w.bytes().data(), static_cast<int>(w.bytes().size()));
}

TEST_F(Paths, RbfGivesThePlainBitsOnRandomNetworks) {
  std::mt19937 gen(4242u);
  for (int net = 0; net < 400; ++net) {
    const int ninp = 1 + static_cast<int>(gen() % 13);
    const int noutp = 1 + static_cast<int>(gen() % 5);
    const std::unique_ptr<fnn::Base_FNN> model = RandomRbf(gen, ninp, noutp);
    ASSERT_NE(model, nullptr) << "network " << net;
    for (int trial = 0; trial < 4; ++trial) {
      std::vector<double> x = RandomInput(gen, ninp);
      // Far from every centre now and then, so that every activation underflows.
      if (trial == 3) x[0] = 1e3;
      Outcome plain;
      {
        fnn::simd::ScopedPlainPath force;
        plain = Evaluate(*model, x);
      }
      ExpectSameBits(plain, Evaluate(*model, x), "rbf", net);
    }
  }
}

TEST(CompiledPaths, RbfGivesTheNetworkBitsOnRandomNetworks) {
  std::mt19937 gen(2525u);
  for (int net = 0; net < 160; ++net) {
    const int ninp = 1 + static_cast<int>(gen() % 13);
    const int noutp = 1 + static_cast<int>(gen() % 11);
    const std::unique_ptr<fnn::Base_FNN> model = RandomRbf(gen, ninp, noutp);
    ASSERT_NE(model, nullptr) << "network " << net;
    const std::size_t rows = 1 + static_cast<std::size_t>(net % 40);
    std::vector<double> x = RandomRows(gen, ninp, rows, false);
    // Far from every centre now and then, so that every activation underflows
    // (a normalised network's sum is then 0).
    if (net % 3 == 0) x[0] = 1e3;
    ExpectCompiledBits(*model, x, rows, "rbf network " + std::to_string(net));
  }
}

// Networks whose scalers are all the unit record take a shortcut around the
// scaling; it keeps the bits, -0, infinite and subnormal inputs included. (No NaN
// inputs: where two NaNs meet in a sum, which payload survives is the compiler's
// choice of operand order, on every path.)
TEST(CompiledPaths, UnitScalersGiveTheNetworkBits) {
  std::mt19937 gen(2526u);
  const double specials[] = {
      -0.0, 0.0, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 5e-324, -1e300};
  for (int net = 0; net < 40; ++net) {
    const int ninp = 1 + static_cast<int>(gen() % 9);
    const int noutp = 1 + static_cast<int>(gen() % 4);
    const std::unique_ptr<fnn::Base_FNN> model =
        net % 2 == 0 ? RandomMlp(gen, ninp, noutp, {}, true) : RandomRbf(gen, ninp, noutp, true);
    ASSERT_NE(model, nullptr) << "network " << net;
    const std::size_t rows = 17 + static_cast<std::size_t>(net % 5);
    std::vector<double> x = RandomRows(gen, ninp, rows, false);
    for (std::size_t i = 0; i < x.size(); i += 3) x[i] = specials[gen() % std::size(specials)];
    ExpectCompiledBits(*model, x, rows, "unit-scaler network " + std::to_string(net));
  }
  // A linear neuron whose sum is -0 gives +0 after the unit unscaling (-0 * 1 + 0).
  BlobWriter w;
  w.Int(fnn::kModelMLP).Int(100).Int(1).Int(1).Scaler(0, 0.0, 1.0).Scaler(0, 0.0, 1.0);
  w.Int(1).Int(1).Int(1).Int(0).Double(0.0).Double(-0.0).Double(0.0);
  const std::unique_ptr<fnn::Base_FNN> zero = fnn::LoadModel(w.bytes().data(), static_cast<int>(w.bytes().size()));
  ASSERT_NE(zero, nullptr);
  const std::vector<double> minus_zero{-0.0};
  ExpectCompiledBits(*zero, minus_zero, 1, "the -0 neuron");
  EXPECT_EQ(Bits(NetworkRows(*zero, minus_zero, 1).y[0]), Bits(0.0));
}

// Blobs of rows in dim columns, with a few exact copies so that ties occur.
fnn_test::Rows Blobs(std::mt19937& gen, int n, int dim) {
  std::normal_distribution<double> spread;
  std::vector<std::vector<double>> rows;
  for (int r = 0; r < n; ++r) {
    if (r > 0 && gen() % 10 == 0) {
      rows.push_back(rows[gen() % rows.size()]);
      continue;
    }
    std::vector<double> row(static_cast<std::size_t>(dim));
    const double where = static_cast<double>(gen() % 5) * 4.0;
    for (double& v : row) v = where + spread(gen);
    rows.push_back(std::move(row));
  }
  return fnn_test::Rows(std::move(rows));
}

struct Clustering {
  int ncenter = 0;
  std::vector<std::int32_t> assign;
  std::vector<std::uint64_t> centre_bits;
};

Clustering Cluster(const fnn_test::Rows& rows, int dim, int k) {
  fnn::RandSeed(77u);
  fnn::KMeansResult* result = nullptr;
  Clustering c;
  c.ncenter = fnn::KMeansBest(dim, rows.n(), k, rows.get(), &result);
  c.assign.assign(result->assign.begin(), result->assign.begin() + rows.n());
  for (int i = 0; i < c.ncenter; ++i) {
    for (int j = 0; j < dim; ++j) c.centre_bits.push_back(Bits(result->centers[i][j]));
  }
  fnn::KMeansFree(result);
  return c;
}

TEST_F(Paths, KMeansGivesThePlainClustering) {
  std::mt19937 gen(99u);
  // Dimensions below, at and above the four-column blocks; centre counts that leave
  // every remainder of the four- and sixteen-centre blocks.
  for (const auto& [n, dim, k] : std::vector<std::tuple<int, int, int>>{
           {200, 1, 3}, {300, 4, 9}, {250, 7, 13}, {400, 16, 22}, {120, 5, 4}, {600, 3, 37}}) {
    const fnn_test::Rows rows = Blobs(gen, n, dim);
    Clustering plain;
    {
      fnn::simd::ScopedPlainPath force;
      plain = Cluster(rows, dim, k);
    }
    const Clustering vector = Cluster(rows, dim, k);
    EXPECT_EQ(plain.ncenter, vector.ncenter) << "dim " << dim << " k " << k;
    EXPECT_EQ(plain.assign, vector.assign) << "dim " << dim << " k " << k;
    EXPECT_EQ(plain.centre_bits, vector.centre_bits) << "dim " << dim << " k " << k;
  }
}

// The four-centre distances of the passes equal SquaredDistance bit for bit at
// every dimension around the four-column blocks (the clustering above only shows a
// difference when it changes a comparison).
TEST_F(Paths, FourCentreDistancesAreSquaredDistanceBitForBit) {
  std::mt19937 gen(3u);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int dim = 0; dim <= 19; ++dim) {
    for (int trial = 0; trial < 50; ++trial) {
      std::vector<double> x(static_cast<std::size_t>(dim) + 1);
      std::vector<std::vector<double>> c(4, std::vector<double>(x.size()));
      for (double& v : x) v = unit(gen) * 1e3;
      for (auto& row : c) {
        for (double& v : row) v = unit(gen) * 1e3;
      }
      const double* centres[4] = {c[0].data(), c[1].data(), c[2].data(), c[3].data()};
      double got[4];
      fnn::detail::SquaredDistances4Avx2(dim, x.data(), centres, got);
      for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(Bits(got[i]), Bits(fnn::SquaredDistance(dim, x.data(), centres[i]))) << "dim " << dim;
      }
    }
  }
}

// Run with FNN_SIMD=off by its own CTest test (skipped otherwise): the variable
// turns the vector path off, also on a CPU that has AVX2.
TEST(PathsEnvironment, SimdOffTurnsTheVectorPathOff) {
  const char* value = std::getenv("FNN_SIMD");
  if (value == nullptr || std::string(value) != "off") GTEST_SKIP() << "needs FNN_SIMD=off";
  EXPECT_FALSE(fnn::simd::UseAvx2());
  fnn::simd::ForcePlainPath(false);  // the seam cannot turn it back on
  EXPECT_FALSE(fnn::simd::UseAvx2());
}

// Run with FNN_SIMD=avx2 by its own CTest test (skipped otherwise): the variable
// caps the level at AVX2, and the seam cannot lift it.
TEST(PathsEnvironment, SimdAvx2CapsTheLevel) {
  const char* value = std::getenv("FNN_SIMD");
  if (value == nullptr || std::string(value) != "avx2") GTEST_SKIP() << "needs FNN_SIMD=avx2";
  if (!fnn::simd::Avx2Available()) GTEST_SKIP() << "this CPU has no AVX2";
  EXPECT_EQ(fnn::simd::CurrentLevel(), fnn::simd::Level::kAvx2);
  fnn::simd::ForceLevel(fnn::simd::Level::kAvx512);
  EXPECT_EQ(fnn::simd::CurrentLevel(), fnn::simd::Level::kAvx2);
  EXPECT_TRUE(fnn::simd::UseAvx2());
  EXPECT_FALSE(fnn::simd::UseAvx512());
}

// One model on many threads, each with its own work buffer and outputs: every
// thread's results are the bits of a call on one thread.
TEST(PathsThreads, OneModelOnManyThreadsGivesTheSingleThreadBits) {
  std::mt19937 gen(5u);
  std::vector<std::unique_ptr<fnn::Base_FNN>> models;
  models.push_back(RandomMlp(gen, 12, 3));
  models.push_back(RandomRbf(gen, 6, 2));
  for (const auto& model : models) {
    ASSERT_NE(model, nullptr);
    std::vector<std::vector<double>> inputs;
    std::vector<Outcome> want;
    for (int i = 0; i < 64; ++i) {
      inputs.push_back(RandomInput(gen, model->ninp));
      want.push_back(Evaluate(*model, inputs.back()));
    }
    constexpr int kThreads = 6;
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < 50; ++round) {
          for (std::size_t i = 0; i < inputs.size(); ++i) {
            const Outcome got = Evaluate(*model, inputs[(i + static_cast<std::size_t>(t)) % inputs.size()]);
            const Outcome& expect = want[(i + static_cast<std::size_t>(t)) % inputs.size()];
            for (std::size_t j = 0; j < got.y.size(); ++j) {
              if (Bits(got.y[j]) != Bits(expect.y[j])) ++mismatches[t];
            }
            for (std::size_t j = 0; j < got.work.size(); ++j) {
              if (Bits(got.work[j]) != Bits(expect.work[j])) ++mismatches[t];
            }
          }
        }
      });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  }
}

}  // namespace
