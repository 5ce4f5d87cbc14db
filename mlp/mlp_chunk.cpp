// The chunk passes: the plain forms and the passes that choose among the forms.
#include "mlp/mlp_chunk.hpp"

#include <algorithm>
#include <cstddef>

#include <fnn/model.hpp>

#include "mlp/mlp_chunk_kernels.hpp"
#include "util/simd.hpp"

namespace fnn::mlp {

// The plain forms run the shared kernels with double as the lane type, and ChunkPass chooses
// between them and the AVX2 and AVX-512 forms by the current SIMD level. A forward pass scales the
// input rows, carries them through the layers and unscales the last layer's values, keeping
// inputs, values and slopes in its buffers. The backward pass reads those buffers to turn output
// derivatives into weight gradients, so it must follow the forward pass of the same chunk, with
// the weights unchanged in between. Buffers are laid out neuron by neuron, with row r of neuron j
// at j * stride + r.
void ChunkForwardPlain(const ChunkLayer& layer, const double* u, std::size_t stride, bool last_layer, double* slopes,
                       double* values) {
  ForwardLayer<double>(layer, u, stride, last_layer, slopes, values);
}

void ChunkBackPlain(const ChunkLayer& layer, const double* gsums, std::size_t stride, double* v) {
  BackLayer<double>(layer, gsums, stride, v);
}

void ChunkProductsPlain(const double* a, const double* b, std::size_t count, double* out) {
  Products<double>(a, b, count, out);
}

void ChunkScalePlain(double* v, std::size_t count, double offset, double scale) {
  ScaleColumn<double>(v, count, offset, scale);
}

void ChunkAccumulatePlain(const ChunkLayer& layer, const double* gsums, std::size_t stride, const double* ut,
                          std::size_t rows, bool from_zero, double* g) {
  AccumulateLayer<double>(layer, gsums, stride, ut, rows, from_zero, g);
}

// Updates w in place and returns the largest square among the new weights, or 0 when n is 0. With
// h = 0.5, w = 2 and s = 1 the weight becomes 2 and its square is 4. A NaN square fails the
// comparison, so it does not show in the result.
double StepWeightsPlain(double h, const double* s, std::size_t n, double* w) {
  double most = 0;
  for (std::size_t k = 0; k < n; ++k) {
    w[k] = h * w[k] + s[k];
    const double q = w[k] * w[k];
    most = q > most ? q : most;
  }
  return most;
}

double LargestSquarePlain(const double* w, std::size_t n) {
  double most = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const double q = w[k] * w[k];
    most = q > most ? q : most;
  }
  return most;
}

namespace {

// Whether no scaler has a transform (each is then the affine step alone).
bool IdentityScalers(const std::vector<Scaler>& scalers) {
  for (const Scaler& s : scalers) {
    // Any other type counts as affine, and an empty list gives true.
    if (s.type == kScaleSqrt || s.type == kScaleLog || s.type == kScaleSquare) return false;
  }
  return true;
}

}  // namespace

// The per-layer lists get their length here and Forward loops over that length, so nlayer must
// already be final. The buffers inside them are sized by Forward.
ChunkPass::ChunkPass(const MLP_FNN& network) : net_(network) {
  layers_.resize(static_cast<std::size_t>(net_.nlayer));
  slopes_.resize(layers_.size());
  values_.resize(layers_.size());
  transposed_.resize(layers_.size());
}

