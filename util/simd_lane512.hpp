// Eight doubles in an AVX-512 register as a lane type of the activation table's
// templated forms (mlp/activation.hpp): the arithmetic operators, and in namespace
// fnn::math the elementary functions, the sign test and the choice. Include only
// from translation units compiled for AVX-512 without fused multiply-add, before
// mlp/activation.hpp (its forms name math::Exp and the others by qualified name,
// which finds only the overloads declared before them), and run their code only
// when simd::UseAvx512() said yes.
#ifndef FNN_UTIL_SIMD_LANE512_HPP_
#define FNN_UTIL_SIMD_LANE512_HPP_

// First: it includes the intrinsics' header in its own way.
#include "util/elementary_avx512_lane.hpp"

#include <immintrin.h>

#include "util/elementary_impl.hpp"

namespace fnn::simd {
namespace {

struct D8 {
  __m512d v;
  D8() = default;
  explicit D8(__m512d x) : v(x) {}
  // Implicit, as the forms write T(1.0) and mix constants with lanes.
  D8(double x) : v(_mm512_set1_pd(x)) {}  // NOLINT(google-explicit-constructor)
  static D8 Load(const double* p) { return D8(_mm512_loadu_pd(p)); }
  void Store(double* p) const { _mm512_storeu_pd(p, v); }
  // The first n lanes (n < 8) from p, the others 0, reading nothing past p[n - 1];
  // and back, writing nothing past p[n - 1].
  static D8 LoadFirst(const double* p, unsigned n) {
    return D8(_mm512_maskz_loadu_pd(static_cast<__mmask8>((1u << n) - 1), p));
  }
  void StoreFirst(double* p, unsigned n) const { _mm512_mask_storeu_pd(p, static_cast<__mmask8>((1u << n) - 1), v); }
};

// One bit per lane.
struct M8 {
  __mmask8 m;
};

inline D8 operator+(D8 a, D8 b) { return D8(_mm512_add_pd(a.v, b.v)); }
inline D8 operator-(D8 a, D8 b) { return D8(_mm512_sub_pd(a.v, b.v)); }
inline D8 operator*(D8 a, D8 b) { return D8(_mm512_mul_pd(a.v, b.v)); }
inline D8 operator/(D8 a, D8 b) { return D8(_mm512_div_pd(a.v, b.v)); }
// The sign flip the scalar -x makes (also of a NaN and of 0).
inline D8 operator-(D8 a) {
  return D8(_mm512_castsi512_pd(
      _mm512_xor_si512(_mm512_castpd_si512(a.v), _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ull)))));
}

}  // namespace
}  // namespace fnn::simd

// Directly in fnn::math (not in an unnamed namespace, which qualified lookup would
// not search past the scalar overloads); D8 has internal linkage, so these have too.
namespace fnn::math {

inline simd::D8 Exp(simd::D8 x) { return simd::D8(detail::ExpLanes<detail::Avx512Lane>(x.v)); }
inline simd::D8 Log(simd::D8 x) { return simd::D8(detail::LogLanes<detail::Avx512Lane>(x.v)); }
inline simd::D8 Atan(simd::D8 x) { return simd::D8(detail::AtanLanes<detail::Avx512Lane>(x.v)); }
// a >= 0 as an ordered compare: a NaN lane is false, as in the scalar test.
inline simd::M8 NotNegative(simd::D8 a) { return simd::M8{_mm512_cmp_pd_mask(a.v, _mm512_setzero_pd(), _CMP_GE_OQ)}; }
inline simd::D8 Select(simd::M8 take_first, simd::D8 first, simd::D8 second) {
  return simd::D8(_mm512_mask_blend_pd(take_first.m, second.v, first.v));
}

}  // namespace fnn::math

#endif  // FNN_UTIL_SIMD_LANE512_HPP_
