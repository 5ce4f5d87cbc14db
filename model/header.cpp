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

void RestoreModelHeader(Base_FNN& model, PackBuffer& stream) {
  model.fnn_type = stream.GetInt();
  model.version = stream.GetInt();
  model.ninp = stream.GetInt();
  model.noutp = stream.GetInt();
  // The counts were checked; memory that cannot be had throws std::bad_alloc, which
  // the loader reports as a null model.
  model.input_scalers.assign(static_cast<std::size_t>(model.ninp), Scaler{});
  model.output_scalers.assign(static_cast<std::size_t>(model.noutp), Scaler{});
  for (int i = 0; i < model.ninp; ++i) {
    model.input_scalers[i].type = stream.GetInt();
    model.input_scalers[i].offset = stream.GetDouble();
    model.input_scalers[i].scale = stream.GetDouble();
  }
  for (int j = 0; j < model.noutp; ++j) {
    model.output_scalers[j].type = stream.GetInt();
    model.output_scalers[j].offset = stream.GetDouble();
    model.output_scalers[j].scale = stream.GetDouble();
  }
}

}  // namespace fnn
