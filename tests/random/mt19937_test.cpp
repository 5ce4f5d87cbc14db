// The process-wide Mersenne Twister against the standard library's std::mt19937,
// the published reference output of array seeding, and the exact uniforms.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/random.hpp>

#include "random/random_internal.hpp"

namespace fnn {
namespace {

// Well past one regeneration of the 624-word state.
constexpr int kWords = 2000;

// The reference array seeding written out from its description, independently
// of the library: it yields the 624 state words before the first twist.
std::vector<std::uint32_t> ReferenceArraySeedState(const std::vector<std::uint32_t>& key) {
  const std::size_t n = 624;
  std::vector<std::uint32_t> mt(n);
  mt[0] = 19650218u;
  for (std::size_t i = 1; i < n; ++i) {
    mt[i] = 1812433253u * (mt[i - 1] ^ (mt[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
  }
  std::size_t i = 1;
  std::size_t j = 0;
  for (std::size_t k = std::max(n, key.size()); k > 0; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525u)) + key[j] +
            static_cast<std::uint32_t>(j);
    if (++i >= n) {
      mt[0] = mt[n - 1];
      i = 1;
    }
    if (++j >= key.size()) j = 0;
  }
  for (std::size_t k = n - 1; k > 0; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941u)) -
            static_cast<std::uint32_t>(i);
    if (++i >= n) {
      mt[0] = mt[n - 1];
      i = 1;
    }
  }
  mt[0] = 0x80000000u;
  return mt;
}

// A standard engine put into the given state words, so that its twist and
// tempering produce the words that follow them.
std::mt19937 EngineFromState(const std::vector<std::uint32_t>& state) {
  std::stringstream text;
  for (std::uint32_t word : state) text << word << ' ';
  text << state.size();  // libstdc++ also reads the position in the state
  std::mt19937 engine;
  text >> engine;
  return engine;
}

// The index of the first word of `words` that differs from the engine's, or -1.
int FirstMismatch(std::mt19937& engine, const std::function<std::uint32_t()>& draw, int words) {
  for (int i = 0; i < words; ++i) {
    if (draw() != engine()) return i;
  }
  return -1;
}

TEST(RandSeedTest, WordSequenceMatchesStandardMt19937) {
  // Each seeding happens in the middle of the previous sequence, so a restart is
  // covered as well.
  const std::uint32_t seeds[] = {0u, 1u, 42u, 5489u, 19650218u, 0x80000000u, 0xFFFFFFFFu};
  for (std::uint32_t seed : seeds) {
    SCOPED_TRACE(seed);
    RandSeed(seed);
    std::mt19937 reference(seed);
    EXPECT_EQ(FirstMismatch(reference, RandUInt32, kWords), -1);
    for (int i = 0; i < 5; ++i) RandUInt32();
  }
}

TEST(RandSeedTest, RandInitSeedsLikeRandSeed) {
  RandInit(987654321u);
  std::mt19937 reference(987654321u);
  EXPECT_EQ(FirstMismatch(reference, RandUInt32, kWords), -1);
}

// Checks run as the first thing a process does with the generator; 0 when the
// words are right.
int UnseededStartsWith5489() {
  std::mt19937 reference(5489u);
  return FirstMismatch(reference, RandUInt32, kWords) == -1 ? 0 : 1;
}
int SeedBeforeFirstDrawReplacesTheAutomaticSeed() {
  RandSeed(42u);
  std::mt19937 reference(42u);
  return FirstMismatch(reference, RandUInt32, kWords) == -1 ? 0 : 1;
}
int ArraySeedBeforeFirstDraw() {
  const std::uint32_t key[] = {0x123u, 0x234u, 0x345u, 0x456u};
  RandSeedArray(key, 4);
  const std::uint32_t first = RandUInt32();
  const std::uint32_t second = RandUInt32();
  return first == 1067595299u && second == 955945823u ? 0 : 1;
}

// Each case runs in a fresh process of its own (the threadsafe death-test style
// re-executes the test binary), so the generator is in its load-time state.
TEST(RandFreshProcessTest, FirstDrawOfAFreshProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    int (*check)();
  };
  const Case cases[] = {
      {"unseeded", UnseededStartsWith5489},
      {"RandSeed first", SeedBeforeFirstDrawReplacesTheAutomaticSeed},
      {"RandSeedArray first", ArraySeedBeforeFirstDraw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(std::exit(c.check()), ::testing::ExitedWithCode(0), "");
  }
}

TEST(RandSeedArrayTest, PublishedReferenceKey) {
  RandUInt32();  // not at a fresh state
  const std::uint32_t key[] = {0x123u, 0x234u, 0x345u, 0x456u};
  const std::uint32_t published[] = {1067595299u, 955945823u, 477289528u, 4107218783u,
                                     4228976476u};
  for (int round = 0; round < 2; ++round) {  // a second seeding restarts the sequence
    SCOPED_TRACE(round);
    RandSeedArray(key, 4);
    for (std::uint32_t expected : published) EXPECT_EQ(RandUInt32(), expected);
  }
  RandSeedArray(key, 4);
  std::mt19937 reference = EngineFromState(ReferenceArraySeedState({0x123u, 0x234u, 0x345u, 0x456u}));
  EXPECT_EQ(FirstMismatch(reference, RandUInt32, kWords), -1);
}

TEST(RandSeedArrayTest, KeysOfEveryLengthClassMatchTheReferenceSeeding) {
  // Lengths around the state size and beyond it, where the first loop wraps
  // through the state more than once; key words with the top bit set.
  std::mt19937 key_source(7u);
  for (std::int32_t length : {1, 2, 623, 624, 625, 1500, 2000}) {
    SCOPED_TRACE(length);
    std::vector<std::uint32_t> key(static_cast<std::size_t>(length));
    for (std::uint32_t& word : key) word = static_cast<std::uint32_t>(key_source()) | 0x80000000u;
    RandSeedArray(key.data(), length);
    std::mt19937 reference = EngineFromState(ReferenceArraySeedState(key));
    EXPECT_EQ(FirstMismatch(reference, RandUInt32, kWords), -1);
  }
}

TEST(RandSeedArrayTest, MissingKeySeedsAsTheKeyZero) {
  std::mt19937 reference = EngineFromState(ReferenceArraySeedState({0u}));
  const std::uint32_t one = 1u;
  RandSeedArray(&one, 0);
  EXPECT_EQ(FirstMismatch(reference, RandUInt32, 10), -1);
  reference = EngineFromState(ReferenceArraySeedState({0u}));
  RandSeedArray(nullptr, 5);
  EXPECT_EQ(FirstMismatch(reference, RandUInt32, 10), -1);
}

TEST(RandUniformTest, ConversionExtremes) {
  struct Case {
    const char* name;
    std::uint32_t word;
    double expected;
    double actual;
  };
  const Case cases[] = {
      {"closed", 0u, 0.0, fnn::WordToUniformClosed(0u)},
      {"closed", 0xFFFFFFFFu, 1.0, fnn::WordToUniformClosed(0xFFFFFFFFu)},
      {"half-open", 0u, 0.0, fnn::WordToUniform(0u)},
      {"half-open", 0xFFFFFFFFu, 1.0 - 0x1p-32, fnn::WordToUniform(0xFFFFFFFFu)},
      {"half-open", 1u, 0x1p-32, fnn::WordToUniform(1u)},
      {"open", 0u, 0x1p-33, fnn::WordToUniformOpen(0u)},
      {"open", 0xFFFFFFFFu, 1.0 - 0x1p-33, fnn::WordToUniformOpen(0xFFFFFFFFu)},
      {"open", 0x80000000u, 0.5 + 0x1p-33, fnn::WordToUniformOpen(0x80000000u)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.word));
    EXPECT_EQ(c.actual, c.expected);
  }
  // Two words: 27 bits of the first above 26 bits of the second.
  EXPECT_EQ(fnn::WordsToUniform53(0u, 0u), 0.0);
  EXPECT_EQ(fnn::WordsToUniform53(0xFFFFFFFFu, 0xFFFFFFFFu), 1.0 - 0x1p-53);
  EXPECT_EQ(fnn::WordsToUniform53(0xFFFFFFFFu, 0u), 1.0 - 0x1p-27);
  EXPECT_EQ(fnn::WordsToUniform53(0u, 0xFFFFFFFFu), 0x1p-27 - 0x1p-53);
  EXPECT_EQ(fnn::WordsToUniform53(0x1Fu, 0x7Fu), 0x1p-53);  // only the top bits count
}

