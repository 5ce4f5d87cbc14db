// The forward and backward passes of a chunk of training rows, rows side by side
// in vector lanes, giving each row the bits of Predict and Gradient and adding the
// rows' gradients into a chunk total in row order, as a per-row loop that adds
// Gradient's output after each row does.
//
// Buffers keep neuron j of row r at j * stride + r, stride the row count rounded
// up to kChunkLanes; the rows past the count repeat the last row and are never
// added into a total.
#ifndef FNN_MLP_MLP_CHUNK_HPP_
#define FNN_MLP_MLP_CHUNK_HPP_

#include <cstddef>
#include <cstdint>
#include <vector>

#include <fnn/mlp.hpp>

namespace fnn::mlp {

constexpr int kChunkLanes = 8;  // rows a vector step covers (two AVX2 or one AVX-512 vector)

// One layer as the chunk forms read it: the network's own weights, one row of
// nin + 1 (bias first) per neuron.
struct ChunkLayer {
  int nin;
  int n;
  const double* weights;
  const double* param;
  const std::int32_t* act;
};

// The length of a row of the accumulation's inputs: the 1 of the bias and nin
// inputs, rounded up to whole groups of kChunkLanes, so that every vector load of
// a row stays inside it.
constexpr std::size_t ChunkInputWidth(int nin) {
  return (static_cast<std::size_t>(nin) + 1 + kChunkLanes - 1) / kChunkLanes * kChunkLanes;
}

// Forward: u holds nin groups of stride scaled inputs; slopes and values receive
// n groups of stride each.
// Backward by inputs: v[k * stride + r] = sum over j ascending of w[j][1 + k] *
// gsums[j * stride + r], from 0.
// Accumulate: for each neuron j and each row r < rows in order, g[j][0] += gsums
// and g[j][1 + k] += ut[r * width + 1 + k] * gsums, where ut holds one row of
// width = ChunkInputWidth(nin) after another: 1, the row's nin inputs, then
// zeros (the bias's total takes 1 * gsums, which is gsums). With from_zero each
// total starts from +0 in place of g's value, and g is only written: the bits of
// adding into a g of +0s, without clearing it first.
void ChunkForwardPlain(const ChunkLayer& layer, const double* u, std::size_t stride, bool last_layer, double* slopes,
                       double* values);
void ChunkForwardAvx2(const ChunkLayer& layer, const double* u, std::size_t stride, bool last_layer, double* slopes,
                      double* values);
void ChunkForwardAvx512(const ChunkLayer& layer, const double* u, std::size_t stride, bool last_layer, double* slopes,
                        double* values);
void ChunkBackPlain(const ChunkLayer& layer, const double* gsums, std::size_t stride, double* v);
void ChunkBackAvx2(const ChunkLayer& layer, const double* gsums, std::size_t stride, double* v);
void ChunkBackAvx512(const ChunkLayer& layer, const double* gsums, std::size_t stride, double* v);
// Products: out[i] = a[i] * b[i] for i < count, count a multiple of kChunkLanes.
void ChunkProductsPlain(const double* a, const double* b, std::size_t count, double* out);
void ChunkProductsAvx2(const double* a, const double* b, std::size_t count, double* out);
void ChunkProductsAvx512(const double* a, const double* b, std::size_t count, double* out);
// Scale: v[i] = (v[i] - offset) / scale for i < count, count a multiple of
// kChunkLanes (a column of rows through an identity scaler, as ScaleValues takes
// each value).
void ChunkScalePlain(double* v, std::size_t count, double offset, double scale);
void ChunkScaleAvx2(double* v, std::size_t count, double offset, double scale);
void ChunkScaleAvx512(double* v, std::size_t count, double offset, double scale);
void ChunkAccumulatePlain(const ChunkLayer& layer, const double* gsums, std::size_t stride, const double* ut,
                          std::size_t rows, bool from_zero, double* g);
void ChunkAccumulateAvx2(const ChunkLayer& layer, const double* gsums, std::size_t stride, const double* ut,
                         std::size_t rows, bool from_zero, double* g);
void ChunkAccumulateAvx512(const ChunkLayer& layer, const double* gsums, std::size_t stride, const double* ut,
                           std::size_t rows, bool from_zero, double* g);

// Transpose: for every k < nin and r < rows, t[r * width + 1 + k] = u[k * stride +
// r] (a layer's inputs as the accumulation's rows); the vector forms may also
// write the rows from rows up to stride, and read u only below nin * stride.
void ChunkTransposeAvx2(const double* u, std::size_t stride, std::size_t nin, std::size_t rows, std::size_t width,
                        double* t);
void ChunkTransposeAvx512(const double* u, std::size_t stride, std::size_t nin, std::size_t rows, std::size_t width,
                          double* t);

// The weight step of a run of weights: w[k] = h * w[k] + s[k] for k <
// n, each in that order; returns the largest w[k] * w[k] of the new weights (0
// for none; a NaN square is passed over), which bounds the squared norm of the
// run without summing it.
double StepWeightsPlain(double h, const double* s, std::size_t n, double* w);
double StepWeightsAvx2(double h, const double* s, std::size_t n, double* w);
double StepWeightsAvx512(double h, const double* s, std::size_t n, double* w);
// The largest w[k] * w[k] for k < n (0 for none; a NaN square is passed over).
double LargestSquarePlain(const double* w, std::size_t n);
double LargestSquareAvx2(const double* w, std::size_t n);
double LargestSquareAvx512(const double* w, std::size_t n);

// The passes over one network, which may change between chunks (its weights are
// read at each call; its shape must stay).
class ChunkPass {
 public:
  explicit ChunkPass(const MLP_FNN& network);

  // Evaluates rows raw input rows x[0 .. rows - 1] into y (rows * noutp, row after
  // row) with status[r] what Predict returns for the row. No rows: nothing.
  void Forward(const double* const* x, std::size_t rows, double* y, int* status);

  // After Forward: adds each row's gradient by every parameter, for the gradient
  // dy (rows * noutp) by its outputs, into g (nparam), row after row.
  void Backward(const double* dy, double* g) { Backward(dy, rows_, g, 0); }

  // The same with the rows in groups of group_rows (the last group may hold
  // fewer): group i's rows are added into g + i * group_stride, row after row,
  // each group's total as Backward of its rows alone gives it. With from_zero
  // every group's total starts from +0 (the bits of g filled with +0 first) and g
  // is only written.
  void Backward(const double* dy, std::size_t group_rows, double* g, std::size_t group_stride, bool from_zero = false);

 private:
  const MLP_FNN& net_;
  std::vector<ChunkLayer> layers_;
  std::size_t rows_ = 0;
  std::size_t stride_ = 0;
  std::vector<double> inputs_;               // ninp groups of stride scaled inputs
  std::vector<std::vector<double>> slopes_;  // per layer
  std::vector<std::vector<double>> values_;  // per layer
  std::vector<double> grad_a_, grad_b_;      // gradients by a layer's sums, by its inputs
  // Per layer: its inputs, one row of ChunkInputWidth after another, the 1 and
  // the zeros written when the buffer grows.
  std::vector<std::vector<double>> transposed_;
  std::vector<double> scratch_;              // one row
};

}  // namespace fnn::mlp

#endif  // FNN_MLP_MLP_CHUNK_HPP_
