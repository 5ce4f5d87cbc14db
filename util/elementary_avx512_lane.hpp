// Eight doubles in an AVX-512 register as a lane type of util/elementary_impl.hpp.
// Include only from translation units compiled for AVX-512 (F, DQ, BW, VL) and
// never with fused multiply-add, and run their code only after
// detail::CpuHasAvx512().
#pragma once

// g++ 12's AVX-512 header starts some intrinsics from a deliberately undefined
// register (__Y = __Y) and then warns about it wherever they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

#include <cstdint>

namespace fnn::detail {
namespace {

struct Avx512Lane {
  using D = __m512d;
  using U = __m512i;
  using M = __mmask8;  // one bit per lane

  static D Set(double v) { return _mm512_set1_pd(v); }
  static U SetU(std::uint64_t v) { return _mm512_set1_epi64(static_cast<long long>(v)); }
  static D Add(D a, D b) { return _mm512_add_pd(a, b); }
  static D Sub(D a, D b) { return _mm512_sub_pd(a, b); }
  static D Mul(D a, D b) { return _mm512_mul_pd(a, b); }
  static D Div(D a, D b) { return _mm512_div_pd(a, b); }
  static M Lt(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
  static M Le(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
  static M Ge(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
  static M Eq(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
  static M NotLt(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_NLT_UQ); }
  static M IsNan(D a) { return _mm512_cmp_pd_mask(a, a, _CMP_UNORD_Q); }
  static M Or(M a, M b) { return static_cast<M>(a | b); }
  static M And(M a, M b) { return static_cast<M>(a & b); }
  static M NonZeroU(U a) { return _mm512_test_epi64_mask(a, a); }
  static bool Any(M m) { return m != 0; }
  static D Select(M m, D a, D b) { return _mm512_mask_blend_pd(m, b, a); }
  static U Bits(D a) { return _mm512_castpd_si512(a); }
  static D FromBits(U u) { return _mm512_castsi512_pd(u); }
  static U AndU(U a, U b) { return _mm512_and_si512(a, b); }
  static U OrU(U a, U b) { return _mm512_or_si512(a, b); }
  static U XorU(U a, U b) { return _mm512_xor_si512(a, b); }
  static U AddU(U a, U b) { return _mm512_add_epi64(a, b); }
  static U SubU(U a, U b) { return _mm512_sub_epi64(a, b); }
  template <int kShift>
  static U ShrU(U a) {
    return _mm512_srli_epi64(a, kShift);
  }
  template <int kShift>
  static U ShlU(U a) {
    return _mm512_slli_epi64(a, kShift);
  }
  // As the SSE and AVX instructions: with a NaN either way the second operand.
  static D Min(D a, D b) { return _mm512_min_pd(a, b); }
  static D Max(D a, D b) { return _mm512_max_pd(a, b); }
  static D Gather(const double* table, U index) { return _mm512_i64gather_pd(index, table, 8); }
  // table[index & 7]: one in-register permute, which reads the low three bits of
  // each index.
  static D Lookup8(const double* table, U index) { return _mm512_permutexvar_pd(index, _mm512_loadu_pd(table)); }
};

}  // namespace
}  // namespace fnn::detail
