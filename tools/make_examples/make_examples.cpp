// fnn_make_examples FOLDER: writes the example model files into FOLDER.
//
// mlp_example.fnn is a 2-3-2 network whose outputs can be checked by hand:
//
//   hidden h0 = max(x1 - x2, 0)   rectifier (code 1) with slope 0 below zero
//   hidden h1 = x2                linear
//   hidden h2 = x1 + x2           linear
//   output y0 = h0 + h1           = max(x1, x2)
//   output y1 = 0.5 * h2          = (x1 + x2) / 2
//
// Every scaler is the identity. The network is composed as a blob and restored
// with the library's loader, then saved with Base_FNN::ToFile, so the file is
// exactly what the library writes.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fnn/diag.hpp>
#include <fnn/model.hpp>

namespace fnn {
namespace {

struct Layer {
  int nin;                     // inputs of each neuron
  std::vector<int> act;        // activation code per neuron
  std::vector<double> param;   // activation parameter per neuron
  std::vector<double> weights; // rows of nin + 1, bias first
};

// Packs an MLP blob with identity scalers; sizing pass first, then writing.
std::vector<unsigned char> ComposeMLP(int ninp, int noutp, const std::vector<Layer>& layers) {
  auto pack = [&](PackBuffer& s) {
    s.PutInt(kModelMLP);
    s.PutInt(100);  // version
    s.PutInt(ninp);
    s.PutInt(noutp);
    for (int i = 0; i < ninp + noutp; ++i) {
      s.PutInt(0);
      s.PutDouble(0.0);
      s.PutDouble(1.0);
    }
    s.PutInt(static_cast<int>(layers.size()));
    for (const Layer& l : layers) {
      int n = static_cast<int>(l.act.size());
      s.PutInt(l.nin);
      s.PutInt(n);
      s.PutInts(n, l.act.data());
      s.PutDoubles(n, l.param.data());
      s.PutDoubles(static_cast<int>(l.weights.size()), l.weights.data());
    }
  };
  return PackedBlob(pack);
}

int Main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fnn_make_examples FOLDER\n");
    return 1;
  }
  MsgSetStream(stderr);
  const std::string folder = argv[1];

  std::vector<Layer> layers = {
      {2, {1, 0, 0}, {0.0, 0.0, 0.0},
       {0.0, 1.0, -1.0,    // h0: x1 - x2, rectified
        0.0, 0.0, 1.0,     // h1: x2
        0.0, 1.0, 1.0}},   // h2: x1 + x2
      {3, {0, 0}, {0.0, 0.0},
       {0.0, 1.0, 1.0, 0.0,    // y0: h0 + h1
        0.0, 0.0, 0.0, 0.5}},  // y1: 0.5 * h2
  };
  std::vector<unsigned char> blob = ComposeMLP(2, 2, layers);
  std::unique_ptr<Base_FNN> model(RestoreFNNFromMem(static_cast<int>(blob.size()), blob.data()));
  if (!model) return 1;
  const std::string path = folder + "/mlp_example.fnn";
  if (model->ToFile(path.c_str()) != 0) return 1;
  std::printf("wrote %s\n", path.c_str());
  return 0;
}

}  // namespace
}  // namespace fnn

int main(int argc, char** argv) { return fnn::Main(argc, argv); }
