// The library's own elementary functions with C linkage, for the Python check of
// the format document: its formulas use these, and the shared library exports only
// its eight entry points.
#include <fnn/elementary.hpp>

#if defined(_WIN32)
#define FNN_SHIM_EXPORT __declspec(dllexport)
#else
#define FNN_SHIM_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
FNN_SHIM_EXPORT double fnn_shim_exp(double x) { return fnn::Exp(x); }
FNN_SHIM_EXPORT double fnn_shim_log(double x) { return fnn::Log(x); }
FNN_SHIM_EXPORT double fnn_shim_log1p(double x) { return fnn::Log1p(x); }
FNN_SHIM_EXPORT double fnn_shim_atan(double x) { return fnn::Atan(x); }
FNN_SHIM_EXPORT double fnn_shim_tan(double x) { return fnn::Tan(x); }
}
