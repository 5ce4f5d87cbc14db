// Loss functions: a kind and one parameter, the loss of a residual with its
// slope, and the final root.
//
// A LossFunction is the kind and parameter as a value: code that takes the loss
// (the trainer) is handed one, so runs with different losses are independent.
// The free functions use one process-wide setting (kind 0 and p = 1.0 at start).
#ifndef FNN_LOSS_HPP_
#define FNN_LOSS_HPP_

#include <cstdint>

namespace fnn {

constexpr std::int32_t LOSS_SQUARED = 0;       // d * d
constexpr std::int32_t LOSS_ABSOLUTE = 1;      // |d|
constexpr std::int32_t LOSS_HUBER = 2;         // Huber with threshold p (d * d near 0)
constexpr std::int32_t LOSS_PSEUDO_HUBER = 3;  // pseudo-Huber with scale p

// A loss kind and its parameter. Kinds other than 0, 1 and 3 evaluate as
// LOSS_HUBER; nothing is validated.
struct LossFunction {
  std::int32_t kind = LOSS_SQUARED;  // LOSS_SQUARED .. LOSS_PSEUDO_HUBER
  double param = 1.0;                // Huber threshold or pseudo-Huber scale

  // Loss of the residual d = b - a; *slope (when not null) receives its
  // derivative by b.
  double Value(double a, double b, double* slope) const noexcept;
  // x for LOSS_ABSOLUTE, sqrt(x) for every other kind.
  double Root(double x) const noexcept;
};

// Stores kind and parameter without validation; kinds other than 0, 1 and 3
// evaluate as LOSS_HUBER.
void SetLoss(std::int32_t kind, double p) noexcept;
// Reads the current kind and parameter.
void GetLoss(std::int32_t* kind, double* p) noexcept;
// The current kind and parameter as a value.
LossFunction CurrentLoss() noexcept;
// Loss of the residual d = b - a under the current setting; *slope receives its
// derivative by b.
double LossValue(double a, double b, double* slope) noexcept;
// x for LOSS_ABSOLUTE, sqrt(x) for every other kind, under the current setting.
double LossRoot(double x) noexcept;

// Classification losses. They are taken on the network's raw outputs (logits),
// never on probabilities, so that neither ever takes the logarithm of 0.

// Binary cross-entropy of the logit z against the target t (0 or 1; values
// between give the cross-entropy against that probability), evaluated as
// max(z, 0) - t * z + log(1 + exp(-|z|)). *slope (when not null) receives its
// derivative by z, logistic(z) - t.
double LogisticLoss(double z, double t, double* slope) noexcept;

// Softmax cross-entropy of n logits z against the class label (0 .. n - 1):
// log(sum_k exp(z_k - m)) - (z_label - m) with m the largest logit, so no
// exponential overflows. slope (n values, when not null) receives the
// derivative by each logit, softmax(z)_k - [k == label]. n < 1 or a label
// outside 0 .. n - 1 gives NaN (and NaN slopes).
double SoftmaxLoss(const double* z, int n, int label, double* slope) noexcept;

}  // namespace fnn

#endif  // FNN_LOSS_HPP_
