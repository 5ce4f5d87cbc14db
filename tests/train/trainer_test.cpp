// The trainers: loss goes down, runs repeat bit for bit for any thread count, early
// stopping keeps the best weights, divergence is refused.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/fnn.hpp>

#include "tests/support/fake_model.hpp"
#include "train/engine_internal.hpp"
#include "util/simd.hpp"

namespace fnn_test {
using namespace fnn;  // the interface under test
namespace {

// A small generator of our own, so that the data sets do not depend on the
// library's: a 32-bit linear congruence, its top 24 bits as a value in [0, 1).
class Uniform {
 public:
  explicit Uniform(std::uint32_t seed) : s_(seed) {}
  double operator()() {
    s_ = s_ * 1664525u + 1013904223u;
    return static_cast<double>(s_ >> 8) / 16777216.0;
  }

 private:
  std::uint32_t s_;
};

// y0 = sin(x0) * x1 + noise-free second output y1 = x0 - x1, on a fixed grid-like
// sample drawn from the generator above.
fnn::DataSet Wave(int rows, int outputs = 1) {
  fnn::DataSet d(2, outputs);
  Uniform next(12345);
  for (int r = 0; r < rows; ++r) {
    const double x[2] = {4 * next() - 2, 4 * next() - 2};
    const double y[2] = {std::sin(x[0]) * x[1] + 3, x[0] - x[1]};
    d.AddRow(x, y);
  }
  return d;
}

std::vector<unsigned char> Blob(const Base_FNN& model) {
  std::vector<unsigned char> blob(static_cast<std::size_t>(model.MemSize()));
  model.ToMem(blob.data());
  return blob;
}

// One network (no ensemble), unless a test asks for more.
fnn::MlpSettings SmallMlp() {
  fnn::MlpSettings s;
  s.hidden = {12};
  s.members = 1;
  s.epochs = 30;
  s.batch = 20;
  s.rate = 0.01;
  s.seed = 7;
  return s;
}

fnn::RbfSettings SmallRbf() {
  fnn::RbfSettings s;
  s.centres = 12;
  s.epochs = 30;
  s.batch = 20;
  s.seed = 7;
  return s;
}

TEST(Trainer, ShortRunsLowerTheLossAndRepeatForAnyThreadCount) {
  const fnn::DataSet data = Wave(300, 2);
  const fnn::DataSet more = Wave(1200, 2);  // steps of enough rows for several threads
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Base_FNN>(int threads, fnn::TrainReport*)> train;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"mlp adam",
       [&](int t, fnn::TrainReport* r) {
         auto s = SmallMlp();
         s.threads = t;
         return std::unique_ptr<Base_FNN>(fnn::TrainMlp(data, s, r));
       }},
      {"mlp sgd",
       [&](int t, fnn::TrainReport* r) {
         auto s = SmallMlp();
         s.optimizer = "sgd";
         s.rate = 0.05;
         s.threads = t;
         return std::unique_ptr<Base_FNN>(fnn::TrainMlp(data, s, r));
       }},
      // A batch above 512 rows sums larger chunks of rows.
      {"mlp full batch", [&](int t, fnn::TrainReport* r) { auto s = SmallMlp(); s.batch = 1000; s.rate = 0.05; s.epochs = 60; s.threads = t; return std::unique_ptr<Base_FNN>(fnn::TrainMlp(data, s, r)); }},
      // The defaults: two members, the batch and rate from the row count.
      {"mlp defaults", [&](int t, fnn::TrainReport* r) { fnn::MlpSettings s; s.hidden = {12}; s.epochs = 60; s.seed = 7; s.threads = t; return std::unique_ptr<Base_FNN>(fnn::TrainMlp(data, s, r)); }},
      {"rbf", [&](int t, fnn::TrainReport* r) { auto s = SmallRbf(); s.threads = t; return std::unique_ptr<Base_FNN>(fnn::TrainRbf(data, s, r)); }},
      // Networks and batches large enough that the pool shares each batch.
      {"mlp wide", [&](int t, fnn::TrainReport* r) { auto s = SmallMlp(); s.hidden = {64, 64}; s.batch = 256; s.epochs = 12; s.rate = 0.02; s.threads = t; return std::unique_ptr<Base_FNN>(fnn::TrainMlp(more, s, r)); }},
      {"rbf wide", [&](int t, fnn::TrainReport* r) { auto s = SmallRbf(); s.centres = 150; s.batch = 128; s.rate = 0.05; s.threads = t; return std::unique_ptr<Base_FNN>(fnn::TrainRbf(data, s, r)); }},
  };
  // clang-format on
  for (const Case& c : cases) {
    std::vector<double> first_losses;
    fnn::TrainReport report;
    std::unique_ptr<Base_FNN> one = c.train(1, &report);
    ASSERT_TRUE(one) << c.name;
    // Scaled units: the fitted scalers make each target's variance 1, so a
    // mean loss well below 1 means the network learnt something.
    EXPECT_LT(report.valid_loss, 0.3) << c.name;
    EXPECT_GT(report.best_epoch, 0) << c.name;
    const std::vector<unsigned char> bytes = Blob(*one);
    for (int threads : {1, 2, 3, 0}) {
      std::unique_ptr<Base_FNN> again = c.train(threads, nullptr);
      EXPECT_EQ(Blob(*again), bytes) << c.name << " with " << threads << " threads";
    }
  }
  // The wide cases did share their batches.
  EXPECT_GE(WorkerPool::Shared().size(), 2);
}

// The chunk passes, the mean of the chunk totals and the Adam and SGD steps have
// plain, AVX2 and AVX-512 forms; every form writes the plain form's bytes.
TEST(Trainer, EveryEvaluationLevelWritesThePlainLevelsBytes) {
  const fnn::DataSet data = Wave(300, 2);
  auto wide = [] {
    fnn::MlpSettings s = SmallMlp();
    s.hidden = {13, 9};
    s.activation = 7;
    return s;
  };
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Base_FNN>()> train;
  };
  const std::vector<Case> cases = {
      {"mlp adam", [&] { return std::unique_ptr<Base_FNN>(fnn::TrainMlp(data, wide(), nullptr)); }},
      {"mlp sgd",
       [&] {
         auto s = wide();
         s.optimizer = "sgd";
         s.rate = 0.05;
         return std::unique_ptr<Base_FNN>(fnn::TrainMlp(data, s, nullptr));
       }},
      {"mlp full batch",
       [&] {
         auto s = wide();
         s.batch = 1000;
         s.loss = fnn::LOSS_HUBER;
         return std::unique_ptr<Base_FNN>(fnn::TrainMlp(data, s, nullptr));
       }},
      {"rbf", [&] { return std::unique_ptr<Base_FNN>(fnn::TrainRbf(data, SmallRbf(), nullptr)); }},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> plain;
    {
      const fnn::simd::ScopedLevel cap(fnn::simd::Level::kPlain);
      plain = Blob(*c.train());
    }
    for (fnn::simd::Level level : {fnn::simd::Level::kAvx2, fnn::simd::Level::kAvx512}) {
      const fnn::simd::ScopedLevel cap(level);
      EXPECT_EQ(Blob(*c.train()), plain) << c.name << " at level " << static_cast<int>(level);
    }
  }
}

// Few noisy rows and a large network: the validation loss reaches its lowest
// point and rises again, so the kept weights are not the last ones.
fnn::DataSet Noisy(int rows) {
  fnn::DataSet d(1, 1);
  Uniform next(99);
  for (int r = 0; r < rows; ++r) {
    const double x = 4 * next() - 2;
    const double y = x + 2 * (next() - 0.5);
    d.AddRow(&x, &y);
  }
  return d;
}

TEST(Trainer, EarlyStoppingKeepsTheBestValidationWeights) {
  const fnn::DataSet data = Noisy(40);
  fnn::MlpSettings s;
  s.hidden = {64, 64};
  s.members = 1;
  s.epochs = 2000;
  s.batch = 8;
  s.rate = 0.01;
  s.valid = 0.25;
  s.patience = 15;
  s.seed = 3;
  std::vector<double> losses;  // per epoch, from 1
  s.progress = [&losses](const fnn::Progress& p) {
    losses.push_back(p.valid_loss);
    return true;
  };
  fnn::TrainReport report;
  std::unique_ptr<MLP_FNN> net = fnn::TrainMlp(data, s, &report);
  ASSERT_EQ(static_cast<int>(losses.size()), report.epochs);
  ASSERT_TRUE(report.stopped_early);
  ASSERT_GT(report.best_epoch, 0);
  EXPECT_EQ(report.epochs, report.best_epoch + s.patience);
  const double best = *std::min_element(losses.begin(), losses.end());
  EXPECT_EQ(losses[static_cast<std::size_t>(report.best_epoch - 1)], best);
  EXPECT_GT(losses.back(), best);
  // The returned model gives exactly the best epoch's validation loss, computed
  // here from its outputs on the held-out rows.
  ASSERT_EQ(report.valid_indices.size(), 10u);
  std::vector<double> work(static_cast<std::size_t>(net->work_size));
  double sum = 0;
  for (std::int32_t r : report.valid_indices) {
    double y = 0, ys = 0, slope = 0;
    ASSERT_EQ(net->Predict(data.inputs(static_cast<std::size_t>(r)), &y, work.data(), nullptr), 0);
    const Scaler& out = net->output_scalers[0];
    double ts = 0;
    out.ScaleWithDerivative(data.targets(static_cast<std::size_t>(r))[0], &ts, nullptr);
    out.ScaleWithDerivative(y, &ys, nullptr);
    sum += LossValue(ts, ys, &slope);
  }
  // (The trainer adds in chunks of rows, so only the last bits may differ.)
  EXPECT_NEAR(sum / 10, best, 1e-12 * best);
  EXPECT_EQ(report.valid_loss, best);
}

// A batch of 0 becomes a sixteenth of the training rows within 32 .. 128 and a
// rate of 0 becomes batch / 20000: the automatic run writes the bytes of the run
// that gives those values.
TEST(Trainer, AutomaticBatchAndRateFollowTheTrainingRowCount) {
  const struct {
    int rows;   // 15 % of them are held out
    int batch;  // the batch the rows give
  } cases[] = {{200, 32}, {1000, 53}, {2000, 106}, {4000, 128}};
  for (const auto& c : cases) {
    const fnn::DataSet data = Wave(c.rows);
    fnn::MlpSettings automatic = SmallMlp();
    automatic.epochs = 2;
    automatic.batch = 0;
    automatic.rate = 0;
    fnn::MlpSettings given = automatic;
    given.batch = c.batch;
    given.rate = c.batch / 20000.0;
    EXPECT_EQ(Blob(*fnn::TrainMlp(data, automatic)), Blob(*fnn::TrainMlp(data, given))) << c.rows << " rows";
    given.batch = c.batch + 1;  // a batch one row off gives other bytes
    EXPECT_NE(Blob(*fnn::TrainMlp(data, automatic)), Blob(*fnn::TrainMlp(data, given))) << c.rows << " rows";
  }
}

