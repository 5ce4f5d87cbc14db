// Random numbers: the 32-bit Mersenne Twister MT19937 (2002 initialisation) with
// uniform variants, a shuffle and a ziggurat normal generator. One process-wide
// state, never seeded by the library itself: unseeded, the first draw seeds with
// 5489. Not safe for concurrent use.
#ifndef FNN_RANDOM_HPP_
#define FNN_RANDOM_HPP_

#include <cstdint>

namespace fnn {

// Seeds from one word.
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
