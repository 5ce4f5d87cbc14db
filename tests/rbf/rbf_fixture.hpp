// Hand-made RBF networks for the tests: a description with every stored field and
// the blob it packs into.
#ifndef FNN_TESTS_RBF_RBF_FIXTURE_HPP_
#define FNN_TESTS_RBF_RBF_FIXTURE_HPP_

#include <cstdint>
#include <ostream>
#include <vector>

#include <fnn/rbf.hpp>

#include "tests/support/test_support.hpp"

namespace fnn_test {

// The counts and flags that fix a network's layout: what a test writes out to
// describe a network, and what it checks of a restored one. == compares these
// six alone, also when the two sides are whole descriptions.
struct RbfShape {
  std::int32_t ninp = 1;
  std::int32_t noutp = 1;
  std::int32_t nbasis = 1;
  std::int32_t normalized = 0;
  std::int32_t has_bias = 1;
  std::int32_t has_linear = 0;

  bool operator==(const RbfShape&) const = default;
};

inline void PrintTo(const RbfShape& s, std::ostream* os) {
  *os << "{ninp " << s.ninp << ", noutp " << s.noutp << ", nbasis " << s.nbasis << ", normalized " << s.normalized
      << ", has_bias " << s.has_bias << ", has_linear " << s.has_linear << "}";
}

// Every field of an RBF blob: the shape and the rest; Blob() writes them in blob
// order. Fill() derives nterm, nrowlen and sizes the arrays; tests that want
// inconsistent counts change them afterwards.
struct RbfDesc : RbfShape {
  std::int32_t version = 100;
  std::vector<ScalerDesc> in_scalers;
  std::vector<ScalerDesc> out_scalers;
  std::int32_t adapt_width = 0;
  std::int32_t cluster_xy = 0;
  std::int32_t width_method = 1;
  std::int32_t spare_option = 0;
  double width_factor = 1.0;
  double width_factor_min = 0.0;
  double width_factor_max = 0.0;
  std::int32_t nterm = 0;
  std::int32_t nrowlen = 0;
  std::vector<std::vector<double>> centers;  // nbasis centres of ninp
  std::vector<double> widths;                // nbasis
  std::vector<double> weights;               // noutp * nrowlen + 1 (last: spare)

  // Derives the counts from the flags and sizes every array to them; values
  // already present are kept, new ones are 0 (widths 1, scalers identity).
  RbfDesc& Fill() {
    nterm = nbasis + (has_linear ? ninp : 0);
    nrowlen = nterm + (has_bias ? 1 : 0);
    in_scalers.resize(static_cast<std::size_t>(ninp));
    out_scalers.resize(static_cast<std::size_t>(noutp));
    centers.resize(static_cast<std::size_t>(nbasis));
    for (auto& c : centers) c.resize(static_cast<std::size_t>(ninp), 0.0);
    widths.resize(static_cast<std::size_t>(nbasis), 1.0);
    const std::int32_t nweights = noutp * nrowlen + 1;
    weights.resize(static_cast<std::size_t>(nweights), 0.0);
    return *this;
  }

  std::vector<unsigned char> Blob() const {
    BlobWriter w;
    w.Int(2).Int(version).Int(ninp).Int(noutp);
    for (const auto& s : in_scalers) w.Scaler(s.type, s.offset, s.scale);
    for (const auto& s : out_scalers) w.Scaler(s.type, s.offset, s.scale);
    w.Int(nbasis).Int(normalized).Int(has_bias).Int(has_linear);
    w.Int(adapt_width).Int(cluster_xy).Int(width_method).Int(spare_option);
    w.Double(width_factor).Double(width_factor_min).Double(width_factor_max);
    w.Int(nterm).Int(nrowlen);
    for (const auto& c : centers) w.Doubles(c);
    w.Doubles(widths);
    w.Doubles(weights);
    return w.bytes();
  }
};

// A description of that shape, filled: every other field at its default.
inline RbfDesc Shaped(const RbfShape& shape) {
  RbfDesc s;
  static_cast<RbfShape&>(s) = shape;
  s.Fill();
  return s;
}

// The shape of a network.
inline RbfShape ShapeOf(const fnn::RBF_FNN& net) {
  return {net.ninp, net.noutp, net.nbasis, net.normalized, net.has_bias, net.has_linear};
}

// The worked example: one input, centres 0 and 1, widths 1, width factor 1, one
// output with bias and row (0.5, 1, 2).
inline RbfDesc WorkedExample(std::int32_t normalized) {
  RbfDesc s = Shaped({.ninp = 1, .noutp = 1, .nbasis = 2, .normalized = normalized, .has_bias = 1, .has_linear = 0});
  s.centers = {{0.0}, {1.0}};
  s.widths = {1.0, 1.0};
  s.weights = {0.5, 1.0, 2.0, 0.0};
  return s;
}

// The two small example networks: 2 inputs, 1 output, 3 basis functions, bias,
// with or without linear terms; every stored value distinct.
inline RbfDesc SmallExample(std::int32_t has_linear) {
  RbfDesc s = Shaped({.ninp = 2, .noutp = 1, .nbasis = 3, .normalized = 1, .has_bias = 1, .has_linear = has_linear});
  s.adapt_width = 1;
  s.cluster_xy = 1;
  s.width_method = 3;
  s.spare_option = -7;
  s.width_factor = 1.25;
  s.width_factor_min = 0.5;
  s.width_factor_max = 4.0;
  s.in_scalers = {{1, 0.25, 2.0}, {2, -1.0, 0.5}};
  s.out_scalers = {{3, 0.125, 3.0}};
  s.centers = {{0.1, 0.2}, {-0.3, 0.4}, {0.5, -0.6}};
  s.widths = {0.7, 0.8, 0.9};
  for (std::size_t k = 0; k < s.weights.size(); ++k) s.weights[k] = 0.1 * static_cast<double>(k + 1);
  s.weights.back() = -123.456;  // the spare
  return s;
}

}  // namespace fnn_test

#endif  // FNN_TESTS_RBF_RBF_FIXTURE_HPP_