TEST(Trainer, AStepIsSharedOnlyWhereEveryThreadGetsEnoughRowsAndWork) {
  const double enough = fnn::kStepWorkPerThread;
  const std::size_t rows = fnn::kStepRowsPerThread;
  const struct {
    int threads;
    std::size_t rows, chunks;
    double chunk_work;
    int expected;
  } cases[] = {
      {8, 32, 4, 100 * enough, 1},         // too few rows for two threads, whatever their work
      {8, 2 * rows, 16, 100 * enough, 2},  // rows for two
      {8, 2000, 63, 100 * enough, 8},      // the setting caps it
      {8, 8 * rows, 64, enough / 16, 4},   // rows for eight, work for four
      {8, 8 * rows, 64, enough / 64, 1},   // work for one
      {1, 8 * rows, 64, 100 * enough, 1},  // one thread allowed
      {8, 8 * rows, 3, 100 * enough, 3},   // one thread per chunk at most
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fnn::StepThreads(c.threads, c.rows, c.chunks, c.chunk_work), c.expected)
        << c.threads << " threads, " << c.rows << " rows in " << c.chunks << " chunks of " << c.chunk_work;
  }
}

TEST(Trainer, ACallbackCanEndTraining) {
  fnn::RbfSettings s = SmallRbf();
  s.patience = 0;
  int calls = 0;
  s.progress = [&calls](const fnn::Progress& p) {
    ++calls;
    return p.epoch < 3;
  };
  fnn::TrainReport report;
  fnn::TrainRbf(Wave(100), s, &report);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(report.epochs, 3);
  EXPECT_TRUE(report.stopped_early);
}

// Weight w of neuron j in layer l (w 0 is the bias).
double W(const MLP_FNN& net, int l, int j, int w) {
  const MLP_Layer& layer = *net.layers[static_cast<std::size_t>(l)];
  return layer
      .weights[static_cast<std::size_t>(j) * (static_cast<std::size_t>(layer.nin) + 1) + static_cast<std::size_t>(w)];
}

TEST(Trainer, EnsembleMembersSitSideBySideInOneNetwork) {
  const fnn::DataSet data = Wave(200, 2);
  fnn::MlpSettings s = SmallMlp();
  s.hidden = {6, 5};
  s.members = 1;
  const std::unique_ptr<MLP_FNN> single = fnn::TrainMlp(data, s);
  s.members = 3;
  fnn::TrainReport report;
  const std::unique_ptr<MLP_FNN> net = fnn::TrainMlp(data, s, &report);
  EXPECT_EQ(report.members, 3);
  EXPECT_EQ(report.untrained_members, 0);
  ASSERT_EQ(net->nlayer, 3);
  ASSERT_EQ(net->layers[0]->nneuron, 18);
  ASSERT_EQ(net->layers[1]->nneuron, 15);
  ASSERT_EQ(net->layers[2]->nneuron, 2);
  // The first member is the single run: its hidden weights bit for bit, its
  // output weights divided by 3.
  for (int l = 0; l < 2; ++l) {
    const int nin = single->layers[static_cast<std::size_t>(l)]->nin;
    for (int j = 0; j < single->layers[static_cast<std::size_t>(l)]->nneuron; ++j) {
      for (int w = 0; w <= nin; ++w) EXPECT_EQ(W(*net, l, j, w), W(*single, l, j, w)) << l << " " << j << " " << w;
    }
  }
  for (int j = 0; j < 2; ++j) {
    for (int w = 1; w <= 5; ++w) EXPECT_EQ(W(*net, 2, j, w), W(*single, 2, j, w) / 3) << j << " " << w;
  }
  // Between members every weight is 0; the members themselves differ.
  for (int j = 0; j < 15; ++j) {
    for (int w = 1; w <= 18; ++w) {
      if ((w - 1) / 6 != j / 5) {
        EXPECT_EQ(W(*net, 1, j, w), 0.0) << j << " " << w;
      }
    }
  }
  EXPECT_NE(W(*net, 0, 6, 1), W(*net, 0, 0, 1));
  // The ensemble fits better than its first member alone (the squared loss of
  // a mean is at most the mean of the members' losses).
  EXPECT_LT(fnn::EvaluateFit(*net, data)[0].rmse, fnn::EvaluateFit(*single, data)[0].rmse);
  const std::vector<unsigned char> bytes = Blob(*net);
  s.threads = 3;
  EXPECT_EQ(Blob(*fnn::TrainMlp(data, s)), bytes);
}

TEST(Trainer, AStopFlagEndsTrainingWithTheBestWeightsSoFar) {
  const fnn::DataSet data = Wave(300);
  std::atomic<bool> stop{false};
  fnn::MlpSettings s = SmallMlp();
  s.patience = 0;
  s.stop = &stop;
  // Raised after epoch 4: the next epoch ends after its first mini-batch and is
  // dropped, so the model is the one a 4-epoch run keeps.
  s.progress = [&stop](const fnn::Progress& p) {
    if (p.epoch == 4) stop = true;
    return true;
  };
  fnn::TrainReport report;
  const std::unique_ptr<MLP_FNN> stopped = fnn::TrainMlp(data, s, &report);
  EXPECT_TRUE(report.interrupted);
  EXPECT_TRUE(report.stopped_early);
  EXPECT_EQ(report.epochs, 4);
  fnn::MlpSettings four = SmallMlp();  // one member, as s
  four.patience = 0;
  four.epochs = 4;
  fnn::TrainReport four_report;
  const std::unique_ptr<MLP_FNN> reference = fnn::TrainMlp(data, four, &four_report);
  EXPECT_FALSE(four_report.interrupted);
  EXPECT_EQ(report.best_epoch, four_report.best_epoch);
  EXPECT_EQ(Blob(*stopped), Blob(*reference));
}

TEST(Trainer, AStopDuringKMeansReturnsTheRbfNetworkAsBuilt) {
  const fnn::DataSet data = Wave(300);
  fnn::RbfSettings s = SmallRbf();
  const std::vector<unsigned char> plain = Blob(*fnn::TrainRbf(data, s));
  // A flag that stays down changes nothing.
  std::atomic<bool> stop{false};
  s.stop = &stop;
  EXPECT_EQ(Blob(*fnn::TrainRbf(data, s)), plain);

  // The scaled inputs of every row, to find the centres among them.
  auto is_row = [&data](const RBF_FNN& net, int centre) {
    for (std::size_t r = 0; r < data.rows(); ++r) {
      bool all = true;
      for (int i = 0; i < data.ninp && all; ++i) {
        double v = 0;
        static_cast<void>(
            net.input_scalers[static_cast<std::size_t>(i)].ScaleWithDerivative(data.inputs(r)[i], &v, nullptr));
        all = std::bit_cast<std::uint64_t>(v) ==
              std::bit_cast<std::uint64_t>(net.centers[static_cast<std::size_t>(centre)][static_cast<std::size_t>(i)]);
      }
      if (all) return true;
    }
    return false;
  };
  fnn::TrainReport done;
  const std::unique_ptr<RBF_FNN> trained = fnn::TrainRbf(data, SmallRbf(), &done);
  int means = 0;  // k-means moves its centres off the rows
  for (int c = 0; c < trained->nbasis; ++c) means += is_row(*trained, c) ? 0 : 1;
  EXPECT_GT(means, 0);

  // Raised before the k-means stage sees it: the clustering ends before its
  // first pass (its centres are k-means++ seeds, training rows) and no epoch runs.
  stop = true;
  fnn::TrainReport report;
  const std::unique_ptr<RBF_FNN> built = fnn::TrainRbf(data, s, &report);
  EXPECT_TRUE(report.interrupted);
  EXPECT_EQ(report.epochs, 0);
  EXPECT_EQ(report.best_epoch, 0);
  ASSERT_EQ(built->nbasis, 12);
  for (int c = 0; c < built->nbasis; ++c) EXPECT_TRUE(is_row(*built, c)) << c;
  // The network as built predicts from its cluster means: it fits better than
  // the targets' mean, worse than the trained network.
  const fnn::OutputFit fit = fnn::EvaluateFit(*built, data)[0];
  EXPECT_GT(fit.r2, 0.0);
  EXPECT_LT(fit.r2, fnn::EvaluateFit(*trained, data)[0].r2);
}

TEST(Trainer, AnRbfNetworkTakesAFifthOfTheTrainingRowsAsCentresAndTheLinearTerms) {
  struct Case {
    int rows;
    double valid;
    int centres;  // expected
  } cases[] = {
      {60, 0.15, 20},     // 51 training rows: a fifth is 10, raised to 20
      {300, 0.15, 51},    // 255 training rows
      {253, 0.0, 51},     // 50.6 rounds up
      {252, 0.0, 50},     // 50.4 rounds down
      {1200, 0.15, 150},  // 1020 training rows: 204, lowered to 150
  };
  for (const Case& c : cases) {
    fnn::RbfSettings s;
    s.epochs = 1;
    s.valid = c.valid;
    const std::unique_ptr<RBF_FNN> net = fnn::TrainRbf(Wave(c.rows), s);
    EXPECT_EQ(net->nbasis, c.centres) << c.rows << " rows, valid " << c.valid;
    EXPECT_EQ(net->has_linear, 1);
    EXPECT_EQ(net->nterm, net->nbasis + 2);
  }
}

TEST(Trainer, StartingWeightsAreSmallWithZeroHiddenBiases) {
  // A flag raised before training returns the starting weights.
  std::atomic<bool> stop{true};
  fnn::MlpSettings s;
  s.hidden = {300};
  s.stop = &stop;
  fnn::TrainReport report;
  const std::unique_ptr<MLP_FNN> net = fnn::TrainMlp(Wave(50), s, &report);
  EXPECT_TRUE(report.interrupted);
  EXPECT_EQ(report.epochs, 0);
  EXPECT_EQ(report.best_epoch, 0);
  double ss = 0;
  for (int j = 0; j < 300; ++j) {
    EXPECT_EQ(W(*net, 0, j, 0), 0.0) << j;
    for (int w = 1; w <= 2; ++w) ss += W(*net, 0, j, w) * W(*net, 0, j, w);
  }
  // Standard deviation 0.5 * sqrt(2 / (2 + 300)) = 0.0407 over 600 draws (the
  // builder's rule, 2 / sqrt(2), would give 1.41).
  EXPECT_NEAR(std::sqrt(ss / 600), 0.5 * std::sqrt(2.0 / 302), 0.004);
}

