// The model base: scaler arrays and saving to a model file.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include <fnn/diag.hpp>
#include <fnn/model.hpp>

#include "model/reason_internal.hpp"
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

int Base_FNN::ToFile(const char* path) const { return Save(path, nullptr); }

int Base_FNN::ToFile(const char* path, std::string* why_not) const {
  std::string reason;
  const int status = Save(path, &reason);
  if (why_not != nullptr) *why_not = status == 0 ? std::string() : std::move(reason);
  return status;
}

int Base_FNN::Save(const char* path, std::string* why_not) const {
  if (path == nullptr || path[0] == '\0') {
    FNN_REPORT_TEXT(why_not, "Base_FNN::ToFile - no file name specified\n");
    return -1;
  }
  auto fail = [path, why_not]() {
    FNN_REPORT(why_not, "Base_FNN::ToFile - write to %s\n", LoggedName(path).c_str());
    return -2;
  };
  // The file's bytes are complete before any file is touched: the length word,
  // then the blob.
  int size = MemSize();
  if (size <= 0) return fail();
  const std::size_t file_size = static_cast<std::size_t>(size) + 4;
  std::unique_ptr<unsigned char, decltype(&std::free)> bytes(
      static_cast<unsigned char*>(std::malloc(file_size)), &std::free);
  if (!bytes) return fail();
  unsigned char* cursor = bytes.get();
  PackInt(cursor, size);
  if (ToMem(cursor) != size) return fail();

  // A new file beside the target replaces it only when it is complete and on the
  // disk, so a failed or killed save leaves the previous file as it was; the new
  // file is created exclusively, so a link planted at its name is never followed.
  if (platform::ReplaceFileContents(path, bytes.get(), file_size) != 0) return fail();
  return 0;
}

}  // namespace fnn
