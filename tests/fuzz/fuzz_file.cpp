// Arbitrary bytes written to a model file and loaded through FNN_FromFile. The
// loader reads the length word N and, when the file holds at least N bytes behind
// it, restores those N bytes; a handle must come back exactly when that blob is
// well formed and exactly N bytes long. Every other file, one whose blob has bytes
// left over included, gives null and the process goes on.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <fnn/fnn.h>
#include <fnn/model.hpp>

#include "tests/fuzz/fuzz_support.hpp"

namespace fnn {
namespace {

namespace fs = std::filesystem;

// A folder of this process for the one model file, removed at exit.
class ScratchFile {
 public:
  ScratchFile() {
    std::error_code ec;
    std::random_device random;
    folder_ = fs::temp_directory_path(ec) / ("fnn_fuzz_file_" + std::to_string(random()) +
                                             std::to_string(random()));
    fs::create_directories(folder_, ec);
    path_ = (folder_ / "model.fnn").string();
  }
  ~ScratchFile() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  fs::path folder_;
  std::string path_;
};

int OneInput(const std::uint8_t* data, std::size_t size) {
  static ScratchFile scratch;

  bool loadable = false;
  if (size >= 4) {
    const std::int64_t n = fnn_fuzz::LoadInt32(data);
    // A length word of 0 would mean "unknown" to the pre-check; the loader
    // refuses it (and any length below a header) before restoring.
    if (n > 0 && n <= static_cast<std::int64_t>(size) - 4) {
      loadable = CheckFNNBlob(static_cast<int>(n), data + 4, nullptr) == BlobCheck::kOk;
    }
  }

  std::FILE* f = std::fopen(scratch.path().c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
  FUZZ_CHECK(std::fclose(f) == 0);

  FNN_Handle* handle = FNN_FromFile(scratch.path().c_str());
  FUZZ_CHECK((handle != nullptr) == loadable);
  if (handle == nullptr) return 0;

  // The blob's counts decide the array sizes the host passes.
  const int ninp = fnn_fuzz::LoadInt32(data + 4 + 8);
  const int noutp = fnn_fuzz::LoadInt32(data + 4 + 12);
  std::vector<double> x(static_cast<std::size_t>(ninp), 1.0);
  std::vector<double> y(static_cast<std::size_t>(noutp), 0.0);
  std::vector<double> offsets(static_cast<std::size_t>(noutp), 0.25);
  const int status = FNN_PredictEx(handle, ninp, x.data(), noutp, y.data(), offsets.data());
  FUZZ_CHECK(status == 0 || status == -1);
  FUZZ_CHECK(FNN_PredictEx(handle, ninp + 1, x.data(), noutp, y.data(), offsets.data()) == -2);
  FUZZ_CHECK(FNN_PredictEx(handle, ninp, x.data(), noutp + 1, y.data(), offsets.data()) == -3);
  FNN_Delete(handle);
  return 0;
}

}  // namespace
}  // namespace fnn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fnn::OneInput(data, size);
}
