// Test fixtures of the MLP: networks described as plain data, packed into blobs
// byte by byte, and a reference forward pass written straight from the
// activation table, kept apart from the library's code.
#ifndef FNN_TESTS_MLP_MLP_FIXTURE_HPP_
#define FNN_TESTS_MLP_MLP_FIXTURE_HPP_

#include <cstdint>
#include <memory>
#include <vector>

#include <fnn/mlp.hpp>

#include "tests/support/test_support.hpp"

namespace fnn_test {

struct LayerDesc {
  std::int32_t nin = 0;               // inputs of each neuron
  std::vector<std::int32_t> act;      // code per neuron (its size is nneuron)
  std::vector<double> param;          // parameter per neuron
  std::vector<double> weights;        // nneuron rows of nin + 1, bias first
};

struct NetDesc {
  std::int32_t version = 100;         // version word written into the blob
  std::int32_t ninp = 0;              // inputs
  std::int32_t noutp = 0;             // outputs
  std::vector<ScalerDesc> in;         // ninp records (identity when empty)
  std::vector<ScalerDesc> out;        // noutp records (identity when empty)
  std::vector<LayerDesc> layers;      // input side first
};

// The blob of a network, written with the test's own little-endian writer.
std::vector<unsigned char> MlpBlob(const NetDesc& net);

// Restores a blob through RestoreFNNFromMem with its real length; null on failure.
std::unique_ptr<fnn::MLP_FNN> RestoreMlp(const std::vector<unsigned char>& blob);

// The 2-3-1 network: hidden codes 1, 6, 7 and a linear output, round weights.
NetDesc Net231();

// A network of one neuron with the given code and parameter whose weighted sum is
// the input itself. hidden: the neuron sits in a first layer followed by a linear
// output layer; otherwise it is the network's only (last) layer.
NetDesc OneNeuron(std::int32_t code, double p, bool hidden);

// A random network: every activation code from -1 to 10, every scaler type, the
// given layer sizes (first entry: ninp; last: noutp). Weights are kept small so
// that the outputs stay in the domains of the output scalers mostly.
NetDesc RandomNet(const std::vector<int>& sizes, unsigned seed);

// What the reference forward pass gives.
struct RefResult {
  int status = 0;                // 0, or -1 from a scaler
  std::vector<double> y;         // outputs (initial values kept when inputs fail)
  std::vector<double> work;      // the work buffer (initial contents where not written)
};

// Value and slope of one neuron, from the activation table.
void RefActivate(std::int32_t code, double p, double a, bool last_layer, double* y, double* d);

// Forward pass of the reference: work starts as work_init, y as y_init.
RefResult RefPredict(const NetDesc& net, const std::vector<double>& x, const double* offsets,
                     const std::vector<double>& work_init, const std::vector<double>& y_init);

// work_size of a network.
int RefWorkSize(const NetDesc& net);

}  // namespace fnn_test

#endif  // FNN_TESTS_MLP_MLP_FIXTURE_HPP_
