// The library's own elementary functions, written once over a lane type.
//
// A lane type L supplies a double vector L::D, a 64-bit integer vector L::U of the
// same width, a mask L::M and the handful of operations below (IEEE double add,
// subtract, multiply and divide, compares, bitwise selects, integer bit operations,
// table loads). ScalarLane is one double; util/elementary_avx2_lane.hpp has four
// in an AVX2 register. Every formula is a fixed sequence of correctly rounded
// operations with no fused multiply-add, so each lane of a vector gives exactly the
// bits the scalar function gives for that argument, on every compiler and CPU.
//
// Everything here has internal linkage (an unnamed namespace): a translation unit
// compiled for AVX2 then never supplies, by the linker's choice, the out-of-line
// copy of a function the plain units call.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#include "util/elementary_tables.hpp"

// Forced inlining, so that the vector callers keep everything in registers and the
// processor overlaps the work of neighbouring calls.
#if defined(_MSC_VER) && !defined(__clang__)
#define FNN_LANE_INLINE __forceinline
#else
#define FNN_LANE_INLINE inline __attribute__((always_inline))
#endif

namespace fnn::detail {
namespace {

// One double per lane, in plain SSE2 (or any IEEE double) arithmetic.
struct ScalarLane {
  using D = double;
  using U = std::uint64_t;
  using M = bool;

