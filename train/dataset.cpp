// Data sets and fit measures.
#include <cmath>
#include <cstdio>
#include <string>

#include <fnn/elementary.hpp>
#include <fnn/trainer.hpp>

#include "train/engine_internal.hpp"

namespace fnn {

void DataSet::AddRow(const double* inputs, const double* targets) {
  x.insert(x.end(), inputs, inputs + ninp);
  y.insert(y.end(), targets, targets + noutp);
}

std::vector<OutputFit> EvaluateFit(const Base_FNN& model, const DataSet& data, int threads) {
  if (data.ninp != model.ninp || data.noutp != model.noutp) {
    throw TrainError("the data have " + std::to_string(data.ninp) + " inputs and " +
                     std::to_string(data.noutp) + " outputs; the model takes " + std::to_string(model.ninp) +
                     " and gives " + std::to_string(model.noutp));
  }
  const std::size_t n = data.rows();
  const int nout = data.noutp;
  std::vector<double> predicted(n * static_cast<std::size_t>(nout));
  PredictRows(model, data, threads, predicted.data());
  std::vector<OutputFit> fits(static_cast<std::size_t>(nout));
  for (int j = 0; j < nout; ++j) {
    double mean = 0;
    for (std::size_t r = 0; r < n; ++r) mean += data.targets(r)[j];
    mean /= static_cast<double>(n);
    double sse = 0, sae = 0, sst = 0;
    for (std::size_t r = 0; r < n; ++r) {
      const double t = data.targets(r)[j];
      const double d = predicted[r * static_cast<std::size_t>(nout) + static_cast<std::size_t>(j)] - t;
      sse += d * d;
      sae += std::fabs(d);
      sst += (t - mean) * (t - mean);
    }
    OutputFit& f = fits[static_cast<std::size_t>(j)];
    f.rmse = std::sqrt(sse / static_cast<double>(n));
    f.mae = sae / static_cast<double>(n);
    f.r2 = sst > 0 ? 1.0 - sse / sst : std::nan("");
  }
  return fits;
}

void ClassProbabilities(const double* outputs, int n, double* proba) {
  if (n == 1) {
    proba[0] = 1.0 - outputs[0];
    proba[1] = outputs[0];
    return;
  }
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
    if (proba[k] > proba[best]) best = k;
  }
  return best;
}

ClassFit EvaluateClassifier(const Base_FNN& model, const DataSet& data, int classes, int threads) {
  if (classes < 2 || classes > 999) throw TrainError("a classifier has 2 .. 999 classes");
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
  std::vector<double> outputs(n * nout);
  PredictRows(model, data, threads, outputs.data());
  const std::size_t k = static_cast<std::size_t>(classes);
  ClassFit fit;
  fit.rows = n;
  fit.classes = classes;
  fit.confusion.assign(k * k, 0);
  std::vector<double> proba(k);
  double loss = 0.0;
  std::size_t right = 0;
  for (std::size_t r = 0; r < n; ++r) {
    ClassProbabilities(outputs.data() + r * nout, model.noutp, proba.data());
    const std::size_t label = static_cast<std::size_t>(labels[r]);
    const std::size_t predicted = static_cast<std::size_t>(PredictedClass(proba.data(), classes));
    ++fit.confusion[label * k + predicted];
    right += predicted == label ? 1 : 0;
    const double p = proba[label];
    loss -= fnn::Log(p > 1e-15 ? (p < 1.0 ? p : 1.0) : 1e-15);
  }
  fit.accuracy = static_cast<double>(right) / static_cast<double>(n);
  fit.log_loss = loss / static_cast<double>(n);
  for (std::size_t c = 0; c < k; ++c) {
    std::int64_t predicted_as = 0, of_class = 0;
    for (std::size_t o = 0; o < k; ++o) {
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

constexpr const char* kLossNames[] = {"squared", "absolute", "huber", "pseudo-huber"};
constexpr const char* kActivationNames[] = {"linear", "relu", "leaky-relu", "leaky-relu-3", "elu",
                                            "selu",   "logistic", "tanh", "atan",          "softplus"};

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

const char* ActivationName(int code) { return code >= kActRectifier && code <= kActSoftplus ? kActivationNames[code] : "linear"; }

}  // namespace fnn
