// The record behind the opaque FNN_Handle of the C interface.
#ifndef FNN_API_HANDLE_HPP_
#define FNN_API_HANDLE_HPP_

#include <memory>
#include <optional>
#include <utility>

#include <fnn/fnn.h>
#include <fnn/compiled.hpp>
#include <fnn/evaluator.hpp>
#include <fnn/model.hpp>

// A handle is an evaluator of the compiled model with its own zero-filled work
// buffer, so that one handle serves one thread at a time. The restored network is
// compiled at the handle's first evaluation (a load stays as fast as the restore)
// and then released: nothing changes a handle's model.
struct FNN_Handle {
  explicit FNN_Handle(std::unique_ptr<fnn::Base_FNN> network)
      : ninp(network->ninp), noutp(network->noutp), network_(std::move(network)) {}

  // The evaluator, compiling the network first when this is the first call.
  // Throws what Compile throws (the handle then stays as it was).
  fnn::Evaluator& evaluator() {
    if (!evaluator_) {
      evaluator_.emplace(fnn::Compile(*network_));
      network_.reset();
    }
    return *evaluator_;
  }

  const int ninp;   // inputs of the model
  const int noutp;  // outputs of the model

 private:
  std::unique_ptr<fnn::Base_FNN> network_;  // until the first evaluation
  std::optional<fnn::Evaluator> evaluator_;
};

#endif  // FNN_API_HANDLE_HPP_
