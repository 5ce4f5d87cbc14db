// The AVX-512 chunk forms (compiled without fused multiply-add).
// Before the activation table, whose forms must see the lane overloads.
#include "util/simd_lane512.hpp"

#include "mlp/mlp_chunk_kernels.hpp"

#include <immintrin.h>

namespace fnn::mlp {

// One vector holds a whole group of eight rows. Neurons left over from the groups of four go 32
// rows at a time while that many remain, then eight: a stride of 40 takes one pass of each size.
void ChunkForwardAvx512(const ChunkLayer& layer, const double* u, std::size_t stride, bool last_layer, double* slopes,
                        double* values) {
  ForwardLayer<simd::D8>(layer, u, stride, last_layer, slopes, values);
}

void ChunkBackAvx512(const ChunkLayer& layer, const double* gsums, std::size_t stride, double* v) {
  BackLayer<simd::D8>(layer, gsums, stride, v);
}

void ChunkProductsAvx512(const double* a, const double* b, std::size_t count, double* out) {
  Products<simd::D8>(a, b, count, out);
}

void ChunkScaleAvx512(double* v, std::size_t count, double offset, double scale) {
  ScaleColumn<simd::D8>(v, count, offset, scale);
}

// For nin = 8 the 9 columns leave one over a vector, so the bias is summed apart and a single
// vector takes columns 1 to 8. For nin = 9 there are two vectors from column 0, the second storing
// only columns 8 and 9.
void ChunkAccumulateAvx512(const ChunkLayer& layer, const double* gsums, std::size_t stride, const double* ut,
                           std::size_t rows, bool from_zero, double* g) {
  AccumulateLayer<simd::D8>(layer, gsums, stride, ut, rows, from_zero, g);
}

// Needs no scalar tail, since the mask covers any n. With n = 0 the loop is skipped and the result
// is 0.
double StepWeightsAvx512(double h, const double* s, std::size_t n, double* w) {
  const __m512d hv = _mm512_set1_pd(h);
  __m512d most = _mm512_setzero_pd();
  for (std::size_t k = 0; k < n; k += 8) {
    // The last vector through a lane mask: its missing lanes are 0 and stay unwritten.
    const __mmask8 lanes = n - k >= 8 ? static_cast<__mmask8>(0xFF) : static_cast<__mmask8>((1u << (n - k)) - 1);
    // Masked-out lanes are not accessed in memory, so the last vector may reach past the end of w
    // and s.
    const __m512d v =
        _mm512_add_pd(_mm512_mul_pd(hv, _mm512_maskz_loadu_pd(lanes, w + k)), _mm512_maskz_loadu_pd(lanes, s + k));
    _mm512_mask_storeu_pd(w + k, lanes, v);
    // A NaN square leaves most as it is (the second operand is taken).
    most = _mm512_max_pd(_mm512_mul_pd(v, v), most);
  }
  return _mm512_reduce_max_pd(most);
}

double LargestSquareAvx512(const double* w, std::size_t n) {
  __m512d most = _mm512_setzero_pd();
  for (std::size_t k = 0; k < n; k += 8) {
    // For n = 10 the second step has n - k = 2 and a mask of binary 11. The zeros loaded in the
    // other lanes square to 0 and cannot raise the maximum.
    const __mmask8 lanes = n - k >= 8 ? static_cast<__mmask8>(0xFF) : static_cast<__mmask8>((1u << (n - k)) - 1);
    const __m512d v = _mm512_maskz_loadu_pd(lanes, w + k);
    most = _mm512_max_pd(_mm512_mul_pd(v, v), most);
  }
  return _mm512_reduce_max_pd(most);
}

void ChunkTransposeAvx512(const double* u, std::size_t stride, std::size_t nin, std::size_t rows, std::size_t width,
                          double* t) {
  // Blocks of eight inputs by eight rows, transposed in registers: the pairs,
  // then the fours, then the halves.
  const __m512i pairs_lo = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
  const __m512i pairs_hi = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
  const __m512i halves_lo = _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0);
  const __m512i halves_hi = _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4);
  std::size_t k0 = 0;
  for (; k0 + 8 <= nin; k0 += 8) {
    // Whole groups through stride, so the repeated rows are written to t as well.
    for (std::size_t r0 = 0; r0 < stride; r0 += 8) {
      __m512d in[8];
#pragma GCC unroll 8
      for (int i = 0; i < 8; ++i) in[i] = _mm512_loadu_pd(u + (k0 + static_cast<std::size_t>(i)) * stride + r0);
      __m512d a[8];
#pragma GCC unroll 4
      for (int i = 0; i < 8; i += 2) {
        // Interleaves neighbouring inputs: a[i] takes the even rows of the two, a[i + 1] the odd
        // ones.
        a[i] = _mm512_unpacklo_pd(in[i], in[i + 1]);
        a[i + 1] = _mm512_unpackhi_pd(in[i], in[i + 1]);
      }
      __m512d b[8];
#pragma GCC unroll 2
      for (int i = 0; i < 8; i += 4) {
        // Each b now holds four inputs of two rows: b[0] has rows 0 and 4, b[1] rows 1 and 5, b[2]
        // rows 2 and 6, b[3] rows 3 and 7. b[4] to b[7] hold the same rows for the other four
        // inputs.
        b[i] = _mm512_permutex2var_pd(a[i], pairs_lo, a[i + 2]);
        b[i + 1] = _mm512_permutex2var_pd(a[i + 1], pairs_lo, a[i + 3]);
        b[i + 2] = _mm512_permutex2var_pd(a[i], pairs_hi, a[i + 2]);
        b[i + 3] = _mm512_permutex2var_pd(a[i + 1], pairs_hi, a[i + 3]);
      }
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j) {
        double* lo = t + (r0 + static_cast<std::size_t>(j)) * width + 1 + k0;
        double* hi = t + (r0 + static_cast<std::size_t>(j) + 4) * width + 1 + k0;
        // Joining the low halves of b[j] and b[j + 4] completes row j with its eight inputs; the
        // high halves complete row j + 4.
        _mm512_storeu_pd(lo, _mm512_permutex2var_pd(b[j], halves_lo, b[j + 4]));
        _mm512_storeu_pd(hi, _mm512_permutex2var_pd(b[j], halves_hi, b[j + 4]));
      }
    }
  }
  // Up to seven inputs remain, copied for real rows only: with nin = 11, inputs 8 to 10. Below
  // eight inputs this loop does all the work.
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t k = k0; k < nin; ++k) t[r * width + 1 + k] = u[k * stride + r];
  }
}

}  // namespace fnn::mlp
