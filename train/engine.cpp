// The shared training loop.
#include "train/engine_internal.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <fnn/compiled.hpp>
#include <fnn/elementary.hpp>
#include <fnn/loss.hpp>
#include <fnn/mlp.hpp>
#include <fnn/random.hpp>
#include <fnn/rbf.hpp>
#include <fnn/thread_pool.hpp>

#include "loss/class_loss_rows.hpp"
#include "mlp/mlp_chunk.hpp"
#include "mlp/mlp_compiled.hpp"
#include "train/optimizer_step.hpp"
#include "util/elementary.hpp"
#include "util/number_text.hpp"

namespace fnn {

namespace {

// A model the evaluators share without owning it: the trainer owns the model
// and outlives them.
std::shared_ptr<const Base_FNN> Borrow(const Base_FNN& model) {
  return std::shared_ptr<const Base_FNN>(std::shared_ptr<const Base_FNN>(), &model);
}

int ChunkCount(std::size_t rows, std::size_t chunk_rows) {
  return static_cast<int>((rows + chunk_rows - 1) / chunk_rows);
}

}  // namespace

std::size_t ChunkRows(int batch) {
  const std::size_t b = batch > 0 ? static_cast<std::size_t>(batch) : 1;
  return std::max<std::size_t>(kChunkRows, (b + kMostChunks - 1) / kMostChunks);
}

int StepThreads(int threads, std::size_t rows, std::size_t chunks, double chunk_work) noexcept {
  // ThreadsFor's bar is kMinWorkPerThread: the work is counted in its units.
  const int by_work = ThreadsFor(threads, chunks, chunk_work * (kMinWorkPerThread / kStepWorkPerThread));
  const std::size_t by_rows = std::max<std::size_t>(1, rows / kStepRowsPerThread);
  return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(by_work), by_rows));
}

void PredictRows(const Base_FNN& model, const DataSet& data, int threads, double* out) {
  const std::size_t n = data.rows();
  if (n == 0) throw TrainError("the data hold no rows");
  const int most = ResolveThreads(threads);
  // The model as it is now, compiled once for every worker: its rows go side by
  // side with each row's bits. One evaluator per worker, made when the worker
  // first gets rows.
  const std::shared_ptr<const CompiledModel> compiled = Compile(model);
  std::vector<std::unique_ptr<Evaluator>> evaluators(static_cast<std::size_t>(most));
  std::vector<std::int32_t> status(n);
  std::atomic<std::size_t> refused{n};  // the first refused row
  const std::size_t nout = static_cast<std::size_t>(model.noutp);
  ForRowRanges(n, most, RowWork(model), [&](std::size_t first, std::size_t last, int w) {
    std::unique_ptr<Evaluator>& evaluator = evaluators[static_cast<std::size_t>(w)];
    if (!evaluator) evaluator = std::make_unique<Evaluator>(compiled);
    (void)evaluator->PredictRows(data.inputs(first), last - first, out + first * nout, status.data() + first);
    for (std::size_t r = first; r < last; ++r) {
      if (status[r] != 0) {
        std::size_t seen = refused.load();
        while (r < seen && !refused.compare_exchange_weak(seen, r)) {
        }
        break;
      }
    }
  });
  if (refused.load() != n) {
    throw TrainError("row " + std::to_string(refused.load()) + ": a value lies outside the domain of its scaler");
  }
}

double RowWork(const Base_FNN& model) {
  double work = static_cast<double>(model.nparam) + static_cast<double>(model.ninp) + static_cast<double>(model.noutp);
  if (const auto* rbf = dynamic_cast<const RBF_FNN*>(&model)) {
    // The distances to every centre come before the weighted sums.
    work += static_cast<double>(rbf->nbasis) * (static_cast<double>(model.ninp) + 2);
  }
  return work;
}

