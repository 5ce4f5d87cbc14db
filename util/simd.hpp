// Run-time choice between the plain and the AVX2 evaluation paths.
//
// Both paths give identical bits: the AVX2 code only computes independent sums
// side by side (several neurons, several centres), each lane adding its own terms
// in the order the plain code adds them, with no fused multiply-add, and its
// elementary functions are the library's own, lane for lane equal to the scalar
// ones. The choice therefore changes speed only.
//
// The AVX2 path is taken when the CPU supports AVX2 (checked once) and the
// environment variable FNN_SIMD, read once at the first evaluation, is not "off".
// Tests force the plain path with ForcePlainPath.
#ifndef FNN_UTIL_SIMD_HPP_
#define FNN_UTIL_SIMD_HPP_

namespace fnn::simd {

// True when evaluations take the AVX2 path now. Cheap: one relaxed atomic load
// after the first call.
bool UseAvx2();

// True when this CPU could take the AVX2 path (whatever FNN_SIMD or the test seam
// say).
bool Avx2Available();

// Test seam: while forced, every evaluation takes the plain path. Not meant to be
// flipped while other threads evaluate (they may see either path, both correct).
void ForcePlainPath(bool force);

// Forces the plain path for its lifetime, then restores the previous setting.
class ScopedPlainPath {
 public:
  ScopedPlainPath();
  ~ScopedPlainPath();
  ScopedPlainPath(const ScopedPlainPath&) = delete;
  ScopedPlainPath& operator=(const ScopedPlainPath&) = delete;

 private:
  bool previous_;
};

}  // namespace fnn::simd

#endif  // FNN_UTIL_SIMD_HPP_