  static D Set(double v) { return v; }
  static U SetU(std::uint64_t v) { return v; }
  static D Add(D a, D b) { return a + b; }
  static D Sub(D a, D b) { return a - b; }
  static D Mul(D a, D b) { return a * b; }
  static D Div(D a, D b) { return a / b; }
  static M Lt(D a, D b) { return a < b; }
  static M Le(D a, D b) { return a <= b; }
  static M Ge(D a, D b) { return a >= b; }
  static M Eq(D a, D b) { return a == b; }
  static M NotLt(D a, D b) { return !(a < b); }  // true when either is NaN
  static M IsNan(D a) { return a != a; }
  static M Or(M a, M b) { return a || b; }
  static M And(M a, M b) { return a && b; }
  static M NonZeroU(U a) { return a != 0; }
  static bool Any(M m) { return m; }
  static D Select(M m, D a, D b) { return m ? a : b; }
  static U Bits(D a) {
    U u;
    std::memcpy(&u, &a, sizeof u);
    return u;
  }
  static D FromBits(U u) {
    D a;
    std::memcpy(&a, &u, sizeof a);
    return a;
  }
  static U AndU(U a, U b) { return a & b; }
  static U OrU(U a, U b) { return a | b; }
  static U XorU(U a, U b) { return a ^ b; }
  static U AddU(U a, U b) { return a + b; }
  static U SubU(U a, U b) { return a - b; }
  template <int kShift>
  static U ShrU(U a) {
    return a >> kShift;
  }
  template <int kShift>
  static U ShlU(U a) {
    return a << kShift;
  }
  // Min(a, b) = a < b ? a : b and Max(a, b) = a > b ? a : b, exactly so: with a NaN
  // either way the second operand (as the SSE and AVX instructions do).
  static D Min(D a, D b) { return a < b ? a : b; }
  static D Max(D a, D b) { return a > b ? a : b; }
  static D Gather(const double* table, U index) { return table[index]; }
  static D Lookup8(const double* table, U index) { return table[index & 7]; }  // low 3 bits
};

namespace el = elementary;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t kSignBit = 0x8000000000000000u;
constexpr double kShifter = 0x1.8p52;  // adding it rounds a |v| < 2^51 to an integer

// The small non-negative integer u (below 2^52) as a double, from its bits alone.
template <class L>
FNN_LANE_INLINE typename L::D SmallUToDouble(typename L::U u) {
  return L::Sub(L::FromBits(L::OrU(u, L::SetU(0x4330000000000000u))), L::Set(0x1p52));
}

// s + e = a + b exactly (Knuth's two-sum: no condition on the sizes).
template <class L>
FNN_LANE_INLINE void TwoSum(typename L::D a, typename L::D b, typename L::D* s, typename L::D* e) {
  const typename L::D sum = L::Add(a, b);
  const typename L::D bb = L::Sub(sum, a);
  *e = L::Add(L::Sub(a, L::Sub(sum, bb)), L::Sub(b, bb));
  *s = sum;
}

// s + e = a + b exactly when |a| >= |b| or a is zero (Dekker's fast two-sum).
template <class L>
FNN_LANE_INLINE void FastTwoSum(typename L::D a, typename L::D b, typename L::D* s, typename L::D* e) {
  const typename L::D sum = L::Add(a, b);
  *e = L::Sub(b, L::Sub(sum, a));
  *s = sum;
}

// hi + lo = a with hi holding the top 26 bits (Veltkamp's split; |a| < 2^995).
template <class L>
FNN_LANE_INLINE void Split(typename L::D a, typename L::D* hi, typename L::D* lo) {
  const typename L::D t = L::Mul(a, L::Set(134217729.0));  // 2^27 + 1
  const typename L::D h = L::Sub(t, L::Sub(t, a));
  *hi = h;
  *lo = L::Sub(a, h);
}

// p + e = a * b exactly (Dekker's product; no fused multiply-add needed).
template <class L>
FNN_LANE_INLINE void TwoProduct(typename L::D a, typename L::D b, typename L::D* p, typename L::D* e) {
  typename L::D ah, al, bh, bl;
  Split<L>(a, &ah, &al);
  Split<L>(b, &bh, &bl);
  const typename L::D prod = L::Mul(a, b);
  *e = L::Add(L::Add(L::Add(L::Sub(L::Mul(ah, bh), prod), L::Mul(ah, bl)), L::Mul(al, bh)),
              L::Mul(al, bl));
  *p = prod;
}

// exp(x). x = k ln2/8 + r with |r| <= ln2/16; exp(x) = 2^(k/8) (1 + p(r)) with 2^(j/8)
// in two parts from an eight-entry table (a register permute on vectors, no memory
// gather) and p the degree-8 Taylor polynomial (its tail is below 2^-59, a hundredth
// of an ulp). Returns y = 2^(j/8) (1 + p(r)) and k + 2^14 (k >> 3 is the binary
// exponent still to apply).
template <class L>
FNN_LANE_INLINE typename L::D ExpCore(typename L::D x, typename L::U* k_biased) {
  using D = typename L::D;
  using U = typename L::U;
  const D t = L::Add(L::Mul(x, L::Set(el::kExpInvLn2N)), L::Set(kShifter));
  const D kd = L::Sub(t, L::Set(kShifter));
  // k + 2^14 from the bits of t (k in two's complement there; |k| < 2^13 after the
  // callers' bounds), so that logical shifts do and the low three bits are k's.
  const U kb = L::SubU(L::Bits(t), L::SetU(0x4338000000000000u - (2048u << 3)));
  const D r = L::Sub(L::Sub(x, L::Mul(kd, L::Set(el::kExpLn2Hi))), L::Mul(kd, L::Set(el::kExpLn2Lo)));
  const D t_hi = L::Lookup8(el::kExpTableHi, kb);
  const D t_lo = L::Lookup8(el::kExpTableLo, kb);
  // q = 1/2! + r/3! + ... + r^6/8! in Estrin's grouping (a shorter chain of dependent
  // operations than Horner's, the same in every lane).
  const D r2 = L::Mul(r, r);
  const D r4 = L::Mul(r2, r2);
  const D q01 = L::Add(L::Set(0.5), L::Mul(L::Set(1.0 / 6), r));
  const D q23 = L::Add(L::Set(1.0 / 24), L::Mul(L::Set(1.0 / 120), r));
  const D q45 = L::Add(L::Set(1.0 / 720), L::Mul(L::Set(1.0 / 5040), r));
  const D q = L::Add(L::Add(q01, L::Mul(r2, q23)), L::Mul(r4, L::Add(q45, L::Mul(r2, L::Set(1.0 / 40320)))));
  const D p = L::Add(r, L::Mul(r2, q));
  *k_biased = kb;
  return L::Add(t_hi, L::Add(t_lo, L::Mul(t_hi, p)));
}

// exp(x) for every x: beyond [-746, 710] the result is inf or 0 anyway (Min and Max
// keep a NaN x, which passes through every step). The scale 2^(k >> 3) is applied as
// two powers of two so that a subnormal or overflowing result is rounded once, by the
// last multiplication. When no lane is beyond +-708 the result is normal and one
// power of two does, with the same bits.
template <class L>
FNN_LANE_INLINE typename L::D ExpLanes(typename L::D x) {
  using D = typename L::D;
  using U = typename L::U;
  const D ax = L::FromBits(L::AndU(L::Bits(x), L::SetU(~kSignBit)));
  U kb;
  if (!L::Any(L::NotLt(ax, L::Set(708.0)))) {  // a NaN takes the general path
    const D y = ExpCore<L>(x, &kb);
    // 2^(k >> 3) = bits ((k >> 3) + 1023) << 52, from (k + 2^14) >> 3 = (k >> 3) + 2048.
    return L::Mul(y, L::FromBits(L::template ShlU<52>(L::SubU(L::template ShrU<3>(kb), L::SetU(1025)))));
  }
  const D xc = L::Max(L::Set(-746.0), L::Min(L::Set(710.0), x));
  const D y = ExpCore<L>(xc, &kb);
  const U mb = L::template ShrU<3>(kb);    // (k >> 3) + 2048
  const U half = L::template ShrU<1>(mb);  // floor((k >> 3) / 2) + 1024
  const D s1 = L::FromBits(L::template ShlU<52>(L::SubU(half, L::SetU(1))));
  const D s2 = L::FromBits(L::template ShlU<52>(L::SubU(L::SubU(mb, half), L::SetU(1))));
  return L::Mul(L::Mul(y, s1), s2);
}

// log(x) = hi + lo for a positive finite x (to about 2^-62 relative). x = 2^e m with m in
// [1, 2); r ~ 1/m from the table (26 bits), so z = m r - 1 is formed exactly as a sum
// of two exact products; log(x) = e ln2 - log(r) + log1p(z), |z| < 2^-7, with a
// degree-9 Taylor polynomial. e ln2_hi - log(r)_hi is exact by the tables' construction;
// adding z to it is done exactly, so the leading sum carries no rounding.
template <class L>
FNN_LANE_INLINE void LogParts(typename L::D x, typename L::D* hi, typename L::D* lo) {
  using D = typename L::D;
  using U = typename L::U;
  const typename L::M subnormal = L::Lt(x, L::Set(0x1p-1022));
  const D xs = L::Select(subnormal, L::Mul(x, L::Set(0x1p52)), x);
  const U bits = L::Bits(xs);
  const U index = L::template ShlU<2>(L::AndU(L::template ShrU<45>(bits), L::SetU(127)));
  const D m = L::FromBits(L::OrU(L::AndU(bits, L::SetU(0x000fffffffffffffu)),
                                 L::SetU(0x3ff0000000000000u)));
  const U biased = L::AndU(L::template ShrU<52>(bits), L::SetU(0x7ff));
  const D r = L::Gather(el::kLogTable, index);
  const D l_hi = L::Gather(el::kLogTable + 1, index);
  const D l_lo = L::Gather(el::kLogTable + 2, index);
  const D step = L::Gather(el::kLogTable + 3, index);
  const D e = L::Add(L::Sub(L::Sub(SmallUToDouble<L>(biased), L::Set(1023.0)),
                            L::Select(subnormal, L::Set(52.0), L::Set(0.0))),
                     step);
  const D m_hi = L::FromBits(L::AndU(L::Bits(m), L::SetU(~std::uint64_t{0x3ffffff})));
  const D m_lo = L::Sub(m, m_hi);
  D z_hi, z_lo;
  TwoSum<L>(L::Sub(L::Mul(m_hi, r), L::Set(1.0)), L::Mul(m_lo, r), &z_hi, &z_lo);
  const D lead = L::Add(L::Mul(e, L::Set(el::kLn2Hi)), l_hi);
  D s, err;
  TwoSum<L>(lead, z_hi, &s, &err);
  D q = L::Add(L::Mul(L::Set(1.0 / 9), z_hi), L::Set(-1.0 / 8));
  q = L::Add(L::Mul(q, z_hi), L::Set(1.0 / 7));
  q = L::Add(L::Mul(q, z_hi), L::Set(-1.0 / 6));
  q = L::Add(L::Mul(q, z_hi), L::Set(1.0 / 5));
  q = L::Add(L::Mul(q, z_hi), L::Set(-1.0 / 4));
  q = L::Add(L::Mul(q, z_hi), L::Set(1.0 / 3));
  q = L::Add(L::Mul(q, z_hi), L::Set(-0.5));
  const D poly = L::Mul(L::Mul(z_hi, z_hi), q);
  const D tail = L::Add(L::Add(L::Add(L::Add(L::Mul(e, L::Set(el::kLn2Lo)), l_lo), z_lo), poly), err);
  *hi = s;
  *lo = tail;
}

// log(x) with the special cases of C99 Annex F: log(+-0) = -inf, log(x < 0) = NaN,
// log(+inf) = +inf, NaN stays NaN.
template <class L>
FNN_LANE_INLINE typename L::D LogLanes(typename L::D x) {
  using D = typename L::D;
  D hi, lo;
  LogParts<L>(x, &hi, &lo);
  D result = L::Add(hi, lo);
  result = L::Select(L::Eq(x, L::Set(kInf)), x, result);
  result = L::Select(L::Eq(x, L::Set(0.0)), L::Set(-kInf), result);
  result = L::Select(L::Lt(x, L::Set(0.0)), L::Set(kNan), result);
  return L::Select(L::IsNan(x), L::Add(x, x), result);
}

// log(1 + x): 1 + x = u + v exactly, log(u + v) = log(u) + v/u to the needed accuracy.
template <class L>
FNN_LANE_INLINE typename L::D Log1pLanes(typename L::D x) {
  using D = typename L::D;
  D u, v;
  TwoSum<L>(L::Set(1.0), x, &u, &v);
  D hi, lo;
  LogParts<L>(u, &hi, &lo);
  D result = L::Add(hi, L::Add(lo, L::Div(v, u)));
  const D ax = L::FromBits(L::AndU(L::Bits(x), L::SetU(~kSignBit)));
  result = L::Select(L::Lt(ax, L::Set(0x1p-54)), x, result);  // keeps -0 and subnormals
  result = L::Select(L::Eq(x, L::Set(kInf)), x, result);
  result = L::Select(L::Eq(x, L::Set(-1.0)), L::Set(-kInf), result);
  result = L::Select(L::Lt(x, L::Set(-1.0)), L::Set(kNan), result);
  return L::Select(L::IsNan(x), L::Add(x, x), result);
}

// atan(x). On |x|: below 2^-6 the odd Taylor polynomial to degree 9; from 64 up
// atan = pi/2 + atan(-1/|x|); between, atan = atan(c) + atan((|x| - c)/(1 + |x| c)) with c
// the middle of |x|'s sixteenth of a binade. Every reduced argument is below 2^-6 and
// at most 1/32 of the result, so its rounding moves the result by under 0.1 ulp.
template <class L>
FNN_LANE_INLINE typename L::D AtanLanes(typename L::D x) {
  using D = typename L::D;
  using U = typename L::U;
  const U sign = L::AndU(L::Bits(x), L::SetU(kSignBit));
  const D ax = L::FromBits(L::AndU(L::Bits(x), L::SetU(~kSignBit)));
  const typename L::M small = L::Lt(ax, L::Set(0x1p-6));
  const typename L::M big = L::Ge(ax, L::Set(64.0));
  D xc = L::Select(L::Ge(ax, L::Set(0x1p-6)), ax, L::Set(0x1p-6));  // NaN takes the bound
  xc = L::Select(L::Lt(xc, L::Set(64.0)), xc, L::Set(0x1.fffffffffffffp5));
  const U entry = L::SubU(L::template ShrU<48>(L::Bits(xc)), L::SetU(1017u << 4));
  const U index = L::AddU(L::template ShlU<1>(entry), entry);
  const D c = L::Gather(el::kAtanTable, index);
  const D num = L::Select(big, L::Set(-1.0), L::Select(small, ax, L::Sub(ax, c)));
  const D den = L::Select(big, ax, L::Select(small, L::Set(1.0), L::Add(L::Set(1.0), L::Mul(ax, c))));
  const D a_hi = L::Select(big, L::Set(el::kPiOver2Hi),
                           L::Select(small, L::Set(0.0), L::Gather(el::kAtanTable + 1, index)));
  const D a_lo = L::Select(big, L::Set(el::kPiOver2Lo),
                           L::Select(small, L::Set(0.0), L::Gather(el::kAtanTable + 2, index)));
  const D d = L::Div(num, den);
  const D d2 = L::Mul(d, d);
  D q = L::Add(L::Mul(L::Set(1.0 / 9), d2), L::Set(-1.0 / 7));
  q = L::Add(L::Mul(q, d2), L::Set(1.0 / 5));
  q = L::Add(L::Mul(q, d2), L::Set(-1.0 / 3));
  const D poly = L::Add(d, L::Mul(L::Mul(d, d2), q));
  const D result = L::FromBits(L::XorU(L::Bits(L::Add(a_hi, L::Add(a_lo, poly))), sign));
  return L::Select(L::IsNan(x), L::Add(x, x), result);
}

// Arguments of tan from this size on are reduced with the many-bit 2/pi (out of line).
constexpr double kTanLarge = 0x1p20;

// r_hi + r_lo = |x| - k pi/2 and k's lowest bit, for |x| < 2^20 (Cody and Waite with
// pi/2 in four parts, the first three exact when multiplied by k < 2^20).
template <class L>
FNN_LANE_INLINE void TanReduceMedium(typename L::D ax, typename L::D* r_hi, typename L::D* r_lo, typename L::U* odd) {
  using D = typename L::D;
  const D t = L::Add(L::Mul(ax, L::Set(el::kTwoOverPi)), L::Set(kShifter));
  const D k = L::Sub(t, L::Set(kShifter));
  *odd = L::AndU(L::Bits(t), L::SetU(1));
  const D a = L::Sub(ax, L::Mul(k, L::Set(el::kTanC1)));
  D s1, e1, s2, e2;
  TwoSum<L>(a, L::Sub(L::Set(0.0), L::Mul(k, L::Set(el::kTanC2))), &s1, &e1);
  TwoSum<L>(s1, L::Sub(L::Set(0.0), L::Mul(k, L::Set(el::kTanC3))), &s2, &e2);
  const D tail = L::Sub(L::Add(e1, e2), L::Mul(k, L::Set(el::kTanC4)));
  FastTwoSum<L>(s2, tail, r_hi, r_lo);
}

// tan(k pi/2 + r) for |r| <= pi/4 + a little, r = r_hi + r_lo, from k's lowest bit.
// tan(r) = tan(c + d) = T + d' (1 + T^2) / (1 - T d') with d' = tan(d), c the middle of
// |r|'s sixty-fourth of a binade, T = tan(c) from the table and |d| at most 1/128 of c
// (below 2^-6 no table: c = 0). For odd k the result is -1/tan(r), divided with a
// correction term so that the rounding of tan(r) does not add to the result's.
template <class L>
FNN_LANE_INLINE typename L::D TanFromReduced(typename L::D r_hi, typename L::D r_lo, typename L::U odd) {
  using D = typename L::D;
  using U = typename L::U;
  const U sign = L::AndU(L::Bits(r_hi), L::SetU(kSignBit));
  const D ar = L::FromBits(L::XorU(L::Bits(r_hi), sign));
  const D ar_lo = L::FromBits(L::XorU(L::Bits(r_lo), sign));
  const typename L::M small = L::Lt(ar, L::Set(0x1p-6));
  D rc = L::Select(L::Ge(ar, L::Set(0x1p-6)), ar, L::Set(0x1p-6));  // NaN takes the bound
  rc = L::Select(L::Lt(rc, L::Set(1.0)), rc, L::Set(0x1.fffffffffffffp-1));
  const U entry = L::SubU(L::template ShrU<46>(L::Bits(rc)), L::SetU(1017u << 6));
  const U index = L::AddU(L::template ShlU<1>(entry), entry);
  const D c = L::Select(small, L::Set(0.0), L::Gather(el::kTanTable, index));
  const D t_hi = L::Select(small, L::Set(0.0), L::Gather(el::kTanTable + 1, index));
  const D t_lo = L::Select(small, L::Set(0.0), L::Gather(el::kTanTable + 2, index));
  const D d = L::Sub(ar, c);  // exact; d + ar_lo is the reduced argument
  const D d2 = L::Mul(d, d);
  D q = L::Add(L::Mul(L::Set(62.0 / 2835), d2), L::Set(17.0 / 315));
  q = L::Add(L::Mul(q, d2), L::Set(2.0 / 15));
  q = L::Add(L::Mul(q, d2), L::Set(1.0 / 3));
  const D td_lo = L::Add(ar_lo, L::Mul(L::Mul(d, d2), q));  // tan(d + ar_lo) = d + td_lo
  const D td = L::Add(d, td_lo);
  const D corr = L::Div(L::Mul(td, L::Add(L::Set(1.0), L::Mul(t_hi, t_hi))),
                        L::Sub(L::Set(1.0), L::Mul(t_hi, td)));
  // tan(r) = h + l: with a table point T + corr (corr is at most 2^-6 of it), without
  // one d + td_lo, whose parts keep the reduced argument's low bits.
  D h, e, h0, l0;
  TwoSum<L>(t_hi, corr, &h, &e);
  FastTwoSum<L>(d, td_lo, &h0, &l0);
  h = L::Select(small, h0, h);
  const D l = L::Select(small, l0, L::Add(e, t_lo));
  const D tan_value = L::Add(h, l);
  // -1/(h + l) = q0 + (-1 - q0 h - q0 l)/h with q0 h formed exactly.
  const D q0 = L::Div(L::Set(-1.0), h);
  D p, pe;
  TwoProduct<L>(q0, h, &p, &pe);
  const D rem = L::Sub(L::Sub(L::Sub(L::Set(-1.0), p), pe), L::Mul(q0, l));
  const D cot_value = L::Add(q0, L::Div(rem, h));
  const D v = L::Select(L::NonZeroU(odd), cot_value, tan_value);
  return L::FromBits(L::XorU(L::Bits(v), sign));
}

// tan(x) when no lane is at or above kTanLarge (the callers route those through the
// many-bit reduction). Below 2^-27 tan(x) rounds to x itself; inf and NaN give NaN.
template <class L>
FNN_LANE_INLINE typename L::D TanFinish(typename L::D x, typename L::D value) {
  using D = typename L::D;
  const typename L::U sign = L::AndU(L::Bits(x), L::SetU(kSignBit));
  const D ax = L::FromBits(L::XorU(L::Bits(x), sign));
  D result = L::FromBits(L::XorU(L::Bits(value), sign));
  result = L::Select(L::Lt(ax, L::Set(0x1p-27)), x, result);
  return L::Select(L::Lt(ax, L::Set(kInf)), result, L::Sub(x, x));
}

}  // namespace
}  // namespace fnn::detail