void CheckCommonSettings(const DataSet& data, const CommonSettings& s) {
  auto fail = [](const std::string& what) { throw TrainError(what); };
  if (data.ninp < 1 || data.ninp > 999) fail("the number of inputs must lie in 1 .. 999");
  if (data.noutp < 1 || data.noutp > 999) fail("the number of outputs must lie in 1 .. 999");
  const std::size_t n = data.rows();
  if (data.x.size() != n * static_cast<std::size_t>(data.ninp) ||
      data.y.size() != n * static_cast<std::size_t>(data.noutp)) {
    fail("the data set's input and target arrays disagree in their row counts");
  }
  if (n < 2) fail("training needs at least 2 rows");
  if (n > 0x7fffffff) fail("too many rows");
  for (std::size_t r = 0; r < n; ++r) {
    for (int i = 0; i < data.ninp; ++i) {
      if (!std::isfinite(data.inputs(r)[i])) {
        fail("row " + std::to_string(r) + ", input " + std::to_string(i) + " is not finite");
      }
    }
    for (int j = 0; j < data.noutp; ++j) {
      if (!std::isfinite(data.targets(r)[j])) {
        fail("row " + std::to_string(r) + ", output " + std::to_string(j) + " is not finite");
      }
    }
  }
  if (s.epochs < 1) fail("epochs must be at least 1");
  if (s.batch < 1) fail("batch must be at least 1");
  if (!(s.rate > 0) || !std::isfinite(s.rate)) fail("rate must be a positive number");
  if (!(s.decay >= 0) || !(s.rate * s.decay < 1)) fail("decay must be >= 0 with rate * decay below 1");
  if (s.loss < LOSS_SQUARED || s.loss > LOSS_PSEUDO_HUBER) fail("loss must be one of the kinds 0 .. 3");
  if ((s.loss == LOSS_HUBER || s.loss == LOSS_PSEUDO_HUBER) && (!(s.loss_param > 0) || !std::isfinite(s.loss_param))) {
    fail("loss-param must be a positive number for the Huber losses");
  }
  if (!(s.valid >= 0 && s.valid < 1)) fail("valid must lie in 0 .. 1 (1 excluded)");
  if (s.patience < 0) fail("patience must be >= 0");
  if (!(s.tol >= 0) || !std::isfinite(s.tol)) fail("tol must be a number >= 0");
  if (s.threads < 0 || s.threads > kMaxThreads) fail("threads must lie in 0 .. 256 (0: one per core)");
  if (s.task != Task::kRegression && s.task != Task::kClassification) fail("task must be regression or classification");
  if (s.task == Task::kClassification) {
    if (data.noutp != 1) fail("classification takes one target column of class labels");
    (void)ClassCount(data);  // checks every label
    for (Transform t : s.output_transforms) {
      if (t != Transform::kNone) fail("a class label column takes no transform");
    }
  }
  if (s.input_transforms.size() > static_cast<std::size_t>(data.ninp)) fail("more input transforms than inputs");
  if (s.output_transforms.size() > static_cast<std::size_t>(data.noutp)) {
    fail("more output transforms than outputs");
  }
}

void StepModel(Base_FNN& model, const double* step, double rate, double decay) {
  if (auto* mlp = dynamic_cast<MLP_FNN*>(&model)) {
    mlp->Step(step, rate, decay);
  } else if (auto* rbf = dynamic_cast<RBF_FNN*>(&model)) {
    rbf->Step(step, rate, decay);
  } else {
    throw TrainError("a parameter step needs an MLP or RBF network");
  }
}

Split SplitRows(std::size_t rows, double valid_fraction, RandomGenerator& generator) {
  std::vector<std::int32_t> order(rows);
  for (std::size_t i = 0; i < rows; ++i) order[i] = static_cast<std::int32_t>(i);
  generator.Shuffle(static_cast<std::int32_t>(rows), order.data());
  std::size_t nvalid = static_cast<std::size_t>(std::floor(valid_fraction * static_cast<double>(rows) + 0.5));
  if (nvalid >= rows) nvalid = rows - 1;
  Split split;
  split.valid.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(nvalid));
  split.train.assign(order.begin() + static_cast<std::ptrdiff_t>(nvalid), order.end());
  std::sort(split.valid.begin(), split.valid.end());
  std::sort(split.train.begin(), split.train.end());
  return split;
}

constexpr int kMostClasses = 999;

std::vector<int> Labels(const DataSet& data) {
  std::vector<int> labels(data.rows());
  for (std::size_t r = 0; r < data.rows(); ++r) {
    const double v = data.targets(r)[0];
    if (!(v >= 0 && v < kMostClasses) || v != std::floor(v)) {
      throw TrainError("row " + std::to_string(r) + ": a class label must be a whole number 0 .. " +
                       std::to_string(kMostClasses - 1));
    }
    labels[r] = static_cast<int>(v);
  }
  return labels;
}

int ClassCount(const DataSet& data) {
  int most = -1;
  for (int label : Labels(data)) most = std::max(most, label);
  if (most < 1) throw TrainError("classification needs at least 2 classes (labels 0 and 1 at least)");
  return most + 1;
}

Split SplitRowsByClass(const std::vector<int>& labels, int classes, double valid_fraction, RandomGenerator& generator) {
  const std::size_t rows = labels.size();
  std::vector<std::int32_t> order(rows);
  for (std::size_t i = 0; i < rows; ++i) order[i] = static_cast<std::int32_t>(i);
  generator.Shuffle(static_cast<std::int32_t>(rows), order.data());
  std::vector<std::size_t> count(static_cast<std::size_t>(classes), 0), taken(static_cast<std::size_t>(classes), 0);
  for (int label : labels) ++count[static_cast<std::size_t>(label)];
  std::vector<std::size_t> quota(static_cast<std::size_t>(classes));
  for (std::size_t c = 0; c < quota.size(); ++c) {
    const std::size_t q = static_cast<std::size_t>(std::floor(valid_fraction * static_cast<double>(count[c]) + 0.5));
    quota[c] = count[c] == 0 ? 0 : std::min(q, count[c] - 1);
  }
  Split split;
  for (std::int32_t r : order) {
    const std::size_t c = static_cast<std::size_t>(labels[static_cast<std::size_t>(r)]);
    if (taken[c] < quota[c]) {
      ++taken[c];
      split.valid.push_back(r);
    } else {
      split.train.push_back(r);
    }
  }
  std::sort(split.valid.begin(), split.valid.end());
  std::sort(split.train.begin(), split.train.end());
  return split;
}

