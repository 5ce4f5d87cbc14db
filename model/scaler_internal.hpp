// Scaler arrays of the builders, whose failures end the process.
#ifndef FNN_MODEL_SCALER_INTERNAL_HPP_
#define FNN_MODEL_SCALER_INTERNAL_HPP_

#include <vector>

#include <fnn/model.hpp>

namespace fnn {

// Makes scalers n default records (none for n <= 0). Memory that cannot be had
// ends the process with "NewScalers out of memory\n", as NewScalers does.
void ResizeScalers(std::vector<Scaler>& scalers, int n);

}  // namespace fnn

#endif  // FNN_MODEL_SCALER_INTERNAL_HPP_
