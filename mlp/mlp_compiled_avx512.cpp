// The AVX-512 forms of the compiled MLP (compiled for AVX-512 F, DQ, BW and VL
// without fused multiply-add).
// Before the activation table, whose forms must see the lane overloads.
#include "util/simd_lane512.hpp"

#include "mlp/mlp_compiled_kernels.hpp"

namespace fnn::mlp {

namespace {

// Lane k of v in every lane.
FNN_ALWAYS_INLINE simd::D8 Lane(simd::D8 v, int k) {
  return simd::D8(_mm512_permutexvar_pd(_mm512_set1_epi64(k), v.v));
}

// One row through a small network: each layer one vector of eight neurons of one
// code, its values kept in a register. Lane for lane the sums of RowSums (bias,
// then input 0, 1, ... each times its weight) and the values of RowLayer.
FNN_ALWAYS_INLINE double* SmallRow(const PackedNet& net, const double* u, double* a) {
  using simd::D8;
  const PackedLayer& first = net.layers[0];
  D8 acc = D8::Load(first.weights);
  for (int k = 0; k < first.nin; ++k) acc = acc + D8::Load(first.weights + (k + 1) * kBlock) * D8(u[k]);
  D8 v = Values<D8>(first.act[0], D8::Load(first.param), acc, net.nlayer == 1);
  for (int l = 1; l < net.nlayer; ++l) {
    const PackedLayer& layer = net.layers[l];
    acc = D8::Load(layer.weights);
    for (int k = 0; k < layer.nin; ++k) acc = acc + D8::Load(layer.weights + (k + 1) * kBlock) * Lane(v, k);
    v = Values<D8>(layer.act[0], D8::Load(layer.param), acc, l + 1 == net.nlayer);
  }
  v.Store(a);
  return a;
}

}  // namespace

double* ForwardRowAvx512(const PackedNet& net, const double* u, double* a, double* b) {
  if (net.small) return SmallRow(net, u, a);
  return ForwardRow<simd::D8>(net, u, a, b);
}

// Eight neurons by the two vectors of sixteen rows: sixteen accumulators.
double* ForwardBatchAvx512(const PackedNet& net, double* u, double* a, double* b) {
  return ForwardBatch<simd::D8, 8, 2>(net, u, a, b);
}

}  // namespace fnn::mlp
