// Variable scalers: the transform of each input on the way in and of each output
// on the way out, and the single-value forms with their derivatives.
#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#include <fnn/diag.hpp>
#include <fnn/model.hpp>

#include "model/scaler_internal.hpp"
#include "model/transform.hpp"

namespace fnn {

namespace {

// Converts model values between raw and scaled form. Scaling applies a record's transform, then
// subtracts the offset and divides by the scale; unscaling runs the inverse steps in reverse
// order. A value outside a transform's domain turns the status to -1, yet outputs are still
// written.
constexpr const char kOutOfMemory[] = "NewScalers out of memory\n";

}  // namespace

Scaler* NewScalers(int n) {
  const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
  // One record more than asked keeps a request for none from returning null.
  auto* s = static_cast<Scaler*>(std::malloc((count + 1) * sizeof(Scaler)));
  // The loop below writes through s, so this relies on MsgFatal not returning.
  if (s == nullptr) MsgFatal(kOutOfMemory);
  // malloc leaves raw memory, so the extra record is initialised too.
  for (std::size_t i = 0; i <= count; ++i) s[i] = Scaler{};
  return s;
}

void ResizeScalers(std::vector<Scaler>& scalers, int n) {
  try {
    scalers.assign(n > 0 ? static_cast<std::size_t>(n) : 0, Scaler{});
  } catch (const std::bad_alloc&) {
    MsgFatal(kOutOfMemory);
  }
}

const char* ScalerTypeName(std::int32_t type) noexcept {
  return transform::WithTransform(type, [](auto row) { return decltype(row)::kName; });
}

int ScaleValues(int n, const Scaler* scalers, const double* raw, double* scaled) {
  int status = 0;
  for (int i = 0; i < n; ++i) {
    const Scaler& s = scalers[i];
    double v = raw[i];
    // A refused value stays untransformed and the loop goes on: square root of -4 with offset 1
    // and scale 2 stores -2.5.
    if (transform::WithTransform(s.type, [&](auto row) { return decltype(row)::In(v); }) < 0) status = -1;
    scaled[i] = (v - s.offset) / s.scale;
  }
  return status;
}

int UnscaleValues(int n, const Scaler* scalers, const double* scaled, double* raw) {
  int status = 0;
  for (int i = 0; i < n; ++i) {
    const Scaler& s = scalers[i];
    double v = scaled[i] * s.scale + s.offset;
    if (transform::WithTransform(s.type, [&](auto row) { return decltype(row)::Out(v); }) < 0) status = -1;
    raw[i] = v;
  }
  return status;
}

int Scaler::ScaleWithDerivative(double x, double* scaled, double* derivative) const {
  double v = x;
  double d = 1.0;
  const int status =
      transform::WithTransform(type, [&](auto row) { return decltype(row)::InWithSlope(x, v, d); });
  if (scaled) *scaled = (v - offset) / scale;
  // Chain rule: logarithm at x = 4 with scale 2 gives 0.25 / 2 = 0.125.
  if (derivative) *derivative = d / scale;
  return status;
}

int Scaler::UnscaleWithDerivative(double y, double* raw, double* derivative) const {
  const double c = scale * y + offset;
  double v = c;
  // The row's slope already includes scale, so nothing multiplies it afterwards: code 1 with scale
  // 3, offset 1 and y = 2 gives c = 7, v = 49, d = 42.
  double d = scale;
  const int status =
      transform::WithTransform(type, [&](auto row) { return decltype(row)::OutWithSlope(c, scale, v, d); });
  if (raw) *raw = v;
  if (derivative) *derivative = d;
  return status;
}

}  // namespace fnn
