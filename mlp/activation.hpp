// The activation table: one row per activation code holding everything the
// network needs to know about that code, so that the forward pass, the gradient
// (through the slopes the forward pass stores), the output start of InitOutput
// and the builder all read the same rule.
//
// A row is a struct with:
//   Forward(p, a, last_layer, &y, &d)  value y and slope d = dy/da for weighted sum a
//   Inverse(p, t, margin)              the weighted sum at which a last-layer neuron
//                                      takes the value t (pulled inside the range)
//   DefaultParam(p)                    the parameter MLP_Finish gives the neuron
//   kGain                              gain of the initial weights (RandNormal() *
//                                      kGain / sqrt(nin))
// WithActivation(code, f) calls f with the row of a code; codes without a row are
// linear.
//
// Forward is written once, branch-free over a lane type T: the sign test and the
// choice go through math::NotNegative and math::Select, so a vector lane type that
// provides those (and the elementary functions) runs the same forms. Every
// expression is evaluated in the order written, and the side a Select discards is
// computed from the same operands as the side it keeps: stored models, the
// gradient and the bit-for-bit tests rely on these exact forms. The sign test is
// on a itself: a NaN takes the a < 0 forms.
#ifndef FNN_MLP_ACTIVATION_HPP_
#define FNN_MLP_ACTIVATION_HPP_

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fnn/mlp.hpp>

#include "util/elementary.hpp"

