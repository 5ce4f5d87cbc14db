// MLP training support: attaching the trainer's settings, the parameter step with
// weight decay and the max-norm constraint, the weight norm, parameter addresses
// and the start of an output neuron near a target.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include <fnn/diag.hpp>
#include <fnn/mlp.hpp>

#include "mlp/activation.hpp"
#include "mlp/mlp_chunk.hpp"
#include "util/elementary.hpp"
#include "util/number_text.hpp"
#include "util/simd.hpp"

namespace fnn {

namespace {

constexpr int kMaxNormReportSwitch = 6;  // debug switch of the max-norm report
constexpr double kInitMargin = 0.01;     // how far InitOutput keeps inside a range
constexpr double kInitWeightShrink = 0.25;

// The new input weights of one neuron (StepWeights* for the level); returns the
// largest square among them.
double StepWeights(simd::Level level, double h, const double* s, std::size_t n, double* w) {
  switch (level) {
    case simd::Level::kAvx512:
      return mlp::StepWeightsAvx512(h, s, n, w);
    case simd::Level::kAvx2:
      return mlp::StepWeightsAvx2(h, s, n, w);
    default:
      return mlp::StepWeightsPlain(h, s, n, w);
  }
}

double LargestSquare(simd::Level level, const double* w, std::size_t n) {
  switch (level) {
    case simd::Level::kAvx512:
      return mlp::LargestSquareAvx512(w, n);
    case simd::Level::kAvx2:
      return mlp::LargestSquareAvx2(w, n);
    default:
      return mlp::LargestSquarePlain(w, n);
  }
}

constexpr int kStepNeurons = 64;  // neurons of a layer stepped at once

// Whether a row of n weights whose largest square is most has a squared norm,
// summed in any order, of at most limit: each of the n - 1 additions rounds up
// by a factor of at most 1 + 2^-53, so the sum is below n * most * (1 + 1e-9)
// for any n below 10^6, and DBL_MIN covers the rounding of that bound's own
// products near underflow. A NaN never passes.
bool NormWithin(std::size_t n, double most, double limit) {
  return static_cast<double>(n) * most * (1 + 1e-9) + std::numeric_limits<double>::min() <= limit;
}

}  // namespace

void MLP_FNN::SetTrainSettings(TrainSettings* settings) {
  // A null record detaches the settings and keeps the limit in force.
  if (settings != nullptr) max_norm = settings->max_norm;
  train_settings = settings;
}

void MLP_FNN::Update(const double* step, double rate) {
  // Without settings, or with a divisor of 0, the step is applied without decay.
  double h = 1.0;
  if (train_settings != nullptr && train_settings->decay_divisor != 0) {
    h = 1 - (rate * train_settings->weight_decay) / train_settings->decay_divisor;
  }
  ApplyStep(step, h);
}

void MLP_FNN::Step(const double* step, double rate, double decay) { ApplyStep(step, 1 - rate * decay); }

void MLP_FNN::ApplyStep(const double* step, double h) {
  const double limit = max_norm * max_norm;

  double largest = 0;
  int largest_layer = 0;
  int largest_neuron = 0;
  const double* s = step;
  const simd::Level level = simd::CurrentLevel();
  for (int l = 0; l < nlayer; ++l) {
    MLP_Layer& layer = *layers[l];
    const int nin = layer.nin;
    const std::size_t row = static_cast<std::size_t>(nin) + 1;
    for (int j0 = 0; j0 < layer.nneuron; j0 += kStepNeurons) {
      // Up to kStepNeurons rows at once, side by side: every value as an input
      // weight (w = h * w + s), then each bias set to its own step without decay
      // (w + s, from the value kept before). The largest square of the block,
      // biases in it, bounds each row's squared norm; only where it leaves a row
      // in doubt is that row's largest square taken, and only where that does
      // is its norm summed, a chain of additions (a row within the limit is
      // neither shrunk nor the largest one beyond it).
      const int count = std::min(kStepNeurons, layer.nneuron - j0);
      double* block = layer.weights.data() + static_cast<std::size_t>(j0) * row;
      double bias[kStepNeurons];
      for (int j = 0; j < count; ++j) bias[j] = block[static_cast<std::size_t>(j) * row];
      const double most = StepWeights(level, h, s, static_cast<std::size_t>(count) * row, block);
      for (int j = 0; j < count; ++j) {
        const std::size_t at = static_cast<std::size_t>(j) * row;
        block[at] = bias[j] + s[at];
      }
      const bool within = NormWithin(static_cast<std::size_t>(nin), most, limit);
      s += static_cast<std::size_t>(count) * row;
      if (within) continue;
      for (int j = j0; j < j0 + count; ++j) {
        double* w = layer.weights.data() + static_cast<std::size_t>(j) * row;
        if (NormWithin(static_cast<std::size_t>(nin), LargestSquare(level, w + 1, static_cast<std::size_t>(nin)),
                       limit)) {
          continue;
        }
        double q = 0;
        for (int k = 1; k <= nin; ++k) q = q + w[k] * w[k];
        if (q > largest) {
          largest = q;
          largest_layer = l;
          largest_neuron = j;
        }
        if (q > limit) {
          const double shrink = fnn::math::Sqrt(limit / q);
          for (int k = 1; k <= nin; ++k) w[k] = w[k] * shrink;
        }
      }
    }
  }
  if (largest > limit && TestDebugBit(kMaxNormReportSwitch)) {
    char shown[32];  // %.6g without the locale
    FormatNumber(fnn::math::Sqrt(largest), 6, shown, sizeof shown);
    MsgPrint(1, "   Max-norm weight constraint exceeded, layer %d neuron %d largest %s\n", largest_layer + 1,
             largest_neuron + 1, shown);
  }
}

double MLP_FNN::WeightNorm() const {
  double norm = 0;
  for (int l = 0; l < nlayer; ++l) {
    const MLP_Layer& layer = *layers[l];
    const std::size_t row = static_cast<std::size_t>(layer.nin) + 1;
    double q = 0;
    for (int j = 0; j < layer.nneuron; ++j) {
      const double* w = layer.weights.data() + static_cast<std::size_t>(j) * row;
      for (int k = 1; k <= layer.nin; ++k) q = q + w[k] * w[k];
    }
    norm = norm + (static_cast<double>(layer.nin + 1) * q) / layer.nin;
  }
  return norm;
}

double* MLP_FNN::ParamPtr(int k) {
  if (k < 0) return nullptr;
  for (int l = 0; l < nlayer; ++l) {
    MLP_Layer& layer = *layers[l];
    const int count = layer.nneuron * (layer.nin + 1);
    if (k < count) return layer.weights.data() + k;
    k -= count;
  }
  return nullptr;
}

void MLP_FNN::InitOutput(int j, double target) {
  // An index outside the outputs changes nothing rather than writing elsewhere.
  if (j < 0 || j >= noutp || nlayer < 1) return;
  MLP_Layer& layer = *layers[nlayer - 1];
  if (j >= layer.nneuron) return;
  double mapped = 0;
  if (output_scalers[j].ScaleWithDerivative(target, &mapped, nullptr) < 0) return;
  double* w = layer.weights.data() + static_cast<std::size_t>(j) * (static_cast<std::size_t>(layer.nin) + 1);
  w[0] = InverseActivation(layer.act[j], layer.act_param[j], mapped, kInitMargin);
  for (int k = 1; k <= layer.nin; ++k) w[k] = w[k] * kInitWeightShrink;
}

double InverseActivation(int code, double p, double t, double margin) {
  return mlp::WithActivation(code, [&](auto rule) { return decltype(rule)::Inverse(p, t, margin); });
}

}  // namespace fnn
