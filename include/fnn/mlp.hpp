// The multilayer perceptron.
//
// MLP section of a model blob, right behind the scaler records:
//   int32 nlayer
//   per layer, first to last:
//     int32 nin | int32 nneuron | int32 act[nneuron] | float64 act_param[nneuron]
//     | float64 weights[nneuron * (nin + 1)]   (rows in neuron order, bias first)
//
// Activation codes: 1-3 rectifier with slope p below zero, 4 exponential linear,
// 5 scaled exponential linear, 6 logistic, 7 hyperbolic tangent, 8 arctangent,
// 9 softplus; any other value is linear. In the network's last layer codes 7 and
// 8 are rescaled to the range 0 .. 1.
#ifndef FNN_MLP_HPP_
#define FNN_MLP_HPP_

#include <cstdint>
#include <memory>
#include <vector>

#include <fnn/model.hpp>
#include <fnn/random.hpp>

namespace fnn {

// Activation codes of a neuron (p is its activation parameter). Any code without a
// name here is linear.
constexpr std::int32_t kActLinear = 0;
constexpr std::int32_t kActRectifier = 1;        // slope p below zero; p defaults to 0
constexpr std::int32_t kActLeakyRectifier = 2;   // as code 1; p = 0 becomes 0.01
constexpr std::int32_t kActLeakyRectifier3 = 3;  // the same function and default as code 2
constexpr std::int32_t kActExpLinear = 4;        // p scales the negative side
constexpr std::int32_t kActScaledExpLinear = 5;  // fixed constants, p unused
constexpr std::int32_t kActLogistic = 6;         // steepness p
constexpr std::int32_t kActTanh = 7;             // steepness p; 0 .. 1 in the last layer
constexpr std::int32_t kActArctan = 8;           // steepness p; 0 .. 1 in the last layer
constexpr std::int32_t kActSoftplus = 9;         // steepness p

// One fully connected layer.
struct MLP_Layer {
  std::int32_t nin = 0;           // inputs of every neuron
  std::int32_t nneuron = 0;       // neurons of the layer
  std::vector<std::int32_t> act;  // nneuron activation codes
  std::vector<double> act_param;  // nneuron activation parameters
  std::vector<double> weights;    // nneuron rows of (nin + 1): bias, then input weights

  MLP_Layer() = default;
  // nneuron neurons of nin inputs, every code, parameter and weight 0.
  MLP_Layer(int nin, int nneuron);
};

class MLP_FNN : public Base_FNN {
 public:
  std::int32_t nlayer = 0;                         // layers of the network
  std::int32_t nlayer_added = 0;                   // layers present so far
  std::vector<std::unique_ptr<MLP_Layer>> layers;  // nlayer entries, input side first
                                                   // (null until a builder adds it)
  double max_norm = 4.0;                           // max-norm limit of Update
  TrainSettings* train_settings = nullptr;         // the trainer's record, not owned

  // Restore constructor: builds the network from a blob of size bytes (0: no
  // length known). Callers go through RestoreFNNFromMem, which checks the blob
  // first; a size that disagrees with the bytes consumed ends the process with
  // "MLP_FNN::MLP_FNN - size %d and %d mismatch\n" at level 4.
  MLP_FNN(int size, const void* blob);

  // Build constructor: 1 <= ninp, noutp <= 999 and 1 <= nlayer <= 99, else the
  // process ends with "MLP_FNN invalid input parameter(s)\n". Scalers start as
  // the identity; layers follow with AddLayer/AddLayerEx, then MLP_Finish.
  MLP_FNN(int ninp, int noutp, int nlayer);

