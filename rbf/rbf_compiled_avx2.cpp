// The AVX2 forms of the compiled RBF network (compiled for AVX2 without fused
// multiply-add).
#include "util/simd_lane.hpp"

#include "rbf/rbf_compiled_kernels.hpp"

namespace fnn::rbf {

void ForwardRowAvx2(const PackedRBF& net, double* u, double* z) { ForwardRow<simd::D4>(net, u, z); }

// Two centres (outputs) by the four vectors of sixteen rows: eight accumulators.
void ForwardBatchAvx2(const PackedRBF& net, double* u, double* z) { ForwardBatch<simd::D4, 2, 2>(net, u, z); }

}  // namespace fnn::rbf
