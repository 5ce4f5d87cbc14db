// Writes the example RBF model: a network with two inputs and one output that
// computes y ~ exp(x0 + x1 / 100) for x0 in [0, 2] and x1 in [0, 200].
//
//   usage: fnn_rbf_example <output.fnn>
//
// The network is composed as a blob in code and restored, so the file is exactly
// what the library saves for that network:
//   - input 0 is taken as it is; input 1 is divided by 100, so both scaled inputs
//     span [0, 2];
//   - nine normalised Gaussian basis functions sit on the grid {0, 1, 2}^2 of the
//     scaled inputs, each with squared width 0.5 and width factor 1;
//   - the output row holds a bias of 0.25, the linear weights (0.5, 0.5) and, for
//     the centre c, the basis weight (c0 + c1) / 2 - 0.25; as the normalised
//     activations sum to 1 the network output is
//       z = (u0 + u1) / 2 + sum_i phi_i (c_i0 + c_i1) / 2,
//     half linear and half blended from the centres, which is u0 + u1 at the
//     middle of the grid and close to it elsewhere;
//   - the output scaler is the logarithm, so the raw output is y = exp(z).
#include <cstdio>
#include <memory>
#include <vector>

#include <fnn/model.hpp>

namespace fnn {
namespace {

std::vector<unsigned char> ComposeBlob() {
  constexpr int kInputs = 2;
  constexpr int kOutputs = 1;
  constexpr int kBasis = 9;
  constexpr int kTerms = kBasis + kInputs;  // with linear terms
  constexpr int kRowLength = kTerms + 1;    // with a bias

  std::vector<double> centers;
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      centers.push_back(a);
      centers.push_back(b);
    }
  }
  std::vector<double> weights = {0.25, 0.5, 0.5};
  for (int i = 0; i < kBasis; ++i) weights.push_back((centers[2 * i] + centers[2 * i + 1]) / 2 - 0.25);
  weights.push_back(0.0);  // the spare behind the rows

  // Two passes over one writer: the first sizes the blob, the second fills it.
  std::vector<unsigned char> blob;
  for (int pass = 0; pass < 2; ++pass) {
    PackBuffer out(pass == 0 ? nullptr : static_cast<void*>(blob.data()));
    out.PutInt(kModelRBF);
    out.PutInt(100);
    out.PutInt(kInputs);
    out.PutInt(kOutputs);
    const Scaler in[kInputs] = {{kScaleIdentity, 0.0, 1.0}, {kScaleIdentity, 0.0, 100.0}};
    for (const Scaler& s : in) {
      out.PutInt(s.type);
      out.PutDouble(s.offset);
      out.PutDouble(s.scale);
    }
    out.PutInt(kScaleLog);  // output: natural logarithm
    out.PutDouble(0.0);
    out.PutDouble(1.0);
    out.PutInt(kBasis);
    out.PutInt(1);  // normalized
    out.PutInt(1);  // has_bias
    out.PutInt(1);  // has_linear
    out.PutInt(1);  // adapt_width
    out.PutInt(0);  // cluster_xy
    out.PutInt(1);  // width_method
    out.PutInt(0);  // spare_option
    out.PutDouble(1.0);   // width_factor
    out.PutDouble(0.25);  // width_factor_min
    out.PutDouble(4.0);   // width_factor_max
    out.PutInt(kTerms);
    out.PutInt(kRowLength);
    out.PutDoubles(static_cast<int>(centers.size()), centers.data());
    const std::vector<double> widths(kBasis, 0.5);
    out.PutDoubles(kBasis, widths.data());
    out.PutDoubles(static_cast<int>(weights.size()), weights.data());
    if (pass == 0) blob.resize(out.length);
  }
  return blob;
}

int Main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.fnn>\n", argv[0]);
    return 2;
  }
  const std::vector<unsigned char> blob = ComposeBlob();
  std::unique_ptr<Base_FNN> model(RestoreFNNFromMem(static_cast<int>(blob.size()), blob.data()));
  if (!model) {
    std::fprintf(stderr, "%s: the example network does not restore\n", argv[0]);
    return 1;
  }
  if (model->ToFile(argv[1]) != 0) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  const double x[2] = {1.0, 100.0};
  std::vector<double> work(static_cast<std::size_t>(model->work_size));
  double y = 0.0;
  if (model->Predict(x, &y, work.data(), nullptr) != 0) {
    std::fprintf(stderr, "%s: the model cannot evaluate (1, 100)\n", argv[0]);
    return 1;
  }
  std::printf("wrote %s (%d bytes); y(1, 100) = %.17g\n", argv[1], model->MemSize() + 4, y);
  return 0;
}

}  // namespace
}  // namespace fnn

int main(int argc, char** argv) { return fnn::Main(argc, argv); }
