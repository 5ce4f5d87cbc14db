// The chunk passes give every row the bits of Predict and Gradient and add the
// rows' gradients in row order exactly as a loop that adds Gradient's output
// after each row: random networks of every activation code and scaler type, the
// output gradients of every loss, row counts that leave every remainder of the
// vector steps, on every evaluation level.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/loss.hpp>
#include <fnn/mlp.hpp>
#include <fnn/model.hpp>

#include "mlp/mlp_chunk.hpp"
#include "tests/mlp/mlp_fixture.hpp"
#include "util/simd.hpp"

namespace {

using fnn_test::Bits;

// The output gradient the trainer forms for one row: the loss's slope in scaled
// units times the scaling's derivative.
void OutputGradient(const fnn::MLP_FNN& net, const fnn::LossFunction& loss, const double* y, const double* target,
                    double* dy) {
  for (int j = 0; j < net.noutp; ++j) {
    double scaled = 0, derivative = 0, slope = 0;
    (void)net.output_scalers[static_cast<std::size_t>(j)].ScaleWithDerivative(y[j], &scaled, &derivative);
    (void)loss.Value(target[j], scaled, &slope);
    dy[j] = slope * derivative;
  }
}

struct Result {
  std::vector<int> status;
  std::vector<double> y;
  std::vector<double> g;
};

// Row after row: Predict, Gradient, and the gradient added into g.
Result PerRow(const fnn::MLP_FNN& net, const fnn::LossFunction& loss, const std::vector<const double*>& x,
              const std::vector<double>& targets, const std::vector<double>& g0) {
  const std::size_t no = static_cast<std::size_t>(net.noutp);
  Result out;
  out.g = g0;
  std::vector<double> work(static_cast<std::size_t>(net.work_size)), dparam(static_cast<std::size_t>(net.nparam));
  std::vector<double> dy(no), dx(static_cast<std::size_t>(net.ninp));
  out.y.resize(x.size() * no);
  for (std::size_t r = 0; r < x.size(); ++r) {
    out.status.push_back(net.Predict(x[r], out.y.data() + r * no, work.data(), nullptr));
    OutputGradient(net, loss, out.y.data() + r * no, targets.data() + r * no, dy.data());
    (void)net.Gradient(dy.data(), work.data(), dparam.data(), dx.data());
    for (std::size_t k = 0; k < dparam.size(); ++k) out.g[k] += dparam[k];
  }
  return out;
}

Result Chunk(fnn::mlp::ChunkPass& pass, const fnn::MLP_FNN& net, const fnn::LossFunction& loss,
             const std::vector<const double*>& x, const std::vector<double>& targets, const std::vector<double>& g0) {
  const std::size_t no = static_cast<std::size_t>(net.noutp);
  Result out;
  out.g = g0;
  out.y.resize(x.size() * no);
  out.status.resize(x.size());
  pass.Forward(x.data(), x.size(), out.y.data(), out.status.data());
  std::vector<double> dy(x.size() * no);
  for (std::size_t r = 0; r < x.size(); ++r) {
    OutputGradient(net, loss, out.y.data() + r * no, targets.data() + r * no, dy.data() + r * no);
  }
  pass.Backward(dy.data(), out.g.data());
  return out;
}

void ExpectSameBits(const Result& want, const Result& got, const char* what) {
  ASSERT_EQ(want.status, got.status) << what;
  for (std::size_t i = 0; i < want.y.size(); ++i) ASSERT_EQ(Bits(want.y[i]), Bits(got.y[i])) << what << " output " << i;
  for (std::size_t k = 0; k < want.g.size(); ++k) {
    ASSERT_EQ(Bits(want.g[k]), Bits(got.g[k])) << what << " parameter " << k;
  }
}

TEST(ChunkPass, GivesThePerRowBitsOnRandomNetworks) {
  // Widths that leave every remainder of four-neuron and four-input steps and of
  // the vector lengths, one-neuron layers, and a wide layer.
  const std::vector<std::vector<int>> shapes = {{1, 1},      {3, 5, 1}, {7, 9, 6, 2},    {4, 4, 4, 4},
                                                {13, 17, 3}, {2, 1, 2}, {20, 33, 11, 5}, {9, 40, 1}};
  const fnn::simd::Level levels[] = {fnn::simd::Level::kPlain, fnn::simd::Level::kAvx2, fnn::simd::Level::kAvx512};
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> positive(0.1, 3.0);
  std::uniform_real_distribution<double> any(-2.0, 2.0);
  unsigned seed = 100;
  for (const std::vector<int>& sizes : shapes) {
    const std::unique_ptr<fnn::MLP_FNN> net =
        fnn_test::RestoreMlp(fnn_test::MlpBlob(fnn_test::RandomNet(sizes, ++seed)));
    ASSERT_NE(net, nullptr);
    const std::size_t ni = static_cast<std::size_t>(net->ninp);
    const std::size_t no = static_cast<std::size_t>(net->noutp);
    // Positive inputs, inside every input transform's domain.
    std::vector<double> rows(41 * ni);
    for (double& v : rows) v = positive(gen);
    std::vector<double> targets(41 * no);
    for (double& v : targets) v = any(gen);
    std::vector<double> g0(static_cast<std::size_t>(net->nparam));
    for (double& v : g0) v = any(gen);
    for (fnn::simd::Level level : levels) {
      const fnn::simd::ScopedLevel cap(level);
      // One pass for every count: its buffers are reused and the weights change
      // between calls.
      fnn::mlp::ChunkPass pass(*net);
      for (std::int32_t kind = fnn::LOSS_SQUARED; kind <= fnn::LOSS_PSEUDO_HUBER; ++kind) {
        const fnn::LossFunction loss{kind, 0.3};
        for (std::size_t count : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 24, 41}) {
          std::vector<const double*> x;
          // Rows in a scattered order, as a shuffled batch takes them.
          for (std::size_t r = 0; r < count; ++r) x.push_back(rows.data() + ((r * 7 + count) % 41) * ni);
          *net->ParamPtr(static_cast<int>(count % static_cast<std::size_t>(net->nparam))) += 0.01;
          SCOPED_TRACE(::testing::Message() << "shape " << seed << " level " << static_cast<int>(level) << " loss "
                                            << kind << " rows " << count);
          const Result want = PerRow(*net, loss, x, targets, g0);
          const Result got = Chunk(pass, *net, loss, x, targets, g0);
          ExpectSameBits(want, got, "chunk");
        }
      }
    }
  }
}

