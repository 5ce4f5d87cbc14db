// The trainer: MLP and RBF networks fitted to a table of rows.
//
// TrainMlp and TrainRbf take a data set (inputs and targets, row by row) and a
// settings record and return a finished model whose scalers were fitted from the
// training rows, so a host passes raw values and gets raw outputs. Training is
// deterministic: the same data, settings and seed give the same model bytes,
// whatever the thread count.
//
// State: a training draws from a generator of its own (seeded with
// settings.seed, or the one passed in) and takes its loss from the settings; it
// neither reads nor changes the process-wide default generator or loss setting.
// Any number of trainings may run at once in one process, each giving the bytes
// it gives alone.
//
// Every default lives in the member initialisers below; the `fnn train` command
// and the language bindings read them from a default-constructed record, and the
// option names are the fields' names with '_' written as '-'.
#ifndef FNN_TRAINER_HPP_
#define FNN_TRAINER_HPP_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fnn/loss.hpp>
#include <fnn/mlp.hpp>
#include <fnn/random.hpp>
#include <fnn/rbf.hpp>

namespace fnn {

// A failure of training or of reading its data: bad settings, data that cannot
// be used, or a run that diverged. The text is one line without a newline.
class TrainError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Training rows: ninp inputs and noutp targets per row, both row-major.
struct DataSet {
  int ninp = 0;            // inputs per row
  int noutp = 0;           // targets per row
  std::vector<double> x;   // rows() * ninp input values
  std::vector<double> y;   // rows() * noutp target values

  DataSet() = default;
  DataSet(int inputs, int outputs) : ninp(inputs), noutp(outputs) {}

