// The part of a model blob every network kind shares: the four header words and
// the scaler records behind them.
#ifndef FNN_MODEL_HEADER_INTERNAL_HPP_
#define FNN_MODEL_HEADER_INTERNAL_HPP_

#include <fnn/model.hpp>

#include "model/blob_reader.hpp"

namespace fnn {

// Puts fnn_type, version, ninp, noutp and the ninp + noutp scaler records (int32
// type, float64 offset, float64 scale each).
void PackModelHeader(const Base_FNN& model, PackBuffer& stream);

// Reads the same items into model through the bounded reader, sizing both scaler
// arrays first (std::bad_alloc when the memory cannot be had). fnn_type is read
// as stored; the restore constructors then set their own kind. Returns false when
// the blob ends early (model then holds what was read so far).
[[nodiscard]] bool RestoreModelHeader(Base_FNN& model, BlobReader& reader);

}  // namespace fnn

#endif  // FNN_MODEL_HEADER_INTERNAL_HPP_
