// The model base: scaler arrays and saving to a model file.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <fnn/diag.hpp>
#include <fnn/model.hpp>

#include "model/scaler_internal.hpp"
#include "platform/platform.hpp"

namespace fnn {

void Base_FNN::SetTrainSettings(TrainSettings*) {}

void Base_FNN::SetInputScaler(int i, const Scaler& scaler) {
  if (input_scalers.empty()) ResizeScalers(input_scalers, ninp);
  input_scalers[i] = scaler;
}

void Base_FNN::SetOutputScaler(int i, const Scaler& scaler) {
  if (output_scalers.empty()) ResizeScalers(output_scalers, noutp);
  output_scalers[i] = scaler;
}

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Writes the length word and the blob to a new file; true when every byte was
// written and the file closed without error.
bool WriteModelFile(const char* path, const unsigned char* blob, int size) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  unsigned char word[4];
  unsigned char* cursor = word;
  PackInt(cursor, size);
  bool ok = std::fwrite(word, 1, 4, f) == 4 &&
            std::fwrite(blob, 1, static_cast<std::size_t>(size), f) == static_cast<std::size_t>(size) &&
            std::fflush(f) == 0;
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

}  // namespace

int Base_FNN::ToFile(const char* path) const {
  if (path == nullptr || path[0] == '\0') {
    MsgError("Base_FNN::ToFile - no file name specified\n");
    return -1;
  }
  auto fail = [path]() {
    MsgPrint(3, "Base_FNN::ToFile - write to %s\n", path);
    return -2;
  };
  // The blob is complete before any file is touched.
  int size = MemSize();
  if (size <= 0) return fail();
  std::unique_ptr<unsigned char, decltype(&std::free)> blob(
      static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size))), &std::free);
  if (!blob) return fail();
  if (ToMem(blob.get()) != size) return fail();

  // A temporary file beside the target replaces it only when it is complete, so a
  // failed save leaves the previous file as it was. Renaming ignores the target's
  // own mode: a file that may not be written is refused here, as opening it would.
  if (!platform::MayReplaceFile(path)) return fail();
  static std::atomic<int> counter{0};
  std::string temp = std::string(path) + ".tmp" + std::to_string(platform::ProcessId()) + "." +
                     std::to_string(++counter);
  if (!WriteModelFile(temp.c_str(), blob.get(), size)) {
    std::remove(temp.c_str());
    return fail();
  }
  if (platform::ReplaceFile(temp.c_str(), path) != 0) {
    std::remove(temp.c_str());
    return fail();
  }
  return 0;
}

}  // namespace fnn
