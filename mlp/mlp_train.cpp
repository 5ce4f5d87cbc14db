// MLP training support: attaching the trainer's settings, the parameter step with
// weight decay and the max-norm constraint, the weight norm, parameter addresses
// and the start of an output neuron near a target.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include <fnn/diag.hpp>
#include <fnn/mlp.hpp>

namespace fnn {

namespace {

constexpr int kMaxNormReportSwitch = 6;  // debug switch of the max-norm report
constexpr double kInitMargin = 0.01;     // how far InitOutput keeps inside a range
constexpr double kInitWeightShrink = 0.25;

constexpr double kSeluScale = 1.0507;                 // code 5, a >= 0
constexpr double kSeluAlpha = 1.67326;                // code 5, the negative side's factor
constexpr double kSeluNegScale = 1.7580942819999998;  // the double 1.0507 * 1.67326
constexpr double kPi = 3.14159265359;                 // as the code-8 inverse has always used it
constexpr double kHalfPi = 1.570796326795;

// Clamps value to [lo, hi]: the smaller of value and hi, then lo unless that is
// above lo (so a NaN ends at lo).
double Clamp(double value, double lo, double hi) {
  double c = std::min(value, hi);
  return c > lo ? c : lo;
}

// The code-9 value of the forward pass for a >= 0, in the forward pass's own form.
double SoftplusUpper(double p, double a) {
  double e = std::exp(-p * a);
  return std::log(e + 1) + a;
}

// The weighted sum a >= 0 at which the code-9 value ln(1 + e^(-p*a)) + a equals
// t > ln 2 for p != 1, where the closed form inverts a different function. The
// value is at least a and below a + ln 2 (for p > 0), so the root lies in
// [max(0, t - ln 2), t]; below the root the value is under t (also in the dip
// that p > 2 makes near 0), above it not, so bisection finds it. For p <= 0 the
// value rises from ln 2 at 0 and is at least a, so [0, t] holds the root.
double SoftplusUpperRoot(double p, double t) {
  const double ln2 = std::log(2.0);
  double lo = p > 0 ? std::max(0.0, t - ln2) : 0.0;
  double hi = t;
  // Halving a bracket of finite doubles reaches adjacent values in well under
  // 2100 steps, even for a root near 0.
  for (int i = 0; i < 2100; ++i) {
    double mid = lo + (hi - lo) * 0.5;
    if (!(mid > lo && mid < hi)) break;
    if (SoftplusUpper(p, mid) < t) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return std::fabs(SoftplusUpper(p, lo) - t) < std::fabs(SoftplusUpper(p, hi) - t) ? lo : hi;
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
  const double limit = max_norm * max_norm;

  double largest = 0;
  int largest_layer = 0;
  int largest_neuron = 0;
  const double* s = step;
  for (int l = 0; l < nlayer; ++l) {
    MLP_Layer& layer = *layers[l];
    const int nin = layer.nin;
    const std::size_t row = static_cast<std::size_t>(nin) + 1;
    for (int j = 0; j < layer.nneuron; ++j) {
      double* w = layer.weights + static_cast<std::size_t>(j) * row;
      // The bias takes its step without decay and stays out of the norm.
      w[0] = w[0] + s[0];
      double q = 0;
      for (int k = 1; k <= nin; ++k) {
        w[k] = h * w[k] + s[k];
        q = q + w[k] * w[k];
      }
      if (q > largest) {
        largest = q;
        largest_layer = l;
        largest_neuron = j;
      }
      if (q > limit) {
        const double shrink = std::sqrt(limit / q);
        for (int k = 1; k <= nin; ++k) w[k] = w[k] * shrink;
      }
      s += row;
    }
  }
  if (largest > limit && TestDebugBit(kMaxNormReportSwitch)) {
    MsgPrint(1, "   Max-norm weight constraint exceeded, layer %d neuron %d largest %.6g\n", largest_layer + 1,
             largest_neuron + 1, std::sqrt(largest));
  }
}

double MLP_FNN::WeightNorm() const {
  double norm = 0;
  for (int l = 0; l < nlayer; ++l) {
    const MLP_Layer& layer = *layers[l];
    const std::size_t row = static_cast<std::size_t>(layer.nin) + 1;
    double q = 0;
    for (int j = 0; j < layer.nneuron; ++j) {
      const double* w = layer.weights + static_cast<std::size_t>(j) * row;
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
    if (k < count) return layer.weights + k;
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
  double* w = layer.weights + static_cast<std::size_t>(j) * (static_cast<std::size_t>(layer.nin) + 1);
  w[0] = InverseActivation(layer.act[j], layer.act_param[j], mapped, kInitMargin);
  for (int k = 1; k <= layer.nin; ++k) w[k] = w[k] * kInitWeightShrink;
}

double InverseActivation(int code, double p, double t, double margin) {
  switch (code) {
    case kActRectifier:
    case kActLeakyRectifier:
    case kActLeakyRectifier3:
      if (t >= 0) return t;
      return p == 0 ? 0.0 : t / p;
    case kActExpLinear:
      if (t >= 0) return t;
      // Not divided by p: the negative side is p * (e^a - 1).
      return std::log(std::max(t, margin - p) / p + 1);
    case kActScaledExpLinear:
      if (t >= 0) return t / kSeluScale;
      return std::log(std::max(t, margin - kSeluNegScale) / kSeluScale / kSeluAlpha + 1);
    case kActLogistic: {
      const double c = Clamp(t, margin, 1 - margin);
      return -(std::log((1 - c) / c) / p);
    }
    case kActTanh: {
      const double u = Clamp(2 * (t - 0.5), margin - 1, 1 - margin);
      return std::log((u + 1) / (1 - u)) * 0.5 / p;
    }
    case kActArctan: {
      const double v = Clamp((t - 0.5) * kPi, margin - kHalfPi, kHalfPi - margin);
      return std::tan(v) / p;
    }
    case kActSoftplus: {
      const double c = std::max(t, margin);
      // Above ln 2 the forward value is ln(1 + e^(-p*a)) + a, which the closed
      // form inverts only for p = 1.
      if (p != 1 && c > std::log(2.0) && std::isfinite(c) && !std::isnan(p)) return SoftplusUpperRoot(p, c);
      const double e = std::exp(c);
      // ln(e^c - 1) = c + ln(1 - e^-c) where e^c overflows.
      if (std::isinf(e)) return (c + std::log1p(-std::exp(-c))) / p;
      return std::log(e - 1) / p;
    }
    default:
      return t;
  }
}

}  // namespace fnn
