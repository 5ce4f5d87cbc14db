// The whole C++ interface of fnn: what a trainer includes.
#ifndef FNN_FNN_HPP_
#define FNN_FNN_HPP_

#include <fnn/fnn.h>

#include <fnn/api.hpp>
#include <fnn/cluster.hpp>
#include <fnn/compiled.hpp>
#include <fnn/diag.hpp>
#include <fnn/elementary.hpp>
#include <fnn/evaluator.hpp>
#include <fnn/loss.hpp>
#include <fnn/mlp.hpp>
#include <fnn/model.hpp>
#include <fnn/random.hpp>
#include <fnn/rbf.hpp>
#include <fnn/table.hpp>
#include <fnn/thread_pool.hpp>
#include <fnn/train_settings.hpp>
#include <fnn/trainer.hpp>
#include <fnn/util.hpp>

#endif  // FNN_FNN_HPP_
