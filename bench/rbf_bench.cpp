// Time of one RBF Predict (ns per call) on a restored network: 8 inputs, 100
// centres, 2 outputs, bias and linear terms, normalised, with and without
// non-identity scalers.
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include <fnn/model.hpp>

namespace fnn {
namespace {

// Packs the model twice with the same calls: the first pass has no target and only yields the
// length that sizes blob, the second writes into it. Both passes must put the same fields, or the
// length would not match. The caller checks the result for null.
std::unique_ptr<Base_FNN> MakeNetwork(int ninp, int noutp, int nbasis, std::int32_t scaler_type) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const int nterm = nbasis + ninp;
  const int nrowlen = nterm + 1;
  std::vector<unsigned char> blob;
  for (int pass = 0; pass < 2; ++pass) {
    PackBuffer out(pass == 0 ? nullptr : static_cast<void*>(blob.data()));
    // Restarts the sequence so that the packed values do not depend on the draws of the sizing
    // pass.
    rng.seed(42);
    out.PutInt(2);
    out.PutInt(100);
    out.PutInt(ninp);
    out.PutInt(noutp);
    for (int i = 0; i < ninp + noutp; ++i) {
      out.PutInt(scaler_type);
      out.PutDouble(0.1);
      out.PutDouble(2.0);
    }
    for (std::int32_t v : {nbasis, 1, 1, 1, 0, 0, 1, 0}) out.PutInt(v);
    out.PutDouble(1.5);
    out.PutDouble(0.0);
    out.PutDouble(0.0);
    out.PutInt(nterm);
    out.PutInt(nrowlen);
    for (int i = 0; i < nbasis * ninp; ++i) out.PutDouble(unit(rng));
    // The widths fall between 0.25 and 0.75, so none is zero or negative.
    for (int i = 0; i < nbasis; ++i) out.PutDouble(0.5 + unit(rng) * 0.25);
    // With 8 inputs, 100 basis functions and 2 outputs nrowlen is 109, so this puts 2 * 109 + 1 =
    // 219 values.
    for (int i = 0; i < noutp * nrowlen + 1; ++i) out.PutDouble(unit(rng));
    if (pass == 0) blob.resize(out.length);
  }
  return std::unique_ptr<Base_FNN>(RestoreFNNFromMem(static_cast<int>(blob.size()), blob.data()));
}

void BM_RbfPredict(benchmark::State& state) {
  const int ninp = 8, noutp = 2, nbasis = 100;
  auto net = MakeNetwork(ninp, noutp, nbasis, static_cast<std::int32_t>(state.range(0)));
  if (!net) {
    state.SkipWithError("network does not restore");
    return;
  }
  // Sized by the restored network and allocated before the loop, so the allocation is not timed.
  std::vector<double> work(static_cast<std::size_t>(net->work_size));
  std::vector<double> x(ninp), y(noutp);
  for (int i = 0; i < ninp; ++i) x[i] = 0.2 + 0.1 * i;
  for (auto _ : state) {
    // The result and y count as used, so the compiler cannot drop the call or its writes.
    benchmark::DoNotOptimize(net->Predict(x.data(), y.data(), work.data(), nullptr));
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// 0: identity scalers, 1: square-root inputs and squared outputs.
BENCHMARK(BM_RbfPredict)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace fnn
