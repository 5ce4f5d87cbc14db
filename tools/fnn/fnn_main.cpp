// fnn: a command-line front end of the model engine.
//
//   fnn info MODEL                          kind, counts, scalers and layout
//   fnn predict MODEL X0 X1 ...             evaluates one input vector
//   fnn predict MODEL --data FILE|-         evaluates every row of a table
//   fnn eval MODEL --data FILE              RMSE, MAE and R^2 per output
//   fnn train mlp|rbf --data FILE -o MODEL  trains a network on a table
//   fnn export MODEL --onnx OUT.onnx        writes the model as an ONNX graph
//   fnn help | --help                       the usage, on standard output
//   fnn --version                           the library's version
//
// Exit codes: 0 success; 1 usage error, unreadable file or data, a model that does
// not load, inputs that do not fit it, training that failed; 2 the model gave a
// non-zero status (a value outside the domain of its scaler).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <fnn/fnn.h>
#include <fnn/compiled.hpp>
#include <fnn/diag.hpp>
#include <fnn/evaluator.hpp>
#include <fnn/mlp.hpp>
#include <fnn/model.hpp>
#include <fnn/rbf.hpp>
#include <fnn/trainer.hpp>

#include "tools/fnn/cli.hpp"

namespace fnn {
namespace cli {
namespace {

void Usage(std::FILE* out) {
  PrintTo(out,
          "usage: fnn info MODEL\n"
          "       fnn predict MODEL X0 X1 ...\n"
          "       fnn predict MODEL --data FILE|- [--inputs COLUMNS]\n"
          "       fnn eval MODEL --data FILE [--inputs COLUMNS] [--outputs COLUMNS] [--threads N]\n"
          "       fnn train mlp|rbf --data FILE -o MODEL [options]\n"
          "       fnn export MODEL --onnx OUT.onnx [options]\n"
          "       fnn help | fnn COMMAND --help\n"
          "       fnn --version\n"
          "\n"
          "Inputs, outputs and columns are counted from 0. Numbers are decimal.\n"
          "Exit status: 0 success; 1 usage error, unreadable file or data, a model that\n"
          "does not load, training that failed; 2 the model gave a non-zero status (a value\n"
          "outside the domain of its scaler).\n");
}

const char* KindName(int type) { return ModelKindName(type); }

const char* TransformName(int type) { return ScalerTypeName(type); }

// Load errors are logged; the log goes to stderr so that they show.
std::unique_ptr<Base_FNN> Load(const char* path) {
  std::unique_ptr<Base_FNN> model(RestoreFNNFromFile(path));
  if (!model) throw ToolError("cannot load the model " + ShownPath(path));
  return model;
}

void PrintScalers(const char* label, int n, const Scaler* scalers) {
  for (int i = 0; i < n; ++i) {
    const Scaler& s = scalers[i];
    Print("%s %d: type %d (%s) offset %s scale %s\n", label, i, s.type, TransformName(s.type),
          Num(s.offset, 17).c_str(), Num(s.scale, 17).c_str());
  }
}

void PrintMLP(const MLP_FNN& net) {
  Print("nlayer %d\n", net.nlayer);
  for (int l = 0; l < net.nlayer; ++l) {
    const MLP_Layer& layer = *net.layers[l];
    Print("layer %d: nin %d nneuron %d\n", l, layer.nin, layer.nneuron);
    Print("  codes:");
    for (int j = 0; j < layer.nneuron; ++j) Print(" %d (%s)", layer.act[j], ActivationName(layer.act[j]));
    Print("\n  params:");
    for (int j = 0; j < layer.nneuron; ++j) Print(" %s", Num(layer.act_param[j], 17).c_str());
    Print("\n");
  }
}

void PrintRBF(const RBF_FNN& net) {
  Print("nbasis %d\n", net.nbasis);
  Print("normalized %d has_bias %d has_linear %d adapt_width %d\n", net.normalized, net.has_bias, net.has_linear,
        net.adapt_width);
  Print("cluster_xy %d width_method %d\n", net.cluster_xy, net.width_method);
  Print("width_factor %s (min %s max %s)\n", Num(net.width_factor, 17).c_str(), Num(net.width_factor_min, 17).c_str(),
        Num(net.width_factor_max, 17).c_str());
  Print("nterm %d nrowlen %d\n", net.nterm, net.nrowlen);
}

int Info(const std::vector<std::string>& args) {
  if (args.empty()) throw ToolError("info: give one MODEL (usage: fnn info MODEL)");
  if (args.size() > 1) throw ToolError("info: unexpected argument " + Shown(args[1]) + " (usage: fnn info MODEL)");
  std::unique_ptr<Base_FNN> model = Load(args[0].c_str());
  Print("kind %s (fnn_type %d)\n", KindName(model->fnn_type), model->fnn_type);
  Print("version %d\n", model->version);
  Print("ninp %d noutp %d\n", model->ninp, model->noutp);
  Print("nparam %d work_size %d\n", model->nparam, model->work_size);
  Print("blob size %d bytes\n", model->MemSize());
  PrintScalers("input", model->ninp, model->input_scalers.data());
  PrintScalers("output", model->noutp, model->output_scalers.data());
  if (model->fnn_type == kModelMLP) PrintMLP(static_cast<const MLP_FNN&>(*model));
  if (model->fnn_type == kModelRBF) PrintRBF(static_cast<const RBF_FNN&>(*model));
  return kExitOk;
}

// fnn predict MODEL X0 X1 ...: prints what a host gets from the library.
int PredictVector(const std::vector<std::string>& args) {
  if (args.empty()) throw ToolError("predict: give a MODEL (usage: fnn predict MODEL X0 X1 ...)");
  std::unique_ptr<Base_FNN> model = Load(args[0].c_str());
  const int nx = static_cast<int>(args.size()) - 1;
  if (nx != model->ninp) {
    throw ToolError("the model takes " + Counted(model->ninp, "input") + ", " + std::to_string(nx) + " given");
  }
  std::vector<double> x(static_cast<std::size_t>(nx));
  for (int i = 0; i < nx; ++i) {
    x[static_cast<std::size_t>(i)] = ParseNumberArgument(args[static_cast<std::size_t>(i) + 1], "input " + std::to_string(i));
  }
  // Whether the inputs lie in their scalers' domains: an MLP then refuses before
  // writing any output, an RBF network evaluates them all the same.
  std::vector<double> scaled(x.size());
  const bool inputs_in_domain = ScaleValues(model->ninp, model->input_scalers.data(), x.data(), scaled.data()) == 0;
  std::vector<double> y(static_cast<std::size_t>(model->noutp));
  // What a host gets: the handle evaluates the compiled model.
  Evaluator evaluator(Compile(*model));
  const int status = evaluator.Predict(x.data(), y.data());
  if (status != 0 && !inputs_in_domain) {
    std::fprintf(stderr, "fnn: an input lies outside the domain of its scaler; no outputs\n");
    Print("status %d\n", status);
    return kExitDomain;
  }
  if (!inputs_in_domain) {
    std::fprintf(stderr, "fnn: note: an input lies outside the domain of its scaler; the network evaluated it\n");
  }
  for (std::size_t j = 0; j < y.size(); ++j) Print("y%d %s\n", static_cast<int>(j), Num(y[j], 17).c_str());
  Print("status %d\n", status);
  if (status != 0) {
    std::fprintf(stderr, "fnn: an output lies outside the domain of its scaler\n");
    return kExitDomain;
  }
  return kExitOk;
}

bool WantsHelp(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

int Run(int argc, char** argv) {
  if (argc < 2) {
    Usage(stderr);
    return kExitError;
  }
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "help" || command == "--help" || command == "-h") {
    if (!args.empty() && args[0] == "train") PrintTrainHelp(stdout);
    else if (!args.empty() && args[0] == "eval") PrintEvalHelp(stdout);
    else if (!args.empty() && args[0] == "predict") PrintPredictHelp(stdout);
    else if (!args.empty() && args[0] == "export")
      PrintExportHelp(stdout);
    else Usage(stdout);
    return kExitOk;
  }
  if (command == "train") return TrainCommand(args);
  if (command == "eval") return EvalCommand(args);
  if (command == "export") return ExportCommand(args);
  if (command == "info") {
    if (WantsHelp(args)) {
      Usage(stdout);
      return kExitOk;
    }
    return Info(args);
  }
  if (command == "predict") {
    bool data_form = false;
    for (const std::string& a : args) data_form = data_form || a.compare(0, 2, "--") == 0;
    return data_form ? PredictDataCommand(args) : PredictVector(args);
  }
  std::fprintf(stderr, "fnn: unknown command %s\n", Shown(command).c_str());
  Usage(stderr);
  return kExitError;
}

}  // namespace
}  // namespace cli
}  // namespace fnn

// Standard output is flushed and closed before the exit: a write that fails
// there (a full disk) is an error, never a success with lost output.
int Finish(int code) {
  std::string reason;
  if (fnn::cli::FinishOutput(&reason)) return code;
  std::fprintf(stderr, "fnn: writing the output failed: %s\n", reason.c_str());
  return code == fnn::cli::kExitOk ? fnn::cli::kExitError : code;
}

int main(int argc, char** argv) {
  fnn::MsgSetStream(stderr);
  try {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
      fnn::cli::Print("fnn %s\n", FNN_VERSION_STRING);
      return Finish(fnn::cli::kExitOk);
    }
    return Finish(fnn::cli::Run(argc, argv));
  } catch (const fnn::cli::ToolError& e) {
    std::fprintf(stderr, "fnn: %s\n", e.what());
    return Finish(e.code());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "fnn: out of memory\n");
    return Finish(fnn::cli::kExitError);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fnn: %s\n", e.what());
    return Finish(fnn::cli::kExitError);
  }
}
