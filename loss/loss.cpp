// Loss functions, and the process-wide setting the free functions use.
//
// The setting's kind and parameter are relaxed atomics: no locks and no ordering
// between them, so a SetLoss racing with an evaluation on another thread may be
// seen half done, but concurrent use is not a data race.
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <fnn/elementary.hpp>
#include <fnn/loss.hpp>

#include "loss/class_loss_rows.hpp"
#include "util/elementary.hpp"
#include "util/elementary_internal.hpp"

namespace fnn {

namespace {

std::atomic<std::int32_t> g_kind{LOSS_SQUARED};
std::atomic<double> g_param{1.0};

}  // namespace

// Each formula is written in the order of evaluation the results are defined by;
// the build forbids contraction, so none of them turns into a fused multiply-add.
double LossFunction::Value(double a, double b, double* slope) const noexcept {
  const double p = param;
  const double d = b - a;
  double loss;
  double s;
  switch (kind) {
    case LOSS_SQUARED:
      loss = d * d;
      s = d + d;
      break;
    case LOSS_ABSOLUTE:
      if (d >= 0.0) {
        loss = d;
        s = 1.0;
      } else {
        loss = -d;
        s = -1.0;
      }
      break;
    case LOSS_PSEUDO_HUBER: {
      const double root = fnn::math::Sqrt(p * p + d * d);
      loss = (root - p) * p;
      s = ((p * 2.0) * d) / root;
      break;
    }
    default:  // LOSS_HUBER and every unnamed kind
      if (p >= std::fabs(d)) {
        loss = d * d;
        s = d + d;
      } else if (d >= 0.0) {
        loss = ((d + d) - p) * p;
        s = p * 2.0;
      } else {
        loss = ((d * -2.0) - p) * p;
        s = p * -2.0;
      }
      break;
  }
  if (slope != nullptr) *slope = s;
  return loss;
}

double LossFunction::Root(double x) const noexcept {
  if (kind == LOSS_ABSOLUTE) return x;
  return fnn::math::Sqrt(x);
}

void SetLoss(std::int32_t kind, double p) noexcept {
  g_kind.store(kind, std::memory_order_relaxed);
  g_param.store(p, std::memory_order_relaxed);
}

void GetLoss(std::int32_t* kind, double* p) noexcept {
  if (kind != nullptr) *kind = g_kind.load(std::memory_order_relaxed);
  if (p != nullptr) *p = g_param.load(std::memory_order_relaxed);
}

LossFunction CurrentLoss() noexcept {
  LossFunction loss;
  loss.kind = g_kind.load(std::memory_order_relaxed);
  loss.param = g_param.load(std::memory_order_relaxed);
  return loss;
}

double LossValue(double a, double b, double* slope) noexcept { return CurrentLoss().Value(a, b, slope); }

double LossRoot(double x) noexcept {
  LossFunction loss;
  loss.kind = g_kind.load(std::memory_order_relaxed);
  return loss.Root(x);
}

double LogisticLoss(double z, double t, double* slope) noexcept {
  const double e = fnn::Exp(-std::fabs(z));  // in (0, 1]: never overflows
  const double loss = ((z > 0.0 ? z : 0.0) - t * z) + fnn::Log1p(e);
  if (slope != nullptr) {
    // logistic(z) from the same e: 1 / (1 + e) for z >= 0, e / (1 + e) below.
    const double p = (z >= 0.0 ? 1.0 : e) / (1.0 + e);
    *slope = p - t;
  }
  return loss;
}

double SoftmaxLoss(const double* z, int n, int label, double* slope) noexcept {
  if (n < 1 || label < 0 || label >= n) {
    if (slope != nullptr) {
      for (int k = 0; k < n; ++k) slope[k] = std::nan("");
    }
    return std::nan("");
  }
  double m = z[0];
  for (int k = 1; k < n; ++k) m = z[k] > m ? z[k] : m;
  double sum = 0.0;
  for (int k = 0; k < n; ++k) {
    const double e = fnn::Exp(z[k] - m);
    if (slope != nullptr) slope[k] = e;
    sum += e;
  }
  if (slope != nullptr) {
    for (int k = 0; k < n; ++k) slope[k] = slope[k] / sum - (k == label ? 1.0 : 0.0);
  }
  return fnn::Log(sum) - (z[label] - m);
}

void ClassLossRows(const double* z, std::size_t rows, int n, const int* labels, double* loss, double* slope,
                   std::vector<double>& work) {
  if (n < 1) {
    for (std::size_t r = 0; r < rows; ++r) loss[r] = SoftmaxLoss(z + r, n, labels[r], nullptr);
    return;
  }
  const std::size_t nk = static_cast<std::size_t>(n);
  if (n == 1) {
    // LogisticLoss's e = exp(-|z|) and log1p(e), every row's at once.
    work.resize(2 * rows);
    double* e = work.data();
    double* l1p = e + rows;
    for (std::size_t r = 0; r < rows; ++r) e[r] = -std::fabs(z[r]);
    detail::ExpArray(e, e, rows);
    detail::Log1pArray(e, l1p, rows);
    for (std::size_t r = 0; r < rows; ++r) {
      const double t = static_cast<double>(labels[r]);
      loss[r] = ((z[r] > 0.0 ? z[r] : 0.0) - t * z[r]) + l1p[r];
      if (slope != nullptr) {
        const double p = (z[r] >= 0.0 ? 1.0 : e[r]) / (1.0 + e[r]);
        slope[r] = p - t;
      }
    }
    return;
  }
  // SoftmaxLoss's steps: the largest logit of each row, every exp(z_k - m), each
  // row's sum in class order, then every row's log of its sum.
  work.resize(rows * nk + 2 * rows);
  double* e = work.data();
  double* m = e + rows * nk;
  double* sum = m + rows;
  for (std::size_t r = 0; r < rows; ++r) {
    const double* zr = z + r * nk;
    double mr = zr[0];
    for (std::size_t k = 1; k < nk; ++k) mr = zr[k] > mr ? zr[k] : mr;
    m[r] = mr;
    for (std::size_t k = 0; k < nk; ++k) e[r * nk + k] = zr[k] - mr;
  }
  detail::ExpArray(e, e, rows * nk);
  for (std::size_t r = 0; r < rows; ++r) {
    double s = 0.0;
    for (std::size_t k = 0; k < nk; ++k) s += e[r * nk + k];
    sum[r] = s;
  }
  if (slope != nullptr) {
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t k = 0; k < nk; ++k) {
        const int label = labels[r];
        slope[r * nk + k] = label < 0 || label >= n
                                ? std::nan("")
                                : e[r * nk + k] / sum[r] - (static_cast<int>(k) == label ? 1.0 : 0.0);
      }
    }
  }
  double* logs = m;  // m[r] is read once more below, before logs[r] is written
  for (std::size_t r = 0; r < rows; ++r) {
    const int label = labels[r];
    // The label's logit less m, as SoftmaxLoss takes it; NaN for a label outside the classes.
    loss[r] = label < 0 || label >= n ? std::nan("") : z[r * nk + static_cast<std::size_t>(label)] - m[r];
  }
  detail::LogArray(sum, logs, rows);
  for (std::size_t r = 0; r < rows; ++r) loss[r] = logs[r] - loss[r];
}

}  // namespace fnn
