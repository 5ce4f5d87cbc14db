// The AVX-512 forms of the element-wise steps (compiled without fused multiply-add):
// 8 elements side by side, each with the plain form's operations in its order.
#include <immintrin.h>

#include "train/optimizer_step.hpp"

namespace fnn {

void AdamStepAvx512(const AdamStepConstants& c, std::size_t first, std::size_t last, const double* grad, double* m,
                    double* v, double* step) {
  const __m512d beta1 = _mm512_set1_pd(c.beta1);
  const __m512d beta2 = _mm512_set1_pd(c.beta2);
  const __m512d rest1 = _mm512_set1_pd(1 - c.beta1);
  const __m512d rest2 = _mm512_set1_pd(1 - c.beta2);
  const __m512d correction1 = _mm512_set1_pd(c.correction1);
  const __m512d correction2 = _mm512_set1_pd(c.correction2);
  const __m512d neg_rate = _mm512_set1_pd(-c.rate);
  const __m512d epsilon = _mm512_set1_pd(c.epsilon);
  std::size_t k = first;
  for (; k + 8 <= last; k += 8) {
    const __m512d g = _mm512_loadu_pd(grad + k);
    const __m512d mk = _mm512_add_pd(_mm512_mul_pd(beta1, _mm512_loadu_pd(m + k)), _mm512_mul_pd(rest1, g));
    const __m512d vk =
        _mm512_add_pd(_mm512_mul_pd(beta2, _mm512_loadu_pd(v + k)), _mm512_mul_pd(rest2, _mm512_mul_pd(g, g)));
    _mm512_storeu_pd(m + k, mk);
    _mm512_storeu_pd(v + k, vk);
    const __m512d mhat = _mm512_div_pd(mk, correction1);
    const __m512d vhat = _mm512_div_pd(vk, correction2);
    // The zero-masked root (all lanes kept): the unmasked one trips g++ 12's
    // uninitialised-value warning on its undefined source operand.
    _mm512_storeu_pd(step + k, _mm512_div_pd(_mm512_mul_pd(neg_rate, mhat),
                                             _mm512_add_pd(_mm512_maskz_sqrt_pd(0xFF, vhat), epsilon)));
  }
  for (; k < last; ++k) AdamStepOne(c, grad[k], &m[k], &v[k], &step[k]);
}

void MeanOfChunksAvx512(const double* chunks, std::size_t stride, int nchunk, std::size_t first, std::size_t last,
                        double n, double* grad) {
  const __m512d divisor = _mm512_set1_pd(n);
  std::size_t k = first;
  for (; k + 8 <= last; k += 8) {
    __m512d sum = _mm512_loadu_pd(chunks + k);
    for (int c = 1; c < nchunk; ++c)
      sum = _mm512_add_pd(sum, _mm512_loadu_pd(chunks + static_cast<std::size_t>(c) * stride + k));
    _mm512_storeu_pd(grad + k, _mm512_div_pd(sum, divisor));
  }
  for (; k < last; ++k) grad[k] = MeanOfChunksOne(chunks, stride, nchunk, k, n);
}

}  // namespace fnn
