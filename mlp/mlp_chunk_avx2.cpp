// The AVX2 chunk forms (compiled without fused multiply-add).
// Before the activation table, whose forms must see the lane overloads.
#include "util/simd_lane.hpp"

#include "mlp/mlp_chunk_kernels.hpp"

#include <immintrin.h>

namespace fnn::mlp {

// Runs ForwardLayer four rows to a vector, so a group of eight rows takes two. The loops step
// through stride without a tail, which needs stride to be a multiple of kChunkLanes; repeated rows
// are computed like the others. Neurons left over from the groups of four go 16 rows at a time:
// with a stride of 24, one pass of 16 and one of 8.
void ChunkForwardAvx2(const ChunkLayer& layer, const double* u, std::size_t stride, bool last_layer, double* slopes,
                      double* values) {
  ForwardLayer<simd::D4>(layer, u, stride, last_layer, slopes, values);
}

void ChunkBackAvx2(const ChunkLayer& layer, const double* gsums, std::size_t stride, double* v) {
  BackLayer<simd::D4>(layer, gsums, stride, v);
}

// No scalar tail: a count off a multiple of four would read and write past the end.
void ChunkProductsAvx2(const double* a, const double* b, std::size_t count, double* out) {
  Products<simd::D4>(a, b, count, out);
}

void ChunkScaleAvx2(double* v, std::size_t count, double offset, double scale) {
  ScaleColumn<simd::D4>(v, count, offset, scale);
}

// For nin = 8 a parameter row has 9 columns and 9 % 4 is 1, so the bias is summed apart and two
// vectors take columns 1 to 8. For nin = 5 two vectors start at column 0 and the second keeps only
// columns 4 and 5.
void ChunkAccumulateAvx2(const ChunkLayer& layer, const double* gsums, std::size_t stride, const double* ut,
                         std::size_t rows, bool from_zero, double* g) {
  AccumulateLayer<simd::D4>(layer, gsums, stride, ut, rows, from_zero, g);
}

namespace {

// The largest of four squares, lane 0 first, as the scalar tail compares them.
double LargestLane(__m256d most) {
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, most);
  double m = lanes[0];
  // No lane can be NaN here, since both callers start from zeros and their maximum drops NaN
  // squares.
  for (int i = 1; i < 4; ++i) m = lanes[i] > m ? lanes[i] : m;
  return m;
}

}  // namespace

double StepWeightsAvx2(double h, const double* s, std::size_t n, double* w) {
  const __m256d hv = _mm256_set1_pd(h);
  __m256d most = _mm256_setzero_pd();
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    // Multiply and add stay separate so that each weight rounds as in the scalar tail below.
    const __m256d v = _mm256_add_pd(_mm256_mul_pd(hv, _mm256_loadu_pd(w + k)), _mm256_loadu_pd(s + k));
    _mm256_storeu_pd(w + k, v);
    // A NaN square leaves most as it is (the second operand is taken).
    most = _mm256_max_pd(_mm256_mul_pd(v, v), most);
  }
  double m = LargestLane(most);
  // The last n % 4 weights: for n = 10, weights 8 and 9. A NaN q fails the comparison and leaves m
  // alone.
  for (; k < n; ++k) {
    w[k] = h * w[k] + s[k];
    const double q = w[k] * w[k];
    m = q > m ? q : m;
  }
  return m;
}

// Takes the maximum as StepWeightsAvx2 does, but leaves the weights unwritten.
double LargestSquareAvx2(const double* w, std::size_t n) {
  __m256d most = _mm256_setzero_pd();
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m256d v = _mm256_loadu_pd(w + k);
    most = _mm256_max_pd(_mm256_mul_pd(v, v), most);
  }
  double m = LargestLane(most);
  for (; k < n; ++k) {
    const double q = w[k] * w[k];
    m = q > m ? q : m;
  }
  return m;
}

void ChunkTransposeAvx2(const double* u, std::size_t stride, std::size_t nin, std::size_t rows, std::size_t width,
                        double* t) {
  // Blocks of four inputs by four rows, transposed in registers: the pairs,
  // then the halves.
  std::size_t k0 = 0;
  for (; k0 + 4 <= nin; k0 += 4) {
    // Runs to stride rather than rows, so t needs room for stride rows of width.
    for (std::size_t r0 = 0; r0 < stride; r0 += 4) {
      const double* at = u + k0 * stride + r0;
      const __m256d in0 = _mm256_loadu_pd(at);
      const __m256d in1 = _mm256_loadu_pd(at + stride);
      const __m256d in2 = _mm256_loadu_pd(at + 2 * stride);
      const __m256d in3 = _mm256_loadu_pd(at + 3 * stride);
      const __m256d a0 = _mm256_unpacklo_pd(in0, in1);
      const __m256d a1 = _mm256_unpackhi_pd(in0, in1);
      const __m256d a2 = _mm256_unpacklo_pd(in2, in3);
      const __m256d a3 = _mm256_unpackhi_pd(in2, in3);
      // The 1 skips the bias column, which keeps what the caller put there.
      double* to = t + r0 * width + 1 + k0;
      // a0 holds row 0 of in0 and in1 in its low half and row 2 in its high half; a2 holds the
      // same of in2 and in3. Joining low halves (0x20) gives row 0, high halves (0x31) row 2; a1
      // and a3 give rows 1 and 3.
      _mm256_storeu_pd(to, _mm256_permute2f128_pd(a0, a2, 0x20));
      _mm256_storeu_pd(to + width, _mm256_permute2f128_pd(a1, a3, 0x20));
      _mm256_storeu_pd(to + 2 * width, _mm256_permute2f128_pd(a0, a2, 0x31));
      _mm256_storeu_pd(to + 3 * width, _mm256_permute2f128_pd(a1, a3, 0x31));
    }
  }
  // The inputs past the last whole block, for real rows only: with nin = 6, inputs 4 and 5.
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t k = k0; k < nin; ++k) t[r * width + 1 + k] = u[k * stride + r];
  }
}

}  // namespace fnn::mlp