TEST(Trainer, RefusesAModelThatDiverged) {
  // Without validation rows the weights after the last step are kept: with one
  // batch and one epoch, the only loss seen during training is that of the
  // starting weights; the kept weights are finite but huge, and only their own
  // loss shows the divergence.
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Base_FNN>()> train;
  };
  auto mlp = [](const char* optimizer, double valid) {
    fnn::MlpSettings s = SmallMlp();
    s.optimizer = optimizer;
    s.rate = 1e200;
    s.valid = valid;
    s.epochs = 1;
    s.batch = 200;
    return s;
  };
  auto rbf = [](double valid) {
    fnn::RbfSettings s = SmallRbf();
    s.rate = 1e200;
    s.valid = valid;
    s.epochs = 1;
    s.batch = 200;
    return s;
  };
  const fnn::DataSet data = Wave(100);
  const std::vector<Case> cases = {
      {"mlp sgd", [&] { return std::unique_ptr<Base_FNN>(fnn::TrainMlp(data, mlp("sgd", 0.15))); }},
      {"mlp sgd, no validation", [&] { return std::unique_ptr<Base_FNN>(fnn::TrainMlp(data, mlp("sgd", 0))); }},
      {"mlp adam, no validation", [&] { return std::unique_ptr<Base_FNN>(fnn::TrainMlp(data, mlp("adam", 0))); }},
      {"rbf, no validation", [&] { return std::unique_ptr<Base_FNN>(fnn::TrainRbf(data, rbf(0))); }},
  };
  for (const Case& c : cases) {
    try {
      c.train();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const fnn::TrainError& e) {
      EXPECT_NE(std::string(e.what()).find("training diverged at epoch 1:"), std::string::npos)
          << c.name << ": " << e.what();
    }
    // The loss setting of the process is what it was before.
    std::int32_t kind = -1;
    double p = 0;
    GetLoss(&kind, &p);
    EXPECT_EQ(kind, LOSS_SQUARED) << c.name;
  }
}

// Two steps of each optimiser on y = b + w x (one linear neuron, identity
// scalers, both rows in one batch), against the textbook formulas written out
// here: Adam with its bias correction, SGD with a velocity carried over.
TEST(Trainer, TwoOptimiserStepsFollowTheirFormulas) {
  const double xs[2] = {1.0, -2.0}, ts[2] = {2.0, 1.0};
  fnn::DataSet data(1, 1);
  for (int r = 0; r < 2; ++r) data.AddRow(&xs[r], &ts[r]);
  const double b0 = 0.5, w0 = -0.25;
  // The gradient of the mean squared error (y - t)^2 over both rows.
  auto gradient = [&](double b, double w, double* gb, double* gw) {
    *gb = 0, *gw = 0;
    for (int r = 0; r < 2; ++r) {
      const double e = b + w * xs[r] - ts[r];
      *gb += 2 * e / 2;
      *gw += 2 * e * xs[r] / 2;
    }
  };
  struct Case {
    const char* name;
    fnn::Optimizer optimizer;
    double rate;
    std::function<void(double* b, double* w)> expected;
  };
  const std::vector<Case> cases = {
      {"adam", fnn::Optimizer::kAdam, 0.1,
       [&](double* b, double* w) {
         const double beta1 = 0.9, beta2 = 0.999, eps = 1e-8;
         double mb = 0, mw = 0, vb = 0, vw = 0;
         for (int t = 1; t <= 2; ++t) {
           double gb, gw;
           gradient(*b, *w, &gb, &gw);
           mb = beta1 * mb + (1 - beta1) * gb, mw = beta1 * mw + (1 - beta1) * gw;
           vb = beta2 * vb + (1 - beta2) * gb * gb, vw = beta2 * vw + (1 - beta2) * gw * gw;
           const double c1 = 1 - std::pow(beta1, t), c2 = 1 - std::pow(beta2, t);
           *b -= 0.1 * (mb / c1) / (std::sqrt(vb / c2) + eps);
           *w -= 0.1 * (mw / c1) / (std::sqrt(vw / c2) + eps);
         }
       }},
      {"sgd with momentum", fnn::Optimizer::kSgd, 0.05,
       [&](double* b, double* w) {
         double ub = 0, uw = 0;
         for (int t = 1; t <= 2; ++t) {
           double gb, gw;
           gradient(*b, *w, &gb, &gw);
           ub = 0.9 * ub - 0.05 * gb, uw = 0.9 * uw - 0.05 * gw;
           *b += ub, *w += uw;
         }
       }},
  };
  for (const Case& c : cases) {
    MLP_FNN net(1, 1, 1);
    net.AddLayer(1, kActLinear, 0.0);
    net.MLP_Finish();
    *net.ParamPtr(0) = b0;  // bias first
    *net.ParamPtr(1) = w0;
    fnn::CommonSettings s;
    s.epochs = 2;
    s.batch = 2;
    s.rate = c.rate;
    s.valid = 0;
    s.patience = 0;
    fnn::LoopSettings loop;
    loop.optimizer = c.optimizer;
    loop.momentum = 0.9;
    fnn::Split split;
    split.train = {0, 1};
    fnn::RandomGenerator generator(1);
    fnn::RunTraining(net, data, split, s, loop, generator, nullptr);
    double b = b0, w = w0;
    c.expected(&b, &w);
    // The first step alone, or a step without its correction or velocity,
    // lands at least 1e-3 away.
    EXPECT_NEAR(*net.ParamPtr(0), b, 1e-13) << c.name;
    EXPECT_NEAR(*net.ParamPtr(1), w, 1e-13) << c.name;
    EXPECT_GT(std::fabs(b - b0), 1e-3) << c.name;
  }
}

