// The compiled MLP: packing, the plain forms and the choice of path.
//
// Work buffer, in doubles: one row takes the scaled inputs (widest) and two value
// buffers (widest each); many rows take kBatchRows times as much, then one row of
// scratch for the scaling and unscaling of each row.
#include "mlp/mlp_compiled.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fnn/model.hpp>

#include "mlp/activation.hpp"
#include "model/blob_reader.hpp"
#include "model/unit_scalers.hpp"
#include "util/simd.hpp"

namespace fnn::mlp {

namespace {

// Packs a checked network's weights into padded blocks of eight neurons and evaluates rows from
// that packed form. An evaluation scales the inputs, runs the layers in the plain, AVX2 or AVX-512
// form that the current SIMD level selects, then unscales and adds any offsets. Check has to run
// before the work size is computed or the object is built, since both dereference the layers.
// Evaluation is const and keeps its intermediate values in the caller's work buffer, while Repack
// overwrites the shared weights in place.
constexpr std::size_t kAlignDoubles = 8;  // 64 bytes: one cache line, one AVX-512 vector

class CompiledMLP final : public CompiledModel {
 public:
  CompiledMLP(const MLP_FNN& network, std::size_t work);
  static std::size_t WorkSize(const MLP_FNN& network);
  // Copies the network's weights into their packed places again: the network
  // must be the one compiled, or one of its shape and codes.
  void Repack(const MLP_FNN& network);

  int Predict(const double* x, double* y, double* work, const double* offsets) const override;
  int PredictRows(const double* x, std::size_t rows, double* y, std::int32_t* status, double* work,
                  const double* offsets, bool offsets_per_row) const override;

 private:
  // The last layer's values of one row of scaled inputs u (the plain form).
  const double* PlainRow(const double* u, double* a, double* b) const;
  // Unscales z (noutp values) into y and adds the offsets: the tail of Predict.
  int Finish(const double* z, double* y, const double* offsets) const;

  CompiledScalers input_scalers_;
  CompiledScalers output_scalers_;
  // The pointers in layers_ lead into storage_, codes_ and flags_, and net_ points at layers_, so
  // none of these vectors may be resized once the constructor is done.
  std::vector<double> storage_;  // every weight and parameter, one block (aligned within)
  std::vector<std::int32_t> codes_;
  std::vector<std::uint8_t> flags_;
  std::vector<PackedLayer> layers_;
  PackedNet net_{};
};

// Layer widths are rounded up to whole blocks because the vector forms write sums for padding
// neurons too: 10 neurons need (10 + 7) / 8 * 8 = 16 places. The input count is taken as it is,
// since inputs are not padded.
int Widest(const MLP_FNN& network) {
  int widest = network.ninp;
  for (int l = 0; l < network.nlayer; ++l) {
    const int n = network.layers[static_cast<std::size_t>(l)]->nneuron;
    widest = std::max(widest, (n + kBlock - 1) / kBlock * kBlock);
  }
  return widest;
}

// Throws std::invalid_argument at the first mismatch. The packing code indexes weights, codes and
// parameters without bounds checks, so it relies on the sizes established here.
void Check(const MLP_FNN& network) {
  auto fail = [](const std::string& what) { throw std::invalid_argument("fnn::Compile: " + what); };
  if (network.nlayer < 1 || network.layers.size() != static_cast<std::size_t>(network.nlayer)) {
    fail("the network has no layers");
  }
  int previous = network.ninp;
  for (int l = 0; l < network.nlayer; ++l) {
    const MLP_Layer* layer = network.layers[static_cast<std::size_t>(l)].get();
    if (layer == nullptr) fail("layer " + std::to_string(l) + " was not added");
    // A zero or negative neuron count becomes 0 and is rejected below, rather than wrapping to a
    // huge unsigned size.
    const std::size_t n = layer->nneuron > 0 ? static_cast<std::size_t>(layer->nneuron) : 0;
    // Each layer must take exactly what the one before it delivers, starting from the network's
    // inputs, and hold nin + 1 weights per neuron, the bias first.
    if (n == 0 || layer->nin != previous || layer->act.size() != n || layer->act_param.size() != n ||
        layer->weights.size() != n * (static_cast<std::size_t>(layer->nin) + 1)) {
      fail("layer " + std::to_string(l) + " does not fit the network");
    }
    previous = layer->nneuron;
  }
  if (previous != network.noutp) fail("the last layer's neurons differ from the outputs");
  if (network.input_scalers.size() < static_cast<std::size_t>(network.ninp) ||
      network.output_scalers.size() < static_cast<std::size_t>(network.noutp)) {
    fail("the scalers are missing");
  }
}

// A layer's weights into its packed block. Block by block, input by input: eight
// row streams read in order and the block written in order (the padding
// neurons' weights stay as they are: 0).
void PackWeights(const MLP_Layer& layer, double* weights) {
  const int n = layer.nneuron;
  const int nblock = (n + kBlock - 1) / kBlock;
  const std::size_t group = static_cast<std::size_t>(layer.nin) + 1;
  for (int blk = 0; blk < nblock; ++blk) {
    const int first = blk * kBlock;
    const int count = std::min(kBlock, n - first);
    const double* row = layer.weights.data() + static_cast<std::size_t>(first) * group;
    double* to = weights + static_cast<std::size_t>(blk) * group * kBlock;
    if (count == kBlock) {
      for (std::size_t k = 0; k < group; ++k) {
        // This transposes neuron rows into groups of one weight index. With nin = 2 (group = 3),
        // weight 2 of neuron 9 is read at 8 * 3 + 1 * 3 + 2 = 29 and written at 1 * 3 * 8 + 2 * 8
        // + 1 = 41.
        for (std::size_t i = 0; i < static_cast<std::size_t>(kBlock); ++i) to[k * kBlock + i] = row[i * group + k];
      }
    } else {
      for (std::size_t k = 0; k < group; ++k) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) to[k * kBlock + i] = row[i * group + k];
      }
    }
  }
}

