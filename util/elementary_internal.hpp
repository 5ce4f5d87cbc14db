// The array forms of the elementary functions, for the engine's vector paths.
//
// The plain forms run anywhere; the AVX2 forms (compiled in a unit of their own for
// AVX2, without fused multiply-add) may only be called once CpuHasAvx2() said yes.
// Both give, element for element, exactly the bits of fnn::Exp and the others. in
// and out may be the same array.
#pragma once

#include <cstddef>

namespace fnn::detail {

// True when the CPU and the operating system support AVX2 (checked once, then cached).
bool CpuHasAvx2();

// True when the CPU and the operating system support AVX-512 F, DQ, BW and VL
// (checked once, then cached).
bool CpuHasAvx512();

// out[i] = f(in[i]) for i < n, one value at a time.
void ExpPlain(const double* in, double* out, std::size_t n);
void LogPlain(const double* in, double* out, std::size_t n);
void Log1pPlain(const double* in, double* out, std::size_t n);
void AtanPlain(const double* in, double* out, std::size_t n);
void TanPlain(const double* in, double* out, std::size_t n);

// out[i] = f(in[i]) for i < n, four values at a time in AVX2 registers.
void ExpAvx2(const double* in, double* out, std::size_t n);
void LogAvx2(const double* in, double* out, std::size_t n);
void Log1pAvx2(const double* in, double* out, std::size_t n);
void AtanAvx2(const double* in, double* out, std::size_t n);
void TanAvx2(const double* in, double* out, std::size_t n);

// out[i] = f(in[i]) for i < n on the widest path the run allows: the AVX2 form
// where simd::UseAvx2() says so, else the plain one (the same bits either way).
void ExpArray(const double* in, double* out, std::size_t n);
void LogArray(const double* in, double* out, std::size_t n);
void Log1pArray(const double* in, double* out, std::size_t n);

// Reduces a finite ax >= 2^20 by pi/2 with the many-bit 2/pi: r_hi + r_lo = ax - k pi/2,
// |r| <= pi/4, to about 2^-120 absolute. Returns k mod 4. Plain code, shared by the
// scalar and the vector tangent.
int TanReduceLarge(double ax, double* r_hi, double* r_lo);

}  // namespace fnn::detail
