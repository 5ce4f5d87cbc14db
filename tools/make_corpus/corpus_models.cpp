#include "tools/make_corpus/corpus_models.hpp"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include <fnn/mlp.hpp>
#include <fnn/model.hpp>

namespace fnn_corpus {
using namespace fnn;  // the models are built through the library
namespace {

struct ScalerShape {
  std::int32_t type;  // transform code
  double offset;      // affine offset
  double scale;       // affine scale
};

// The offset and scale of a scaler.
struct Affine {
  double offset;
  double scale;
};

// The scaler for transform code type: the entry of known with that type, or for
// any other code other's offset and scale (the type kept).
ScalerShape ScalerFor(std::int32_t type, std::initializer_list<ScalerShape> known, Affine other) {
  for (const ScalerShape& s : known) {
    if (s.type == type) return s;
  }
  return {type, other.offset, other.scale};
}

// Scalers chosen so that raw inputs in 0.25 .. 4 and network values in -1 .. 1
// stay inside every transform's domain; a linear output under the code-3 root can
// still leave it, which exercises the -1 status.
ScalerShape InputScaler(std::int32_t type) {
  return ScalerFor(
      type, {{kScaleIdentity, 0.5, 2.0}, {kScaleSqrt, 1.0, 0.5}, {kScaleLog, 0.0, 1.5}, {kScaleSquare, 4.0, 8.0}},
      {-0.25, 3.0});
}

ScalerShape OutputScaler(std::int32_t type) {
  return ScalerFor(
      type, {{kScaleIdentity, 1.0, 2.0}, {kScaleSqrt, 0.5, 2.0}, {kScaleLog, 0.0, 1.0}, {kScaleSquare, 6.0, 2.0}},
      {0.0, 1.0});
}

// Exactly representable values in -1 .. 1 (multiples of 1/8), so the corpus bytes
// never depend on a math library.
double Weight(int seed, int k) { return static_cast<double>((k * 37 + seed * 11) % 17 - 8) / 8.0; }

// Positive widths, multiples of 1/4.
double Width(int seed, int k) { return 0.5 + static_cast<double>((k * 5 + seed) % 7) / 4.0; }

// The activation parameter a corpus neuron of the code gets.
double ActParam(std::int32_t code) {
  switch (code) {
    case kActRectifier: return 0.01;
    case kActLeakyRectifier: return 0.1;
    case kActLeakyRectifier3: return 0.25;
    case kActExpLinear: return 1.0;
    case kActScaledExpLinear: return 3.0;  // ignored by the code
    case kActLogistic: return 1.5;
    case kActTanh: return 0.8;
    case kActArctan: return 1.2;
    case kActSoftplus: return 2.0;
    default: return 0.5;
  }
}

void PutScaler(PackBuffer& out, const ScalerShape& s) {
  out.PutInt(s.type);
  out.PutDouble(s.offset);
  out.PutDouble(s.scale);
}

// The header every blob opens with: the kind, version 100, the counts, then a
// scaler record for each input and each output.
void PutHeader(PackBuffer& out, std::int32_t fnn_type, const std::vector<std::int32_t>& input_types,
               const std::vector<std::int32_t>& output_types) {
  out.PutInt(fnn_type);
  out.PutInt(100);
  out.PutInt(static_cast<std::int32_t>(input_types.size()));
  out.PutInt(static_cast<std::int32_t>(output_types.size()));
  for (std::int32_t t : input_types) PutScaler(out, InputScaler(t));
  for (std::int32_t t : output_types) PutScaler(out, OutputScaler(t));
}

struct MlpShape {
  std::string name;                         // file stem
  std::vector<std::int32_t> input_types;    // one scaler type per input
  std::vector<std::int32_t> output_types;   // one scaler type per output
  std::vector<std::vector<std::int32_t>> layers;  // activation codes per layer
  int seed;                                 // weight pattern
};

CorpusModel MakeMlp(const MlpShape& shape) {
  const int ninp = static_cast<int>(shape.input_types.size());
  const int noutp = static_cast<int>(shape.output_types.size());
  auto pack = [&](PackBuffer& out) {
    PutHeader(out, kModelMLP, shape.input_types, shape.output_types);
    out.PutInt(static_cast<std::int32_t>(shape.layers.size()));
    int nin = ninp;
    int k = 0;
    for (const auto& codes : shape.layers) {
      const int nneuron = static_cast<int>(codes.size());
      out.PutInt(nin);
      out.PutInt(nneuron);
      out.PutInts(nneuron, codes.data());
      for (std::int32_t c : codes) out.PutDouble(ActParam(c));
      for (int w = 0; w < nneuron * (nin + 1); ++w) out.PutDouble(Weight(shape.seed, k++));
      nin = nneuron;
    }
  };
  return {shape.name, ninp, noutp, PackedBlob(pack)};
}

struct RbfShape {
  std::string name;                        // file stem
  std::vector<std::int32_t> input_types;   // one scaler type per input
  std::vector<std::int32_t> output_types;  // one scaler type per output
  std::int32_t nbasis;                     // basis functions
  std::int32_t normalized;                 // flag as stored
  std::int32_t has_bias;                   // flag as stored
  std::int32_t has_linear;                 // flag as stored
  std::int32_t adapt_width;                // stored, not used by Predict
  double width_factor;                     // global width factor
  int seed;                                // value pattern
};

CorpusModel MakeRbf(const RbfShape& shape) {
  const int ninp = static_cast<int>(shape.input_types.size());
  const int noutp = static_cast<int>(shape.output_types.size());
  const int nterm = shape.nbasis + (shape.has_linear != 0 ? ninp : 0);
  const int nrowlen = nterm + (shape.has_bias != 0 ? 1 : 0);
  auto pack = [&](PackBuffer& out) {
    PutHeader(out, kModelRBF, shape.input_types, shape.output_types);
    out.PutInt(shape.nbasis);
    out.PutInt(shape.normalized);
    out.PutInt(shape.has_bias);
    out.PutInt(shape.has_linear);
    out.PutInt(shape.adapt_width);
    out.PutInt(0);                // cluster_xy
    out.PutInt(1 + shape.seed % 4);  // width_method
    out.PutInt(7 + shape.seed);    // spare_option
    out.PutDouble(shape.width_factor);
    out.PutDouble(0.25);          // width_factor_min
    out.PutDouble(shape.adapt_width != 0 ? 4.0 : 0.25);  // width_factor_max
    out.PutInt(nterm);
    out.PutInt(nrowlen);
    int k = 0;
    for (int i = 0; i < shape.nbasis * ninp; ++i) out.PutDouble(Weight(shape.seed + 3, k++));
    for (int i = 0; i < shape.nbasis; ++i) out.PutDouble(Width(shape.seed, i));
    for (int i = 0; i < noutp * nrowlen; ++i) out.PutDouble(Weight(shape.seed, k++));
    out.PutDouble(-123.5);        // the spare weight
  };
  return {shape.name, ninp, noutp, PackedBlob(pack)};
}

void StoreU32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void StoreU64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

double LoadDouble(const std::uint8_t* data, std::size_t size, std::size_t at) {
  unsigned char bytes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < 8 && at + i < size; ++i) bytes[i] = data[at + i];
  std::uint64_t u = 0;
  for (int i = 7; i >= 0; --i) u = (u << 8) | bytes[i];
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

}  // namespace

std::vector<CorpusModel> CorpusModels() {
  std::vector<CorpusModel> models;

  // One model per activation code: a hidden layer and the last layer of that
  // code (codes 7 and 8 are rescaled only in the last layer).
  const std::int32_t codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1};
  int seed = 1;
  for (std::int32_t c : codes) {
    std::string name = "mlp_act_";
    if (c < 0) name += 'm';
    name += std::to_string(c < 0 ? -c : c);
    models.push_back(MakeMlp({name, {0, 0}, {0, 0}, {{c, c, c}, {c, c}}, seed++}));
  }
  // One model per scaler type, on every input and output, with mixed codes.
  const std::int32_t scaler_types[] = {0, 1, 2, 3, 9};
  for (std::int32_t t : scaler_types) {
    models.push_back(MakeMlp({"mlp_scaler_" + std::to_string(t), {t, t, t}, {t, t},
                              {{6, 7, 9, 1}, {0, 8}}, seed++}));
  }
  // Several layers, every code and every scaler type in one network.
  models.push_back(MakeMlp({"mlp_deep", {0, 1, 2, 3}, {0, 2, 3},
                            {{0, 1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, -2}, {7, 8, 6}}, seed++}));
  models.push_back(MakeMlp({"mlp_tiny", {0}, {0}, {{0}}, seed++}));

