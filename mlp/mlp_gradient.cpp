// The MLP backward pass over the work buffer Predict left.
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
// The slopes already hold each activation's parameter and the last-layer
// rescaling, so one backward rule serves every code.
#include <cstddef>

#include <fnn/mlp.hpp>

namespace fnn {

int MLP_FNN::Gradient(const double* dy, double* work, double* dparam, double* dx) const {
  // Block starts, found forward; the pass then runs from the last layer back.
  std::size_t last_block = 2 * static_cast<std::size_t>(ninp);
  std::size_t param_end = 0;
  for (int l = 0; l < nlayer; ++l) {
    const MLP_Layer& layer = *layers[l];
    if (l + 1 < nlayer) last_block += 5 * static_cast<std::size_t>(layer.nneuron);
    param_end += static_cast<std::size_t>(layer.nneuron) * (static_cast<std::size_t>(layer.nin) + 1);
  }

  // Output stage: from the caller's output units to the last layer's values.
  {
    const std::size_t n = static_cast<std::size_t>(layers[nlayer - 1]->nneuron);
    const double* values = work + last_block + 3 * n;
    double* gvalues = work + last_block + 4 * n;
    for (int j = 0; j < noutp; ++j) {
      double s = 0;
      output_scalers[j].UnscaleWithDerivative(values[j], nullptr, &s);
      gvalues[j] = s * dy[j];
    }
  }

  std::size_t block = last_block;
  std::size_t param = param_end;
  for (int l = nlayer - 1; l >= 0; --l) {
    const MLP_Layer& layer = *layers[l];
    const int n = layer.nneuron;
    const int nin = layer.nin;
    const std::size_t row = static_cast<std::size_t>(nin) + 1;
    param -= static_cast<std::size_t>(n) * row;
    const double* slopes = work + block + n;
    double* gsums = work + block + 2 * static_cast<std::size_t>(n);
    const double* gvalues = work + block + 4 * static_cast<std::size_t>(n);

    // The layer's inputs u and the gradient v by them: the previous block's
    // values and value gradients, or the scaled inputs for the first layer.
    std::size_t prev_block = 0;
    const double* u = work;
    double* v = work + ninp;
    if (l > 0) {
      const std::size_t prev_n = static_cast<std::size_t>(layers[l - 1]->nneuron);
      prev_block = block - 5 * prev_n;
      u = work + prev_block + 3 * prev_n;
      v = work + prev_block + 4 * prev_n;
    }

    for (int j = 0; j < n; ++j) gsums[j] = slopes[j] * gvalues[j];
    for (int k = 0; k < nin; ++k) v[k] = 0.0;
    // Each v[k] sums over the neurons in increasing order. Four rows at a time
    // add their terms to v[k] one after another, in that same order, so v is
    // loaded and stored once per four neurons.
    int j = 0;
    for (; j + 4 <= n; j += 4) {
      const double d0 = gsums[j];
      const double d1 = gsums[j + 1];
      const double d2 = gsums[j + 2];
      const double d3 = gsums[j + 3];
      const double* w0 = layer.weights.data() + static_cast<std::size_t>(j) * row;
      const double* w1 = w0 + row;
      const double* w2 = w1 + row;
      const double* w3 = w2 + row;
      double* r0 = dparam + param + static_cast<std::size_t>(j) * row;
      double* r1 = r0 + row;
      double* r2 = r1 + row;
      double* r3 = r2 + row;
      r0[0] = d0;
      r1[0] = d1;
      r2[0] = d2;
      r3[0] = d3;
      for (int k = 0; k < nin; ++k) {
        const double uk = u[k];
        r0[1 + k] = uk * d0;
        r1[1 + k] = uk * d1;
        r2[1 + k] = uk * d2;
        r3[1 + k] = uk * d3;
        double sum = v[k] + w0[1 + k] * d0;
        sum = sum + w1[1 + k] * d1;
        sum = sum + w2[1 + k] * d2;
        v[k] = sum + w3[1 + k] * d3;
      }
    }
    for (; j < n; ++j) {
      const double delta = gsums[j];
      const double* w = layer.weights.data() + static_cast<std::size_t>(j) * row;
      double* r = dparam + param + static_cast<std::size_t>(j) * row;
      r[0] = delta;
      for (int k = 0; k < nin; ++k) {
        r[1 + k] = u[k] * delta;
        v[k] = v[k] + w[1 + k] * delta;
      }
    }
    block = prev_block;
  }

  // Input stage: from the scaled inputs back to the caller's input units.
  const double* gscaled = work + ninp;
  for (int i = 0; i < ninp; ++i) {
    double t = 0;
    input_scalers[i].UnscaleWithDerivative(work[i], nullptr, &t);
    dx[i] = gscaled[i] / t;
  }
  return 0;
}

}  // namespace fnn
