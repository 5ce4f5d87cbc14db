// The AVX2 array forms of the elementary functions: the formulas of
// util/elementary_impl.hpp on four lanes. This unit alone is compiled for AVX2.
#include <cstddef>
#include <cstdint>

#include "util/elementary_avx2_lane.hpp"
#include "util/elementary_impl.hpp"
#include "util/elementary_internal.hpp"

namespace fnn::detail {

namespace {

using L = Avx2Lane;

L::D TanVector(L::D x) {
  const L::D ax = L::FromBits(L::AndU(L::Bits(x), L::SetU(~kSignBit)));
  L::D r_hi, r_lo;
  L::U odd;
  TanReduceMedium<L>(ax, &r_hi, &r_lo, &odd);
  const L::M large = L::And(L::Ge(ax, L::Set(kTanLarge)), L::Lt(ax, L::Set(kInf)));
  if (L::Any(large)) {
    double a[4], h[4], l[4];
    std::uint64_t o[4];
    _mm256_storeu_pd(a, ax);
    _mm256_storeu_pd(h, r_hi);
    _mm256_storeu_pd(l, r_lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), odd);
    for (int i = 0; i < 4; ++i) {
      if (a[i] >= kTanLarge && a[i] < kInf) {
        o[i] = static_cast<std::uint64_t>(TanReduceLarge(a[i], &h[i], &l[i]) & 1);
      }
    }
    r_hi = _mm256_loadu_pd(h);
    r_lo = _mm256_loadu_pd(l);
    odd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(o));
  }
  return TanFinish<L>(x, TanFromReduced<L>(r_hi, r_lo, odd));
}

// Applies f to whole registers, then to the last n % 4 values padded with zeros.
// Only unaligned loads and stores: 64-bit Windows compilers do not always align
// 32-byte stack buffers.
template <class F>
void ForEach(const double* in, double* out, std::size_t n, F f) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {  // two registers at a time: independent work to overlap
    const __m256d a = f(_mm256_loadu_pd(in + i));
    const __m256d b = f(_mm256_loadu_pd(in + i + 4));
    _mm256_storeu_pd(out + i, a);
    _mm256_storeu_pd(out + i + 4, b);
  }
  for (; i + 4 <= n; i += 4) _mm256_storeu_pd(out + i, f(_mm256_loadu_pd(in + i)));
  if (i < n) {
    double buf[4] = {0.0, 0.0, 0.0, 0.0};
    for (std::size_t j = i; j < n; ++j) buf[j - i] = in[j];
    _mm256_storeu_pd(buf, f(_mm256_loadu_pd(buf)));
    for (std::size_t j = i; j < n; ++j) out[j] = buf[j - i];
  }
}

}  // namespace

void ExpAvx2(const double* in, double* out, std::size_t n) {
  ForEach(in, out, n, [](L::D x) { return ExpLanes<L>(x); });
}
void LogAvx2(const double* in, double* out, std::size_t n) {
  ForEach(in, out, n, [](L::D x) { return LogLanes<L>(x); });
}
void Log1pAvx2(const double* in, double* out, std::size_t n) {
  ForEach(in, out, n, [](L::D x) { return Log1pLanes<L>(x); });
}
void AtanAvx2(const double* in, double* out, std::size_t n) {
  ForEach(in, out, n, [](L::D x) { return AtanLanes<L>(x); });
}
void TanAvx2(const double* in, double* out, std::size_t n) {
  ForEach(in, out, n, [](L::D x) { return TanVector(x); });
}

}  // namespace fnn::detail