// Sized for the batch path, the larger user: with 3 inputs, 2 outputs and a widest of 16 it is 3 *
// 16 * 16 + 3 = 771 doubles. Predict uses only the first 3 * widest of them.
std::size_t CompiledMLP::WorkSize(const MLP_FNN& network) {
  const std::size_t widest = static_cast<std::size_t>(Widest(network));
  const std::size_t scratch = static_cast<std::size_t>(std::max(network.ninp, network.noutp));
  return 3 * widest * kBatchRows + scratch;
}

CompiledMLP::CompiledMLP(const MLP_FNN& network, std::size_t work)
    : CompiledModel(kModelMLP, network.ninp, network.noutp, work),
      input_scalers_(network.input_scalers.data(), network.ninp),
      output_scalers_(network.output_scalers.data(), network.noutp) {
  // Sizes first, so that the block is allocated once.
  std::size_t doubles = 0;
  std::size_t codes = 0;
  std::size_t flags = 0;
  for (int l = 0; l < network.nlayer; ++l) {
    const MLP_Layer& layer = *network.layers[static_cast<std::size_t>(l)];
    const std::size_t nblock = (static_cast<std::size_t>(layer.nneuron) + kBlock - 1) / kBlock;
    // Each block takes nin + 1 groups of weights and one group of activation parameters, hence nin
    // + 2. The extra kAlignDoubles covers what align() may skip before the layer: 3 inputs and 10
    // neurons reserve 2 * 8 * 5 + 8 = 88.
    doubles += nblock * kBlock * (static_cast<std::size_t>(layer.nin) + 2) + kAlignDoubles;
    codes += nblock * kBlock;
    // Two flags for the block's groups of four and one for the whole block.
    flags += nblock * 3;
  }
  // Filled at once: a large model's block then comes in large pages.
  ResizeForReading(storage_, doubles + kAlignDoubles);
  // Codes and flags get their final size before the cursors are taken, so the raw pointers stored
  // in each PackedLayer stay valid.
  codes_.assign(codes, 0);
  flags_.assign(flags, 0);
  double* cursor = storage_.data();
  std::int32_t* code_cursor = codes_.data();
  std::uint8_t* flag_cursor = flags_.data();
  auto align = [&] {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(cursor);
    const std::uintptr_t misfit = at % (kAlignDoubles * sizeof(double));
    // Moves the cursor to the next 64-byte boundary: an address 16 bytes past one skips (64 - 16)
    // / 8 = 6 doubles.
    if (misfit != 0) cursor += (kAlignDoubles * sizeof(double) - misfit) / sizeof(double);
  };
  for (int l = 0; l < network.nlayer; ++l) {
    const MLP_Layer& layer = *network.layers[static_cast<std::size_t>(l)];
    const int n = layer.nneuron;
    const int nblock = (n + kBlock - 1) / kBlock;
    const std::size_t group = static_cast<std::size_t>(layer.nin) + 1;
    PackedLayer packed{};
    packed.nin = layer.nin;
    packed.n = n;
    packed.nblock = nblock;
    align();
    double* weights = cursor;
    PackWeights(layer, weights);
    cursor += static_cast<std::size_t>(nblock) * group * kBlock;
    double* param = cursor;
    std::int32_t* act = code_cursor;
    for (int j = 0; j < nblock * kBlock; ++j) {
      // Padding places repeat the last neuron: with 10 neurons, places 10 to 15 take the code and
      // parameter of neuron 9. Padding therefore never breaks the uniformity of a group, and a
      // partly filled block can still use the vector activation.
      const int from = std::min(j, n - 1);
      param[j] = layer.act_param[static_cast<std::size_t>(from)];
      act[j] = layer.act[static_cast<std::size_t>(from)];
    }
    cursor += static_cast<std::size_t>(nblock) * kBlock;
    code_cursor += static_cast<std::size_t>(nblock) * kBlock;
    std::uint8_t* uniform4 = flag_cursor;
    std::uint8_t* uniform8 = flag_cursor + 2 * nblock;
    for (int g = 0; g < 2 * nblock; ++g) {
      const std::int32_t* c = act + 4 * g;
      uniform4[g] = c[0] == c[1] && c[0] == c[2] && c[0] == c[3] ? 1 : 0;
    }
    for (int b = 0; b < nblock; ++b) {
      // Two uniform halves are not enough, since each may have its own code; comparing the first
      // code of both halves settles it.
      uniform8[b] = uniform4[2 * b] != 0 && uniform4[2 * b + 1] != 0 && act[8 * b] == act[8 * b + 4] ? 1 : 0;
    }
    flag_cursor += static_cast<std::size_t>(nblock) * 3;
    packed.weights = weights;
    packed.param = param;
    packed.act = act;
    packed.uniform4 = uniform4;
    packed.uniform8 = uniform8;
    layers_.push_back(packed);
  }
  net_.ninp = network.ninp;
  net_.noutp = network.noutp;
  net_.nlayer = network.nlayer;
  net_.widest = Widest(network);
  net_.small = true;
  // In a small network every layer after the first has at most eight inputs, because the layer
  // before it is a single block. That lets the AVX-512 form pass values on in one register.
  for (const PackedLayer& layer : layers_) net_.small = net_.small && layer.nblock == 1 && layer.uniform8[0] != 0;
  // Taken after the last push_back, because growth of layers_ would move its elements.
  net_.layers = layers_.data();
}

