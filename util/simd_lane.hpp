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
  // The first n lanes (n < 4) from p, the others 0, reading nothing past p[n - 1];
  // and back, writing nothing past p[n - 1].
  static D4 LoadFirst(const double* p, unsigned n) { return D4(_mm256_maskload_pd(p, FirstLanes(n))); }
  void StoreFirst(double* p, unsigned n) const { _mm256_maskstore_pd(p, FirstLanes(n), v); }

 private:
  static __m256i FirstLanes(unsigned n) {
    const long long m = static_cast<long long>(n);
    return _mm256_set_epi64x(m > 3 ? -1 : 0, m > 2 ? -1 : 0, m > 1 ? -1 : 0, m > 0 ? -1 : 0);
  }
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

// Elements 0 .. 3 of four rows as four columns: c[m] holds element m of rows 0 .. 3
// (lane i from row i). Rows 0 and 2 (and 1 and 3) share a register, one in each
// half, so that one interleave per column finishes the transpose.
inline void Columns(const double* r0, const double* r1, const double* r2, const double* r3, __m256d* c) {
  const __m256d a = _mm256_loadu2_m128d(r2, r0);          // r0[0] r0[1] | r2[0] r2[1]
  const __m256d b = _mm256_loadu2_m128d(r3, r1);          // r1[0] r1[1] | r3[0] r3[1]
  const __m256d e = _mm256_loadu2_m128d(r2 + 2, r0 + 2);  // r0[2] r0[3] | r2[2] r2[3]
  const __m256d f = _mm256_loadu2_m128d(r3 + 2, r1 + 2);  // r1[2] r1[3] | r3[2] r3[3]
  c[0] = _mm256_unpacklo_pd(a, b);
  c[1] = _mm256_unpackhi_pd(a, b);
  c[2] = _mm256_unpacklo_pd(e, f);
  c[3] = _mm256_unpackhi_pd(e, f);
}

// Squared distances of x to four centres, lane i to centre i: each lane starts
// from 0 and adds (x[k] - c_i[k])^2 for k = 0, 1, ... in order, the sum
// SquaredDistance forms.
inline __m256d SquaredDistances4(int dim, const double* x, const double* c0, const double* c1, const double* c2,
                                 const double* c3) {
  __m256d s = _mm256_setzero_pd();
  int k = 0;
  for (; k + 4 <= dim; k += 4) {
    __m256d c[4];
    Columns(c0 + k, c1 + k, c2 + k, c3 + k, c);
    for (int m = 0; m < 4; ++m) {
      const __m256d e = _mm256_sub_pd(_mm256_set1_pd(x[k + m]), c[m]);
      s = _mm256_add_pd(s, _mm256_mul_pd(e, e));
    }
  }
  for (; k < dim; ++k) {
    const __m256d e = _mm256_sub_pd(_mm256_set1_pd(x[k]), _mm256_set_pd(c3[k], c2[k], c1[k], c0[k]));
    s = _mm256_add_pd(s, _mm256_mul_pd(e, e));
  }
  return s;
}

}  // namespace
}  // namespace fnn::simd

// Directly in fnn::math (not in an unnamed namespace, which qualified lookup would
// not search past the scalar overloads); D4 has internal linkage, so these have too.
namespace fnn::math {

inline simd::D4 Exp(simd::D4 x) { return simd::D4(detail::ExpLanes<detail::Avx2Lane>(x.v)); }
inline simd::D4 Log(simd::D4 x) { return simd::D4(detail::LogLanes<detail::Avx2Lane>(x.v)); }
inline simd::D4 Atan(simd::D4 x) { return simd::D4(detail::AtanLanes<detail::Avx2Lane>(x.v)); }
// a >= 0 as an ordered compare: a NaN lane is false, as in the scalar test.
inline simd::M4 NotNegative(simd::D4 a) { return simd::M4{_mm256_cmp_pd(a.v, _mm256_setzero_pd(), _CMP_GE_OQ)}; }
inline simd::D4 Select(simd::M4 take_first, simd::D4 first, simd::D4 second) {
  return simd::D4(_mm256_blendv_pd(second.v, first.v, take_first.v));
}

}  // namespace fnn::math

#endif  // FNN_UTIL_SIMD_LANE_HPP_
