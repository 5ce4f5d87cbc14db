// Time of one MLP forward pass for a few typical network shapes.
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include <fnn/mlp.hpp>
#include <fnn/model.hpp>

namespace fnn {
namespace {

// A network of the given widths (first: inputs, last: outputs) with hidden
// layers of the given code and a linear output layer, weights from a fixed seed.
std::unique_ptr<Base_FNN> MakeNet(const std::vector<int>& widths, int hidden_code) {
  // Passed to pack by value below, so this generator itself never advances and both passes draw
  // the same weights.
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> weight(-0.5, 0.5);
  // Runs twice with the same field order: once to learn the blob's length, once to fill it. A
  // field put in one pass but not the other would make the length wrong.
  auto pack = [&](PackBuffer& s, std::mt19937 g) {
    s.PutInt(1);
    s.PutInt(100);
    s.PutInt(widths.front());
    s.PutInt(widths.back());
    for (std::size_t i = 0; i < static_cast<std::size_t>(widths.front() + widths.back()); ++i) {
      s.PutInt(0);
      s.PutDouble(0.0);
      s.PutDouble(1.0);
    }
    s.PutInt(static_cast<int>(widths.size()) - 1);
    for (std::size_t l = 1; l < widths.size(); ++l) {
      const int n = widths[l];
      const bool last = l + 1 == widths.size();
      s.PutInt(widths[l - 1]);
      s.PutInt(n);
      // One activation code for each neuron, then one parameter for each. The parameter depends on
      // hidden_code alone, so the linear output layer gets the same value.
      for (int j = 0; j < n; ++j) s.PutInt(last ? 0 : hidden_code);
      for (int j = 0; j < n; ++j) s.PutDouble(hidden_code == 1 ? 0.01 : 1.0);
      // Each neuron has one weight more than its inputs, for the bias: 32 neurons on 10 inputs
      // take 32 * 11 = 352.
      for (int j = 0; j < n * (widths[l - 1] + 1); ++j) s.PutDouble(weight(g));
    }
  };
  PackBuffer sizing;
  pack(sizing, gen);
  std::vector<unsigned char> blob(sizing.length);
  PackBuffer writing(blob.data());
  pack(writing, gen);
  return std::unique_ptr<Base_FNN>(RestoreFNNFromMem(static_cast<int>(blob.size()), blob.data()));
}

void BM_Predict(benchmark::State& state, std::vector<int> widths, int hidden_code) {
  std::unique_ptr<Base_FNN> net = MakeNet(widths, hidden_code);
  if (!net) {
    state.SkipWithError("network did not load");
    return;
  }
  std::vector<double> x(static_cast<std::size_t>(net->ninp));
  // Cycles through seven values from -0.3 to 0.3 in steps of 0.1.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.1 * static_cast<double>(i % 7) - 0.3;
  std::vector<double> y(static_cast<std::size_t>(net->noutp));
  // The network writes its intermediate values here, so the buffer is allocated once, outside the
  // timed loop.
  std::vector<double> work(static_cast<std::size_t>(net->work_size));
  for (auto _ : state) {
    benchmark::DoNotOptimize(net->Predict(x.data(), y.data(), work.data(), nullptr));
    benchmark::ClobberMemory();
  }
  // Products only, without the biases: 10-32-32-1 gives 320 + 1024 + 32 = 1376.
  std::int64_t macs = 0;
  for (std::size_t l = 1; l < widths.size(); ++l) macs += static_cast<std::int64_t>(widths[l - 1]) * widths[l];
  state.counters["MACs"] = static_cast<double>(macs);
}

BENCHMARK_CAPTURE(BM_Predict, relu_10_32_32_1, std::vector<int>{10, 32, 32, 1}, 1);
BENCHMARK_CAPTURE(BM_Predict, tanh_10_32_32_1, std::vector<int>{10, 32, 32, 1}, 7);
BENCHMARK_CAPTURE(BM_Predict, relu_100_64_10, std::vector<int>{100, 64, 10}, 1);
BENCHMARK_CAPTURE(BM_Predict, logistic_100_64_10, std::vector<int>{100, 64, 10}, 6);
BENCHMARK_CAPTURE(BM_Predict, relu_256_256_256_8, std::vector<int>{256, 256, 256, 8}, 1);

}  // namespace
}  // namespace fnn
