// fnn._fnn: models restored, evaluated, differentiated and saved through the C++
// interface, with numpy arrays in and out. The Python package wraps this module;
// the exception classes live in fnn._errors.
//
// Threads: loops over rows run with the GIL released on the process's shared pool
// of threads, each thread through its own Evaluator on the one shared, read-only
// model (predictions on its compiled form). Loads and saves hand their reasons
// back as values and trainings hold no process-wide state, so none of them takes
// a lock and trainings in several Python threads run at once (a training that
// finds the pool serving another call runs its batches on its own thread).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <fnn/fnn.h>
#include <fnn/compiled.hpp>
#include <fnn/diag.hpp>
#include <fnn/evaluator.hpp>
#include <fnn/mlp.hpp>
#include <fnn/model.hpp>
#include <fnn/rbf.hpp>
#include <fnn/thread_pool.hpp>
#include <fnn/trainer.hpp>

namespace py = pybind11;

namespace fnn {
namespace python {

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The Python exception classes of fnn._errors, looked up once when the module is
// imported and kept for the life of the process.
struct ErrorClasses {
  py::handle error;
  py::handle load;
  py::handle save;
  py::handle domain;
  py::handle train;
  py::handle thread;
};

ErrorClasses& Errors() {
  static ErrorClasses classes;
  return classes;
}

[[noreturn]] void Raise(py::handle type, const std::string& message) {
  PyErr_SetString(type.ptr(), message.c_str());
  throw py::error_already_set();
}

[[noreturn]] void RaiseValue(const std::string& message) { throw py::value_error(message); }

// An argument as a C-contiguous float64 array, converted once: the conversions
// numpy makes (lists, other number types and layouts), but no complex numbers
// (their imaginary parts would be dropped) and no None.
DoubleArray AsDoubles(const py::object& obj, const std::string& what) {
  if (obj.is_none()) throw py::type_error(what + " must be an array of numbers, not None");
  py::array raw = py::array::ensure(obj);
  if (!raw) RaiseValue(what + " must be a rectangular array of numbers");
  if (raw.dtype().kind() == 'c') throw py::type_error(what + " holds complex numbers; the engine takes real values");
  DoubleArray out = DoubleArray::ensure(raw);
  if (!out) throw py::type_error(what + " must hold numbers, not " + std::string(py::str(raw.dtype())));
  return out;
}

// A path argument (str, bytes or os.PathLike) in the file system's encoding.
std::string PathBytes(const py::object& path) {
  py::module_ os = py::module_::import("os");
  py::bytes encoded = os.attr("fsencode")(os.attr("fspath")(path));
  std::string text = encoded;
  if (text.find('\0') != std::string::npos) RaiseValue("the path holds a NUL character");
  return text;
}

const char* KindName(int type) { return ModelKindName(type); }

const char* TransformName(int type) { return ScalerTypeName(type); }

std::int32_t ReadInt32(const unsigned char* p) {
  std::uint32_t v = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                    (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  std::int32_t out;
  std::memcpy(&out, &v, sizeof out);
  return out;
}

// A threads argument: 0 chooses one per core; more than the pool's most (or the
// rows) are capped by the pool, which uses only the threads the rows are worth.
int ResolvePythonThreads(int threads) {
  if (threads < 0) RaiseValue("threads must be 0 (one per core) or positive, not " + std::to_string(threads));
  return ResolveThreads(threads);
}

// Runs rows [0, n) through evaluators of model shared out over the pool: work
// (evaluator, begin, end) for each range of rows. Every row is evaluated on its
// own, so the results do not depend on how the rows are split. Called with the
// GIL released; a failure to start threads comes back as its message.
template <typename ModelPtr, typename Work>
std::string ForRows(const ModelPtr& model, double row_work, std::size_t n, int threads, Work work) {
  std::vector<std::unique_ptr<Evaluator>> evaluators(static_cast<std::size_t>(threads));
  try {
    ForRowRanges(n, threads, row_work, [&](std::size_t begin, std::size_t end, int worker) {
      std::unique_ptr<Evaluator>& evaluator = evaluators[static_cast<std::size_t>(worker)];
      if (!evaluator) evaluator = std::make_unique<Evaluator>(model);
      work(*evaluator, begin, end);
    });
  } catch (const ThreadStartError& e) {
    return e.what();
  }
  return {};
}

// A loaded model as Python sees it. It evaluates through the compiled model, an
// immutable copy of the network made on first use. The network's parameters are
// spread over several arrays, so .params is a view of a buffer of this object;
// every write to the buffer (the view tells of its writes, the setter of its own)
// calls ParamsChanged, and the next call that reads the model takes the buffer
// into the network and compiles it again. Nothing is compared before a call.
class Model {
 public:
  explicit Model(std::unique_ptr<Base_FNN> model) : model_(std::move(model)) {}

  const Base_FNN& base() const { return *model_; }
  int ninp() const { return model_->ninp; }
  int noutp() const { return model_->noutp; }
  int nparam() const { return model_->nparam; }

  // The buffer has been written: the network and the compiled model are behind
  // it until the next call.
  void ParamsChanged() {
    if (params_) params_changed_ = true;
  }

  // The network, with the buffer taken into it when it was written since.
  std::shared_ptr<const Base_FNN> Synced() {
    if (params_changed_) {
      for (int k = 0; k < model_->nparam; ++k) {
        double* p = model_->ParamPtr(k);
        if (p != nullptr) *p = params_[k];
      }
      compiled_.reset();
      params_changed_ = false;
    }
    return model_;
  }

  // The compiled form of the synced network. Called with the GIL held.
  std::shared_ptr<const CompiledModel> Compiled() {
    Synced();
    if (!compiled_) compiled_ = Compile(*model_);
    return compiled_;
  }

  // The parameter buffer, filled from the network the first time it is asked for.
  double* ParamBuffer() {
    if (!params_) {
      const int n = model_->nparam;
      params_.reset(new double[static_cast<std::size_t>(std::max(n, 1))]());
      for (int k = 0; k < n; ++k) {
        const double* p = model_->ParamPtr(k);
        params_[k] = p != nullptr ? *p : std::numeric_limits<double>::quiet_NaN();
      }
    }
    return params_.get();
  }

  py::object Predict(const py::object& x_obj, const py::object& offsets_obj, int threads, bool return_status) {
    const int nthreads = ResolvePythonThreads(threads);
    const DoubleArray x = AsDoubles(x_obj, "X");
    if (x.ndim() != 1 && x.ndim() != 2) {
      RaiseValue("X must be one row (1-D) or rows (2-D), not " + std::to_string(x.ndim()) + "-D");
    }
    const bool one_row = x.ndim() == 1;
    const py::ssize_t width = x.shape(x.ndim() - 1);
    if (width != ninp()) {
      RaiseValue("the model takes " + std::to_string(ninp()) + " inputs; X has " + std::to_string(width) +
                 (one_row ? " values" : " columns"));
    }
    const py::ssize_t n = one_row ? 1 : x.shape(0);

    // A default array_t is an empty array, not a null handle: presence is kept apart.
    DoubleArray offsets;
    const bool has_offsets = !offsets_obj.is_none();
    bool offsets_per_row = false;
    if (has_offsets) {
      offsets = AsDoubles(offsets_obj, "offsets");
      bool fits_all = offsets.ndim() == 1 && offsets.shape(0) == noutp();
      bool fits_rows = !one_row && offsets.ndim() == 2 && offsets.shape(0) == n && offsets.shape(1) == noutp();
      if (!fits_all && !fits_rows) {
        RaiseValue("offsets must hold " + std::to_string(noutp()) + " values (one per output)" +
                   (one_row ? std::string() : " or one such row per row of X"));
      }
      offsets_per_row = fits_rows;
    }

    std::vector<py::ssize_t> shape = one_row ? std::vector<py::ssize_t>{noutp()}
                                             : std::vector<py::ssize_t>{n, noutp()};
    py::array_t<double> y(shape);
    py::array_t<std::int32_t> status(std::vector<py::ssize_t>{n});
    double* y_data = y.mutable_data();
    std::fill(y_data, y_data + n * noutp(), std::numeric_limits<double>::quiet_NaN());
    std::shared_ptr<const CompiledModel> model = Compiled();
    const double* x_data = x.data();
    const double* off_data = has_offsets ? offsets.data() : nullptr;
    std::int32_t* status_data = status.mutable_data();
    const std::size_t ninp = static_cast<std::size_t>(this->ninp()), noutp = static_cast<std::size_t>(this->noutp());
    std::string failure;
    {
      py::gil_scoped_release release;
      failure = ForRows(
          model, RowWork(*model_), static_cast<std::size_t>(n), nthreads,
          [&](Evaluator& evaluator, std::size_t begin, std::size_t end) {
            const double* off = off_data == nullptr ? nullptr : offsets_per_row ? off_data + begin * noutp : off_data;
            static_cast<void>(evaluator.PredictRows(x_data + begin * ninp, end - begin, y_data + begin * noutp,
                                                    status_data + begin, off, offsets_per_row));
          });
    }
    if (!failure.empty()) Raise(Errors().thread, failure);
    if (!return_status) return std::move(y);
    if (one_row) return py::make_tuple(y, py::int_(status_data[0]));
    return py::make_tuple(y, status);
  }

  py::tuple Gradient(const py::object& x_obj, const py::object& dy_obj, int threads) {
    const int nthreads = ResolvePythonThreads(threads);
    const DoubleArray x = AsDoubles(x_obj, "x");
    const DoubleArray dy = AsDoubles(dy_obj, "dy");
    if (x.ndim() != dy.ndim() || (x.ndim() != 1 && x.ndim() != 2)) {
      RaiseValue("x and dy must both be one row (1-D) or both rows (2-D)");
    }
    const bool one_row = x.ndim() == 1;
    if (x.shape(x.ndim() - 1) != ninp()) {
      RaiseValue("the model takes " + std::to_string(ninp()) + " inputs; x has " +
                 std::to_string(x.shape(x.ndim() - 1)));
    }
    if (dy.shape(dy.ndim() - 1) != noutp()) {
      RaiseValue("the model has " + std::to_string(noutp()) + " outputs; dy has " +
                 std::to_string(dy.shape(dy.ndim() - 1)));
    }
    if (!one_row && x.shape(0) != dy.shape(0)) {
      RaiseValue("x has " + std::to_string(x.shape(0)) + " rows and dy " + std::to_string(dy.shape(0)));
    }
    const py::ssize_t n = one_row ? 1 : x.shape(0);
    std::vector<py::ssize_t> pshape = one_row ? std::vector<py::ssize_t>{nparam()}
                                              : std::vector<py::ssize_t>{n, nparam()};
    std::vector<py::ssize_t> xshape = one_row ? std::vector<py::ssize_t>{ninp()}
                                              : std::vector<py::ssize_t>{n, ninp()};
    py::array_t<double> dparam(pshape);
    py::array_t<double> dx(xshape);
    std::vector<std::int32_t> status(static_cast<std::size_t>(n), 0);
    std::shared_ptr<const Base_FNN> model = Synced();
    const double* x_data = x.data();
    const double* dy_data = dy.data();
    double* dp_data = dparam.mutable_data();
    double* dx_data = dx.mutable_data();
    std::string failure;
    {
      py::gil_scoped_release release;
      failure = ForRows(model, RowWork(*model), static_cast<std::size_t>(n), nthreads,
                        [&](Evaluator& evaluator, std::size_t begin, std::size_t end) {
                          const std::size_t ni = static_cast<std::size_t>(model->ninp);
                          const std::size_t no = static_cast<std::size_t>(model->noutp);
                          const std::size_t np = static_cast<std::size_t>(model->nparam);
                          std::vector<double> y(no + 1);
                          for (std::size_t i = begin; i < end; ++i) {
                            int s = evaluator.Predict(x_data + i * ni, y.data());
                            if (s == 0) s = evaluator.Gradient(dy_data + i * no, dp_data + i * np, dx_data + i * ni);
                            status[i] = s;
                          }
                        });
    }
    if (!failure.empty()) Raise(Errors().thread, failure);
    for (py::ssize_t i = 0; i < n; ++i) {
      if (status[static_cast<std::size_t>(i)] != 0) {
        std::string where = one_row ? std::string("x") : "row " + std::to_string(i) + " of x";
        Raise(Errors().domain, where + " lies outside the domain of a scaler (status " +
                                   std::to_string(status[static_cast<std::size_t>(i)]) + "); no gradient");
      }
    }
    return py::make_tuple(dparam, dx);
  }

  py::bytes ToBytes() {
    std::shared_ptr<const Base_FNN> model = Synced();
    int size = model->MemSize();
    std::string blob(static_cast<std::size_t>(std::max(size, 0)), '\0');
    if (size <= 0 || model->ToMem(blob.data()) != size) Raise(Errors().error, "the model could not be packed");
    return py::bytes(blob);
  }

  void Save(const py::object& path) {
    std::string file = PathBytes(path);
    std::shared_ptr<const Base_FNN> model = Synced();
    std::string text;
    int status;
    {
      py::gil_scoped_release release;
      status = model->ToFile(file.c_str(), &text);
    }
    if (status != 0) {
      if (text.empty()) text = "Base_FNN::ToFile - write to " + file;
      Raise(Errors().save, text);
    }
  }

  py::dict Info() {
    std::shared_ptr<const Base_FNN> model = Synced();
    py::dict info;
    info["kind"] = KindName(model->fnn_type);
    info["fnn_type"] = model->fnn_type;
    info["version"] = model->version;
    info["ninp"] = model->ninp;
    info["noutp"] = model->noutp;
    info["nparam"] = model->nparam;
    info["work_size"] = model->work_size;
    info["blob_size"] = model->MemSize();
    auto scalers = [](int n, const auto& records) {
      py::list list;
      for (int i = 0; i < n; ++i) {
        const Scaler& s = records[i];
        py::dict d;
        d["type"] = s.type;
        d["transform"] = TransformName(s.type);
        d["offset"] = s.offset;
        d["scale"] = s.scale;
        list.append(d);
      }
      return list;
    };
    info["input_scalers"] = scalers(model->ninp, model->input_scalers);
    info["output_scalers"] = scalers(model->noutp, model->output_scalers);
    if (model->fnn_type == kModelMLP) {
      const auto& net = static_cast<const MLP_FNN&>(*model);
      info["nlayer"] = net.nlayer;
      py::list layers;
      for (int l = 0; l < net.nlayer; ++l) {
        const auto& layer = *net.layers[l];
        py::list codes;
        py::list names;
        py::list params;
        for (int j = 0; j < layer.nneuron; ++j) {
          codes.append(static_cast<int>(layer.act[j]));
          names.append(ActivationName(layer.act[j]));
          params.append(static_cast<double>(layer.act_param[j]));
        }
        py::dict d;
        d["nin"] = layer.nin;
        d["nneuron"] = layer.nneuron;
        d["codes"] = codes;
        d["activations"] = names;
        d["params"] = params;
        layers.append(d);
      }
      info["layers"] = layers;
    } else if (model->fnn_type == kModelRBF) {
      const auto& net = static_cast<const RBF_FNN&>(*model);
      info["nbasis"] = net.nbasis;
      info["normalized"] = net.normalized;
      info["has_bias"] = net.has_bias;
      info["has_linear"] = net.has_linear;
      info["adapt_width"] = net.adapt_width;
      info["cluster_xy"] = net.cluster_xy;
      info["width_method"] = net.width_method;
      info["width_factor"] = net.width_factor;
      info["width_factor_min"] = net.width_factor_min;
      info["width_factor_max"] = net.width_factor_max;
      info["nterm"] = net.nterm;
      info["nrowlen"] = net.nrowlen;
    }
    return info;
  }

 private:
  std::shared_ptr<Base_FNN> model_;
  std::unique_ptr<double[]> params_;               // the buffer .params views; empty until asked for
  bool params_changed_ = false;                    // the buffer was written since it was taken in
  std::shared_ptr<const CompiledModel> compiled_;  // the compiled model; null until needed or after a change
};

std::unique_ptr<Model> LoadFile(const py::object& path) {
  std::string file = PathBytes(path);
  // The loader itself refuses every damaged file (bytes left over included) and
  // every FIFO, device or folder, and says why; the file is not read here first.
  std::unique_ptr<Base_FNN> model;
  std::string text;
  {
    py::gil_scoped_release release;
    model = LoadModel(file.c_str(), &text);
  }
  if (!model) Raise(Errors().load, text.empty() ? "cannot load " + file : text);
  return std::make_unique<Model>(std::move(model));
}

// A blob, or a whole model file (its length word, then the blob).
std::unique_ptr<Model> LoadBytes(const py::object& data) {
  Py_buffer view;
  if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_C_CONTIGUOUS) != 0) throw py::error_already_set();
  std::vector<unsigned char> bytes(static_cast<const unsigned char*>(view.buf),
                                   static_cast<const unsigned char*>(view.buf) + view.len);
  PyBuffer_Release(&view);

