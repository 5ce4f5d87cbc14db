// The MLP model: blob check, restore, save and destruction.
//
// MLP section of a model blob, right behind the scaler records:
//
//   int32   nlayer
//   per layer, first to last:
//     int32   nin
//     int32   nneuron
//     int32   act[nneuron]
//     float64 act_param[nneuron]
//     float64 weights[nneuron * (nin + 1)]   rows in neuron order, bias first
//
// A layer takes 8 + 12 * nneuron + 8 * nneuron * (nin + 1) bytes.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include <fnn/diag.hpp>
#include <fnn/mlp.hpp>

#include "model/blob_reader.hpp"
#include "model/header_internal.hpp"

namespace fnn {

MLP_Layer::MLP_Layer(int inputs, int neurons)
    : nin(inputs),
      nneuron(neurons),
      act(static_cast<std::size_t>(neurons)),
      act_param(static_cast<std::size_t>(neurons)),
      weights(static_cast<std::size_t>(neurons) * (static_cast<std::size_t>(inputs) + 1)) {}

namespace {

// Bytes of one layer in a blob.
std::int64_t LayerBytes(std::int64_t nin, std::int64_t nneuron) {
  return 8 + 12 * nneuron + 8 * nneuron * (nin + 1);
}

// The one packing routine behind MemSize and ToMem: with a null buffer in the
// stream it only counts.
void PackMLP(const MLP_FNN& net, PackBuffer& stream) {
  PackModelHeader(net, stream);
  stream.PutInt(net.nlayer);
  for (int l = 0; l < net.nlayer; ++l) {
    const MLP_Layer& layer = *net.layers[l];
    stream.PutInt(layer.nin);
    stream.PutInt(layer.nneuron);
    stream.PutInts(layer.nneuron, layer.act.data());
    stream.PutDoubles(layer.nneuron, layer.act_param.data());
    stream.PutDoubles(layer.nneuron * (layer.nin + 1), layer.weights.data());
  }
}

}  // namespace

BlobCheck MLP_FNN::CheckBlob(int size, const void* blob, const char** why) {
  auto fail = [why](const char* reason) {
    if (why) *why = reason;
    return BlobCheck::kMalformed;
  };
  if (blob == nullptr || size < 0) return fail("no blob");
  BlobReader reader(blob, size);
  std::int32_t ninp = 0;
  std::int32_t noutp = 0;
  if (!CheckBlobHeader(reader, kModelMLP, &ninp, &noutp, why)) return BlobCheck::kMalformed;

  std::int32_t nlayer = 0;
  if (!reader.ReadInt(&nlayer)) return fail("blob shorter than its layer count");
  if (nlayer < 1 || nlayer > kMaxBlobCount) return fail("bad number of layers");

  // MemSize reports an int, so no blob may need more bytes than an int counts;
  // with an unknown length this bound also keeps every read near the blob.
  constexpr std::int64_t kMaxBlobBytes = std::numeric_limits<std::int32_t>::max();
  std::int64_t previous = ninp;
  for (std::int32_t l = 0; l < nlayer; ++l) {
    std::int32_t nin = 0;
    std::int32_t nneuron = 0;
    if (!reader.ReadInt(&nin) || !reader.ReadInt(&nneuron)) return fail("blob shorter than its layers");
    if (nin != previous) {
      return fail(l == 0 ? "first layer's inputs differ from the model's inputs"
                         : "layer's inputs differ from the previous layer's neurons");
    }
    if (nneuron < 1 || nneuron > kMaxBlobCount) return fail("bad number of neurons");
    // The header words of this layer are already behind the cursor.
    std::int64_t body = LayerBytes(nin, nneuron) - 8;
    if (reader.offset() + body > kMaxBlobBytes) return fail("counts need more bytes than a blob can hold");
    if (!reader.Skip(body)) return fail("blob shorter than its layers");
    previous = nneuron;
  }
  if (previous != noutp) return fail("last layer's neurons differ from the model's outputs");
  if (reader.known_size() && reader.remaining() > 0) return BlobCheck::kTrailingBytes;
  return BlobCheck::kOk;
}

MLP_FNN::MLP_FNN(int size, const void* blob) {
  // A caller that skipped RestoreFNNFromMem still gets no read past the blob: the
  // check refuses what the restore cannot take, and the restore reads through the
  // same bounded reader.
  const char* why = "";
  if (CheckBlob(size, blob, &why) == BlobCheck::kMalformed) {
    MsgPrint(4, "MLP_FNN::MLP_FNN - bad blob: %s\n", why);
  }

  max_norm = 4.0;
  train_settings = nullptr;
  BlobReader reader(blob, size);
  // A failed allocation throws std::bad_alloc, which the loader turns into a null
  // model; the members made so far release themselves.
  bool complete = RestoreModelHeader(*this, reader) && reader.ReadInt(&nlayer);
  if (complete) layers.resize(static_cast<std::size_t>(nlayer));

  work_size = 2 * ninp;
  nparam = 0;
  for (int l = 0; complete && l < nlayer; ++l) {
    std::int32_t nin = 0;
    std::int32_t nneuron = 0;
    complete = reader.ReadInt(&nin) && reader.ReadInt(&nneuron);
    if (!complete) break;
    work_size += 5 * nneuron;
    nparam += nneuron * (nin + 1);
    layers[l] = std::make_unique<MLP_Layer>();
    MLP_Layer& layer = *layers[l];
    layer.nin = nin;
    layer.nneuron = nneuron;
    layer.act.resize(static_cast<std::size_t>(nneuron));
    layer.act_param.resize(static_cast<std::size_t>(nneuron));
    ResizeForReading(layer.weights, static_cast<std::size_t>(nneuron) * (static_cast<std::size_t>(nin) + 1));
    complete = reader.ReadInts(nneuron, layer.act.data()) && reader.ReadDoubles(nneuron, layer.act_param.data()) &&
               reader.ReadDoubles(static_cast<std::int64_t>(layer.weights.size()), layer.weights.data());
  }
  if (!complete) MsgPrint(4, "MLP_FNN::MLP_FNN - bad blob: %s\n", "blob shorter than its layers");

  fnn_type = kModelMLP;
  version = 100;
  nlayer_added = nlayer;
  if (size != 0 && reader.offset() != size) {
    MsgPrint(4, "MLP_FNN::MLP_FNN - size %d and %d mismatch\n", size, static_cast<int>(reader.offset()));
  }
}

int MLP_FNN::MemSize() const { return ToMem(nullptr); }

int MLP_FNN::ToMem(void* buffer) const {
  PackBuffer stream(buffer);
  PackMLP(*this, stream);
  return static_cast<int>(stream.length);
}

}  // namespace fnn
