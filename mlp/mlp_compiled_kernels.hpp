// The vector forms of the compiled MLP, written once over a lane type T (simd::D4
// or simd::D8) and included by the unit compiled for each instruction set, after
// the lane header and mlp/activation.hpp. Every lane adds its own sum's terms in
// the order of the plain sum (bias, then input 0, 1, ...), each product the one
// the plain sum forms; only independent sums run side by side.
//
// Everything here has internal linkage, so a unit never lends another its copy.
#ifndef FNN_MLP_MLP_COMPILED_KERNELS_HPP_
#define FNN_MLP_MLP_COMPILED_KERNELS_HPP_

#include <cstddef>
#include <cstdint>

#include "mlp/activation.hpp"
#include "mlp/mlp_compiled.hpp"

namespace fnn::mlp {
namespace {

template <class T>
constexpr int kLanes = static_cast<int>(sizeof(T) / sizeof(double));

// Lane 0 of a vector.
template <class T>
FNN_ALWAYS_INLINE double First(T v) {
  double lanes[kLanes<T>];
  v.Store(lanes);
  return lanes[0];
}

// The value of one neuron through the vector form (all lanes the same), so that
// no unit compiled for a vector instruction set instantiates a scalar form.
template <class T>
FNN_ALWAYS_INLINE double OneValue(std::int32_t code, double p, double a, bool last_layer) {
  return WithActivation(code, [&](auto rule) {
    T y;
    T d;
    decltype(rule)::Forward(T(p), T(a), last_layer, &y, &d);
    return First(y);
  });
}

// The values of kLanes<T> neurons of one code; the slope is not kept (the
// compiler drops its arithmetic).
template <class T>
FNN_ALWAYS_INLINE T Values(std::int32_t code, T p, T a, bool last_layer) {
  return WithActivation(code, [&](auto rule) {
    T y;
    T d;
    decltype(rule)::Forward(p, a, last_layer, &y, &d);
    return y;
  });
}

// One row: the weighted sums of NV vectors of neurons from vector q0 of the layer
// (vector q covers neurons q * kLanes .. q * kLanes + kLanes - 1), each lane
// from its bias through the inputs in order.
template <class T, int NV>
FNN_ALWAYS_INLINE void RowSums(const PackedLayer& layer, int q0, const double* u, double* sums) {
  constexpr int kL = kLanes<T>;
  constexpr int kPerBlock = kBlock / kL;
  const std::size_t group = static_cast<std::size_t>(layer.nin) + 1;
  const double* at[NV];
  T acc[NV];
#pragma GCC unroll 8
  for (int v = 0; v < NV; ++v) {
    const int q = q0 + v;
    at[v] = layer.weights + (static_cast<std::size_t>(q / kPerBlock) * group) * kBlock + (q % kPerBlock) * kL;
    acc[v] = T::Load(at[v]);
  }
  for (int k = 0; k < layer.nin; ++k) {
    const T uk(u[k]);
    const std::size_t off = (static_cast<std::size_t>(k) + 1) * kBlock;
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) acc[v] = acc[v] + T::Load(at[v] + off) * uk;
  }
#pragma GCC unroll 8
  for (int v = 0; v < NV; ++v) acc[v].Store(sums + (q0 + v) * kL);
}

// One row through one layer: sums into s, values into y (both nblock * kBlock).
template <class T>
FNN_ALWAYS_INLINE void RowLayer(const PackedLayer& layer, const double* u, bool last_layer, double* s, double* y) {
  constexpr int kL = kLanes<T>;
  const int nvec = layer.nblock * (kBlock / kL);
  int q = 0;
  for (; q + 8 <= nvec; q += 8) RowSums<T, 8>(layer, q, u, s);
  if (q + 4 <= nvec) {
    RowSums<T, 4>(layer, q, u, s);
    q += 4;
  }
  if (q + 2 <= nvec) {
    RowSums<T, 2>(layer, q, u, s);
    q += 2;
  }
  if (q < nvec) RowSums<T, 1>(layer, q, u, s);
  for (q = 0; q < nvec; ++q) {
    const int j = q * kL;
    const bool uniform = kL == 8 ? layer.uniform8[q] != 0 : layer.uniform4[q] != 0;
    if (uniform) {
      Values<T>(layer.act[j], T::Load(layer.param + j), T::Load(s + j), last_layer).Store(y + j);
    } else {
      const int end = j + kL < layer.n ? j + kL : layer.n;
      for (int i = j; i < end; ++i) y[i] = OneValue<T>(layer.act[i], layer.param[i], s[i], last_layer);
    }
  }
}

template <class T>
FNN_ALWAYS_INLINE double* ForwardRow(const PackedNet& net, const double* u, double* a, double* b) {
  const double* in = u;
  double* out = a;
  for (int l = 0; l < net.nlayer; ++l) {
    // The sums go into the buffer the values then overwrite in place.
    RowLayer<T>(net.layers[l], in, l + 1 == net.nlayer, out, out);
    in = out;
    out = out == a ? b : a;
  }
  return const_cast<double*>(in);
}

// Many rows: the sums of NJ neurons from neuron j0 for NV vectors of rows from
// row vector v0 (row r of input k at u[k * kBatchRows + r]).
template <class T, int NJ, int NV>
FNN_ALWAYS_INLINE void BatchSums(const PackedLayer& layer, int j0, int v0, const double* u, double* sums) {
  constexpr int kL = kLanes<T>;
  const std::size_t group = static_cast<std::size_t>(layer.nin) + 1;
  const double* w = layer.weights + static_cast<std::size_t>(j0 / kBlock) * group * kBlock + (j0 % kBlock);
  T acc[NJ][NV];
#pragma GCC unroll 8
  for (int j = 0; j < NJ; ++j) {
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) acc[j][v] = T(w[j]);
  }
  const double* uk = u + v0 * kL;
  for (int k = 0; k < layer.nin; ++k, uk += kBatchRows) {
    const double* wk = w + (static_cast<std::size_t>(k) + 1) * kBlock;
    T x[NV];
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) x[v] = T::Load(uk + v * kL);
#pragma GCC unroll 8
    for (int j = 0; j < NJ; ++j) {
      const T wj(wk[j]);
#pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) acc[j][v] = acc[j][v] + wj * x[v];
    }
  }