TEST(Trainer, RefusesSettingsAndDataItCannotUse) {
  struct Case {
    const char* name;
    std::function<void(fnn::MlpSettings&, fnn::DataSet&)> change;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"batch -1", [](fnn::MlpSettings& s, fnn::DataSet&) { s.batch = -1; }, "batch must be at least 1"},
      {"rate -1", [](fnn::MlpSettings& s, fnn::DataSet&) { s.rate = -1; }, "rate must be a positive number"},
      {"valid 1", [](fnn::MlpSettings& s, fnn::DataSet&) { s.valid = 1; }, "valid must lie in 0 .. 1"},
      {"huber 0",
       [](fnn::MlpSettings& s, fnn::DataSet&) {
         s.loss = LOSS_HUBER;
         s.loss_param = 0;
       },
       "loss-param"},
      {"hidden 0",
       [](fnn::MlpSettings& s, fnn::DataSet&) {
         s.hidden = {4, 0};
       },
       "1 .. 999 neurons"},
      {"optimizer", [](fnn::MlpSettings& s, fnn::DataSet&) { s.optimizer = "lbfgs"; }, "optimizer must be adam or sgd"},
      {"members 0", [](fnn::MlpSettings& s, fnn::DataSet&) { s.members = 0; }, "members must lie in 1 .. 99"},
      {"members too wide",
       [](fnn::MlpSettings& s, fnn::DataSet&) {
         s.hidden = {4, 500};
         s.members = 2;
       },
       "members times the neurons of a hidden layer must be at most 999"},
      {"log of negative", [](fnn::MlpSettings& s, fnn::DataSet&) { s.input_transforms = {fnn::Transform::kLog}; },
       "input 0: the logarithm transform needs values above 0"},
      {"sqrt of a tiny negative",
       [](fnn::MlpSettings& s, fnn::DataSet& d) {
         s.output_transforms = {fnn::Transform::kSqrt};
         for (double& y : d.y) y = 2 + y;
         d.y[7] = -2.5e-7;
       },
       "output 0: the square root transform needs values above 0, row 7 holds -2.4999999999999999e-07"},
      {"input spread overflows",
       [](fnn::MlpSettings&, fnn::DataSet& d) {
         for (std::size_t r = 0; r < d.rows(); ++r) d.x[2 * r] = r % 2 == 0 ? 1e200 : -1e200;
       },
       "input 0: its values are too large to standardise"},
      {"output mean overflows",
       [](fnn::MlpSettings&, fnn::DataSet& d) {
         for (double& y : d.y) y = 1.5e308;
       },
       "output 0: its values are too large to standardise"},
      {"nan target", [](fnn::MlpSettings&, fnn::DataSet& d) { d.y[5] = std::nan(""); },
       "row 5, output 0 is not finite"},
      {"one row",
       [](fnn::MlpSettings&, fnn::DataSet& d) {
         d.x.resize(2);
         d.y.resize(1);
       },
       "at least 2 rows"},
  };
  for (const Case& c : cases) {
    fnn::MlpSettings s = SmallMlp();
    fnn::DataSet d = Wave(50);
    c.change(s, d);
    try {
      fnn::TrainMlp(d, s);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const fnn::TrainError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

TEST(Trainer, LogAndSqrtTransformsAreStoredInTheModel) {
  fnn::DataSet d(1, 1);
  for (int r = 1; r <= 60; ++r) {
    const double x = r * 0.5, y = std::exp(0.05 * r);
    d.AddRow(&x, &y);
  }
  fnn::RbfSettings s = SmallRbf();
  s.input_transforms = {fnn::Transform::kSqrt};
  s.output_transforms = {fnn::Transform::kLog};
  std::unique_ptr<RBF_FNN> net = fnn::TrainRbf(d, s);
  EXPECT_EQ(net->input_scalers[0].type, 1);
  EXPECT_EQ(net->output_scalers[0].type, 2);
  const std::vector<fnn::OutputFit> fit = fnn::EvaluateFit(*net, d);
  EXPECT_GT(fit[0].r2, 0.95);
}

// Trainings of both kinds with different losses, optimizers, decays and thread
// counts: what each gives alone is what it must give among the others.
struct Job {
  const char* name;
  std::function<std::vector<unsigned char>()> train;
};

// What the mixed jobs vary among the settings both kinds share.
void Vary(fnn::CommonSettings& s, std::uint32_t seed, int loss, double param, double decay, int threads) {
  s.seed = seed;
  s.loss = loss;
  s.loss_param = param;
  s.decay = decay;
  s.threads = threads;
}

std::vector<Job> MixedJobs(const fnn::DataSet& data) {
  auto mlp = [&data](std::uint32_t seed, int loss, double param, const char* optimizer, double decay, int threads) {
    return [=, &data] {
      fnn::MlpSettings s = SmallMlp();
      Vary(s, seed, loss, param, decay, threads);
      s.optimizer = optimizer;
      if (s.optimizer == "sgd") s.rate = 0.05;
      return Blob(*fnn::TrainMlp(data, s));
    };
  };
  auto rbf = [&data](std::uint32_t seed, int loss, double param, double decay, int threads) {
    return [=, &data] {
      fnn::RbfSettings s = SmallRbf();
      Vary(s, seed, loss, param, decay, threads);
      return Blob(*fnn::TrainRbf(data, s));
    };
  };
  return {
      {"mlp squared adam", mlp(1, LOSS_SQUARED, 1.0, "adam", 0.0, 1)},
      {"mlp huber sgd decay", mlp(2, LOSS_HUBER, 0.5, "sgd", 0.1, 2)},
      {"mlp absolute adam", mlp(3, LOSS_ABSOLUTE, 1.0, "adam", 0.01, 1)},
      {"rbf pseudo-huber", rbf(4, LOSS_PSEUDO_HUBER, 0.7, 0.0, 1)},
      {"rbf squared decay", rbf(5, LOSS_SQUARED, 1.0, 0.05, 2)},
      {"mlp squared adam, seed 6", mlp(6, LOSS_SQUARED, 1.0, "adam", 0.0, 1)},
  };
}

TEST(Trainer, TrainingsAtOnceGiveTheBytesEachGivesAlone) {
  const fnn::DataSet data = Wave(200);
  const std::vector<Job> jobs = MixedJobs(data);
  std::vector<std::vector<unsigned char>> alone;
  for (const Job& job : jobs) alone.push_back(job.train());

  // Every job twice at once, while another thread draws from the default
  // generator and changes the process-wide loss setting.
  const std::size_t copies = 2;
  std::vector<std::vector<unsigned char>> together(jobs.size() * copies);
  std::atomic<bool> done{false};
  std::thread meddler([&done] {
    std::uint32_t sink = 0;
    for (std::int32_t i = 0; !done.load(); ++i) {
      sink ^= RandUInt32();
      SetLoss(i % 4, 0.125 * (i % 7 + 1));
    }
    SetLoss(LOSS_SQUARED, 1.0);
    EXPECT_GE(sink, 0u);
  });
  {
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < together.size(); ++t) {
      threads.emplace_back([&, t] { together[t] = jobs[t % jobs.size()].train(); });
    }
    for (std::thread& t : threads) t.join();
  }
  done = true;
  meddler.join();
  for (std::size_t t = 0; t < together.size(); ++t) {
    EXPECT_EQ(together[t], alone[t % jobs.size()]) << jobs[t % jobs.size()].name << ", copy " << t / jobs.size();
  }
  // Different settings give different models: the comparison above can fail.
  EXPECT_NE(alone[0], alone[5]);
}

TEST(Trainer, LeavesTheDefaultGeneratorAndTheLossSettingAsTheyWere) {
  const fnn::DataSet data = Wave(100);
  const std::vector<unsigned char> plain = Blob(*fnn::TrainMlp(data, SmallMlp()));
  RandSeed(55u);
  SetLoss(LOSS_ABSOLUTE, 3.0);
  EXPECT_EQ(Blob(*fnn::TrainMlp(data, SmallMlp())), plain) << "the process-wide setting is not read";
  EXPECT_EQ(Blob(*fnn::TrainRbf(data, SmallRbf())), Blob(*fnn::TrainRbf(data, SmallRbf())));
  RandomGenerator fresh(55u);
  EXPECT_EQ(RandUInt32(), fresh.UInt32()) << "the default generator was not drawn from";
  std::int32_t kind = -1;
  double p = 0;
  GetLoss(&kind, &p);
  EXPECT_EQ(kind, LOSS_ABSOLUTE);
  EXPECT_EQ(p, 3.0);
  SetLoss(LOSS_SQUARED, 1.0);
}

TEST(Trainer, AGeneratorPassedInIsDrawnFromAsItStands) {
  const fnn::DataSet data = Wave(100);
  fnn::MlpSettings mlp = SmallMlp();
  fnn::RbfSettings rbf = SmallRbf();
  mlp.seed = rbf.seed = 31;
  const std::vector<unsigned char> mlp_seeded = Blob(*fnn::TrainMlp(data, mlp));
  const std::vector<unsigned char> rbf_seeded = Blob(*fnn::TrainRbf(data, rbf));
  mlp.seed = rbf.seed = 1;  // not read when a generator is passed in
  RandomGenerator a(31u);
  EXPECT_EQ(Blob(*fnn::TrainMlp(data, mlp, a)), mlp_seeded);
  RandomGenerator b(31u);
  EXPECT_EQ(Blob(*fnn::TrainRbf(data, rbf, b)), rbf_seeded);
  // The same generator, drawn further, gives another model.
  EXPECT_NE(Blob(*fnn::TrainMlp(data, mlp, a)), mlp_seeded);
}

TEST(Trainer, OneStepCallMeansTheSameForBothKinds) {
  // A parameter p with decay becomes (1 - rate * decay) * p + step; the MLP's
  // Update gets that from an attached record, the RBF's from its argument.
  const fnn::DataSet data = Wave(60);
  fnn::MlpSettings ms = SmallMlp();
  ms.epochs = 2;
  ms.max_norm = 1e6;
  fnn::RbfSettings rs = SmallRbf();
  rs.epochs = 2;
  const double rate = 0.3, decay = 0.2;
  {
    std::unique_ptr<MLP_FNN> stepped = fnn::TrainMlp(data, ms);
    std::unique_ptr<MLP_FNN> updated = fnn::TrainMlp(data, ms);
    std::vector<double> step(static_cast<std::size_t>(stepped->nparam));
    for (std::size_t k = 0; k < step.size(); ++k) step[k] = 0.01 * static_cast<double>(k % 7) - 0.03;
    fnn::StepModel(*stepped, step.data(), rate, decay);
    TrainSettings record{};
    record.weight_decay = decay;
    record.decay_divisor = 1.0;
    record.max_norm = 1e6;
    updated->SetTrainSettings(&record);
    updated->Update(step.data(), rate);
    updated->SetTrainSettings(nullptr);
    EXPECT_EQ(Blob(*stepped), Blob(*updated));
    EXPECT_NE(Blob(*stepped), Blob(*fnn::TrainMlp(data, ms)));
  }
  {
    std::unique_ptr<RBF_FNN> stepped = fnn::TrainRbf(data, rs);
    std::unique_ptr<RBF_FNN> updated = fnn::TrainRbf(data, rs);
    std::vector<double> step(static_cast<std::size_t>(stepped->nparam));
    for (std::size_t k = 0; k < step.size(); ++k) step[k] = 0.01 * static_cast<double>(k % 5) - 0.02;
    fnn::StepModel(*stepped, step.data(), rate, decay);
    updated->Update(step.data(), rate * decay);
    EXPECT_EQ(Blob(*stepped), Blob(*updated));
    EXPECT_NE(Blob(*stepped), Blob(*fnn::TrainRbf(data, rs)));
  }
  FakeModel other(2);
  const double step[1] = {0.0};
  EXPECT_THROW(fnn::StepModel(other, step, rate, decay), fnn::TrainError);
}

// The figures from rows in blocks against the two passes written out as the
// whole-table evaluation has always run them (output after output, row after
// row): the same bits for every cut into blocks, NaN for a constant target.
TEST(FitSums, BlocksGiveTheBitsOfTheWholeTableSums) {
  const std::size_t n = 1001, nout = 3;
  std::vector<double> predicted(n * nout), targets(n * nout);
  std::uint64_t state = 99;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (std::size_t r = 0; r < n; ++r) {
    targets[r * nout] = 1e6 * next();
    targets[r * nout + 1] = next() - 0.5;
    targets[r * nout + 2] = 7.25;  // constant
    for (std::size_t j = 0; j < nout; ++j) predicted[r * nout + j] = targets[r * nout + j] + (next() - 0.5) * 1e-3;
  }
  std::vector<fnn::OutputFit> expected(nout);
  for (std::size_t j = 0; j < nout; ++j) {
    double mean = 0;
    for (std::size_t r = 0; r < n; ++r) mean += targets[r * nout + j];
    mean /= static_cast<double>(n);
    double sse = 0, sae = 0, sst = 0;
    for (std::size_t r = 0; r < n; ++r) {
      const double t = targets[r * nout + j];
      const double d = predicted[r * nout + j] - t;
      sse += d * d;
      sae += std::fabs(d);
      sst += (t - mean) * (t - mean);
    }
    expected[j] = {std::sqrt(sse / static_cast<double>(n)), sae / static_cast<double>(n),
                   sst > 0 ? 1.0 - sse / sst : std::nan("")};
  }
  for (std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{256}, n}) {
    fnn::FitSums sums(static_cast<int>(nout));
    for (std::size_t r = 0; r < n; r += block) {
      sums.AddRows(&predicted[r * nout], &targets[r * nout], std::min(block, n - r));
    }
    // The second pass in other blocks than the first.
    const std::size_t second = block == 1 ? n : block + 1;
    for (std::size_t r = 0; r < n; r += second) sums.AddTargets(&targets[r * nout], std::min(second, n - r));
    EXPECT_EQ(sums.rows(), n);
    const std::vector<fnn::OutputFit> fits = sums.Figures();
    ASSERT_EQ(fits.size(), nout);
    for (std::size_t j = 0; j < nout; ++j) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(fits[j].rmse), std::bit_cast<std::uint64_t>(expected[j].rmse))
          << block << " " << j;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(fits[j].mae), std::bit_cast<std::uint64_t>(expected[j].mae))
          << block << " " << j;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(fits[j].r2), std::bit_cast<std::uint64_t>(expected[j].r2))
          << block << " " << j;
    }
    EXPECT_TRUE(std::isnan(fits[2].r2));
  }
}

}  // namespace
}  // namespace fnn_test

namespace fnn_test {
namespace {

// Three (or two) clouds of points around the corners of a triangle; the label
// is the cloud's index. A small generator of our own, as Wave.
fnn::DataSet Clouds(int rows, int classes) {
  fnn::DataSet d(2, 1);
  std::uint32_t s = 4242;
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return static_cast<double>(s >> 8) / 16777216.0;
  };
  const double cx[] = {0.0, 3.0, 1.5}, cy[] = {0.0, 0.0, 2.5};
  for (int r = 0; r < rows; ++r) {
    // Unequal classes: every third row of class 0 is skipped, so the split's strata show.
    int c = r % classes;
    if (c == 0 && r % 3 == 0) c = 1;
    const double x[2] = {cx[c] + 1.6 * (next() - 0.5), cy[c] + 1.6 * (next() - 0.5)};
    const double y = c;
    d.AddRow(x, &y);
  }
  return d;
}

fnn::MlpSettings SmallClassifier() {
  fnn::MlpSettings s = SmallMlp();
  s.task = fnn::Task::kClassification;
  s.epochs = 60;
  return s;
}

TEST(TrainerClassification, MultiClassGivesOneLogitPerClassAndRepeatsForAnyThreadCount) {
  const fnn::DataSet data = Clouds(300, 3);
  fnn::TrainReport report;
  const auto net = fnn::TrainMlp(data, SmallClassifier(), &report);
  ASSERT_EQ(net->noutp, 3);
  const MLP_Layer& out = *net->layers.back();
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(out.act[static_cast<std::size_t>(j)], kActLinear);
    EXPECT_EQ(net->output_scalers[static_cast<std::size_t>(j)].type, 0);
    EXPECT_EQ(net->output_scalers[static_cast<std::size_t>(j)].scale, 1.0);
    EXPECT_EQ(net->output_scalers[static_cast<std::size_t>(j)].offset, 0.0);
  }
  const fnn::ClassFit fit = fnn::EvaluateClassifier(*net, data, 3);
  EXPECT_GT(fit.accuracy, 0.95);
  EXPECT_LT(fit.log_loss, 0.2);
  // The report's validation loss is the mean log-loss of the held-out rows.
  EXPECT_GT(report.valid_loss, 0.0);
  EXPECT_LT(report.valid_loss, 0.3);
  for (int threads : {2, 5}) {
    fnn::MlpSettings s = SmallClassifier();
    s.threads = threads;
    EXPECT_EQ(Blob(*fnn::TrainMlp(data, s)), Blob(*net)) << threads << " threads";
  }
}

