// TrainMlp: builds a multilayer perceptron for a data set and trains it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <fnn/elementary.hpp>
#include <fnn/trainer.hpp>

#include "mlp/activation.hpp"
#include "train/engine_internal.hpp"
#include "train/train_start.hpp"
#include "util/elementary.hpp"

namespace fnn {

namespace {

// The most neurons the members of one hidden layer hold together (a layer of the
// stored network holds at most 999).
constexpr int kMostNeuronsSideBySide = 999;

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
  if (s.members < 1 || s.members > 99) throw TrainError("members must lie in 1 .. 99");
  for (int n : s.hidden) {
    if (n * s.members > kMostNeuronsSideBySide) {
      throw TrainError("members times the neurons of a hidden layer must be at most 999");
    }
  }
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

namespace {

// Draws the trainer's starting weights over the builder's: every bias 0, every
// input weight generator.Normal() * kInitGain * sqrt(2 / (nin + nout)) / slope, in
// parameter order, where nout is the layer's neuron count and slope the
// neuron's activation slope at 0 (1 for relu, p for tanh of steepness p, p / 4
// for the logistic function), so that every activation starts on the same
// scale of weighted sums. The builder's draws (biases too, 2 / sqrt(nin) for
// relu) start far from a small error and end worse: on the development sets of
// bench/train_suite.py the median test error fell by 1 .. 19 % with this rule,
// most with the gain 0.5 of the gains 1.5, 1, 0.7, 0.5 and 0.35 tried.
constexpr double kInitGain = 0.5;

// A classifier's hidden layers start with the gain 1 and with biases drawn
// generator.Normal() * 0.5 after each neuron's input weights: with every bias 0
// each relu's kink passes through the centre of the standardised inputs, and a
// boundary that bends elsewhere (two interleaved half moons) has to be trained
// from there. On the six development sets of bench/README.md (mean test
// log-loss over ten seeds, each set's divided by the better peer's) the
// geometric mean fell from 1.118 to 1.058 with these two: wine 0.0642 to
// 0.0477, digits 0.0845 to 0.0836, but breast cancer rose 0.0837 to 0.0869.
constexpr double kClassifierInitGain = 1.0;
constexpr double kClassifierBiasScale = 0.5;

// With fan_in_start the first hidden layer (a classifier's or a regression's) draws its input weights
// and biases with standard deviation 1 / sqrt(3 * inputs): the spread of
// U(-1/sqrt(inputs), 1/sqrt(inputs)), the start of PyTorch's linear layers.
// Each neuron's weighted sum then spreads about as far as the standardised
// inputs whatever the layer's width, where the scale above, set by the 64
// neurons when there are two inputs, gives it a spread of 0.25 against biases of
// 0.5: most kinks lie outside the rows and the boundary starts nearly flat.
void InitWeights(MLP_FNN& net, bool classify, bool fan_in_start, RandomGenerator& generator) {
  const double gain = classify ? kClassifierInitGain : kInitGain;
  for (int l = 0; l < net.nlayer; ++l) {
    MLP_Layer& layer = *net.layers[static_cast<std::size_t>(l)];
    const bool last = l == net.nlayer - 1;
    const std::size_t row = static_cast<std::size_t>(layer.nin) + 1;
    const bool fan_in = fan_in_start && l == 0 && !last;
    const double fan_in_scale = 1.0 / fnn::math::Sqrt(3.0 * static_cast<double>(layer.nin));
    const double scale =
        fan_in ? fan_in_scale : gain * fnn::math::Sqrt(2.0 / static_cast<double>(layer.nin + layer.nneuron));
    for (int j = 0; j < layer.nneuron; ++j) {
      double value = 0, slope = 0;
      mlp::Activate(layer.act[static_cast<std::size_t>(j)], layer.act_param[static_cast<std::size_t>(j)], 0.0, last,
                    &value, &slope);
      const double s = slope > 0 && std::isfinite(slope) ? scale / slope : scale;
      double* w = layer.weights.data() + static_cast<std::size_t>(j) * row;
      w[0] = 0.0;
      for (std::size_t k = 1; k < row; ++k) w[k] = generator.Normal() * s;
      if (fan_in) {
        w[0] = generator.Normal() * fan_in_scale;
      } else if (classify && !last) {
        w[0] = generator.Normal() * kClassifierBiasScale;
      }
    }
  }
}

// Builds, starts and trains one network on split.
std::unique_ptr<TrainedMlp> TrainOne(const DataSet& data, const MlpSettings& settings, const Split& split,
                                     const FittedScalers& scalers, int member, RandomGenerator& generator,
                                     TrainReport* report) {
  const bool classify = settings.task == Task::kClassification;
  const int classes = classify ? ClassCount(data) : 0;
  // A classifier trains logits (linear outputs): one for two classes, else one per class.
  const int noutp = !classify ? data.noutp : classes == 2 ? 1 : classes;
  const int nlayer = static_cast<int>(settings.hidden.size()) + 1;
  auto net = std::make_unique<TrainedMlp>(data.ninp, noutp, nlayer);
  for (int i = 0; i < data.ninp; ++i) net->SetInputScaler(i, scalers.inputs[static_cast<std::size_t>(i)]);
  for (int j = 0; j < noutp; ++j) {
    net->SetOutputScaler(j, classify ? scalers.outputs[0] : scalers.outputs[static_cast<std::size_t>(j)]);
  }
  for (int n : settings.hidden) net->AddLayer(n, settings.activation, settings.activation_param);
  net->AddLayer(noutp, classify ? kActLinear : settings.output_activation, 0.0);
  net->MLP_Finish(generator);
  InitWeights(*net, classify, settings.fan_in_start, generator);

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
  loop.member = member;
  loop.members = settings.members;
  RunTraining(*net, data, split, settings, loop, generator, report);
  return net;
}

// A two-class classifier's trained logit (the members' mean, for several)
// becomes the probability of label 1: logistic(z) with steepness 1.
void ToProbability(MLP_FNN& net, const MlpSettings& settings, const DataSet& data) {
  if (settings.task != Task::kClassification || ClassCount(data) != 2) return;
  MLP_Layer& out = *net.layers[static_cast<std::size_t>(net.nlayer - 1)];
  out.act[0] = kActLogistic;
  out.act_param[0] = 1.0;
}

// One network holding the members side by side: hidden layer l of the result
// has the neurons of every member's layer l in member order, each reading only
// its own member's neurons of the layer below (the weights between members are
// 0); the output neurons read every member's last hidden layer with its output
// weights divided by the member count, and their bias is the members' mean
// bias. For linear outputs the result is the mean of the members' outputs.
std::unique_ptr<TrainedMlp> Combine(const std::vector<std::unique_ptr<TrainedMlp>>& members) {
  const MLP_FNN& first = *members.front();
  const std::size_t nm = members.size();
  auto net = std::make_unique<TrainedMlp>(first.ninp, first.noutp, first.nlayer);
  for (int i = 0; i < first.ninp; ++i) net->SetInputScaler(i, first.input_scalers[static_cast<std::size_t>(i)]);
  for (int j = 0; j < first.noutp; ++j) net->SetOutputScaler(j, first.output_scalers[static_cast<std::size_t>(j)]);
  for (int l = 0; l < first.nlayer; ++l) {
    const MLP_Layer& one = *first.layers[static_cast<std::size_t>(l)];
    const bool last = l == first.nlayer - 1;
    const int n = last ? one.nneuron : one.nneuron * static_cast<int>(nm);
    std::vector<std::int32_t> codes;
    std::vector<double> params;
    for (int j = 0; j < n; ++j) {
      codes.push_back(one.act[static_cast<std::size_t>(j % one.nneuron)]);
      params.push_back(one.act_param[static_cast<std::size_t>(j % one.nneuron)]);
    }
    net->AddLayerEx(n, codes.data(), params.data());
  }
  RandomGenerator scratch;  // MLP_Finish draws; every weight is written below
  net->MLP_Finish(scratch);
  for (int l = 0; l < first.nlayer; ++l) {
    MLP_Layer& out = *net->layers[static_cast<std::size_t>(l)];
    std::fill(out.weights.begin(), out.weights.end(), 0.0);
    const std::size_t row = static_cast<std::size_t>(out.nin) + 1;
    const bool last = l == first.nlayer - 1;
    for (std::size_t m = 0; m < nm; ++m) {
      const MLP_Layer& src = *members[m]->layers[static_cast<std::size_t>(l)];
      const std::size_t src_row = static_cast<std::size_t>(src.nin) + 1;
      // The member's inputs: every network input in the first layer, else its own block.
      const std::size_t in_offset = l == 0 ? 0 : m * static_cast<std::size_t>(src.nin);
      for (int j = 0; j < src.nneuron; ++j) {
        const std::size_t target = last ? static_cast<std::size_t>(j)
                                        : m * static_cast<std::size_t>(src.nneuron) + static_cast<std::size_t>(j);
        const double* w = src.weights.data() + static_cast<std::size_t>(j) * src_row;
        double* o = out.weights.data() + target * row;
        if (last) {
          o[0] += w[0] / static_cast<double>(nm);
          for (std::size_t k = 1; k < src_row; ++k) o[in_offset + k] = w[k] / static_cast<double>(nm);
        } else {
          o[0] = w[0];
          for (std::size_t k = 1; k < src_row; ++k) o[in_offset + k] = w[k];
        }
      }
    }
  }
  return net;
}

}  // namespace

namespace {

// The settings with a batch of 0 and a rate of 0 made concrete: the batch from
// the training rows (a sixteenth of them, within 32 .. 128), the rate from the
// batch: for regression 0.0016 per 32 rows (batch / 20000; on the sets of
// bench/train_suite.py the rate of batch / 32000 that came before gave test
// errors 0 .. 6 % higher on 8 of 11 sets, batch / 16000 was no better), for a
// classifier 0.001 per 32 rows (batch / 32000), the rate its defaults were
// chosen with.
constexpr double kRegressionRateRows = 20000;
constexpr double kClassifierRateRows = 32000;
MlpSettings Resolved(const DataSet& data, const MlpSettings& given) {
  MlpSettings s = given;
  if (s.batch == 0) {
    const double train_rows = TrainingRowCount(data, s.valid);
    s.batch = static_cast<int>(std::clamp(std::floor(train_rows / 16), 32.0, 128.0));
  }
  if (s.rate == 0 && s.batch > 0) {
    const bool classify = s.task == Task::kClassification;
    s.rate = static_cast<double>(s.batch) / (classify ? kClassifierRateRows : kRegressionRateRows);
  }
  return s;
}

}  // namespace

// More networks lower the test log-loss most where the rows are few (each one's
// own validation split and starting weights average out the chance of one), and
// multiply the time where training is long: four below 500 training rows, two
// below 1000, one from there up to 10,000, and two again from 10,000 on. There
// one network of 64 hidden neurons stops where the noise of its last steps (a
// rate of 0.004 over hundreds of batches an epoch) still decides the weights
// the validation loss picks, and a second network averages it out: on the
// generated set of 60,000 rows in 16 inputs of bench/README.md (38,250 training
// rows) the median test log-loss over five seeds fell from 0.2208 to 0.2042 with
// the decay below, where a lower rate (0.002, 0.001) or a batch of 256 left it
// at 0.213 .. 0.220; one network of that many rows takes a tenth of
// scikit-learn's time or less, so the second one still leaves the time within
// a fifth of it.
constexpr double kClassifierFourMembersRows = 500;
constexpr double kClassifierEnsembleRows = 1000;
constexpr double kClassifierManyRows = 10000;

int ClassifierMembers(const DataSet& data, double valid) {
  const double rows = TrainingRowCount(data, valid);
  if (rows >= kClassifierManyRows) return 2;
  return rows < kClassifierFourMembersRows ? 4 : rows < kClassifierEnsembleRows ? 2 : 1;
}

// The decay per input column of a classifier left to choose its own, and the
// most it takes (ClassifierMlpSettings' decay).
constexpr double kClassifierDecayPerInput = 0.01;

// Beyond this many training rows the decay falls as kClassifierDecayRows /
// rows. Each step multiplies the weights by 1 - rate * decay however many rows
// there are, so a fixed decay pulls as hard on 40,000 rows as on 400, where
// the evidence of the rows grows with their count (a penalised likelihood's
// weight falls as one over the rows; scikit-learn's alpha is divided by them).
// On the generated set of 38,250 training rows in 16 inputs (bench/README.md,
// five seeds) the decay of 0.16 gave a median test log-loss of 0.2728 against
// scikit-learn's 0.2119, 0.0084 from this rule 0.2208 (0.2042 with the second
// member above); of the sets the defaults were chosen on only fair (4,058
// training rows) has more than 2,000, and its mean test log-loss over ten
// seeds moved from 0.5398 to 0.5401 (median 0.5403 to 0.5398).
constexpr double kClassifierDecayRows = 2000;

// Tables of at most this many inputs train a classifier from the fan-in start
// (InitWeights). On the two- and three-input sets of bench/README.md the mean
// test log-loss over twenty seeds fell 2 .. 10 % with it (the less noisy moons
// 0.0988 to 0.0888, moons 0.3082 to 0.3026, circles 0.1250 to 0.1225, nested
// shells 0.1525 to 0.1501); from four inputs on it rose (iris 0.0882 to 0.0918,
// wine 0.0431 to 0.0452).
constexpr int kClassifierFanInInputs = 3;

namespace {

// The tables that take the few inputs' rules: 1 .. kClassifierFanInInputs inputs.
bool FewClassifierInputs(const DataSet& data) { return data.ninp >= 1 && data.ninp <= kClassifierFanInInputs; }

}  // namespace

bool ClassifierFanInStart(const DataSet& data) { return FewClassifierInputs(data); }

// The same tables train without decay and with a patience of 30 when left to
// choose: on top of the fan-in start, the geometric mean over the two- and
// three-input development sets of the mean test log-loss (20 seeds) over the
// better peer's fell from 1.109 to 1.070, and over the six sets of the
// low-dimensional group, measured once the rule was settled (10 seeds), from
// 1.117 to 1.064.
constexpr int kClassifierFewInputsPatience = 30;

double ClassifierDecay(const DataSet& data, double valid) {
  if (FewClassifierInputs(data)) return 0.0;
  const double decay =
      std::min(ClassifierMlpSettings().decay, kClassifierDecayPerInput * static_cast<double>(data.ninp));
  const double rows = TrainingRowCount(data, valid);
  return rows > kClassifierDecayRows ? decay * (kClassifierDecayRows / rows) : decay;
}

int ClassifierPatience(const DataSet& data, const MlpSettings& settings) {
  return FewClassifierInputs(data) ? kClassifierFewInputsPatience : settings.patience;
}

// A regression of one input column trains from the fan-in start: with every
// bias 0 each relu of its first layer has its kink at the input's centre, and a
// curve that bends elsewhere has to be trained from there. Over ten seeds the
// test error over the better peer's fell on three of the four one-input sets of
// bench/train_suite.py (statsmodels' cancer 1.175 to 1.023, strikes 1.021 to
// 1.019, co2 1.004 to 1.002) and rose on engel (0.992 to 0.997); from three
// inputs on the same start cost the S-curve (1.153 to 1.219), stackloss and
// linnerud.
bool RegressionFanInStart(const DataSet& data) { return data.ninp == 1; }

// A regression left to choose its patience takes settings.patience where an
// epoch has kRegressionPatienceSteps steps or more, and that patience times
// (kRegressionPatienceSteps / steps)^2 where it has fewer: a small table's few
// validation rows make its validation loss jump from epoch to epoch, and a
// patience of 20 epochs of 2 .. 9 steps stopped before the best. On the sets of
// bench/train_suite.py below 1000 training rows (ten seeds) the squared rule
// gave grunfeld 0.842 -> 0.697 of the better peer's test error, macrodata 0.980
// -> 0.860, sunspots 1.074 -> 0.941, ccard 0.943 -> 0.910, the rest within
// +-0.01; a patience of 320 steps (the rule to the first power) left sunspots at
// 0.988 and engel at 1.007. The automatic batch gives 16 steps or more from 512
// training rows on, where only the long single run below changes anything.
constexpr std::int64_t kRegressionPatienceSteps = 16;

// Tables of 2 .. kRegressionLongRunInputs inputs whose epoch has
// kRegressionPatienceSteps steps or more train one network with
// kRegressionLongRunPatience times the patience, where their caller leaves the
// members and the patience open. Their targets are smooth and their validation
// loss still falls slowly when 20 epochs bring no better one: over ten seeds on
// bench/train_suite.py the test error over the better peer's fell on the
// S-curve from 1.153 to 0.931 and on the smaller Friedman #3 from 1.004 to
// 0.919, friedman3 stayed at 0.986, and the noisier Friedman #2 sets, which
// the second member's average served, rose (friedman2 0.941 to 0.964, the
// noisier one 0.973 to 0.987); one network for the price of two keeps the fit
// time near what two members of patience 20 took.
//
// A table of one input whose epoch has kRegressionPatienceSteps steps or more
// trains one network too, with kRegressionOneInputPatience times the patience:
// its curve's bends are the first layer's kinks, which the fan-in start spreads
// over the input and training then moves into place, slowly (on a sine of two
// periods over 1,275 training rows the kept epoch was still 730 .. 996 of 1,000
// with a patience of 200). Over five seeds on that sine the test error over the
// better peer's fell from 3.03 to 1.004; a patience of 100 gave 1.022, two
// members of patience 100 1.26 at 0.84 of scikit-learn's fit time. co2 (trend
// and season, ten seeds) stayed at 1.002; with three times the patience it rose
// to 1.004 and with five (one member) stood at 1.004.
//
// From kRegressionLongEpochSteps steps an epoch on the long run keeps its one
// network but not its longer patience (the long epochs' patience below
// applies): scikit-learn converges in fewer epochs the more rows it has, and on
// 45,000 rows of one input (38,250 training rows, 299 steps, two seeds) the
// patience of 200 took 1.67 of scikit-learn's fit time (two members of
// patience 20 took 0.99 side by side on one core), where 15 took 0.30 at 0.995
// of the better peer's test error (0.978 with 200); on 45,000 rows of three
// inputs 15 took 0.20 at 1.007, 60 took 0.68 at 0.996.
constexpr int kRegressionLongRunInputs = 4;
constexpr int kRegressionLongRunPatience = 3;
constexpr int kRegressionOneInputPatience = 10;

// A regression whose target has heavy tails, with validation rows and an epoch
// of kRegressionPatienceSteps steps or more, waits kRegressionHeavyTailPatience
// times the patience, where its caller leaves the patience open: a few rows far
// out carry most of its validation loss, which then jumps from epoch to epoch as
// a small table's does. Heavy tails: a target column whose kurtosis (the mean
// fourth power of its standardised values: 1.8 for a uniform distribution, 3
// for a normal one, 9 for an exponential one) is above kRegressionHeavyTailKurtosis.
// Over ten seeds on bench/train_suite.py the test error over the better peer's
// fell on a log-normal target spanning six orders of magnitude (kurtosis 292)
// from 1.086 to 0.993, on Poisson counts (13) from 1.006 to 0.999 and on randhie
// (45) from 1.002 to 1.000, and fair (135) stayed at 0.998; every other set of
// 16 steps or more has a kurtosis below 3.2 or is a long single run already.
// Twice the patience left the log-normal target at 1.012.
constexpr double kRegressionHeavyTailKurtosis = 9;
constexpr int kRegressionHeavyTailPatience = 3;

// Any other regression (and the long single run) whose epoch has
// kRegressionLongEpochSteps steps or more
// (above 32,640 training rows with the automatic batch of 128) and that holds
// validation rows waits three quarters of the patience, rounded up (15 epochs
// for 20), where its caller leaves it open: thousands of validation rows give
// a smooth validation curve, and 20 epochs of hundreds of steps each outlast
// what it needs, while scikit-learn's epochs end sooner the more rows it has. On 120,000 training
// rows of 8 inputs (bench/train_suite.py, three seeds) the fit took 0.50 of
// scikit-learn's time side by side on one core with a patience of 20 and 0.32
// with 15, the test error over the better peer's 1.000 and 1.003 (12 epochs:
// 1.005, 10: 1.009); on 48,000 rows (five seeds) 0.986 and 0.990.
constexpr std::int64_t kRegressionLongEpochSteps = 256;

bool RegressionHeavyTails(const DataSet& data, const MlpSettings& settings) {
  const std::size_t n = data.rows();
  if (n < 2) return false;
  for (int j = 0; j < data.noutp; ++j) {
    const Transform t = static_cast<std::size_t>(j) < settings.output_transforms.size()
                            ? settings.output_transforms[static_cast<std::size_t>(j)]
                            : Transform::kNone;
    // The column as it is trained: through its transform where every value lies
    // in the transform's domain (else training refuses it anyway).
    bool in_domain = t != Transform::kNone;
    for (std::size_t r = 0; r < n && in_domain; ++r) in_domain = data.targets(r)[j] > 0;
    auto value = [&](std::size_t r) {
      const double v = data.targets(r)[j];
      return !in_domain ? v : t == Transform::kLog ? fnn::Log(v) : fnn::math::Sqrt(v);
    };
    double mean = 0;
    for (std::size_t r = 0; r < n; ++r) mean += value(r);
    mean /= static_cast<double>(n);
    double m2 = 0, m4 = 0;
    for (std::size_t r = 0; r < n; ++r) {
      const double d = value(r) - mean;
      m2 += d * d;
      m4 += d * d * d * d;
    }
    m2 /= static_cast<double>(n);
    m4 /= static_cast<double>(n);
    // A constant column has no tails; one whose powers overflow is refused later.
    if (m2 > 0 && m4 / (m2 * m2) > kRegressionHeavyTailKurtosis) return true;
  }
  return false;
}

namespace {

// The steps of an epoch under the resolved settings (0 where there are none).
std::int64_t EpochSteps(const DataSet& data, const MlpSettings& s) {
  const double train_rows = TrainingRowCount(data, s.valid);
  if (s.batch < 1 || !(train_rows >= 1)) return 0;
  return static_cast<std::int64_t>(std::ceil(train_rows / static_cast<double>(s.batch)));
}

// The long single run follows a validation curve: without validation rows the
// usual members and patience stay.
bool LongRegressionRun(const DataSet& data, const MlpSettings& resolved) {
  return data.ninp >= 1 && data.ninp <= kRegressionLongRunInputs && resolved.valid > 0 &&
         EpochSteps(data, resolved) >= kRegressionPatienceSteps;
}

}  // namespace

int RegressionPatience(const DataSet& data, const MlpSettings& settings) {
  const MlpSettings s = Resolved(data, settings);
  const std::int64_t steps = EpochSteps(data, s);
  if (steps < 1 || s.patience < 1) return s.patience;
  // Past the epoch limit a patience no longer ends anything.
  const std::int64_t most = std::max(s.patience, s.epochs);
  if (steps >= kRegressionPatienceSteps) {
    if (LongRegressionRun(data, s) && steps < kRegressionLongEpochSteps) {
      const int times = data.ninp == 1 ? kRegressionOneInputPatience : kRegressionLongRunPatience;
      return static_cast<int>(std::min<std::int64_t>(std::int64_t{s.patience} * times, most));
    }
    if (s.valid > 0 && RegressionHeavyTails(data, s)) {
      return static_cast<int>(std::min<std::int64_t>(std::int64_t{s.patience} * kRegressionHeavyTailPatience, most));
    }
    if (s.valid > 0 && steps >= kRegressionLongEpochSteps)
      return static_cast<int>((std::int64_t{s.patience} * 3 + 3) / 4);
    return s.patience;
  }
  const std::int64_t square = steps * steps;
  const std::int64_t grown = (s.patience * kRegressionPatienceSteps * kRegressionPatienceSteps + square - 1) / square;
  return static_cast<int>(std::min<std::int64_t>(grown, most));
}

int RegressionMembers(const DataSet& data, const MlpSettings& settings) {
  return LongRegressionRun(data, Resolved(data, settings)) ? 1 : settings.members;
}

MlpSettings ChooseOpenSettings(const DataSet& data, MlpSettings settings, const OpenSettings& open) {
  if (settings.task == Task::kClassification) {
    if (open.members) settings.members = ClassifierMembers(data, settings.valid);
    if (open.decay) settings.decay = ClassifierDecay(data, settings.valid);
    if (open.patience) settings.patience = ClassifierPatience(data, settings);
    settings.fan_in_start = ClassifierFanInStart(data);
  } else {
    if (open.members) settings.members = RegressionMembers(data, settings);
    if (open.patience) settings.patience = RegressionPatience(data, settings);
    settings.fan_in_start = RegressionFanInStart(data);
  }
  if (open.members) {
    // Members left open never ask for more neurons side by side than a layer holds.
    int widest = 1;
    for (int n : settings.hidden) widest = std::max(widest, n);
    settings.members = std::max(1, std::min(settings.members, kMostNeuronsSideBySide / widest));
  }
  return settings;
}

MlpSettings ClassifierMlpSettings() {
  MlpSettings s;
  s.task = Task::kClassification;
  s.hidden = {64};
  s.epochs = 1000;
  s.decay = 0.3;
  s.tol = 1e-4;
  return s;
}

std::unique_ptr<MLP_FNN> TrainMlp(const DataSet& data, const MlpSettings& settings, TrainReport* report) {
  RandomGenerator generator(settings.seed);
  return TrainMlp(data, settings, generator, report);
}

std::unique_ptr<MLP_FNN> TrainMlp(const DataSet& data, const MlpSettings& given, RandomGenerator& generator,
                                  TrainReport* report) {
  const MlpSettings settings = Resolved(data, given);
  CheckMlpSettings(data, settings);
  const auto began = std::chrono::steady_clock::now();
  const TrainStart start = StartTraining(data, settings, generator);
  std::vector<std::unique_ptr<TrainedMlp>> members;
  TrainReport total;
  members.push_back(TrainOne(data, settings, start.split, start.scalers, 0, generator, &total));
  // The later members draw their splits, weights and batch orders from the same
  // generator, one after another, and standardise with the first one's scalers,
  // so that they can share the inputs and outputs of one network.
  for (int k = 1; k < settings.members && !total.interrupted; ++k) {
    const Split split = settings.task == Task::kClassification
                            ? SplitRowsByClass(Labels(data), ClassCount(data), settings.valid, generator)
                            : SplitRows(data.rows(), settings.valid, generator);
    TrainReport r;
    members.push_back(TrainOne(data, settings, split, start.scalers, k, generator, &r));
    total.epochs = std::max(total.epochs, r.epochs);
    total.best_epoch = std::min(total.best_epoch, r.best_epoch);
    // Counted apart, so that a caller can tell a member that kept its starting
    // weights from an ensemble none of whose members learnt.
    total.untrained_members += r.untrained_members;
    total.stopped_early = total.stopped_early || r.stopped_early;
    total.interrupted = r.interrupted;
  }
  total.members = static_cast<int>(members.size());
  if (members.size() == 1) {
    if (report != nullptr) *report = total;
    ToProbability(*members.front(), settings, data);
    return std::move(members.front());
  }
  auto net = Combine(members);
  if (report != nullptr) {
    total.train_loss = RowsLoss(*net, data, start.split.train, settings);
    total.valid_loss = start.split.valid.empty() ? total.train_loss : RowsLoss(*net, data, start.split.valid, settings);
    total.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    *report = total;
  }
  ToProbability(*net, settings, data);
  return net;
}

}  // namespace fnn