namespace fnn::mlp {

constexpr double kSeluScale = 1.0507;                 // code 5, a >= 0
constexpr double kSeluAlpha = 1.67326;                // code 5, the negative side's factor
constexpr double kSeluNegScale = 1.7580942819999998;  // code 5, a < 0: the double 1.0507 * 1.67326
constexpr double kAtanToUnit = 0.31830988618379;      // code 8, last layer (as written, not 1/pi)
constexpr double kPi = 3.14159265359;                 // as the code-8 inverse has always used it
constexpr double kHalfPi = 1.570796326795;

// Clamps value to [lo, hi]: the smaller of value and hi, then lo unless that is
// above lo (so a NaN ends at lo).
inline double Clamp(double value, double lo, double hi) {
  double c = std::min(value, hi);
  return c > lo ? c : lo;
}

// Any code without a row of its own.
struct LinearRule {
  static constexpr double kGain = 1.0;
  static double DefaultParam(double p) { return p; }
  template <class T>
  static void Forward(T /*p*/, T a, bool /*last_layer*/, T* y, T* d) {
    *y = a;
    *d = T(1.0);
  }
  static double Inverse(double /*p*/, double t, double /*margin*/) { return t; }
};

// Codes 1-3: slope p below zero.
struct RectifierRule {
  static constexpr double kGain = 2.0;
  static double DefaultParam(double /*p*/) { return 0.0; }
  template <class T>
  static void Forward(T p, T a, bool /*last_layer*/, T* y, T* d) {
    const auto up = math::NotNegative(a);
    *y = math::Select(up, a, p * a);
    *d = math::Select(up, T(1.0), p);
  }
  static double Inverse(double p, double t, double /*margin*/) {
    if (t >= 0) return t;
    return p == 0 ? 0.0 : t / p;
  }
};

// Codes 2 and 3: the rectifier whose slope defaults to 0.01.
struct LeakyRectifierRule : RectifierRule {
  static double DefaultParam(double p) { return p == 0 ? 0.01 : p; }
};

// Code 4: p * (e^a - 1) below zero.
struct ExpLinearRule {
  static constexpr double kGain = 1.0;
  static double DefaultParam(double p) { return p == 0 ? 1.0 : p; }
  template <class T>
  static void Forward(T p, T a, bool /*last_layer*/, T* y, T* d) {
    const auto up = math::NotNegative(a);
    // e^0 on the side that does not use it keeps every lane finite.
    const T e = math::Exp(math::Select(up, T(0.0), a));
    *y = math::Select(up, a, (e - T(1.0)) * p);
    *d = math::Select(up, T(1.0), e * p);
  }
  static double Inverse(double p, double t, double margin) {
    if (t >= 0) return t;
    // Not divided by p: the negative side is p * (e^a - 1).
    return math::Log(std::max(t, margin - p) / p + 1);
  }
};

// Code 5: fixed scale and negative-side factor; p is not read.
struct ScaledExpLinearRule {
  static constexpr double kGain = 1.0;
  static double DefaultParam(double p) { return p; }
  template <class T>
  static void Forward(T /*p*/, T a, bool /*last_layer*/, T* y, T* d) {
    const auto up = math::NotNegative(a);
    const T e = math::Exp(math::Select(up, T(0.0), a));
    *y = math::Select(up, T(kSeluScale) * a, (e - T(1.0)) * T(kSeluNegScale));
    *d = math::Select(up, T(kSeluScale), e * T(kSeluNegScale));
  }
  static double Inverse(double /*p*/, double t, double margin) {
    if (t >= 0) return t / kSeluScale;
    return math::Log(std::max(t, margin - kSeluNegScale) / kSeluScale / kSeluAlpha + 1);
  }
};

// Code 6: 1 / (1 + e^(-p*a)), from the side where the exponential cannot overflow.
struct LogisticRule {
  static constexpr double kGain = 3.5777;
  static double DefaultParam(double p) { return p == 0 ? 0.1 : p; }
  template <class T>
  static void Forward(T p, T a, bool /*last_layer*/, T* y, T* d) {
    const auto up = math::NotNegative(a);
    const T e = math::Exp(math::Select(up, -p, p) * a);
    const T v = math::Select(up, T(1.0) / (e + T(1.0)), e / (e + T(1.0)));
    *y = v;
    *d = math::Select(up, (e / (e + T(1.0))) * (v * p), (v * p) / (e + T(1.0)));
  }
  static double Inverse(double p, double t, double margin) {
    const double c = Clamp(t, margin, 1 - margin);
    return -(math::Log((1 - c) / c) / p);
  }
};

// Code 7: tanh(p*a); 0.5 * tanh(p*a) + 0.5 in the last layer.
struct TanhRule {
  static constexpr double kGain = 1.0;
  static double DefaultParam(double p) { return p == 0 ? 0.1 : p; }
  template <class T>
  static void Forward(T p, T a, bool last_layer, T* y, T* d) {
    const auto up = math::NotNegative(a);
    const T e = math::Exp(math::Select(up, T(-2.0) * p, T(2.0) * p) * a);
    T v = math::Select(up, (T(1.0) - e) / (e + T(1.0)), (e - T(1.0)) / (e + T(1.0)));
    T s = ((T(4.0) * p) * e) / (e + T(1.0)) / (e + T(1.0));
    if (last_layer) {
      v = v * T(0.5) + T(0.5);
      s = s * T(0.5);
    }
    *y = v;
    *d = s;
  }
  static double Inverse(double p, double t, double margin) {
    const double u = Clamp(2 * (t - 0.5), margin - 1, 1 - margin);
    return math::Log((u + 1) / (1 - u)) * 0.5 / p;
  }
};

// Code 8: atan(p*a); rescaled to 0 .. 1 in the last layer.
struct ArctanRule {
  static constexpr double kGain = 1.0;
  static double DefaultParam(double p) { return p == 0 ? 0.1 : p; }
  template <class T>
  static void Forward(T p, T a, bool last_layer, T* y, T* d) {
    const T t = p * a;
    const T z = math::Atan(t);
    const T s = p / (T(1.0) + t * t);
    if (last_layer) {
      *y = z * T(kAtanToUnit) + T(0.5);
      *d = s * T(kAtanToUnit);
    } else {
      *y = z;
      *d = s;
    }
  }
  static double Inverse(double p, double t, double margin) {
    const double v = Clamp((t - 0.5) * kPi, margin - kHalfPi, kHalfPi - margin);
    return math::Tan(v) / p;
  }
};

// Code 9: softplus; the a >= 0 side adds a itself (not p*a).
struct SoftplusRule {
  static constexpr double kGain = 1.6437;
  static double DefaultParam(double p) { return p == 0 ? 1.0 : p; }
  template <class T>
  static void Forward(T p, T a, bool /*last_layer*/, T* y, T* d) {
    const auto up = math::NotNegative(a);
    const T e = math::Exp(math::Select(up, -p, p) * a);
    const T l = math::Log(e + T(1.0));
    *y = math::Select(up, l + a, l);
    // For a >= 0 the true slope of the value has the extra 1 - p (exactly p / (e
    // + 1) when p is 1).
    *d = math::Select(up, p / (e + T(1.0)) + (T(1.0) - p), (p * e) / (e + T(1.0)));
  }
  static double Inverse(double p, double t, double margin);