TEST(TrainerClassification, TwoClassesGiveOneLogisticOutputThatIsTheProbabilityOfLabelOne) {
  const fnn::DataSet data = Clouds(200, 2);
  const auto net = fnn::TrainMlp(data, SmallClassifier());
  ASSERT_EQ(net->noutp, 1);
  EXPECT_EQ(net->layers.back()->act[0], kActLogistic);
  EXPECT_EQ(net->layers.back()->act_param[0], 1.0);
  Evaluator ev(std::shared_ptr<const Base_FNN>(net.get(), [](const Base_FNN*) {}));
  int right = 0;
  for (std::size_t r = 0; r < data.rows(); ++r) {
    double p = -1;
    ASSERT_EQ(ev.Predict(data.inputs(r), &p), 0);
    ASSERT_GT(p, 0.0);
    ASSERT_LT(p, 1.0);
    right += (p > 0.5) == (data.targets(r)[0] == 1.0) ? 1 : 0;
  }
  EXPECT_GT(right, 190);
  EXPECT_DOUBLE_EQ(fnn::EvaluateClassifier(*net, data, 2).accuracy, right / 200.0);
}

TEST(TrainerClassification, TheValidationRowsAreDrawnClassByClass) {
  // 90 rows of class 0, 9 of class 1, 1 of class 2: a fraction of 0.2 holds out
  // 18, 2 and none (a class keeps one training row).
  fnn::DataSet data(1, 1);
  for (int r = 0; r < 100; ++r) {
    const double x = r, y = r < 90 ? 0 : r < 99 ? 1 : 2;
    data.AddRow(&x, &y);
  }
  fnn::MlpSettings s = SmallClassifier();
  s.valid = 0.2;
  s.epochs = 1;
  for (std::uint32_t seed : {1u, 2u}) {
    s.seed = seed;
    fnn::TrainReport report;
    (void)fnn::TrainMlp(data, s, &report);
    int held[3] = {0, 0, 0};
    for (std::int32_t r : report.valid_indices) ++held[r < 90 ? 0 : r < 99 ? 1 : 2];
    EXPECT_EQ(held[0], 18) << seed;
    EXPECT_EQ(held[1], 2) << seed;
    EXPECT_EQ(held[2], 0) << seed;
    EXPECT_EQ(report.train_rows, 80u);
  }
}

// The root mean square of the first hidden layer's biases and of its input
// weights as a network of settings s starts: seen through one epoch of steps
// too small to move them.
void FirstLayerSpread(const fnn::DataSet& data, fnn::MlpSettings s, double* bias_rms, double* weight_rms) {
  s.members = 1;
  s.epochs = 1;
  s.rate = 1e-30;
  const auto net = fnn::TrainMlp(data, s);
  const MLP_Layer& hidden = *net->layers.front();
  const std::size_t row = static_cast<std::size_t>(hidden.nin) + 1;
  double bb = 0, ww = 0;
  for (int j = 0; j < hidden.nneuron; ++j) {
    const double* w = hidden.weights.data() + static_cast<std::size_t>(j) * row;
    bb += w[0] * w[0];
    for (std::size_t k = 1; k < row; ++k) ww += w[k] * w[k];
  }
  *bias_rms = std::sqrt(bb / hidden.nneuron);
  *weight_rms = std::sqrt(ww / (hidden.nneuron * hidden.nin));
}

TEST(TrainerClassification, ClassifierDefaultsStartSpreadTrainWellAndRepeatForAnyThreadCount) {
  const fnn::MlpSettings c = fnn::ClassifierMlpSettings();
  EXPECT_EQ(c.task, fnn::Task::kClassification);
  EXPECT_EQ(c.hidden, std::vector<int>{64});
  EXPECT_EQ(c.epochs, 1000);
  EXPECT_EQ(c.decay, 0.3);
  EXPECT_EQ(c.tol, 1e-4);

  // The starting weights, seen through one epoch of steps too small to move
  // them: a classifier's hidden biases are drawn (standard deviation 0.5) and
  // its input weights twice a regression network's scale; a regression
  // network's biases stay 0.
  const fnn::DataSet data = Clouds(300, 3);
  auto spread = [&](fnn::Task task, double* bias_rms, double* weight_rms) {
    fnn::MlpSettings s = fnn::ClassifierMlpSettings();
    s.task = task;
    FirstLayerSpread(data, s, bias_rms, weight_rms);
  };
  double cb = 0, cw = 0, rb = 0, rw = 0;
  spread(fnn::Task::kClassification, &cb, &cw);
  spread(fnn::Task::kRegression, &rb, &rw);
  EXPECT_GT(cb, 0.35);
  EXPECT_LT(cb, 0.65);
  EXPECT_LT(rb, 1e-20);
  EXPECT_GT(cw / rw, 1.6);
  EXPECT_LT(cw / rw, 2.5);

  // Trained with every default: a good fit, the same bytes for 1 and 4 threads.
  fnn::TrainReport report;
  const auto net = fnn::TrainMlp(data, c, &report);
  EXPECT_LT(report.epochs, c.epochs);  // patience ended it
  const fnn::ClassFit fit = fnn::EvaluateClassifier(*net, data, 3);
  EXPECT_GT(fit.accuracy, 0.95);
  EXPECT_LT(fit.log_loss, 0.2);
  fnn::MlpSettings four = c;
  four.threads = 4;
  EXPECT_EQ(Blob(*fnn::TrainMlp(data, four)), Blob(*net));
}

TEST(TrainerClassification, ClassifierMembersAreFourBelowFiveHundredTwoBelowAThousandAndTwoFromTenThousandRows) {
  // 1176 rows less 15 % (176) leave 1000 training rows, 1175 rows 999; 588
  // rows less 88 leave 500, 587 rows 499; 11765 rows less 1765 leave 10000,
  // 11764 rows 9999.
  for (const auto& [rows, valid, members] : std::vector<std::tuple<int, double, int>>{{11764, 0.15, 1},
                                                                                      {11765, 0.15, 2},
                                                                                      {9999, 0.0, 1},
                                                                                      {10000, 0.0, 2},
                                                                                      {40000, 0.5, 2},
                                                                                      {19999, 0.5, 1},
                                                                                      {1175, 0.15, 2},
                                                                                      {1176, 0.15, 1},
                                                                                      {999, 0.0, 2},
                                                                                      {1000, 0.0, 1},
                                                                                      {587, 0.15, 4},
                                                                                      {588, 0.15, 2},
                                                                                      {499, 0.0, 4},
                                                                                      {500, 0.0, 2},
                                                                                      {40, 0.15, 4}}) {
    EXPECT_EQ(fnn::ClassifierMembers(Clouds(rows, 2), valid), members) << rows << " rows, valid " << valid;
  }
}

TEST(Trainer, MembersLeftOpenFitTheWidestHiddenLayer) {
  // Members times the neurons of a hidden layer are at most 999: members left
  // open are cut to what the widest layer leaves room for, given ones are not.
  struct Case {
    fnn::Task task;
    std::vector<int> hidden;
    bool open;
    int members;  // chosen, or 0: the settings are refused
  };
  const std::vector<Case> cases = {
      {fnn::Task::kClassification, {64}, true, 4},  {fnn::Task::kClassification, {249}, true, 4},
      {fnn::Task::kClassification, {250}, true, 3}, {fnn::Task::kClassification, {8, 600}, true, 1},
      {fnn::Task::kClassification, {999}, true, 1}, {fnn::Task::kClassification, {250}, false, 0},
      {fnn::Task::kRegression, {500}, true, 1},     {fnn::Task::kRegression, {499}, true, 2},
      {fnn::Task::kRegression, {500}, false, 0},
  };
  const fnn::DataSet classes = Clouds(40, 2);
  const fnn::DataSet wave = Wave(40);
  for (const Case& c : cases) {
    fnn::MlpSettings s = c.task == fnn::Task::kClassification ? fnn::ClassifierMlpSettings() : fnn::MlpSettings();
    s.hidden = c.hidden;
    s.epochs = 1;
    if (!c.open) s.members = c.task == fnn::Task::kClassification ? 4 : 2;
    fnn::OpenSettings open;
    open.members = c.open;
    const fnn::DataSet& d = c.task == fnn::Task::kClassification ? classes : wave;
    const fnn::MlpSettings chosen = fnn::ChooseOpenSettings(d, s, open);
    const std::string what = std::to_string(c.hidden.back()) + (c.open ? " open" : " given");
    if (c.members == 0) {
      EXPECT_THROW(fnn::TrainMlp(d, chosen), fnn::TrainError) << what;
      continue;
    }
    EXPECT_EQ(chosen.members, c.members) << what;
    fnn::TrainReport report;
    fnn::TrainMlp(d, chosen, &report);
    EXPECT_EQ(report.members, c.members) << what;
  }
}

// rows rows of inputs input columns (the rules read only the counts).
fnn::DataSet Blank(int rows, int inputs) {
  fnn::DataSet d(inputs, 1);
  const std::vector<double> x(static_cast<std::size_t>(inputs), 0.5);
  for (int r = 0; r < rows; ++r) {
    const double y = r;
    d.AddRow(x.data(), &y);
  }
  return d;
}

// rows rows of inputs input columns whose target is 0 but on `far` rows spread
// evenly, where it is 1: a share p of such rows gives the kurtosis
// (1 - 3p + 3p^2) / (p (1 - p)), 9.21 for 90 rows of 1000 and 8.11 for 100.
fnn::DataSet Tailed(int rows, int inputs, int far) {
  fnn::DataSet d(inputs, 1);
  const std::vector<double> x(static_cast<std::size_t>(inputs), 0.5);
  for (int r = 0; r < rows; ++r) {
    const double y = (r * far) % rows < far ? 1.0 : 0.0;
    d.AddRow(x.data(), &y);
  }
  return d;
}

