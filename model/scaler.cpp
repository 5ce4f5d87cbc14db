// Variable scalers: the transform of each input on the way in and of each output
// on the way out, and the single-value forms with their derivatives.
#include <cmath>
#include <cstdlib>

#include <fnn/diag.hpp>
#include <fnn/model.hpp>

#include "model/scaler_internal.hpp"

namespace fnn {

namespace {

constexpr double kExpCap = 250.0;  // largest argument of the code-2 exponential

// min(v, 250) that lets a NaN through (std::fmin would turn it into 250).
double CapExp(double v) { return v > kExpCap ? kExpCap : v; }

}  // namespace

Scaler* TryNewScalers(int n) {
  std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
  // One record more than asked keeps a request for none from returning null.
  auto* s = static_cast<Scaler*>(std::calloc(count + 1, sizeof(Scaler)));
  if (s == nullptr) return nullptr;
  for (std::size_t i = 0; i < count; ++i) s[i].scale = 1.0;
  return s;
}

Scaler* NewScalers(int n) {
  Scaler* s = TryNewScalers(n);
  if (s == nullptr) MsgFatal("NewScalers out of memory\n");
  return s;
}

int ScaleValues(int n, const Scaler* scalers, const double* raw, double* scaled) {
  int status = 0;
  for (int i = 0; i < n; ++i) {
    const Scaler& s = scalers[i];
    double v = raw[i];
    switch (s.type) {
      case kScaleSqrt:
        if (v < 0) {
          status = -1;
        } else {
          v = std::sqrt(v);
        }
        break;
      case kScaleLog:
        if (v <= 0) {
          status = -1;
        } else {
          v = std::log(v);
        }
        break;
      case kScaleSquare:
        v = v * v;
        break;
      default:
        break;
    }
    scaled[i] = (v - s.offset) / s.scale;
  }
  return status;
}

int UnscaleValues(int n, const Scaler* scalers, const double* scaled, double* raw) {
  int status = 0;
  for (int i = 0; i < n; ++i) {
    const Scaler& s = scalers[i];
    double v = scaled[i] * s.scale + s.offset;
    switch (s.type) {
      case kScaleSqrt:
        v = v * v;
        break;
      case kScaleLog:
        v = std::exp(CapExp(v));
        break;
      case kScaleSquare:
        // The root of exactly 0 is 0: only a value below 0 is outside the domain.
        if (v < 0) {
          status = -1;
        } else {
          v = std::sqrt(v);
        }
        break;
      default:
        break;
    }
    raw[i] = v;
  }
  return status;
}

int Scaler::ScaleWithDerivative(double x, double* scaled, double* derivative) const {
  int status = 0;
  double v = x;
  double d = 1.0;
  switch (type) {
    case kScaleSqrt:
      if (x < 0) {
        status = -1;
      } else {
        double r = std::sqrt(x);
        if (r == 0) {
          status = -1;
          v = 0;
        } else {
          v = r;
          d = 0.5 / r;
        }
      }
      break;
    case kScaleLog:
      if (x <= 0) {
        status = -1;
      } else {
        v = std::log(x);
        d = 1 / x;
      }
      break;
    case kScaleSquare:
      v = x * x;
      d = 2 * x;
      break;
    default:
      break;
  }
  if (scaled) *scaled = (v - offset) / scale;
  if (derivative) *derivative = d / scale;
  return status;
}

int Scaler::UnscaleWithDerivative(double y, double* raw, double* derivative) const {
  int status = 0;
  double c = scale * y + offset;
  double d = scale;
  switch (type) {
    case kScaleSqrt:
      d = scale * (2 * c);
      c = c * c;
      break;
    case kScaleLog: {
      double e = std::exp(CapExp(c));
      d = scale * e;
      c = e;
      break;
    }
    case kScaleSquare:
      if (c <= 0) {
        status = -1;
      } else {
        double r = std::sqrt(c);
        d = scale * 0.5 / r;
        c = r;
      }
      break;
    default:
      break;
  }
  if (raw) *raw = c;
  if (derivative) *derivative = d;
  return status;
}

}  // namespace fnn