namespace {

Transform TransformOf(const std::vector<Transform>& list, int i) {
  return static_cast<std::size_t>(i) < list.size() ? list[static_cast<std::size_t>(i)] : Transform::kNone;
}

const char* TransformName(Transform t) { return t == Transform::kLog ? "logarithm" : "square root"; }

// Fits one column: the transform, then mean and standard deviation over the
// training rows. Every row, validation rows too, must lie in the transform's
// domain.
Scaler FitColumn(const DataSet& data, const Split& split, bool output, int column, Transform t) {
  const std::size_t n = data.rows();
  auto value = [&](std::size_t r) { return output ? data.targets(r)[column] : data.inputs(r)[column]; };
  Scaler scaler{static_cast<std::int32_t>(t), 0.0, 1.0};
  const char* what = output ? "output " : "input ";
  if (t != Transform::kNone) {
    for (std::size_t r = 0; r < n; ++r) {
      if (!(value(r) > 0)) {
        // %g, not to_string's fixed six decimals, which print a small negative value as -0.000000.
        char shown[32];
        FormatNumber(value(r), 17, shown, sizeof shown);  // as %.17g, without the locale
        throw TrainError(std::string(what) + std::to_string(column) + ": the " + TransformName(t) +
                         " transform needs values above 0, row " + std::to_string(r) + " holds " + shown);
      }
    }
  }
  auto transformed = [&](std::size_t r) {
    const double v = value(r);
    return t == Transform::kLog ? fnn::Log(v) : t == Transform::kSqrt ? fnn::math::Sqrt(v) : v;
  };
  double mean = 0;
  for (std::int32_t r : split.train) mean += transformed(static_cast<std::size_t>(r));
  mean /= static_cast<double>(split.train.size());
  double ss = 0;
  for (std::int32_t r : split.train) {
    const double d = transformed(static_cast<std::size_t>(r)) - mean;
    ss += d * d;
  }
  const double sd = fnn::math::Sqrt(ss / static_cast<double>(split.train.size()));
  // Finite values can still overflow their mean or spread (values near 1e200 and
  // beyond); a scale of 1 would then train on them raw and only diverge later.
  if (!std::isfinite(mean) || !std::isfinite(sd)) {
    throw TrainError(std::string(what) + std::to_string(column) +
                     ": its values are too large to standardise (their mean or spread overflows); rescale the column");
  }
  scaler.offset = mean;
  scaler.scale = sd > 0 && std::isfinite(sd) ? sd : 1.0;
  return scaler;
}

}  // namespace

FittedScalers FitScalers(const DataSet& data, const Split& split, const CommonSettings& settings) {
  FittedScalers fitted;
  for (int i = 0; i < data.ninp; ++i) {
    fitted.inputs.push_back(FitColumn(data, split, false, i, TransformOf(settings.input_transforms, i)));
  }
  for (int j = 0; j < data.noutp; ++j) {
    // Class labels are not values: the outputs they train are taken as they are.
    fitted.outputs.push_back(settings.task == Task::kClassification
                                 ? Scaler{static_cast<std::int32_t>(Transform::kNone), 0.0, 1.0}
                                 : FitColumn(data, split, true, j, TransformOf(settings.output_transforms, j)));
  }
  return fitted;
}

