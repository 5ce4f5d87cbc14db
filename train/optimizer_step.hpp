// The element-wise steps of the training loop over the parameters: the mean of
// the chunk totals and the Adam update, with vector forms that give every element
// the plain loop's bits (each element's arithmetic is its own; only elements go
// side by side).
#ifndef FNN_TRAIN_OPTIMIZER_STEP_HPP_
#define FNN_TRAIN_OPTIMIZER_STEP_HPP_

#include <cmath>
#include <cstddef>

#include "util/elementary.hpp"

namespace fnn {

// The Adam constants of one step: the moment factors, the bias corrections
// 1 - beta^t and the rate.
struct AdamStepConstants {
  double beta1;
  double beta2;
  double correction1;  // 1 - beta1^t
  double correction2;  // 1 - beta2^t
  double rate;
  double epsilon;
};

// For k in [first, last): m = beta1 * m + (1 - beta1) * g; v = beta2 * v + (1 -
// beta2) * (g * g); step = -rate * (m / correction1) / (sqrt(v / correction2) +
// epsilon), each in that order.
void AdamStep(const AdamStepConstants& c, std::size_t first, std::size_t last, const double* grad, double* m, double* v,
              double* step);

// For k in [first, last): grad[k] = (chunks[k] + chunks[stride + k] + ... +
// chunks[(nchunk - 1) * stride + k]) / n, the chunks added in order.
void MeanOfChunks(const double* chunks, std::size_t stride, int nchunk, std::size_t first, std::size_t last, double n,
                  double* grad);

// The vector forms, called by the two above after the run-time check.
void AdamStepAvx2(const AdamStepConstants& c, std::size_t first, std::size_t last, const double* grad, double* m,
                  double* v, double* step);
void AdamStepAvx512(const AdamStepConstants& c, std::size_t first, std::size_t last, const double* grad, double* m,
                    double* v, double* step);
void MeanOfChunksAvx2(const double* chunks, std::size_t stride, int nchunk, std::size_t first, std::size_t last,
                      double n, double* grad);
void MeanOfChunksAvx512(const double* chunks, std::size_t stride, int nchunk, std::size_t first, std::size_t last,
                        double n, double* grad);

// One element of each, the plain form the vector forms end with.
inline void AdamStepOne(const AdamStepConstants& c, double g, double* m, double* v, double* step) {
  *m = c.beta1 * *m + (1 - c.beta1) * g;
  *v = c.beta2 * *v + (1 - c.beta2) * (g * g);
  const double mhat = *m / c.correction1;
  const double vhat = *v / c.correction2;
  *step = -c.rate * mhat / (fnn::math::Sqrt(vhat) + c.epsilon);
}

inline double MeanOfChunksOne(const double* chunks, std::size_t stride, int nchunk, std::size_t k, double n) {
  double sum = chunks[k];
  for (int c = 1; c < nchunk; ++c) sum += chunks[static_cast<std::size_t>(c) * stride + k];
  return sum / n;
}

}  // namespace fnn

#endif  // FNN_TRAIN_OPTIMIZER_STEP_HPP_
