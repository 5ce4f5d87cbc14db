// fnn: a command-line front end of the model engine.
//
//   fnn info MODEL              kind, counts, scalers and the network's layout
//   fnn predict MODEL X1 X2 ... evaluates the model for one input vector
//   fnn --version               the library's version
//
// Exit codes: 0 success; 1 usage error, a model that does not load or inputs that
// do not fit it; 2 a value outside the domain of its scaler.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fnn/diag.hpp>
#include <fnn/fnn.h>
#include <fnn/mlp.hpp>
#include <fnn/model.hpp>
#include <fnn/rbf.hpp>

namespace {

constexpr int kExitError = 1;
constexpr int kExitDomain = 2;

void Usage() {
  std::fprintf(stderr,
               "usage: fnn info MODEL\n"
               "       fnn predict MODEL X1 X2 ...\n");
}

const char* KindName(int type) {
  switch (type) {
    case 1:
      return "MLP";
    case 2:
      return "RBF";
    default:
      return "unknown";
  }
}

const char* TransformName(int type) {
  switch (type) {
    case 1:
      return "sqrt";
    case 2:
      return "log";
    case 3:
      return "square";
    default:
      return "identity";
  }
}

// Load errors are logged; the log goes to stderr so that they show.
std::unique_ptr<Base_FNN> Load(const char* path) {
  std::unique_ptr<Base_FNN> model(RestoreFNNFromFile(path));
  if (!model) std::fprintf(stderr, "fnn: cannot load the model %s\n", path);
  return model;
}

void PrintScalers(const char* label, int n, const Scaler* scalers) {
  for (int i = 0; i < n; ++i) {
    const Scaler& s = scalers[i];
    std::printf("%s %d: type %d (%s) offset %.17g scale %.17g\n", label, i, s.type, TransformName(s.type),
                s.offset, s.scale);
  }
}

void PrintMLP(const MLP_FNN& net) {
  std::printf("nlayer %d\n", net.nlayer);
  for (int l = 0; l < net.nlayer; ++l) {
    const MLP_Layer& layer = *net.layers[l];
    std::printf("layer %d: nin %d nneuron %d\n", l, layer.nin, layer.nneuron);
    std::printf("  codes:");
    for (int j = 0; j < layer.nneuron; ++j) std::printf(" %d", layer.act[j]);
    std::printf("\n  params:");
    for (int j = 0; j < layer.nneuron; ++j) std::printf(" %.17g", layer.act_param[j]);
    std::printf("\n");
  }
}

void PrintRBF(const RBF_FNN& net) {
  std::printf("nbasis %d\n", net.nbasis);
  std::printf("normalized %d has_bias %d has_linear %d adapt_width %d\n", net.normalized, net.has_bias,
              net.has_linear, net.adapt_width);
  std::printf("cluster_xy %d width_method %d\n", net.cluster_xy, net.width_method);
  std::printf("width_factor %.17g (min %.17g max %.17g)\n", net.width_factor, net.width_factor_min,
              net.width_factor_max);
  std::printf("nterm %d nrowlen %d\n", net.nterm, net.nrowlen);
}

int Info(const char* path) {
  std::unique_ptr<Base_FNN> model = Load(path);
  if (!model) return kExitError;
  std::printf("kind %s (fnn_type %d)\n", KindName(model->fnn_type), model->fnn_type);
  std::printf("version %d\n", model->version);
  std::printf("ninp %d noutp %d\n", model->ninp, model->noutp);
  std::printf("nparam %d work_size %d\n", model->nparam, model->work_size);
  std::printf("blob size %d bytes\n", model->MemSize());
  PrintScalers("input", model->ninp, model->input_scalers);
  PrintScalers("output", model->noutp, model->output_scalers);
  if (model->fnn_type == 1) PrintMLP(static_cast<const MLP_FNN&>(*model));
  if (model->fnn_type == 2) PrintRBF(static_cast<const RBF_FNN&>(*model));
  return 0;
}

// Parses a whole argument as a double; false for text that is not one number.
bool ParseNumber(const char* text, double* value) {
  errno = 0;
  char* end = nullptr;
  *value = std::strtod(text, &end);
  return end != text && *end == '\0' && errno != ERANGE;
}

int Predict(const char* path, int nx, char** xs) {
  std::unique_ptr<Base_FNN> model = Load(path);
  if (!model) return kExitError;
  if (nx != model->ninp) {
    std::fprintf(stderr, "fnn: the model takes %d inputs, %d given\n", model->ninp, nx);
    return kExitError;
  }
  std::vector<double> x(static_cast<std::size_t>(nx));
  for (int i = 0; i < nx; ++i) {
    if (!ParseNumber(xs[i], &x[i])) {
      std::fprintf(stderr, "fnn: input %d is not a number: %s\n", i + 1, xs[i]);
      return kExitError;
    }
  }
  // The same check Predict makes first: when it fails no output is written.
  std::vector<double> scaled(x.size());
  if (ScaleValues(model->ninp, model->input_scalers, x.data(), scaled.data()) != 0) {
    std::fprintf(stderr, "fnn: an input lies outside the domain of its scaler; no outputs\n");
    std::printf("status %d\n", -1);
    return kExitDomain;
  }
  std::vector<double> y(static_cast<std::size_t>(model->noutp));
  std::vector<double> work(static_cast<std::size_t>(model->work_size) + 1);
  int status = model->Predict(x.data(), y.data(), work.data(), nullptr);
  for (std::size_t j = 0; j < y.size(); ++j) std::printf("y%d %.17g\n", static_cast<int>(j), y[j]);
  std::printf("status %d\n", status);
  if (status != 0) {
    std::fprintf(stderr, "fnn: an output lies outside the domain of its scaler\n");
    return kExitDomain;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("fnn %s\n", FNN_VERSION_STRING);
    return 0;
  }
  MsgSetStream(stderr);
  if (argc >= 3 && std::strcmp(argv[1], "info") == 0 && argc == 3) return Info(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "predict") == 0) return Predict(argv[2], argc - 3, argv + 3);
  Usage();
  return kExitError;
}
