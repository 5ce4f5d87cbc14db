// TrainMlp: builds a multilayer perceptron for a data set and trains it.
#include <cmath>
#include <string>
#include <vector>

#include <fnn/elementary.hpp>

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

  const bool classify = settings.task == Task::kClassification;
  const int classes = classify ? ClassCount(data) : 0;
  // A classifier trains logits (linear outputs): one for two classes, else one per class.
  const int noutp = !classify ? data.noutp : classes == 2 ? 1 : classes;
  const int nlayer = static_cast<int>(settings.hidden.size()) + 1;
  auto net = std::make_unique<TrainedMlp>(data.ninp, noutp, nlayer);
  for (int i = 0; i < data.ninp; ++i) net->SetInputScaler(i, start.scalers.inputs[static_cast<std::size_t>(i)]);
  for (int j = 0; j < noutp; ++j) {
    net->SetOutputScaler(j, classify ? start.scalers.outputs[0] : start.scalers.outputs[static_cast<std::size_t>(j)]);
  }
  for (int n : settings.hidden) net->AddLayer(n, settings.activation, settings.activation_param);
  net->AddLayer(noutp, classify ? kActLinear : settings.output_activation, 0.0);
  net->MLP_Finish(generator);

  if (classify) {
    // Each logit starts at the log of its class's share of the training rows
    // (two classes: the log-odds of label 1), a share of 0 counted as half a row.
    std::vector<double> count(static_cast<std::size_t>(classes), 0.0);
    const std::vector<int> labels = Labels(data);
    for (std::int32_t r : split.train) count[static_cast<std::size_t>(labels[static_cast<std::size_t>(r)])] += 1.0;
    for (double& c : count) c = c > 0 ? c : 0.5;
    if (classes == 2) {
      net->InitOutput(0, fnn::Log(count[1]) - fnn::Log(count[0]));
    } else {
      const double total = static_cast<double>(split.train.size());
      for (int j = 0; j < classes; ++j) net->InitOutput(j, fnn::Log(count[static_cast<std::size_t>(j)] / total));
    }
  } else {
    // Each output starts at the mean training target.
    for (int j = 0; j < data.noutp; ++j) {
      double mean = 0;
      for (std::int32_t r : split.train) mean += data.targets(static_cast<std::size_t>(r))[j];
      mean /= static_cast<double>(split.train.size());
      net->InitOutput(j, mean);
    }
  }

  net->record.weight_decay = settings.decay;
  net->record.decay_divisor = 1.0;
  net->record.max_norm = settings.max_norm > 0 ? settings.max_norm : 1e150;
  net->SetTrainSettings(&net->record);

  LoopSettings loop;
  loop.optimizer = settings.optimizer == "sgd" ? Optimizer::kSgd : Optimizer::kAdam;
  loop.momentum = settings.momentum;
  RunTraining(*net, data, split, settings, loop, generator, report);
  if (classify && classes == 2) {
    // The trained logit becomes the probability of label 1: logistic(z) with steepness 1.
    MLP_Layer& out = *net->layers[static_cast<std::size_t>(nlayer - 1)];
    out.act[0] = kActLogistic;
    out.act_param[0] = 1.0;
  }
  return net;
}

}  // namespace fnn
