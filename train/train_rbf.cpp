// TrainRbf: builds a radial-basis-function network for a data set and trains it.
#include <algorithm>
#include <cmath>
#include <string>

#include <fnn/trainer.hpp>

#include "train/engine_internal.hpp"
#include "train/train_start.hpp"

namespace fnn {

namespace {

void CheckRbfSettings(const DataSet& data, const RbfSettings& s) {
  CheckCommonSettings(data, s);
  if (s.centres < 2 || s.centres > 999) throw TrainError("centres must lie in 2 .. 999");
  if (s.width_method < 1 || s.width_method > 4) throw TrainError("width-method must be 1 .. 4");
  if (!(s.width_factor > 0) || !std::isfinite(s.width_factor)) throw TrainError("width-factor must be positive");
  if (s.adapt_width && !(s.width_factor_min > 0 && s.width_factor_min < s.width_factor_max &&
                         std::isfinite(s.width_factor_max))) {
    throw TrainError("adapt-width needs 0 < width-factor-min < width-factor-max");
  }
}

}  // namespace

std::unique_ptr<RBF_FNN> TrainRbf(const DataSet& data, const RbfSettings& settings, TrainReport* report) {
  RandomGenerator generator(settings.seed);
  return TrainRbf(data, settings, generator, report);
}

namespace {

// The settings with centres 0 made concrete: a fifth of the training rows,
// within 20 .. 150. On the sets of bench/train_suite.py (ten seeds) a fifth with
// the linear terms gave grunfeld 1.02 -> 0.87 of the better peer's test error,
// engel 1.05 -> 0.93, macrodata 1.31 -> 0.97, the small sets most; a third gave
// grunfeld 0.72 but engel 0.97 and nile 1.11; a cap of 300 gave co2 0.21 and
// friedman2 0.97 for twice the fit time on the tables of 2000 rows and more.
RbfSettings Resolved(const DataSet& data, const RbfSettings& given) {
  RbfSettings s = given;
  if (s.centres == 0) {
    const double train_rows = TrainingRowCount(data, s.valid);
    s.centres = static_cast<int>(std::clamp(std::floor(train_rows / 5 + 0.5), 20.0, 150.0));
  }
  return s;
}

}  // namespace

std::unique_ptr<RBF_FNN> TrainRbf(const DataSet& data, const RbfSettings& given, RandomGenerator& generator,
                                  TrainReport* report) {
  const RbfSettings settings = Resolved(data, given);
  CheckRbfSettings(data, settings);
  const TrainStart start = StartTraining(data, settings, generator);
  const Split& split = start.split;

  RBF_Options options{};
  options.has_bias = settings.bias ? 1 : 0;
  options.has_linear = settings.linear ? 1 : 0;
  options.normalized = settings.normalized ? 1 : 0;
  options.cluster_xy = 0;
  options.width_method = settings.width_method;
  options.width_factor = settings.width_factor;
  // Equal bounds keep the width factor fixed.
  options.width_factor_min = settings.adapt_width ? settings.width_factor_min : settings.width_factor;
  options.width_factor_max = settings.adapt_width ? settings.width_factor_max : settings.width_factor;
  const int centres = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(settings.centres), split.train.size()));
  if (centres < 2) throw TrainError("an RBF network needs at least 2 training rows");
  // A classifier has one logit per class, for two classes too (an RBF output is linear).
  const bool classify = settings.task == Task::kClassification;
  const std::vector<int> labels = classify ? Labels(data) : std::vector<int>();
  const int noutp = classify ? ClassCount(data) : data.noutp;
  std::unique_ptr<RBF_FNN> net(RBFN_Create(data.ninp, noutp, centres, options));
  for (int i = 0; i < data.ninp; ++i) net->SetInputScaler(i, start.scalers.inputs[static_cast<std::size_t>(i)]);
  for (int j = 0; j < noutp; ++j) {
    net->SetOutputScaler(j, start.scalers.outputs[classify ? 0 : static_cast<std::size_t>(j)]);
  }

  // Finish takes the rows in scaled units: scaled inputs, then scaled targets
  // (a classifier's: the one-hot code of its label, so each cluster starts at
  // its classes' shares).
  const std::size_t nxy = static_cast<std::size_t>(data.ninp) + static_cast<std::size_t>(noutp);
  std::vector<double> scaled(split.train.size() * nxy);
  std::vector<const double*> rows;
  for (std::size_t i = 0; i < split.train.size(); ++i) {
    const std::size_t r = static_cast<std::size_t>(split.train[i]);
    double* row = scaled.data() + i * nxy;
    // The scalers were fitted to these rows: every value is inside their domains.
    static_cast<void>(ScaleValues(data.ninp, net->input_scalers.data(), data.inputs(r), row));
    if (classify) {
      for (int j = 0; j < noutp; ++j) row[data.ninp + j] = j == labels[r] ? 1.0 : 0.0;
    } else {
      static_cast<void>(ScaleValues(data.noutp, net->output_scalers.data(), data.targets(r), row + data.ninp));
    }
    rows.push_back(row);
  }
  // A stop during k-means ends the clustering before its next pass; the training
  // loop then sees the stop before its first epoch and keeps the network as built.
  net->Finish(static_cast<int>(rows.size()), static_cast<int>(nxy), rows.data(), generator, settings.stop);

  LoopSettings loop;
  loop.optimizer = Optimizer::kAdam;
  RunTraining(*net, data, split, settings, loop, generator, report);
  return net;
}

}  // namespace fnn
