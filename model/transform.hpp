// The scaler transform table: one row per transform code with its four forms, so
// that the array forms (ScaleValues, UnscaleValues) and the single-value forms
// with derivatives read the same rule.
//
// A row is a struct with:
//   kName                             the transform's name
//   In(&v)                            v = f(v) on the way in; -1 outside the domain
//                                     (v then stays as it was)
//   InWithSlope(x, &v, &d)            v = f(x), d = f'(x); -1 where f' is not finite
//   Out(&v)                           v = f^-1(v) on the way out; -1 outside the domain
//   OutWithSlope(c, scale, &v, &d)    v = f^-1(c), d = scale * (f^-1)'(c) in the
//                                     order each row writes it
// The affine step around the transform is the callers'. WithTransform(type, f)
// calls f with the row of a code; codes without a row are the identity. Every
// expression is evaluated in the order written.
#ifndef FNN_MODEL_TRANSFORM_HPP_
#define FNN_MODEL_TRANSFORM_HPP_

#include <cstdint>

#include <fnn/model.hpp>

#include "util/elementary.hpp"

namespace fnn::transform {

constexpr double kExpCap = 250.0;  // largest argument of the code-2 exponential

// min(v, 250) that lets a NaN through (std::fmin would turn it into 250).
inline double CapExp(double v) { return v > kExpCap ? kExpCap : v; }

struct Identity {
  static constexpr const char* kName = "identity";
  static int In(double& /*v*/) { return 0; }
  static int InWithSlope(double x, double& v, double& d) {
    v = x;
    d = 1.0;
    return 0;
  }
  static int Out(double& /*v*/) { return 0; }
  static int OutWithSlope(double c, double scale, double& v, double& d) {
    v = c;
    d = scale;
    return 0;
  }
};

// Code 1: square root in, square out.
struct Sqrt {
  static constexpr const char* kName = "sqrt";
  static int In(double& v) {
    if (v < 0) return -1;
    v = math::Sqrt(v);
    return 0;
  }
  // The slope is infinite at 0: 0 is outside the domain here (v = 0, d = 1).
  static int InWithSlope(double x, double& v, double& d) {
    v = x;
    d = 1.0;
    if (x < 0) return -1;
    const double r = math::Sqrt(x);
    if (r == 0) {
      v = 0;
      return -1;
    }
    v = r;
    d = 0.5 / r;
    return 0;
  }
  static int Out(double& v) {
    v = v * v;
    return 0;
  }
  static int OutWithSlope(double c, double scale, double& v, double& d) {
    d = scale * (2 * c);
    v = c * c;
    return 0;
  }
};

// Code 2: natural logarithm in, exponential (argument capped at 250) out.
struct Log {
  static constexpr const char* kName = "log";
  static int In(double& v) {
    if (v <= 0) return -1;
    v = math::Log(v);
    return 0;
  }
  static int InWithSlope(double x, double& v, double& d) {
    v = x;
    d = 1.0;
    if (x <= 0) return -1;
    v = math::Log(x);
    d = 1 / x;
    return 0;
  }
  static int Out(double& v) {
    v = math::Exp(CapExp(v));
    return 0;
  }
  static int OutWithSlope(double c, double scale, double& v, double& d) {
    const double e = math::Exp(CapExp(c));
    d = scale * e;
    v = e;
    return 0;
  }
};

// Code 3: square in, square root out.
struct Square {
  static constexpr const char* kName = "square";
  static int In(double& v) {
    v = v * v;
    return 0;
  }
  static int InWithSlope(double x, double& v, double& d) {
    v = x * x;
    d = 2 * x;
    return 0;
  }
  // The root of exactly 0 is 0: only a value below 0 is outside the domain.
  static int Out(double& v) {
    if (v < 0) return -1;
    v = math::Sqrt(v);
    return 0;
  }
  // The slope is infinite at 0: here 0 is outside the domain (v = c, d = scale).
  static int OutWithSlope(double c, double scale, double& v, double& d) {
    v = c;
    d = scale;
    if (c <= 0) return -1;
    const double r = math::Sqrt(c);
    d = scale * 0.5 / r;
    v = r;
    return 0;
  }
};

// Calls f with the row of a transform code and returns what f returns.
template <class F>
FNN_ALWAYS_INLINE decltype(auto) WithTransform(std::int32_t type, F&& f) {
  switch (type) {
    case kScaleSqrt:
      return f(Sqrt{});
    case kScaleLog:
      return f(Log{});
    case kScaleSquare:
      return f(Square{});
    default:
      return f(Identity{});
  }
}

}  // namespace fnn::transform

#endif  // FNN_MODEL_TRANSFORM_HPP_
