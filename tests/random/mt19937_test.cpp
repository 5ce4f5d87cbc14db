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

}  // namespace
}  // namespace fnn