// A gradient total that starts at +0 stays +0 when every row adds -0, as in the
// per-row loop (a total that began from its first row would be -0): both hidden
// rectifiers stay below their knee with slope 0, and every row's output gradient
// has the same sign, so one neuron's bias receives -0 from each row.
TEST(ChunkPass, KeepsTheSignOfZeroTotals) {
  fnn_test::NetDesc desc;
  desc.ninp = 2;
  desc.noutp = 1;
  desc.layers.push_back({2, {1, 1}, {0.0, 0.0}, {-5.0, 1.0, -1.0, -5.0, -1.0, 1.0}});
  desc.layers.push_back({2, {0}, {0.0}, {0.5, -1.0, 1.0}});
  const std::unique_ptr<fnn::MLP_FNN> net = fnn_test::RestoreMlp(fnn_test::MlpBlob(desc));
  ASSERT_NE(net, nullptr);
  const std::vector<double> rows = {1.0, -2.0, -0.0, 3.0, 0.5, 0.25};
  const std::vector<const double*> x = {rows.data(), rows.data() + 2, rows.data() + 4};
  const std::vector<double> targets = {1.0, 2.0, 3.0};
  const std::vector<double> g0(static_cast<std::size_t>(net->nparam), 0.0);
  const fnn::LossFunction loss{fnn::LOSS_SQUARED, 1.0};
  const Result want = PerRow(*net, loss, x, targets, g0);
  fnn::mlp::ChunkPass pass(*net);
  const Result got = Chunk(pass, *net, loss, x, targets, g0);
  ExpectSameBits(want, got, "signed zeros");
  EXPECT_EQ(Bits(got.g[0]), Bits(0.0));
  EXPECT_EQ(Bits(got.g[3]), Bits(0.0));
}