TEST(Trainer, ARegressionOfFewStepsPerEpochWaitsLonger) {
  struct Case {
    int rows, inputs;
    double valid;
    int batch, patience, epochs;
    int expected;
    int members;  // chosen from 2
    int far = 0;  // > 0: the target of Tailed(rows, inputs, far)
  };
  for (const Case& c : std::vector<Case>{
           // 602 rows less 15 % leave 512: 16 batches of 32, the patience stays.
           {602, 5, 0.15, 0, 20, 1000, 20, 2},
           {601, 5, 0.15, 0, 20, 1000, 20, 2},   // 511 rows: still 16 batches
           {500, 2, 0.15, 0, 20, 1000, 27, 2},   // 425 rows, 14 batches: 5120 / 196 = 26.1
           {100, 2, 0.15, 0, 20, 1000, 569, 2},  // 85 rows, 3 batches: 5120 / 9
           {100, 2, 0.0, 0, 20, 1000, 320, 2},   // 100 rows, 4 batches
           {100, 2, 0.15, 8, 20, 1000, 43, 2},   // 11 batches of 8: 5120 / 121 = 42.3
           {100, 2, 0.15, 0, 5, 1000, 143, 2},   // 1280 / 9 = 142.2
           {50, 2, 0.15, 0, 20, 1000, 1000, 2},  // 2 batches: 1280, past the epoch limit
           {50, 2, 0.15, 0, 20, 10, 20, 2},      // never below the patience given
           {50, 2, 0.15, 0, 0, 1000, 0, 2},      // 0 keeps early stopping off
           {5000, 5, 0.15, 0, 20, 1000, 20, 2},
           // 2 .. 4 inputs from 16 batches on: one network, three times the patience.
           {602, 2, 0.15, 0, 20, 1000, 60, 1},
           {602, 3, 0.15, 0, 20, 1000, 60, 1},
           {2000, 4, 0.15, 0, 20, 1000, 60, 1},
           {5000, 4, 0.15, 0, 20, 1000, 60, 1},  // 4250 rows, 34 batches of 128
           {5000, 4, 0.15, 0, 7, 1000, 21, 1},
           {5000, 4, 0.15, 0, 20, 45, 45, 1},  // at most the epoch limit
           {5000, 4, 0.15, 0, 20, 10, 20, 1},  // never below the patience given
           {5000, 4, 0.15, 0, 0, 1000, 0, 1},
           {500, 3, 0.15, 0, 20, 1000, 27, 2},    // 14 batches: the small tables' rule
           {602, 3, 0.15, 40, 20, 1000, 31, 2},   // a batch given: 13 batches of 40, 5120 / 169
           {1000, 3, 0.15, 40, 20, 1000, 60, 1},  // 22 batches of 40
           {602, 2, 0.0, 0, 20, 1000, 20, 2},     // no validation rows: no curve to follow
           {5000, 4, 0.0, 0, 20, 1000, 20, 2},
           // One input from 16 batches on: one network, ten times the patience.
           {602, 1, 0.15, 0, 20, 1000, 200, 1},
           {5000, 1, 0.15, 0, 20, 1000, 200, 1},
           {5000, 1, 0.15, 0, 7, 1000, 70, 1},
           {5000, 1, 0.15, 0, 20, 150, 150, 1},  // at most the epoch limit
           {5000, 1, 0.15, 0, 20, 10, 20, 1},    // never below the patience given
           {5000, 1, 0.0, 0, 20, 1000, 20, 2},   // no validation rows
           {500, 1, 0.15, 0, 20, 1000, 27, 2},   // 14 batches: the small tables' rule
           {5000, 12, 0.15, 0, 20, 1000, 20, 2},
           // A heavy-tailed target (kurtosis above 9) from 16 batches on: three
           // times the patience, the members as they are. 850 training rows
           // make 17 batches of 53.
           {1000, 5, 0.15, 0, 20, 1000, 60, 2, 90},
           {1000, 5, 0.15, 0, 20, 1000, 20, 2, 100},  // kurtosis 8.11: not heavy
           {1000, 5, 0.15, 0, 7, 1000, 21, 2, 90},
           {1000, 5, 0.15, 0, 20, 45, 45, 2, 90},  // at most the epoch limit
           {1000, 5, 0.15, 0, 20, 10, 20, 2, 90},  // never below the patience given
           {1000, 5, 0.15, 0, 0, 1000, 0, 2, 90},
           {1000, 5, 0.0, 0, 20, 1000, 20, 2, 90},    // no validation rows: no curve to follow
           {500, 5, 0.15, 0, 20, 1000, 27, 2, 45},    // 14 batches: the small tables' rule alone
           {1000, 5, 0.15, 64, 20, 1000, 27, 2, 90},  // a batch given: 14 batches of 64
           {1000, 3, 0.15, 0, 20, 1000, 60, 1, 90},   // the long single run's 60, not 180
           {1000, 1, 0.15, 0, 20, 1000, 200, 1, 90},  // one input's 200
           // 256 batches an epoch or more: three quarters of the patience, rounded up.
           {40000, 5, 0.15, 0, 20, 1000, 15, 2},  // 34,000 training rows: 266 batches of 128
           {38000, 5, 0.15, 0, 20, 1000, 20, 2},  // 32,300: 253 batches
           {40000, 5, 0.15, 0, 7, 1000, 6, 2},    // 5.25, rounded up
           {40000, 5, 0.15, 0, 1, 1000, 1, 2},
           {40000, 5, 0.0, 0, 20, 1000, 20, 2},         // no validation rows
           {10000, 5, 0.15, 32, 20, 1000, 15, 2},       // a batch given: 266 batches of 32
           {40000, 5, 0.15, 0, 20, 1000, 60, 2, 3600},  // heavy tails take their own
           // Few inputs: one network still, but with the long epochs' patience.
           {40000, 3, 0.15, 0, 20, 1000, 15, 1},
           {40000, 1, 0.15, 0, 20, 1000, 15, 1},
           {40000, 1, 0.15, 0, 7, 1000, 6, 1},
           {38000, 1, 0.15, 0, 20, 1000, 200, 1},  // 253 batches: one input's 200
           {38000, 4, 0.15, 0, 20, 1000, 60, 1},
       }) {
    fnn::MlpSettings s;
    s.valid = c.valid;
    s.batch = c.batch;
    s.patience = c.patience;
    s.epochs = c.epochs;
    const fnn::DataSet data = c.far > 0       ? Tailed(c.rows, c.inputs, c.far)
                              : c.inputs == 2 ? Wave(c.rows)
                                              : Blank(c.rows, c.inputs);
    const std::string what = std::to_string(c.rows) + " rows of " + std::to_string(c.inputs) + " inputs, valid " +
                             std::to_string(c.valid) + ", batch " + std::to_string(c.batch) + ", patience " +
                             std::to_string(c.patience) + ", epochs " + std::to_string(c.epochs);
    EXPECT_EQ(fnn::RegressionPatience(data, s), c.expected) << what;
    EXPECT_EQ(fnn::RegressionMembers(data, s), c.members) << what;
    // ChooseOpenSettings takes each only where the caller left it open.
    const fnn::MlpSettings open = fnn::ChooseOpenSettings(data, s, {true, true, true});
    EXPECT_EQ(open.patience, c.expected) << what;
    EXPECT_EQ(open.members, c.members) << what;
    const fnn::MlpSettings members_given = fnn::ChooseOpenSettings(data, s, {false, true, true});
    EXPECT_EQ(members_given.members, s.members) << what;
    EXPECT_EQ(members_given.patience, c.expected) << what;
    const fnn::MlpSettings patience_given = fnn::ChooseOpenSettings(data, s, {true, true, false});
    EXPECT_EQ(patience_given.patience, s.patience) << what;
    EXPECT_EQ(patience_given.members, c.members) << what;
    // A classifier's own rules: the regression's never apply.
    fnn::MlpSettings classify = s;
    classify.task = fnn::Task::kClassification;
    EXPECT_EQ(fnn::ChooseOpenSettings(data, classify, {false, false, true}).patience,
              fnn::ClassifierPatience(data, classify))
        << what;
  }
  // A members count given other than 2 is kept where the rule does not apply.
  fnn::MlpSettings three;
  three.members = 3;
  EXPECT_EQ(fnn::RegressionMembers(Blank(5000, 5), three), 3);
  EXPECT_EQ(fnn::RegressionMembers(Blank(5000, 3), three), 1);
}

TEST(Trainer, HeavyTailsAreThoseOfTheTargetAsTrained) {
  const fnn::MlpSettings plain;
  EXPECT_TRUE(fnn::RegressionHeavyTails(Tailed(1000, 2, 90), plain));
  EXPECT_FALSE(fnn::RegressionHeavyTails(Tailed(1000, 2, 100), plain));
  EXPECT_FALSE(fnn::RegressionHeavyTails(Blank(1000, 2), plain));      // uniform: 1.8
  EXPECT_FALSE(fnn::RegressionHeavyTails(Tailed(1000, 2, 0), plain));  // constant
  EXPECT_FALSE(fnn::RegressionHeavyTails(Tailed(1, 2, 1), plain));
  // 10^0 .. 10^11 in turn: one value of twelve far out (kurtosis 9.90); its
  // logarithm is spread evenly (1.8) and its square root less far (8.24), so
  // either transform takes the tails away.
  fnn::DataSet powers(1, 2);
  for (int r = 0; r < 1200; ++r) {
    const double x = r, y[2] = {std::pow(10.0, r % 12), static_cast<double>(r % 5)};
    powers.AddRow(&x, y);
  }
  EXPECT_TRUE(fnn::RegressionHeavyTails(powers, plain));
  fnn::MlpSettings logged;
  logged.output_transforms = {fnn::Transform::kLog};
  EXPECT_FALSE(fnn::RegressionHeavyTails(powers, logged));
  logged.output_transforms = {fnn::Transform::kSqrt};
  EXPECT_FALSE(fnn::RegressionHeavyTails(powers, logged));
  // Any column: the second one heavy, the first not.
  fnn::DataSet second(1, 2);
  for (int r = 0; r < 1200; ++r) {
    const double x = r, y[2] = {static_cast<double>(r % 5), std::pow(10.0, r % 12)};
    second.AddRow(&x, y);
  }
  EXPECT_TRUE(fnn::RegressionHeavyTails(second, plain));
  // A value outside the transform's domain: the column is judged raw (training refuses it).
  fnn::DataSet zero = powers;
  zero.y[0] = 0.0;
  logged.output_transforms = {fnn::Transform::kLog};
  EXPECT_TRUE(fnn::RegressionHeavyTails(zero, logged));
}

