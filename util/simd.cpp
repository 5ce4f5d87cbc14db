#include "util/simd.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "util/elementary_internal.hpp"

namespace fnn::simd {

namespace {

std::atomic<bool> g_force_plain{false};

// FNN_SIMD=off (or 0, plain, none) turns the vector path off for the process.
bool EnvironmentAllows() {
  const char* value = std::getenv("FNN_SIMD");
  if (value == nullptr) return true;
  for (const char* off : {"off", "0", "plain", "none"}) {
    if (std::strcmp(value, off) == 0) return false;
  }
  return true;
}

bool Allowed() {
  static const bool allowed = detail::CpuHasAvx2() && EnvironmentAllows();
  return allowed;
}

}  // namespace

bool UseAvx2() { return Allowed() && !g_force_plain.load(std::memory_order_relaxed); }

bool Avx2Available() { return detail::CpuHasAvx2(); }

void ForcePlainPath(bool force) { g_force_plain.store(force, std::memory_order_relaxed); }

ScopedPlainPath::ScopedPlainPath() : previous_(g_force_plain.load(std::memory_order_relaxed)) { ForcePlainPath(true); }

ScopedPlainPath::~ScopedPlainPath() { ForcePlainPath(previous_); }

}  // namespace fnn::simd
