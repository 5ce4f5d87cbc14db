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

#include <fnn/model.hpp>

// One fully connected layer; owns its three arrays (malloc).
struct MLP_Layer {
  std::int32_t nin = 0;          // inputs of every neuron
  std::int32_t nneuron = 0;      // neurons of the layer
  std::int32_t* act = nullptr;   // nneuron activation codes
  double* act_param = nullptr;   // nneuron activation parameters
  double* weights = nullptr;     // nneuron rows of (nin + 1): bias, then input weights
};

class MLP_FNN : public Base_FNN {
 public:
  std::int32_t nlayer = 0;                 // layers of the network
  std::int32_t nlayer_added = 0;           // layers present so far
  MLP_Layer** layers = nullptr;            // nlayer entries, input side first; owned
  double max_norm = 4.0;                   // max-norm limit of Update
  TrainSettings* train_settings = nullptr; // the trainer's record, not owned

  // Restore constructor: builds the network from a blob of size bytes (0: no
  // length known). Callers go through RestoreFNNFromMem, which checks the blob
  // first; a size that disagrees with the bytes consumed ends the process with
  // "MLP_FNN::MLP_FNN - size %d and %d mismatch\n" at level 4.
  MLP_FNN(int size, const void* blob);

  // Build constructor: 1 <= ninp, noutp <= 999 and 1 <= nlayer <= 99, else fatal.
  MLP_FNN(int ninp, int noutp, int nlayer);

  ~MLP_FNN() override;

  // Adds a layer of nneuron (1 .. 999) neurons sharing one code and parameter.
  int AddLayer(int nneuron, int code, double param);
  // Adds a layer whose neuron j gets codes[j] and params[j] (both copied).
  int AddLayerEx(int nneuron, const std::int32_t* codes, const double* params);
  // Checks the layers, completes the activation parameters, sizes the work buffer
  // and the parameter vector and draws every weight from RandNormal.
  int MLP_Finish();

  int Predict(const double* x, double* y, double* work, const double* offsets) const override;
  // For an input under the square transform (code 3) dx is computed from |x|: the
  // sign of the raw input cannot be recovered from the scaled value in the work
  // buffer, so dx is the true derivative only for non-negative raw inputs.
  int Gradient(const double* dy, double* work, double* dparam, double* dx) const override;
  void Update(const double* step, double rate) override;
  double WeightNorm() const override;
  int MemSize() const override;
  int ToMem(void* buffer) const override;
  double* ParamPtr(int k) override;
  void InitOutput(int j, double target) override;
  void SetTrainSettings(TrainSettings* settings) override;

  // Pre-check of an MLP blob (fnn_type 1) of size bytes (0: length unknown).
  static BlobCheck CheckBlob(int size, const void* blob, const char** why);
};

// The weighted sum at which a last-layer neuron of the given code and parameter p
// takes the value t, with t pulled inside the function's range by margin.
double InverseActivation(int code, double p, double t, double margin);

#endif  // FNN_MLP_HPP_
