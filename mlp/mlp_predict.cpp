// The MLP forward pass.
//
// Work buffer, in doubles from the start (n = a layer's nneuron):
//
//   0 .. ninp-1            scaled inputs                      (Predict)
//   ninp .. 2*ninp-1       gradient by the scaled inputs      (Gradient)
//   then per layer, in layer order, a block of 5n:
//     0 .. n-1             weighted sums a                    (Predict)
//     n .. 2n-1            slopes d = dy/da                   (Predict)
//     2n .. 3n-1           gradient by a                      (Gradient)
//     3n .. 4n-1           values y, the next layer's inputs  (Predict)
//     4n .. 5n-1           gradient by y                      (Gradient)
//
// The activation forms live in the activation table (mlp/activation.hpp); the
// weighted sums here run in input order, as stored models and the gradient expect.
#include <cstddef>

#include <fnn/mlp.hpp>

#include "mlp/activation.hpp"

namespace fnn {

namespace {

// The weighted sums of a layer: sums[j] = w_j[0] + w_j[1] * u[0] + ... +
// w_j[nin] * u[nin - 1] for the n rows of weights (row length nin + 1). Each sum
// runs in input order on its own; eight (then four) rows are summed side by side
// so that their additions overlap. Written out by hand: compilers keep these
// accumulators in registers, not those of a loop over an array.
inline void WeightedSums(const double* weights, int nin, int n, const double* u, double* sums) {
  const std::size_t row = static_cast<std::size_t>(nin) + 1;
  int j = 0;
  for (; j + 8 <= n; j += 8) {
    const double* w0 = weights + static_cast<std::size_t>(j) * row;
    const double* w1 = w0 + row;
    const double* w2 = w1 + row;
    const double* w3 = w2 + row;
    const double* w4 = w3 + row;
    const double* w5 = w4 + row;
    const double* w6 = w5 + row;
    const double* w7 = w6 + row;
    double a0 = w0[0];
    double a1 = w1[0];
    double a2 = w2[0];
    double a3 = w3[0];
    double a4 = w4[0];
    double a5 = w5[0];
    double a6 = w6[0];
    double a7 = w7[0];
    for (int k = 0; k < nin; ++k) {
      const double uk = u[k];
      a0 = a0 + w0[1 + k] * uk;
      a1 = a1 + w1[1 + k] * uk;
      a2 = a2 + w2[1 + k] * uk;
      a3 = a3 + w3[1 + k] * uk;
      a4 = a4 + w4[1 + k] * uk;
      a5 = a5 + w5[1 + k] * uk;
      a6 = a6 + w6[1 + k] * uk;
      a7 = a7 + w7[1 + k] * uk;
    }
    sums[j] = a0;
    sums[j + 1] = a1;
    sums[j + 2] = a2;
    sums[j + 3] = a3;
    sums[j + 4] = a4;
    sums[j + 5] = a5;
    sums[j + 6] = a6;
    sums[j + 7] = a7;
  }
  if (j + 4 <= n) {
    const double* w0 = weights + static_cast<std::size_t>(j) * row;
    const double* w1 = w0 + row;
    const double* w2 = w1 + row;
    const double* w3 = w2 + row;
    double a0 = w0[0];
    double a1 = w1[0];
    double a2 = w2[0];
    double a3 = w3[0];
    for (int k = 0; k < nin; ++k) {
      const double uk = u[k];
      a0 = a0 + w0[1 + k] * uk;
      a1 = a1 + w1[1 + k] * uk;
      a2 = a2 + w2[1 + k] * uk;
      a3 = a3 + w3[1 + k] * uk;
    }
    sums[j] = a0;
    sums[j + 1] = a1;
    sums[j + 2] = a2;
    sums[j + 3] = a3;
    j += 4;
  }
  for (; j < n; ++j) {
    const double* w = weights + static_cast<std::size_t>(j) * row;
    double a = w[0];
    for (int k = 0; k < nin; ++k) a = a + w[1 + k] * u[k];
    sums[j] = a;
  }
}

}  // namespace

int MLP_FNN::Predict(const double* x, double* y, double* work, const double* offsets) const {
  int status = ScaleValues(ninp, input_scalers.data(), x, work);
  if (status < 0) return status;

  const double* u = work;
  double* block = work + 2 * static_cast<std::size_t>(ninp);
  const int last = nlayer - 1;
  for (int l = 0; l < nlayer; ++l) {
    const MLP_Layer& layer = *layers[l];
    const int n = layer.nneuron;
    double* sums = block;
    double* slopes = block + n;
    double* values = block + 3 * static_cast<std::size_t>(n);
    WeightedSums(layer.weights.data(), layer.nin, n, u, sums);
    const bool last_layer = l == last;
    for (int j = 0; j < n; ++j) {
      mlp::Activate(layer.act[j], layer.act_param[j], sums[j], last_layer, &values[j], &slopes[j]);
    }
    u = values;
    block += 5 * static_cast<std::size_t>(n);
  }

  status = UnscaleValues(noutp, output_scalers.data(), u, y);
  // Offsets are added whatever the unscaling reported.
  if (offsets != nullptr) {
    for (int j = 0; j < noutp; ++j) y[j] = y[j] + offsets[j];
  }
  return status;
}

}  // namespace fnn