#pragma GCC unroll 8
  for (int j = 0; j < NJ; ++j) {
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) acc[j][v].Store(sums + (j0 + j) * kBatchRows + (v0 + v) * kL);
  }
}

// Many rows through one layer: sums and then values into s (neuron j of row r at
// j * kBatchRows + r). NJ neurons by NV row vectors per step; NV * kLanes must
// divide kBatchRows and NJ kBlock.
template <class T, int NJ, int NV>
FNN_ALWAYS_INLINE void BatchLayer(const PackedLayer& layer, const double* u, bool last_layer, double* s) {
  constexpr int kL = kLanes<T>;
  constexpr int kRowVectors = kBatchRows / kL;
  const int padded = layer.nblock * kBlock;
  for (int j = 0; j < padded; j += NJ) {
    for (int v = 0; v < kRowVectors; v += NV) BatchSums<T, NJ, NV>(layer, j, v, u, s);
  }
  for (int j = 0; j < layer.n; ++j) {
    const T p(layer.param[j]);
    double* row = s + j * kBatchRows;
    WithActivation(layer.act[j], [&](auto rule) {
#pragma GCC unroll 4
      for (int v = 0; v < kRowVectors; ++v) {
        T y;
        T d;
        decltype(rule)::Forward(p, T::Load(row + v * kL), last_layer, &y, &d);
        y.Store(row + v * kL);
      }
    });
  }
}

template <class T, int NJ, int NV>
FNN_ALWAYS_INLINE double* ForwardBatch(const PackedNet& net, double* u, double* a, double* b) {
  double* in = u;
  double* out = a;
  for (int l = 0; l < net.nlayer; ++l) {
    BatchLayer<T, NJ, NV>(net.layers[l], in, l + 1 == net.nlayer, out);
    in = out;
    out = out == a ? b : a;
  }
  return in;
}

}  // namespace
}  // namespace fnn::mlp

#endif  // FNN_MLP_MLP_COMPILED_KERNELS_HPP_
