// Data sets and fit measures.
#include <cmath>
#include <cstdio>
#include <string>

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
