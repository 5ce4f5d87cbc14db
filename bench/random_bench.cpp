// Cost per word of the process-wide Mersenne Twister and per deviate of the
// ziggurat normal generator, each beside the standard library's counterpart.
#include <cstdint>
#include <random>

#include <benchmark/benchmark.h>

#include <fnn/random.hpp>

namespace fnn {
namespace {

void BM_RandUInt32(benchmark::State& state) {
  RandSeed(5489u);
  for (auto _ : state) benchmark::DoNotOptimize(RandUInt32());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandUInt32);

void BM_StdMt19937(benchmark::State& state) {
  std::mt19937 engine(5489u);
  for (auto _ : state) benchmark::DoNotOptimize(engine());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdMt19937);

void BM_RandNormal(benchmark::State& state) {
  RandSeed(5489u);
  for (auto _ : state) benchmark::DoNotOptimize(RandNormal());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandNormal);

void BM_StdNormalDistribution(benchmark::State& state) {
  std::mt19937 engine(5489u);
  std::normal_distribution<double> normal;
  for (auto _ : state) benchmark::DoNotOptimize(normal(engine));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdNormalDistribution);

}  // namespace
}  // namespace fnn