namespace {

// A classifier's rows' losses taken together (ClassLossRows): each row's
// label, its loss, and the values between the steps.
struct ClassLossBuffers {
  std::vector<int> labels;
  std::vector<double> loss, work;
};

// One worker's buffers. An MLP network takes its chunks through the chunk passes
// (rows side by side, the per-row bits); other kinds row after row.
struct Worker {
  explicit Worker(const Base_FNN& model)
      : evaluator(Borrow(model)),
        y(static_cast<std::size_t>(model.noutp)),
        dy(static_cast<std::size_t>(model.noutp)),
        dparam(static_cast<std::size_t>(model.nparam)),
        dx(static_cast<std::size_t>(model.ninp)) {
    if (const auto* mlp = dynamic_cast<const MLP_FNN*>(&model)) chunk = std::make_unique<mlp::ChunkPass>(*mlp);
  }
  Evaluator evaluator;
  std::vector<double> y, dy, dparam, dx;
  std::unique_ptr<mlp::ChunkPass> chunk;
  std::vector<const double*> chunk_x;  // the chunk's input rows
  std::vector<double> chunk_y, chunk_dy;
  std::vector<int> chunk_status;
  ClassLossBuffers class_loss;
};

// The chunks one pass takes together on one thread: at most kPassChunks, and
// their rows times the widest layer at most kPassValues (a layer of 64 neurons
// takes four chunks of 8 rows, one of 128 two: wider passes ran slower).
constexpr std::size_t kPassChunks = 4;
constexpr std::size_t kPassValues = 2048;

class Loop {
 public:
  Loop(Base_FNN& model, const DataSet& data, const CommonSettings& settings)
      : model_(model),
        data_(data),
        nparam_(static_cast<std::size_t>(model.nparam)),
        noutp_(static_cast<std::size_t>(model.noutp)),
        loss_{settings.loss, settings.loss_param},
        threads_(ResolveThreads(settings.threads)),
        row_work_(RowWork(model)),
        classify_(settings.task == Task::kClassification) {
    for (int k = 0; k < model.nparam; ++k) params_.push_back(model.ParamPtr(k));
    if (classify_) {
      labels_ = Labels(data);
    } else {
      // Outputs without transforms: the derivative of each one's scaling, as
      // ScaleWithDerivative forms it (1 / scale).
      bool identity = true;
      for (const Scaler& sc : model.output_scalers) {
        identity = identity && sc.type != kScaleSqrt && sc.type != kScaleLog && sc.type != kScaleSquare;
      }
      if (identity) {
        for (std::size_t j = 0; j < noutp_; ++j) unscaled_slope_.push_back(1.0 / model.output_scalers[j].scale);
      }
      // Targets in scaled units, where the loss is taken.
      scaled_targets_.resize(data.y.size());
      for (std::size_t r = 0; r < data.rows(); ++r) {
        for (std::size_t j = 0; j < noutp_; ++j) {
          model.output_scalers[j].ScaleWithDerivative(data.targets(r)[j], &scaled_targets_[r * noutp_ + j], nullptr);
        }
      }
    }
    chunk_rows_ = ChunkRows(settings.batch);
    if (const auto* mlp = dynamic_cast<const MLP_FNN*>(&model)) {
      std::size_t widest = 1;
      for (int l = 0; l < mlp->nlayer; ++l) {
        const MLP_Layer& layer = *mlp->layers[static_cast<std::size_t>(l)];
        widest = std::max({widest, static_cast<std::size_t>(layer.nin), static_cast<std::size_t>(layer.nneuron)});
      }
      pass_chunks_ = std::clamp<std::size_t>(kPassValues / (widest * chunk_rows_), 1, kPassChunks);
    }
    const std::size_t most_chunks =
        static_cast<std::size_t>(ChunkCount(static_cast<std::size_t>(settings.batch), chunk_rows_));
    chunk_grad_.assign(most_chunks * nparam_, 0.0);
    chunk_loss_.assign(std::max<std::size_t>(most_chunks, 1), 0.0);
  }

  std::size_t nparam() const { return nparam_; }

  // Mean loss per value over rows[first, first + count), and into grad the
  // gradient of the mean loss per row by every parameter (when grad is not null).
  double Batch(const std::int32_t* rows, std::size_t count, double* grad) {
    if (grad == nullptr) return Loss(rows, count);
    const int nchunk = ChunkCount(count, chunk_rows_);
    if (chunk_loss_.size() < static_cast<std::size_t>(nchunk)) chunk_loss_.resize(static_cast<std::size_t>(nchunk));
    if (grad != nullptr && chunk_grad_.size() < static_cast<std::size_t>(nchunk) * nparam_) {
      chunk_grad_.resize(static_cast<std::size_t>(nchunk) * nparam_);
    }
    std::atomic<bool> refused{false};
    // A training row costs its forward pass, its backward pass and the sum of
    // its gradient; a chunk is worth sharing only when a thread gets enough.
    const double chunk_work = static_cast<double>(chunk_rows_) * row_work_ * 3.0;
    const int use = StepThreads(threads_, count, static_cast<std::size_t>(nchunk), chunk_work);
    while (workers_.size() < static_cast<std::size_t>(std::max(use, 1))) workers_.emplace_back(model_);
    if (use <= 1 && workers_.front().chunk != nullptr) {
      // On one thread the batch's chunks go through the passes together, each
      // chunk's gradient still its own total (from +0: the passes write them).
      // A few chunks a pass, as many as keep its buffers in the cache.
      const std::size_t pass_rows = chunk_rows_ * pass_chunks_;
      for (std::size_t first = 0; first < count; first += pass_rows) {
        ChunkPassBatch(workers_.front(), rows, first, std::min(count - first, pass_rows), refused);
      }
    } else {
      RunChunks(rows, count, nchunk, use, grad, refused);
    }
    if (refused) throw TrainError("the model refused a training row (a value outside its scaler's domain)");
    double loss = 0;
    for (int c = 0; c < nchunk; ++c) loss += chunk_loss_[static_cast<std::size_t>(c)];
    if (grad != nullptr) {
      // Each parameter's sum runs over the chunks in chunk order; the
      // parameters are shared out in slices, which changes no sum. A step whose
      // chunks stayed on the calling thread sums them there too, where they are
      // in its cache.
      const double n = static_cast<double>(count);
      const int sum_threads = std::min(
          use, ThreadsFor(threads_, nparam_, static_cast<double>(nchunk) > 1 ? static_cast<double>(nchunk) : 0.0));
      const std::size_t slices = sum_threads > 1 ? static_cast<std::size_t>(sum_threads) * 4 : 1;
      const std::size_t per_slice = (nparam_ + slices - 1) / slices;
      WorkerPool::Shared().Run(static_cast<int>(slices), sum_threads, [&](int slice, int) {
        const std::size_t first = static_cast<std::size_t>(slice) * per_slice;
        const std::size_t last = std::min(nparam_, first + per_slice);
        if (first >= last) return;
        MeanOfChunks(chunk_grad_.data(), nparam_, nchunk, first, last, n, grad);
      });
    }
    // Classification: the mean log-loss per row; regression: the mean loss per value.
    return loss / (static_cast<double>(count) * (classify_ ? 1.0 : static_cast<double>(noutp_)));
  }

