// The AVX2 chunk forms (compiled without fused multiply-add).
// Before the activation table, whose forms must see the lane overloads.
#include "util/simd_lane.hpp"

#include "mlp/mlp_chunk_kernels.hpp"

namespace fnn::mlp {

void ChunkForwardAvx2(const ChunkLayer& layer, const double* u, std::size_t stride, bool last_layer, double* slopes,
                      double* values) {
  ForwardLayer<simd::D4>(layer, u, stride, last_layer, slopes, values);
}

void ChunkBackAvx2(const ChunkLayer& layer, const double* gsums, std::size_t stride, double* v) {
  BackLayer<simd::D4>(layer, gsums, stride, v);
}

void ChunkProductsAvx2(const double* a, const double* b, std::size_t count, double* out) {
  Products<simd::D4>(a, b, count, out);
}

void ChunkAccumulateAvx2(const ChunkLayer& layer, const double* gsums, std::size_t stride, const double* ut,
                         std::size_t rows, double* g) {
  AccumulateLayer<simd::D4>(layer, gsums, stride, ut, rows, g);
}

}  // namespace fnn::mlp