TEST(Trainer, ASmoothTableOfFewInputsTrainsOneNetworkLongerWithTheSameBytesForAnyThreadCount) {
  // 700 rows of two inputs: 595 training rows make 17 batches of 37, so the
  // open settings train one network with a patience of 60 epochs.
  const fnn::DataSet data = Wave(700);
  fnn::MlpSettings s;
  s.hidden = {8};
  s.epochs = 300;
  const fnn::MlpSettings chosen = fnn::ChooseOpenSettings(data, s, {true, true, true});
  ASSERT_EQ(chosen.members, 1);
  ASSERT_EQ(chosen.patience, 60);
  fnn::TrainReport one, usual;
  const auto net = fnn::TrainMlp(data, chosen, &one);
  EXPECT_EQ(one.members, 1);
  EXPECT_EQ(net->layers[0]->nneuron, 8);
  const auto usual_net = fnn::TrainMlp(data, s, &usual);
  EXPECT_EQ(usual.members, 2);
  EXPECT_EQ(usual_net->layers[0]->nneuron, 16);
  // The run waits past 20 epochs without a better validation loss: it ends
  // 60 epochs after its best, or at the limit.
  EXPECT_TRUE(one.epochs == chosen.epochs || one.epochs - one.best_epoch == 60) << one.epochs << " " << one.best_epoch;
  fnn::MlpSettings four = chosen;
  four.threads = 4;
  EXPECT_EQ(Blob(*fnn::TrainMlp(data, four)), Blob(*net));
}

TEST(Trainer, TheGrownPatienceFindsALaterBestAndKeepsTheBytesForAnyThreadCount) {
  // 60 noisy rows: 51 training rows make 2 batches an epoch and 9 validation
  // rows judge them. The validation loss wanders: after 20 epochs without a
  // better one, a later epoch still betters it.
  const fnn::DataSet data = Noisy(60);
  fnn::MlpSettings s;
  s.hidden = {8};
  s.epochs = 400;
  fnn::TrainReport fixed, grown;
  const auto fixed_net = fnn::TrainMlp(data, s, &fixed);
  s.patience = fnn::RegressionPatience(data, s);
  EXPECT_EQ(s.patience, 400);
  const auto grown_net = fnn::TrainMlp(data, s, &grown);
  EXPECT_GT(grown.epochs, fixed.epochs);
  EXPECT_LE(grown.valid_loss, fixed.valid_loss);
  fnn::MlpSettings four = s;
  four.threads = 4;
  EXPECT_EQ(Blob(*fnn::TrainMlp(data, four)), Blob(*grown_net));

  // A batch given: 510 training rows make 2 batches of 256, which 80-neuron
  // layers give work enough for four threads to share (3 for the second).
  const fnn::DataSet wave = Wave(600);
  fnn::MlpSettings shared;
  shared.hidden = {80, 80};
  shared.batch = 256;
  shared.members = 1;
  shared.epochs = 40;
  shared.patience = fnn::RegressionPatience(wave, shared);
  EXPECT_EQ(shared.patience, 40);  // 1280, so the epoch limit
  fnn::MlpSettings shared4 = shared;
  shared4.threads = 4;
  EXPECT_EQ(Blob(*fnn::TrainMlp(wave, shared4)), Blob(*fnn::TrainMlp(wave, shared)));
}

TEST(TrainerClassification, ClassifierDecayIsAHundredthPerInputUpToThirtyInputs) {
  // Up to three inputs no decay and a patience of 30; from four on 0.01 per
  // input (at most 0.3) and the given patience.
  struct Case {
    int inputs;
    double decay;
    int patience;
  };
  const std::vector<Case> cases = {{1, 0, 30},     {2, 0, 30},     {3, 0, 30},    {4, 0.04, 20},
                                   {13, 0.13, 20}, {29, 0.29, 20}, {30, 0.3, 20}, {64, 0.3, 20}};
  for (const Case& c : cases) {
    fnn::DataSet d(c.inputs, 1);
    const std::vector<double> x(static_cast<std::size_t>(c.inputs), 1.0);
    const double label = 0;
    d.AddRow(x.data(), &label);
    EXPECT_DOUBLE_EQ(fnn::ClassifierDecay(d, 0.15), c.decay) << c.inputs << " inputs";
    const fnn::MlpSettings given = fnn::ClassifierMlpSettings();
    EXPECT_EQ(fnn::ClassifierPatience(d, given), c.patience) << c.inputs << " inputs";
    // ChooseOpenSettings takes them only where the caller left them open.
    const fnn::MlpSettings open = fnn::ChooseOpenSettings(d, given, {false, true, true});
    EXPECT_DOUBLE_EQ(open.decay, c.decay) << c.inputs;
    EXPECT_EQ(open.patience, c.patience) << c.inputs;
    const fnn::MlpSettings kept = fnn::ChooseOpenSettings(d, given, {false, false, false});
    EXPECT_EQ(kept.decay, given.decay) << c.inputs;
    EXPECT_EQ(kept.patience, given.patience) << c.inputs;
  }
  EXPECT_EQ(fnn::ClassifierMlpSettings().decay, 0.3);
  EXPECT_EQ(fnn::ClassifierMlpSettings().patience, 20);
}

TEST(TrainerClassification, ClassifierDecayFallsAsTwoThousandOverTheTrainingRowsBeyondThem) {
  // The training rows are those left after the validation fraction: 2353
  // rows less 15 % (353) leave 2000, 2354 rows 2001.
  struct Case {
    int rows, inputs;
    double valid, decay;
  };
  const std::vector<Case> cases = {
      {2000, 16, 0.0, 0.16},   {2001, 16, 0.0, 0.16 * 2000 / 2001},
      {2353, 16, 0.15, 0.16},  {2354, 16, 0.15, 0.16 * 2000 / 2001},
      {40000, 16, 0.0, 0.008}, {40000, 16, 0.5, 0.016},
      {40000, 64, 0.0, 0.015}, {40000, 2, 0.0, 0.0},
      {40000, 3, 0.15, 0.0},   {500, 16, 0.15, 0.16},
  };
  for (const Case& c : cases) {
    const fnn::DataSet d = Blank(c.rows, c.inputs);
    const std::string what =
        std::to_string(c.rows) + " rows of " + std::to_string(c.inputs) + " inputs, valid " + std::to_string(c.valid);
    EXPECT_DOUBLE_EQ(fnn::ClassifierDecay(d, c.valid), c.decay) << what;
    fnn::MlpSettings given = fnn::ClassifierMlpSettings();
    given.valid = c.valid;
    EXPECT_DOUBLE_EQ(fnn::ChooseOpenSettings(d, given, {false, true, false}).decay, c.decay) << what;
    EXPECT_EQ(fnn::ChooseOpenSettings(d, given, {true, false, true}).decay, given.decay) << what;
  }
}

TEST(TrainerClassification, AClassifierOfAtMostThreeInputsStartsFromTheFanInScale) {
  for (const auto& [inputs, fan_in] :
       std::vector<std::pair<int, bool>>{{1, true}, {2, true}, {3, true}, {4, false}, {13, false}, {64, false}}) {
    fnn::DataSet d(inputs, 1);
    const std::vector<double> x(static_cast<std::size_t>(inputs), 1.0);
    const double label = 0;
    d.AddRow(x.data(), &label);
    EXPECT_EQ(fnn::ClassifierFanInStart(d), fan_in) << inputs << " inputs";
    // Chosen whatever else the caller left open; a regression takes it for one input.
    EXPECT_EQ(fnn::ChooseOpenSettings(d, fnn::ClassifierMlpSettings(), {}).fan_in_start, fan_in) << inputs;
    EXPECT_EQ(fnn::ChooseOpenSettings(d, fnn::ClassifierMlpSettings(), {true, true, true}).fan_in_start, fan_in);
    EXPECT_EQ(fnn::ChooseOpenSettings(d, fnn::MlpSettings(), {true, true, true}).fan_in_start, inputs == 1) << inputs;
    EXPECT_EQ(fnn::RegressionFanInStart(d), inputs == 1) << inputs;
  }
  EXPECT_FALSE(fnn::ClassifierMlpSettings().fan_in_start);

  // The first layer as it starts (one epoch of steps too small to move it), on
  // two inputs: weights and biases of standard deviation 1 / sqrt(6) = 0.41,
  // where the usual start draws weights of sqrt(2 / 66) = 0.17 and biases of 0.5.
  const fnn::DataSet data = Clouds(300, 3);
  auto spread = [&](bool fan_in, double* bias_rms, double* weight_rms) {
    fnn::MlpSettings s = fnn::ClassifierMlpSettings();
    s.fan_in_start = fan_in;
    FirstLayerSpread(data, s, bias_rms, weight_rms);
  };
  double fb = 0, fw = 0, ub = 0, uw = 0;
  spread(true, &fb, &fw);
  spread(false, &ub, &uw);
  EXPECT_GT(fw, 0.34);
  EXPECT_LT(fw, 0.48);
  EXPECT_GT(fb / fw, 0.75);
  EXPECT_LT(fb / fw, 1.33);
  EXPECT_GT(ub / uw, 2.2);
  EXPECT_LT(uw, 0.21);

  // Trained with it: a good fit, other bytes than the usual start, the same
  // bytes for 1 and 4 threads; a regression's as well.
  fnn::MlpSettings c = fnn::ChooseOpenSettings(data, fnn::ClassifierMlpSettings(), {true, true, true});
  ASSERT_TRUE(c.fan_in_start);
  const auto net = fnn::TrainMlp(data, c);
  const fnn::ClassFit fit = fnn::EvaluateClassifier(*net, data, 3);
  EXPECT_GT(fit.accuracy, 0.95);
  EXPECT_LT(fit.log_loss, 0.2);
  fnn::MlpSettings usual = c;
  usual.fan_in_start = false;
  EXPECT_NE(Blob(*fnn::TrainMlp(data, usual)), Blob(*net));
  fnn::MlpSettings four = c;
  four.threads = 4;
  EXPECT_EQ(Blob(*fnn::TrainMlp(data, four)), Blob(*net));
  fnn::MlpSettings regression = SmallMlp();
  regression.epochs = 5;
  fnn::MlpSettings regression_fan_in = regression;
  regression_fan_in.fan_in_start = true;
  const auto fan_in_blob = Blob(*fnn::TrainMlp(Wave(100), regression_fan_in));
  EXPECT_NE(fan_in_blob, Blob(*fnn::TrainMlp(Wave(100), regression)));
  regression_fan_in.threads = 4;
  EXPECT_EQ(Blob(*fnn::TrainMlp(Wave(100), regression_fan_in)), fan_in_blob);
}

