// The AVX2 forms of the compiled MLP (compiled for AVX2 without fused multiply-add).
// Before the activation table, whose forms must see the lane overloads.
#include "util/simd_lane.hpp"

#include "mlp/mlp_compiled_kernels.hpp"

namespace fnn::mlp {

double* ForwardRowAvx2(const PackedNet& net, const double* u, double* a, double* b) {
  return ForwardRow<simd::D4>(net, u, a, b);
}

// Two neurons by four vectors of rows: eight accumulators, four row vectors and
// one broadcast within the sixteen registers.
double* ForwardBatchAvx2(const PackedNet& net, double* u, double* a, double* b) {
  return ForwardBatch<simd::D4, 2, 4>(net, u, a, b);
}

}  // namespace fnn::mlp
