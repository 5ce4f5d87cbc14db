/*
 * Takes the evaluation level as the lowest of three: the CPU's best, the environment's cap and the
 * cap set at run time. The first two are combined once and kept. Each change of the third
 * refreshes g_level, which CurrentLevel reads, while UseAvx2 and UseAvx512 work the minimum out
 * afresh.
 */
#include "util/simd.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "util/elementary_internal.hpp"

namespace fnn::simd {

namespace {

constexpr int kNoCap = static_cast<int>(Level::kAvx512);

std::atomic<int> g_cap{kNoCap};

// The cap FNN_SIMD sets: off (or 0, plain, none) the plain path, avx2 at most
// AVX2, anything else none.
int EnvironmentCap() {
  const char* value = std::getenv("FNN_SIMD");
  if (value == nullptr) return kNoCap;
  for (const char* off : {"off", "0", "plain", "none"}) {
    if (std::strcmp(value, off) == 0) return static_cast<int>(Level::kPlain);
  }
  if (std::strcmp(value, "avx2") == 0) return static_cast<int>(Level::kAvx2);
  return kNoCap;
}

int Hardware() {
  if (detail::CpuHasAvx512()) return static_cast<int>(Level::kAvx512);
  if (detail::CpuHasAvx2()) return static_cast<int>(Level::kAvx2);
  return static_cast<int>(Level::kPlain);
}

int Allowed() {
  // Initialised once even when threads race here, so changing FNN_SIMD afterwards has no effect.
  static const int allowed = [] {
    const int hardware = Hardware();
    const int cap = EnvironmentCap();
    return hardware < cap ? hardware : cap;
  }();
  return allowed;
}

int Current() {
  const int allowed = Allowed();
  const int cap = g_cap.load(std::memory_order_relaxed);
  // With AVX-512 hardware, FNN_SIMD=avx2 and no forced cap: allowed is 1, cap 2, result 1.
  return allowed < cap ? allowed : cap;
}

}  // namespace

namespace level_detail {

std::atomic<int> g_level{-1};

int ResolveLevel() {
  const int level = Current();
  g_level.store(level, std::memory_order_relaxed);
  return level;
}

}  // namespace level_detail

bool UseAvx2() { return Current() >= static_cast<int>(Level::kAvx2); }

bool UseAvx512() { return Current() >= static_cast<int>(Level::kAvx512); }

Level AvailableLevel() { return static_cast<Level>(Hardware()); }

bool Avx2Available() { return detail::CpuHasAvx2(); }

void ForceLevel(Level cap) {
  g_cap.store(static_cast<int>(cap), std::memory_order_relaxed);
  // Without this, CurrentLevel would keep returning a level cached under the old cap.
  static_cast<void>(level_detail::ResolveLevel());
}

void ForcePlainPath(bool force) { ForceLevel(force ? Level::kPlain : Level::kAvx512); }

// Saves the cap, not the resulting level, before ForceLevel overwrites it; nested scopes must end
// in reverse order.
ScopedLevel::ScopedLevel(Level cap) : previous_(g_cap.load(std::memory_order_relaxed)) { ForceLevel(cap); }

ScopedLevel::~ScopedLevel() { ForceLevel(static_cast<Level>(previous_)); }

ScopedPlainPath::ScopedPlainPath() : level_(Level::kPlain) {}

}  // namespace fnn::simd