TEST(TrainerClassification, RefusesLabelsAndSettingsItCannotUse) {
  struct Case {
    const char* name;
    std::function<void(fnn::DataSet&, fnn::MlpSettings&)> change;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"fractional label", [](fnn::DataSet& d, fnn::MlpSettings&) { d.y[4] = 1.5; },
       "row 4: a class label must be a whole number"},
      {"negative label", [](fnn::DataSet& d, fnn::MlpSettings&) { d.y[2] = -1; }, "row 2: a class label"},
      {"one class", [](fnn::DataSet& d, fnn::MlpSettings&) { std::fill(d.y.begin(), d.y.end(), 0.0); },
       "at least 2 classes"},
      {"output transform", [](fnn::DataSet&, fnn::MlpSettings& s) { s.output_transforms = {fnn::Transform::kLog}; },
       "takes no transform"},
      {"two target columns",
       [](fnn::DataSet& d, fnn::MlpSettings&) {
         fnn::DataSet two(2, 2);
         for (std::size_t r = 0; r < d.rows(); ++r) {
           const double y[2] = {d.targets(r)[0], 0};
           two.AddRow(d.inputs(r), y);
         }
         d = two;
       },
       "one target column"},
  };
  for (const Case& c : cases) {
    fnn::DataSet d = Clouds(30, 3);
    fnn::MlpSettings s = SmallClassifier();
    c.change(d, s);
    try {
      (void)fnn::TrainMlp(d, s);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const fnn::TrainError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

TEST(TrainerClassification, AnRbfNetworkGivesOneLogitPerClassForTwoClassesToo) {
  for (int classes : {2, 3}) {
    const fnn::DataSet data = Clouds(240, classes);
    fnn::RbfSettings s = SmallRbf();
    s.task = fnn::Task::kClassification;
    s.epochs = 80;
    s.rate = 0.05;
    const auto net = fnn::TrainRbf(data, s);
    ASSERT_EQ(net->noutp, classes);
    EXPECT_GT(fnn::EvaluateClassifier(*net, data, classes).accuracy, 0.95) << classes << " classes";
    s.threads = 3;
    EXPECT_EQ(Blob(*fnn::TrainRbf(data, s)), Blob(*net)) << classes << " classes";
  }
}

// A hand-made 3-class model whose logits are the inputs themselves: the
// predicted class is the largest input. Six rows give a confusion matrix and
// figures counted by hand.
TEST(TrainerClassification, EvaluateClassifierCountsAsByHand) {
  MLP_FNN net(3, 3, 1);
  net.AddLayer(3, kActLinear, 0.0);
  net.MLP_Finish();
  for (int i = 0; i < 3; ++i) {
    net.SetInputScaler(i, Scaler{0, 0.0, 1.0});
    net.SetOutputScaler(i, Scaler{0, 0.0, 1.0});
  }
  MLP_Layer& layer = *net.layers[0];
  std::fill(layer.weights.begin(), layer.weights.end(), 0.0);
  for (std::size_t j = 0; j < 3; ++j) layer.weights[j * 4 + 1 + j] = 1.0;
  fnn::DataSet d(3, 1);
  // (inputs, label): predicted 0,0,1,1,2,1 against labels 0,1,1,1,2,2.
  const double rows[6][4] = {{5, 0, 0, 0}, {3, 0, 0, 1}, {0, 2, 0, 1}, {0, 4, 1, 1}, {0, 0, 3, 2}, {0, 1, 0, 2}};
  for (const auto& row : rows) d.AddRow(row, row + 3);
  const fnn::ClassFit fit = fnn::EvaluateClassifier(net, d, 3);
  EXPECT_EQ(fit.rows, 6u);
  EXPECT_DOUBLE_EQ(fit.accuracy, 4.0 / 6.0);
  const std::vector<std::int64_t> confusion = {1, 0, 0, 1, 2, 0, 0, 1, 1};
  EXPECT_EQ(fit.confusion, confusion);
  EXPECT_DOUBLE_EQ(fit.precision[0], 0.5);
  EXPECT_DOUBLE_EQ(fit.precision[1], 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(fit.precision[2], 1.0);
  EXPECT_DOUBLE_EQ(fit.recall[0], 1.0);
  EXPECT_DOUBLE_EQ(fit.recall[1], 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(fit.recall[2], 0.5);
  // -log softmax of each row's label, by the direct formula.
  double loss = 0;
  for (const auto& row : rows) {
    const double sum = std::exp(row[0]) + std::exp(row[1]) + std::exp(row[2]);
    loss -= std::log(std::exp(row[static_cast<int>(row[3])]) / sum);
  }
  EXPECT_NEAR(fit.log_loss, loss / 6, 1e-14);
  // A label the model has no class for is refused.
  const double bad[4] = {1, 0, 0, 3};
  d.AddRow(bad, bad + 3);
  EXPECT_THROW((void)fnn::EvaluateClassifier(net, d, 3), fnn::TrainError);
}

// The classification figures from rows in blocks against the counts and the
// log-loss sum written out as the whole-table evaluation has always run them
// (row after row): the same bits for every cut into blocks, for one logistic
// output and for two and four logits; a class never predicted or never present
// gives NaN, and probabilities beyond the 1e-15 floor count at the floor.
TEST(ClassSums, BlocksGiveTheBitsOfTheWholeTableFigures) {
  std::uint64_t state = 5;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (const int noutp : {1, 2, 4}) {
    SCOPED_TRACE(noutp);
    const int classes = noutp == 1 ? 2 : noutp;
    const std::size_t n = 1001, no = static_cast<std::size_t>(noutp), k = static_cast<std::size_t>(classes);
    std::vector<double> outputs(n * no);
    std::vector<int> labels(n);
    for (std::size_t r = 0; r < n; ++r) {
      // The last class is never a label (4 logits), and the rows of 17 ... are far out.
      labels[r] = static_cast<int>(next() * (classes == 4 ? 3 : classes));
      for (std::size_t j = 0; j < no; ++j) {
        outputs[r * no + j] = noutp == 1 ? next() : (r % 17 == 0 ? 80.0 : 6.0) * (next() - 0.5);
      }
      if (noutp == 1 && r % 29 == 0) outputs[r] = r % 58 == 0 ? 0.0 : 1.0;  // certain, right or wrong
    }
    fnn::ClassFit expected;
    expected.confusion.assign(k * k, 0);
    std::vector<double> proba(k);
    double loss = 0.0;
    std::size_t right = 0;
    for (std::size_t r = 0; r < n; ++r) {
      fnn::ClassProbabilities(&outputs[r * no], noutp, proba.data());
      const std::size_t label = static_cast<std::size_t>(labels[r]);
      const std::size_t predicted = static_cast<std::size_t>(fnn::PredictedClass(proba.data(), classes));
      ++expected.confusion[label * k + predicted];
      right += predicted == label ? 1 : 0;
      const double p = proba[label];
      loss -= fnn::Log(p > 1e-15 ? (p < 1.0 ? p : 1.0) : 1e-15);
    }
    const double accuracy = static_cast<double>(right) / static_cast<double>(n);
    const double log_loss = loss / static_cast<double>(n);
    for (std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{256}, n}) {
      fnn::ClassSums sums(noutp, classes);
      for (std::size_t r = 0; r < n; r += block) sums.AddRows(&outputs[r * no], &labels[r], std::min(block, n - r));
      EXPECT_EQ(sums.rows(), n);
      const fnn::ClassFit fit = sums.Figures();
      EXPECT_EQ(fit.rows, n);
      EXPECT_EQ(fit.classes, classes);
      EXPECT_EQ(fit.confusion, expected.confusion) << block;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(fit.accuracy), std::bit_cast<std::uint64_t>(accuracy)) << block;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(fit.log_loss), std::bit_cast<std::uint64_t>(log_loss)) << block;
      ASSERT_EQ(fit.precision.size(), k);
      ASSERT_EQ(fit.recall.size(), k);
      for (std::size_t c = 0; c < k; ++c) {
        std::int64_t predicted_as = 0, of_class = 0;
        for (std::size_t o = 0; o < k; ++o) {
          predicted_as += expected.confusion[o * k + c];
          of_class += expected.confusion[c * k + o];
        }
        const double hits = static_cast<double>(expected.confusion[c * k + c]);
        const double precision = predicted_as > 0 ? hits / static_cast<double>(predicted_as) : std::nan("");
        const double recall = of_class > 0 ? hits / static_cast<double>(of_class) : std::nan("");
        EXPECT_EQ(std::bit_cast<std::uint64_t>(fit.precision[c]), std::bit_cast<std::uint64_t>(precision)) << c;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(fit.recall[c]), std::bit_cast<std::uint64_t>(recall)) << c;
      }
      if (classes == 4) {
        EXPECT_TRUE(std::isnan(fit.recall[3]));
      }
    }
    // The figures of a whole data set are these sums' (a model whose outputs are its inputs).
    if (noutp == 4) {
      MLP_FNN net(4, 4, 1);
      net.AddLayer(4, kActLinear, 0.0);
      net.MLP_Finish();
      for (int i = 0; i < 4; ++i) {
        net.SetInputScaler(i, Scaler{0, 0.0, 1.0});
        net.SetOutputScaler(i, Scaler{0, 0.0, 1.0});
      }
      MLP_Layer& layer = *net.layers[0];
      std::fill(layer.weights.begin(), layer.weights.end(), 0.0);
      for (std::size_t j = 0; j < 4; ++j) layer.weights[j * 5 + 1 + j] = 1.0;
      fnn::DataSet d(4, 1);
      for (std::size_t r = 0; r < n; ++r) {
        const double label = labels[r];
        d.AddRow(&outputs[r * 4], &label);
      }
      const fnn::ClassFit whole = fnn::EvaluateClassifier(net, d, 4, 3);
      EXPECT_EQ(whole.confusion, expected.confusion);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(whole.log_loss), std::bit_cast<std::uint64_t>(log_loss));
    }
  }
  // Counts that disagree, and a label outside the classes (named by its row
  // from the first row handed in, none of its block added).
  EXPECT_THROW(fnn::ClassSums(2, 3), fnn::TrainError);
  EXPECT_THROW(fnn::ClassSums(1, 1), fnn::TrainError);
  fnn::ClassSums sums(3, 3);
  const double logits[6] = {1, 0, 0, 0, 1, 0};
  const int good[2] = {0, 1}, bad[2] = {2, 3};
  sums.AddRows(logits, good, 2);
  try {
    sums.AddRows(logits, bad, 2);
    ADD_FAILURE() << "a label of no class was taken";
  } catch (const fnn::TrainError& e) {
    EXPECT_EQ(std::string(e.what()), "row 3: label 3 is not one of the 3 classes");
  }
  EXPECT_EQ(sums.rows(), 2u);
  EXPECT_EQ(sums.Figures().accuracy, 1.0);
}

TEST(TrainerClassification, ProbabilitiesSumToOneAndTheLargestWins) {
  const double logits[3] = {1000.0, 999.0, -5.0};
  double p[3];
  fnn::ClassProbabilities(logits, 3, p);
  EXPECT_NEAR(p[0] + p[1] + p[2], 1.0, 1e-15);
  EXPECT_NEAR(p[0], 1 / (1 + std::exp(-1.0)), 1e-15);
  EXPECT_EQ(fnn::PredictedClass(p, 3), 0);
  const double binary = 0.25;
  double q[2];
  fnn::ClassProbabilities(&binary, 1, q);
  EXPECT_EQ(q[0], 0.75);
  EXPECT_EQ(q[1], 0.25);
  const double tie[2] = {0.5, 0.5};
  EXPECT_EQ(fnn::PredictedClass(tie, 2), 0);
}

}  // namespace
}  // namespace fnn_test