// Only weights and biases are copied; activation parameters and codes keep their values from
// construction. The layer count and shapes are not checked again here.
void CompiledMLP::Repack(const MLP_FNN& network) {
  for (int l = 0; l < network.nlayer; ++l) {
    // The packed block lies in storage_, which this object owns and may write.
    PackWeights(*network.layers[static_cast<std::size_t>(l)],
                const_cast<double*>(layers_[static_cast<std::size_t>(l)].weights));
  }
}

const double* CompiledMLP::PlainRow(const double* u, double* a, double* b) const {
  const double* in = u;
  double* out = a;
  for (int l = 0; l < net_.nlayer; ++l) {
    const PackedLayer& layer = layers_[static_cast<std::size_t>(l)];
    const bool last_layer = l + 1 == net_.nlayer;
    const std::size_t group = static_cast<std::size_t>(layer.nin) + 1;
    for (int blk = 0; blk < layer.nblock; ++blk) {
      const double* w = layer.weights + static_cast<std::size_t>(blk) * group * kBlock;
      // Eight sums side by side, each in input order on its own.
      double acc[kBlock];
      // Group 0 of the block holds the biases, so every sum starts from its own bias.
      for (int i = 0; i < kBlock; ++i) acc[i] = w[i];
      for (int k = 0; k < layer.nin; ++k) {
        const double uk = in[k];
        const double* wk = w + (static_cast<std::size_t>(k) + 1) * kBlock;
        for (int i = 0; i < kBlock; ++i) acc[i] = acc[i] + wk[i] * uk;
      }
      const int first = blk * kBlock;
      // Padding neurons are summed but not activated: with 10 neurons the second block covers j =
      // 8 and 9 only.
      const int end = std::min(first + kBlock, layer.n);
      for (int j = first; j < end; ++j) {
        double slope = 0;
        Activate(layer.act[j], layer.param[j], acc[j - first], last_layer, &out[j], &slope);
      }
    }
    in = out;
    // The buffers alternate so that a layer never overwrites the values it is reading, and u is
    // left intact. One layer ends in a, two in b, three in a again.
    out = out == a ? b : a;
  }
  return in;
}

int CompiledMLP::Finish(const double* z, double* y, const double* offsets) const {
  const int status = output_scalers_.Unscale(z, y);
  // Offsets are added whatever the unscaling reported.
  if (offsets != nullptr) {
    for (int j = 0; j < noutp(); ++j) y[j] = y[j] + offsets[j];
  }
  return status;
}

