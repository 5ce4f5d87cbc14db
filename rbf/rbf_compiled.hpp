// The compiled RBF network: the packed layout its paths share and the vector forms.
//
// Centres go in blocks of kBlock, the last block padded with copies of the last
// centre and its width (their activations are computed and never read):
//
//   centres[(b * ninp + k) * kBlock + i]   coordinate k of centre b * kBlock + i
//   widths[b * kBlock + i]                 its squared width
//
// Outputs go in blocks of kBlock too, one group of kBlock per term after the
// biases (0 without a bias: a sum that starts from 0 then, as the network's):
//
//   weights[(b * (nterm + 1) + t) * kBlock + i]   t = 0 bias, 1 + t term t of output b * kBlock + i
//
// The terms are the scaled inputs (with linear terms) and then the activations.
#ifndef FNN_RBF_RBF_COMPILED_HPP_
#define FNN_RBF_RBF_COMPILED_HPP_

#include <memory>

#include <fnn/compiled.hpp>
#include <fnn/rbf.hpp>

namespace fnn::rbf {

constexpr int kBlock = 8;       // centres (outputs) of a packed block
constexpr int kBatchRows = 16;  // rows the batch forms take side by side

struct PackedRBF {
  int ninp;               // inputs
  int noutp;              // outputs
  int nbasis;             // centres
  int cblocks;            // blocks of centres
  int oblocks;            // blocks of outputs
  int nterm;              // terms of each output
  bool linear;            // the scaled inputs are the first ninp terms
  bool normalized;        // activations divided by their sum (when it is not 0)
  double factor;          // the width factor
  const double* centres;  // cblocks * ninp * kBlock
  const double* widths;   // cblocks * kBlock
  const double* weights;  // oblocks * (nterm + 1) * kBlock
};

// One row: u holds the scaled inputs (ninp) followed by room for the activations
// (cblocks * kBlock); z gets oblocks * kBlock sums.
void ForwardRowAvx2(const PackedRBF& net, double* u, double* z);
void ForwardRowAvx512(const PackedRBF& net, double* u, double* z);

// kBatchRows rows side by side: u holds ninp groups of kBatchRows scaled inputs
// (input k of row r at k * kBatchRows + r) followed by room for cblocks * kBlock
// groups of activations; z gets oblocks * kBlock groups of sums.
void ForwardBatchAvx2(const PackedRBF& net, double* u, double* z);
void ForwardBatchAvx512(const PackedRBF& net, double* u, double* z);

// The compiled form of a finished network.
std::shared_ptr<const CompiledModel> CompileRBF(const RBF_FNN& network);

}  // namespace fnn::rbf

#endif  // FNN_RBF_RBF_COMPILED_HPP_
