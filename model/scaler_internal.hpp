// Scaler allocation for constructors that report a failure in their own words.
#ifndef FNN_MODEL_SCALER_INTERNAL_HPP_
#define FNN_MODEL_SCALER_INTERNAL_HPP_

#include <fnn/model.hpp>

namespace fnn {

// As NewScalers (n default records, released with free), but null when the memory
// cannot be had.
Scaler* TryNewScalers(int n);

}  // namespace fnn

#endif  // FNN_MODEL_SCALER_INTERNAL_HPP_
