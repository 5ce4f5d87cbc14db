// The library's own elementary functions.
//
// The engine computes every exponential, logarithm, arctangent and tangent through
// these, never through the C math library, so that a model gives the same bits with
// every compiler, C run time and CPU (scalar or SIMD). They use IEEE double
// additions, subtractions, multiplications and divisions only (no fused
// multiply-add, no extended precision) and are faithful: the error is below one unit
// in the last place over the whole domain, and most results are correctly rounded.
// Special values follow C99 Annex F: NaN gives NaN, infinities and signed zeros give
// the limits, results too large round to infinity and too small ones go through the
// subnormals to zero. Safe to call from many threads at once.
#ifndef FNN_ELEMENTARY_HPP_
#define FNN_ELEMENTARY_HPP_

namespace fnn {

// e^x. +inf for x above about 709.78, +0 below about -745.13, exactly 1 at +-0.
double Exp(double x);

// The natural logarithm. -inf at +-0, NaN below zero, +inf at +inf, +0 at 1.
double Log(double x);

// log(1 + x), accurate for x near zero where Log(1 + x) is not. -inf at -1, NaN
// below -1, +-0 at +-0.
double Log1p(double x);

// The arctangent in [-pi/2, pi/2]. +-pi/2 (rounded) at +-inf, +-0 at +-0.
double Atan(double x);

// The tangent, with the argument reduced exactly (to many bits of pi) for every
// finite double. NaN at +-inf, +-0 at +-0.
double Tan(double x);

}  // namespace fnn

#endif  // FNN_ELEMENTARY_HPP_
