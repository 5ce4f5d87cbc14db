// Process-wide loss function: a kind and one parameter (kind 0 and p = 1.0 at
// start), the loss of a residual with its slope, and the final root.
#ifndef FNN_LOSS_HPP_
#define FNN_LOSS_HPP_

#include <cstdint>

namespace fnn {

constexpr std::int32_t LOSS_SQUARED = 0;       // d * d
constexpr std::int32_t LOSS_ABSOLUTE = 1;      // |d|
constexpr std::int32_t LOSS_HUBER = 2;         // Huber with threshold p (d * d near 0)
constexpr std::int32_t LOSS_PSEUDO_HUBER = 3;  // pseudo-Huber with scale p

// Stores kind and parameter without validation; kinds other than 0, 1 and 3
// evaluate as LOSS_HUBER.
void SetLoss(std::int32_t kind, double p) noexcept;
// Reads the current kind and parameter.
void GetLoss(std::int32_t* kind, double* p) noexcept;
// Loss of the residual d = b - a; *slope receives its derivative by b.
double LossValue(double a, double b, double* slope) noexcept;
// x for LOSS_ABSOLUTE, sqrt(x) for every other kind.
double LossRoot(double x) noexcept;

}  // namespace fnn

#endif  // FNN_LOSS_HPP_
