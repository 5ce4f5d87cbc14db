// The Mersenne Twister MT19937 (the 2002 reference algorithm, every constant as
// published), the functions drawing from one generator, and the process-wide
// default generator the free functions use.
#include <fnn/random.hpp>

#include <cstdint>

#include "random/random_internal.hpp"

namespace fnn {

namespace {

constexpr int kN = 624;                            // state words
constexpr int kM = 397;                            // middle offset
constexpr std::uint32_t kUpperMask = 0x80000000u;  // the bit taken from W[k]
constexpr std::uint32_t kLowerMask = 0x7FFFFFFFu;  // the bits taken from W[k+1]
constexpr std::uint32_t kAutomaticSeed = 5489u;

// The twist matrix, selected by the low bit of the combined word.
constexpr std::uint32_t kMatrixA = 0x9908B0DFu;

// kMatrixA when the low bit of y is set, else 0: a mask instead of a table lookup,
// so that the compiler can run the regeneration loops on vector registers.
inline std::uint32_t Twist(std::uint32_t y) { return (0u - (y & 1u)) & kMatrixA; }

void SeedWords(std::uint32_t* w, std::uint32_t seed) {
  w[0] = seed;
  for (int i = 1; i < kN; ++i) {
    w[i] = 1812433253u * (w[i - 1] ^ (w[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
  }
}

// Static data with a constant initialiser, so it is in this state before any code
// runs.
constinit RandomGenerator default_generator;

}  // namespace

void RandomGenerator::Seed(std::uint32_t seed) noexcept {
  SeedWords(words_, seed);
  index_ = kN;
}

// Twists all 624 words; runs once per 624 draws, so it stays out of line.
[[gnu::noinline]] void RandomGenerator::Regenerate() noexcept {
  if (index_ == kNeverSeeded) Seed(kAutomaticSeed);
  std::uint32_t* w = words_;
  std::uint32_t y;
  int k = 0;
  for (; k < kN - kM; ++k) {
    y = (w[k] & kUpperMask) | (w[k + 1] & kLowerMask);
    w[k] = w[k + kM] ^ (y >> 1) ^ Twist(y);
  }
  for (; k < kN - 1; ++k) {
    y = (w[k] & kUpperMask) | (w[k + 1] & kLowerMask);
    w[k] = w[k + (kM - kN)] ^ (y >> 1) ^ Twist(y);
  }
  y = (w[kN - 1] & kUpperMask) | (w[0] & kLowerMask);
  w[kN - 1] = w[kM - 1] ^ (y >> 1) ^ Twist(y);
  index_ = 0;
}

// A null key or a length below 1 contributes nothing: the state is then that of
// the one-word key {0}, rather than a read before or past the caller's array.
void RandomGenerator::SeedArray(const std::uint32_t* key, std::int32_t length) noexcept {
  const bool usable = key != nullptr && length >= 1;
  const std::int32_t key_length = usable ? length : 1;
  std::uint32_t* w = words_;
  Seed(19650218u);
  int i = 1;
  std::int32_t j = 0;
  for (std::int32_t count = key_length > kN ? key_length : kN; count > 0; --count) {
    const std::uint32_t key_word = usable ? key[j] : 0u;
    w[i] = (w[i] ^ ((w[i - 1] ^ (w[i - 1] >> 30)) * 1664525u)) + key_word + static_cast<std::uint32_t>(j);
    ++i;
    ++j;
    if (i >= kN) {
      w[0] = w[kN - 1];
      i = 1;
    }
    if (j >= key_length) j = 0;
  }
  for (int count = kN - 1; count > 0; --count) {
    w[i] = (w[i] ^ ((w[i - 1] ^ (w[i - 1] >> 30)) * 1566083941u)) - static_cast<std::uint32_t>(i);
    ++i;
    if (i >= kN) {
      w[0] = w[kN - 1];
      i = 1;
    }
  }
  w[0] = 0x80000000u;  // a non-zero state whatever the key
}

double RandomGenerator::UniformClosed() noexcept { return fnn::WordToUniformClosed(UInt32()); }

double RandomGenerator::Uniform() noexcept { return fnn::WordToUniform(UInt32()); }

double RandomGenerator::UniformOpen() noexcept { return fnn::WordToUniformOpen(UInt32()); }

double RandomGenerator::Uniform53() noexcept {
  const std::uint32_t first = UInt32();
  const std::uint32_t second = UInt32();
  return fnn::WordsToUniform53(first, second);
}

void RandomGenerator::Shuffle(std::int32_t n, std::int32_t* values) noexcept {
  for (std::int32_t i = 0; i + 1 < n; ++i) {
    const double u = fnn::WordToUniformOpen(UInt32());
    // u < 1, so the product stays below n - i and j below n.
    const std::int32_t j = i + static_cast<std::int32_t>(u * static_cast<double>(n - i));
    const std::int32_t held = values[i];
    values[i] = values[j];
    values[j] = held;
  }
}

double RandomGenerator::Normal() noexcept {
  return fnn::NormalDeviate([this] { return UInt32(); }, [this] { return fnn::WordToUniformOpen(UInt32()); });
}

RandomGenerator& DefaultRandomGenerator() noexcept { return default_generator; }

void RandSeed(std::uint32_t seed) noexcept { default_generator.Seed(seed); }

void RandInit(std::uint32_t seed) noexcept { default_generator.Seed(seed); }

void RandSeedArray(const std::uint32_t* key, std::int32_t length) noexcept { default_generator.SeedArray(key, length); }

std::uint32_t RandUInt32() noexcept { return default_generator.UInt32(); }

std::int32_t RandInt31() noexcept { return default_generator.Int31(); }

double RandUniformClosed() noexcept { return default_generator.UniformClosed(); }

double RandUniform() noexcept { return default_generator.Uniform(); }

double RandUniformOpen() noexcept { return default_generator.UniformOpen(); }

double RandUniform53() noexcept { return default_generator.Uniform53(); }

void RandShuffle(std::int32_t n, std::int32_t* values) noexcept { default_generator.Shuffle(n, values); }

double RandNormal() noexcept { return default_generator.Normal(); }

}  // namespace fnn
