// The compiled MLP: the packed layout its paths share and the vector forms.
//
// A layer's neurons go in blocks of kBlock; the last block is padded with neurons
// whose weights are 0 and whose code and parameter repeat the layer's last neuron
// (their values are computed and never read). Block b holds (nin + 1) groups of
// kBlock doubles, group k = 0 the biases and group 1 + k the weights of input k:
//
//   weights[(b * (nin + 1) + k) * kBlock + i]   weight k of neuron b * kBlock + i
//
// so that one row reads a group as one or two vectors (neurons side by side) and
// many rows broadcast its elements against vectors of rows.
#ifndef FNN_MLP_MLP_COMPILED_HPP_
#define FNN_MLP_MLP_COMPILED_HPP_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <fnn/compiled.hpp>
#include <fnn/mlp.hpp>

namespace fnn::mlp {

constexpr int kBlock = 8;       // neurons of a packed block
constexpr int kBatchRows = 16;  // rows the batch forms take side by side

struct PackedLayer {
  int nin;                       // inputs of every neuron
  int n;                         // neurons
  int nblock;                    // blocks of kBlock neurons
  const double* weights;         // nblock * (nin + 1) * kBlock, the layout above
  const double* param;           // nblock * kBlock activation parameters (padded)
  const std::int32_t* act;       // nblock * kBlock activation codes (padded)
  const std::uint8_t* uniform4;  // nblock * 2: 1 when a group of four neurons shares a code
  const std::uint8_t* uniform8;  // nblock: 1 when the block's eight neurons share a code
};

struct PackedNet {
  int ninp;                   // inputs
  int noutp;                  // outputs
  int nlayer;                 // layers
  int widest;                 // the most padded neurons of a layer (and ninp, if more)
  bool small;                 // every layer one block of kBlock neurons of one code
  const PackedLayer* layers;  // nlayer, input side first
};

// One row: scaled inputs u (ninp) through every layer, with a and b two buffers of
// widest doubles each. Returns where the last layer's values are (a or b). On a
// small network (PackedNet::small) the AVX-512 form keeps each layer's values in
// one register and hands them to the next layer's sums lane by lane, the same
// products and sums in the same order, without storing and reading them back.
double* ForwardRowAvx2(const PackedNet& net, const double* u, double* a, double* b);
double* ForwardRowAvx512(const PackedNet& net, const double* u, double* a, double* b);

// kBatchRows rows side by side: u holds ninp groups of kBatchRows scaled inputs
// (input k of row r at k * kBatchRows + r); a and b are buffers of widest *
// kBatchRows doubles. Returns the buffer that holds the last layer's values
// (output j of row r at j * kBatchRows + r), which may be u itself.
double* ForwardBatchAvx2(const PackedNet& net, double* u, double* a, double* b);
double* ForwardBatchAvx512(const PackedNet& net, double* u, double* a, double* b);

// The compiled form of a finished network.
std::shared_ptr<const CompiledModel> CompileMLP(const MLP_FNN& network);

// A network compiled once for weights that change (the trainer's validation
// passes): Refresh copies the network's weights into their packed places again,
// without allocating; the shape, activation codes and scalers stay those it was
// compiled with and must not change. No evaluation may run on it during a
// Refresh. The network must outlive it.
class RepackedMlp {
 public:
  explicit RepackedMlp(const MLP_FNN& network);
  void Refresh();
  const std::shared_ptr<const CompiledModel>& compiled() const noexcept { return compiled_; }

 private:
  const MLP_FNN& network_;
  std::shared_ptr<const CompiledModel> compiled_;
  std::function<void(const MLP_FNN&)> repack_;
};

}  // namespace fnn::mlp

#endif  // FNN_MLP_MLP_COMPILED_HPP_
