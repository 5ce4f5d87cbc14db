// The compiled model: an immutable, evaluation-only form of a network.
//
// Compile takes a restored or trained network and copies its parameters into one
// contiguous block laid out for the vector paths (the weights of eight neurons
// side by side, input by input, so that one row needs no transpose; many rows go
// through the same block with rows side by side in the lanes). Nothing can change
// a compiled model, so no copy goes stale: a network changed afterwards (trained,
// edited through ParamPtr, re-scaled) is compiled again.
//
// Results: every row's outputs and status have exactly the bits the network's own
// Predict gives, on every path (plain, AVX2, AVX-512) and for any number of rows,
// because each sum still runs bias first and then the inputs in index order with no
// fused multiply-add. Only the work buffer differs: a compiled model leaves nothing
// in it for a gradient (Evaluator::Gradient needs an evaluator of the network).
//
// Threads: a compiled model is read-only, so any number of threads may evaluate
// it at once, each with its own work buffer (an Evaluator holds one).
#ifndef FNN_COMPILED_HPP_
#define FNN_COMPILED_HPP_

#include <cstddef>
#include <cstdint>
#include <memory>

#include <fnn/model.hpp>

namespace fnn {

class CompiledModel {
 public:
  virtual ~CompiledModel() = default;
  CompiledModel(const CompiledModel&) = delete;
  CompiledModel& operator=(const CompiledModel&) = delete;

  std::int32_t fnn_type() const noexcept { return fnn_type_; }  // kModelMLP or kModelRBF
  int ninp() const noexcept { return ninp_; }
  int noutp() const noexcept { return noutp_; }
  // Doubles of scratch Predict and PredictRows need (any number of rows).
  std::size_t work_size() const noexcept { return work_size_; }

  // Evaluates ninp raw inputs x into noutp raw outputs y, using work (work_size()
  // doubles), adding offsets[j] to y[j] when offsets is not null. Returns the
  // status the network's Predict returns (for an MLP -1 when an input lies outside
  // its scaler's domain, y then left as it was; -1 when an output's unscaling
  // failed).
  [[nodiscard]] virtual int Predict(const double* x, double* y, double* work, const double* offsets) const = 0;

  // Evaluates rows rows: x holds rows * ninp inputs (row after row), y gets rows *
  // noutp outputs. status (when not null) gets each row's status; offsets is
  // null, one row of noutp values added to every row, or (offsets_per_row) rows *
  // noutp values. Each row has exactly the bits Predict gives it. Runs on the
  // calling thread. Returns 0 when every row gave 0, else the first non-zero
  // row status.
  [[nodiscard]] virtual int PredictRows(const double* x, std::size_t rows, double* y, std::int32_t* status,
                                        double* work, const double* offsets, bool offsets_per_row) const = 0;

 protected:
  CompiledModel(std::int32_t type, int ninp, int noutp, std::size_t work_size)
      : fnn_type_(type), ninp_(ninp), noutp_(noutp), work_size_(work_size) {}

 private:
  std::int32_t fnn_type_;
  int ninp_;
  int noutp_;
  std::size_t work_size_;
};

// Compiles a finished MLP or RBF network. Throws std::invalid_argument for a
// network of another kind or one not yet finished (a layer missing, a layer's
// inputs differing from the previous layer's neurons), std::bad_alloc when the
// memory cannot be had. The network is only read.
[[nodiscard]] std::shared_ptr<const CompiledModel> Compile(const Base_FNN& network);

}  // namespace fnn

#endif  // FNN_COMPILED_HPP_