void ChunkPass::Forward(const double* const* x, std::size_t rows, double* y, int* status) {
  const simd::Level level = simd::CurrentLevel();
  const std::size_t ninp = static_cast<std::size_t>(net_.ninp);
  const std::size_t noutp = static_cast<std::size_t>(net_.noutp);
  rows_ = rows;
  // Rounds the row count up to whole vectors: if kChunkLanes were 8, 10 rows would give a stride
  // of 16.
  stride_ = (rows + kChunkLanes - 1) / kChunkLanes * kChunkLanes;
  // rows_ is already 0 here, so a Backward after an empty chunk returns at once too.
  if (rows == 0) return;
  std::size_t widest = std::max(ninp, noutp);
  for (std::size_t l = 0; l < layers_.size(); ++l) {
    const MLP_Layer& layer = *net_.layers[static_cast<int>(l)];
    // The pointers are taken afresh on each call, and Backward reuses them, so the layers' arrays
    // must not be reallocated between the two passes.
    layers_[l] = ChunkLayer{layer.nin, layer.nneuron, layer.weights.data(), layer.act_param.data(), layer.act.data()};
    const std::size_t size = static_cast<std::size_t>(layer.nneuron) * stride_;
    // Buffers only grow, so a shorter chunk reuses them. Slopes and values are always resized
    // together, which lets one test serve both.
    if (slopes_[l].size() < size) {
      slopes_[l].resize(size);
      values_[l].resize(size);
    }
    // The gradient buffers hold a layer's outputs at one step and its inputs at another, so they
    // need room for the wider of the two.
    widest = std::max(widest, static_cast<std::size_t>(std::max(layer.nin, layer.nneuron)));
  }
  if (inputs_.size() < ninp * stride_) inputs_.resize(ninp * stride_);
  if (grad_a_.size() < widest * stride_) {
    grad_a_.resize(widest * stride_);
    grad_b_.resize(widest * stride_);
  }
  for (std::size_t l = 0; l < layers_.size(); ++l) {
    const std::size_t width = ChunkInputWidth(layers_[l].nin);
    std::vector<double>& t = transposed_[l];
    // Column 0 of each transposed row is the constant 1.0 that multiplies the bias. It is written
    // only when the buffer grows; the plain transpose in Backward fills from column 1 on and
    // leaves it in place.
    if (t.size() < width * stride_) {
      t.assign(width * stride_, 0.0);
      for (std::size_t r = 0; r < stride_; ++r) t[r * width] = 1.0;
    }
  }
  scratch_.resize(widest);

  // Scaled inputs; the rows past the count repeat the last row. Without
  // transforms, a column of rows at a time in vector lanes, each value as
  // ScaleValues takes it (its status 0).
  const bool identity = IdentityScalers(net_.input_scalers);
  if (identity) {
    for (std::size_t r = 0; r < stride_; ++r) {
      // With 5 rows and a stride of 8, rows 5 to 7 read x[4], so the padding lanes compute on real
      // inputs instead of leftovers.
      const double* row = x[std::min(r, rows - 1)];
      for (std::size_t k = 0; k < ninp; ++k) inputs_[k * stride_ + r] = row[k];
    }
    for (std::size_t r = 0; r < rows; ++r) status[r] = 0;
    for (std::size_t k = 0; k < ninp; ++k) {
      const Scaler& s = net_.input_scalers[k];
      double* column = inputs_.data() + k * stride_;
      switch (level) {
        case simd::Level::kAvx512:
          ChunkScaleAvx512(column, stride_, s.offset, s.scale);
          break;
        case simd::Level::kAvx2:
          ChunkScaleAvx2(column, stride_, s.offset, s.scale);
          break;
        default:
          ChunkScalePlain(column, stride_, s.offset, s.scale);
          break;
      }
    }
  }
  for (std::size_t r = 0; r < stride_ && !identity; ++r) {
    const std::size_t from = std::min(r, rows - 1);
    const int st = ScaleValues(net_.ninp, net_.input_scalers.data(), x[from], scratch_.data());
    // Padding rows repeat the last row, and status has no entry for them.
    if (r < rows) status[r] = st;
    for (std::size_t k = 0; k < ninp; ++k) inputs_[k * stride_ + r] = scratch_[k];
  }

  const double* u = inputs_.data();
  for (std::size_t l = 0; l < layers_.size(); ++l) {
    const bool last_layer = l + 1 == layers_.size();
    double* slopes = slopes_[l].data();
    double* values = values_[l].data();
    switch (level) {
      case simd::Level::kAvx512:
        ChunkForwardAvx512(layers_[l], u, stride_, last_layer, slopes, values);
        break;
      case simd::Level::kAvx2:
        ChunkForwardAvx2(layers_[l], u, stride_, last_layer, slopes, values);
        break;
      default:
        ChunkForwardPlain(layers_[l], u, stride_, last_layer, slopes, values);
        break;
    }
    // This layer's values are the next layer's inputs; after the loop u points at the last layer's
    // values.
    u = values;
  }

  if (IdentityScalers(net_.output_scalers)) {
    // Each value as UnscaleValues takes it (its status 0), output by output.
    for (std::size_t j = 0; j < noutp; ++j) {
      const double scale = net_.output_scalers[j].scale, offset = net_.output_scalers[j].offset;
      const double* column = u + j * stride_;
      for (std::size_t r = 0; r < rows; ++r) y[r * noutp + j] = column[r] * scale + offset;
    }
    // Leaves each row's input status as the final one.
    return;
  }
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t j = 0; j < noutp; ++j) scratch_[j] = u[j * stride_ + r];
    const int st = UnscaleValues(net_.noutp, net_.output_scalers.data(), scratch_.data(), y + r * noutp);
    // A negative status from input scaling is kept; otherwise the unscaling status replaces it.
    if (status[r] >= 0) status[r] = st;
  }
}

