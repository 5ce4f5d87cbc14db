// The scalar elementary functions, their plain array forms, the many-bit argument
// reduction of the tangent and the CPU check for the AVX2 forms.
#include <cstdint>
#include <cstring>

#include <fnn/elementary.hpp>

#include "util/elementary_impl.hpp"
#include "util/elementary_internal.hpp"
#include "util/simd.hpp"

#if defined(_MSC_VER) && !defined(__clang__)
#include <immintrin.h>  // _xgetbv
#include <intrin.h>     // __cpuid, __cpuidex
#endif

namespace fnn {

namespace {

using detail::ScalarLane;

double TanScalar(double x) {
  const double ax = ScalarLane::FromBits(ScalarLane::Bits(x) & ~detail::kSignBit);
  double r_hi;
  double r_lo;
  std::uint64_t odd;
  if (ax >= detail::kTanLarge && ax < detail::kInf) {
    odd = static_cast<std::uint64_t>(detail::TanReduceLarge(ax, &r_hi, &r_lo) & 1);
  } else {
    detail::TanReduceMedium<ScalarLane>(ax, &r_hi, &r_lo, &odd);
  }
  return detail::TanFinish<ScalarLane>(x, detail::TanFromReduced<ScalarLane>(r_hi, r_lo, odd));
}

}  // namespace

double Exp(double x) { return detail::ExpLanes<ScalarLane>(x); }
double Log(double x) { return detail::LogLanes<ScalarLane>(x); }
double Log1p(double x) { return detail::Log1pLanes<ScalarLane>(x); }
double Atan(double x) { return detail::AtanLanes<ScalarLane>(x); }
double Tan(double x) { return TanScalar(x); }

namespace detail {

void ExpPlain(const double* in, double* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = ExpLanes<ScalarLane>(in[i]);
}
void LogPlain(const double* in, double* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = LogLanes<ScalarLane>(in[i]);
}
void Log1pPlain(const double* in, double* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = Log1pLanes<ScalarLane>(in[i]);
}
void ExpArray(const double* in, double* out, std::size_t n) {
  if (simd::UseAvx2()) {
    ExpAvx2(in, out, n);
  } else {
    ExpPlain(in, out, n);
  }
}
void LogArray(const double* in, double* out, std::size_t n) {
  if (simd::UseAvx2()) {
    LogAvx2(in, out, n);
  } else {
    LogPlain(in, out, n);
  }
}
void Log1pArray(const double* in, double* out, std::size_t n) {
  if (simd::UseAvx2()) {
    Log1pAvx2(in, out, n);
  } else {
    Log1pPlain(in, out, n);
  }
}
void AtanPlain(const double* in, double* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = AtanLanes<ScalarLane>(in[i]);
}
void TanPlain(const double* in, double* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = TanScalar(in[i]);
}

namespace {

// Bits [pos, pos + count) of the little-endian 32-bit limbs z, count <= 64.
std::uint64_t LimbBits(const std::uint32_t* z, int pos, int count) {
  std::uint64_t v = 0;
  for (int b = count - 1; b >= 0; --b) {
    const int p = pos + b;
    v = (v << 1) | ((z[p >> 5] >> (p & 31)) & 1u);
  }
  return v;
}

}  // namespace

// Payne and Hanek's reduction in integers. ax = M 2^(E-52) with the 53-bit integer M;
// ax * 2/pi is M times the words of 2/pi, of which those before word i0 only add
// multiples of 4 and seven words from i0 on leave an error below 2^-130. The product
// is exact in 32-bit limbs; its two bits above the binary point give k mod 4 and the
// 128 below it the fraction, which is rounded to the nearest quarter turn and
// multiplied by pi/2 in double-double.
int TanReduceLarge(double ax, double* r_hi, double* r_lo) {
  std::uint64_t bits;
  std::memcpy(&bits, &ax, sizeof bits);
  const int e = static_cast<int>(bits >> 52) - 1023;
  const std::uint64_t m = (bits & 0x000fffffffffffffu) | 0x0010000000000000u;
  const int i0 = e >= 54 ? (e - 54) / 32 : 0;
  std::uint32_t w[7];
  for (int j = 0; j < 7; ++j) w[6 - j] = elementary::kTwoOverPiWords[i0 + j];
  std::uint32_t z[10] = {};
  const std::uint64_t m_parts[2] = {m & 0xffffffffu, m >> 32};
  for (int a = 0; a < 2; ++a) {
    std::uint64_t carry = 0;
    for (int b = 0; b < 7; ++b) {
      const std::uint64_t t = m_parts[a] * w[b] + z[a + b] + carry;
      z[a + b] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    for (int idx = a + 7; carry != 0; ++idx) {
      const std::uint64_t t = static_cast<std::uint64_t>(z[idx]) + carry;
      z[idx] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
  }
  const int point = 32 * (i0 + 7) + 52 - e;  // bit of z with weight 2^0
  int k = static_cast<int>(LimbBits(z, point, 2));
  std::uint64_t f_hi = LimbBits(z, point - 64, 64);
  std::uint64_t f_lo = LimbBits(z, point - 128, 64);
  bool negative = false;
  if ((f_hi >> 63) != 0) {  // fraction >= 1/2: round k up, r = fraction - 1
    k = (k + 1) & 3;
    negative = true;
    f_lo = ~f_lo + 1;
    f_hi = ~f_hi + (f_lo == 0 ? 1 : 0);
  }
  // The 128-bit fraction in three exact pieces of 43, 43 and 42 bits.
  const double d1 = static_cast<double>(f_hi >> 21) * 0x1p-43;
  const double d2 = static_cast<double>(((f_hi & 0x1fffffu) << 22) | (f_lo >> 42)) * 0x1p-86;
  const double d3 = static_cast<double>(f_lo & 0x3ffffffffffu) * 0x1p-128;
  double fh;
  double fl;
  TwoSum<ScalarLane>(d1, d2, &fh, &fl);
  FastTwoSum<ScalarLane>(fh, fl + d3, &fh, &fl);
  double ph;
  double pl;
  TwoProduct<ScalarLane>(fh, elementary::kPiOver2Hi, &ph, &pl);
  pl = pl + (fh * elementary::kPiOver2Lo + fl * elementary::kPiOver2Hi);
  FastTwoSum<ScalarLane>(ph, pl, r_hi, r_lo);
  if (negative) {
    *r_hi = -*r_hi;
    *r_lo = -*r_lo;
  }
  return k;
}

bool CpuHasAvx2() {
  static const bool has = [] {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#elif defined(_M_X64) && defined(_MSC_VER)
    int regs[4];
    __cpuid(regs, 0);
    if (regs[0] < 7) return false;
    __cpuid(regs, 1);
    const bool osxsave = (regs[2] & (1 << 27)) != 0;
    const bool avx = (regs[2] & (1 << 28)) != 0;
    if (!osxsave || !avx || (_xgetbv(0) & 6) != 6) return false;
    __cpuidex(regs, 7, 0);
    return (regs[1] & (1 << 5)) != 0;
#else
    return false;
#endif
  }();
  return has;
}

bool CpuHasAvx512() {
  static const bool has = [] {
    if (!CpuHasAvx2()) return false;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512dq") != 0 &&
           __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vl") != 0;
#elif defined(_M_X64) && defined(_MSC_VER)
    // The operating system must save the opmask and both halves of the 512-bit state.
    if ((_xgetbv(0) & 0xe6) != 0xe6) return false;
    int regs[4];
    __cpuidex(regs, 7, 0);
    const unsigned ebx = static_cast<unsigned>(regs[1]);
    constexpr unsigned kNeed = (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31);  // F, DQ, BW, VL
    return (ebx & kNeed) == kNeed;
#else
    return false;
#endif
  }();
  return has;
}

}  // namespace detail
}  // namespace fnn
