// TrainMlp: builds a multilayer perceptron for a data set and trains it.
#include <cmath>
#include <string>

#include <fnn/trainer.hpp>

#include "train/engine_internal.hpp"
#include "train/train_start.hpp"

namespace fnn {

namespace {

void CheckMlpSettings(const DataSet& data, const MlpSettings& s) {
  CheckCommonSettings(data, s);
  if (s.hidden.size() > 98) throw TrainError("at most 98 hidden layers");
  for (int n : s.hidden) {
    if (n < 1 || n > 999) throw TrainError("every hidden layer needs 1 .. 999 neurons");
  }
  if (s.activation < kActLinear || s.activation > kActSoftplus) throw TrainError("activation must be a code 0 .. 9");
  if (s.output_activation < kActLinear || s.output_activation > kActSoftplus) {
    throw TrainError("output-activation must be a code 0 .. 9");
  }
  if (!std::isfinite(s.activation_param)) throw TrainError("activation-param must be finite");
  if (s.optimizer != "adam" && s.optimizer != "sgd") throw TrainError("optimizer must be adam or sgd");
  if (!(s.momentum >= 0 && s.momentum < 1)) throw TrainError("momentum must lie in 0 .. 1 (1 excluded)");
  if (!(s.max_norm >= 0) || !(s.max_norm < 1e150)) throw TrainError("max-norm must be >= 0 (0: no limit)");
}

// A model holding the settings record it points to: the record must outlive
// every Update, and the model outlives training. Training steps through Step,
// which takes the decay itself; the record keeps the decay for a later Update.
class TrainedMlp : public MLP_FNN {
 public:
  using MLP_FNN::MLP_FNN;
  TrainSettings record;
};

}  // namespace

std::unique_ptr<MLP_FNN> TrainMlp(const DataSet& data, const MlpSettings& settings, TrainReport* report) {
  RandomGenerator generator(settings.seed);
  return TrainMlp(data, settings, generator, report);
}

std::unique_ptr<MLP_FNN> TrainMlp(const DataSet& data, const MlpSettings& settings, RandomGenerator& generator,
                                  TrainReport* report) {
  CheckMlpSettings(data, settings);
  const TrainStart start = StartTraining(data, settings, generator);
  const Split& split = start.split;

  const int nlayer = static_cast<int>(settings.hidden.size()) + 1;
  auto net = std::make_unique<TrainedMlp>(data.ninp, data.noutp, nlayer);
  SetFittedScalers(*net, data, start.scalers);
  for (int n : settings.hidden) net->AddLayer(n, settings.activation, settings.activation_param);
  net->AddLayer(data.noutp, settings.output_activation, 0.0);
  net->MLP_Finish(generator);

  // Each output starts at the mean training target.
  for (int j = 0; j < data.noutp; ++j) {
    double mean = 0;
    for (std::int32_t r : split.train) mean += data.targets(static_cast<std::size_t>(r))[j];
    mean /= static_cast<double>(split.train.size());
    net->InitOutput(j, mean);
  }

  net->record.weight_decay = settings.decay;
  net->record.decay_divisor = 1.0;
  net->record.max_norm = settings.max_norm > 0 ? settings.max_norm : 1e150;
  net->SetTrainSettings(&net->record);

  LoopSettings loop;
  loop.optimizer = settings.optimizer == "sgd" ? Optimizer::kSgd : Optimizer::kAdam;
  loop.momentum = settings.momentum;
  RunTraining(*net, data, split, settings, loop, generator, report);
  return net;
}

}  // namespace fnn
