// The part of a model blob every network kind shares: the four header words and
// the scaler records behind them.
#ifndef FNN_MODEL_HEADER_INTERNAL_HPP_
#define FNN_MODEL_HEADER_INTERNAL_HPP_

#include <fnn/model.hpp>

namespace fnn {

// Puts fnn_type, version, ninp, noutp and the ninp + noutp scaler records (int32
// type, float64 offset, float64 scale each).
void PackModelHeader(const Base_FNN& model, PackBuffer& stream);

// Gets the same items into model, allocating both scaler arrays with their
// defaults first. The caller has checked the blob's bounds.
void RestoreModelHeader(Base_FNN& model, PackBuffer& stream);

}  // namespace fnn

#endif  // FNN_MODEL_HEADER_INTERNAL_HPP_
