// The AVX-512 forms of the compiled MLP (compiled for AVX-512 F, DQ, BW and VL
// without fused multiply-add).
// Before the activation table, whose forms must see the lane overloads.
#include "util/simd_lane512.hpp"

#include "mlp/mlp_compiled_kernels.hpp"

namespace fnn::mlp {

double* ForwardRowAvx512(const PackedNet& net, const double* u, double* a, double* b) {
  return ForwardRow<simd::D8>(net, u, a, b);
}

// Eight neurons by the two vectors of sixteen rows: sixteen accumulators.
double* ForwardBatchAvx512(const PackedNet& net, double* u, double* a, double* b) {
  return ForwardBatch<simd::D8, 8, 2>(net, u, a, b);
}

}  // namespace fnn::mlp