  // The chunks of a batch shared out among use workers, each chunk's loss and
  // gradient its own.
  void RunChunks(const std::int32_t* rows, std::size_t count, int nchunk, int use, double* grad,
                 std::atomic<bool>& refused) {
    WorkerPool::Shared().Run(nchunk, use, [&](int c, int w) {
      Worker& wk = workers_[static_cast<std::size_t>(w)];
      double* g = grad != nullptr ? chunk_grad_.data() + static_cast<std::size_t>(c) * nparam_ : nullptr;
      double loss = 0;
      const std::size_t first = static_cast<std::size_t>(c) * chunk_rows_;
      const std::size_t last = std::min(count, first + chunk_rows_);
      if (wk.chunk != nullptr && g != nullptr) {
        // The pass writes the chunk's gradient from +0.
        ChunkPassBatch(wk, rows, first, last - first, refused);
        return;
      }
      if (g != nullptr) std::fill(g, g + nparam_, 0.0);
      for (std::size_t i = first; i < last; ++i) {
        const std::size_t r = static_cast<std::size_t>(rows[i]);
        if (wk.evaluator.Predict(data_.inputs(r), wk.y.data()) != 0) refused = true;
        AddRowLoss(r, wk.y.data(), wk.dy.data(), loss);
        if (g != nullptr) {
          (void)wk.evaluator.Gradient(wk.dy.data(), wk.dparam.data(), wk.dx.data());
          for (std::size_t k = 0; k < nparam_; ++k) g[k] += wk.dparam[k];
        }
      }
      chunk_loss_[static_cast<std::size_t>(c)] = loss;
    });
  }

  // The count rows of the batch from rows[first] (first a multiple of the chunk
  // rows) through one worker's chunk passes at once: the rows' outputs are those
  // of a pass per chunk, each chunk's loss is summed from 0 in row order and each
  // chunk's gradient is summed from +0 into its own total (written, not added
  // to), so the chunks' figures are those of a pass per chunk.
  void ChunkPassBatch(Worker& wk, const std::int32_t* batch_rows, std::size_t first, std::size_t count,
                      std::atomic<bool>& refused) {
    const std::int32_t* rows = batch_rows + first;
    const std::size_t first_chunk = first / chunk_rows_;
    wk.chunk_x.resize(count);
    wk.chunk_y.resize(count * noutp_);
    wk.chunk_dy.resize(count * noutp_);
    wk.chunk_status.resize(count);
    for (std::size_t i = 0; i < count; ++i) wk.chunk_x[i] = data_.inputs(static_cast<std::size_t>(rows[i]));
    wk.chunk->Forward(wk.chunk_x.data(), count, wk.chunk_y.data(), wk.chunk_status.data());
    if (classify_) ClassRowLosses(rows, count, wk.chunk_y.data(), wk.chunk_dy.data(), wk.class_loss);
    for (std::size_t from = 0, c = first_chunk; from < count; from += chunk_rows_, ++c) {
      const std::size_t last = std::min(count, from + chunk_rows_);
      double loss = 0;
      for (std::size_t i = from; i < last; ++i) {
        if (wk.chunk_status[i] != 0) refused = true;
        if (classify_) {
          loss += wk.class_loss.loss[i];
        } else if (!unscaled_slope_.empty()) {
          // Scalers without a transform: AddRowLoss's steps, written out.
          const std::size_t r = static_cast<std::size_t>(rows[i]);
          const double* y = wk.chunk_y.data() + i * noutp_;
          double* dy = wk.chunk_dy.data() + i * noutp_;
          for (std::size_t j = 0; j < noutp_; ++j) {
            const Scaler& sc = model_.output_scalers[j];
            double slope = 0;
            loss += loss_.Value(scaled_targets_[r * noutp_ + j], (y[j] - sc.offset) / sc.scale, &slope);
            dy[j] = slope * unscaled_slope_[j];
          }
        } else {
          AddRowLoss(static_cast<std::size_t>(rows[i]), wk.chunk_y.data() + i * noutp_, wk.chunk_dy.data() + i * noutp_,
                     loss);
        }
      }
      chunk_loss_[c] = loss;
    }
    wk.chunk->Backward(wk.chunk_dy.data(), chunk_rows_, chunk_grad_.data() + first_chunk * nparam_, nparam_, true);
  }

