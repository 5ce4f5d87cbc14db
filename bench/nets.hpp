// The networks every implementation of the benchmark evaluates: plain weight
// tables, from which the fnn model files and the peers' networks are made.
#ifndef FNN_BENCH_NETS_HPP_
#define FNN_BENCH_NETS_HPP_

#include <cstdint>
#include <string>
#include <vector>

namespace fnn::bench {

// A multilayer perceptron: widths (inputs first, outputs last), logistic hidden
// layers (steepness 1), linear output layer, identity scalers. weights[l] holds
// layer l's rows, each bias first and then one weight per input.
struct MlpNet {
  std::vector<int> widths;
  std::vector<std::vector<double>> weights;
};

// A Gaussian RBF network with one output: bias, no linear terms, not normalised,
// width factor 1, identity scalers. centers holds nbasis rows of ninp.
struct RbfNet {
  int ninp = 0;
  int nbasis = 0;
  std::vector<double> centers;
  std::vector<double> widths;
  std::vector<double> weights;  // bias, then one weight per basis function
};

// Weights drawn from a fixed seed, scaled by 1/sqrt(inputs) so that the sums stay
// in the range where the logistic is not flat.
MlpNet MakeMlp(const std::vector<int>& widths, std::uint32_t seed);
RbfNet MakeRbf(int ninp, int nbasis, std::uint32_t seed);

// The model blob (without the length word) of a network.
std::vector<unsigned char> MlpBlob(const MlpNet& net);
std::vector<unsigned char> RbfBlob(const RbfNet& net);

// Writes a model file (length word, then the blob) into the benchmark's temporary
// folder and returns its path.
std::string WriteModelFile(const std::string& name, const std::vector<unsigned char>& blob);

// The forward pass written plainly with libm, in the written order: the reference
// the implementations are compared with.
void MlpReference(const MlpNet& net, const double* x, double* y);
double RbfReference(const RbfNet& net, const double* x);

}  // namespace fnn::bench

#endif  // FNN_BENCH_NETS_HPP_
