// A small trainer built on the C++ interface: it builds an MLP and an RBF network
// for y = sin(x0) * cos(x1) on [-2, 2]^2, trains both by stochastic gradient
// descent through Predict, Gradient and Update, saves them with ToFile, loads
// them back through the C entry points and checks that the loaded models give the
// trained models' outputs bit for bit.
//
//   fnn_train_demo FOLDER     writes FOLDER/demo_mlp.fnn and FOLDER/demo_rbf.fnn
//
// Exit code 0 when training cut each network's mean squared error at least ten
// times and every reload matched.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fnn/fnn.hpp>

namespace fnn {
namespace {

struct Sample {
  double x[2];
  double y;
};

std::vector<Sample> MakeSamples(int n) {
  std::vector<Sample> samples(static_cast<std::size_t>(n));
  for (auto& s : samples) {
    s.x[0] = 4 * RandUniform() - 2;
    s.x[1] = 4 * RandUniform() - 2;
    s.y = std::sin(s.x[0]) * std::cos(s.x[1]);
  }
  return samples;
}

double MeanSquaredError(const Base_FNN& net, const std::vector<Sample>& samples) {
  std::vector<double> work(static_cast<std::size_t>(net.GetWorkSize()));
  double sum = 0;
  for (const auto& s : samples) {
    double y = 0;
    if (net.Predict(s.x, &y, work.data(), nullptr) != 0) return std::numeric_limits<double>::quiet_NaN();
    double slope = 0;
    sum += LossValue(s.y, y, &slope);  // the process-wide loss: squared error
  }
  return sum / static_cast<double>(samples.size());
}

// Plain stochastic gradient descent: for each sample, the loss slope by the output
// goes back through Gradient, and Update adds -rate times the gradient. Update's
// second argument means what the kind makes of it: the MLP takes the learning rate
// and derives its decay from the attached settings; the RBF network takes the
// decay itself (1 - decay multiplies each weight).
void Train(Base_FNN& net, const std::vector<Sample>& samples, int epochs, double rate, double update_arg) {
  std::vector<double> work(static_cast<std::size_t>(net.GetWorkSize()));
  std::vector<double> dparam(static_cast<std::size_t>(net.nparam));
  std::vector<double> step(dparam.size());
  std::vector<double> dx(static_cast<std::size_t>(net.GetNinp()));
  std::vector<std::int32_t> order(samples.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i);
  for (int epoch = 0; epoch < epochs; ++epoch) {
    RandShuffle(static_cast<std::int32_t>(order.size()), order.data());
    for (std::int32_t i : order) {
      const Sample& s = samples[static_cast<std::size_t>(i)];
      double y = 0;
      // A sample whose input its scaler cannot map gives no step.
      if (net.Predict(s.x, &y, work.data(), nullptr) != 0) continue;
      double dy = 0;
      LossValue(s.y, y, &dy);
      if (net.Gradient(&dy, work.data(), dparam.data(), dx.data()) != 0) continue;
      for (std::size_t k = 0; k < step.size(); ++k) step[k] = -rate * dparam[k];
      net.Update(step.data(), update_arg);
    }
  }
}

// Saves the model, loads it through the C entry points and compares outputs.
bool SaveAndReload(const Base_FNN& net, const std::string& path, const std::vector<Sample>& samples) {
  if (net.ToFile(path.c_str()) != 0) {
    std::fprintf(stderr, "cannot save %s\n", path.c_str());
    return false;
  }
  FNN_Handle* h = FNN_FromFile(path.c_str());
  if (h == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", path.c_str());
    return false;
  }
  std::vector<double> work(static_cast<std::size_t>(net.GetWorkSize()));
  bool same = true;
  for (const auto& s : samples) {
    double trained = 0, loaded = 0;
    // The same bits, not merely equal values: the file must reproduce the model exactly.
    if (net.Predict(s.x, &trained, work.data(), nullptr) != 0 || FNN_Predict(h, 2, s.x, 1, &loaded) != 0 ||
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
        std::memcmp(&trained, &loaded, sizeof trained) != 0) {
      same = false;
    }
  }
  FNN_Delete(h);
  if (!same) std::fprintf(stderr, "%s: the loaded model differs from the trained one\n", path.c_str());
  return same;
}

int Main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  MsgSetStream(stderr);
  RandSeed(20261222);
  SetLoss(LOSS_SQUARED, 1.0);
  const std::vector<Sample> train = MakeSamples(400);
  const std::vector<Sample> test = MakeSamples(200);
  bool ok = true;

  // MLP: 2 inputs, 16 hyperbolic-tangent neurons, one linear output.
  MLP_FNN mlp(2, 1, 2);
  mlp.AddLayer(16, kActTanh, 1.0);
  mlp.AddLayer(1, kActLinear, 0.0);
  mlp.MLP_Finish();
  TrainSettings settings;
  settings.weight_decay = 1e-4;
  mlp.SetTrainSettings(&settings);
  double before = MeanSquaredError(mlp, test);
  Train(mlp, train, 200, 0.02, 0.02);
  double after = MeanSquaredError(mlp, test);
  std::printf("MLP 2-16-1: test MSE %.6g -> %.6g\n", before, after);
  ok = ok && after * 10 < before;
  ok = SaveAndReload(mlp, folder + "/demo_mlp.fnn", test) && ok;

  // RBF: 25 centres placed by k-means on the inputs, targets as initial weights,
  // normalised activations, bias and a trained width factor.
  RBF_Options options{};
  options.has_bias = 1;
  options.normalized = 1;
  options.width_method = 3;
  options.width_factor = 1.0;
  options.width_factor_min = 0.1;
  options.width_factor_max = 10.0;
  std::unique_ptr<RBF_FNN> rbf(RBFN_Create(2, 1, 25, options));
  std::vector<std::vector<double>> rows;
  for (const auto& s : train) rows.push_back({s.x[0], s.x[1], s.y});
  std::vector<const double*> row_ptrs;
  for (const auto& r : rows) row_ptrs.push_back(r.data());
  rbf->Finish(static_cast<int>(row_ptrs.size()), 3, row_ptrs.data());
  before = MeanSquaredError(*rbf, test);
  Train(*rbf, train, 100, 0.05, 0.0);
  after = MeanSquaredError(*rbf, test);
  std::printf("RBF 25 centres: test MSE %.6g -> %.6g (width factor %.4g)\n", before, after,
              rbf->width_factor);
  ok = ok && after * 10 < before;
  ok = SaveAndReload(*rbf, folder + "/demo_rbf.fnn", test) && ok;

  std::puts(ok ? "train_demo: ok" : "train_demo: FAILED");
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace fnn

int main(int argc, char** argv) { return fnn::Main(argc, argv); }
