// A C++ trainer built against an installed fnn's C++ interface: builds a
// one-neuron MLP, sets its weights, saves it, loads it back and evaluates it; a
// load of a missing file must reach the message log set with MsgSetStream.
//
//   trainer FOLDER
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fnn/fnn.hpp>

using namespace fnn;  // NOLINT: the names below are the library's

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trainer FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  MsgSetStream(stdout);

  // y = 0.5 + 2 x0 - x1, one linear neuron.
  MLP_FNN net(2, 1, 1);
  net.AddLayer(1, 0, 0.0);
  net.MLP_Finish();
  const double weights[3] = {0.5, 2.0, -1.0};
  for (int k = 0; k < 3; ++k) *net.ParamPtr(k) = weights[k];
  const std::string path = folder + "/trainer.fnn";
  if (net.ToFile(path.c_str()) != 0) {
    std::fprintf(stderr, "trainer: cannot save %s\n", path.c_str());
    return 1;
  }

  std::unique_ptr<Base_FNN> back(RestoreFNNFromFile(path.c_str()));
  if (!back) {
    std::fprintf(stderr, "trainer: %s does not load\n", path.c_str());
    return 1;
  }
  std::vector<double> work(static_cast<std::size_t>(back->GetWorkSize()));
  const double x[2] = {3.0, 4.0};
  double y = 0;
  if (back->Predict(x, &y, work.data(), nullptr) != 0 || y != 0.5 + 2.0 * 3.0 - 4.0) {
    std::fprintf(stderr, "trainer: output %.17g\n", y);
    return 1;
  }

  MsgCounts(1, nullptr);
  const std::string missing = folder + "/missing.fnn";
  std::unique_ptr<Base_FNN> none(RestoreFNNFromFile(missing.c_str()));
  int warnings = 0;
  if (none || MsgCounts(0, &warnings) != 1) {
    std::fprintf(stderr, "trainer: a missing file was not reported as one error\n");
    return 1;
  }
  std::printf("trainer: saved, loaded and evaluated\n");
  return 0;
}