  const unsigned char* blob = bytes.data();
  std::size_t size = bytes.size();
  if (size >= 4) {
    std::int32_t word = ReadInt32(blob);
    if (word != kModelMLP && word != kModelRBF && word >= 0 && static_cast<std::size_t>(word) == size - 4) {
      blob += 4;
      size -= 4;
    }
  }
  if (size == 0) Raise(Errors().load, "an empty blob holds no model");
  if (size > static_cast<std::size_t>(INT_MAX)) Raise(Errors().load, "the blob is larger than a model can be");
  std::unique_ptr<Base_FNN> model;
  std::string text;
  {
    py::gil_scoped_release release;
    model = LoadModel(blob, static_cast<int>(size), &text);
  }
  if (!model) Raise(Errors().load, text.empty() ? std::string("the blob does not load") : text);
  return std::make_unique<Model>(std::move(model));
}


// ------------------------------------------------------------------ training

template <typename T>
void Take(const py::dict& options, const char* key, T* field) {
  if (options.contains(key)) *field = options[key].cast<T>();
}

// The fields of the settings records as Python sees them, each under its option
// name, listed once: TrainDefaults reads them out of a default-constructed record
// (so Python and the fnn command share the defaults), Train fills them in from
// options the Python layer has already checked and converted. A code field
// (loss, activations) comes with the function that names it: the defaults show
// names, the options carry codes.
using CodeName = const char* (*)(int);

template <typename Settings, typename Visit>
void VisitCommon(Settings& s, const Visit& visit) {
  visit("epochs", s.epochs);
  visit("batch", s.batch);
  visit("rate", s.rate);
  visit("decay", s.decay);
  visit("loss", s.loss, &LossName);
  visit("loss_param", s.loss_param);
  visit("valid", s.valid);
  visit("patience", s.patience);
  visit("seed", s.seed);
  visit("threads", s.threads);
}

template <typename Settings, typename Visit>
void VisitMlp(Settings& s, const Visit& visit) {
  visit("hidden", s.hidden);
  visit("activation", s.activation, &ActivationName);
  visit("activation_param", s.activation_param);
  visit("output_activation", s.output_activation, &ActivationName);
  visit("optimizer", s.optimizer);
  visit("momentum", s.momentum);
  visit("max_norm", s.max_norm);
  visit("members", s.members);
}

template <typename Settings, typename Visit>
void VisitRbf(Settings& s, const Visit& visit) {
  visit("centres", s.centres);
  visit("normalized", s.normalized);
  visit("bias", s.bias);
  visit("linear", s.linear);
  visit("width_method", s.width_method);
  visit("adapt_width", s.adapt_width);
  visit("width_factor", s.width_factor);
  visit("width_factor_min", s.width_factor_min);
  visit("width_factor_max", s.width_factor_max);
}

// Puts a field into a dict as a Python value: a code as its name, the hidden
// widths as a tuple (a default that cannot be changed in place).
struct PutField {
  py::dict& d;
  template <typename T>
  void operator()(const char* key, const T& value) const {
    if constexpr (std::is_same_v<T, std::vector<int>>) {
      d[key] = py::tuple(py::cast(value));
    } else {
      d[key] = value;
    }
  }
  void operator()(const char* key, int code, CodeName name) const { d[key] = name(code); }
};

// Fills a field from the options when they have its key.
struct TakeField {
  const py::dict& options;
  template <typename T>
  void operator()(const char* key, T& field, CodeName = nullptr) const {
    Take(options, key, &field);
  }
};

py::dict TrainDefaults(const std::string& kind, const std::string& task) {
  py::dict d;
  const PutField put{d};
  if (task != "regression" && task != "classification") RaiseValue("task must be regression or classification");
  if (kind == "mlp") {
    const MlpSettings s = task == "classification" ? ClassifierMlpSettings() : MlpSettings();
    VisitCommon(s, put);
    VisitMlp(s, put);
    if (task == "classification") d["tol"] = s.tol;
  } else if (kind == "rbf") {
    const RbfSettings s;
    VisitCommon(s, put);
    VisitRbf(s, put);
  } else {
    RaiseValue("kind must be \"mlp\" or \"rbf\"");
  }
  return d;
}

std::vector<Transform> Transforms(const py::dict& options, const char* key) {
  std::vector<Transform> out;
  if (!options.contains(key)) return out;
  for (int code : options[key].cast<std::vector<int>>()) out.push_back(static_cast<Transform>(code));
  return out;
}

py::dict ReportDict(const TrainReport& r) {
  py::dict d;
  d["epochs"] = r.epochs;
  d["best_epoch"] = r.best_epoch;
  d["train_loss"] = r.train_loss;
  d["valid_loss"] = r.valid_loss;
  d["train_rows"] = r.train_rows;
  d["valid_rows"] = r.valid_rows;
  d["seconds"] = r.seconds;
  d["stopped_early"] = r.stopped_early;
  d["interrupted"] = r.interrupted;
  d["members"] = r.members;
  d["untrained_members"] = r.untrained_members;
  d["valid_indices"] = py::array_t<std::int32_t>(static_cast<py::ssize_t>(r.valid_indices.size()),
                                                 r.valid_indices.data());
  return d;
}

// Trains kind ("mlp" or "rbf") on rows x (n x ninp) and targets y (n x noutp).
// progress, when not None, is called with a dict after every epoch; a false
// result stops training (the best weights are kept). Returns (model, report).
py::tuple Train(const std::string& kind, const DoubleArray& x, const DoubleArray& y, const py::dict& options,
                const py::object& progress) {
  if (kind != "mlp" && kind != "rbf") RaiseValue("kind must be \"mlp\" or \"rbf\"");
  if (x.ndim() != 2 || y.ndim() != 2) RaiseValue("X and y must be 2-D (rows x columns)");
  if (x.shape(0) != y.shape(0)) {
    RaiseValue("X has " + std::to_string(x.shape(0)) + " rows and y " + std::to_string(y.shape(0)));
  }
  if (x.shape(1) > INT_MAX || y.shape(1) > INT_MAX) RaiseValue("too many columns");
  DataSet data(static_cast<int>(x.shape(1)), static_cast<int>(y.shape(1)));
  data.x.assign(x.data(), x.data() + x.size());
  data.y.assign(y.data(), y.data() + y.size());

  // An MLP classifier starts from the classifier's defaults.
  const bool classify = options.contains("task") && py::str(options["task"]).cast<std::string>() == "classification";
  MlpSettings mlp = classify ? ClassifierMlpSettings() : MlpSettings();
  RbfSettings rbf;
  CommonSettings& common = kind == "mlp" ? static_cast<CommonSettings&>(mlp) : static_cast<CommonSettings&>(rbf);
  const TakeField take{options};
  VisitCommon(common, take);
  // Settings the estimators' scikit-learn parameters map to; not among the
  // command's options, so not in the defaults.
  Take(options, "tol", &common.tol);
  Take(options, "stop_on_train_loss", &common.stop_on_train_loss);
  if (options.contains("task")) {
    const std::string task = options["task"].cast<std::string>();
    if (task != "regression" && task != "classification") RaiseValue("task must be regression or classification");
    common.task = task == "classification" ? Task::kClassification : Task::kRegression;
  }
  common.input_transforms = Transforms(options, "input_transforms");
  common.output_transforms = Transforms(options, "output_transforms");
  if (kind == "mlp") {
    VisitMlp(mlp, take);
    mlp = ChooseOpenSettings(data, mlp,
                             {!options.contains("members"), !options.contains("decay"), !options.contains("patience")});
  } else {
    VisitRbf(rbf, take);
  }

  // Every epoch comes back to Python, for the caller's progress function and a
  // look for signals. An exception there stops training and is raised once the
  // trainer has returned.
  std::exception_ptr callback_error;
  auto call_progress = [&](const Progress& p) -> bool {  // with the GIL held
    try {
      bool go_on = true;
      if (!progress.is_none()) {
        py::dict d;
        d["epoch"] = p.epoch;
        d["train_loss"] = p.train_loss;
        d["valid_loss"] = p.valid_loss;
        d["best_epoch"] = p.best_epoch;
        d["seconds"] = p.seconds;
        d["member"] = p.member;
        d["members"] = p.members;
        py::object result = progress(d);
        go_on = result.is_none() || py::bool_(result);
      }
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      return go_on;
    } catch (...) {
      callback_error = std::current_exception();
      return false;
    }
  };

  // The trainer runs on a thread of its own while the caller's thread waits for
  // it in slices of 20 ms, looking for signals between them (Python runs its
  // signal handlers on the main thread alone, and only when asked): a first
  // Ctrl-C sets the trainer's stop flag, so training ends at the end of the
  // current batch, or k-means before its next pass, and KeyboardInterrupt is
  // raised once the trainer has returned. The progress function runs on the
  // trainer's thread, which takes the GIL for it (a hand-over to the caller's
  // thread after every epoch cost more than a small epoch takes). Where no
  // thread can be started the trainer runs on the caller's thread, the signals
  // seen after every epoch only.
  std::atomic<bool> stop{false};
  common.stop = &stop;
  std::exception_ptr signal_error;
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;      // the trainer has returned
  bool on_worker = true;  // the trainer runs on a thread of its own
  common.progress = [&](const Progress& p) -> bool {
    if (on_worker && progress.is_none()) return true;  // the caller's thread looks for signals
    py::gil_scoped_acquire gil;
    return call_progress(p);
  };

  std::unique_ptr<Base_FNN> model;
  TrainReport report;
  std::string failure, thread_failure;
  std::exception_ptr other;
  auto run = [&] {
    try {
      if (kind == "mlp") {
        model = TrainMlp(data, mlp, &report);
      } else {
        model = TrainRbf(data, rbf, &report);
      }
    } catch (const TrainError& e) {
      failure = e.what();
    } catch (const ThreadStartError& e) {
      thread_failure = e.what();
    } catch (...) {
      other = std::current_exception();
    }
  };
  {
    // A training holds no process-wide state: trainings in other threads run
    // meanwhile.
    py::gil_scoped_release release;
    std::thread worker;
    try {
      worker = std::thread([&] {
        {
          // A thread state for this thread, kept while it trains, so that each
          // progress call takes the GIL at the cost of a lock.
          py::gil_scoped_acquire state;
          py::gil_scoped_release unlocked;
          run();
        }
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
        changed.notify_all();
      });
    } catch (const std::system_error&) {
      on_worker = false;
    }
    if (!on_worker) {
      run();
    } else {
      std::unique_lock<std::mutex> lock(mutex);
      while (!changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return done; })) {
        if (signal_error) continue;  // stopping already
        lock.unlock();
        {
          py::gil_scoped_acquire gil;
          if (PyErr_CheckSignals() != 0) {
            try {
              throw py::error_already_set();
            } catch (...) {
              signal_error = std::current_exception();
            }
            stop.store(true);
          }
        }
        lock.lock();
      }
      lock.unlock();
      worker.join();
    }
    common.progress = nullptr;
    common.stop = nullptr;
  }
  if (callback_error) std::rethrow_exception(callback_error);
  if (signal_error) std::rethrow_exception(signal_error);
  if (other) std::rethrow_exception(other);
  if (!failure.empty()) Raise(Errors().train, failure);
  if (!thread_failure.empty()) Raise(Errors().thread, thread_failure);
  py::dict summary = ReportDict(report);
  // Whether the first layer started from the fan-in scale (chosen from the input count).
  if (kind == "mlp") summary["fan_in_start"] = mlp.fan_in_start;
  // The decay and patience an MLP trained with, also where they were left open and chosen from the table.
  if (kind == "mlp") {
    summary["decay"] = mlp.decay;
    summary["patience"] = mlp.patience;
  }
  return py::make_tuple(std::make_unique<Model>(std::move(model)), summary);
}

}  // namespace python
}  // namespace fnn

