// Data sets and fit measures.
#include <cmath>
#include <cstdio>
#include <string>

#include <fnn/elementary.hpp>
#include <fnn/trainer.hpp>

#include "train/engine_internal.hpp"
#include "util/elementary.hpp"

namespace fnn {

// Appends one row by copying ninp values from inputs and noutp from targets, so row r starts at
// x[r * ninp] and y[r * noutp]. Neither pointer may point into x or y themselves, because the
// insert can move their storage.
void DataSet::AddRow(const double* inputs, const double* targets) {
  x.insert(x.end(), inputs, inputs + ninp);
  y.insert(y.end(), targets, targets + noutp);
}

// Runs both passes of FitSums over the same rows: AddRows must finish first, since AddTargets
// needs the complete target sums for the mean. PredictRows throws on an empty data set, so the
// figures never divide by zero rows here.
std::vector<OutputFit> EvaluateFit(const Base_FNN& model, const DataSet& data, int threads) {
  if (data.ninp != model.ninp || data.noutp != model.noutp) {
    throw TrainError("the data have " + std::to_string(data.ninp) + " inputs and " +
                     std::to_string(data.noutp) + " outputs; the model takes " + std::to_string(model.ninp) +
                     " and gives " + std::to_string(model.noutp));
  }
  const std::size_t n = data.rows();
  const std::size_t nout = static_cast<std::size_t>(data.noutp);
  std::vector<double> predicted(n * nout);
  PredictRows(model, data, threads, predicted.data());
  FitSums sums(data.noutp);
  sums.AddRows(predicted.data(), data.y.data(), n);
  sums.AddTargets(data.y.data(), n);
  return sums.Figures();
}

// A negative noutp counts as 0. The vectors take their length from noutp_, not from the argument,
// so noutp_ must stay declared ahead of them in the class.
FitSums::FitSums(int noutp)
    : noutp_(noutp > 0 ? static_cast<std::size_t>(noutp) : 0),
      target_sum_(noutp_),
      mean_(noutp_),
      sse_(noutp_),
      sae_(noutp_),
      sst_(noutp_) {}

// First pass. Rows may arrive in several blocks, as everything only accumulates.
void FitSums::AddRows(const double* predicted, const double* targets, std::size_t rows) {
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t j = 0; j < noutp_; ++j) {
      const double t = targets[r * noutp_ + j];
      const double d = predicted[r * noutp_ + j] - t;
      target_sum_[j] += t;
      sse_[j] += d * d;
      sae_[j] += std::fabs(d);
    }
  }
  rows_ += rows;
}

void FitSums::AddTargets(const double* targets, std::size_t rows) {
  // The first call fixes the means, so every AddRows call has to come before it. The second pass
  // must then see the same target rows again, in blocks of any size.
  if (!second_pass_) {
    second_pass_ = true;
    for (std::size_t j = 0; j < noutp_; ++j) mean_[j] = target_sum_[j] / static_cast<double>(rows_);
  }
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t j = 0; j < noutp_; ++j) {
      const double t = targets[r * noutp_ + j];
      sst_[j] += (t - mean_[j]) * (t - mean_[j]);
    }
  }
}

// For targets 1, 3 and predictions 1, 2: sse = 1, sae = 1, mean = 2 and sst = 2, giving rmse =
// sqrt(0.5), mae = 0.5 and r2 = 0.5.
std::vector<OutputFit> FitSums::Figures() const {
  std::vector<OutputFit> fits(noutp_);
  const double n = static_cast<double>(rows_);
  for (std::size_t j = 0; j < noutp_; ++j) {
    OutputFit& f = fits[j];
    f.rmse = fnn::math::Sqrt(sse_[j] / n);
    f.mae = sae_[j] / n;
    // A constant target column has no spread to explain, so its r2 is NaN instead of a division by
    // zero.
    f.r2 = sst_[j] > 0 ? 1.0 - sse_[j] / sst_[j] : std::nan("");
  }
  return fits;
}

// n counts the model's outputs, not the classes. A single output is used directly as the
// probability of class 1 and two values are written, so proba needs room for 2 even when n is 1.
void ClassProbabilities(const double* outputs, int n, double* proba) {
  if (n == 1) {
    proba[0] = 1.0 - outputs[0];
    proba[1] = outputs[0];
    return;
  }
  // Softmax with the largest output subtracted first: the greatest exponent is then 0, which
  // cannot overflow, and the sum is at least 1. Outputs 1000 and 999 give 1 and 0.368, hence 0.731
  // and 0.269.
  double m = outputs[0];
  for (int k = 1; k < n; ++k) m = outputs[k] > m ? outputs[k] : m;
  double sum = 0.0;
  for (int k = 0; k < n; ++k) {
    proba[k] = fnn::Exp(outputs[k] - m);
    sum += proba[k];
  }
  for (int k = 0; k < n; ++k) proba[k] = proba[k] / sum;
}

int PredictedClass(const double* proba, int classes) {
  int best = 0;
  for (int k = 1; k < classes; ++k) {
    // The strict comparison gives ties to the lowest class, so a two-class probability of exactly
    // 0.5 predicts class 0.
    if (proba[k] > proba[best]) best = k;
  }
  return best;
}

