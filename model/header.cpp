// The common blob header: packing and the bounded restore.
#include <cstddef>
#include <vector>

#include "model/header_internal.hpp"

namespace fnn {

void PackModelHeader(const Base_FNN& model, PackBuffer& stream) {
  stream.PutInt(model.fnn_type);
  stream.PutInt(model.version);
  stream.PutInt(model.ninp);
  stream.PutInt(model.noutp);
  for (int i = 0; i < model.ninp; ++i) {
    stream.PutInt(model.input_scalers[i].type);
    stream.PutDouble(model.input_scalers[i].offset);
    stream.PutDouble(model.input_scalers[i].scale);
  }
  for (int j = 0; j < model.noutp; ++j) {
    stream.PutInt(model.output_scalers[j].type);
    stream.PutDouble(model.output_scalers[j].offset);
    stream.PutDouble(model.output_scalers[j].scale);
  }
}

bool RestoreModelHeader(Base_FNN& model, BlobReader& reader) {
  if (!reader.ReadInt(&model.fnn_type) || !reader.ReadInt(&model.version) || !reader.ReadInt(&model.ninp) ||
      !reader.ReadInt(&model.noutp)) {
    return false;
  }
  // The counts were checked; memory that cannot be had throws std::bad_alloc, which
  // the loader reports as a null model.
  model.input_scalers.assign(static_cast<std::size_t>(model.ninp), Scaler{});
  model.output_scalers.assign(static_cast<std::size_t>(model.noutp), Scaler{});
  for (std::vector<Scaler>* scalers : {&model.input_scalers, &model.output_scalers}) {
    for (Scaler& s : *scalers) {
      if (!reader.ReadInt(&s.type) || !reader.ReadDouble(&s.offset) || !reader.ReadDouble(&s.scale)) return false;
    }
  }
  return true;
}

}  // namespace fnn
