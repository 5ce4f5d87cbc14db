// The benchmark program: fnn beside its peers (FANN's double build and a plain
// Eigen forward pass, when configured) on the same networks, in one run.
//
// Before timing anything it checks that every implementation computes the same
// network: each output of each peer within 1e-12 of fnn's; a failed check ends the
// program with status 1 and nothing is timed. The plain k-means must reach exactly
// the clustering of KMeansBest; that is checked before a set's first timing (it
// costs ten runs), and a set that fails is reported as an error.
//
// Benchmark names are group/case/implementation; bench/run.py turns the medians of
// a run into the table of bench/README.md.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <fnn/fnn.h>
#include <fnn/cluster.hpp>
#include <fnn/elementary.hpp>
#include <fnn/random.hpp>

#include "bench/nets.hpp"
#include "bench/peers.hpp"
#include "bench/plain_kmeans.hpp"
#include "util/elementary_internal.hpp"

namespace fnn::bench {

namespace {

using namespace fnn;  // library functions, in whichever namespace the library keeps them

// Relative for outputs above 1 in magnitude, absolute below; see Check.
constexpr double kTolerance = 1e-12;

struct HandleDeleter {
  void operator()(FNN_Handle* h) const { FNN_Delete(h); }
};
using Handle = std::unique_ptr<FNN_Handle, HandleDeleter>;

// A model that does not load ends the whole program, so callers can use the handle without testing
// it.
Handle LoadFile(const std::string& path) {
  Handle h(FNN_FromFile(path.c_str()));
  if (!h) {
    std::fprintf(stderr, "fnn_bench: %s does not load\n", path.c_str());
    std::exit(1);
  }
  return h;
}

// The same n and seed give the same values, which is how TimeFnn and TimePeer come to time the
// same input.
std::vector<double> Input(int n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<double> x(static_cast<std::size_t>(n));
  for (double& v : x) v = unit(gen);
  return x;
}

// Set by Check and read once in main after all checks have run, so that every disagreement is
// printed before the program gives up.
bool g_check_failed = false;

void Check(const std::string& what, const std::vector<double>& want, const std::vector<double>& got) {
  for (std::size_t j = 0; j < want.size(); ++j) {
    // Written as a negated <= so that a NaN on either side counts as a failure. An expected 250
    // allows a difference of 2.5e-10, an expected 0.01 allows 1e-12.
    if (!(std::fabs(want[j] - got[j]) <= kTolerance * std::fmax(1.0, std::fabs(want[j])))) {
      std::fprintf(stderr, "fnn_bench: %s output %zu is %.17g, fnn gives %.17g\n", what.c_str(), j, got[j], want[j]);
      g_check_failed = true;
    }
  }
}

// Joins the widths with dashes: {2, 3, 1} gives 2-3-1. The result serves in both the benchmark
// name and the model's file name.
std::string ShapeName(const std::vector<int>& widths) {
  std::string s;
  for (int w : widths) {
    if (!s.empty()) s.push_back('-');
    s.append(std::to_string(w));
  }
  return s;
}

// One forward pass per iteration through FNN_Predict, or through a peer.
void TimeFnn(benchmark::State& state, FNN_Handle* h, int ninp, int noutp) {
  const std::vector<double> x = Input(ninp, 11);
  std::vector<double> y(static_cast<std::size_t>(noutp));
  for (auto _ : state) {
    // DoNotOptimize keeps the status alive and ClobberMemory makes the compiler assume y is read,
    // so the work of the pass cannot be dropped.
    benchmark::DoNotOptimize(FNN_Predict(h, ninp, x.data(), noutp, y.data()));
    benchmark::ClobberMemory();
  }
}

void TimePeer(benchmark::State& state, PeerNet* peer, int ninp, int noutp) {
  const std::vector<double> x = Input(ninp, 11);
  std::vector<double> y(static_cast<std::size_t>(noutp));
  for (auto _ : state) {
    peer->Predict(x.data(), y.data());
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
}

// Everything a group of benchmarks uses lives until the run ends.
struct Keep {
  // Registered benchmarks hold raw pointers to the objects owned here. The vectors may still grow,
  // since that moves the owning pointers and not the objects.
  std::vector<Handle> handles;
  std::vector<std::unique_ptr<PeerNet>> peers;
};
Keep g_keep;

// Puts one network through every implementation, compares the outputs, and then registers the
// timings. The comparison happens here, at registration, so it is done before the first benchmark
// runs.
void AddMlp(const std::string& group, const std::vector<int>& widths) {
  const MlpNet net = MakeMlp(widths, 1234);
  const std::string shape = ShapeName(widths);
  // The raw pointer stays valid after this statement because g_keep owns the handle.
  FNN_Handle* h = g_keep.handles.emplace_back(LoadFile(WriteModelFile(shape, MlpBlob(net)))).get();
  const int ninp = widths.front();
  const int noutp = widths.back();

  std::vector<double> want(static_cast<std::size_t>(noutp));
  std::vector<double> got(want.size());
  std::unique_ptr<PeerNet> fann = MakeFannMlp(net);
  std::unique_ptr<PeerNet> eigen = MakeEigenMlp(net);
  // These predictions also compile the network, which a handle does at its first evaluation, so
  // that the timed loop later measures forward passes alone.
  for (std::uint32_t trial = 0; trial < 8; ++trial) {
    const std::vector<double> x = Input(ninp, 100 + trial);
    if (FNN_Predict(h, ninp, x.data(), noutp, want.data()) != 0) {
      std::fprintf(stderr, "fnn_bench: %s does not predict\n", shape.c_str());
      std::exit(1);
    }
    // The plain reference is compared even when no peer is configured; got is overwritten by each
    // implementation in turn.
    MlpReference(net, x.data(), got.data());
    Check(group + "/" + shape + " plain reference", want, got);
    if (fann) {
      fann->Predict(x.data(), got.data());
      Check(group + "/" + shape + " fann", want, got);
    }
    if (eigen) {
      eigen->Predict(x.data(), got.data());
      Check(group + "/" + shape + " eigen", want, got);
    }
  }

  const std::string name = group + "/" + shape + "/";
  benchmark::RegisterBenchmark((name + "fnn").c_str(), TimeFnn, h, ninp, noutp);
  if (fann) {
    // The raw pointer is taken before the move below, which leaves fann null but keeps the object
    // at its address.
    benchmark::RegisterBenchmark((name + "fann").c_str(), TimePeer, fann.get(), ninp, noutp);
    g_keep.peers.push_back(std::move(fann));
  }
  if (eigen) {
    benchmark::RegisterBenchmark((name + "eigen").c_str(), TimePeer, eigen.get(), ninp, noutp);
    g_keep.peers.push_back(std::move(eigen));
  }
}

// The same steps as AddMlp for a network with a single output, which is why the vectors have one
// element and the output count is passed as 1. FANN has no part in this group.
void AddRbf(int ninp, int nbasis) {
  const RbfNet net = MakeRbf(ninp, nbasis, 99);
  const std::string shape = std::to_string(ninp) + "x" + std::to_string(nbasis);
  FNN_Handle* h = g_keep.handles.emplace_back(LoadFile(WriteModelFile("rbf" + shape, RbfBlob(net)))).get();
  std::vector<double> want(1);
  std::vector<double> got(1);
  std::unique_ptr<PeerNet> eigen = MakeEigenRbf(net);
  for (std::uint32_t trial = 0; trial < 8; ++trial) {
    const std::vector<double> x = Input(ninp, 200 + trial);
    FNN_Predict(h, ninp, x.data(), 1, want.data());
    got[0] = RbfReference(net, x.data());
    Check("rbf/" + shape + " plain reference", want, got);
    if (eigen) {
      eigen->Predict(x.data(), got.data());
      Check("rbf/" + shape + " eigen", want, got);
    }
  }
  const std::string name = "rbf/" + shape + "/";
  benchmark::RegisterBenchmark((name + "fnn").c_str(), TimeFnn, h, ninp, 1);
  if (eigen) {
    benchmark::RegisterBenchmark((name + "eigen").c_str(), TimePeer, eigen.get(), ninp, 1);
    g_keep.peers.push_back(std::move(eigen));
  }
}

// Rows around k random points in [-10, 10]^dim with unit spread: blobs with
// structure for the passes to find.
struct Blobs {
  int dim;
  int n;
  int k;
  std::vector<double> values;
  // Points into the buffer of values. Moving a Blobs keeps that buffer, but a copy's rows would
  // still point into the original.
  std::vector<const double*> rows;
};

// Seeding from the three sizes makes a set the same in every run of the program.
Blobs MakeBlobs(int n, int dim, int k) {
  std::mt19937 gen(static_cast<std::uint32_t>(n + dim + k));
  std::uniform_real_distribution<double> where(-10.0, 10.0);
  std::normal_distribution<double> spread;
  Blobs b{dim, n, k, std::vector<double>(static_cast<std::size_t>(n) * dim), {}};
  std::vector<double> points(static_cast<std::size_t>(k) * dim);
  for (double& p : points) p = where(gen);
  for (int r = 0; r < n; ++r) {
    // Each row picks one of the k points at random, so the groups differ in size and a point may
    // get no row at all.
    const auto p = static_cast<std::size_t>(gen() % static_cast<std::uint32_t>(k));
    for (int c = 0; c < dim; ++c) b.values[static_cast<std::size_t>(r) * dim + c] = points[p * dim + c] + spread(gen);
  }
  // Row pointers are taken once values has its final size; resizing it afterwards would leave them
  // dangling.
  for (int r = 0; r < n; ++r) b.rows.push_back(b.values.data() + static_cast<std::size_t>(r) * dim);
  return b;
}

// Set again before each clustering, so that all iterations and both implementations start from the
// same draws.
constexpr std::uint32_t kKMeansSeed = 20240601u;

// Held through pointers because the registered lambdas keep the address of a Blobs while later
// calls to AddKMeans make this vector grow.
std::vector<std::unique_ptr<Blobs>> g_blobs;

// The plain k-means must reach exactly the clustering of KMeansBest from the same
// generator state; checked once per set, before its first timing.
bool SameClustering(const Blobs& b) {
  RandSeed(kKMeansSeed);
  KMeansResult* result = nullptr;
  KMeansBest(b.dim, b.n, b.k, b.rows.data(), &result);
  // The first clustering has advanced the library's generator; without this second seeding the
  // plain version would start from another state.
  RandSeed(kKMeansSeed);
  const PlainClustering plain = PlainKMeansBest(b.dim, b.n, b.k, b.values);
  // The counts are compared first, and a mismatch stops both loops before a centre missing on one
  // side could be indexed. Assignments and coordinates must be equal exactly, with no tolerance.
  bool same = result->ncenter == static_cast<int>(plain.centers.size());
  for (int r = 0; same && r < b.n; ++r) same = result->assign[r] == plain.assign[r];
  for (int i = 0; same && i < result->ncenter; ++i) {
    for (int c = 0; c < b.dim; ++c) same = same && result->centers[i][c] == plain.centers[i][c];
  }
  KMeansFree(result);
  return same;
}

// Compares the two k-means once per set (checked: 0 not yet, 1 same, -1 different);
// a set where they differ is reported as an error instead of timed.
bool SameClusteringOnce(const Blobs& b, int& checked, benchmark::State& state) {
  // Whichever of the set's two benchmarks runs first pays for the comparison, before its timed
  // loop begins; the other one and all repetitions reuse the answer.
  if (checked == 0) checked = SameClustering(b) ? 1 : -1;
  if (checked < 0) state.SkipWithError("the plain k-means reaches another clustering");
  return checked > 0;
}

void AddKMeans(int n, int dim, int k) {
  Blobs* b = g_blobs.emplace_back(std::make_unique<Blobs>(MakeBlobs(n, dim, k))).get();
  const std::string name = "kmeans/" + std::to_string(n) + "x" + std::to_string(dim) + "k" + std::to_string(k) + "/";

  // Shared by both lambdas, which outlive this function, so a local int would not do.
  auto checked = std::make_shared<int>(0);
  // One iteration is one complete KMeansBest, and three repetitions give three separate
  // measurements to take a median from.
  benchmark::RegisterBenchmark((name + "fnn").c_str(),
                               [b, checked](benchmark::State& state) {
                                 if (!SameClusteringOnce(*b, *checked, state)) return;
                                 for (auto _ : state) {
                                   RandSeed(kKMeansSeed);
                                   KMeansResult* r = nullptr;
                                   benchmark::DoNotOptimize(KMeansBest(b->dim, b->n, b->k, b->rows.data(), &r));
                                   // The result is freed inside the loop, so its release is part
                                   // of the measured time; otherwise each iteration would leak
                                   // one.
                                   KMeansFree(r);
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(3);
  benchmark::RegisterBenchmark((name + "plain").c_str(),
                               [b, checked](benchmark::State& state) {
                                 if (!SameClusteringOnce(*b, *checked, state)) return;
                                 for (auto _ : state) {
                                   RandSeed(kKMeansSeed);
                                   benchmark::DoNotOptimize(PlainKMeansBest(b->dim, b->n, b->k, b->values).total);
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(3);
}

// Times loading against merely reading the same file. The file is written once, here, and both
// lambdas carry copies of its path and size.
void AddLoad(const std::string& label, const std::vector<int>& widths) {
  const std::string path = WriteModelFile("load" + label, MlpBlob(MakeMlp(widths, 5)));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::fseek(f, 0, SEEK_END);
  // The position at the end of the file is its size, the length word included; both benchmarks use
  // it for their byte rates.
  const long size = std::ftell(f);
  std::fclose(f);
  const std::string name = "load/" + label + "/";
  benchmark::RegisterBenchmark((name + "fnn").c_str(), [path, size](benchmark::State& state) {
    for (auto _ : state) {
      // This measures restoring and releasing a model. Compilation is not part of it, because a
      // handle compiles at its first evaluation and none happens here.
      FNN_Handle* h = FNN_FromFile(path.c_str());
      if (h == nullptr) state.SkipWithError("model did not load");
      FNN_Delete(h);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
  })->Unit(benchmark::kMicrosecond);
  // The floor: opening the file and reading it whole into a fresh block.
  benchmark::RegisterBenchmark((name + "read").c_str(), [path, size](benchmark::State& state) {
    for (auto _ : state) {
      std::FILE* file = std::fopen(path.c_str(), "rb");
      auto* block = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
      const std::size_t got = std::fread(block, 1, static_cast<std::size_t>(size), file);
      // Using the last byte read keeps the compiler from discarding the block as unused.
      benchmark::DoNotOptimize(block[got - 1]);
      std::free(block);
      std::fclose(file);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
  })->Unit(benchmark::kMicrosecond);
}

// The library's own elementary functions against the C library's, per value over
// an array of arguments: fnn's scalar function, fnn's array form (AVX2 where the
// CPU has it) and libm's scalar function.
void AddElementary(const char* name, double lo, double hi, double (*own)(double), double (*libm)(double),
                   void (*own_avx2)(const double*, double*, std::size_t),
                   void (*own_plain)(const double*, double*, std::size_t)) {
  // The lambdas copy these shared pointers, not the arrays, so the three benchmarks of a group
  // work on the same 4096 arguments and the arrays live as long as the lambdas do.
  auto args = std::make_shared<std::vector<double>>(4096);
  std::mt19937 gen(8);
  std::uniform_real_distribution<double> where(lo, hi);
  for (double& v : *args) v = where(gen);
  auto out = std::make_shared<std::vector<double>>(args->size());
  const std::string group = std::string("elementary/") + name + "/";
  // One iteration handles the whole array, so the item count is iterations times 4096: 10
  // iterations report 40960 values.
  auto per_value = [args](benchmark::State& state) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(args->size()));
  };
  benchmark::RegisterBenchmark((group + "fnn_scalar").c_str(), [=](benchmark::State& state) {
    for (auto _ : state) {
      for (std::size_t i = 0; i < args->size(); ++i) (*out)[i] = own((*args)[i]);
      benchmark::ClobberMemory();
    }
    per_value(state);
  });
  benchmark::RegisterBenchmark((group + "fnn_vector").c_str(), [=](benchmark::State& state) {
    // Chosen when the benchmark runs and outside the timed loop; the AVX2 form must not be called
    // on a CPU without those instructions.
    auto* form = fnn::detail::CpuHasAvx2() ? own_avx2 : own_plain;
    for (auto _ : state) {
      form(args->data(), out->data(), args->size());
      benchmark::ClobberMemory();
    }
    per_value(state);
  });
  benchmark::RegisterBenchmark((group + "libm").c_str(), [=](benchmark::State& state) {
    for (auto _ : state) {
      // Called through a function pointer just like own in the scalar loop above.
      for (std::size_t i = 0; i < args->size(); ++i) (*out)[i] = libm((*args)[i]);
      benchmark::ClobberMemory();
    }
    per_value(state);
  });
}

// Each benchmark seeds its own generator state before the loop, so the order in which they run
// does not change what they draw.
void AddRandom() {
  benchmark::RegisterBenchmark("random/uint32/fnn", [](benchmark::State& state) {
    RandSeed(5489u);
    for (auto _ : state) benchmark::DoNotOptimize(RandUInt32());
  });
  benchmark::RegisterBenchmark("random/uint32/std", [](benchmark::State& state) {
    std::mt19937 engine(5489u);
    for (auto _ : state) benchmark::DoNotOptimize(engine());
  });
  benchmark::RegisterBenchmark("random/normal/fnn", [](benchmark::State& state) {
    RandSeed(5489u);
    for (auto _ : state) benchmark::DoNotOptimize(RandNormal());
  });
  benchmark::RegisterBenchmark("random/normal/std", [](benchmark::State& state) {
    std::mt19937 engine(5489u);
    std::normal_distribution<double> normal;
    for (auto _ : state) benchmark::DoNotOptimize(normal(engine));
  });
}

}  // namespace

}  // namespace fnn::bench

// Registration does the checking: the Add functions build models, compare outputs and register
// timings. Hence all of them must come before the test of g_check_failed, and that test before the
// run.
int main(int argc, char** argv) {
  using namespace fnn::bench;
  // Removes the library's own options from argv; whatever is left over is rejected by the next
  // call.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  for (const auto& widths :
       std::vector<std::vector<int>>{{2, 3, 1}, {8, 16, 1}, {10, 32, 32, 1}, {64, 128, 128, 8}, {256, 512, 512, 16}}) {
    AddMlp("mlp", widths);
  }
  // Only the hidden width changes in this group, which shows how the cost grows with it.
  for (int hidden : {16, 64, 256, 1024}) AddMlp("width", {32, hidden, 1});
  AddRbf(4, 50);
  AddRbf(4, 500);
  // The data sets are generated here even if a filter excludes them, while the costly clustering
  // comparison waits until a benchmark of the set runs.
  AddKMeans(1000, 4, 10);
  AddKMeans(20000, 8, 50);
  AddKMeans(100000, 16, 100);
  // The label is the rough file size: 17 * 640 + 641 * 640 + 641 is 421,761 weights of 8 bytes,
  // about 3.4 MB.
  AddLoad("3MB", {16, 640, 640, 1});
  AddLoad("50MB", {64, 2500, 2500, 1});
  AddElementary(
      "exp", -30.0, 30.0, &fnn::Exp, [](double x) { return std::exp(x); }, &fnn::detail::ExpAvx2,
      &fnn::detail::ExpPlain);
  // The range stays above zero, where the logarithm is defined.
  AddElementary(
      "log", 1e-3, 1e3, &fnn::Log, [](double x) { return std::log(x); }, &fnn::detail::LogAvx2, &fnn::detail::LogPlain);
  AddElementary(
      "atan", -20.0, 20.0, &fnn::Atan, [](double x) { return std::atan(x); }, &fnn::detail::AtanAvx2,
      &fnn::detail::AtanPlain);
  // This range contains the poles near -1.57 and 1.57, so arguments close to them are timed as
  // well.
  AddElementary(
      "tan", -3.0, 3.0, &fnn::Tan, [](double x) { return std::tan(x); }, &fnn::detail::TanAvx2, &fnn::detail::TanPlain);
  AddRandom();

  // A single disagreement suppresses all timings, including those of groups that passed.
  if (g_check_failed) {
    std::fprintf(stderr, "fnn_bench: the implementations disagree; nothing timed\n");
    return 1;
  }
  std::fprintf(stderr, "fnn_bench: every implementation computes the same networks\n");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