  // Adds a layer of nneuron (1 .. 999) neurons sharing one code and parameter;
  // its inputs are ninp for the first layer, else the previous layer's neurons.
  // Returns 0. Fatal: "MLP_FNN::AddLayer invalid # of neurons\n" (judged first),
  // "MLP_FNN::AddLayer too many layers\n", "MLP_AddLayer out of memory\n".
  int AddLayer(int nneuron, int code, double param);
  // As AddLayer, neuron j getting codes[j] and params[j] (nneuron values each,
  // copied). Fatal: "MLP_FNN::AddLayerEx invalid # of neurons\n",
  // "MLP_AddLayerEx too many layers\n", "MLP_AddLayerEx out of memory\n".
  int AddLayerEx(int nneuron, const std::int32_t* codes, const double* params);
  // Completes the network: checks the layers ("MLP_Finish: nlayer do not match #
  // layers added\n", then "MLP_Finish: noutp do not match # neurons in the last
  // layer\n", both fatal), gives each neuron its code's default parameter (code
  // 1: 0; 2, 3: 0.01 for 0; 4, 9: 1 for 0; 6, 7, 8: 0.1 for 0), sizes work_size
  // and nparam, and replaces every weight, bias included, by RandNormal() times
  // gain / sqrt(nin) in parameter order (gain 2 for codes 1-3, 3.5777 for 6,
  // 1.6437 for 9, else 1). May be called again: it redraws. Returns 0.
  int MLP_Finish();
  // As MLP_Finish, the deviates drawn from generator instead of the process-wide
  // default generator.
  int MLP_Finish(RandomGenerator& generator);

  [[nodiscard]] int Predict(const double* x, double* y, double* work, const double* offsets) const override;
  // Backward pass over the work buffer the last Predict left: dparam (nparam) and
  // dx (ninp) are overwritten, never accumulated; nothing is allocated; returns 0.
  // For an input under the square transform (code 3) dx is computed from |x|: the
  // sign of the raw input cannot be recovered from the scaled value in the work
  // buffer, so dx is the true derivative only for non-negative raw inputs.
  [[nodiscard]] int Gradient(const double* dy, double* work, double* dparam, double* dx) const override;
  // Biases: w = w + step. Input weights: w = h * w + step, h = 1 - (rate *
  // weight_decay) / decay_divisor from the attached settings; with no settings
  // attached or a divisor of 0, h = 1. A neuron whose input-weight length then
  // exceeds max_norm is scaled back to it; with debug switch 6 on, the largest
  // length before scaling is reported at level 1 (layer and neuron from 1).
  void Update(const double* step, double rate) override;
  // The step with the decay given: as Update with h = 1 - rate * decay, whatever
  // settings are attached (max_norm and its report as in Update). Every kind of
  // network has this call with this meaning.
  void Step(const double* step, double rate, double decay);
  // Sum over layers of (nin + 1) * (sum of squared input weights) / nin.
  double WeightNorm() const override;
  int MemSize() const override;
  int ToMem(void* buffer) const override;
  // Address of parameter k in parameter order, or null for k < 0 or k >= nparam.
  double* ParamPtr(int k) override;
  using Base_FNN::ParamPtr;
  // Sets output neuron j's bias to InverseActivation(code, p, scaled target,
  // 0.01) and quarters its input weights. A target the output scaler rejects,
  // or j outside 0 .. noutp - 1, changes nothing.
  void InitOutput(int j, double target) override;
  // Copies settings->max_norm into max_norm and keeps the pointer; Update reads
  // the decay fields at every call. Null detaches the settings (max_norm stays).
  void SetTrainSettings(TrainSettings* settings) override;

  // Pre-check of an MLP blob (fnn_type 1) of size bytes (0: length unknown).
  [[nodiscard]] static BlobCheck CheckBlob(int size, const void* blob, const char** why);

 private:
  // Update and Step: biases w = w + step, input weights w = h * w + step, then
  // the max-norm limit.
  void ApplyStep(const double* step, double h);
};

// The weighted sum at which a last-layer neuron of the given code and parameter p
// takes the value t, with t pulled inside the function's range by margin. For
// code 9 above ln 2 and p != 1 the value solves the forward pass's ln(1 +
// e^(-p*a)) + a = t by bisection; for p = 1 it is ln(e^t - 1) / p, or t + ln(1 -
// e^(-t)) where e^t overflows.
[[nodiscard]] double InverseActivation(int code, double p, double t, double margin);

}  // namespace fnn

#endif  // FNN_MLP_HPP_
