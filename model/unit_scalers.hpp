// Scalers of a compiled model: the array forms, with a shortcut for a model whose
// every scaler is the unit record (the identity transform, offset +0, scale 1).
// The shortcut gives the same bits as the full forms: x - 0 is (x - 0) / 1 for
// every x (a NaN quieted the same way), and v + 0 is v * 1 + 0 (which turns -0
// into +0 as the full form does).
#ifndef FNN_MODEL_UNIT_SCALERS_HPP_
#define FNN_MODEL_UNIT_SCALERS_HPP_

#include <cstdint>
#include <cstring>
#include <vector>

#include <fnn/model.hpp>

namespace fnn {

class CompiledScalers {
 public:
  CompiledScalers() = default;
  CompiledScalers(const Scaler* scalers, int n) : scalers_(scalers, scalers + (n > 0 ? n : 0)), n_(n > 0 ? n : 0) {
    unit_ = true;
    for (const Scaler& s : scalers_) unit_ = unit_ && IsUnit(s);
  }

  // As ScaleValues over these scalers.
  int Scale(const double* raw, double* scaled) const {
    if (!unit_) return ScaleValues(n_, scalers_.data(), raw, scaled);
    for (int i = 0; i < n_; ++i) scaled[i] = raw[i] - 0.0;
    return 0;
  }

  // As UnscaleValues over these scalers.
  int Unscale(const double* scaled, double* raw) const {
    if (!unit_) return UnscaleValues(n_, scalers_.data(), scaled, raw);
    for (int i = 0; i < n_; ++i) raw[i] = scaled[i] + 0.0;
    return 0;
  }

 private:
  static bool IsUnit(const Scaler& s) {
    const bool identity = s.type != kScaleSqrt && s.type != kScaleLog && s.type != kScaleSquare;
    std::uint64_t offset_bits = 0;
    std::memcpy(&offset_bits, &s.offset, sizeof offset_bits);
    return identity && offset_bits == 0 && s.scale == 1.0;
  }

  std::vector<Scaler> scalers_;
  int n_ = 0;          // the count, kept apart from the vector's (no division per call)
  bool unit_ = false;  // every record is the unit one
};

}  // namespace fnn

#endif  // FNN_MODEL_UNIT_SCALERS_HPP_
