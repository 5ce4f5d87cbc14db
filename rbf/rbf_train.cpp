// Training support of the RBF network: the gradient, the parameter update with
// decay, the weight norm, parameter access and output initialisation.
#include <cstdint>

#include <fnn/model.hpp>
#include <fnn/rbf.hpp>

namespace fnn {

// Second half of the work buffer, behind the block Predict fills
// (H = ninp + 2 * nbasis + noutp):
//
//   index                      count    content
//   H                          nbasis   q: per-basis scratch
//   H + nbasis                 ninp     g_u: derivative by the scaled inputs
//   H + nbasis + ninp          nbasis   g_phi: derivative by the activations
//   H + 2 * nbasis + ninp      noutp    g_z: derivative by the outputs before unscaling
//
// g_u and g_phi lie back to back like u and phi, so with linear terms the
// derivative by the term vector is the ninp + nbasis doubles from g_u on.
int RBF_FNN::Gradient(const double* dy, double* work, double* dparam, double* dx) const {
  const int n_in = ninp;
  const int n_basis = nbasis;
  const int n_out = noutp;
  const double* u = work;
  const double* phi = u + n_in;
  const double* z = phi + n_basis;
  const double* d2 = z + n_out;
  double* q = work + (n_in + 2 * n_basis + n_out);
  double* g_u = q + n_basis;
  double* g_phi = g_u + n_in;
  double* g_z = g_phi + n_basis;

  for (int j = 0; j < n_out; ++j) {
    double raw = 0.0;
    double r = 0.0;
    output_scalers[j].UnscaleWithDerivative(z[j], &raw, &r);
    g_z[j] = r * dy[j];
  }
  for (int m = 0; m < n_in; ++m) g_u[m] = 0.0;
  for (int i = 0; i < n_basis; ++i) g_phi[i] = 0.0;

  // One walk over the weights for both the parameter derivatives and the
  // derivative by the terms; the two cursors run over all rows without a reset.
  const double* terms = has_linear != 0 ? u : phi;
  double* g_terms = has_linear != 0 ? g_u : g_phi;
  const bool bias = has_bias != 0;
  const int n_term = nterm;
  const double* w = weights.data();
  double* dp = dparam;
  for (int j = 0; j < n_out; ++j) {
    const double g = g_z[j];
    if (bias) {
      *dp++ = g;
      ++w;
    }
    for (int t = 0; t < n_term; ++t) {
      g_terms[t] = g_terms[t] + g * w[t];
      dp[t] = terms[t] * g;
    }
    w += n_term;
    dp += n_term;
  }

  const double wf = width_factor;
  const double two_wf = 2.0 * wf;
  const bool norm = normalized != 0;
  for (int m = 0; m < n_in; ++m) {
    const double um = u[m];
    double s = 0.0;
    for (int i = 0; i < n_basis; ++i) {
      q[i] = (um - centers[i][m]) / widths[i];
      s = s + q[i] * phi[i];
    }
    // Dividing by the sum of the activations subtracts their weighted mean.
    if (norm) {
      for (int i = 0; i < n_basis; ++i) q[i] = q[i] - s;
    }
    double acc = g_u[m];
    for (int i = 0; i < n_basis; ++i) acc = acc - (two_wf * phi[i] * q[i] * g_phi[i]);
    g_u[m] = acc;
  }

  const int k_width = n_out * nrowlen;
  dparam[k_width] = 0.0;
  if (adapt_width != 0) {
    double s = 0.0;
    for (int i = 0; i < n_basis; ++i) {
      q[i] = d2[i] / widths[i];
      s = s + q[i] * phi[i];
    }
    if (norm) {
      for (int i = 0; i < n_basis; ++i) q[i] = q[i] - s;
    }
    double acc = 0.0;
    for (int i = 0; i < n_basis; ++i) acc = acc - (q[i] * phi[i]) * g_phi[i];
    dparam[k_width] = acc;
  }

  // A scaler derivative of 0 gives an infinite or NaN dx, as IEEE division does:
  // the input has no finite derivative there.
  for (int m = 0; m < n_in; ++m) {
    double raw = 0.0;
    double r = 0.0;
    input_scalers[m].UnscaleWithDerivative(u[m], &raw, &r);
    dx[m] = g_u[m] / r;
  }
  return 0;
}

void RBF_FNN::Update(const double* step, double decay) {
  const double f = 1.0 - decay;
  const int n_weights = noutp * nrowlen;
  if (has_bias != 0) {
    for (int j = 0; j < noutp; ++j) {
      double* row = weights.data() + j * nrowlen;
      const double* st = step + j * nrowlen;
      row[0] = row[0] + st[0];
      for (int k = 1; k < nrowlen; ++k) row[k] = f * row[k] + st[k];
    }
  } else {
    for (int k = 0; k < n_weights; ++k) weights[k] = f * weights[k] + step[k];
  }
  if (adapt_width != 0) {
    double wf = f * width_factor + step[n_weights];
    if (width_factor_min > wf) wf = width_factor_min;
    if (wf > width_factor_max) wf = width_factor_max;
    width_factor = wf;
  }
}

void RBF_FNN::Step(const double* step, double rate, double decay) { Update(step, rate * decay); }

double RBF_FNN::WeightNorm() const {
  if (has_bias != 0) {
    double q = 0.0;
    for (int j = 0; j < noutp; ++j) {
      const double* row = weights.data() + j * nrowlen;
      for (int k = 1; k < nrowlen; ++k) q = q + row[k] * row[k];
    }
    return (static_cast<double>(nrowlen) * q) / static_cast<double>(nterm);
  }
  double q = 0.0;
  const int n_weights = noutp * nrowlen;
  for (int k = 0; k < n_weights; ++k) q = q + weights[k] * weights[k];
  return q;
}

double* RBF_FNN::ParamPtr(int k) {
  const int n_weights = noutp * nrowlen;
  if (k < 0 || k > n_weights) return nullptr;
  if (k == n_weights) return &width_factor;
  return weights.data() + k;
}

void RBF_FNN::InitOutput(int j, double target) {
  if (j < 0 || j >= noutp) return;
  double t = 0.0;
  if (output_scalers[j].ScaleWithDerivative(target, &t, nullptr) == -1) return;
  double* row = weights.data() + j * nrowlen;
  if (has_bias != 0) *row++ = t;
  for (int k = 0; k < nterm; ++k) row[k] = row[k] * 0.25;
}

}  // namespace fnn
