// Random numbers: the 32-bit Mersenne Twister MT19937 (2002 initialisation) with
// uniform variants, a shuffle and a ziggurat normal generator.
//
// A RandomGenerator is one generator's state: code that draws takes one by
// reference (the builders, k-means, the trainer), so runs with their own
// generators are independent of each other and of anything else in the process.
// A generator object serves one thread at a time.
//
// The free functions draw from one process-wide default generator
// (DefaultRandomGenerator), never seeded by the library itself: unseeded, the
// first draw seeds with 5489. They are not safe for concurrent use.
#ifndef FNN_RANDOM_HPP_
#define FNN_RANDOM_HPP_

#include <cstdint>

namespace fnn {

class RandomGenerator {
 public:
  // Unseeded: the first draw seeds with 5489, as Seed(5489) would.
  constexpr RandomGenerator() noexcept = default;
  // Seeded from one word.
  explicit RandomGenerator(std::uint32_t seed) noexcept { Seed(seed); }

  // Seeds from one word.
  void Seed(std::uint32_t seed) noexcept;
  // Seeds from an array of length >= 1 words (the reference init_by_array). A
  // null key or a length below 1 seeds as the one-word key {0}.
  void SeedArray(const std::uint32_t* key, std::int32_t length) noexcept;

  // The next 32-bit word.
  std::uint32_t UInt32() noexcept {
    // Once per 624 words (the hint keeps the draw itself a straight line).
#if defined(__GNUC__)
    if (__builtin_expect(index_ >= kWords, 0)) Regenerate();
#else
    if (index_ >= kWords) Regenerate();
#endif
    std::uint32_t y = words_[index_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
  }
  // The next word shifted right by 1: [0, 2^31 - 1].
  std::int32_t Int31() noexcept { return static_cast<std::int32_t>(UInt32() >> 1); }
  // word / (2^32 - 1): [0, 1].
  double UniformClosed() noexcept;
  // word * 2^-32: [0, 1).
  double Uniform() noexcept;
  // (word + 0.5) * 2^-32: (0, 1).
  double UniformOpen() noexcept;
  // [0, 1) with 53-bit resolution from two words, the first one first.
  double Uniform53() noexcept;
  // Forward Fisher-Yates shuffle of n values in place; draws n - 1 uniforms.
  void Shuffle(std::int32_t n, std::int32_t* values) noexcept;
  // One standard normal deviate (ziggurat, 128 layers); never 0.
  double Normal() noexcept;

 private:
  static constexpr std::int32_t kWords = 624;  // state words
  static constexpr std::int32_t kNeverSeeded = kWords + 1;

  // Twists all 624 words (seeding first when never seeded).
  void Regenerate() noexcept;

  std::uint32_t words_[kWords] = {};   // the generator state W[0..623]
  std::int32_t index_ = kNeverSeeded;  // next word to temper; 624: regenerate first; 625: never seeded
};

// The process-wide default generator the free functions below draw from.
RandomGenerator& DefaultRandomGenerator() noexcept;

// Seeds the default generator from one word.
void RandSeed(std::uint32_t seed) noexcept;
// Another name for RandSeed.
void RandInit(std::uint32_t seed) noexcept;
// Seeds from an array of length >= 1 words (the reference init_by_array).
void RandSeedArray(const std::uint32_t* key, std::int32_t length) noexcept;

// The next 32-bit word.
std::uint32_t RandUInt32() noexcept;
// The next word shifted right by 1: [0, 2^31 - 1].
std::int32_t RandInt31() noexcept;
// word / (2^32 - 1): [0, 1].
double RandUniformClosed() noexcept;
// word * 2^-32: [0, 1).
double RandUniform() noexcept;
// (word + 0.5) * 2^-32: (0, 1).
double RandUniformOpen() noexcept;
// [0, 1) with 53-bit resolution from two words, the first one first.
double RandUniform53() noexcept;
// Forward Fisher-Yates shuffle of n values in place; draws n - 1 uniforms.
void RandShuffle(std::int32_t n, std::int32_t* values) noexcept;

// One standard normal deviate (ziggurat, 128 layers); never 0.
double RandNormal() noexcept;

}  // namespace fnn

#endif  // FNN_RANDOM_HPP_
