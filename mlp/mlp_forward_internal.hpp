// One layer of the MLP forward pass, in the plain form and in the AVX2 form that
// gives the same bits (mlp/mlp_forward_avx2.cpp, used when simd::UseAvx2()).
#ifndef FNN_MLP_MLP_FORWARD_INTERNAL_HPP_
#define FNN_MLP_MLP_FORWARD_INTERNAL_HPP_

#include <cstdint>

namespace fnn::mlp {

// The n neurons of a layer with nin inputs each: weights holds n rows of nin + 1
// (bias first), act and param n codes and parameters, u the nin inputs. Writes the
// weighted sums, slopes and values (n each). last_layer selects the last-layer
// forms of codes 7 and 8.
struct LayerView {
  int nin;
  int n;
  const std::int32_t* act;
  const double* param;
  const double* weights;
};

void ForwardLayerAvx2(const LayerView& layer, const double* u, bool last_layer, double* sums, double* slopes,
                      double* values);

}  // namespace fnn::mlp

#endif  // FNN_MLP_MLP_FORWARD_INTERNAL_HPP_