  // Every combination of normalized, has_bias and has_linear.
  for (int flags = 0; flags < 8; ++flags) {
    const std::int32_t normalized = flags & 1;
    const std::int32_t bias = (flags >> 1) & 1;
    const std::int32_t linear = (flags >> 2) & 1;
    std::string name = "rbf_n" + std::to_string(normalized) + "_b" + std::to_string(bias) +
                       "_l" + std::to_string(linear);
    models.push_back(MakeRbf({name, {0, 0}, {0, 0}, 3, normalized, bias, linear, flags % 2,
                              1.0 + flags / 4.0, seed++}));
  }
  // Flags are tested for nonzero, not for 1.
  models.push_back(MakeRbf({"rbf_flags_odd", {0, 0}, {0}, 2, 5, -1, 3, 2, 0.5, seed++}));
  for (std::int32_t t : scaler_types) {
    models.push_back(
        MakeRbf({"rbf_scaler_" + std::to_string(t), {t, t}, {t}, 2, 1, 1, 1, 0, 1.0, seed++}));
  }
  models.push_back(MakeRbf({"rbf_single_basis", {0}, {0}, 1, 1, 0, 0, 0, 1.0, seed++}));
  return models;
}

std::vector<unsigned char> ModelFile(const std::vector<unsigned char>& blob) {
  std::vector<unsigned char> file(4 + blob.size());
  StoreU32(file.data(), static_cast<std::uint32_t>(blob.size()));
  std::memcpy(file.data() + 4, blob.data(), blob.size());
  return file;
}

