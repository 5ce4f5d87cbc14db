// Four doubles in an AVX2 register as a lane type of the activation table's
// templated forms (mlp/activation.hpp): the arithmetic operators, and in namespace
// fnn::math the elementary functions, the sign test and the choice. Include only
// from translation units compiled for AVX2 without fused multiply-add, before
// mlp/activation.hpp (its forms name math::Exp and the others by qualified name,
// which finds only the overloads declared before them), and run their code only
// when simd::UseAvx2() said yes.
#ifndef FNN_UTIL_SIMD_LANE_HPP_
#define FNN_UTIL_SIMD_LANE_HPP_

#include <immintrin.h>

#include "util/elementary_avx2_lane.hpp"
#include "util/elementary_impl.hpp"

namespace fnn::simd {
namespace {

struct D4 {
  __m256d v;
  D4() = default;
  explicit D4(__m256d x) : v(x) {}
  // Implicit, as the forms write T(1.0) and mix constants with lanes.
  D4(double x) : v(_mm256_set1_pd(x)) {}  // NOLINT(google-explicit-constructor)
  static D4 Load(const double* p) { return D4(_mm256_loadu_pd(p)); }
  void Store(double* p) const { _mm256_storeu_pd(p, v); }
};

// All ones or all zeros per lane.
struct M4 {
  __m256d v;
};

inline D4 operator+(D4 a, D4 b) { return D4(_mm256_add_pd(a.v, b.v)); }
inline D4 operator-(D4 a, D4 b) { return D4(_mm256_sub_pd(a.v, b.v)); }
inline D4 operator*(D4 a, D4 b) { return D4(_mm256_mul_pd(a.v, b.v)); }
inline D4 operator/(D4 a, D4 b) { return D4(_mm256_div_pd(a.v, b.v)); }
// The sign flip the scalar -x makes (also of a NaN and of 0).
inline D4 operator-(D4 a) { return D4(_mm256_xor_pd(a.v, _mm256_set1_pd(-0.0))); }

}  // namespace
}  // namespace fnn::simd

// Directly in fnn::math (not in an unnamed namespace, which qualified lookup would
// not search past the scalar overloads); D4 has internal linkage, so these have too.
namespace fnn::math {

inline simd::D4 Exp(simd::D4 x) { return simd::D4(detail::ExpLanes<detail::Avx2Lane>(x.v)); }
inline simd::D4 Log(simd::D4 x) { return simd::D4(detail::LogLanes<detail::Avx2Lane>(x.v)); }
inline simd::D4 Atan(simd::D4 x) { return simd::D4(detail::AtanLanes<detail::Avx2Lane>(x.v)); }
// a >= 0 as an ordered compare: a NaN lane is false, as in the scalar test.
inline simd::M4 NotNegative(simd::D4 a) {
  return simd::M4{_mm256_cmp_pd(a.v, _mm256_setzero_pd(), _CMP_GE_OQ)};
}
inline simd::D4 Select(simd::M4 take_first, simd::D4 first, simd::D4 second) {
  return simd::D4(_mm256_blendv_pd(second.v, first.v, take_first.v));
}

}  // namespace fnn::math

#endif  // FNN_UTIL_SIMD_LANE_HPP_
