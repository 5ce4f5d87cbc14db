// The AVX2 distance loops. This unit is compiled for AVX2 without fused
// multiply-add and with contractions off.
#include <immintrin.h>

#include "cluster/distance_internal.hpp"
#include "cluster/nearest_search.hpp"
#include "util/simd_lane.hpp"

namespace fnn::detail {

void SquaredDistances4Avx2(int dim, const double* x, const double* const* centers, double* out) {
  _mm256_storeu_pd(out, simd::SquaredDistances4(dim, x, centers[0], centers[1], centers[2], centers[3]));
}

void SquaredDistancesAvx2(int dim, int n, const double* x, const double* const* vectors, double* out) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    _mm256_storeu_pd(out + i, simd::SquaredDistances4(dim, x, vectors[i], vectors[i + 1], vectors[i + 2], vectors[i + 3]));
  }
  for (; i < n; ++i) {
    double s = 0.0;
    for (int k = 0; k < dim; ++k) {
      const double e = x[k] - vectors[i][k];
      s = s + e * e;
    }
    out[i] = s;
  }
}

int NearestAvx2(int dim, int ncenter, const double* x, const double* const* centers, int current) {
  NearestSearch search{current};
  alignas(32) double d[4];
  int i = 0;
  for (; i + 4 <= ncenter; i += 4) {
    _mm256_store_pd(d, simd::SquaredDistances4(dim, x, centers[i], centers[i + 1], centers[i + 2], centers[i + 3]));
    for (int b = 0; b < 4; ++b) search.Consider(i + b, d[b]);
  }
  for (; i < ncenter; ++i) {
    // SquaredDistance's sum: one accumulator, index order.
    double s = 0.0;
    for (int k = 0; k < dim; ++k) {
      const double e = x[k] - centers[i][k];
      s = s + e * e;
    }
    search.Consider(i, s);
  }
  return search.best;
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
