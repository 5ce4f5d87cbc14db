// The eight exported entry points. No C++ exception crosses this boundary: every
// entry point turns one into the null handle or the status -1.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include <fnn/fnn.h>
#include <fnn/api.hpp>
#include <fnn/compiled.hpp>
#include <fnn/evaluator.hpp>
#include <fnn/model.hpp>

#include "api/handle.hpp"

namespace fnn {
namespace {

// Wraps a restored model in a handle; null when there is no model or the handle
// cannot be had (the model is then released).
FNN_Handle* Load(const char* path) {
  try {
    std::unique_ptr<Base_FNN> model = LoadModel(path);
    if (!model) return nullptr;
    return new FNN_Handle(std::move(model));
  } catch (...) {
    return nullptr;
  }
}

int32_t Predict(FNN_Handle* handle, int32_t ninp, const double* x, int32_t noutp, double* y,
                const double* offsets) {
  if (handle == nullptr) return -1;
  if (ninp != handle->ninp) return -2;
  if (noutp != handle->noutp) return -3;
  // Every model has at least one input and one output, so a null array can never
  // hold them: refused instead of read or written.
  if (x == nullptr || y == nullptr) return -1;
  try {
    return handle->evaluator().Predict(x, y, offsets);
  } catch (...) {
    return -1;
  }
}

}  // namespace

std::size_t TrimToCString(const char* buffer, std::size_t length, char* destination) {
  std::size_t kept = length;
  while (kept > 0 && buffer[kept - 1] == ' ') --kept;
  if (kept > 0) std::memcpy(destination, buffer, kept);
  destination[kept] = '\0';
  return kept;
}

}  // namespace fnn

extern "C" {

FNN_API FNN_Handle* FNN_FromFile(const char* path) { return fnn::Load(path); }

FNN_API int32_t FNN_Predict(FNN_Handle* handle, int32_t ninp, const double* x, int32_t noutp,
                            double* y) {
  return fnn::Predict(handle, ninp, x, noutp, y, nullptr);
}

FNN_API int32_t FNN_PredictEx(FNN_Handle* handle, int32_t ninp, const double* x, int32_t noutp,
                              double* y, const double* offsets) {
  return fnn::Predict(handle, ninp, x, noutp, y, offsets);
}

FNN_API void FNN_Delete(FNN_Handle* handle) { delete handle; }

FNN_API FNN_Handle* FNN_FROMFILE(const char* name, size_t length) {
  if (name == nullptr) length = 0;
  if (length == SIZE_MAX) return nullptr;  // length + 1 would wrap around
  // A host's buffer of length characters may hold no terminator: the name is
  // copied before use.
  std::unique_ptr<char, decltype(&std::free)> copy(static_cast<char*>(std::malloc(length + 1)),
                                                   &std::free);
  if (!copy) return nullptr;
  if (length > 0) {
    fnn::TrimToCString(name, length, copy.get());
  } else {
    copy.get()[0] = '\0';
  }
  return fnn::Load(copy.get());
}

FNN_API int64_t FNN_PREDICT(FNN_Handle* const* handle_ref, const int32_t* ninp, const double* x,
                            const int32_t* noutp, double* y) {
  if (handle_ref == nullptr || *handle_ref == nullptr) return -1;
  if (ninp == nullptr || noutp == nullptr) return -1;
  return fnn::Predict(*handle_ref, *ninp, x, *noutp, y, nullptr);
}

FNN_API int64_t FNN_PREDICTEX(FNN_Handle* const* handle_ref, const int32_t* ninp, const double* x,
                              const int32_t* noutp, double* y, const double* offsets) {
  if (handle_ref == nullptr || *handle_ref == nullptr) return -1;
  if (ninp == nullptr || noutp == nullptr) return -1;
  return fnn::Predict(*handle_ref, *ninp, x, *noutp, y, offsets);
}

FNN_API void FNN_DELETE(FNN_Handle* const* handle_ref) {
  if (handle_ref == nullptr) return;
  FNN_Delete(*handle_ref);
}

}  // extern "C"
