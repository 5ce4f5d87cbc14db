// The AVX-512 chunk forms (compiled without fused multiply-add).
// Before the activation table, whose forms must see the lane overloads.
#include "util/simd_lane512.hpp"

#include "mlp/mlp_chunk_kernels.hpp"

namespace fnn::mlp {

void ChunkForwardAvx512(const ChunkLayer& layer, const double* u, std::size_t stride, bool last_layer, double* slopes,
                        double* values) {
  ForwardLayer<simd::D8>(layer, u, stride, last_layer, slopes, values);
}

void ChunkBackAvx512(const ChunkLayer& layer, const double* gsums, std::size_t stride, double* v) {
  BackLayer<simd::D8>(layer, gsums, stride, v);
}

void ChunkProductsAvx512(const double* a, const double* b, std::size_t count, double* out) {
  Products<simd::D8>(a, b, count, out);
}

void ChunkAccumulateAvx512(const ChunkLayer& layer, const double* gsums, std::size_t stride, const double* ut,
                           std::size_t rows, double* g) {
  AccumulateLayer<simd::D8>(layer, gsums, stride, ut, rows, g);
}

}  // namespace fnn::mlp
