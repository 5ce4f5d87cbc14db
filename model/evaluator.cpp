// Owning loaders and the evaluator.
#include <fnn/evaluator.hpp>

#include <cstddef>
#include <stdexcept>
#include <utility>

#include "model/restore_internal.hpp"

namespace fnn {

std::unique_ptr<Base_FNN> LoadModel(const char* path) {
  return std::unique_ptr<Base_FNN>(RestoreFNNFromFile(path));
}

std::unique_ptr<Base_FNN> LoadModel(const void* blob, int size) {
  return std::unique_ptr<Base_FNN>(RestoreFNNFromMem(size, blob));
}

std::unique_ptr<Base_FNN> LoadModel(const char* path, std::string* why_not) {
  std::string reason;
  std::unique_ptr<Base_FNN> model(RestoreFromFile(path, &reason));
  if (why_not != nullptr) *why_not = model ? std::string() : std::move(reason);
  return model;
}

std::unique_ptr<Base_FNN> LoadModel(const void* blob, int size, std::string* why_not) {
  std::string reason;
  std::unique_ptr<Base_FNN> model(RestoreFromMem(size, blob, &reason));
  if (why_not != nullptr) *why_not = model ? std::string() : std::move(reason);
  return model;
}

Evaluator::Evaluator(std::shared_ptr<const Base_FNN> model) : model_(std::move(model)) {
  if (!model_) throw std::invalid_argument("fnn::Evaluator: null model");
  Fit();
}

void Evaluator::Fit() {
  std::size_t need = model_->work_size > 0 ? static_cast<std::size_t>(model_->work_size) : 0;
  // One more than needed, so that data() is never null for an empty model.
  if (work_.size() < need + 1) work_.assign(need + 1, 0.0);
}

int Evaluator::Predict(const double* x, double* y, const double* offsets) {
  Fit();
  return model_->Predict(x, y, work_.data(), offsets);
}

int Evaluator::Gradient(const double* dy, double* dparam, double* dx) {
  Fit();
  return model_->Gradient(dy, work_.data(), dparam, dx);
}

}  // namespace fnn
