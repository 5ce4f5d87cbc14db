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
    _mm256_storeu_pd(out + i,
                     simd::SquaredDistances4(dim, x, vectors[i], vectors[i + 1], vectors[i + 2], vectors[i + 3]));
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

namespace {

// acc + (x - c)^2 for the four centres whose coordinate c holds, lane for lane.
inline __m256d AddSquare(__m256d acc, __m256d x, const double* c) {
  const __m256d e = _mm256_sub_pd(x, _mm256_loadu_pd(c));
  return _mm256_add_pd(acc, _mm256_mul_pd(e, e));
}

}  // namespace

int NearestByCoordinateAvx2(int dim, int ncenter, const double* x, const double* by_coord, std::size_t stride,
                            int current) {
  NearestSearch search{current};
  alignas(32) double d[16];
  int i = 0;
  // Sixteen centres: four independent sums keep the adder busy.
  for (; i + 16 <= ncenter; i += 16) {
    __m256d s0 = _mm256_setzero_pd();
    __m256d s1 = s0;
    __m256d s2 = s0;
    __m256d s3 = s0;
    const double* c = by_coord + i;
    for (int k = 0; k < dim; ++k, c += stride) {
      const __m256d xk = _mm256_set1_pd(x[k]);
      s0 = AddSquare(s0, xk, c);
      s1 = AddSquare(s1, xk, c + 4);
      s2 = AddSquare(s2, xk, c + 8);
      s3 = AddSquare(s3, xk, c + 12);
    }
    _mm256_store_pd(d, s0);
    _mm256_store_pd(d + 4, s1);
    _mm256_store_pd(d + 8, s2);
    _mm256_store_pd(d + 12, s3);
    for (int b = 0; b < 16; ++b) search.Consider(i + b, d[b]);
  }
  if (i + 8 <= ncenter) {
    __m256d s0 = _mm256_setzero_pd();
    __m256d s1 = s0;
    const double* c = by_coord + i;
    for (int k = 0; k < dim; ++k, c += stride) {
      const __m256d xk = _mm256_set1_pd(x[k]);
      s0 = AddSquare(s0, xk, c);
      s1 = AddSquare(s1, xk, c + 4);
    }
    _mm256_store_pd(d, s0);
    _mm256_store_pd(d + 4, s1);
    for (int b = 0; b < 8; ++b) search.Consider(i + b, d[b]);
    i += 8;
  }
  // The last one to seven centres in blocks of four; lanes past the last centre
  // read the padding of the stride and are not considered.
  for (; i < ncenter; i += 4) {
    __m256d s0 = _mm256_setzero_pd();
    const double* c = by_coord + i;
    for (int k = 0; k < dim; ++k, c += stride) s0 = AddSquare(s0, _mm256_set1_pd(x[k]), c);
    _mm256_store_pd(d, s0);
    for (int b = 0; b < 4 && i + b < ncenter; ++b) search.Consider(i + b, d[b]);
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