  // Classification: into b.loss[i] the loss of data row rows[i] with the logits
  // z + i * noutp_, and into dy + i * noutp_ its gradient by them (when dy is
  // not null), every row's as AddRowLoss gives it.
  void ClassRowLosses(const std::int32_t* rows, std::size_t count, const double* z, double* dy,
                      ClassLossBuffers& b) const {
    b.labels.resize(count);
    b.loss.resize(count);
    for (std::size_t i = 0; i < count; ++i) b.labels[i] = labels_[static_cast<std::size_t>(rows[i])];
    ClassLossRows(z, count, static_cast<int>(noutp_), b.labels.data(), b.loss.data(), dy, b.work);
  }

  // Adds the loss of data row r with outputs y into loss (a value at a time, in
  // output order) and puts its gradient by the outputs into dy.
  void AddRowLoss(std::size_t r, const double* y, double* dy, double& loss) const {
    if (classify_) {
      // The outputs are logits (identity scalers): one for two classes, else one per class.
      if (noutp_ == 1) {
        loss += LogisticLoss(y[0], static_cast<double>(labels_[r]), dy);
      } else {
        loss += SoftmaxLoss(y, static_cast<int>(noutp_), labels_[r], dy);
      }
      return;
    }
    for (std::size_t j = 0; j < noutp_; ++j) {
      double scaled = 0, derivative = 0, slope = 0;
      model_.output_scalers[j].ScaleWithDerivative(y[j], &scaled, &derivative);
      loss += loss_.Value(scaled_targets_[r * noutp_ + j], scaled, &slope);
      dy[j] = slope * derivative;
    }
  }

  // The mean loss of Batch without a gradient: the rows' outputs come from the
  // compiled model, many rows side by side in blocks of their own (each row's
  // bits are Predict's), and the losses are then summed exactly as Batch sums
  // them, chunk by chunk in row order and the chunks in order.
  double Loss(const std::int32_t* rows, std::size_t count) {
    constexpr std::size_t kBlockRows = 256;
    // An MLP network is compiled once and its weights copied in again at each
    // pass; another kind is compiled at each pass.
    std::shared_ptr<const CompiledModel> compiled;
    if (const auto* mlp = dynamic_cast<const MLP_FNN*>(&model_)) {
      if (repacked_ == nullptr) {
        repacked_ = std::make_unique<mlp::RepackedMlp>(*mlp);
      } else {
        repacked_->Refresh();
      }
      compiled = repacked_->compiled();
    } else {
      compiled = Compile(model_);
    }
    const std::size_t ninp = static_cast<std::size_t>(model_.ninp);
    predicted_.resize(count * noutp_);
    std::vector<std::int32_t>& status = loss_status_;
    status.assign(count, 0);
    const int nblocks = ChunkCount(count, kBlockRows);
    const int use =
        ThreadsFor(threads_, static_cast<std::size_t>(nblocks), static_cast<double>(kBlockRows) * row_work_);
    auto gather = [&](std::size_t first, std::size_t n, std::vector<double>& x) {
      x.resize(n * ninp);
      for (std::size_t i = 0; i < n; ++i) {
        const double* from = data_.inputs(static_cast<std::size_t>(rows[first + i]));
        std::copy(from, from + ninp, x.begin() + static_cast<std::ptrdiff_t>(i * ninp));
      }
    };
    if (use <= 1) {
      // On the calling thread: one evaluator and one block of rows kept between passes.
      if (loss_evaluator_ == nullptr || loss_evaluator_->compiled() != compiled) {
        loss_evaluator_ = std::make_unique<Evaluator>(compiled);
      }
      for (std::size_t first = 0; first < count; first += kBlockRows) {
        const std::size_t n = std::min(count, first + kBlockRows) - first;
        gather(first, n, loss_rows_);
        (void)loss_evaluator_->PredictRows(loss_rows_.data(), n, predicted_.data() + first * noutp_,
                                           status.data() + first);
      }
    } else {
      WorkerPool::Shared().Run(nblocks, use, [&](int b, int) {
        const std::size_t first = static_cast<std::size_t>(b) * kBlockRows;
        const std::size_t n = std::min(count, first + kBlockRows) - first;
        std::vector<double> x;
        gather(first, n, x);
        Evaluator evaluator(compiled);
        (void)evaluator.PredictRows(x.data(), n, predicted_.data() + first * noutp_, status.data() + first);
      });
    }
    for (std::int32_t st : status) {
      if (st != 0) throw TrainError("the model refused a training row (a value outside its scaler's domain)");
    }
    const int nchunk = ChunkCount(count, chunk_rows_);
    // The outputs are logits, as in Batch.
    if (classify_) ClassRowLosses(rows, count, predicted_.data(), nullptr, valid_loss_);
    double total = 0;
    for (int c = 0; c < nchunk; ++c) {
      double loss = 0;
      const std::size_t first = static_cast<std::size_t>(c) * chunk_rows_;
      const std::size_t last = std::min(count, first + chunk_rows_);
      for (std::size_t i = first; i < last; ++i) {
        const std::size_t r = static_cast<std::size_t>(rows[i]);
        if (classify_) {
          loss += valid_loss_.loss[i];
          continue;
        }
        for (std::size_t j = 0; j < noutp_; ++j) {
          double scaled = 0, derivative = 0, slope = 0;
          model_.output_scalers[j].ScaleWithDerivative(predicted_[i * noutp_ + j], &scaled, &derivative);
          loss += loss_.Value(scaled_targets_[r * noutp_ + j], scaled, &slope);
        }
      }
      total += loss;
    }
    // Classification: the mean log-loss per row; regression: the mean loss per value.
    return total / (static_cast<double>(count) * (classify_ ? 1.0 : static_cast<double>(noutp_)));
  }

