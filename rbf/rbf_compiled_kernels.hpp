// The vector forms of the compiled RBF network, written once over a lane type T
// (simd::D4 or simd::D8) and included by the unit compiled for each instruction
// set, after the lane header. Each lane forms its own distance, activation and
// output sum in the order of the network's plain code: the distance from 0 over
// the coordinates in order, exp(-((d * factor) / width)), the sum of the
// activations in basis order (only when normalised), the output from its bias
// (or 0) over the terms in order.
//
// Everything here has internal linkage, so a unit never lends another its copy.
#ifndef FNN_RBF_RBF_COMPILED_KERNELS_HPP_
#define FNN_RBF_RBF_COMPILED_KERNELS_HPP_

#include <cstddef>

#include "rbf/rbf_compiled.hpp"

namespace fnn::rbf {
namespace {

template <class T>
constexpr int kLanes = static_cast<int>(sizeof(T) / sizeof(double));

// The output sums of NV vectors of outputs from vector q0 over n terms.
template <class T, int NV>
inline void RowOutputs(const PackedRBF& net, int q0, const double* terms, double* z) {
  constexpr int kL = kLanes<T>;
  constexpr int kPerBlock = kBlock / kL;
  const std::size_t group = static_cast<std::size_t>(net.nterm) + 1;
  const double* at[NV];
  T acc[NV];
#pragma GCC unroll 8
  for (int v = 0; v < NV; ++v) {
    const int q = q0 + v;
    at[v] = net.weights + static_cast<std::size_t>(q / kPerBlock) * group * kBlock + (q % kPerBlock) * kL;
    acc[v] = T::Load(at[v]);
  }
  for (int t = 0; t < net.nterm; ++t) {
    const T term(terms[t]);
    const std::size_t off = (static_cast<std::size_t>(t) + 1) * kBlock;
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) acc[v] = acc[v] + term * T::Load(at[v] + off);
  }
#pragma GCC unroll 8
  for (int v = 0; v < NV; ++v) acc[v].Store(z + (q0 + v) * kL);
}

template <class T>
inline void ForwardRow(const PackedRBF& net, double* u, double* z) {
  constexpr int kL = kLanes<T>;
  double* phi = u + net.ninp;
  const double* terms = net.linear ? u : phi;
  // Activations, kL centres side by side.
  const int cvec = net.cblocks * (kBlock / kL);
  const T factor(net.factor);
  for (int q = 0; q < cvec; ++q) {
    const double* c =
        net.centres + static_cast<std::size_t>(q / (kBlock / kL)) * net.ninp * kBlock + (q % (kBlock / kL)) * kL;
    T s(0.0);
    for (int k = 0; k < net.ninp; ++k) {
      const T e = T(u[k]) - T::Load(c + static_cast<std::size_t>(k) * kBlock);
      s = s + e * e;
    }
    const T w = T::Load(net.widths + q * kL);
    math::Exp(-((s * factor) / w)).Store(phi + q * kL);
  }
  if (net.normalized) {
    double sum = 0.0;
    for (int i = 0; i < net.nbasis; ++i) sum = sum + phi[i];
    // A NaN sum compares unequal to 0 and is normalised like any other.
    if (sum != 0.0) {
      const double r = 1.0 / sum;
      for (int i = 0; i < net.nbasis; ++i) phi[i] = phi[i] * r;
    }
  }
  const int ovec = net.oblocks * (kBlock / kL);
  int q = 0;
  for (; q + 4 <= ovec; q += 4) RowOutputs<T, 4>(net, q, terms, z);
  for (; q < ovec; ++q) RowOutputs<T, 1>(net, q, terms, z);
}

// Many rows: the squared distances of NC centres from centre i0 for every row
// vector, then their activations.
template <class T, int NC>
inline void BatchBasis(const PackedRBF& net, int i0, const double* u, double* phi) {
  constexpr int kL = kLanes<T>;
  constexpr int kRowVectors = kBatchRows / kL;
  const double* c = net.centres + static_cast<std::size_t>(i0 / kBlock) * net.ninp * kBlock + (i0 % kBlock);
  T s[NC][kRowVectors];
#pragma GCC unroll 8
  for (int i = 0; i < NC; ++i) {
#pragma GCC unroll 8
    for (int v = 0; v < kRowVectors; ++v) s[i][v] = T(0.0);
  }
  for (int k = 0; k < net.ninp; ++k) {
    T x[kRowVectors];
#pragma GCC unroll 8
    for (int v = 0; v < kRowVectors; ++v) x[v] = T::Load(u + k * kBatchRows + v * kL);
    const double* ck = c + static_cast<std::size_t>(k) * kBlock;
#pragma GCC unroll 8
    for (int i = 0; i < NC; ++i) {
      const T ci(ck[i]);
#pragma GCC unroll 8
      for (int v = 0; v < kRowVectors; ++v) {
        const T e = x[v] - ci;
        s[i][v] = s[i][v] + e * e;
      }
    }
  }
  const T factor(net.factor);
#pragma GCC unroll 8
  for (int i = 0; i < NC; ++i) {
    const T w(net.widths[i0 + i]);
#pragma GCC unroll 8
    for (int v = 0; v < kRowVectors; ++v) {
      math::Exp(-((s[i][v] * factor) / w)).Store(phi + (i0 + i) * kBatchRows + v * kL);
    }
  }
}

// Many rows: the sums of NJ outputs from output j0 for every row vector.
template <class T, int NJ>
inline void BatchOutputs(const PackedRBF& net, int j0, const double* terms, double* z) {
  constexpr int kL = kLanes<T>;
  constexpr int kRowVectors = kBatchRows / kL;
  const std::size_t group = static_cast<std::size_t>(net.nterm) + 1;
  const double* w = net.weights + static_cast<std::size_t>(j0 / kBlock) * group * kBlock + (j0 % kBlock);
  T acc[NJ][kRowVectors];
#pragma GCC unroll 8
  for (int j = 0; j < NJ; ++j) {
#pragma GCC unroll 8
    for (int v = 0; v < kRowVectors; ++v) acc[j][v] = T(w[j]);
  }
  for (int t = 0; t < net.nterm; ++t) {
    T x[kRowVectors];
#pragma GCC unroll 8
    for (int v = 0; v < kRowVectors; ++v) x[v] = T::Load(terms + t * kBatchRows + v * kL);
    const double* wt = w + (static_cast<std::size_t>(t) + 1) * kBlock;
#pragma GCC unroll 8
    for (int j = 0; j < NJ; ++j) {
      const T wj(wt[j]);
#pragma GCC unroll 8
      for (int v = 0; v < kRowVectors; ++v) acc[j][v] = acc[j][v] + x[v] * wj;
    }
  }
#pragma GCC unroll 8
  for (int j = 0; j < NJ; ++j) {
#pragma GCC unroll 8
    for (int v = 0; v < kRowVectors; ++v) acc[j][v].Store(z + (j0 + j) * kBatchRows + v * kL);
  }
}

template <class T, int NC, int NJ>
inline void ForwardBatch(const PackedRBF& net, double* u, double* z) {
  constexpr int kL = kLanes<T>;
  constexpr int kRowVectors = kBatchRows / kL;
  double* phi = u + static_cast<std::size_t>(net.ninp) * kBatchRows;
  const double* terms = net.linear ? u : phi;
  const int padded = net.cblocks * kBlock;
  for (int i = 0; i < padded; i += NC) BatchBasis<T, NC>(net, i, u, phi);
  if (net.normalized) {
    for (int v = 0; v < kRowVectors; ++v) {
      T sum(0.0);
      for (int i = 0; i < net.nbasis; ++i) sum = sum + T::Load(phi + i * kBatchRows + v * kL);
      // Lanes whose sum is 0 keep their activations: they are multiplied by 1
      // instead, which leaves every value as it is (also a NaN's payload stays a
      // NaN). A NaN sum compares unequal to 0 and is normalised.
      double sums[kL];
      sum.Store(sums);
      double r[kL];
      bool any = false;
      for (int l = 0; l < kL; ++l) {
        if (sums[l] != 0.0) {
          r[l] = 1.0 / sums[l];
          any = true;
        } else {
          r[l] = 1.0;
        }
      }
      if (!any) continue;
      const T rv = T::Load(r);
      for (int i = 0; i < net.nbasis; ++i) {
        double* at = phi + i * kBatchRows + v * kL;
        (T::Load(at) * rv).Store(at);
      }
    }
  }
  const int outputs = net.oblocks * kBlock;
  for (int j = 0; j < outputs; j += NJ) BatchOutputs<T, NJ>(net, j, terms, z);
}

}  // namespace
}  // namespace fnn::rbf

#endif  // FNN_RBF_RBF_COMPILED_KERNELS_HPP_
