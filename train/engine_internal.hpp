// The training loop both network kinds share: scalers fitted from the training
// rows, the random split, mini-batches summed in a fixed order over threads,
// Adam or SGD steps through the model's Update, and early stopping.
#ifndef FNN_TRAIN_ENGINE_INTERNAL_HPP_
#define FNN_TRAIN_ENGINE_INTERNAL_HPP_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <fnn/evaluator.hpp>
#include <fnn/loss.hpp>
#include <fnn/random.hpp>
#include <fnn/trainer.hpp>

namespace fnn {

// Rows of a mini-batch summed together before the partial sums are added in
// chunk order: at least kChunkRows, more for batches above kMostChunks chunks
// (which bounds the partial-sum buffers to kMostChunks parameter vectors). The
// chunk size follows from the batch setting alone, so the sums do not depend on
// how many threads share the chunks.
constexpr int kChunkRows = 8;
constexpr int kMostChunks = 64;
std::size_t ChunkRows(int batch);

// A training step shares its chunks only where every thread gets at least
// kStepRowsPerThread rows and kStepWorkPerThread units of work (ThreadsFor's
// units): each thread also reads every weight the step before changed and hands
// back a gradient vector per chunk, a cost that grows with the parameters as the
// work does, so a step of few rows loses by sharing whatever the network
// (bench/README.md gives the sweep these follow from).
constexpr std::size_t kStepRowsPerThread = 64;
constexpr double kStepWorkPerThread = 1000000.0;

// The threads a training step of `rows` rows in `chunks` chunks of chunk_work
// units each uses when `threads` (after ResolveThreads) are allowed; at least 1.
int StepThreads(int threads, std::size_t rows, std::size_t chunks, double chunk_work) noexcept;

// Evaluates model on every row of data into out (rows * noutp raw outputs), the
// rows shared out over up to `threads` threads of the shared pool (0: one per
// core) where they are worth it. Throws TrainError naming the first row the
// model refuses, ThreadStartError as the pool does.
void PredictRows(const Base_FNN& model, const DataSet& data, int threads, double* out);

// Checks settings both kinds share; throws TrainError naming the field.
void CheckCommonSettings(const DataSet& data, const CommonSettings& settings);

// Scaler records fitted from rows: per column, the mean and standard deviation of
// the transformed training values (a constant column gets scale 1).
struct FittedScalers {
  std::vector<Scaler> inputs;
  std::vector<Scaler> outputs;
};

// The random split of the rows into training and validation rows; draws from
// generator.
struct Split {
  std::vector<std::int32_t> train;  // row indices, in data order
  std::vector<std::int32_t> valid;  // row indices, in data order
};
Split SplitRows(std::size_t rows, double valid_fraction, RandomGenerator& generator);
// The same for class labels (one per row, 0 .. classes - 1): one shuffle of all
// rows, then of each class the first round(fraction * its rows) in shuffled
// order are held out, at most all of its rows but one.
Split SplitRowsByClass(const std::vector<int>& labels, int classes, double valid_fraction, RandomGenerator& generator);

// The class count of a classification data set (one more than the largest
// label) and each row's label; throws TrainError for a label that is not a whole
// number 0 .. 998 and for fewer than 2 classes.
int ClassCount(const DataSet& data);
std::vector<int> Labels(const DataSet& data);

// Fits the scalers from the training rows; throws TrainError when a transform
// meets a value outside its domain in any row.
FittedScalers FitScalers(const DataSet& data, const Split& split, const CommonSettings& settings);

// How parameters move.
enum class Optimizer { kAdam, kSgd };

// The shared loop. The model is finished and its scalers set.
struct LoopSettings {
  Optimizer optimizer = Optimizer::kAdam;
  double momentum = 0.9;
  int member = 0;   // ensemble member trained, for the progress records
  int members = 1;  // members of the run
};

// Mean loss per value of model over rows (0 for none), as training measures it.
double RowsLoss(Base_FNN& model, const DataSet& data, const std::vector<std::int32_t>& rows,
                const CommonSettings& settings);

// Trains model on the rows of split, keeping the weights of the best validation
// loss; the batch order draws from generator, the loss is the settings' kind and
// parameter. Fills report. Throws TrainError when a parameter becomes non-finite.
void RunTraining(Base_FNN& model, const DataSet& data, const Split& split, const CommonSettings& settings,
                 const LoopSettings& loop, RandomGenerator& generator, TrainReport* report);

}  // namespace fnn

#endif  // FNN_TRAIN_ENGINE_INTERNAL_HPP_
