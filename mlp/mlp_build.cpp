// Building an MLP: the build constructor, the layer additions and MLP_Finish,
// which completes the activation parameters and draws every weight.
//
// Every failure here ends the process through MsgFatal: a trainer that builds a
// network has no way to go on without it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include <fnn/diag.hpp>
#include <fnn/mlp.hpp>
#include <fnn/random.hpp>

#include "mlp/activation.hpp"
#include "util/elementary.hpp"

namespace fnn {

namespace {

constexpr int kMaxVariables = 999;  // inputs or outputs of a built network
constexpr int kMaxLayers = 99;      // layers of a built network
constexpr int kMaxNeurons = 999;    // neurons of one layer

}  // namespace

MLP_FNN::MLP_FNN(int inputs, int outputs, int layer_count) {
  max_norm = 4.0;
  train_settings = nullptr;
  if (inputs < 1 || inputs > kMaxVariables || outputs < 1 || outputs > kMaxVariables || layer_count < 1 ||
      layer_count > kMaxLayers) {
    MsgFatal("MLP_FNN invalid input parameter(s)\n");
  }
  fnn_type = kModelMLP;
  version = 100;
  ninp = inputs;
  noutp = outputs;
  nlayer = layer_count;
  nlayer_added = 0;
  work_size = 0;
  nparam = 0;
  try {
    input_scalers.resize(static_cast<std::size_t>(ninp));
    output_scalers.resize(static_cast<std::size_t>(noutp));
    layers.resize(static_cast<std::size_t>(nlayer));
  } catch (const std::bad_alloc&) {
    MsgFatal("MLP_FNN::MLP_FNN out of memory\n");
  }
}

namespace {

// The messages of one of the two layer additions.
struct AddLayerTexts {
  const char* bad_count;    // neuron count outside 1 .. 999
  const char* too_many;     // every layer already added
  const char* out_of_memory;
};

constexpr AddLayerTexts kAddLayerTexts = {"MLP_FNN::AddLayer invalid # of neurons\n",
                                          "MLP_FNN::AddLayer too many layers\n",
                                          "MLP_AddLayer out of memory\n"};
constexpr AddLayerTexts kAddLayerExTexts = {"MLP_FNN::AddLayerEx invalid # of neurons\n",
                                            "MLP_AddLayerEx too many layers\n",
                                            "MLP_AddLayerEx out of memory\n"};

// Checks a layer addition (the neuron count first), creates the layer with
// zero weights and appends it. Codes and parameters are the caller's to fill.
MLP_Layer* AppendLayer(MLP_FNN& net, int nneuron, const AddLayerTexts& texts) {
  if (nneuron < 1 || nneuron > kMaxNeurons) MsgFatal(texts.bad_count);
  if (net.nlayer_added >= net.nlayer) MsgFatal(texts.too_many);
  const int nin = net.nlayer_added == 0 ? net.ninp : net.layers[net.nlayer_added - 1]->nneuron;
  std::unique_ptr<MLP_Layer>& slot = net.layers[static_cast<std::size_t>(net.nlayer_added)];
  try {
    slot = std::make_unique<MLP_Layer>(nin, nneuron);
  } catch (const std::bad_alloc&) {
    MsgFatal(texts.out_of_memory);
  }
  net.nlayer_added = net.nlayer_added + 1;
  return slot.get();
}

}  // namespace

int MLP_FNN::AddLayer(int nneuron, int code, double param) {
  MLP_Layer* layer = AppendLayer(*this, nneuron, kAddLayerTexts);
  for (int j = 0; j < nneuron; ++j) {
    layer->act[j] = code;
    layer->act_param[j] = param;
  }
  return 0;
}

int MLP_FNN::AddLayerEx(int nneuron, const std::int32_t* codes, const double* params) {
  MLP_Layer* layer = AppendLayer(*this, nneuron, kAddLayerExTexts);
  for (int j = 0; j < nneuron; ++j) {
    layer->act[j] = codes[j];
    layer->act_param[j] = params[j];
  }
  return 0;
}

int MLP_FNN::MLP_Finish() { return MLP_Finish(DefaultRandomGenerator()); }

int MLP_FNN::MLP_Finish(RandomGenerator& generator) {
  if (nlayer_added != nlayer) MsgFatal("MLP_Finish: nlayer do not match # layers added\n");
  if (layers[nlayer - 1]->nneuron != noutp) {
    MsgFatal("MLP_Finish: noutp do not match # neurons in the last layer\n");
  }
  work_size = 2 * ninp;
  nparam = 0;
  for (int l = 0; l < nlayer; ++l) {
    MLP_Layer& layer = *layers[l];
    const int nin = layer.nin;
    work_size += 5 * layer.nneuron;
    nparam += layer.nneuron * (nin + 1);
    for (int j = 0; j < layer.nneuron; ++j) layer.act_param[j] = mlp::DefaultParam(layer.act[j], layer.act_param[j]);

    // Deviates are drawn in storage order, one per value, bias first: the same
    // generator state always gives the same network.
    const double s = fnn::math::Sqrt(static_cast<double>(nin));
    const std::size_t row = static_cast<std::size_t>(nin) + 1;
    for (int j = 0; j < layer.nneuron; ++j) {
      const double scale = mlp::Gain(layer.act[j]) / s;
      double* w = layer.weights.data() + static_cast<std::size_t>(j) * row;
      for (std::size_t k = 0; k < row; ++k) w[k] = generator.Normal() * scale;
    }
  }
  return 0;
}

}  // namespace fnn
