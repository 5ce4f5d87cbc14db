// The AVX2 form of one MLP layer. This unit is compiled for AVX2 without fused
// multiply-add and with contractions off: every lane adds its own neuron's terms in
// input order, and the activations run the table's forms on four neurons at once
// with the library's own vector elementary functions, so each value has the bits
// of the plain path.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

// Before the activation table, whose forms must see the lane overloads.
#include "util/simd_lane.hpp"

#include "mlp/activation.hpp"
#include "mlp/mlp_forward_internal.hpp"

namespace fnn::mlp {

namespace {

// The weighted sums of 4 * B consecutive rows: lane i of accumulator b is row
// 4b + i, which starts from its bias and adds w[1 + k] * u[k] for k = 0, 1, ... in
// order. B independent accumulators keep the adder busy.
template <int B>
inline void SumRows(const double* first_row, std::size_t row, int nin, const double* u, double* sums) {
  __m256d acc[B];
  const double* w[B][4];
  for (int b = 0; b < B; ++b) {
    for (int i = 0; i < 4; ++i) w[b][i] = first_row + (static_cast<std::size_t>(4 * b + i)) * row;
    acc[b] = _mm256_set_pd(w[b][3][0], w[b][2][0], w[b][1][0], w[b][0][0]);
  }
  int k = 0;
  for (; k + 4 <= nin; k += 4) {
    const __m256d u0 = _mm256_set1_pd(u[k]);
    const __m256d u1 = _mm256_set1_pd(u[k + 1]);
    const __m256d u2 = _mm256_set1_pd(u[k + 2]);
    const __m256d u3 = _mm256_set1_pd(u[k + 3]);
    for (int b = 0; b < B; ++b) {
      __m256d c[4];
      simd::Columns(w[b][0] + 1 + k, w[b][1] + 1 + k, w[b][2] + 1 + k, w[b][3] + 1 + k, c);
      acc[b] = _mm256_add_pd(acc[b], _mm256_mul_pd(c[0], u0));
      acc[b] = _mm256_add_pd(acc[b], _mm256_mul_pd(c[1], u1));
      acc[b] = _mm256_add_pd(acc[b], _mm256_mul_pd(c[2], u2));
      acc[b] = _mm256_add_pd(acc[b], _mm256_mul_pd(c[3], u3));
    }
  }
  for (; k < nin; ++k) {
    const __m256d uk = _mm256_set1_pd(u[k]);
    for (int b = 0; b < B; ++b) {
      const __m256d c = _mm256_set_pd(w[b][3][1 + k], w[b][2][1 + k], w[b][1][1 + k], w[b][0][1 + k]);
      acc[b] = _mm256_add_pd(acc[b], _mm256_mul_pd(c, uk));
    }
  }
  for (int b = 0; b < B; ++b) _mm256_storeu_pd(sums + 4 * b, acc[b]);
}

void WeightedSums(const double* weights, int nin, int n, const double* u, double* sums) {
  const std::size_t row = static_cast<std::size_t>(nin) + 1;
  int j = 0;
  for (; j + 8 <= n; j += 8) SumRows<2>(weights + static_cast<std::size_t>(j) * row, row, nin, u, sums + j);
  for (; j + 4 <= n; j += 4) SumRows<1>(weights + static_cast<std::size_t>(j) * row, row, nin, u, sums + j);
  for (; j < n; ++j) {
    const double* w = weights + static_cast<std::size_t>(j) * row;
    double a = w[0];
    for (int k = 0; k < nin; ++k) a = a + w[1 + k] * u[k];
    sums[j] = a;
  }
}

// One neuron through the vector form (all four lanes the same): used for the odd
// neurons, so that this unit instantiates no scalar form of the table (an inline
// function compiled here for AVX2 must never be the copy the plain units link to).
inline void OneNeuron(std::int32_t code, double p, double a, bool last_layer, double* y, double* d) {
  WithActivation(code, [&](auto rule) {
    simd::D4 vy;
    simd::D4 vd;
    decltype(rule)::Forward(simd::D4(p), simd::D4(a), last_layer, &vy, &vd);
    *y = _mm256_cvtsd_f64(vy.v);
    *d = _mm256_cvtsd_f64(vd.v);
  });
}

}  // namespace

void ForwardLayerAvx2(const LayerView& layer, const double* u, bool last_layer, double* sums,
                      double* slopes, double* values) {
  const int n = layer.n;
  WeightedSums(layer.weights, layer.nin, n, u, sums);
  int j = 0;
  // Four neurons of one code go through the code's form together; a group of mixed
  // codes, and the last n % 4 neurons, one at a time.
  for (; j + 4 <= n; j += 4) {
    const std::int32_t* code = layer.act + j;
    if (code[0] == code[1] && code[0] == code[2] && code[0] == code[3]) {
      WithActivation(code[0], [&](auto rule) {
        simd::D4 y;
        simd::D4 d;
        decltype(rule)::Forward(simd::D4::Load(layer.param + j), simd::D4::Load(sums + j), last_layer, &y, &d);
        y.Store(values + j);
        d.Store(slopes + j);
      });
    } else {
      for (int i = j; i < j + 4; ++i) OneNeuron(code[i - j], layer.param[i], sums[i], last_layer, &values[i], &slopes[i]);
    }
  }
  if (j == n) return;
  // The last one to three neurons: padded to four lanes (copies of the last
  // neuron) when they share a code, one at a time otherwise.
  const int rest = n - j;
  const std::int32_t* code = layer.act + j;
  bool same = true;
  for (int i = 1; i < rest; ++i) same = same && code[i] == code[0];
  if (!same) {
    for (; j < n; ++j) OneNeuron(layer.act[j], layer.param[j], sums[j], last_layer, &values[j], &slopes[j]);
    return;
  }
  // Lanes beyond the layer repeat its last neuron; they are computed and not stored.
  auto at = [&](int i) { return j + (i < rest ? i : rest - 1); };
  const simd::D4 p(_mm256_set_pd(layer.param[at(3)], layer.param[at(2)], layer.param[at(1)], layer.param[at(0)]));
  const simd::D4 a(_mm256_set_pd(sums[at(3)], sums[at(2)], sums[at(1)], sums[at(0)]));
  const __m256i keep = _mm256_cmpgt_epi64(_mm256_set1_epi64x(rest), _mm256_set_epi64x(3, 2, 1, 0));
  WithActivation(code[0], [&](auto rule) {
    simd::D4 y;
    simd::D4 d;
    decltype(rule)::Forward(p, a, last_layer, &y, &d);
    _mm256_maskstore_pd(values + j, keep, y.v);
    _mm256_maskstore_pd(slopes + j, keep, d.v);
  });
}

}  // namespace fnn::mlp