int CompiledMLP::Predict(const double* x, double* y, double* work, const double* offsets) const {
  const std::size_t widest = static_cast<std::size_t>(net_.widest);
  double* u = work;
  double* a = u + widest;
  double* b = a + widest;
  const int status = input_scalers_.Scale(x, u);
  // A negative scaling status ends the call before y is touched. Otherwise the status returned is
  // that of the unscaling.
  if (status < 0) return status;
  const double* z = nullptr;
  switch (simd::CurrentLevel()) {
    case simd::Level::kAvx512:
      z = ForwardRowAvx512(net_, u, a, b);
      break;
    case simd::Level::kAvx2:
      z = ForwardRowAvx2(net_, u, a, b);
      break;
    default:
      z = PlainRow(u, a, b);
      break;
  }
  return Finish(z, y, offsets);
}

int CompiledMLP::PredictRows(const double* x, std::size_t rows, double* y, std::int32_t* status, double* work,
                             const double* offsets, bool offsets_per_row) const {
  const std::size_t ni = static_cast<std::size_t>(ninp());
  const std::size_t no = static_cast<std::size_t>(noutp());
  const simd::Level level = simd::CurrentLevel();
  int first_failure = 0;
  // Rows are recorded in ascending order, so the return value is the first nonzero status: 0, -2,
  // 3 gives -2. The caller may pass a null status array and still get it.
  auto record = [&](std::size_t r, int s) {
    if (status != nullptr) status[r] = s;
    if (s != 0 && first_failure == 0) first_failure = s;
  };
  auto offsets_of = [&](std::size_t r) {
    return offsets == nullptr ? nullptr : offsets_per_row ? offsets + r * no : offsets;
  };
  // Without vector forms the rows go one by one through Predict, all reusing the same work buffer.
  if (level == simd::Level::kPlain) {
    for (std::size_t r = 0; r < rows; ++r) record(r, Predict(x + r * ni, y + r * no, work, offsets_of(r)));
    return first_failure;
  }
  const std::size_t block = static_cast<std::size_t>(net_.widest) * kBatchRows;
  double* u = work;
  double* a = u + block;
  double* b = a + block;
  double* scratch = b + block;
  int scaled[kBatchRows];
  for (std::size_t r0 = 0; r0 < rows; r0 += kBatchRows) {
    // The last batch may be partial: 35 rows run as 16, 16 and 3.
    const std::size_t count = std::min<std::size_t>(kBatchRows, rows - r0);
    for (std::size_t i = 0; i < count; ++i) {
      scaled[i] = input_scalers_.Scale(x + (r0 + i) * ni, scratch);
      // Scaling yields one contiguous row, while the batch forms want each input's sixteen rows
      // side by side, so row i is spread into lane i. A row that failed to scale still occupies
      // its lane, which cannot affect the others because lanes are never mixed.
      for (std::size_t k = 0; k < ni; ++k) u[k * kBatchRows + i] = scratch[k];
    }
    // Rows beyond the last run on zeros; their values are never read.
    for (std::size_t i = count; i < kBatchRows; ++i) {
      for (std::size_t k = 0; k < ni; ++k) u[k * kBatchRows + i] = 0.0;
    }
    const double* z =
        level == simd::Level::kAvx512 ? ForwardBatchAvx512(net_, u, a, b) : ForwardBatchAvx2(net_, u, a, b);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t r = r0 + i;
      if (scaled[i] < 0) {
        record(r, scaled[i]);
        // The outputs of a row that failed to scale stay untouched, as in Predict.
        continue;
      }
      // Gathers lane i back into a contiguous row for Finish. The scratch row can be reused
      // because the scaled inputs were already copied into u, and it is long enough for either
      // inputs or outputs.
      for (std::size_t j = 0; j < no; ++j) scratch[j] = z[j * kBatchRows + i];
      record(r, Finish(scratch, y + r * no, offsets_of(r)));
    }
  }
  return first_failure;
}

}  // namespace

std::shared_ptr<const CompiledModel> CompileMLP(const MLP_FNN& network) {
  Check(network);
  return std::make_shared<const CompiledMLP>(network, CompiledMLP::WorkSize(network));
}

RepackedMlp::RepackedMlp(const MLP_FNN& network) : network_(network) {
  Check(network);
  auto compiled = std::make_shared<CompiledMLP>(network, CompiledMLP::WorkSize(network));
  // The closure shares ownership of the same object that compiled_ exposes as const, so a refresh
  // is seen by everyone holding that pointer. The capture copies the pointer, which is why it may
  // be moved from afterwards.
  repack_ = [compiled](const MLP_FNN& net) { compiled->Repack(net); };
  compiled_ = std::move(compiled);
}

void RepackedMlp::Refresh() { repack_(network_); }

}  // namespace fnn::mlp
