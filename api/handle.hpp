// The record behind the opaque FNN_Handle of the C interface.
#ifndef FNN_API_HANDLE_HPP_
#define FNN_API_HANDLE_HPP_

#include <fnn/fnn.h>
#include <fnn/model.hpp>

struct FNN_Handle {
  fnn::Base_FNN* model;  // owned
  double* work;     // model->work_size doubles (calloc), owned
};

#endif  // FNN_API_HANDLE_HPP_
