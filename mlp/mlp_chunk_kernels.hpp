// The chunk forms, written once over a lane type T (double, simd::D4 or simd::D8)
// and included by the unit compiled for each instruction set, after the lane
// header. Lanes hold rows in the forward pass and the backward pass by inputs
// (each lane's sum in the order Predict and Gradient take), and the parameters of
// one neuron in the accumulation (each parameter's total over the rows in row
// order).
//
// Everything here has internal linkage, so a unit never lends another its copy.
#ifndef FNN_MLP_MLP_CHUNK_KERNELS_HPP_
#define FNN_MLP_MLP_CHUNK_KERNELS_HPP_

#include <algorithm>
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

// The first n < kL lanes of a vector, the others 0 (never read or written past them).
template <class T>
FNN_ALWAYS_INLINE T LoadFirstLanes(const double* p, std::size_t n) {
  if constexpr (std::is_same_v<T, double>) {
    return n > 0 ? *p : 0.0;
  } else {
    return T::LoadFirst(p, static_cast<unsigned>(n));
  }
}

template <class T>
FNN_ALWAYS_INLINE void StoreFirstLanes(T v, double* p, std::size_t n) {
  if constexpr (std::is_same_v<T, double>) {
    if (n > 0) *p = v;
  } else {
    v.StoreFirst(p, static_cast<unsigned>(n));
  }
}

constexpr int kRowVecs(int lanes) { return kChunkLanes / lanes; }

// The sums of NJ neurons from j0 over the NB * kChunkLanes rows from r0.
template <class T, int NJ, int NB = 1>
FNN_ALWAYS_INLINE void ForwardSums(const ChunkLayer& layer, int j0, const double* u, std::size_t stride, std::size_t r0,
                                   double* sums) {
  constexpr int kL = kChunkL<T>;
  constexpr int kNV = kRowVecs(kL) * NB;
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
  // The last neurons (fewer than four: a network's outputs) go side by side,
  // over several groups of rows where there are: each of their sums is a chain
  // as long as the layer's inputs.
  constexpr int kNB = kL == 8 ? 4 : kL == 4 ? 2 : 1;
  const int wide = layer.n / 4 * 4;
  auto last = [&](std::size_t r0, auto blocks) {
    constexpr int kB = decltype(blocks)::value;
    switch (layer.n - wide) {
      case 3:
        ForwardSums<T, 3, kB>(layer, wide, u, stride, r0, values);
        break;
      case 2:
        ForwardSums<T, 2, kB>(layer, wide, u, stride, r0, values);
        break;
      case 1:
        ForwardSums<T, 1, kB>(layer, wide, u, stride, r0, values);
        break;
      default:
        break;
    }
  };
  std::size_t r0 = 0;
  for (; r0 + kNB * kChunkLanes <= stride; r0 += kNB * kChunkLanes) last(r0, std::integral_constant<int, kNB>());
  for (; r0 < stride; r0 += kChunkLanes) last(r0, std::integral_constant<int, 1>());
  for (r0 = 0; r0 < stride; r0 += kChunkLanes) {
    for (int j = 0; j < wide; j += 4) ForwardSums<T, 4>(layer, j, u, stride, r0, values);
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

template <class T>
FNN_ALWAYS_INLINE void Products(const double* a, const double* b, std::size_t count, double* out) {
  constexpr std::size_t kLanes = static_cast<std::size_t>(kChunkL<T>);
  for (std::size_t i = 0; i < count; i += kLanes) StoreLane<T>(LoadLane<T>(a + i) * LoadLane<T>(b + i), out + i);
}

template <class T>
FNN_ALWAYS_INLINE void ScaleColumn(double* v, std::size_t count, double offset, double scale) {
  constexpr std::size_t kLanes = static_cast<std::size_t>(kChunkL<T>);
  const T o(offset), sc(scale);
  for (std::size_t i = 0; i < count; i += kLanes) StoreLane<T>((LoadLane<T>(v + i) - o) / sc, v + i);
}

// The totals of NJ neurons from j0, columns c0 .. c0 + NV * kL - 1 of their
// parameter rows (column 0 the bias, column 1 + k the weight of input k; the
// columns from row on are not kept), over the rows in row order: each total is
// the g it starts from (+0 with from_zero, g then not read) plus ut * gsums
// row after row, the bias's with ut = 1, so that it takes the bits of bias +
// gsums. With kBias the biases (column 0,
// c0 then 1) are summed too, each as bias + gsums in one lane of its own. The
// NJ * NV totals are independent sums, taken side by side.
template <class T, int NJ, int NV, bool kBias = false>
FNN_ALWAYS_INLINE void AccumulateBlock(const double* gsums, std::size_t stride, const double* ut, std::size_t width,
                                       std::size_t rows, int j0, std::size_t c0, std::size_t row, bool from_zero,
                                       double* g) {
  constexpr int kL = kChunkL<T>;
  constexpr std::size_t kLanes = static_cast<std::size_t>(kL);
  T acc[NJ][NV];
  double bias[NJ] = {};
#pragma GCC unroll 8
  for (int j = 0; j < NJ; ++j) {
    if (from_zero) {
#pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) acc[j][v] = T(0.0);
      continue;
    }
    if constexpr (kBias) bias[j] = g[static_cast<std::size_t>(j0 + j) * row];
    const double* grow = g + static_cast<std::size_t>(j0 + j) * row + c0;
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) {
      const std::size_t c = static_cast<std::size_t>(v) * kLanes;
      acc[j][v] = c0 + c + kLanes <= row ? LoadLane<T>(grow + c) : LoadFirstLanes<T>(grow + c, row - c0 - c);
    }
  }
  const double* u = ut + c0;
  for (std::size_t r = 0; r < rows; ++r, u += width) {
    T x[NV];
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) x[v] = LoadLane<T>(u + v * kL);
#pragma GCC unroll 8
    for (int j = 0; j < NJ; ++j) {
      const double dj = gsums[static_cast<std::size_t>(j0 + j) * stride + r];
      if constexpr (kBias) bias[j] = bias[j] + dj;
      const T d(dj);
#pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) acc[j][v] = acc[j][v] + x[v] * d;
    }
  }
#pragma GCC unroll 8
  for (int j = 0; j < NJ; ++j) {
    if constexpr (kBias) g[static_cast<std::size_t>(j0 + j) * row] = bias[j];
    double* grow = g + static_cast<std::size_t>(j0 + j) * row + c0;
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) {
      const std::size_t c = static_cast<std::size_t>(v) * kLanes;
      if (c0 + c + kLanes <= row) {
        StoreLane<T>(acc[j][v], grow + c);
      } else {
        StoreFirstLanes<T>(acc[j][v], grow + c, row - c0 - c);
      }
    }
  }
}