 private:
  static double Upper(double p, double a) {
    double y = 0;
    double d = 0;
    Forward(p, a, false, &y, &d);
    return y;
  }
  static double UpperRoot(double p, double t);
};

// The weighted sum a >= 0 at which the code-9 value ln(1 + e^(-p*a)) + a equals
// t > ln 2 for p != 1, where the closed form inverts a different function. The
// value is at least a and below a + ln 2 (for p > 0), so the root lies in
// [max(0, t - ln 2), t]; below the root the value is under t (also in the dip that
// p > 2 makes near 0), above it not, so bisection finds it. For p <= 0 the value
// rises from ln 2 at 0 and is at least a, so [0, t] holds the root.
inline double SoftplusRule::UpperRoot(double p, double t) {
  const double ln2 = math::Log(2.0);
  double lo = p > 0 ? std::max(0.0, t - ln2) : 0.0;
  double hi = t;
  // Halving a bracket of finite doubles reaches adjacent values in well under
  // 2100 steps, even for a root near 0.
  for (int i = 0; i < 2100; ++i) {
    double mid = lo + (hi - lo) * 0.5;
    if (!(mid > lo && mid < hi)) break;
    if (Upper(p, mid) < t) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return std::fabs(Upper(p, lo) - t) < std::fabs(Upper(p, hi) - t) ? lo : hi;
}

inline double SoftplusRule::Inverse(double p, double t, double margin) {
  const double c = std::max(t, margin);
  // Above ln 2 the forward value is ln(1 + e^(-p*a)) + a, which the closed form
  // inverts only for p = 1.
  if (p != 1 && c > math::Log(2.0) && std::isfinite(c) && !std::isnan(p)) return UpperRoot(p, c);
  const double e = math::Exp(c);
  // ln(e^c - 1) = c + ln(1 - e^-c) where e^c overflows.
  if (std::isinf(e)) return (c + math::Log1p(-math::Exp(-c))) / p;
  return math::Log(e - 1) / p;
}

// Calls f with the row of an activation code (a value of an empty row type) and
// returns what f returns.
template <class F>
FNN_ALWAYS_INLINE decltype(auto) WithActivation(std::int32_t code, F&& f) {
  switch (code) {
    case kActRectifier:
      return f(RectifierRule{});
    case kActLeakyRectifier:
    case kActLeakyRectifier3:
      return f(LeakyRectifierRule{});
    case kActExpLinear:
      return f(ExpLinearRule{});
    case kActScaledExpLinear:
      return f(ScaledExpLinearRule{});
    case kActLogistic:
      return f(LogisticRule{});
    case kActTanh:
      return f(TanhRule{});
    case kActArctan:
      return f(ArctanRule{});
    case kActSoftplus:
      return f(SoftplusRule{});
    default:
      return f(LinearRule{});
  }
}

// Value *y and slope *d of one neuron.
FNN_ALWAYS_INLINE void Activate(std::int32_t code, double p, double a, bool last_layer, double* y, double* d) {
  WithActivation(code, [&](auto rule) { decltype(rule)::Forward(p, a, last_layer, y, d); });
}

// The parameter MLP_Finish gives a neuron of the code whose parameter is p.
inline double DefaultParam(std::int32_t code, double p) {
  return WithActivation(code, [&](auto rule) { return decltype(rule)::DefaultParam(p); });
}

// The gain of the initial weights of a neuron of the code.
inline double Gain(std::int32_t code) {
  return WithActivation(code, [](auto rule) { return decltype(rule)::kGain; });
}

}  // namespace fnn::mlp

#endif  // FNN_MLP_ACTIVATION_HPP_
