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

constexpr int kSixteenRowsUpTo = 192;  // inputs per row up to which sixteen rows go side by side

// Adds to acc, lane i, the terms p_i[0], p_i[1], ... p_i[m - 1] in that order (m <= 4):
// the four product vectors come in row form (p_i holds row i's terms) and are
// turned into columns (one term of each row) before each addition.
FNN_ALWAYS_INLINE __m256d AddColumns(__m256d acc, __m256d p0, __m256d p1, __m256d p2, __m256d p3, int m) {
  const __m256d t0 = _mm256_unpacklo_pd(p0, p1);  // p0[0] p1[0] | p0[2] p1[2]
  const __m256d t1 = _mm256_unpackhi_pd(p0, p1);  // p0[1] p1[1] | p0[3] p1[3]
  const __m256d t2 = _mm256_unpacklo_pd(p2, p3);
  const __m256d t3 = _mm256_unpackhi_pd(p2, p3);
  acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(t0, t2, 0x20));
  if (m > 1) acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(t1, t3, 0x20));
  if (m > 2) acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(t0, t2, 0x31));
  if (m > 3) acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(t1, t3, 0x31));
  return acc;
}

// Four rows from r with stride row: lane i starts from row i's bias.
FNN_ALWAYS_INLINE __m256d Biases(const double* r, std::size_t row) {
  return _mm256_set_pd(r[3 * row], r[2 * row], r[row], r[0]);
}

// The next four terms w[1 + k + m] * u[k + m] (m < 4) of the four rows from r, then
// added column by column. A full block multiplies whole rows' slices by u's; the
// last, partial block loads only the terms that exist (masked, so no read passes
// the last row).
FNN_ALWAYS_INLINE __m256d Block(__m256d acc, const double* r, std::size_t row, __m256d uk) {
  const __m256d p0 = _mm256_mul_pd(_mm256_loadu_pd(r), uk);
  const __m256d p1 = _mm256_mul_pd(_mm256_loadu_pd(r + row), uk);
  const __m256d p2 = _mm256_mul_pd(_mm256_loadu_pd(r + 2 * row), uk);
  const __m256d p3 = _mm256_mul_pd(_mm256_loadu_pd(r + 3 * row), uk);
  return AddColumns(acc, p0, p1, p2, p3, 4);
}
FNN_ALWAYS_INLINE __m256d LastBlock(__m256d acc, const double* r, std::size_t row, __m256d uk, __m256i mask, int m) {
  const __m256d p0 = _mm256_mul_pd(_mm256_maskload_pd(r, mask), uk);
  const __m256d p1 = _mm256_mul_pd(_mm256_maskload_pd(r + row, mask), uk);
  const __m256d p2 = _mm256_mul_pd(_mm256_maskload_pd(r + 2 * row, mask), uk);
  const __m256d p3 = _mm256_mul_pd(_mm256_maskload_pd(r + 3 * row, mask), uk);
  return AddColumns(acc, p0, p1, p2, p3, m);
}

// The weighted sums of 4 * B consecutive rows: lane i of accumulator b is row
// 4b + i, which starts from its bias and adds w[1 + k] * u[k] for k = 0, 1, ... in
// order. Each product is the one the plain sum forms; B independent accumulators
// keep the adders busy. Written out for each B: compilers keep named accumulators
// in registers, not those of an array.
template <int B>
FNN_ALWAYS_INLINE void SumRows(const double* first, std::size_t row, int nin, const double* u, double* sums) {
  const double* g0 = first;
  const double* g1 = first + 4 * row;
  const double* g2 = first + 8 * row;
  const double* g3 = first + 12 * row;
  __m256d a0 = Biases(g0, row);
  __m256d a1 = B > 1 ? Biases(g1, row) : a0;
  __m256d a2 = B > 2 ? Biases(g2, row) : a0;
  __m256d a3 = B > 3 ? Biases(g3, row) : a0;
  int k = 0;
  for (; k + 4 <= nin; k += 4) {
    const __m256d uk = _mm256_loadu_pd(u + k);
    const std::size_t at = 1 + static_cast<std::size_t>(k);
    a0 = Block(a0, g0 + at, row, uk);
    if (B > 1) a1 = Block(a1, g1 + at, row, uk);
    if (B > 2) a2 = Block(a2, g2 + at, row, uk);
    if (B > 3) a3 = Block(a3, g3 + at, row, uk);
  }
  if (k < nin) {
    const int m = nin - k;
    const __m256i mask = _mm256_cmpgt_epi64(_mm256_set1_epi64x(m), _mm256_set_epi64x(3, 2, 1, 0));
    const __m256d uk = _mm256_maskload_pd(u + k, mask);
    const std::size_t at = 1 + static_cast<std::size_t>(k);
    a0 = LastBlock(a0, g0 + at, row, uk, mask, m);
    if (B > 1) a1 = LastBlock(a1, g1 + at, row, uk, mask, m);
    if (B > 2) a2 = LastBlock(a2, g2 + at, row, uk, mask, m);
    if (B > 3) a3 = LastBlock(a3, g3 + at, row, uk, mask, m);
  }
  _mm256_storeu_pd(sums, a0);
  if (B > 1) _mm256_storeu_pd(sums + 4, a1);
  if (B > 2) _mm256_storeu_pd(sums + 8, a2);
  if (B > 3) _mm256_storeu_pd(sums + 12, a3);
}

void WeightedSums(const double* weights, int nin, int n, const double* u, double* sums) {
  const std::size_t row = static_cast<std::size_t>(nin) + 1;
  int j = 0;
  // Sixteen rows side by side measured fastest up to rows of about 200 inputs;
  // beyond, the sixteen row streams conflict in the first-level cache and eight
  // are faster.
  if (nin <= kSixteenRowsUpTo) {
    for (; j + 16 <= n; j += 16) SumRows<4>(weights + static_cast<std::size_t>(j) * row, row, nin, u, sums + j);
  }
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

void ForwardLayerAvx2(const LayerView& layer, const double* u, bool last_layer, double* sums, double* slopes,
                      double* values) {
  const int n = layer.n;
  const std::size_t row = static_cast<std::size_t>(layer.nin) + 1;
  // The rows go in chunks of one block of sums, each chunk's activations right
  // after its sums: the processor overlaps the one's additions and transposes with
  // the other's multiplications and divisions.
  const int chunk = layer.nin <= kSixteenRowsUpTo ? 16 : 8;
  int j = 0;
  for (int c = 0; c < n; c += chunk) {
    const int count = n - c < chunk ? n - c : chunk;
    WeightedSums(layer.weights + static_cast<std::size_t>(c) * row, layer.nin, count, u, sums + c);
    // Four neurons of one code go through the code's form together; a group of
    // mixed codes, and the last n % 4 neurons, one at a time.
    for (; j + 4 <= c + count; j += 4) {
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
        for (int i = j; i < j + 4; ++i) {
          OneNeuron(code[i - j], layer.param[i], sums[i], last_layer, &values[i], &slopes[i]);
        }
      }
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
  double y4[4];
  double d4[4];
  WithActivation(code[0], [&](auto rule) {
    simd::D4 y;
    simd::D4 d;
    decltype(rule)::Forward(p, a, last_layer, &y, &d);
    y.Store(y4);
    d.Store(d4);
  });
  // Plain stores: a masked store costs more than the whole activation here.
  for (int i = 0; i < rest; ++i) {
    values[j + i] = y4[i];
    slopes[j + i] = d4[i];
  }
}

}  // namespace fnn::mlp