  void Save(std::vector<double>& into) const {
    into.resize(nparam_);
    for (std::size_t k = 0; k < nparam_; ++k) into[k] = *params_[k];
  }
  void Restore(const std::vector<double>& from) {
    for (std::size_t k = 0; k < nparam_; ++k) *params_[k] = from[k];
  }
  bool AllFinite() const {
    for (double* p : params_) {
      if (!std::isfinite(*p)) return false;
    }
    return true;
  }

 private:
  Base_FNN& model_;
  const DataSet& data_;
  std::size_t nparam_;
  std::size_t noutp_;
  LossFunction loss_;
  std::size_t chunk_rows_ = kChunkRows;
  std::size_t pass_chunks_ = 1;  // on one thread, the chunks of a pass
  int threads_;                  // the most threads a batch may use
  double row_work_;              // multiply-adds of one row's forward pass
  std::vector<Worker> workers_;  // one per worker of the pool that has had rows
  std::vector<double*> params_;
  bool classify_ = false;
  std::vector<int> labels_;  // classification: each row's class
  std::vector<double> scaled_targets_;
  std::vector<double> unscaled_slope_;  // regression with identity output scalers: 1 / scale each
  std::vector<double> chunk_grad_;
  std::vector<double> chunk_loss_;
  std::vector<double> predicted_;  // the outputs Loss computes, row after row
  std::unique_ptr<mlp::RepackedMlp> repacked_;  // Loss's compiled MLP network
  std::unique_ptr<Evaluator> loss_evaluator_;   // Loss's on the calling thread
  std::vector<double> loss_rows_;               // Loss's block of input rows there
  std::vector<std::int32_t> loss_status_;       // Loss's rows' statuses
  ClassLossBuffers valid_loss_;    // Loss's rows' losses (a classifier's)
};

[[noreturn]] void Diverged(int epoch) {
  throw TrainError("training diverged at epoch " + std::to_string(epoch) +
                   ": a parameter or the loss is no longer finite (try a smaller rate)");
}

}  // namespace

double RowsLoss(Base_FNN& model, const DataSet& data, const std::vector<std::int32_t>& rows,
                const CommonSettings& settings) {
  if (rows.empty()) return 0.0;
  CommonSettings one = settings;
  one.threads = 1;
  Loop loop(model, data, one);
  return loop.Batch(rows.data(), rows.size(), nullptr);
}

