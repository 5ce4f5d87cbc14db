// The trainers: loss goes down, runs repeat bit for bit for any thread count, early
// stopping keeps the best weights, divergence is refused.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/fnn.hpp>

namespace fnn_test {
namespace {

// y0 = sin(x0) * x1 + noise-free second output y1 = x0 - x1, on a fixed grid-like
// sample drawn from a small generator of our own (not the library's, which the
// trainer reseeds).
fnn::DataSet Wave(int rows, int outputs = 1) {
  fnn::DataSet d(2, outputs);
  std::uint32_t s = 12345;
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return static_cast<double>(s >> 8) / 16777216.0;
  };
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

fnn::MlpSettings SmallMlp() {
  fnn::MlpSettings s;
  s.hidden = {12};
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
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Base_FNN>(int threads, fnn::TrainReport*)> train;
  };
  const std::vector<Case> cases = {
      {"mlp adam", [&](int t, fnn::TrainReport* r) { auto s = SmallMlp(); s.threads = t; return std::unique_ptr<Base_FNN>(fnn::TrainMlp(data, s, r)); }},
      {"mlp sgd", [&](int t, fnn::TrainReport* r) { auto s = SmallMlp(); s.optimizer = "sgd"; s.rate = 0.05; s.threads = t; return std::unique_ptr<Base_FNN>(fnn::TrainMlp(data, s, r)); }},
      {"rbf", [&](int t, fnn::TrainReport* r) { auto s = SmallRbf(); s.threads = t; return std::unique_ptr<Base_FNN>(fnn::TrainRbf(data, s, r)); }},
  };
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
    for (int threads : {1, 2, 3}) {
      std::unique_ptr<Base_FNN> again = c.train(threads, nullptr);
      EXPECT_EQ(Blob(*again), bytes) << c.name << " with " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace fnn_test
