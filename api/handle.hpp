// The record behind the opaque FNN_Handle of the C interface.
#ifndef FNN_API_HANDLE_HPP_
#define FNN_API_HANDLE_HPP_

#include <memory>
#include <utility>

#include <fnn/fnn.h>
#include <fnn/compiled.hpp>
#include <fnn/evaluator.hpp>
#include <fnn/model.hpp>

// A handle is an evaluator: the compiled model together with its own zero-filled
// work buffer, so that one handle serves one thread at a time. The restored
// network is released once compiled: nothing changes a handle's model.
struct FNN_Handle {
  explicit FNN_Handle(std::shared_ptr<const fnn::CompiledModel> model) : evaluator(std::move(model)) {}

  fnn::Evaluator evaluator;
};

#endif  // FNN_API_HANDLE_HPP_