void RunTraining(Base_FNN& model, const DataSet& data, const Split& split, const CommonSettings& settings,
                 const LoopSettings& loop_settings, RandomGenerator& generator, TrainReport* report) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  Loop loop(model, data, settings);
  const std::size_t nparam = loop.nparam();
  const bool has_valid = !split.valid.empty();
  const bool watch_train = !has_valid && settings.stop_on_train_loss;
  double best_train = 0.0;  // without validation rows: the lowest training loss so far

  std::vector<double> grad(nparam), step(nparam), m(nparam, 0.0), v(nparam, 0.0), best;
  const double beta1 = 0.9, beta2 = 0.999, epsilon = 1e-8;
  double beta1_t = 1.0, beta2_t = 1.0;

  double best_loss = has_valid ? loop.Batch(split.valid.data(), split.valid.size(), nullptr) : 0.0;
  int best_epoch = 0;
  loop.Save(best);
  int since_best = 0;
  bool stopped_early = false;
  bool interrupted = false;
  int epoch = 0;
  auto stop_asked = [&] { return settings.stop != nullptr && settings.stop->load(std::memory_order_relaxed); };

  std::vector<std::int32_t> order = split.train;
  const std::size_t batch = static_cast<std::size_t>(settings.batch);
  while (epoch < settings.epochs) {
    if (stop_asked()) {
      interrupted = stopped_early = true;
      break;
    }
    ++epoch;
    generator.Shuffle(static_cast<std::int32_t>(order.size()), order.data());
    double train_sum = 0;
    for (std::size_t first = 0; first < order.size(); first += batch) {
      const std::size_t count = std::min(batch, order.size() - first);
      train_sum += loop.Batch(order.data() + first, count, grad.data()) * static_cast<double>(count);
      if (loop_settings.optimizer == Optimizer::kAdam) {
        beta1_t *= beta1;
        beta2_t *= beta2;
        const AdamStepConstants c{beta1, beta2, 1 - beta1_t, 1 - beta2_t, settings.rate, epsilon};
        AdamStep(c, 0, nparam, grad.data(), m.data(), v.data(), step.data());
      } else {
        for (std::size_t k = 0; k < nparam; ++k) {
          m[k] = loop_settings.momentum * m[k] - settings.rate * grad[k];
          step[k] = m[k];
        }
      }
      StepModel(model, step.data(), settings.rate, settings.decay);
      if (stop_asked()) {
        interrupted = true;
        break;
      }
    }
    if (interrupted) {
      // The epoch is cut short: its weights are not judged, the best so far are kept.
      --epoch;
      if (!has_valid) best_epoch = epoch;
      stopped_early = true;
      break;
    }
    const double train_loss = train_sum / static_cast<double>(order.size());
    if (!std::isfinite(train_loss) || !loop.AllFinite()) Diverged(epoch);
    const double valid_loss = has_valid ? loop.Batch(split.valid.data(), split.valid.size(), nullptr) : train_loss;
    if (!std::isfinite(valid_loss)) Diverged(epoch);
    if (has_valid ? valid_loss < best_loss - settings.tol
                  : !watch_train || epoch == 1 || train_loss < best_train - settings.tol) {
      best_loss = valid_loss;
      best_epoch = epoch;
      since_best = 0;
      if (has_valid) loop.Save(best);
    } else if (!has_valid) {
      // The last weights are kept: the epoch counts as the best one so far.
      best_epoch = epoch;
      ++since_best;
    } else {
      ++since_best;
    }
    if (!has_valid && (epoch == 1 || train_loss < best_train)) best_train = train_loss;
    bool go_on = true;
    if (settings.progress) {
      Progress p;
      p.epoch = epoch;
      p.train_loss = train_loss;
      p.valid_loss = valid_loss;
      p.best_epoch = best_epoch;
      p.seconds = seconds();
      p.member = loop_settings.member;
      p.members = loop_settings.members;
      go_on = settings.progress(p);
    }
    if (!go_on || ((has_valid || watch_train) && settings.patience > 0 && since_best >= settings.patience)) {
      stopped_early = epoch < settings.epochs || !go_on;
      if (!go_on) interrupted = true;
      break;
    }
  }
  if (has_valid) loop.Restore(best);
  if (!loop.AllFinite()) Diverged(epoch);
  // The losses seen during an epoch are those of the weights before each step:
  // the last step can still carry finite weights to an infinite loss, so the
  // kept weights are judged by their own losses.
  const double final_train = loop.Batch(split.train.data(), split.train.size(), nullptr);
  const double final_valid = has_valid ? loop.Batch(split.valid.data(), split.valid.size(), nullptr) : final_train;
  if (!std::isfinite(final_train) || !std::isfinite(final_valid)) {
    throw TrainError("training diverged at epoch " + std::to_string(has_valid ? best_epoch : epoch) +
                     ": the kept weights give a " + (std::isfinite(final_train) ? "validation" : "training") +
                     " loss that is not finite (try a smaller rate)");
  }
  if (report != nullptr) {
    report->epochs = epoch;
    report->best_epoch = best_epoch;
    report->untrained_members = best_epoch == 0 ? 1 : 0;
    report->train_loss = final_train;
    report->valid_loss = final_valid;
    report->train_rows = split.train.size();
    report->valid_rows = split.valid.size();
    report->stopped_early = stopped_early;
    report->interrupted = interrupted;
    report->seconds = seconds();
    report->valid_indices = split.valid;
  }
}

}  // namespace fnn
