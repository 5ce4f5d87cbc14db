// The thread pool: what a hand-off costs, where sharing a step between threads
// starts to pay, and training epochs by thread count and batch size.
//
//   fnn_bench_pool --benchmark_filter=pool/     the raw hand-off, threads forced
//   fnn_bench_pool --benchmark_filter=train/    epochs as fnn train runs them
//
// pool/split/THREADS/WORK: one step of WORK multiply-adds in 8 tasks, run by the
// pool on THREADS threads whatever the work (the crossover is the smallest WORK
// at which 2 threads beat 1). pool/chosen/THREADS/WORK: the same step with the
// thread count the library chooses for it (ThreadsFor), as the trainer and the
// row loops do. train/THREADS/BATCH/HIDDEN: one epoch of TrainMlp (one network)
// on 2,000 rows of 8 inputs; a two-thread run must never be slower than one on a
// tiny batch.
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include <fnn/thread_pool.hpp>
#include <fnn/trainer.hpp>

namespace {

// Work like a weighted sum's: four independent chains of multiply-adds.
double MultiplyAdds(std::int64_t count, double seed) {
  double a = seed, b = seed + 1, c = seed + 2, d = seed + 3;
  for (std::int64_t i = 0; i < count; i += 4) {
    a = a * 0.999999 + 1e-9;
    b = b * 0.999998 + 1e-9;
    c = c * 0.999997 + 1e-9;
    d = d * 0.999996 + 1e-9;
  }
  return a + b + c + d;
}

void Split(benchmark::State& state, bool chosen) {
  const int threads = static_cast<int>(state.range(0));
  const std::int64_t work = state.range(1);
  constexpr int kTasks = 8;
  const int use = chosen ? fnn::ThreadsFor(threads, kTasks, static_cast<double>(work) / kTasks) : threads;
  std::vector<double> out(kTasks);
  for (auto _ : state) {
    fnn::WorkerPool::Shared().Run(
        kTasks, use, [&](int t, int) { out[static_cast<std::size_t>(t)] = MultiplyAdds(work / kTasks, t); });
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["threads_used"] = use;
}

void SplitForced(benchmark::State& state) { Split(state, false); }
void SplitChosen(benchmark::State& state) { Split(state, true); }

void WorkSweep(benchmark::internal::Benchmark* b) {
  for (int threads : {1, 2, 4, 8}) {
    for (std::int64_t work : {2000, 8000, 16000, 32000, 64000, 128000, 256000, 1024000}) b->Args({threads, work});
  }
}

BENCHMARK(SplitForced)->Name("pool/split")->Apply(WorkSweep)->UseRealTime();
BENCHMARK(SplitChosen)->Name("pool/chosen")->Apply(WorkSweep)->UseRealTime();

fnn::DataSet Rows(int rows) {
  fnn::DataSet d(8, 1);
  std::uint32_t s = 2024;
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return static_cast<double>(s >> 8) / 16777216.0;
  };
  for (int r = 0; r < rows; ++r) {
    double x[8];
    for (double& v : x) v = 4 * next() - 2;
    const double y = x[0] * x[1] + x[2] - x[3] * x[4] + 0.1 * (x[5] + x[6] + x[7]);
    d.AddRow(x, &y);
  }
  return d;
}

void TrainEpoch(benchmark::State& state) {
  static const fnn::DataSet data = Rows(2000);
  fnn::MlpSettings s;
  s.threads = static_cast<int>(state.range(0));
  s.batch = static_cast<int>(state.range(1));
  s.hidden = {static_cast<int>(state.range(2)), static_cast<int>(state.range(2))};
  s.epochs = 1;
  s.valid = 0;
  s.patience = 0;
  s.members = 1;
  for (auto _ : state) {
    std::unique_ptr<fnn::MLP_FNN> net = fnn::TrainMlp(data, s);
    benchmark::DoNotOptimize(net.get());
  }
}

void TrainSweep(benchmark::internal::Benchmark* b) {
  for (int hidden : {8, 32, 64, 128}) {
    for (int batch : {1, 8, 16, 32, 64, 128, 256, 2000}) {
      for (int threads : {1, 2, 4, 8}) b->Args({threads, batch, hidden});
    }
  }
}

BENCHMARK(TrainEpoch)->Name("train")->Apply(TrainSweep)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
