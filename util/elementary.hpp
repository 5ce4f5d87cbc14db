// The elementary functions the numeric rules use: the activation table, the scaler
// transforms and the RBF basis all call these and never the C library directly.
// Each is the library's own function (include/fnn/elementary.hpp), so a model gives
// the same bits with every compiler, C run time and CPU.
//
// Each function is also the overload set a vectorised path extends: a lane type
// that provides Exp, Log, ... in namespace fnn::math can run the templated forms
// of the tables unchanged.
#ifndef FNN_UTIL_ELEMENTARY_HPP_
#define FNN_UTIL_ELEMENTARY_HPP_

#include <cmath>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#endif

#include <fnn/elementary.hpp>

// The table dispatchers are one switch around tiny forms: they belong inside the
// caller's loop, where a compiler's size heuristics would not always put them.
#if defined(__GNUC__)
#define FNN_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define FNN_ALWAYS_INLINE inline
#endif

namespace fnn::math {

inline double Exp(double x) { return fnn::Exp(x); }
inline double Log(double x) { return fnn::Log(x); }
inline double Log1p(double x) { return fnn::Log1p(x); }
inline double Atan(double x) { return fnn::Atan(x); }
inline double Tan(double x) { return fnn::Tan(x); }
// The square root, correctly rounded. On x86-64 it is the instruction itself:
// the C library's sqrt, which unoptimised code calls instead, is not always
// correctly rounded (one C run time for Windows takes it through the x87 unit,
// rounding twice: 525 of 2,000,000 values one bit off), and a model must give the
// same bits in a debug build as in a release build.
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
inline double Sqrt(double x) { return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(x))); }
#else
inline double Sqrt(double x) { return std::sqrt(x); }
#endif

// The lane operations of the branch-free forms: the sign test (a NaN is not
// "not negative") and the choice between two values that were both computed.
inline bool NotNegative(double a) { return a >= 0; }
inline double Select(bool take_first, double first, double second) { return take_first ? first : second; }

}  // namespace fnn::math

#endif  // FNN_UTIL_ELEMENTARY_HPP_