// Each group of group_rows rows gets its own gradient, group_stride doubles apart in g; a
// group_rows of 0 makes the whole chunk one group.
void ChunkPass::Backward(const double* dy, std::size_t group_rows, double* g, std::size_t group_stride,
                         bool from_zero) {
  if (rows_ == 0) return;
  if (group_rows == 0) group_rows = rows_;
  const simd::Level level = simd::CurrentLevel();
  const std::size_t noutp = static_cast<std::size_t>(net_.noutp);
  const std::size_t nlayer = layers_.size();
  // Starts as the total parameter count and is lowered layer by layer to each layer's offset in g.
  // For 3 inputs and layers of 4 and 2 neurons the total is 16 + 10 = 26, and the offsets are 16,
  // then 0.
  std::size_t param = 0;
  for (const ChunkLayer& layer : layers_) {
    param += static_cast<std::size_t>(layer.n) * (static_cast<std::size_t>(layer.nin) + 1);
  }

  // Output stage: from the caller's output units to the last layer's values.
  double* gvalues = grad_b_.data();
  if (IdentityScalers(net_.output_scalers)) {
    // The derivative of an identity scaler's unscaling is its scale.
    for (std::size_t j = 0; j < noutp; ++j) {
      const double scale = net_.output_scalers[j].scale;
      // Padding rows get 0 because dy has no entries for them, while the products below run over
      // the full stride.
      for (std::size_t r = 0; r < stride_; ++r) gvalues[j * stride_ + r] = r < rows_ ? scale * dy[r * noutp + j] : 0.0;
    }
  } else {
    const double* values = values_[nlayer - 1].data();
    for (std::size_t j = 0; j < noutp; ++j) {
      for (std::size_t r = 0; r < stride_; ++r) {
        double s = 0;
        if (r < rows_) net_.output_scalers[j].UnscaleWithDerivative(values[j * stride_ + r], nullptr, &s);
        gvalues[j * stride_ + r] = r < rows_ ? s * dy[r * noutp + j] : 0.0;
      }
    }
  }

  double* gsums = grad_a_.data();
  for (std::size_t l = nlayer; l-- > 0;) {
    const ChunkLayer& layer = layers_[l];
    const std::size_t n = static_cast<std::size_t>(layer.n);
    const std::size_t nin = static_cast<std::size_t>(layer.nin);
    param -= n * (nin + 1);
    const double* slopes = slopes_[l].data();
    const double* u = l > 0 ? values_[l - 1].data() : inputs_.data();
    const std::size_t width = ChunkInputWidth(layer.nin);
    double* t = transposed_[l].data();
    switch (level) {
      case simd::Level::kAvx512:
        ChunkTransposeAvx512(u, stride_, nin, rows_, width, t);
        break;
      case simd::Level::kAvx2:
        ChunkTransposeAvx2(u, stride_, nin, rows_, width, t);
        break;
      default:
        for (std::size_t r = 0; r < rows_; ++r) {
          for (std::size_t k = 0; k < nin; ++k) t[r * width + 1 + k] = u[k * stride_ + r];
        }
        break;
    }
    switch (level) {
      case simd::Level::kAvx512:
        // Chain rule: the slope dy/da times the gradient by value gives the gradient by weighted
        // sum, for all neurons and lanes at once.
        ChunkProductsAvx512(slopes, gvalues, n * stride_, gsums);
        break;
      case simd::Level::kAvx2:
        ChunkProductsAvx2(slopes, gvalues, n * stride_, gsums);
        break;
      default:
        ChunkProductsPlain(slopes, gvalues, n * stride_, gsums);
        break;
    }
    for (std::size_t first = 0, group = 0; first < rows_; first += group_rows, ++group) {
      // The last group may be short: 10 rows in groups of 4 give 4, 4 and 2.
      const std::size_t count = std::min(group_rows, rows_ - first);
      double* into = g + group * group_stride + param;
      switch (level) {
        case simd::Level::kAvx512:
          ChunkAccumulateAvx512(layer, gsums + first, stride_, t + first * width, count, from_zero, into);
          break;
        case simd::Level::kAvx2:
          ChunkAccumulateAvx2(layer, gsums + first, stride_, t + first * width, count, from_zero, into);
          break;
        default:
          ChunkAccumulatePlain(layer, gsums + first, stride_, t + first * width, count, from_zero, into);
          break;
      }
    }
    // Overwrites gvalues with the gradient by the previous layer's values, which is safe only now
    // that the products have read it. The first layer skips this, since no gradient by the network
    // inputs is returned.
    if (l > 0) {
      switch (level) {
        case simd::Level::kAvx512:
          ChunkBackAvx512(layer, gsums, stride_, gvalues);
          break;
        case simd::Level::kAvx2:
          ChunkBackAvx2(layer, gsums, stride_, gvalues);
          break;
        default:
          ChunkBackPlain(layer, gsums, stride_, gvalues);
          break;
      }
    }
  }
}

}  // namespace fnn::mlp