PredictInput DecodePredictInput(const std::uint8_t* data, std::size_t size,
                                const std::vector<CorpusModel>& models) {
  PredictInput input;
  input.model = size > 0 ? data[0] % models.size() : 0;
  input.with_offsets = size > 1 && (data[1] & 1) != 0;
  const CorpusModel& m = models[input.model];
  std::size_t at = 2;
  for (int i = 0; i < m.ninp; ++i, at += 8) input.x.push_back(LoadDouble(data, size, at));
  for (int j = 0; j < m.noutp; ++j, at += 8) input.offsets.push_back(LoadDouble(data, size, at));
  return input;
}

std::vector<unsigned char> EncodePredictInput(const PredictInput& input) {
  std::vector<unsigned char> bytes(2 + 8 * (input.x.size() + input.offsets.size()));
  bytes[0] = static_cast<unsigned char>(input.model);
  bytes[1] = input.with_offsets ? 1 : 0;
  std::size_t at = 2;
  for (const auto* values : {&input.x, &input.offsets}) {
    for (double v : *values) {
      std::uint64_t u;
      std::memcpy(&u, &v, sizeof u);
      StoreU64(bytes.data() + at, u);
      at += 8;
    }
  }
  return bytes;
}

std::vector<std::vector<double>> SampleInputs(const CorpusModel& model, int count) {
  const double special[] = {-1.0, 0.0, -0.0, 1e300, -1e300, std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(), 5e-324};
  std::vector<std::vector<double>> samples;
  for (int s = 0; s < count; ++s) {
    std::vector<double> x(static_cast<std::size_t>(model.ninp));
    for (int i = 0; i < model.ninp; ++i) {
      // The first three quarters lie in 0.25 .. 4, the rest cycles through values
      // outside the transforms' domains and non-finite ones.
      if (s < count - count / 4) {
        x[static_cast<std::size_t>(i)] = 0.25 + static_cast<double>((s * 7 + i * 3) % 16) / 4.0;
      } else {
        x[static_cast<std::size_t>(i)] = special[(s + i) % 8];
      }
    }
    samples.push_back(x);
  }
  return samples;
}

std::vector<CorpusFile> CorpusFiles() {
  std::vector<CorpusFile> files;
  const std::vector<CorpusModel> models = CorpusModels();
  for (std::size_t m = 0; m < models.size(); ++m) {
    const CorpusModel& model = models[m];
    files.push_back({"blob/" + model.name, model.blob});
    files.push_back({"file/" + model.name + ".fnn", ModelFile(model.blob)});
    const auto samples = SampleInputs(model, 4);
    // In-domain with and without offsets, then the values outside the domains.
    const int picks[][2] = {{0, 0}, {1, 1}, {3, 1}};
    int k = 0;
    for (const auto& pick : picks) {
      PredictInput input;
      input.model = m;
      input.with_offsets = pick[1] != 0;
      input.x = samples[static_cast<std::size_t>(pick[0])];
      for (int j = 0; j < model.noutp; ++j) input.offsets.push_back(0.5 * j - 1.0);
      files.push_back({"predict/" + model.name + "_" + std::to_string(k++), EncodePredictInput(input)});
    }
  }
  return files;
}

}  // namespace fnn_corpus