PYBIND11_MODULE(_fnn, m) {
  using fnn::python::Model;
  namespace fp = fnn::python;
  m.doc() = "The fnn engine: models loaded, evaluated and saved (use the fnn package).";
  m.attr("__version__") = FNN_VERSION_STRING;

  py::module_ errors = py::module_::import("fnn._errors");
  fp::Errors().error = py::object(errors.attr("Error")).release();
  fp::Errors().load = py::object(errors.attr("LoadError")).release();
  fp::Errors().save = py::object(errors.attr("SaveError")).release();
  fp::Errors().domain = py::object(errors.attr("DomainError")).release();
  fp::Errors().train = py::object(errors.attr("TrainError")).release();
  fp::Errors().thread = py::object(errors.attr("ThreadError")).release();

  py::class_<Model>(m, "Model", py::dynamic_attr(), "A restored model. Made by fnn.load, fnn.loads and the converters.")
      .def_property_readonly(
          "kind", [](const Model& self) { return fp::KindName(self.base().fnn_type); }, "\"MLP\" or \"RBF\".")
      .def_property_readonly("ninp", &Model::ninp, "Number of inputs.")
      .def_property_readonly("noutp", &Model::noutp, "Number of outputs.")
      .def_property_readonly("nparam", &Model::nparam, "Number of trainable parameters.")
      .def_property(
          "params",
          [](py::object self) {
            Model& model = self.cast<Model&>();
            double* buffer = model.ParamBuffer();
            py::array_t<double> whole(std::vector<py::ssize_t>{model.nparam()},
                                      std::vector<py::ssize_t>{static_cast<py::ssize_t>(sizeof(double))}, buffer, self);
            return py::module_::import("fnn._params").attr("wrap")(whole, self);
          },
          [](Model& self, const py::object& values_obj) {
            const fp::DoubleArray values = fp::AsDoubles(values_obj, "params");
            if (values.ndim() != 1 || values.shape(0) != self.nparam()) {
              fp::RaiseValue("params takes " + std::to_string(self.nparam()) + " values in a 1-D array");
            }
            double* buffer = self.ParamBuffer();
            std::copy(values.data(), values.data() + self.nparam(), buffer);
            self.ParamsChanged();
          },
          "The parameters in parameter order (MLP: weight rows layer by layer, each bias\n"
          "first; RBF: the output weight rows, then the width factor), as a float64 view\n"
          "of the model's own: writes by index or slice (p[k] = v) and in-place ufuncs\n"
          "(p += d) change the model from the next call on, so does assigning a whole\n"
          "array; other writes (p.fill, np.copyto) raise, as the view is read-only to\n"
          "numpy. Copies are arrays of their own. Do not change the parameters while\n"
          "another thread's call on this model runs.")
      .def("_params_changed", &Model::ParamsChanged, "Called by the view of .params after each write into the buffer.")
      .def("predict", &Model::Predict, py::arg("X"), py::arg("offsets") = py::none(), py::arg("threads") = 1,
           py::arg("return_status") = false,
           "Evaluates one row (1-D, ninp values) or rows (2-D, n x ninp).\n\n"
           "offsets: None, noutp values added to every row's outputs, or one such row per row.\n"
           "threads: the most threads the rows are shared by (0: one per core; capped at the\n"
           "rows and at 256, and only as many as the rows are worth); the results are the\n"
           "same bits for any count. Raises fnn.ThreadError when threads cannot be started.\n"
           "return_status: also return the engine's status (per row for 2-D X): 0, or -1\n"
           "when a scaler cannot map a value (an input outside its scaler's domain leaves\n"
           "that row's outputs NaN).")
      .def("gradient", &Model::Gradient, py::arg("x"), py::arg("dy"), py::arg("threads") = 1,
           "Evaluates x, then runs the backward pass for dy = d(loss)/d(output).\n"
           "Returns (dparam, dx); with 2-D x and dy, one row of each per row.\n"
           "threads: as for predict. Raises fnn.DomainError when a scaler cannot map a value\n"
           "of x, fnn.ThreadError when threads cannot be started.")
      .def("to_bytes", &Model::ToBytes, "The model blob (what a model file holds behind its length word).")
      .def("save", &Model::Save, py::arg("path"),
           "Writes a model file; an existing file is replaced only once the new one is complete.")
      .def("info", &Model::Info, "Kind, counts, scalers and the network's layout, as a dict.")
      .def("__repr__",
           [](const Model& self) {
             return "<fnn.Model " + std::string(fp::KindName(self.base().fnn_type)) + " " +
                    std::to_string(self.ninp()) + " -> " + std::to_string(self.noutp()) + ", " +
                    std::to_string(self.nparam()) + " parameters>";
           })
      .def("__copy__", [](Model& self) { return fp::LoadBytes(self.ToBytes()); })
      .def("__deepcopy__", [](Model& self, py::object) { return fp::LoadBytes(self.ToBytes()); })
      .def(py::pickle([](Model& self) { return py::make_tuple(self.ToBytes()); },
                      [](const py::tuple& state) {
                        if (state.size() != 1) fp::RaiseValue("not a pickled fnn.Model");
                        return fp::LoadBytes(state[0]);
                      }));

  m.def("load", &fp::LoadFile, py::arg("path"),
        "Loads a model file (a file not found is looked up in the per-user model folder).\n"
        "Raises fnn.LoadError with the loader's reason.");
  m.def("train_defaults", &fp::TrainDefaults, py::arg("kind"), py::arg("task") = "regression",
        "The trainer's default options of kind \"mlp\" or \"rbf\" for task \"regression\" or "
        "\"classification\" (those of fnn train; an MLP classifier's include tol).");
  m.def("train", &fp::Train, py::arg("kind"), py::arg("X"), py::arg("y"), py::arg("options"),
        py::arg("progress") = py::none(), "Trains a model; use fnn.train_mlp and fnn.train_rbf.");
  m.def(
      "file_hash",
      [](const std::string& path) {
        // FNV-1a over the file's bytes, as the model card records it.
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) throw py::value_error("cannot read " + path + " to hash it");
        std::uint64_t h = 14695981039346656037ull, n = 0;
        std::vector<unsigned char> buffer(1 << 16);
        std::size_t got = 0;
        {
          py::gil_scoped_release release;
          while ((got = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
            for (std::size_t i = 0; i < got; ++i) {
              h ^= buffer[i];
              h *= 1099511628211ull;
            }
            n += got;
          }
        }
        const bool failed = std::ferror(f) != 0;
        std::fclose(f);
        if (failed) throw py::value_error("cannot read " + path + " to hash it");
        char text[40];
        std::snprintf(text, sizeof text, "fnv1a64:%016llx", static_cast<unsigned long long>(h));
        return py::make_tuple(n, std::string(text));
      },
      py::arg("path"), "(length, \"fnv1a64:\" and 16 hexadecimal digits) of a file's bytes, as model cards record it.");
  m.def(
      "class_probabilities",
      [](const fp::DoubleArray& outputs) {
        if (outputs.ndim() != 2 || outputs.shape(1) < 1 || outputs.shape(1) > 999) {
          fp::RaiseValue("outputs must be 2-D with 1 .. 999 columns");
        }
        const py::ssize_t n = outputs.shape(0), k = outputs.shape(1);
        const py::ssize_t classes = k == 1 ? 2 : k;
        py::array_t<double> proba({n, classes});
        double* out = proba.mutable_data();
        const double* in = outputs.data();
        for (py::ssize_t r = 0; r < n; ++r) {
          fnn::ClassProbabilities(in + r * k, static_cast<int>(k), out + r * classes);
        }
        return proba;
      },
      py::arg("outputs"),
      "Class probabilities of a classifier's outputs, row by row: one output is the probability of the second "
      "class, several are logits (their softmax).");
  m.def("loss_by_name", [](const std::string& name) { return fnn::LossByName(name); });
  m.def("activation_by_name", [](const std::string& name) { return fnn::ActivationByName(name); });
  m.def("loads", &fp::LoadBytes, py::arg("data"),
        "Builds a model from a blob (bytes-like), or from the bytes of a whole model file.\n"
        "Raises fnn.LoadError with the loader's reason.");
}
