// The start both trainers share once their settings are checked: the random
// split of the rows, the scalers fitted to the training rows, and those scalers
// set on the new network. Included by train_mlp.cpp and train_rbf.cpp only.
#ifndef FNN_TRAIN_TRAIN_START_HPP_
#define FNN_TRAIN_TRAIN_START_HPP_

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include <fnn/model.hpp>
#include <fnn/random.hpp>
#include <fnn/trainer.hpp>

#include "train/engine_internal.hpp"

namespace fnn {

struct TrainStart {
  Split split;            // training and validation rows
  FittedScalers scalers;  // fitted to the training rows
};

// The rows left for training once the fraction valid (within 0 .. 1) of them,
// rounded to the nearest count, is held out for validation.
inline double TrainingRowCount(const DataSet& data, double valid) {
  const double rows = static_cast<double>(data.rows());
  return rows - std::floor(std::clamp(valid, 0.0, 1.0) * rows + 0.5);
}

// Splits the rows (the generator's first draws) and fits the scalers; throws
// TrainError as FitScalers does.
inline TrainStart StartTraining(const DataSet& data, const CommonSettings& settings, RandomGenerator& generator) {
  Split split = settings.task == Task::kClassification
                    ? SplitRowsByClass(Labels(data), ClassCount(data), settings.valid, generator)
                    : SplitRows(data.rows(), settings.valid, generator);
  FittedScalers scalers = FitScalers(data, split, settings);
  return {std::move(split), std::move(scalers)};
}

// Gives the network the fitted scaler of every input and output.
inline void SetFittedScalers(Base_FNN& net, const DataSet& data, const FittedScalers& scalers) {
  for (int i = 0; i < data.ninp; ++i) net.SetInputScaler(i, scalers.inputs[static_cast<std::size_t>(i)]);
  for (int j = 0; j < data.noutp; ++j) net.SetOutputScaler(j, scalers.outputs[static_cast<std::size_t>(j)]);
}

}  // namespace fnn

#endif  // FNN_TRAIN_TRAIN_START_HPP_