// One pass over many rows with the rows in groups gives each group the total of
// the per-row loop over that group's rows alone, into its own slot: the trainer
// passes a whole batch at once and keeps each chunk's gradient apart.
TEST(ChunkPass, GroupsOfRowsKeepTheirOwnTotals) {
  const std::vector<std::vector<int>> shapes = {{4, 64, 3}, {2, 17, 1}, {13, 9, 6, 2}};
  const fnn::simd::Level levels[] = {fnn::simd::Level::kPlain, fnn::simd::Level::kAvx2, fnn::simd::Level::kAvx512};
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> positive(0.1, 3.0);
  std::uniform_real_distribution<double> any(-2.0, 2.0);
  unsigned seed = 300;
  for (const std::vector<int>& sizes : shapes) {
    const std::unique_ptr<fnn::MLP_FNN> net =
        fnn_test::RestoreMlp(fnn_test::MlpBlob(fnn_test::RandomNet(sizes, ++seed)));
    ASSERT_NE(net, nullptr);
    const std::size_t ni = static_cast<std::size_t>(net->ninp);
    const std::size_t no = static_cast<std::size_t>(net->noutp);
    const std::size_t np = static_cast<std::size_t>(net->nparam);
    constexpr std::size_t kRows = 37;
    std::vector<double> rows(kRows * ni);
    for (double& v : rows) v = positive(gen);
    std::vector<double> targets(kRows * no);
    for (double& v : targets) v = any(gen);
    std::vector<const double*> x;
    for (std::size_t r = 0; r < kRows; ++r) x.push_back(rows.data() + ((r * 5 + 3) % kRows) * ni);
    const fnn::LossFunction loss{fnn::LOSS_SQUARED, 1.0};
    for (fnn::simd::Level level : levels) {
      const fnn::simd::ScopedLevel cap(level);
      for (std::size_t group : {1, 3, 8, 16, 37}) {
        SCOPED_TRACE(::testing::Message()
                     << "shape " << seed << " level " << static_cast<int>(level) << " group " << group);
        const std::size_t groups = (kRows + group - 1) / group;
        std::vector<double> g(groups * np);
        for (double& v : g) v = any(gen);
        const std::vector<double> g0 = g;
        fnn::mlp::ChunkPass pass(*net);
        std::vector<double> y(kRows * no), dy(kRows * no);
        std::vector<int> status(kRows);
        pass.Forward(x.data(), kRows, y.data(), status.data());
        for (std::size_t r = 0; r < kRows; ++r) {
          OutputGradient(*net, loss, y.data() + r * no, targets.data() + r * no, dy.data() + r * no);
        }
        pass.Backward(dy.data(), group, g.data(), np);
        for (std::size_t i = 0; i < groups; ++i) {
          const std::size_t first = i * group;
          const std::vector<const double*> part(
              x.begin() + static_cast<std::ptrdiff_t>(first),
              x.begin() + static_cast<std::ptrdiff_t>(std::min(kRows, first + group)));
          const std::vector<double> start(g0.begin() + static_cast<std::ptrdiff_t>(i * np),
                                          g0.begin() + static_cast<std::ptrdiff_t>((i + 1) * np));
          const std::vector<double> part_targets(targets.begin() + static_cast<std::ptrdiff_t>(first * no),
                                                 targets.end());
          const Result want = PerRow(*net, loss, part, part_targets, start);
          for (std::size_t k = 0; k < np; ++k) {
            ASSERT_EQ(Bits(want.g[k]), Bits(g[i * np + k])) << "group " << i << " parameter " << k;
          }
        }
      }
    }
  }
}

