// The AVX2 distance loops. This unit is compiled for AVX2 without fused
// multiply-add and with contractions off.
#include <immintrin.h>

#include "cluster/distance_internal.hpp"
#include "util/simd_lane.hpp"

namespace fnn::detail {

void SquaredDistances4Avx2(int dim, const double* x, const double* const* centers, double* out) {
  _mm256_storeu_pd(out, simd::SquaredDistances4(dim, x, centers[0], centers[1], centers[2], centers[3]));
}

void RbfBasis4Avx2(int dim, const double* u, const double* const* centers, const double* widths, double factor,
                   double* d2, double* arg_out) {
  const __m256d d = simd::SquaredDistances4(dim, u, centers[0], centers[1], centers[2], centers[3]);
  _mm256_storeu_pd(d2, d);
  // The product first, then the quotient by the width, then the negation.
  const simd::D4 arg = -(simd::D4(_mm256_mul_pd(d, _mm256_set1_pd(factor))) / simd::D4::Load(widths));
  arg.Store(arg_out);
}

}  // namespace fnn::detail
