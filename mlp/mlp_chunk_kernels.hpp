// The chunk forms, written once over a lane type T (double, simd::D4 or simd::D8)
// and included by the unit compiled for each instruction set, after the lane
// header. Lanes hold rows in the forward pass and the backward pass by inputs
// (each lane's sum in the order Predict and Gradient take), and inputs of one row
// in the accumulation (each parameter's total over the rows in row order).
//
// Everything here has internal linkage, so a unit never lends another its copy.
#ifndef FNN_MLP_MLP_CHUNK_KERNELS_HPP_
#define FNN_MLP_MLP_CHUNK_KERNELS_HPP_

#include <cstddef>
#include <type_traits>

#include "mlp/activation.hpp"
#include "mlp/mlp_chunk.hpp"

namespace fnn::mlp {
namespace {

template <class T>
constexpr int kChunkL = static_cast<int>(sizeof(T) / sizeof(double));

template <class T>
FNN_ALWAYS_INLINE T LoadLane(const double* p) {
  if constexpr (std::is_same_v<T, double>) {
    return *p;
  } else {
    return T::Load(p);
  }
}

template <class T>
FNN_ALWAYS_INLINE void StoreLane(T v, double* p) {
  if constexpr (std::is_same_v<T, double>) {
    *p = v;
  } else {
    v.Store(p);
  }
}

constexpr int kRowVecs(int lanes) { return kChunkLanes / lanes; }

// The sums of NJ neurons from j0 over the kChunkLanes rows from r0.
template <class T, int NJ>
FNN_ALWAYS_INLINE void ForwardSums(const ChunkLayer& layer, int j0, const double* u, std::size_t stride, std::size_t r0,
                                   double* sums) {
  constexpr int kL = kChunkL<T>;
  constexpr int kNV = kRowVecs(kL);
  const std::size_t row = static_cast<std::size_t>(layer.nin) + 1;
  const double* w[NJ];
  T acc[NJ][kNV];
#pragma GCC unroll 8
  for (int j = 0; j < NJ; ++j) {
    w[j] = layer.weights + static_cast<std::size_t>(j0 + j) * row;
#pragma GCC unroll 8
    for (int v = 0; v < kNV; ++v) acc[j][v] = T(w[j][0]);
  }
  for (int k = 0; k < layer.nin; ++k) {
    const double* uk = u + static_cast<std::size_t>(k) * stride + r0;
    T x[kNV];
#pragma GCC unroll 8
    for (int v = 0; v < kNV; ++v) x[v] = LoadLane<T>(uk + v * kL);
#pragma GCC unroll 8
    for (int j = 0; j < NJ; ++j) {
      const T wj(w[j][1 + k]);
#pragma GCC unroll 8
      for (int v = 0; v < kNV; ++v) acc[j][v] = acc[j][v] + wj * x[v];
    }
  }
#pragma GCC unroll 8
  for (int j = 0; j < NJ; ++j) {
#pragma GCC unroll 8
    for (int v = 0; v < kNV; ++v)
      StoreLane<T>(acc[j][v], sums + static_cast<std::size_t>(j0 + j) * stride + r0 + v * kL);
  }
}

template <class T>
FNN_ALWAYS_INLINE void ForwardLayer(const ChunkLayer& layer, const double* u, std::size_t stride, bool last_layer,
                                    double* slopes, double* values) {
  constexpr int kL = kChunkL<T>;
  for (std::size_t r0 = 0; r0 < stride; r0 += kChunkLanes) {
    int j = 0;
    for (; j + 4 <= layer.n; j += 4) ForwardSums<T, 4>(layer, j, u, stride, r0, values);
    for (; j < layer.n; ++j) ForwardSums<T, 1>(layer, j, u, stride, r0, values);
  }
  for (int j = 0; j < layer.n; ++j) {
    const T p(layer.param[j]);
    double* y = values + static_cast<std::size_t>(j) * stride;
    double* d = slopes + static_cast<std::size_t>(j) * stride;
    WithActivation(layer.act[j], [&](auto rule) {
      for (std::size_t r = 0; r < stride; r += kL) {
        T yv;
        T dv;
        decltype(rule)::Forward(p, LoadLane<T>(y + r), last_layer, &yv, &dv);
        StoreLane<T>(yv, y + r);
        StoreLane<T>(dv, d + r);
      }
    });
  }
}

// The gradient by NK inputs from k0 over the kChunkLanes rows from r0.
template <class T, int NK>
FNN_ALWAYS_INLINE void BackSums(const ChunkLayer& layer, int k0, const double* gsums, std::size_t stride,
                                std::size_t r0, double* v) {
  constexpr int kL = kChunkL<T>;
  constexpr int kNV = kRowVecs(kL);
  const std::size_t row = static_cast<std::size_t>(layer.nin) + 1;
  T acc[NK][kNV];
#pragma GCC unroll 8
  for (int k = 0; k < NK; ++k) {
#pragma GCC unroll 8
    for (int q = 0; q < kNV; ++q) acc[k][q] = T(0.0);
  }
  for (int j = 0; j < layer.n; ++j) {
    const double* gj = gsums + static_cast<std::size_t>(j) * stride + r0;
    const double* wj = layer.weights + static_cast<std::size_t>(j) * row + 1 + k0;
    T x[kNV];
#pragma GCC unroll 8
    for (int q = 0; q < kNV; ++q) x[q] = LoadLane<T>(gj + q * kL);
#pragma GCC unroll 8
    for (int k = 0; k < NK; ++k) {
      const T w(wj[k]);
#pragma GCC unroll 8
      for (int q = 0; q < kNV; ++q) acc[k][q] = acc[k][q] + w * x[q];
    }
  }
#pragma GCC unroll 8
  for (int k = 0; k < NK; ++k) {
#pragma GCC unroll 8
    for (int q = 0; q < kNV; ++q) StoreLane<T>(acc[k][q], v + static_cast<std::size_t>(k0 + k) * stride + r0 + q * kL);
  }
}

template <class T>
FNN_ALWAYS_INLINE void BackLayer(const ChunkLayer& layer, const double* gsums, std::size_t stride, double* v) {
  for (std::size_t r0 = 0; r0 < stride; r0 += kChunkLanes) {
    int k = 0;
    for (; k + 4 <= layer.nin; k += 4) BackSums<T, 4>(layer, k, gsums, stride, r0, v);
    for (; k < layer.nin; ++k) BackSums<T, 1>(layer, k, gsums, stride, r0, v);
  }
}

// NV vectors of one neuron's weight totals from input k0, over rows in order.
template <class T, int NV>
FNN_ALWAYS_INLINE void AccumulateInputs(int nin, const double* gj, const double* ut, std::size_t rows, int k0,
                                        double* grow) {
  constexpr int kL = kChunkL<T>;
  T acc[NV];
#pragma GCC unroll 8
  for (int q = 0; q < NV; ++q) acc[q] = LoadLane<T>(grow + k0 + q * kL);
  const double* u = ut + k0;
  for (std::size_t r = 0; r < rows; ++r, u += nin) {
    const T d(gj[r]);
#pragma GCC unroll 8
    for (int q = 0; q < NV; ++q) acc[q] = acc[q] + LoadLane<T>(u + q * kL) * d;
  }
#pragma GCC unroll 8
  for (int q = 0; q < NV; ++q) StoreLane<T>(acc[q], grow + k0 + q * kL);
}

// For a layer of fewer inputs than lanes: the bias and weight totals of kL
// neurons j0 .. j0 + kL - 1 side by side, one lane a neuron, each over the rows
// in row order as AccumulateInputs takes them (bias + d, then w + u * d), so
// every total has the bits of the one-neuron form.
template <class T>
FNN_ALWAYS_INLINE void AccumulateNeurons(int nin, const double* gsums, std::size_t stride, const double* ut,
                                         std::size_t rows, int j0, double* g) {
  constexpr int kL = kChunkL<T>;
  const std::size_t row = static_cast<std::size_t>(nin) + 1;
  double lanes[kL];
  T acc[kL];  // acc[0]: the biases; acc[1 + k]: the weights of input k (nin < kL)
  for (std::size_t k = 0; k < row; ++k) {
    for (int q = 0; q < kL; ++q) lanes[q] = g[static_cast<std::size_t>(j0 + q) * row + k];
    acc[k] = LoadLane<T>(lanes);
  }
  constexpr std::size_t kBlock = 8;
  double block[kBlock][kL];
  for (std::size_t r0 = 0; r0 < rows; r0 += kBlock) {
    const std::size_t nr = rows - r0 < kBlock ? rows - r0 : kBlock;
    for (int q = 0; q < kL; ++q) {
      const double* gj = gsums + static_cast<std::size_t>(j0 + q) * stride + r0;
      for (std::size_t i = 0; i < nr; ++i) block[i][q] = gj[i];
    }
    for (std::size_t i = 0; i < nr; ++i) {
      const T d = LoadLane<T>(block[i]);
      acc[0] = acc[0] + d;
      const double* u = ut + (r0 + i) * static_cast<std::size_t>(nin);
      for (int k = 0; k < nin; ++k) acc[1 + k] = acc[1 + k] + T(u[k]) * d;
    }
  }
  for (std::size_t k = 0; k < row; ++k) {
    StoreLane<T>(acc[k], lanes);
    for (int q = 0; q < kL; ++q) g[static_cast<std::size_t>(j0 + q) * row + k] = lanes[q];
  }
}

template <class T>
FNN_ALWAYS_INLINE void AccumulateLayer(const ChunkLayer& layer, const double* gsums, std::size_t stride,
                                       const double* ut, std::size_t rows, double* g) {
  constexpr int kL = kChunkL<T>;
  const int nin = layer.nin;
  const std::size_t row = static_cast<std::size_t>(nin) + 1;
  int first = 0;  // the neurons from here on take the one-neuron form
  if constexpr (kL > 1) {
    if (nin < kL) {
      for (; first + kL <= layer.n; first += kL) AccumulateNeurons<T>(nin, gsums, stride, ut, rows, first, g);
    }
  }
  for (int j = first; j < layer.n; ++j) {
    const double* gj = gsums + static_cast<std::size_t>(j) * stride;
    double* grow = g + static_cast<std::size_t>(j) * row;
    double bias = grow[0];
    for (std::size_t r = 0; r < rows; ++r) bias = bias + gj[r];
    grow[0] = bias;
    double* gw = grow + 1;
    int k = 0;
    for (; k + 4 * kL <= nin; k += 4 * kL) AccumulateInputs<T, 4>(nin, gj, ut, rows, k, gw);
    for (; k + kL <= nin; k += kL) AccumulateInputs<T, 1>(nin, gj, ut, rows, k, gw);
    for (; k < nin; ++k) AccumulateInputs<double, 1>(nin, gj, ut, rows, k, gw);
  }
}

}  // namespace
}  // namespace fnn::mlp

#endif  // FNN_MLP_MLP_CHUNK_KERNELS_HPP_