ClassFit EvaluateClassifier(const Base_FNN& model, const DataSet& data, int classes, int threads) {
  if (classes < 2 || classes > 999) throw TrainError("a classifier has 2 .. 999 classes");
  // Two classes may come from one output or from two; more classes need one output each.
  const int expected = classes == 2 ? 1 : classes;
  if (data.ninp != model.ninp || data.noutp != 1 || (model.noutp != expected && model.noutp != classes)) {
    throw TrainError("the data have " + std::to_string(data.ninp) + " inputs and " + std::to_string(data.noutp) +
                     " target columns; the model takes " + std::to_string(model.ninp) + " and gives " +
                     std::to_string(model.noutp) + " outputs, not those of " + std::to_string(classes) + " classes");
  }
  const std::size_t n = data.rows();
  const std::vector<int> labels = Labels(data);
  for (std::size_t r = 0; r < n; ++r) {
    if (labels[r] >= classes) {
      throw TrainError("row " + std::to_string(r) + ": label " + std::to_string(labels[r]) + " is not one of the " +
                       std::to_string(classes) + " classes");
    }
  }
  const std::size_t nout = static_cast<std::size_t>(model.noutp);
  // Sized by the model's outputs, since the data hold just one label column.
  std::vector<double> outputs(n * nout);
  PredictRows(model, data, threads, outputs.data());
  ClassSums sums(model.noutp, classes);
  sums.AddRows(outputs.data(), labels.data(), n);
  return sums.Figures();
}

ClassSums::ClassSums(int noutp, int classes) : noutp_(noutp) {
  if (classes < 2 || classes > 999) throw TrainError("a classifier has 2 .. 999 classes");
  if (noutp != (classes == 2 ? 1 : classes) && noutp != classes) {
    throw TrainError("the model gives " + std::to_string(noutp) + " outputs, not those of " + std::to_string(classes) +
                     " classes");
  }
  const std::size_t k = static_cast<std::size_t>(classes);
  fit_.classes = classes;
  // Row-major classes x classes counts: the row is the true class, the column the predicted one.
  // With 3 classes, label 2 predicted as 1 lands in entry 7.
  fit_.confusion.assign(k * k, 0);
  proba_.resize(k);
}

void ClassSums::AddRows(const double* outputs, const int* labels, std::size_t rows) {
  // All labels are checked before anything is counted, so a throw leaves the totals as they were.
  // The reported row number includes the rows of earlier calls.
  for (std::size_t r = 0; r < rows; ++r) {
    if (labels[r] < 0 || labels[r] >= fit_.classes) {
      throw TrainError("row " + std::to_string(fit_.rows + r) + ": label " + std::to_string(labels[r]) +
                       " is not one of the " + std::to_string(fit_.classes) + " classes");
    }
  }
  const std::size_t nout = static_cast<std::size_t>(noutp_);
  const std::size_t k = static_cast<std::size_t>(fit_.classes);
  for (std::size_t r = 0; r < rows; ++r) {
    ClassProbabilities(outputs + r * nout, noutp_, proba_.data());
    const std::size_t label = static_cast<std::size_t>(labels[r]);
    const std::size_t predicted = static_cast<std::size_t>(PredictedClass(proba_.data(), fit_.classes));
    ++fit_.confusion[label * k + predicted];
    right_ += predicted == label ? 1 : 0;
    const double p = proba_[label];
    // The probability is clamped to 1e-15 .. 1 to keep the logarithm finite: a row whose true
    // class got 0 adds about 34.5. A raw single output can also lie outside 0 .. 1.
    loss_ -= fnn::Log(p > 1e-15 ? (p < 1.0 ? p : 1.0) : 1e-15);
  }
  fit_.rows += rows;
}

// Works on a copy, so more rows can be added afterwards. With no rows, accuracy and log_loss are 0
// / 0, NaN.
ClassFit ClassSums::Figures() const {
  ClassFit fit = fit_;
  const std::size_t n = fit.rows;
  const std::size_t k = static_cast<std::size_t>(fit.classes);
  fit.accuracy = static_cast<double>(right_) / static_cast<double>(n);
  fit.log_loss = loss_ / static_cast<double>(n);
  for (std::size_t c = 0; c < k; ++c) {
    std::int64_t predicted_as = 0, of_class = 0;
    for (std::size_t o = 0; o < k; ++o) {
      // Column c sums to the rows predicted as c, row c to the rows that are c. For counts {3, 1,
      // 2, 4}, class 1 has precision 4/5 and recall 4/6.
      predicted_as += fit.confusion[o * k + c];
      of_class += fit.confusion[c * k + o];
    }
    const double hits = static_cast<double>(fit.confusion[c * k + c]);
    fit.precision.push_back(predicted_as > 0 ? hits / static_cast<double>(predicted_as) : std::nan(""));
    fit.recall.push_back(of_class > 0 ? hits / static_cast<double>(of_class) : std::nan(""));
  }
  return fit;
}

}  // namespace fnn

namespace fnn {

namespace {

// The position in each list is the numeric code, so entries must keep the order of the codes, and
// the counts passed to ByName must match the lengths.
constexpr const char* kLossNames[] = {"squared", "absolute", "huber", "pseudo-huber"};
constexpr const char* kActivationNames[] = {"linear", "relu", "leaky-relu", "leaky-relu-3", "elu",
                                            "selu",   "logistic", "tanh", "atan",          "softplus"};

// Accepts the exact name or its code in plain decimal: "huber" and "2" both give 2, while "Huber"
// and "02" give -1.
int ByName(const std::string& name, const char* const* names, int count) {
  for (int k = 0; k < count; ++k) {
    if (name == names[k] || name == std::to_string(k)) return k;
  }
  return -1;
}

}  // namespace

int LossByName(const std::string& name) { return ByName(name, kLossNames, 4); }

const char* LossName(int kind) { return kind >= 0 && kind < 4 ? kLossNames[kind] : "unknown"; }

int ActivationByName(const std::string& name) { return ByName(name, kActivationNames, 10); }

// A code outside the range reads as "linear", unlike LossName, which answers "unknown".
const char* ActivationName(int code) { return code >= kActRectifier && code <= kActSoftplus ? kActivationNames[code] : "linear"; }

}  // namespace fnn