// Every neuron's columns c0 .. c0 + NV * kL - 1: several neurons at a time, so
// that about eight totals of vectors go side by side.
template <class T, int NV, bool kBias = false>
FNN_ALWAYS_INLINE void AccumulateColumns(int n, const double* gsums, std::size_t stride, const double* ut,
                                         std::size_t width, std::size_t rows, std::size_t c0, std::size_t row,
                                         bool from_zero, double* g) {
  constexpr int kNJ = NV >= 4 ? 2 : 8 / NV;
  int j = 0;
  for (; j + kNJ <= n; j += kNJ) {
    AccumulateBlock<T, kNJ, NV, kBias>(gsums, stride, ut, width, rows, j, c0, row, from_zero, g);
  }
  for (; j < n; ++j) AccumulateBlock<T, 1, NV, kBias>(gsums, stride, ut, width, rows, j, c0, row, from_zero, g);
}

template <class T>
FNN_ALWAYS_INLINE void AccumulateLayer(const ChunkLayer& layer, const double* gsums, std::size_t stride,
                                       const double* ut, std::size_t rows, bool from_zero, double* g) {
  constexpr std::size_t kLanes = static_cast<std::size_t>(kChunkL<T>);
  constexpr std::size_t kMostVectors = 4;  // of one block's columns
  const std::size_t row = static_cast<std::size_t>(layer.nin) + 1;
  const std::size_t width = ChunkInputWidth(layer.nin);
  // Inputs in whole vectors: the biases go in lanes of their own beside the
  // first vectors rather than making a vector more of one lane.
  const bool apart = kLanes > 1 && row % kLanes == 1;
  const std::size_t first = apart ? 1 : 0;
  const std::size_t vectors = (row - first + kLanes - 1) / kLanes;
  for (std::size_t v0 = 0; v0 < vectors; v0 += kMostVectors) {
    const std::size_t c0 = first + v0 * kLanes;
    const std::size_t nv = std::min(kMostVectors, vectors - v0);
    if (apart && v0 == 0) {
      switch (nv) {
        case 1:
          AccumulateColumns<T, 1, true>(layer.n, gsums, stride, ut, width, rows, c0, row, from_zero, g);
          break;
        case 2:
          AccumulateColumns<T, 2, true>(layer.n, gsums, stride, ut, width, rows, c0, row, from_zero, g);
          break;
        case 3:
          AccumulateColumns<T, 3, true>(layer.n, gsums, stride, ut, width, rows, c0, row, from_zero, g);
          break;
        default:
          AccumulateColumns<T, 4, true>(layer.n, gsums, stride, ut, width, rows, c0, row, from_zero, g);
          break;
      }
      continue;
    }
    switch (nv) {
      case 1:
        AccumulateColumns<T, 1>(layer.n, gsums, stride, ut, width, rows, c0, row, from_zero, g);
        break;
      case 2:
        AccumulateColumns<T, 2>(layer.n, gsums, stride, ut, width, rows, c0, row, from_zero, g);
        break;
      case 3:
        AccumulateColumns<T, 3>(layer.n, gsums, stride, ut, width, rows, c0, row, from_zero, g);
        break;
      default:
        AccumulateColumns<T, 4>(layer.n, gsums, stride, ut, width, rows, c0, row, from_zero, g);
        break;
    }
  }
}

}  // namespace
}  // namespace fnn::mlp

#endif  // FNN_MLP_MLP_CHUNK_KERNELS_HPP_
