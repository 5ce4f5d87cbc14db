// Internals of the random-number code shared with its tests: the exact
// word-to-double conversions and the ziggurat sampler over any source of words and
// open-interval uniforms. The public functions in random.cpp are thin wrappers
// over these, drawing from a RandomGenerator.
#ifndef FNN_RANDOM_RANDOM_INTERNAL_HPP_
#define FNN_RANDOM_RANDOM_INTERNAL_HPP_

#include <cmath>
#include <cstdint>

#include <fnn/elementary.hpp>

#include "random/ziggurat_tables.hpp"

namespace fnn {

// Every 32-bit word converts to double exactly, so each conversion below rounds
// once, at its last operation (none rounds at all except the closed variant).

// word / (2^32 - 1), as a product with the double nearest to 1/(2^32 - 1):
// 0 -> 0.0, 4294967295 -> 1.0.
constexpr double WordToUniformClosed(std::uint32_t word) {
  return static_cast<double>(word) * (1.0 / 4294967295.0);
}
// word * 2^-32: 0 -> 0.0, 4294967295 -> 1 - 2^-32.
constexpr double WordToUniform(std::uint32_t word) {
  return static_cast<double>(word) * 0x1p-32;
}
// (word + 0.5) * 2^-32: 0 -> 2^-33, 4294967295 -> 1 - 2^-33.
constexpr double WordToUniformOpen(std::uint32_t word) {
  return (static_cast<double>(word) + 0.5) * 0x1p-32;
}
// The top 27 bits of first and the top 26 bits of second as one 53-bit fraction.
constexpr double WordsToUniform53(std::uint32_t first, std::uint32_t second) {
  const std::uint32_t a = first >> 5;
  const std::uint32_t b = second >> 6;
  return (static_cast<double>(a) * 67108864.0 + static_cast<double>(b)) * 0x1p-53;
}

namespace ziggurat {

inline constexpr double kTailStart = 3.442619855899;               // r = X[127]
inline constexpr double kMinusInverseTailStart = -0.29047645161474317;  // nearest double to -1/r
inline constexpr std::uint32_t kLayerMask = 127;                   // low 7 bits pick the layer

// One candidate: its layer and the signed value u in (-1, 1) from the same word.
struct Candidate {
  std::uint32_t layer;  // 0 (top) to 127 (base)
  double u;             // (2w + 1 - 2^32) / 2^32, never 0
  double x;             // u * X[layer + 1]
};

inline Candidate MakeCandidate(std::uint32_t word) {
  Candidate c;
  c.layer = word & kLayerMask;
  c.u = ((static_cast<double>(word) + 0.5) * 2.0) * 0x1p-32 - 1.0;
  c.x = c.u * kX[c.layer + 1];
  return c;
}

}  // namespace ziggurat

// One standard normal deviate by the 128-layer ziggurat. next_word() yields
// 32-bit words, next_uniform() doubles in (0, 1); the draws come in the order
// the generator's sequence depends on: one word per candidate, one uniform per
// wedge test (before the exponential), two per tail attempt.
template <class NextWord, class NextUniform>
inline double NormalDeviate(NextWord&& next_word, NextUniform&& next_uniform) {
  using namespace ziggurat;
  Candidate c = MakeCandidate(next_word());
  // Inside the rectangle under the curve: about 97% of candidates end here.
  if (kX[c.layer] > std::fabs(c.x)) return c.x;
  for (;;) {
    if (c.layer == kLayerMask) {
      // The base layer beyond r stands for the whole tail x > r.
      const bool negative = c.u < 0.0;
      double a;
      double b;
      do {
        a = fnn::Log(next_uniform()) * kMinusInverseTailStart;
        b = fnn::Log(next_uniform());
      } while (a * a > -b - b);
      return negative ? -kTailStart - a : a + kTailStart;
    }
    const double y = next_uniform() * (kF[c.layer] - kF[c.layer + 1]) + kF[c.layer + 1];
    if (fnn::Exp((c.x * -0.5) * c.x) > y) return c.x;
    c = MakeCandidate(next_word());
    if (kX[c.layer] > std::fabs(c.x)) return c.x;
  }
}

}  // namespace fnn

#endif  // FNN_RANDOM_RANDOM_INTERNAL_HPP_
