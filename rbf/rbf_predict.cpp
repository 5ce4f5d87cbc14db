// The RBF forward pass.

#include <cstddef>

#include <fnn/cluster.hpp>
#include <fnn/model.hpp>
#include <fnn/rbf.hpp>

#include "cluster/distance_internal.hpp"
#include "util/elementary.hpp"
#include "util/elementary_internal.hpp"
#include "util/simd.hpp"

namespace fnn {

namespace {

// Forms K output rows side by side. Each row keeps its own accumulator and adds
// its terms one at a time in term order, so every z is the sum a row-by-row walk
// of the weights gives; only independent sums are interleaved.
template <int K>
void Rows(const double* terms, int n_term, bool bias, const double* w, int n_rowlen, double* z) {
  double acc[K];
  const double* row[K];
  for (int k = 0; k < K; ++k) {
    row[k] = w + k * n_rowlen;
    acc[k] = 0.0;
    if (bias) acc[k] = *row[k]++;
  }
  for (int t = 0; t < n_term; ++t) {
    const double term = terms[t];
    for (int k = 0; k < K; ++k) acc[k] = acc[k] + term * row[k][t];
  }
  for (int k = 0; k < K; ++k) z[k] = acc[k];
}

}  // namespace

// First half of the work buffer (the second half belongs to Gradient):
//
//   index                    count    content
//   0                        ninp     u: scaled inputs
//   ninp                     nbasis   phi: activations (normalised when asked)
//   ninp + nbasis            noutp    z: outputs before output scaling
//   ninp + nbasis + noutp    nbasis   d2: squared distance of u to each centre
//
// u and phi lie back to back, so with linear terms the term vector of every row is
// the ninp + nbasis doubles from index 0, in the order of a row's term weights.
int RBF_FNN::Predict(const double* x, double* y, double* work, const double* offsets) const {
  const int n_in = ninp;
  const int n_basis = nbasis;
  const int n_out = noutp;
  double* u = work;
  double* phi = u + n_in;
  double* z = phi + n_basis;
  double* d2 = z + n_out;

  // A value outside its scaler's domain goes through as the scaler leaves it; the
  // RBF network reports no status.
  static_cast<void>(ScaleValues(n_in, input_scalers.data(), x, u));

  const double factor = width_factor;
  if (simd::UseAvx2()) {
    // Four centres at a time, then the exponentials of all basis functions in one
    // vector sweep (overlapping neighbouring ones); the sum below still adds the
    // activations in basis order.
    int i = 0;
    for (; i + 4 <= n_basis; i += 4) {
      const double* block[4] = {centers[i].data(), centers[i + 1].data(), centers[i + 2].data(), centers[i + 3].data()};
      detail::RbfBasis4Avx2(n_in, u, block, &widths[i], factor, d2 + i, phi + i);
    }
    for (; i < n_basis; ++i) {
      const double d = SquaredDistance(n_in, u, centers[i].data());
      d2[i] = d;
      phi[i] = -((d * factor) / widths[i]);
    }
    detail::ExpAvx2(phi, phi, static_cast<std::size_t>(n_basis > 0 ? n_basis : 0));
  } else {
    for (int i = 0; i < n_basis; ++i) {
      const double d = SquaredDistance(n_in, u, centers[i].data());
      d2[i] = d;
      phi[i] = math::Exp(-((d * factor) / widths[i]));
    }
  }
  double sum = 0.0;
  for (int i = 0; i < n_basis; ++i) sum = sum + phi[i];
  // A NaN sum compares unequal to 0 and is normalised like any other.
  if (normalized != 0 && sum != 0.0) {
    const double r = 1.0 / sum;
    for (int i = 0; i < n_basis; ++i) phi[i] = phi[i] * r;
  }

  const double* terms = has_linear != 0 ? u : phi;
  const bool bias = has_bias != 0;
  const int n_term = nterm;
  const int n_rowlen = nrowlen;
  // The weight cursor runs over the rows in output order without a reset; the spare
  // double behind the last row is never read.
  const double* w = weights.data();
  int j = 0;
  for (; j + 4 <= n_out; j += 4, w += 4 * n_rowlen) Rows<4>(terms, n_term, bias, w, n_rowlen, z + j);
  for (; j + 2 <= n_out; j += 2, w += 2 * n_rowlen) Rows<2>(terms, n_term, bias, w, n_rowlen, z + j);
  for (; j < n_out; ++j, w += n_rowlen) Rows<1>(terms, n_term, bias, w, n_rowlen, z + j);

  static_cast<void>(UnscaleValues(n_out, output_scalers.data(), z, y));
  if (offsets != nullptr) {
    for (int k = 0; k < n_out; ++k) y[k] = offsets[k] + y[k];
  }
  return 0;
}

}  // namespace fnn
