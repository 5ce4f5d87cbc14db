// The process-wide Mersenne Twister MT19937 (the 2002 reference algorithm, every
// constant as published) and the functions drawing from it.
#include <fnn/random.hpp>

#include <cstdint>

#include "random/random_internal.hpp"

namespace fnn {

namespace {

constexpr int kN = 624;                          // state words
constexpr int kM = 397;                          // middle offset
constexpr std::uint32_t kUpperMask = 0x80000000u;  // the bit taken from W[k]
constexpr std::uint32_t kLowerMask = 0x7FFFFFFFu;  // the bits taken from W[k+1]
constexpr std::uint32_t kAutomaticSeed = 5489u;
constexpr std::int32_t kNeverSeeded = kN + 1;

// The twist matrix, selected by the low bit of the combined word.
constexpr std::uint32_t kMag01[2] = {0u, 0x9908B0DFu};

struct RandState {
  std::uint32_t words[kN];  // the generator state W[0..623]
  std::int32_t index;       // next word to temper; 624: regenerate first; 625: never seeded
};

// Static data, so it is in this state before any code runs.
RandState rand_state = {{}, kNeverSeeded};

void SeedWords(RandState& state, std::uint32_t seed) {
  std::uint32_t* w = state.words;
  w[0] = seed;
  for (int i = 1; i < kN; ++i) {
    w[i] = 1812433253u * (w[i - 1] ^ (w[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
  }
  state.index = kN;
}

// Twists all 624 words; runs once per 624 draws, so it stays out of line.
[[gnu::noinline]] void Regenerate(RandState& state) {
  if (state.index == kNeverSeeded) SeedWords(state, kAutomaticSeed);
  std::uint32_t* w = state.words;
  std::uint32_t y;
  int k = 0;
  for (; k < kN - kM; ++k) {
    y = (w[k] & kUpperMask) | (w[k + 1] & kLowerMask);
    w[k] = w[k + kM] ^ (y >> 1) ^ kMag01[y & 1u];
  }
  for (; k < kN - 1; ++k) {
    y = (w[k] & kUpperMask) | (w[k + 1] & kLowerMask);
    w[k] = w[k + (kM - kN)] ^ (y >> 1) ^ kMag01[y & 1u];
  }
  y = (w[kN - 1] & kUpperMask) | (w[0] & kLowerMask);
  w[kN - 1] = w[kM - 1] ^ (y >> 1) ^ kMag01[y & 1u];
  state.index = 0;
}

inline std::uint32_t NextWord() {
  RandState& state = rand_state;
  if (state.index >= kN) [[unlikely]] Regenerate(state);
  std::uint32_t y = state.words[state.index++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

}  // namespace

void RandSeed(std::uint32_t seed) noexcept { SeedWords(rand_state, seed); }

void RandInit(std::uint32_t seed) noexcept { SeedWords(rand_state, seed); }

// A null key or a length below 1 contributes nothing: the state is then that of
// the one-word key {0}, rather than a read before or past the caller's array.
void RandSeedArray(const std::uint32_t* key, std::int32_t length) noexcept {
  const bool usable = key != nullptr && length >= 1;
  const std::int32_t key_length = usable ? length : 1;
  RandState& state = rand_state;
  std::uint32_t* w = state.words;
  SeedWords(state, 19650218u);
  int i = 1;
  std::int32_t j = 0;
  for (std::int32_t count = key_length > kN ? key_length : kN; count > 0; --count) {
    const std::uint32_t key_word = usable ? key[j] : 0u;
    w[i] = (w[i] ^ ((w[i - 1] ^ (w[i - 1] >> 30)) * 1664525u)) + key_word +
           static_cast<std::uint32_t>(j);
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

std::uint32_t RandUInt32() noexcept { return NextWord(); }

std::int32_t RandInt31() noexcept { return static_cast<std::int32_t>(NextWord() >> 1); }

double RandUniformClosed() noexcept { return fnn::WordToUniformClosed(NextWord()); }

double RandUniform() noexcept { return fnn::WordToUniform(NextWord()); }

double RandUniformOpen() noexcept { return fnn::WordToUniformOpen(NextWord()); }

double RandUniform53() noexcept {
  const std::uint32_t first = NextWord();
  const std::uint32_t second = NextWord();
  return fnn::WordsToUniform53(first, second);
}

void RandShuffle(std::int32_t n, std::int32_t* values) noexcept {
  for (std::int32_t i = 0; i + 1 < n; ++i) {
    const double u = fnn::WordToUniformOpen(NextWord());
    // u < 1, so the product stays below n - i and j below n.
    const std::int32_t j = i + static_cast<std::int32_t>(u * static_cast<double>(n - i));
    const std::int32_t held = values[i];
    values[i] = values[j];
    values[j] = held;
  }
}

double RandNormal() noexcept {
  return fnn::NormalDeviate([] { return NextWord(); },
                            [] { return fnn::WordToUniformOpen(NextWord()); });
}

}  // namespace fnn