// Inputs without a transform are scaled a column of rows at a time, and outputs
// without one unscaled so (their derivative the scale): the outputs, statuses
// and totals are still the per-row ones on every level, for identity codes 0
// and one without a row of its own, any offset and scale, outputs with and
// without transforms, and inputs that are NaN, infinite, huge or tiny (a scaler
// makes them NaN or infinite as ScaleValues does, status 0).
TEST(ChunkPass, InputsWithoutTransformsScaledInLanesKeepThePerRowBits) {
  const fnn::simd::Level levels[] = {fnn::simd::Level::kPlain, fnn::simd::Level::kAvx2, fnn::simd::Level::kAvx512};
  std::mt19937 gen(17);
  std::uniform_real_distribution<double> any(-2.0, 2.0);
  const double inf = std::numeric_limits<double>::infinity();
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e308, -1e308, 5e-324, -0.0};
  unsigned seed = 700;
  for (const std::vector<int>& sizes :
       std::vector<std::vector<int>>{{1, 3, 1}, {5, 8, 2}, {13, 9, 3}, {20, 16, 1}, {3, 33, 1}, {4, 5, 5, 3}}) {
    fnn_test::NetDesc desc = fnn_test::RandomNet(sizes, ++seed);
    for (std::size_t i = 0; i < desc.in.size(); ++i) {
      desc.in[i].type = i % 2 == 0 ? fnn::kScaleIdentity : 7;
      desc.in[i].offset = any(gen) * 3;
      desc.in[i].scale = 0.01 + std::abs(any(gen)) * (i % 3 == 0 ? 1e-3 : 50.0);
    }
    if (seed % 2 == 0) {
      for (std::size_t j = 0; j < desc.out.size(); ++j) {
        desc.out[j].type = j % 2 == 0 ? fnn::kScaleIdentity : 9;
        desc.out[j].offset = any(gen) * 5;
        desc.out[j].scale = 0.1 + std::abs(any(gen)) * 20.0;
      }
    }
    const std::unique_ptr<fnn::MLP_FNN> net = fnn_test::RestoreMlp(fnn_test::MlpBlob(desc));
    ASSERT_NE(net, nullptr);
    const std::size_t ni = static_cast<std::size_t>(net->ninp);
    const std::size_t no = static_cast<std::size_t>(net->noutp);
    constexpr std::size_t kRows = 23;
    std::vector<double> rows(kRows * ni);
    for (double& v : rows) v = any(gen);
    for (std::size_t i = 0; i < std::size(specials); ++i) rows[(i * 5 + 2) % rows.size()] = specials[i];
    std::vector<double> targets(kRows * no);
    for (double& v : targets) v = any(gen);
    const std::vector<double> g0(static_cast<std::size_t>(net->nparam), 0.0);
    const fnn::LossFunction loss{fnn::LOSS_PSEUDO_HUBER, 0.7};
    for (fnn::simd::Level level : levels) {
      const fnn::simd::ScopedLevel cap(level);
      fnn::mlp::ChunkPass pass(*net);
      for (std::size_t count : {1, 7, 8, 9, 16, 23}) {
        SCOPED_TRACE(::testing::Message()
                     << "shape " << seed << " level " << static_cast<int>(level) << " rows " << count);
        std::vector<const double*> x;
        for (std::size_t r = 0; r < count; ++r) x.push_back(rows.data() + ((r * 3 + count) % kRows) * ni);
        const Result want = PerRow(*net, loss, x, targets, g0);
        const Result got = Chunk(pass, *net, loss, x, targets, g0);
        // The rows with NaN or infinite inputs give NaNs, whose sign follows the
        // order in which the compiler puts the operands of a sum or a product
        // (a clang build gives the two paths NaNs of opposite signs, a g++ build
        // the same): a NaN matches any NaN, every other value its bits.
        auto same = [](double a, double b) { return Bits(a) == Bits(b) || (std::isnan(a) && std::isnan(b)); };
        ASSERT_EQ(want.status, got.status);
        for (std::size_t i = 0; i < want.y.size(); ++i) ASSERT_TRUE(same(want.y[i], got.y[i])) << "output " << i;
        for (std::size_t k = 0; k < want.g.size(); ++k) ASSERT_TRUE(same(want.g[k], got.g[k])) << "parameter " << k;
      }
    }
  }
}

