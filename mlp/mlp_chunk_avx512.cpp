// The AVX-512 chunk forms (compiled without fused multiply-add).
// Before the activation table, whose forms must see the lane overloads.
#include "util/simd_lane512.hpp"

#include "mlp/mlp_chunk_kernels.hpp"

#include <immintrin.h>

namespace fnn::mlp {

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

void ChunkAccumulateAvx512(const ChunkLayer& layer, const double* gsums, std::size_t stride, const double* ut,
                           std::size_t rows, bool from_zero, double* g) {
  AccumulateLayer<simd::D8>(layer, gsums, stride, ut, rows, from_zero, g);
}

double StepWeightsAvx512(double h, const double* s, std::size_t n, double* w) {
  const __m512d hv = _mm512_set1_pd(h);
  __m512d most = _mm512_setzero_pd();
  for (std::size_t k = 0; k < n; k += 8) {
    // The last vector through a lane mask: its missing lanes are 0 and stay unwritten.
    const __mmask8 lanes = n - k >= 8 ? static_cast<__mmask8>(0xFF) : static_cast<__mmask8>((1u << (n - k)) - 1);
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
    const __mmask8 lanes = n - k >= 8 ? static_cast<__mmask8>(0xFF) : static_cast<__mmask8>((1u << (n - k)) - 1);
    const __m512d v = _mm512_maskz_loadu_pd(lanes, w + k);
    most = _mm512_max_pd(_mm512_mul_pd(v, v), most);
  }
  return _mm512_reduce_max_pd(most);
}

}  // namespace fnn::mlp
