// The squared Euclidean distance, the one distance of the library.
#include <fnn/cluster.hpp>

namespace fnn {

double SquaredDistance(int count, const double* a, const double* b) noexcept {
  // One accumulator, terms added strictly in index order: the RBF forward pass and
  // k-means depend on every caller getting the same bits for the same vectors.
  // The unrolled body forms four products side by side and then adds them in
  // order, which keeps the sum exactly that of the plain loop.
  double sum = 0.0;
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const double d0 = a[i] - b[i];
    const double d1 = a[i + 1] - b[i + 1];
    const double d2 = a[i + 2] - b[i + 2];
    const double d3 = a[i + 3] - b[i + 3];
    const double t0 = d0 * d0;
    const double t1 = d1 * d1;
    const double t2 = d2 * d2;
    const double t3 = d3 * d3;
    sum = sum + t0;
    sum = sum + t1;
    sum = sum + t2;
    sum = sum + t3;
  }
  for (; i < count; ++i) {
    const double d = a[i] - b[i];
    sum = sum + d * d;
  }
  return sum;
}

}  // namespace fnn
