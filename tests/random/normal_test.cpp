// The ziggurat normal generator: its tables, each branch fed with chosen words
// and uniforms, its use of the process-wide generator, and its distribution.
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/elementary.hpp>
#include <fnn/random.hpp>

#include "random/random_internal.hpp"
#include "random/ziggurat_tables.hpp"

namespace fnn {
namespace {

using fnn::ziggurat::kF;
using fnn::ziggurat::kX;

constexpr double kR = 3.442619855899;

double Density(double x) { return std::exp(-0.5 * x * x); }

TEST(ZigguratTablesTest, EveryEntryFollowsTheLayerRule) {
  // Equal-area layers from the base up: X[k+1] (f(X[k]) - f(X[k+1])) = v.
  double x[129];
  x[128] = 3.7130862467706;
  x[127] = kR;
  const double v = x[128] * Density(kR);
  for (int k = 126; k >= 1; --k) x[k] = std::sqrt(-2.0 * std::log(v / x[k + 1] + Density(x[k + 1])));
  x[0] = 0.0;
  EXPECT_EQ(kX[0], 0.0);
  for (int k = 1; k <= 128; ++k) {
    EXPECT_NEAR(kX[k], x[k], 1e-12 * x[k]) << "X[" << k << "]";
  }
  for (int k = 0; k < 128; ++k) {
    const double f = Density(x[k]);
    EXPECT_NEAR(kF[k], f, 1e-12 * f) << "F[" << k << "]";
  }
}

TEST(ZigguratTablesTest, FixedEntriesAreExact) {
  EXPECT_EQ(kX[0], 0.0);
  EXPECT_EQ(kX[1], 0.27232086470478);
  EXPECT_EQ(kX[127], 3.442619855899);
  EXPECT_EQ(kX[128], 3.7130862467706);
  EXPECT_EQ(kF[0], 1.0);
  EXPECT_EQ(kF[1], 0.96359969315574);
  EXPECT_EQ(kF[127], 0.0026696290838809);
  EXPECT_EQ(fnn::ziggurat::kMinusInverseTailStart, -1.0 / kR);
}

// A scripted source of words and uniforms that records the order of the draws
// ('w' for a word, 'u' for a uniform).
struct Script {
  Script(std::vector<std::uint32_t> w, std::vector<double> u)
      : words(std::move(w)), uniforms(std::move(u)) {}

  std::vector<std::uint32_t> words;
  std::vector<double> uniforms;
  std::size_t next_word = 0;
  std::size_t next_uniform = 0;
  std::string draws;

