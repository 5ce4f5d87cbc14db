// The AVX-512 forms of the compiled RBF network (compiled for AVX-512 F, DQ, BW
// and VL without fused multiply-add).
#include "util/simd_lane512.hpp"

#include "rbf/rbf_compiled_kernels.hpp"

namespace fnn::rbf {

void ForwardRowAvx512(const PackedRBF& net, double* u, double* z) { ForwardRow<simd::D8>(net, u, z); }

// Eight centres (outputs) by the two vectors of sixteen rows: sixteen accumulators.
void ForwardBatchAvx512(const PackedRBF& net, double* u, double* z) { ForwardBatch<simd::D8, 8, 8>(net, u, z); }

}  // namespace fnn::rbf
