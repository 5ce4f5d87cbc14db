// Owning loaders and the evaluator: the C++ way to restore a model and evaluate it.
//
// A model is read-only while it is evaluated, so one model may serve any number of
// threads; each thread evaluates through its own Evaluator, which holds the work
// buffer Predict and Gradient need. An Evaluator itself serves one thread at a time.
//
// An evaluator of a network (Base_FNN) follows the network as it changes (the
// trainer's evaluators do); an evaluator of a compiled model (fnn/compiled.hpp)
// evaluates that immutable form, the faster one, and has no gradient.
#ifndef FNN_EVALUATOR_HPP_
#define FNN_EVALUATOR_HPP_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fnn/compiled.hpp>
#include <fnn/model.hpp>

namespace fnn {

// Loads a model file as RestoreFNNFromFile does (the per-user folder fallback
// included). Returns the model, or null with the reason logged at level 3.
[[nodiscard]] std::unique_ptr<Base_FNN> LoadModel(const char* path);

// Builds a model from a blob of size bytes (the blob stays the caller's) as
// RestoreFNNFromMem does. Returns the model, or null with the reason logged.
[[nodiscard]] std::unique_ptr<Base_FNN> LoadModel(const void* blob, int size);

// The loads with the reason handed back: the model, or null with the reason in
// *why_not (one line without a newline, the text the forms above would log at
// level 3, e.g. "RestoreFNNFromFile - unable to open m.fnn"). Nothing is logged
// or counted, so a host learns why without reading the process-wide log and any
// number of threads may load at once. *why_not is emptied on success; a null
// why_not only drops the reason.
[[nodiscard]] std::unique_ptr<Base_FNN> LoadModel(const char* path, std::string* why_not);
[[nodiscard]] std::unique_ptr<Base_FNN> LoadModel(const void* blob, int size, std::string* why_not);

// A model (shared, read-only) together with its own work buffer.
class Evaluator {
 public:
  // The model must not be null (std::invalid_argument); the evaluator keeps it
  // alive.
  explicit Evaluator(std::shared_ptr<const Base_FNN> model);
  // The same for a compiled model.
  explicit Evaluator(std::shared_ptr<const CompiledModel> model);

  // The network; an evaluator of a compiled model throws std::logic_error.
  const Base_FNN& model() const;
  // The network, or null for an evaluator of a compiled model.
  const std::shared_ptr<const Base_FNN>& shared_model() const noexcept { return model_; }
  // The compiled model, or null for an evaluator of a network.
  const std::shared_ptr<const CompiledModel>& compiled() const noexcept { return compiled_; }
  int ninp() const noexcept { return compiled_ ? compiled_->ninp() : model_->ninp; }
  int noutp() const noexcept { return compiled_ ? compiled_->noutp() : model_->noutp; }
  // Trainable parameters of the network (0 for a compiled model).
  int nparam() const noexcept { return compiled_ ? 0 : model_->nparam; }

  // Evaluates ninp raw inputs x into noutp raw outputs y, adding offsets[j] to
  // y[j] when offsets is not null. Returns the model's status (0, or negative).
  [[nodiscard]] int Predict(const double* x, double* y, const double* offsets = nullptr);

  // Evaluates rows rows on the calling thread: x holds rows * ninp inputs, y gets
  // rows * noutp outputs, status (when not null) each row's status; offsets is
  // null, one row of noutp values for every row, or (offsets_per_row) one row per
  // row. Each row gets the bits Predict gives it; a compiled model evaluates
  // several rows side by side. Returns 0, or the first non-zero row status.
  [[nodiscard]] int PredictRows(const double* x, std::size_t rows, double* y, std::int32_t* status = nullptr,
                                const double* offsets = nullptr, bool offsets_per_row = false);

  // Backward pass over what the last Predict of this evaluator left: dy holds
  // d(loss)/d(raw output) (noutp values); dparam (nparam) and dx (ninp) are
  // overwritten. Returns the model's status. An evaluator of a compiled model
  // throws std::logic_error.
  [[nodiscard]] int Gradient(const double* dy, double* dparam, double* dx);

  // The work buffer (at least the model's work_size doubles).
  double* work() noexcept { return work_.data(); }

 private:
  // Grows the buffer when the model asks for more than it holds (a network
  // finished after the evaluator was made); no allocation otherwise.
  void Fit();

  std::shared_ptr<const Base_FNN> model_;          // null for a compiled model
  std::shared_ptr<const CompiledModel> compiled_;  // null for a network
  std::vector<double> work_;
};

}  // namespace fnn

#endif  // FNN_EVALUATOR_HPP_