  double Run() {
    return fnn::NormalDeviate(
        [this] {
          draws += 'w';
          // Past the script: a word the fast test accepts, so the run ends.
          return next_word < words.size() ? words[next_word++] : 0x80000003u;
        },
        [this] {
          draws += 'u';
          return next_uniform < uniforms.size() ? uniforms[next_uniform++] : 0.5;
        });
  }
};

// u of a word: (2w + 1 - 2^32) / 2^32.
double U(std::uint32_t word) { return (2.0 * word + 1.0 - 0x1p32) * 0x1p-32; }

TEST(NormalDeviateTest, BranchesTakeTheirDrawsInOrder) {
  const double tail_half = fnn::Log(0.5) * -0.29047645161474317;
  struct Case {
    const char* name;
    std::vector<std::uint32_t> words;
    std::vector<double> uniforms;
    const char* draws;
    double expected;
  };
  const Case cases[] = {
      // Layer 5 with a small u lies inside the rectangle under the curve.
      {"fast test", {0x80000005u}, {}, "w", U(0x80000005u) * kX[6]},
      // The words nearest to u = 0 still give non-zero deviates.
      {"smallest positive u, layer 0", {0x80000000u}, {0.5}, "wu", 0x1p-32 * kX[1]},
      {"smallest negative u, layer 127", {0x7FFFFFFFu}, {}, "w", -0x1p-32 * kX[128]},
      // Layer 0 has no part under the curve for sure: always the wedge test.
      // f(x) = 0.99079 here; y = U (F[0] - F[1]) + F[1] is below it for U = 0.5.
      {"layer 0 wedge accepts", {0x40000000u}, {0.5}, "wu", U(0x40000000u) * kX[1]},
      // Rejected (y = 0.9964 for U = 0.9); a new word the fast test accepts.
      {"layer 0 wedge rejects, then fast", {0x40000000u, 0x80000003u}, {0.9}, "wuw",
       U(0x80000003u) * kX[4]},
      // The new candidate misses the fast test and goes to the wedge in turn.
      {"wedge rejects twice, then accepts", {0x40000000u, 0x40000000u, 0x40000000u},
       {0.9, 0.9, 0.5}, "wuwuwu", U(0x40000000u) * kX[1]},
      // Layer 127 below r passes the fast test.
      {"base layer inside", {0x8000007Fu}, {}, "w", U(0x8000007Fu) * kX[128]},
      // Layer 127 beyond r: the tail, with the sign of u.
      {"tail, positive u", {0xFFFFFFFFu}, {0.5, 0.5}, "wuu", tail_half + kR},
      {"tail, negative u", {0x0000007Fu}, {0.5, 0.5}, "wuu", -kR - tail_half},
      // a = 6.02 for U1 = 1e-9: a^2 > -2 ln 0.5, rejected; the next pair is taken.
      {"tail rejects once", {0xFFFFFFFFu}, {1e-9, 0.5, 0.5, 0.5}, "wuuuu", tail_half + kR},
      // A wedge rejection whose next candidate lands in the tail.
      {"wedge rejects, then tail", {0x40000000u, 0x0000007Fu}, {0.9, 0.5, 0.5}, "wuwuu",
       -kR - tail_half},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script(c.words, c.uniforms);
    const double value = script.Run();
    EXPECT_EQ(script.draws, c.draws);
    EXPECT_EQ(value, c.expected);
    EXPECT_NE(value, 0.0);
  }
}

TEST(NormalDeviateTest, TailValuesLieBeyondRWithTheSignOfU) {
  // Every tail word (layer 127, |u| X[128] >= r) with a range of uniforms.
  std::mt19937 engine(3u);
  int tails = 0;
  for (std::uint32_t high = 0; high < (1u << 25); high += 4099u) {
    const std::uint32_t word = (high << 7) | 127u;
    if (std::fabs(U(word)) * kX[128] < kR) continue;
    ++tails;
    Script script({word}, {});
    for (int i = 0; i < 8; ++i) script.uniforms.push_back(fnn::WordToUniformOpen(static_cast<std::uint32_t>(engine())));
    const double value = script.Run();
    ASSERT_EQ(script.draws.substr(0, 3), "wuu") << word;
    ASSERT_GE(std::fabs(value), kR) << word;
    ASSERT_EQ(value < 0.0, U(word) < 0.0) << word;
  }
  EXPECT_GT(tails, 100);
}

TEST(RandNormalTest, DrawsFromTheProcessWideGeneratorInOrder) {
  // The public function is the sampler over the generator's words and uniforms.
  RandSeed(31337u);
  std::mt19937 reference(31337u);
  int mismatches = 0;
  for (int i = 0; i < 200000; ++i) {
    const double expected = fnn::NormalDeviate([&] { return static_cast<std::uint32_t>(reference()); },
                                               [&] { return fnn::WordToUniformOpen(static_cast<std::uint32_t>(reference())); });
    mismatches += RandNormal() != expected;
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(RandUInt32(), reference());
}

TEST(RandNormalTest, MillionDrawsLookStandardNormal) {
  constexpr int kDraws = 1000000;
  RandSeed(20240601u);
  // |x| histogram; the last bin is open to infinity.
  const std::vector<double> edges = {0.0, 0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0,
                                     2.25, 2.5, 2.75, 3.0, 3.25, kR, 4.0};
  std::vector<int> counts(edges.size(), 0);
  double sum = 0.0;
  double sum_squares = 0.0;
  int zeros = 0;
  int positives = 0;
  int beyond_r = 0;
  for (int i = 0; i < kDraws; ++i) {
    const double x = RandNormal();
    zeros += x == 0.0;
    positives += x > 0.0;
    sum += x;
    sum_squares += x * x;
    beyond_r += std::fabs(x) > kR;
    std::size_t bin = edges.size() - 1;
    while (std::fabs(x) < edges[bin]) --bin;
    ++counts[bin];
  }
  const double n = kDraws;
  const double mean = sum / n;
  const double variance = sum_squares / n - mean * mean;
  EXPECT_EQ(zeros, 0);
  // Five standard errors each: sd(mean) = 1/sqrt(n), sd(variance) = sqrt(2/n).
  EXPECT_NEAR(mean, 0.0, 5.0 / std::sqrt(n));
  EXPECT_NEAR(variance, 1.0, 5.0 * std::sqrt(2.0 / n));
  EXPECT_NEAR(positives, n / 2, 5.0 * std::sqrt(n / 4));
  const double tail_share = std::erfc(kR / std::sqrt(2.0));  // both sides, 0.00058
  EXPECT_NEAR(beyond_r, n * tail_share, 5.0 * std::sqrt(n * tail_share));
  for (std::size_t bin = 0; bin < edges.size(); ++bin) {
    const double upper = bin + 1 < edges.size() ? std::erfc(edges[bin + 1] / std::sqrt(2.0)) : 0.0;
    const double p = std::erfc(edges[bin] / std::sqrt(2.0)) - upper;
    EXPECT_NEAR(counts[bin], n * p, 5.0 * std::sqrt(n * p * (1 - p)) + 1.0)
        << "|x| from " << edges[bin];
  }
}

}  // namespace
}  // namespace fnn
