// Cost of KMeansBest (ten seeded runs) on 20,000 rows of 8 columns with 50 centres,
// as rows x centres x passes per second: the distance evaluations of the passes.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include <fnn/cluster.hpp>
#include <fnn/random.hpp>

#include "cluster/kmeans_internal.hpp"

namespace fnn {
namespace {

constexpr int kRows = 20000;
constexpr int kDim = 8;
constexpr int kCentres = 50;
constexpr std::uint32_t kSeed = 20240601u;

// Rows around 60 random points, so that the passes have structure to find.
struct Data {
  std::vector<double> values;
  std::vector<const double*> rows;
  Data() : values(static_cast<std::size_t>(kRows) * kDim) {
    RandSeed(7u);
    std::vector<double> points(60 * kDim);
    for (double& p : points) p = 10.0 * RandUniform();
    for (int r = 0; r < kRows; ++r) {
      const int p = static_cast<int>(RandUInt32() % 60);
      for (int c = 0; c < kDim; ++c) {
        values[static_cast<std::size_t>(r) * kDim + c] = points[p * kDim + c] + RandNormal();
      }
    }
    for (int r = 0; r < kRows; ++r) rows.push_back(values.data() + static_cast<std::size_t>(r) * kDim);
  }
};

void BM_KMeansBest(benchmark::State& state) {
  static const Data data;
  // The ten runs of KMeansBest draw exactly what ten runs in a row draw, so the same
  // seed gives the same runs: count their passes once, outside the timing.
  RandSeed(kSeed);
  std::int64_t passes = 0;
  for (int run = 0; run < 10; ++run) {
    KMeansResult* result = nullptr;
    int p = 0;
    fnn::KMeansRunCountingPasses(kDim, kRows, kCentres, data.rows.data(), &result, nullptr, &p);
    KMeansFree(result);
    passes += p;
  }
  for (auto _ : state) {
    RandSeed(kSeed);
    KMeansResult* result = nullptr;
    benchmark::DoNotOptimize(KMeansBest(kDim, kRows, kCentres, data.rows.data(), &result));
    KMeansFree(result);
  }
  state.counters["passes"] = static_cast<double>(passes);
  state.counters["rows_x_centres_x_passes"] = benchmark::Counter(
      static_cast<double>(kRows) * kCentres * static_cast<double>(passes) *
          static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KMeansBest)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fnn