  // Number of rows (0 while the counts are unset).
  std::size_t rows() const noexcept { return ninp > 0 ? x.size() / static_cast<std::size_t>(ninp) : 0; }
  // Appends one row: ninp inputs and noutp targets, copied.
  void AddRow(const double* inputs, const double* targets);
  const double* inputs(std::size_t row) const noexcept { return x.data() + row * static_cast<std::size_t>(ninp); }
  const double* targets(std::size_t row) const noexcept { return y.data() + row * static_cast<std::size_t>(noutp); }
};

// The transform a column goes through before it is standardised.
enum class Transform : std::int32_t {
  kNone = 0,  // standardise the raw value
  kSqrt = 1,  // square root (every training value must be > 0)
  kLog = 2,   // natural logarithm (every training value must be > 0)
};

// What a network is trained for.
enum class Task : std::int32_t {
  kRegression = 0,      // targets are values; the loss is the settings' loss kind
  kClassification = 1,  // one target column of class labels 0 .. K - 1 (K >= 2), see CommonSettings::task
};

// What the progress callback receives after every epoch.
struct Progress {
  int epoch = 0;              // epochs finished, from 1
  double train_loss = 0.0;    // mean loss over the training rows, in scaled output units
  double valid_loss = 0.0;    // mean loss over the validation rows (the training loss when there are none)
  int best_epoch = 0;         // epoch whose weights are kept so far
  double seconds = 0.0;       // wall-clock time since training started
  int member = 0;             // ensemble member being trained, from 0 (epoch counts restart for each)
  int members = 1;            // members the run trains
};

// Called after every epoch; returning false ends training (the best weights are
// kept, as when early stopping ends it; ensemble members not yet started are
// left out, and the report says it was interrupted).
using ProgressCallback = std::function<bool(const Progress&)>;

// Settings both network kinds share.
struct CommonSettings {
  int epochs = 200;              // most passes over the training rows
  int batch = 32;                // rows per mini-batch (the last batch of an epoch may be smaller)
  double rate = 0.001;           // learning rate (Adam step size, or SGD rate)
  double decay = 0.0;            // weight decay: every step does w *= 1 - rate * decay (biases excepted)
  int loss = LOSS_SQUARED;       // loss kind (LOSS_SQUARED, LOSS_ABSOLUTE, LOSS_HUBER, LOSS_PSEUDO_HUBER)
  double loss_param = 1.0;       // Huber threshold or pseudo-Huber scale, in scaled output units
  double valid = 0.15;           // fraction of the rows held out for validation (0: none, no early stopping)
  int patience = 20;             // epochs without a better validation loss before stopping (0: never stop early)
  double tol = 0.0;              // a loss betters the best only when it is lower by more than tol
  bool stop_on_train_loss = false;  // without validation rows: stop after patience epochs whose training
                                    // loss did not better the best (the last weights are kept)
  std::uint32_t seed = 1;           // seed of the training's generator: split, weights, batch order
  int threads = 1;                  // most threads per mini-batch, 0 .. 256 (0: one per core); no effect on results
  std::vector<Transform> input_transforms;   // per input; empty or shorter: kNone for the rest
  std::vector<Transform> output_transforms;  // per output; empty or shorter: kNone for the rest
  ProgressCallback progress;     // called after every epoch when set
  // kClassification: the data set has one target column holding each row's
  // class label, a whole number 0 .. K - 1 with K >= 2 (K is one more than the
  // largest label). The validation rows are drawn class by class (the same
  // fraction of each class, at least one training row kept per class); loss and
  // loss_param are not used: the loss is the cross-entropy, and early stopping
  // watches the validation log-loss. An MLP gets one logistic output (the
  // probability of label 1) for K = 2 and K linear outputs (logits, which a
  // softmax turns into probabilities) for K >= 3; an RBF network gets K logits
  // for any K (its basis weights start at the one-hot codes' cluster means).
  // Output scalers are the identity and output transforms are refused. An
  // MLP classifier's hidden layers start with the gain 1 (not 0.5) and biases
  // drawn from a normal distribution of standard deviation 0.5 (not 0).
  Task task = Task::kRegression;
  // When set, read after every mini-batch: once it holds true, training ends
  // there (what the current epoch did since its start is dropped, the best
  // weights so far are kept) and the report says it was interrupted. A signal
  // handler may set it. TrainRbf reads it during k-means too, before every pass:
  // raised there, the clustering ends before its next pass and the run returns
  // the network as built from it, untrained (epochs and best_epoch 0).
  const std::atomic<bool>* stop = nullptr;
};

// Settings of TrainMlp. A batch of 0 is taken from the row count: a sixteenth of
// the training rows, within 32 .. 128; a rate of 0 from the batch: 0.0016 per 32
// rows (so 0.0064 for 128), for a classifier 0.001 per 32 rows. Early stopping
// ends most runs long before the limit of 1,000 epochs.
struct MlpSettings : CommonSettings {
  MlpSettings() {
    epochs = 1000;
    batch = 0;
    rate = 0.0;
  }
  std::vector<int> hidden = {32};  // neurons of each hidden layer, input side first (may be empty)
  int activation = kActRectifier;  // activation code of the hidden neurons
  double activation_param = 0.0;   // their activation parameter (0: the code's default)
  int output_activation = kActLinear;  // activation code of the output neurons
  std::string optimizer = "adam";  // "adam", or "sgd" (plain SGD with momentum)
  double momentum = 0.9;           // SGD momentum
  double max_norm = 0.0;           // largest input-weight length of a neuron (0: no limit)
  // Networks trained one after another, each with its own validation split,
  // starting weights and batch order, drawn in turn from the run's generator
  // (the first is the network a single run trains; all standardise with its
  // scalers), and
  // stored side by side as one network: hidden layer l holds every member's
  // layer l, with zero weights between members, and the output neurons take
  // each member's output weights divided by the count and the mean of their
  // biases, so a linear output is the members' mean. 1 .. 99, and members times
  // the widest hidden layer at most 999.
  int members = 2;
  // The first hidden layer starts with its input weights and biases drawn with
  // standard deviation 1 / sqrt(3 * inputs) (the spread of PyTorch's
  // U(-1/sqrt(inputs), 1/sqrt(inputs))) in place of the task's scale (and, for
  // a regression, in place of biases 0). ChooseOpenSettings sets it from the
  // input count (ClassifierFanInStart, RegressionFanInStart).
  bool fan_in_start = false;
};

// Settings of TrainRbf.
struct RbfSettings : CommonSettings {
  RbfSettings() { rate = 0.01; }
  int centres = 0;  // basis functions (k-means may find fewer; 0: a fifth of the training rows, within 20 .. 150)
  bool normalized = true;         // activations divided by their sum
  bool bias = true;               // a bias weight per output
  bool linear = true;             // the scaled inputs as extra terms
  int width_method = 3;           // 1 .. 4: how the widths follow from the centres
  bool adapt_width = true;        // train the global width factor within its bounds
  double width_factor = 1.0;      // starting width factor
  double width_factor_min = 0.05; // its lower bound while trained
  double width_factor_max = 20.0; // its upper bound while trained
};

// What a finished training run reports.
// With several ensemble members: epochs is the most a member ran, best_epoch the
// smallest of the members' kept epochs (0 when any member kept its starting
// weights; untrained_members says how many did), the losses are the combined
// network's on the first member's rows, and the rows and indices are the first
// member's split.
struct TrainReport {
  int epochs = 0;              // epochs run
  int best_epoch = 0;          // epoch whose weights the model holds (0: the initial weights)
  int members = 1;             // ensemble members trained (fewer than asked when interrupted)
  int untrained_members = 0;   // members that kept their starting weights (best epoch 0), 0 .. members
  double train_loss = 0.0;     // mean training loss with the kept weights (scaled units)
  double valid_loss = 0.0;     // mean validation loss with the kept weights (scaled units)
  std::size_t train_rows = 0;  // rows trained on
  std::size_t valid_rows = 0;  // rows held out
  double seconds = 0.0;        // wall-clock time of the run
  bool stopped_early = false;  // patience ran out or the callback asked to stop
  bool interrupted = false;    // the stop flag or the progress callback ended training
  std::vector<std::int32_t> valid_indices;  // the held-out rows of the data set, in data order
};

// The settings a classifier starts from (what `fnn train mlp --task
// classification` and fnn.MLPClassifier take by default): MlpSettings with task
// kClassification, one hidden layer of 64, at most 1000 epochs (patience ends
// nearly every run long before: small tables take few steps per epoch), weight
// decay 0.3 (the most ClassifierDecay gives a caller that leaves it open), and
// tol 1e-4 (a validation log-loss betters the best only when lower by more than
// that). Every other field is MlpSettings'.
MlpSettings ClassifierMlpSettings();
// The members a classifier trains when its caller leaves them open (the
// command without --members, Python without members): 4 below 500 training
// rows (the rows left after the validation fraction valid), 2 below 1000, 1
// below 10,000, and 2 from 10,000 on, where one network's last noisy steps
// decide too much and a second one costs little against the peers' time.
int ClassifierMembers(const DataSet& data, double valid);
// The weight decay a classifier takes when its caller leaves it open (the
// command without --decay, Python without alpha): none for 1 .. 3 input
// columns, else 0.01 per input column, at most 0.3 (ClassifierMlpSettings'
// decay, from 30 inputs on), and beyond 2,000 training rows (the rows left
// after the validation fraction valid) that times 2000 / rows. Tables of few
// inputs (two-input shapes such as interleaved moons or circles) need curved
// boundaries that a decay flattens; tables of many inputs overfit without it;
// many rows hold the weights with their own evidence, while a step's decay
// pulls as hard whatever their count.
double ClassifierDecay(const DataSet& data, double valid);
// The patience a classifier takes when its caller leaves it open (the command
// without --patience, Python without n_iter_no_change): 30 epochs for 1 .. 3
// input columns, whose curved boundaries start from a plateau of the
// validation loss that a patience of 20 ended too soon on some seeds; else
// settings.patience.
int ClassifierPatience(const DataSet& data, const MlpSettings& settings);
// Whether a classifier trained by the command or the Python package starts
// from the fan-in scale (MlpSettings::fan_in_start): for 1 .. 3 input columns.
// With two inputs and 64 hidden neurons the usual scale gives every neuron a
// weighted sum of about a quarter of the inputs' spread, and a curved boundary
// (interleaved moons, circles) has to be bent from nearly flat; from four
// inputs on the usual start did as well or better.
bool ClassifierFanInStart(const DataSet& data);
// Whether a regression trained by the command or the Python package starts
// from the fan-in scale: for one input column, whose relus would otherwise all
// start with their kink at the input's centre (every bias 0).
bool RegressionFanInStart(const DataSet& data);

// The patience a regression takes when its caller leaves it open (the command
// without --patience, Python without patience or n_iter_no_change): with steps
// the mini-batches of an epoch (the settings' batch, the automatic one when 0,
// over the rows left after the validation fraction), settings.patience from 16
// steps on, and below that settings.patience * 256 / steps^2, rounded up (at
// most the larger of epochs and settings.patience). The automatic batch gives
// 16 steps or more from 512 training rows on, so the patience of 20 stays
// there; a small table, whose few validation rows make the loss jump from epoch
// to epoch, waits longer: 9 steps 64 epochs, 5 steps 205, 2 steps the epoch
// limit (1280 without it). A table of 2 .. 4 input columns with 16 steps or
// more and validation rows waits three times settings.patience (60 epochs; at
// most the same bound), one of a single input column ten times (200 epochs),
// the long single run of RegressionMembers; any other table with 16 steps or
// more and validation rows whose target has heavy tails
// (RegressionHeavyTails) waits three times settings.patience too. Any other
// table (the long single run's too) whose epoch has 256 steps or more (above 32,640 training rows with the
// automatic batch) and validation rows waits three quarters of
// settings.patience, rounded up
// (15 epochs for 20): its many validation rows give a smooth curve.
int RegressionPatience(const DataSet& data, const MlpSettings& settings);

// Whether some target column of data, as trained (through settings'
// output transform where every value lies in its domain), has heavy tails: a
// kurtosis (the mean fourth power of the standardised values over every row:
// 1.8 for a uniform distribution, 3 for a normal one, 9 for an exponential one)
// above 9. A few rows far out then carry most of the validation loss, which
// jumps from epoch to epoch; RegressionPatience waits longer for them. False
// for a constant column and for fewer than two rows.
bool RegressionHeavyTails(const DataSet& data, const MlpSettings& settings);

// The members a regression trains when its caller leaves them open (the
// command without --members, Python without members): 1 for a table of 1 .. 4
// input columns whose epoch has 16 steps or more (as RegressionPatience counts
// them: from 512 training rows on with the automatic batch) and that holds
// validation rows (a valid fraction above 0), whose smooth targets gain more
// from one network trained three times (one input: ten times) as patiently
// than from two of the usual patience (from 256 steps on it keeps one network
// with the long epochs' patience, RegressionPatience); else settings.members.
int RegressionMembers(const DataSet& data, const MlpSettings& settings);

// Which of a run's settings its caller left open (the command's options not
// given, Python's arguments left out).
struct OpenSettings {
  bool members = false;
  bool decay = false;
  bool patience = false;
};
// settings with what the caller left open chosen from data, as the command and
// the Python package choose it: a classifier's members (ClassifierMembers),
// decay (ClassifierDecay) and patience (ClassifierPatience), a regression's
// members (RegressionMembers) and patience (RegressionPatience). An
// open setting that the task has no rule for keeps its value. fan_in_start,
// which no option of the command or the package sets, is always chosen
// (ClassifierFanInStart, RegressionFanInStart). Members left open are at most
// as many as the widest hidden layer leaves room for (members times its
// neurons at most 999; at least one).
MlpSettings ChooseOpenSettings(const DataSet& data, MlpSettings settings, const OpenSettings& open);
// Trains a multilayer perceptron on data. Throws TrainError for settings or data
// it cannot use, when training produced a non-finite parameter or loss, and when
// the kept weights give a training or validation loss that is not finite (the
// message names the epoch). Fills *report when it is not null.
std::unique_ptr<MLP_FNN> TrainMlp(const DataSet& data, const MlpSettings& settings,
                                  TrainReport* report = nullptr);
// As TrainMlp, every draw (split, weights, batch order) taken from generator as
// it stands; settings.seed is not read. The generator serves this call alone
// while it runs.
std::unique_ptr<MLP_FNN> TrainMlp(const DataSet& data, const MlpSettings& settings, RandomGenerator& generator,
                                  TrainReport* report = nullptr);

// Trains an RBF network on data: the centres are placed by k-means on the scaled
// training rows, then the output weights (and the width factor when adapt_width
// is set and its bounds allow) are trained by gradient steps. Errors and the
// report as TrainMlp.
std::unique_ptr<RBF_FNN> TrainRbf(const DataSet& data, const RbfSettings& settings,
                                  TrainReport* report = nullptr);
// As TrainRbf, every draw (split, k-means seeding, weights, batch order) taken
// from generator as it stands; settings.seed is not read.
std::unique_ptr<RBF_FNN> TrainRbf(const DataSet& data, const RbfSettings& settings, RandomGenerator& generator,
                                  TrainReport* report = nullptr);

// One parameter step of an MLP or RBF network, with one meaning for both kinds:
// every decaying parameter p becomes (1 - rate * decay) * p + step, a bias p +
// step, then the kind's limits apply (MLP_FNN::Step, RBF_FNN::Step). Throws
// TrainError for any other kind of model.
void StepModel(Base_FNN& model, const double* step, double rate, double decay);

// The loss kind of a name ("squared", "absolute", "huber", "pseudo-huber") or of
// its number as text ("0" .. "3"); -1 for anything else.
int LossByName(const std::string& name);
// The name of a loss kind 0 .. 3, or "unknown".
const char* LossName(int kind);

// The activation code of a name ("linear", "relu", "leaky-relu", "leaky-relu-3",
// "elu", "selu", "logistic", "tanh", "atan", "softplus") or of its code as text
// ("0" .. "9"); -1 for anything else.
int ActivationByName(const std::string& name);
// The name of an activation code; codes outside 1 .. 9 compute the linear function
// and are named "linear".
const char* ActivationName(int code);

// Error measures of one output over a data set.
struct OutputFit {
  double rmse = 0.0;  // root mean squared error, raw units
  double mae = 0.0;   // mean absolute error, raw units
  double r2 = 0.0;    // coefficient of determination (1 - SSE / SST; NaN for a constant target)
};

// The multiply-adds of one row's forward pass through model, roughly: what a
// caller hands the thread pool (ForRowRanges, ThreadsFor) so that rows are
// shared out only where each thread gets enough of them.
double RowWork(const Base_FNN& model);

// Evaluates model on every row of data (noutp must match the model's) with up
// to `threads` threads of the shared pool (0: one per core; fewer where the rows
// are not worth more) and returns one record per output. Throws TrainError when
// the counts disagree or the model refuses a row (the message names the row).
std::vector<OutputFit> EvaluateFit(const Base_FNN& model, const DataSet& data, int threads = 1);

// How a classifier's outputs become class probabilities: one output (K = 2) is
// the probability of label 1, so proba = {1 - y0, y0}; n >= 2 outputs are logits,
// and proba is their softmax (computed with the largest logit subtracted).
// proba receives max(n, 2) values.
void ClassProbabilities(const double* outputs, int n, double* proba);

// The class a row's probabilities choose: the largest, the lowest label on a tie.
int PredictedClass(const double* proba, int classes);

// Classification figures over a data set whose one target column holds labels
// 0 .. classes - 1.
struct ClassFit {
  std::size_t rows = 0;                 // rows evaluated
  int classes = 0;                      // K
  double accuracy = 0.0;                // fraction of rows whose predicted class is their label
  double log_loss = 0.0;                // mean -log(probability of the label), each probability at least 1e-15
  std::vector<double> precision;        // per class: right among predicted as it (NaN when none was)
  std::vector<double> recall;           // per class: right among rows of it (NaN when there is none)
  std::vector<std::int64_t> confusion;  // classes * classes counts: row = label, column = predicted class
};

// Evaluates a classifier (1 output for classes = 2, else `classes` logits) on
// every row of data. Throws TrainError when the counts disagree, a label is not
// a whole number 0 .. classes - 1, or the model refuses a row.
ClassFit EvaluateClassifier(const Base_FNN& model, const DataSet& data, int classes, int threads = 1);

// The counts and sums behind EvaluateClassifier's figures for rows handed in
// blocks: each row's probabilities, predicted class and log-loss term are
// taken and summed row after row as EvaluateClassifier takes them, so the
// figures have its bits for the same rows in the same order, however they are
// cut into blocks.
class ClassSums {
 public:
  // A classifier of `classes` classes whose model gives noutp outputs (1 for
  // two classes, else one logit per class). Throws TrainError as
  // EvaluateClassifier does when they disagree.
  ClassSums(int noutp, int classes);

