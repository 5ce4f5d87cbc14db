// What the fuzz targets share: the check that turns a broken promise into a
// finding, and the evaluation of a restored model.
#ifndef FNN_TESTS_FUZZ_FUZZ_SUPPORT_HPP_
#define FNN_TESTS_FUZZ_FUZZ_SUPPORT_HPP_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fnn/model.hpp>

// A broken promise aborts, which libFuzzer reports as a crash and the replay
// driver as a failed test.
#define FUZZ_CHECK(condition)                                                       \
  do {                                                                              \
    if (!(condition)) {                                                             \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace fnn_fuzz {

inline std::uint64_t Bits(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

inline std::int32_t LoadInt32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return static_cast<std::int32_t>(v);
}

// Evaluates a restored model twice on the same inputs, each time on a work
// buffer of exactly work_size doubles filled with different garbage: the
// outputs and the status must not depend on what the buffer held, and the
// status is 0 or -1 (always 0 for an RBF network).
inline void EvaluateTwice(const fnn::Base_FNN& model, const std::vector<double>& x) {
  const auto work_size = static_cast<std::size_t>(model.GetWorkSize());
  const auto noutp = static_cast<std::size_t>(model.GetNoutp());
  std::vector<double> work_a(work_size, 0.0);
  std::vector<double> work_b(work_size, -7.25);
  std::vector<double> y_a(noutp, 0.0);
  std::vector<double> y_b(noutp, 0.0);
  const int status_a = model.Predict(x.data(), y_a.data(), work_a.data(), nullptr);
  const int status_b = model.Predict(x.data(), y_b.data(), work_b.data(), nullptr);
  FUZZ_CHECK(status_a == status_b);
  FUZZ_CHECK(status_a == 0 || status_a == -1);
  if (model.fnn_type == fnn::kModelRBF) FUZZ_CHECK(status_a == 0);
  // An MLP whose inputs cannot be scaled leaves y as it was; both started at 0.
  for (std::size_t j = 0; j < noutp; ++j) FUZZ_CHECK(Bits(y_a[j]) == Bits(y_b[j]));
}

}  // namespace fnn_fuzz

#endif  // FNN_TESTS_FUZZ_FUZZ_SUPPORT_HPP_
