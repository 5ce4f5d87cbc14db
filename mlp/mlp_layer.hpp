// Allocation of MLP layer records, shared by the restore and the build paths so
// that the destructor has one way to release them: the record comes from calloc,
// its three arrays from calloc (zero-filled), all released with free.
#ifndef FNN_MLP_MLP_LAYER_HPP_
#define FNN_MLP_MLP_LAYER_HPP_

#include <fnn/mlp.hpp>

namespace fnn::mlp {

// A layer of nneuron neurons with nin inputs each, all arrays zero-filled. Returns
// null (nothing left allocated) when the memory cannot be had or a count is below
// one.
MLP_Layer* NewLayer(int nin, int nneuron);

// Releases a layer from NewLayer and its arrays; null is ignored.
void FreeLayer(MLP_Layer* layer);

}  // namespace fnn::mlp

#endif  // FNN_MLP_MLP_LAYER_HPP_
