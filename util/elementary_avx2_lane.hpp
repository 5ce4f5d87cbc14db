// Four doubles in an AVX2 register as a lane type of util/elementary_impl.hpp.
// Include only from translation units compiled for AVX2 (and never with fused
// multiply-add), and run their code only after detail::CpuHasAvx2().
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace fnn::detail {
namespace {

struct Avx2Lane {
  using D = __m256d;
  using U = __m256i;
  using M = __m256d;  // all ones or all zeros per lane

  static D Set(double v) { return _mm256_set1_pd(v); }
  static U SetU(std::uint64_t v) { return _mm256_set1_epi64x(static_cast<long long>(v)); }
  static D Add(D a, D b) { return _mm256_add_pd(a, b); }
  static D Sub(D a, D b) { return _mm256_sub_pd(a, b); }
  static D Mul(D a, D b) { return _mm256_mul_pd(a, b); }
  static D Div(D a, D b) { return _mm256_div_pd(a, b); }
  static M Lt(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
  static M Le(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
  static M Ge(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
  static M Eq(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
  static M NotLt(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_NLT_UQ); }
  static M IsNan(D a) { return _mm256_cmp_pd(a, a, _CMP_UNORD_Q); }
  static M Or(M a, M b) { return _mm256_or_pd(a, b); }
  static M And(M a, M b) { return _mm256_and_pd(a, b); }
  static M NonZeroU(U a) {
    return _mm256_castsi256_pd(
        _mm256_xor_si256(_mm256_cmpeq_epi64(a, _mm256_setzero_si256()), _mm256_set1_epi64x(-1)));
  }
  static bool Any(M m) { return _mm256_movemask_pd(m) != 0; }
  static D Select(M m, D a, D b) { return _mm256_blendv_pd(b, a, m); }
  static U Bits(D a) { return _mm256_castpd_si256(a); }
  static D FromBits(U u) { return _mm256_castsi256_pd(u); }
  static U AndU(U a, U b) { return _mm256_and_si256(a, b); }
  static U OrU(U a, U b) { return _mm256_or_si256(a, b); }
  static U XorU(U a, U b) { return _mm256_xor_si256(a, b); }
  static U AddU(U a, U b) { return _mm256_add_epi64(a, b); }
  static U SubU(U a, U b) { return _mm256_sub_epi64(a, b); }
  template <int kShift>
  static U ShrU(U a) {
    return _mm256_srli_epi64(a, kShift);
  }
  template <int kShift>
  static U ShlU(U a) {
    return _mm256_slli_epi64(a, kShift);
  }
  static D Min(D a, D b) { return _mm256_min_pd(a, b); }
  static D Max(D a, D b) { return _mm256_max_pd(a, b); }
  static D Gather(const double* table, U index) { return _mm256_i64gather_pd(table, index, 8); }
  // table[index & 7]: two in-register permutes (which read only the low three bits of
  // each 32-bit index) and a blend on index bit 2.
  static D Lookup8(const double* table, U index) {
    const __m256 low = _mm256_castpd_ps(_mm256_loadu_pd(table));
    const __m256 high = _mm256_castpd_ps(_mm256_loadu_pd(table + 4));
    const __m256i twice = _mm256_slli_epi64(index, 1);  // low half 2j (mod 8)
    const __m256i pair =  // low halves 2j, high halves 2j + 1
        _mm256_blend_epi32(twice, _mm256_slli_epi64(_mm256_add_epi64(twice, _mm256_set1_epi64x(1)), 32), 0xaa);
    const __m256d a = _mm256_castps_pd(_mm256_permutevar8x32_ps(low, pair));
    const __m256d b = _mm256_castps_pd(_mm256_permutevar8x32_ps(high, pair));
    return _mm256_blendv_pd(a, b, _mm256_castsi256_pd(_mm256_slli_epi64(index, 61)));
  }
};

}  // namespace
}  // namespace fnn::detail
