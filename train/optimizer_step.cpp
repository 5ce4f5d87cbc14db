// The element-wise steps: the plain loops and the choice of form.
#include "train/optimizer_step.hpp"

#include "util/simd.hpp"

namespace fnn {

// Both functions ask for the SIMD level on each call and hand the whole range to one form.
// Elements don't depend on each other, so a range split over several calls gives the same results
// as one call. AdamStep updates m and v in place, so an element must be passed just once per step.
void AdamStep(const AdamStepConstants& c, std::size_t first, std::size_t last, const double* grad, double* m, double* v,
              double* step) {
  switch (simd::CurrentLevel()) {
    case simd::Level::kAvx512:
      AdamStepAvx512(c, first, last, grad, m, v, step);
      return;
    case simd::Level::kAvx2:
      AdamStepAvx2(c, first, last, grad, m, v, step);
      return;
    default:
      for (std::size_t k = first; k < last; ++k) AdamStepOne(c, grad[k], &m[k], &v[k], &step[k]);
      return;
  }
}

void MeanOfChunks(const double* chunks, std::size_t stride, int nchunk, std::size_t first, std::size_t last, double n,
                  double* grad) {
  switch (simd::CurrentLevel()) {
    case simd::Level::kAvx512:
      MeanOfChunksAvx512(chunks, stride, nchunk, first, last, n, grad);
      return;
    case simd::Level::kAvx2:
      MeanOfChunksAvx2(chunks, stride, nchunk, first, last, n, grad);
      return;
    default:
      // Chunk 0 starts the sum unconditionally, so nchunk must be at least 1.
      for (std::size_t k = first; k < last; ++k) grad[k] = MeanOfChunksOne(chunks, stride, nchunk, k, n);
      return;
  }
}

}  // namespace fnn
