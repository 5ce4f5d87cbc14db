// Owning loaders and the evaluator.
#include <fnn/evaluator.hpp>

#include <cstddef>
#include <stdexcept>
#include <utility>

#include "model/restore_internal.hpp"

namespace fnn {

// Takes ownership of the raw pointer the loader returns; a failed load gives an empty pointer, not
// an exception of its own.
std::unique_ptr<Base_FNN> LoadModel(const char* path) {
  return std::unique_ptr<Base_FNN>(RestoreFNNFromFile(path));
}

std::unique_ptr<Base_FNN> LoadModel(const void* blob, int size) {
  return std::unique_ptr<Base_FNN>(RestoreFNNFromMem(size, blob));
}

std::unique_ptr<Base_FNN> LoadModel(const char* path, std::string* why_not) {
  std::string reason;
  std::unique_ptr<Base_FNN> model(RestoreFromFile(path, &reason));
  // Success clears the caller's string, so a reason from an earlier failed load cannot linger.
  if (why_not != nullptr) *why_not = model ? std::string() : std::move(reason);
  return model;
}

std::unique_ptr<Base_FNN> LoadModel(const void* blob, int size, std::string* why_not) {
  std::string reason;
  std::unique_ptr<Base_FNN> model(RestoreFromMem(size, blob, &reason));
  if (why_not != nullptr) *why_not = model ? std::string() : std::move(reason);
  return model;
}

// Each constructor sets one of model_ and compiled_ and leaves the other null; the other methods
// branch on compiled_.
Evaluator::Evaluator(std::shared_ptr<const Base_FNN> model) : model_(std::move(model)) {
  if (!model_) throw std::invalid_argument("fnn::Evaluator: null model");
  Fit();
}

Evaluator::Evaluator(std::shared_ptr<const CompiledModel> model) : compiled_(std::move(model)) {
  if (!compiled_) throw std::invalid_argument("fnn::Evaluator: null model");
  Fit();
}

const Base_FNN& Evaluator::model() const {
  if (!model_) throw std::logic_error("fnn::Evaluator: an evaluator of a compiled model holds no network");
  return *model_;
}

// Grows work_ when it is too small and never shrinks it: a work_size of 40 gives 41 values, and a
// later 30 keeps them. Growing zeroes the whole buffer. The network paths call this before every
// use, so a work_size that has grown since construction is covered.
void Evaluator::Fit() {
  std::size_t need = 0;
  if (compiled_) {
    need = compiled_->work_size();
  } else if (model_->work_size > 0) {
    need = static_cast<std::size_t>(model_->work_size);
  }
  // One more than needed, so that data() is never null for an empty model.
  if (work_.size() < need + 1) work_.assign(need + 1, 0.0);
}

// Writes into the shared work_, so concurrent callers need an evaluator each.
int Evaluator::Predict(const double* x, double* y, const double* offsets) {
  if (compiled_) return compiled_->Predict(x, y, work_.data(), offsets);
  Fit();
  return model_->Predict(x, y, work_.data(), offsets);
}

int Evaluator::PredictRows(const double* x, std::size_t rows, double* y, std::int32_t* status, const double* offsets,
                           bool offsets_per_row) {
  if (compiled_) return compiled_->PredictRows(x, rows, y, status, work_.data(), offsets, offsets_per_row);
  Fit();
  const std::size_t ni = static_cast<std::size_t>(model_->ninp);
  const std::size_t no = static_cast<std::size_t>(model_->noutp);
  int first_failure = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    // With 2 outputs and offsets per row, row 3 takes offsets[6] and offsets[7]; otherwise every
    // row takes the same offsets.
    const double* off = offsets == nullptr ? nullptr : offsets_per_row ? offsets + r * no : offsets;
    const int s = model_->Predict(x + r * ni, y + r * no, work_.data(), off);
    if (status != nullptr) status[r] = s;
    // A failed row does not stop the loop. Row results 0, -3, -5 return -3, and status, when
    // given, holds all three.
    if (s != 0 && first_failure == 0) first_failure = s;
  }
  return first_failure;
}

// Hands the network the same work_ that Predict was given; after PredictRows that is the buffer as
// used for the last row.
int Evaluator::Gradient(const double* dy, double* dparam, double* dx) {
  if (compiled_) throw std::logic_error("fnn::Evaluator: a compiled model has no gradient");
  Fit();
  return model_->Gradient(dy, work_.data(), dparam, dx);
}

}  // namespace fnn