// Totals from +0 (the trainer's chunk gradients, which it no longer clears
// first) are the bits of totals added into +0s, on every level, for every group
// size, and the buffer's old values are never read: it starts filled with NaNs.
// The rectifier network whose rows all add -0 to one bias keeps that total +0.
TEST(ChunkPass, TotalsFromZeroAreThoseAddedToZeros) {
  std::vector<std::unique_ptr<fnn::MLP_FNN>> nets;
  for (const std::vector<int>& sizes : std::vector<std::vector<int>>{{4, 64, 3}, {2, 17, 1}, {13, 9, 6, 2}, {8, 7}}) {
    nets.push_back(fnn_test::RestoreMlp(fnn_test::MlpBlob(fnn_test::RandomNet(sizes, 500 + sizes[1]))));
  }
  fnn_test::NetDesc desc;
  desc.ninp = 2;
  desc.noutp = 1;
  desc.layers.push_back({2, {1, 1}, {0.0, 0.0}, {-5.0, 1.0, -1.0, -5.0, -1.0, 1.0}});
  desc.layers.push_back({2, {0}, {0.0}, {0.5, -1.0, 1.0}});
  nets.push_back(fnn_test::RestoreMlp(fnn_test::MlpBlob(desc)));
  const fnn::simd::Level levels[] = {fnn::simd::Level::kPlain, fnn::simd::Level::kAvx2, fnn::simd::Level::kAvx512};
  std::mt19937 gen(13);
  std::uniform_real_distribution<double> positive(0.1, 3.0);
  std::uniform_real_distribution<double> any(-2.0, 2.0);
  const fnn::LossFunction loss{fnn::LOSS_SQUARED, 1.0};
  for (std::size_t n = 0; n < nets.size(); ++n) {
    const fnn::MLP_FNN& net = *nets[n];
    const std::size_t ni = static_cast<std::size_t>(net.ninp);
    const std::size_t no = static_cast<std::size_t>(net.noutp);
    const std::size_t np = static_cast<std::size_t>(net.nparam);
    constexpr std::size_t kRows = 29;
    std::vector<double> rows(kRows * ni);
    for (double& v : rows) v = positive(gen);
    if (n + 1 == nets.size()) {
      // Rows below both rectifiers' knees, as in KeepsTheSignOfZeroTotals.
      for (std::size_t r = 0; r < kRows; ++r) rows[r * 2] = -rows[r * 2] * 0.1;
    }
    std::vector<const double*> x;
    for (std::size_t r = 0; r < kRows; ++r) x.push_back(rows.data() + ((r * 3 + 1) % kRows) * ni);
    std::vector<double> targets(kRows * no);
    for (double& v : targets) v = n + 1 == nets.size() ? 5.0 + positive(gen) : any(gen);
    for (fnn::simd::Level level : levels) {
      const fnn::simd::ScopedLevel cap(level);
      for (std::size_t group : {1, 5, 8, 29}) {
        SCOPED_TRACE(::testing::Message() << "net " << n << " level " << static_cast<int>(level) << " group " << group);
        const std::size_t groups = (kRows + group - 1) / group;
        fnn::mlp::ChunkPass pass(net);
        std::vector<double> y(kRows * no), dy(kRows * no);
        std::vector<int> status(kRows);
        pass.Forward(x.data(), kRows, y.data(), status.data());
        for (std::size_t r = 0; r < kRows; ++r) {
          OutputGradient(net, loss, y.data() + r * no, targets.data() + r * no, dy.data() + r * no);
        }
        std::vector<double> added(groups * np, 0.0);
        pass.Backward(dy.data(), group, added.data(), np);
        std::vector<double> written(groups * np, std::numeric_limits<double>::quiet_NaN());
        pass.Backward(dy.data(), group, written.data(), np, true);
        for (std::size_t k = 0; k < added.size(); ++k) ASSERT_EQ(Bits(added[k]), Bits(written[k])) << "value " << k;
        if (n + 1 == nets.size()) {
          // Every row adds -0 to the second neuron's bias in each group.
          for (std::size_t i = 0; i < groups; ++i) EXPECT_EQ(Bits(written[i * np + 3]), Bits(0.0)) << "group " << i;
        }
      }
    }
  }
}

}  // namespace
