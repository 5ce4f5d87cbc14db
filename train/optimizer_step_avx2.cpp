// The AVX2 forms of the element-wise steps (compiled without fused multiply-add):
// 4 elements side by side, each with the plain form's operations in its order.
#include <immintrin.h>

#include "train/optimizer_step.hpp"

namespace fnn {

// Both functions work through full blocks of four from first, then pass the last zero to three
// elements to the scalar helpers. Loads and stores are unaligned, so first may be any index.
// Blocks and tail must round alike, so a change to the arithmetic here belongs in those helpers
// too.
void AdamStepAvx2(const AdamStepConstants& c, std::size_t first, std::size_t last, const double* grad, double* m,
                  double* v, double* step) {
  const __m256d beta1 = _mm256_set1_pd(c.beta1);
  const __m256d beta2 = _mm256_set1_pd(c.beta2);
  const __m256d rest1 = _mm256_set1_pd(1 - c.beta1);
  const __m256d rest2 = _mm256_set1_pd(1 - c.beta2);
  const __m256d correction1 = _mm256_set1_pd(c.correction1);
  const __m256d correction2 = _mm256_set1_pd(c.correction2);
  const __m256d neg_rate = _mm256_set1_pd(-c.rate);
  const __m256d epsilon = _mm256_set1_pd(c.epsilon);
  std::size_t k = first;
  // Adding to k, not subtracting from last, avoids unsigned wrap when last is below 4. For 0 to
  // 10, blocks start at 0 and 4; the tail takes 8 and 9.
  for (; k + 4 <= last; k += 4) {
    const __m256d g = _mm256_loadu_pd(grad + k);
    const __m256d mk = _mm256_add_pd(_mm256_mul_pd(beta1, _mm256_loadu_pd(m + k)), _mm256_mul_pd(rest1, g));
    // g * g comes first, as in AdamStepOne; (rest2 * g) * g could round differently.
    const __m256d vk =
        _mm256_add_pd(_mm256_mul_pd(beta2, _mm256_loadu_pd(v + k)), _mm256_mul_pd(rest2, _mm256_mul_pd(g, g)));
    _mm256_storeu_pd(m + k, mk);
    _mm256_storeu_pd(v + k, vk);
    const __m256d mhat = _mm256_div_pd(mk, correction1);
    const __m256d vhat = _mm256_div_pd(vk, correction2);
    _mm256_storeu_pd(step + k,
                     _mm256_div_pd(_mm256_mul_pd(neg_rate, mhat), _mm256_add_pd(_mm256_sqrt_pd(vhat), epsilon)));
  }
  for (; k < last; ++k) AdamStepOne(c, grad[k], &m[k], &v[k], &step[k]);
}

void MeanOfChunksAvx2(const double* chunks, std::size_t stride, int nchunk, std::size_t first, std::size_t last,
                      double n, double* grad) {
  const __m256d divisor = _mm256_set1_pd(n);
  std::size_t k = first;
  for (; k + 4 <= last; k += 4) {
    __m256d sum = _mm256_loadu_pd(chunks + k);
    // With nchunk 1 this adds nothing and chunk 0 alone is divided.
    for (int c = 1; c < nchunk; ++c)
      sum = _mm256_add_pd(sum, _mm256_loadu_pd(chunks + static_cast<std::size_t>(c) * stride + k));
    _mm256_storeu_pd(grad + k, _mm256_div_pd(sum, divisor));
  }
  for (; k < last; ++k) grad[k] = MeanOfChunksOne(chunks, stride, nchunk, k, n);
}

}  // namespace fnn
