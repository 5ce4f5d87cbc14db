// Run-time choice between the plain, the AVX2 and the AVX-512 evaluation paths.
//
// Every path gives identical bits: the vector code only computes independent sums
// side by side (several neurons, several centres, several rows), each lane adding
// its own terms in the order the plain code adds them, with no fused multiply-add,
// and its elementary functions are the library's own, lane for lane equal to the
// scalar ones. The choice therefore changes speed only.
//
// The level is the best the CPU supports (checked once: AVX2; AVX-512 needs the F,
// DQ, BW and VL subsets), capped by the environment variable FNN_SIMD, read once
// at the first evaluation: "off" (or 0, plain, none) keeps every evaluation on the
// plain path, "avx2" allows AVX2 at most, anything else (or unset) the best level.
// Tests cap the level with ForceLevel or ForcePlainPath.
#ifndef FNN_UTIL_SIMD_HPP_
#define FNN_UTIL_SIMD_HPP_

#include <atomic>

namespace fnn::simd {

// Evaluation paths, in increasing order.
enum class Level : int {
  kPlain = 0,   // scalar code (any x86-64 or other CPU)
  kAvx2 = 1,    // AVX2 without fused multiply-add
  kAvx512 = 2,  // AVX-512 F, DQ, BW and VL without fused multiply-add
};

namespace level_detail {
// The level evaluations take now, or -1 before the first call has worked it out.
extern std::atomic<int> g_level;
// Works the level out (the CPU's, capped by FNN_SIMD and the test seam) and keeps it.
int ResolveLevel();
}  // namespace level_detail

// The level evaluations take now: the CPU's, capped by FNN_SIMD and the test seam.
// Inline and cheap: one relaxed atomic load after the first call (a one-row
// evaluation of a small network takes a few tens of nanoseconds).
inline Level CurrentLevel() {
  const int level = level_detail::g_level.load(std::memory_order_relaxed);
  return static_cast<Level>(level >= 0 ? level : level_detail::ResolveLevel());
}

// True when evaluations take the AVX2 path now (also when AVX-512 is on: the
// AVX2 forms serve where no AVX-512 form exists).
bool UseAvx2();

// True when evaluations take the AVX-512 path now.
bool UseAvx512();

// The best level this CPU could take (whatever FNN_SIMD or the test seam say).
Level AvailableLevel();

// True when this CPU could take the AVX2 path (whatever FNN_SIMD or the test seam
// say).
bool Avx2Available();

// Test seam: caps every evaluation at the level (kAvx512 lifts the cap). Not meant
// to be changed while other threads evaluate (they may see either path, both
// correct).
void ForceLevel(Level cap);

// Test seam: while forced, every evaluation takes the plain path; false lifts the
// cap.
void ForcePlainPath(bool force);

// Caps the level for its lifetime, then restores the previous cap.
class ScopedLevel {
 public:
  explicit ScopedLevel(Level cap);
  ~ScopedLevel();
  ScopedLevel(const ScopedLevel&) = delete;
  ScopedLevel& operator=(const ScopedLevel&) = delete;

 private:
  int previous_;
};

// Forces the plain path for its lifetime, then restores the previous setting.
class ScopedPlainPath {
 public:
  ScopedPlainPath();

 private:
  ScopedLevel level_;
};

}  // namespace fnn::simd

#endif  // FNN_UTIL_SIMD_HPP_
