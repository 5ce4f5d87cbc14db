// The radial-basis-function network.
//
// RBF section of a model blob, right behind the scaler records (offsets from the
// start of the section):
//   0  int32 nbasis        4  int32 normalized    8  int32 has_bias
//   12 int32 has_linear   16  int32 adapt_width  20  int32 cluster_xy
//   24 int32 width_method 28  int32 spare_option
//   32 float64 width_factor  40 float64 width_factor_min  48 float64 width_factor_max
//   56 int32 nterm  60 int32 nrowlen
//   64 float64 centers[nbasis * ninp]  (centre by centre)
//      float64 widths[nbasis]
//      float64 weights[noutp * nrowlen + 1]  (rows in output order, then a spare)
#ifndef FNN_RBF_HPP_
#define FNN_RBF_HPP_

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <fnn/model.hpp>
#include <fnn/random.hpp>

namespace fnn {

// The build options of an RBF network: ten doubles; the integer options are
// truncated toward zero.
struct RBF_Options {
  double has_bias;          // 0: nonzero gives every output row a bias
  double has_linear;        // 1: nonzero adds the scaled inputs as terms
  double normalized;        // 2: nonzero divides the activations by their sum
  double cluster_xy;        // 3: 1 clusters on inputs and targets together
  double width_method;      // 4: 1 .. 4, how widths follow from the centres
  double unused;            // 5: not read
  double spare_option;      // 6: saved and restored, not read
  double width_factor;      // 7: starting global width factor
  double width_factor_min;  // 8: lower bound of a trained width factor
  double width_factor_max;  // 9: upper bound of a trained width factor
};

class RBF_FNN : public Base_FNN {
 public:
  std::int32_t nbasis = 0;                   // basis functions (centres)
  std::int32_t normalized = 0;               // nonzero: activations divided by their sum
  std::int32_t has_bias = 0;                 // nonzero: each output row starts with a bias
  std::int32_t has_linear = 0;               // nonzero: each row also weighs the scaled inputs
  std::int32_t adapt_width = 0;              // nonzero: width_factor is trained
  std::int32_t cluster_xy = 0;               // 1: Finish clusters inputs and targets together
  std::int32_t width_method = 0;             // 1 .. 4: width placement method
  std::int32_t spare_option = 0;             // carried through save and restore
  double width_factor = 0.0;                 // factor of every squared distance
  double width_factor_min = 0.0;             // lower bound while trained
  double width_factor_max = 0.0;             // upper bound while trained
  std::int32_t nterm = 0;                    // terms of each output: nbasis (+ ninp with linear terms)
  std::int32_t nrowlen = 0;                  // weights of each row: nterm (+ 1 with a bias)
  std::vector<std::vector<double>> centers;  // nbasis centres of ninp doubles (scaled-input units)
  std::vector<double> widths;                // nbasis squared widths
  std::vector<double> weights;               // noutp rows of nrowlen, then one spare double

  // Restore constructor: builds the network from a blob of size bytes (0: no
  // length known). Callers go through RestoreFNNFromMem, which checks the blob
  // first; a size that disagrees with the bytes consumed ends the process with
  // "RBF_FNN::RBF_FNN - size %d and %d mismatch\n" at level 4.
  RBF_FNN(int size, const void* blob);

  // The unfinished network RBFN_Create makes.
  RBF_FNN(int ninp, int noutp, int nbasis, const RBF_Options& options);

  // Places the centres by k-means on the rows (nrows >= 1 arrays of nxy doubles; nxy
  // is ninp or ninp + noutp), draws the weights and sets the widths. Returns 0. A
  // bad nxy or no rows end the process with a message.
  // The k-means seeding and the weights draw from the process-wide default
  // generator.
  int Finish(int nrows, int nxy, const double* const* rows);
  // As Finish, every draw taken from generator.
  int Finish(int nrows, int nxy, const double* const* rows, RandomGenerator& generator);
  // As Finish with generator, the k-means stage reading stop (when not null) as
  // KMeansBest does: once it holds true the clustering ends before its next pass
  // and the network is finished from the clustering as it stood (the best
  // finished k-means run, or the first run's centres so far). Unstopped, the
  // network of the form above, bit for bit.
  int Finish(int nrows, int nxy, const double* const* rows, RandomGenerator& generator, const std::atomic<bool>* stop);

  // The step of Finish that fills weights, centers and widths from the clustering
  // centres and, when not null, one vector of noutp targets per centre (a null
  // entry keeps that centre's random basis weights). A width no method can size
  // (a lone centre, coincident or non-finite centres) is 1.0; a width_method
  // outside 1 .. 4 with 4 or more centres is method 4.
  // The random basis weights are normal deviates of the process-wide default
  // generator.
  int InitBasis(double* const* centres, double* const* targets);
  // As InitBasis, the deviates drawn from generator.
  int InitBasis(double* const* centres, double* const* targets, RandomGenerator& generator);

  [[nodiscard]] int Predict(const double* x, double* y, double* work, const double* offsets) const override;
  [[nodiscard]] int Gradient(const double* dy, double* work, double* dparam, double* dx) const override;
  // Output weights w = f * w + step with f = 1 - decay (a bias takes its step
  // without decay); with adapt_width the width factor alike, then kept within its
  // bounds.
  void Update(const double* step, double decay) override;
  // The step with the decay given: Update with the decay rate * decay. Every kind
  // of network has this call with this meaning.
  void Step(const double* step, double rate, double decay);
  double WeightNorm() const override;
  int MemSize() const override;
  int ToMem(void* buffer) const override;
  double* ParamPtr(int k) override;
  using Base_FNN::ParamPtr;
  void InitOutput(int j, double target) override;

  // Pre-check of an RBF blob (fnn_type 2) of size bytes (0: length unknown).
  [[nodiscard]] static BlobCheck CheckBlob(int size, const void* blob, const char** why);
};

// Build constructor: 1 <= ninp, noutp <= 999 and 2 <= nbasis <= 999, else fatal.
// Returns a new unfinished network (release with delete, or hold it in a
// std::unique_ptr).
[[nodiscard]] RBF_FNN* RBFN_Create(int ninp, int noutp, int nbasis, const RBF_Options& options);

}  // namespace fnn

#endif  // FNN_RBF_HPP_