  // rows rows of noutp model outputs (row-major) and their labels, each
  // 0 .. classes - 1; throws TrainError for another label (naming its row,
  // counted from the first row handed in), with none of those rows added.
  void AddRows(const double* outputs, const int* labels, std::size_t rows);

  std::size_t rows() const noexcept { return fit_.rows; }
  // The figures of the rows added so far (accuracy and log-loss NaN for none).
  ClassFit Figures() const;

 private:
  int noutp_;
  ClassFit fit_;  // rows, classes and confusion so far
  double loss_ = 0.0;
  std::size_t right_ = 0;
  std::vector<double> proba_;
};

// The sums behind EvaluateFit's figures for rows handed in blocks: a first pass
// over every row (its predictions and targets), then a second over the targets
// alone, again in order, since the total sum of squares needs their mean. Each
// sum runs row after row as EvaluateFit's do, so the figures have its bits for
// the same rows in the same order, however they are cut into blocks.
class FitSums {
 public:
  explicit FitSums(int noutp);

  // First pass: rows rows of noutp predictions and noutp targets (row-major).
  void AddRows(const double* predicted, const double* targets, std::size_t rows);
  // Second pass: the same targets again, from the first row on; AddRows is not
  // called after it.
  void AddTargets(const double* targets, std::size_t rows);

  std::size_t rows() const noexcept { return rows_; }
  // The figures, once both passes have seen every row.
  std::vector<OutputFit> Figures() const;

 private:
  std::size_t noutp_;
  std::size_t rows_ = 0;
  bool second_pass_ = false;
  std::vector<double> target_sum_, mean_, sse_, sae_, sst_;
};

}  // namespace fnn

#endif  // FNN_TRAINER_HPP_
