// Arbitrary bytes as a model blob of known length, as the file loader hands it
// over. The pre-check decides: a malformed blob and a well-formed one with bytes
// left over give null (the process goes on), a well-formed one of exactly its
// length restores, writes itself back byte for byte (version as 100) and
// evaluates.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <fnn/model.hpp>

#include "tests/fuzz/fuzz_support.hpp"

namespace fnn {
namespace {

int OneInput(const std::uint8_t* data, std::size_t size) {
  // A length of 0 means "unknown" to the restore: nothing to check against.
  if (size == 0 || size > 0x7fffffff) return 0;
  const int n = static_cast<int>(size);
  // An exact-size copy, so that the sanitizers see any read past the blob.
  std::unique_ptr<std::uint8_t[]> blob(new std::uint8_t[size]);
  std::memcpy(blob.get(), data, size);

  const char* why = nullptr;
  const BlobCheck check = CheckFNNBlob(n, blob.get(), &why);
  if (check == BlobCheck::kMalformed) FUZZ_CHECK(why != nullptr);

  std::unique_ptr<Base_FNN> model(RestoreFNNFromMem(n, blob.get()));
  if (check != BlobCheck::kOk) {
    FUZZ_CHECK(model == nullptr);
    return 0;
  }
  FUZZ_CHECK(model != nullptr);
  FUZZ_CHECK(model->version == 100);
  FUZZ_CHECK(model->fnn_type == fnn_fuzz::LoadInt32(data));

  // The blob written back is the blob read, except for the version word.
  FUZZ_CHECK(model->MemSize() == n);
  std::vector<std::uint8_t> written(size);
  FUZZ_CHECK(model->ToMem(written.data()) == n);
  std::vector<std::uint8_t> expected(data, data + size);
  const std::uint8_t version[4] = {100, 0, 0, 0};
  std::memcpy(expected.data() + 4, version, 4);
  FUZZ_CHECK(written == expected);

  std::vector<double> x(static_cast<std::size_t>(model->GetNinp()));
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.5 + 0.25 * static_cast<double>(i % 8);
  fnn_fuzz::EvaluateTwice(*model, x);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = i % 2 ? -3.0 : 0.0;
  fnn_fuzz::EvaluateTwice(*model, x);
  return 0;
}

}  // namespace
}  // namespace fnn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fnn::OneInput(data, size);
}
