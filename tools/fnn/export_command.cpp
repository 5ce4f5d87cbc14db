// fnn export MODEL --onnx OUT.onnx: writes the model as an ONNX graph through the
// Python package (fnn.to_onnx), which a Python interpreter runs: the one FNN_PYTHON
// names, else python3 (python on Windows) from the PATH. That interpreter must
// import fnn (installed, or on PYTHONPATH) and onnx.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

#include <fnn/model.hpp>

#include "tools/fnn/cli.hpp"

namespace fnn {
namespace cli {
namespace {

// Run by the interpreter as python -c SCRIPT MODEL OUT DTYPE WHERE INPUT OUTPUT
// PROBABILITIES; INPUT and OUTPUT are "=" and the name given, or empty for none
// (the name then comes from the model's card, or is the default).
// Its messages start with "fnn export:"; it exits with 3 when a module is missing.
constexpr const char* kScript =
    "import sys\n"
    // python -c looks in the current folder first: a fnn.py or onnx.py planted
    // where the command runs would run in its place.
    "if sys.path and sys.path[0] in ('', '.'):\n"
    "    del sys.path[0]\n"
    "try:\n"
    "    import fnn\n"
    "except ImportError as e:\n"
    "    sys.stderr.write('fnn export: the Python package fnn does not import in %s (%s); install it "
    "(pip install bindings/python) or name its folder in PYTHONPATH\\n' % (sys.executable, e))\n"
    "    sys.exit(3)\n"
    "try:\n"
    "    import onnx\n"
    "except ImportError as e:\n"
    "    sys.stderr.write('fnn export: the onnx module does not import in %s (%s); install it (Debian: "
    "python3-onnx)\\n' % (sys.executable, e))\n"
    "    sys.exit(3)\n"
    "model_path, out, dtype, where, input_name, output_name, probabilities = sys.argv[1:8]\n"
    "try:\n"
    "    fnn.to_onnx(fnn.load(model_path), out, dtype=dtype, where=where == '1',\n"
    "                input_name=input_name[1:] if input_name else None,\n"
    "                output_name=output_name[1:] if output_name else None, probabilities=probabilities == '1')\n"
    "except (fnn.Error, OSError, ValueError) as e:\n"
    "    text = ''.join(c if c >= ' ' or c == '\\t' else '\\\\x%02X' % ord(c) for c in str(e))\n"
    "    sys.stderr.write('fnn export: %s\\n' % text)\n"
    "    sys.exit(1)\n";

std::vector<OptionDef> ExportOptionDefs() {
  using K = ValueKind;
  return {
      {"onnx", K::kText, "", 0, 0, "the ONNX file to write", 0, "OUT.onnx"},
      {"dtype", K::kText, "float64", 0, 0, "float64 (the weights as they are) or float32", 0, "float64|float32"},
      {"where", K::kYesNo, "yes", 0, 1,
       "pass values outside a scaler's domain through as the engine does (ONNX Where); no for runtimes without Where",
       1.0},
      {"input-name", K::kText, "", 0, 0,
       "the name of the graph's input (default: input, or the graph's name the model's card keeps)", 0, "NAME"},
      {"output-name", K::kText, "", 0, 0,
       "the name of the graph's output (default: output, or the graph's name the model's card keeps)", 0, "NAME"},
      {"probabilities", K::kYesNo, "no", 0, 1,
       "for a classifier's card, a second output \"probabilities\" with one probability per class", 0.0},
  };
}

std::string Interpreter() {
  const char* named = std::getenv("FNN_PYTHON");
  if (named != nullptr && named[0] != '\0') return named;
#if defined(_WIN32)
  return "python";
#else
  return "python3";
#endif
}

#if defined(_WIN32)
// One argument as the C runtime of the child splits its command line again.
std::string Quoted(const std::string& arg) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}
#endif

// Runs argv[0] from the PATH with the arguments and waits: its exit status, or -1
// with errno set when it could not be started.
int RunAndWait(const std::vector<std::string>& argv) {
#if defined(_WIN32)
  std::vector<std::string> quoted;
  for (const std::string& a : argv) quoted.push_back(Quoted(a));
  std::vector<const char*> ptrs;
  for (const std::string& a : quoted) ptrs.push_back(a.c_str());
  ptrs.push_back(nullptr);
  const std::intptr_t status = _spawnvp(_P_WAIT, argv[0].c_str(), ptrs.data());
  return status == -1 ? -1 : static_cast<int>(status);
#else
  std::vector<std::string> storage(argv);
  std::vector<char*> ptrs;
  for (std::string& a : storage) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, ptrs[0], nullptr, nullptr, ptrs.data(), environ);
  if (started != 0) {
    errno = started;
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
#endif
}

}  // namespace

// "=" and the text of a text option, or "" when it was not given.
static std::string Given(const ParsedOptions& options, const std::string& name) {
  return options.Has(name) ? "=" + options.Text(name) : std::string();
}

void PrintExportHelp(std::FILE* out) {
  PrintTo(out,
          "usage: fnn export MODEL --onnx OUT.onnx [options]\n"
          "\n"
          "Writes the model as an ONNX graph (opset 13) computing what the engine computes:\n"
          "the scalers, the layers and their activations, or the RBF network. The graph is\n"
          "written by the Python package (fnn.to_onnx) in a Python interpreter: the one\n"
          "FNN_PYTHON names, else python3 from the PATH; it must import fnn and onnx\n"
          "(Debian: python3-onnx).\n"
          "\n"
          "A model card beside the model (MODEL.json) goes into the graph: the column\n"
          "names in the doc strings of the input and output, the card itself (task,\n"
          "columns, classes, probabilities) as JSON in the metadata entry fnn.card.\n\n");
  PrintOptions(out, ExportOptionDefs());
}

int ExportCommand(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      PrintExportHelp(stdout);
      return kExitOk;
    }
  }
  const ParsedOptions options = ParseOptions(args, ExportOptionDefs(), "export");
  if (options.positionals.size() != 1) {
    throw ToolError("export: give one MODEL (usage: fnn export MODEL --onnx OUT.onnx)");
  }
  if (!options.Has("onnx")) throw ToolError("export: give the file to write with --onnx OUT.onnx");
  const std::string& dtype = options.Text("dtype");
  if (dtype != "float64" && dtype != "float32") {
    throw ToolError("export: --dtype " + Shown(dtype) + ": float64 or float32");
  }
  const std::string& model_path = options.positionals[0];
  // The model is loaded here first, so that a file that does not load is told as
  // every command tells it.
  std::unique_ptr<Base_FNN> model(RestoreFNNFromFile(model_path.c_str()));
  if (!model) throw ToolError("cannot load the model " + ShownPath(model_path));
  const std::string python = Interpreter();
  const int status = RunAndWait({python, "-c", kScript, model_path, options.Text("onnx"), dtype,
                                 options.Number("where") != 0 ? "1" : "0", Given(options, "input-name"),
                                 Given(options, "output-name"), options.Number("probabilities") != 0 ? "1" : "0"});
  if (status < 0) {
    throw ToolError("export: cannot run the Python interpreter " + ShownPath(python) + " (" + std::strerror(errno) +
                    "); name one that imports fnn and onnx in FNN_PYTHON");
  }
  return status == 0 ? kExitOk : kExitError;
}

}  // namespace cli
}  // namespace fnn
