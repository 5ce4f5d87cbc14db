// Valid networks of the seed corpus (every activation code, scaler type and RBF
// flag combination) fed arbitrary inputs and offsets through the C interface.
// Promises checked: the status is 0 or -1 (RBF: 0); FNN_PredictEx without
// offsets equals FNN_Predict, and with offsets adds each offset to the written
// output; an output left unwritten stays so in both; evaluating again on the
// same handle gives the same bits; wrong counts give -2 / -3 and touch nothing.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <fnn/fnn.h>

#include "tests/fuzz/fuzz_support.hpp"
#include "tools/make_corpus/corpus_models.hpp"

namespace fnn {
namespace {

namespace fs = std::filesystem;
using fnn_fuzz::Bits;

// The corpus models, each loaded once through a model file into a handle that
// lives as long as the process.
struct Loaded {
  std::vector<fnn_corpus::CorpusModel> models;
  std::vector<FNN_Handle*> handles;

  Loaded() : models(fnn_corpus::CorpusModels()) {
    std::error_code ec;
    std::random_device random;
    const fs::path folder = fs::temp_directory_path(ec) /
                            ("fnn_fuzz_predict_" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(folder, ec);
    for (const auto& model : models) {
      const std::string path = (folder / (model.name + ".fnn")).string();
      const std::vector<unsigned char> bytes = fnn_corpus::ModelFile(model.blob);
      std::FILE* f = std::fopen(path.c_str(), "wb");
      FUZZ_CHECK(f != nullptr);
      FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
      FUZZ_CHECK(std::fclose(f) == 0);
      FNN_Handle* handle = FNN_FromFile(path.c_str());
      if (handle == nullptr) std::fprintf(stderr, "corpus model %s does not load\n", model.name.c_str());
      FUZZ_CHECK(handle != nullptr);
      handles.push_back(handle);
    }
    fs::remove_all(folder, ec);
  }
  ~Loaded() {
    for (FNN_Handle* handle : handles) FNN_Delete(handle);
  }
};

// Two distinct quiet NaNs: an output still holding its sentinel after both of
// two calls was not written.
constexpr std::uint64_t kSentinelA = 0x7ff8dead0000beefULL;
constexpr std::uint64_t kSentinelB = 0x7ff8beef0000deadULL;

double FromBits(std::uint64_t u) {
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

int OneInput(const std::uint8_t* data, std::size_t size) {
  static Loaded loaded;
  const fnn_corpus::PredictInput input = fnn_corpus::DecodePredictInput(data, size, loaded.models);
  const fnn_corpus::CorpusModel& model = loaded.models[input.model];
  FNN_Handle* handle = loaded.handles[input.model];
  const int ninp = model.ninp;
  const int noutp = model.noutp;
  const auto nout = static_cast<std::size_t>(noutp);
  const bool rbf = model.blob[0] == 2;

  std::vector<double> plain_a(nout, FromBits(kSentinelA));
  std::vector<double> plain_b(nout, FromBits(kSentinelB));
  const int status = FNN_Predict(handle, ninp, input.x.data(), noutp, plain_a.data());
  FUZZ_CHECK(status == 0 || status == -1);
  if (rbf) FUZZ_CHECK(status == 0);
  FUZZ_CHECK(FNN_Predict(handle, ninp, input.x.data(), noutp, plain_b.data()) == status);

  std::vector<bool> written(nout);
  for (std::size_t j = 0; j < nout; ++j) {
    const bool kept_a = Bits(plain_a[j]) == kSentinelA;
    const bool kept_b = Bits(plain_b[j]) == kSentinelB;
    written[j] = !(kept_a && kept_b);
    if (written[j]) FUZZ_CHECK(Bits(plain_a[j]) == Bits(plain_b[j]));
    // Only an MLP whose inputs could not be scaled leaves its outputs alone.
    if (!written[j]) FUZZ_CHECK(!rbf && status == -1);
  }

  const double* offsets = input.with_offsets ? input.offsets.data() : nullptr;
  for (int round = 0; round < 2; ++round) {
    std::vector<double> y(nout, FromBits(kSentinelA));
    FUZZ_CHECK(FNN_PredictEx(handle, ninp, input.x.data(), noutp, y.data(), offsets) == status);
    for (std::size_t j = 0; j < nout; ++j) {
      if (!written[j]) {
        FUZZ_CHECK(Bits(y[j]) == kSentinelA);
      } else if (offsets == nullptr) {
        FUZZ_CHECK(Bits(y[j]) == Bits(plain_a[j]));
      } else {
        const double expected = offsets[j] + plain_a[j];
        if (std::isnan(expected)) {
          FUZZ_CHECK(std::isnan(y[j]));
        } else {
          FUZZ_CHECK(Bits(y[j]) == Bits(expected));
        }
      }
    }
  }

  std::vector<double> untouched(nout, FromBits(kSentinelB));
  std::vector<double> x_long(input.x);
  x_long.push_back(0.0);
  FUZZ_CHECK(FNN_PredictEx(handle, ninp + 1, x_long.data(), noutp, untouched.data(), offsets) == -2);
  FUZZ_CHECK(FNN_Predict(handle, ninp, input.x.data(), noutp - 1, untouched.data()) == -3);
  for (double v : untouched) FUZZ_CHECK(Bits(v) == kSentinelB);
  return 0;
}

}  // namespace
}  // namespace fnn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fnn::OneInput(data, size);
}