TEST(RandUniformTest, EachVariantConvertsTheNextWord) {
  struct Case {
    const char* name;
    std::function<double()> draw;
    std::function<double(std::uint32_t)> convert;
  };
  const Case cases[] = {
      {"RandUniformClosed", RandUniformClosed, fnn::WordToUniformClosed},
      {"RandUniform", RandUniform, fnn::WordToUniform},
      {"RandUniformOpen", RandUniformOpen, fnn::WordToUniformOpen},
      {"RandInt31", [] { return static_cast<double>(RandInt31()); },
       [](std::uint32_t word) { return static_cast<double>(word >> 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RandSeed(2024u);
    std::mt19937 reference(2024u);
    int mismatches = 0;
    for (int i = 0; i < kWords; ++i) mismatches += c.draw() != c.convert(static_cast<std::uint32_t>(reference()));
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(RandUInt32(), reference());  // exactly one word per draw
  }
}

TEST(RandUniformTest, Uniform53TakesTwoWordsTheFirstOneFirst) {
  RandSeed(99u);
  std::mt19937 reference(99u);
  for (int i = 0; i < kWords / 3; ++i) {
    const std::uint32_t first = static_cast<std::uint32_t>(reference());
    const std::uint32_t second = static_cast<std::uint32_t>(reference());
    ASSERT_EQ(RandUniform53(), fnn::WordsToUniform53(first, second)) << "call " << i;
    ASSERT_EQ(RandUInt32(), reference()) << "call " << i;
  }
}

TEST(RandShuffleTest, DrawsOneUniformFewerThanTheCount) {
  for (std::int32_t n : {0, 1, 2, 3, 10}) {
    SCOPED_TRACE(n);
    std::vector<std::int32_t> values(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = 100 + i;
    RandSeed(5u);
    std::mt19937 reference(5u);
    // The forward pass as a host would expect it, on the same words.
    std::vector<std::int32_t> expected = values;
    for (std::int32_t i = 0; i + 1 < n; ++i) {
      const double u = fnn::WordToUniformOpen(static_cast<std::uint32_t>(reference()));
      const std::int32_t j = i + static_cast<std::int32_t>(u * (n - i));
      std::swap(expected[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(j)]);
    }
    RandShuffle(n, values.data());
    EXPECT_EQ(values, expected);
    EXPECT_EQ(RandUInt32(), reference());  // n - 1 words used, none for n <= 1
  }
}

TEST(RandShuffleTest, TwoElementsExchangeExactlyWhenTheUniformReachesOneHalf) {
  // The uniform is at least 0.5 exactly when the word has its top bit set.
  for (bool top_bit : {false, true}) {
    SCOPED_TRACE(top_bit);
    std::uint32_t seed = 0;
    while (((std::mt19937(seed)() >> 31) != 0) != top_bit) ++seed;
    RandSeed(seed);
    std::int32_t values[2] = {1, 2};
    RandShuffle(2, values);
    EXPECT_EQ(values[0], top_bit ? 2 : 1);
    EXPECT_EQ(values[1], top_bit ? 1 : 2);
  }
}

// Every kind of draw, mixed, from one source: the words it used show as the
// sequence of results.
template <typename Source>
std::vector<double> MixedDraws(Source&& source, int rounds) {
  std::vector<double> out;
  for (int r = 0; r < rounds; ++r) {
    out.push_back(static_cast<double>(source.word()));
    out.push_back(static_cast<double>(source.int31()));
    out.push_back(source.closed());
    out.push_back(source.uniform());
    out.push_back(source.open());
    out.push_back(source.uniform53());
    out.push_back(source.normal());
    std::int32_t values[5] = {0, 1, 2, 3, 4};
    source.shuffle(5, values);
    for (std::int32_t v : values) out.push_back(v);
  }
  return out;
}

struct ObjectSource {
  RandomGenerator& g;
  std::uint32_t word() { return g.UInt32(); }
  std::int32_t int31() { return g.Int31(); }
  double closed() { return g.UniformClosed(); }
  double uniform() { return g.Uniform(); }
  double open() { return g.UniformOpen(); }
  double uniform53() { return g.Uniform53(); }
  double normal() { return g.Normal(); }
  void shuffle(std::int32_t n, std::int32_t* v) { g.Shuffle(n, v); }
};

struct FreeSource {
  std::uint32_t word() { return RandUInt32(); }
  std::int32_t int31() { return RandInt31(); }
  double closed() { return RandUniformClosed(); }
  double uniform() { return RandUniform(); }
  double open() { return RandUniformOpen(); }
  double uniform53() { return RandUniform53(); }
  double normal() { return RandNormal(); }
  void shuffle(std::int32_t n, std::int32_t* v) { RandShuffle(n, v); }
};

// 300 rounds draw well over 624 words, so regeneration is crossed several times.
constexpr int kRounds = 300;

TEST(RandomGeneratorTest, AnObjectDrawsWhatTheFreeFunctionsDrawAfterTheSameSeed) {
  for (std::uint32_t seed : {0u, 1u, 5489u, 4294967295u}) {
    SCOPED_TRACE(seed);
    RandSeed(seed);
    const std::vector<double> free_draws = MixedDraws(FreeSource{}, kRounds);
    RandomGenerator g(seed);
    EXPECT_EQ(MixedDraws(ObjectSource{g}, kRounds), free_draws);
  }
  const std::uint32_t key[] = {0x123u, 0x234u, 0x345u, 0x456u};
  RandSeedArray(key, 4);
  const std::vector<double> free_draws = MixedDraws(FreeSource{}, kRounds);
  RandomGenerator g;
  g.SeedArray(key, 4);
  EXPECT_EQ(MixedDraws(ObjectSource{g}, kRounds), free_draws);
}

TEST(RandomGeneratorTest, AnUnseededObjectStartsAsSeed5489) {
  RandomGenerator g;
  std::mt19937 reference(5489u);
  for (int i = 0; i < kWords; ++i) ASSERT_EQ(g.UInt32(), reference()) << "word " << i;
}

TEST(RandomGeneratorTest, GeneratorsDoNotDisturbEachOtherOrTheDefault) {
  RandomGenerator alone_a(7u);
  RandomGenerator alone_b(8u);
  RandSeed(9u);
  const std::vector<double> expect_a = MixedDraws(ObjectSource{alone_a}, kRounds);
  const std::vector<double> expect_b = MixedDraws(ObjectSource{alone_b}, kRounds);
  const std::vector<double> expect_default = MixedDraws(FreeSource{}, kRounds);

  // The same draws, one round of each in turn.
  RandomGenerator a(7u);
  RandomGenerator b(8u);
  RandSeed(9u);
  std::vector<double> got_a, got_b, got_default;
  for (int r = 0; r < kRounds; ++r) {
    for (double v : MixedDraws(ObjectSource{a}, 1)) got_a.push_back(v);
    for (double v : MixedDraws(FreeSource{}, 1)) got_default.push_back(v);
    for (double v : MixedDraws(ObjectSource{b}, 1)) got_b.push_back(v);
  }
  EXPECT_EQ(got_a, expect_a);
  EXPECT_EQ(got_b, expect_b);
  EXPECT_EQ(got_default, expect_default);
}

TEST(RandomGeneratorTest, TheDefaultGeneratorIsTheOneTheFreeFunctionsUse) {
  DefaultRandomGenerator().Seed(123u);
  std::mt19937 reference(123u);
  EXPECT_EQ(RandUInt32(), reference());
  RandSeed(321u);
  reference.seed(321u);
  EXPECT_EQ(DefaultRandomGenerator().UInt32(), reference());
}

}  // namespace
}  // namespace fnn
