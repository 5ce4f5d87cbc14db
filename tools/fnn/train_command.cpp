// fnn train mlp|rbf --data FILE -o MODEL [options]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <fnn/fnn.h>
#include <fnn/trainer.hpp>

#include "tools/fnn/cli.hpp"

namespace fnn {
namespace cli {

namespace {

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or values
// past U+10FFFF).
bool IsUtf8(const std::string& text) {
  // Bytes are read as unsigned because char may be signed, in which case 0xC3 would be negative
  // and miss each range test below.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned c = p[i];
    std::size_t more = 0;
    // The limits for the first continuation byte. Some lead bytes narrow them below, and that is
    // how overlong forms, surrogates and too large values are caught without decoding the
    // character.
    unsigned low = 0x80, high = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // C0 and C1 are left out of this range because they could only start an overlong form of an
      // ASCII character, so they fall through to the final refusal, as do stray continuation bytes
      // 80 .. BF and F5 .. FF.
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      // E0 80 80 would spell U+0000 in three bytes; the first value that needs three, U+0800, is
      // E0 A0 80.
      if (c == 0xE0) low = 0xA0;
      // ED A0 80 would be U+D800, the first surrogate; ED 9F BF is U+D7FF, the last value before
      // them.
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      // F0 90 80 80 is U+10000, the first value that needs four bytes, so a smaller second byte is
      // overlong.
      if (c == 0xF0) low = 0x90;
      // F4 8F BF BF is U+10FFFF, the last code point there is.
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // The last byte of the sequence is at i + more and must lie inside the text. A text that ends
    // in a lone C3 has i + 1 == n and is refused here, before the loop would read past its end.
    if (i + more >= n) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      const unsigned b = p[i + k];
      // Only the first continuation byte has the narrowed limits; the second and third take the
      // full 80 .. BF.
      const unsigned lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
      if (b < lo || b > hi) return false;
    }
    i += more + 1;
  }
  return true;
}

// The model card is JSON, which holds UTF-8 text only: a column name, class
// label or option it would hold that is not UTF-8 is refused before training,
// not once the model is written.
void CheckCardTexts(const Table& table, const std::vector<int>& columns, const std::vector<ClassLabel>* labels,
                    const ParsedOptions& o, const std::string& out_path) {
  // Does not return: it builds the message and throws, so the first text that fails ends the whole
  // check.
  const auto refuse = [](const std::string& what, const std::string& text) {
    // Every byte past ASCII shown as \xHH, so the one that is not UTF-8 can be found.
    std::string shown;
    for (const char ch : text) {
      // Converted before the comparison and the shift: a negative char would pass b < 0x80 and
      // give a wrong index into the digits. The byte E9 becomes \xE9, from digits[14] and
      // digits[9].
      const auto b = static_cast<unsigned char>(ch);
      if (b < 0x80) {
        shown += ch;
      } else {
        const char* digits = "0123456789ABCDEF";
        shown += std::string("\\x") + digits[b >> 4] + digits[b & 15];
      }
    }
    throw ToolError("train: " + what + " '" + Shown(shown) +
                    "' is not UTF-8 text, which the model card holds (convert the table to UTF-8, e.g. with iconv)");
  };
  // Names are checked only when they come from the file's header, and only for the chosen columns,
  // so a badly encoded name in a column that is not used does not stop the training.
  if (table.has_header) {
    for (int c : columns) {
      const std::string& name = table.names[static_cast<std::size_t>(c)];
      if (!IsUtf8(name)) refuse("the name of column " + std::to_string(c), name);
    }
  }
  // The caller passes null for regression, which has no class labels.
  if (labels != nullptr) {
    for (const ClassLabel& label : *labels) {
      if (!IsUtf8(label.text)) refuse("the class label", label.text);
    }
  }
  for (const auto& [name, value] : o.texts) {
    // The two paths are skipped because the card's options leave them out as well; see the loop
    // over o.texts near the end of TrainCommand. The two exclusions must stay in step.
    if (name != "data" && name != "output" && !IsUtf8(value)) refuse("the value of --" + name, value);
  }
  // Only the last part of the path is checked, so the folders above it may have names in another
  // encoding.
  const std::string file = std::filesystem::path(out_path).filename().string();
  if (!IsUtf8(file)) refuse("the model's file name", file);
}

// The defaults as the help shows them: %.10g, without the locale.
std::string Num(double v) { return cli::Num(v, 10); }

// Writes the layer sizes in the form ParseHidden reads: {16, 8} gives "16,8", and an empty list
// gives "none", which ParseHidden turns back into an empty list. The default of --hidden goes
// through both.
std::string IntList(const std::vector<int>& v) {
  std::string s;
  for (int n : v) s += (s.empty() ? "" : ",") + std::to_string(n);
  return s.empty() ? "none" : s;
}

// The limit for options with no natural upper bound. It is finite and below the largest double,
// about 1.8e308.
constexpr double kBig = 1e300;

// The options of one kind, their defaults taken from the settings records (an
// MLP classifier's from ClassifierMlpSettings).
std::vector<OptionDef> TrainOptionDefs(bool rbf, bool classify = false) {
  // The parser and the help both take their defaults from here, so a default is changed in the
  // settings record and not in the texts below.
  const MlpSettings m = classify ? ClassifierMlpSettings() : MlpSettings();
  const RbfSettings r;
  // Both arms are cast to the same const base reference, so c refers to m or r itself and no copy
  // is made. Both live until the function returns.
  const CommonSettings& c = rbf ? static_cast<const CommonSettings&>(r) : static_cast<const CommonSettings&>(m);
  using K = ValueKind;
  // clang-format off
  std::vector<OptionDef> defs = {
      {"data", K::kText, "", 0, 0, "the table to train on (CSV or white-space separated; - for standard input)", 0,
       "FILE"},
      {"output", K::kText, "", 0, 0, "the model file to write (also -o)", 0, "MODEL"},
      {"inputs", K::kText, "", 0, 0,
       "input columns: 0-based indices or header names, comma-separated (default: every column not an output)", 0,
       "COLUMNS"},
      {"outputs", K::kText, "", 0, 0, "output columns, as --inputs (default: the last column)", 0, "COLUMNS"},
      {"log", K::kText, "", 0, 0, "columns put through the logarithm before standardising (values > 0)", 0, "COLUMNS"},
      {"sqrt", K::kText, "", 0, 0, "columns put through the square root before standardising (values > 0)", 0,
       "COLUMNS"},
      {"epochs", K::kInteger, std::to_string(c.epochs), 1, 1e9, "most passes over the training rows", double(c.epochs)},
      {"batch", K::kInteger, std::to_string(c.batch), rbf ? 1.0 : 0.0, 1e9, rbf ? "rows per mini-batch" : "rows per mini-batch (0: rows / 16 within 32 .. 128)", double(c.batch)},
      {"rate", K::kNumber, Num(c.rate), rbf ? 1e-300 : 0.0, 1e300, rbf ? "learning rate (Adam step size, or the SGD rate)" : "learning rate (Adam step, or SGD rate; 0: batch / 20000, classifier batch / 32000)", c.rate},
      {"decay", K::kNumber, Num(c.decay), 0, kBig, "weight decay: each step multiplies the weights by 1 - rate * decay", c.decay},
      {"loss", K::kText, LossName(c.loss), 0, 0, "squared, absolute, huber or pseudo-huber, taken in standardised output units", 0, "NAME"},
      {"loss-param", K::kNumber, Num(c.loss_param), 1e-300, kBig, "Huber threshold or pseudo-Huber scale (standardised units)", c.loss_param},
      {"valid", K::kNumber, Num(c.valid), 0, 0.95, "fraction of the rows held out for validation and early stopping (0: none)", c.valid},
      {"patience", K::kInteger, std::to_string(c.patience), 0, 1e9, "epochs without a better validation loss before stopping (0: never)", double(c.patience)},
      {"seed", K::kInteger, std::to_string(c.seed), 0, 4294967295.0, "random seed: the split, the initial weights and the batch order", double(c.seed)},
      {"threads", K::kInteger, std::to_string(c.threads), 0, 256, "threads sharing each mini-batch (0: one per core; the model does not depend on it)", double(c.threads)},
      {"quiet", K::kFlag, "", 0, 0, "no progress lines on standard error"},
      {"task", K::kText, "regression", 0, 0,
       "regression, or classification: the one output column holds class labels (numbers or texts)", 0,
       "regression|classification"},
  };
  const std::vector<OptionDef> table = TableOptionDefs("train");
  // The table-reading options go in right behind data and output. PrintTrainHelp cuts the list at
  // "hidden" and at "centres", so whatever belongs to both kinds must stand before those two
  // entries.
  defs.insert(defs.begin() + 2, table.begin(), table.end());
  // clang-format on
  if (!rbf) {
    const std::vector<OptionDef> mlp = {
        {"hidden", K::kText, IntList(m.hidden), 0, 0,
         "neurons of each hidden layer (1 .. 999), comma-separated, or none (also 0)", 0, "N[,N...]"},
        {"activation", K::kText, ActivationName(m.activation), 0, 0,
         "activation of the hidden neurons: a name or code 0 .. 9 (listed below)", 0, "NAME|CODE"},
        {"activation-param", K::kNumber, Num(m.activation_param), -kBig, kBig,
         "parameter of the hidden activation (0: the code's default)", m.activation_param},
        {"output-activation", K::kText, ActivationName(m.output_activation), 0, 0, "activation of the output neurons",
         0, "NAME|CODE"},
        {"optimizer", K::kText, m.optimizer, 0, 0, "adam, or sgd (with momentum)", 0, "adam|sgd"},
        {"momentum", K::kNumber, Num(m.momentum), 0, 0.999999, "SGD momentum", m.momentum},
        {"max-norm", K::kNumber, Num(m.max_norm), 0, 1e100, "largest input-weight length of a neuron (0: no limit)",
         m.max_norm},
        {"members", K::kInteger, std::to_string(m.members), 1, 99,
         "networks trained one after another, stored side by side as one (their mean)", double(m.members)},
    };
    // The options of one kind come last, with "hidden" first here and "centres" first in the other
    // branch; PrintTrainHelp counts on that order to split the list.
    defs.insert(defs.end(), mlp.begin(), mlp.end());
  } else {
    const std::vector<OptionDef> opts = {
        {"centres", K::kInteger, std::to_string(r.centres), 0, 999,
         "basis functions (k-means may find fewer; 0: rows / 5 within 20 .. 150)", double(r.centres)},
        {"normalized", K::kYesNo, r.normalized ? "yes" : "no", 0, 1, "divide the activations by their sum",
         r.normalized ? 1.0 : 0.0},
        {"bias", K::kYesNo, r.bias ? "yes" : "no", 0, 1, "a bias weight per output", r.bias ? 1.0 : 0.0},
        {"linear", K::kYesNo, r.linear ? "yes" : "no", 0, 1, "the standardised inputs as extra terms",
         r.linear ? 1.0 : 0.0},
        {"width-method", K::kInteger, std::to_string(r.width_method), 1, 4,
         "widths from the centres: 1 largest distance, 2 mean distance, 3 two nearest, 4 three nearest",
         double(r.width_method)},
        {"adapt-width", K::kYesNo, r.adapt_width ? "yes" : "no", 0, 1,
         "train the global width factor within its bounds", r.adapt_width ? 1.0 : 0.0},
        {"width-factor", K::kNumber, Num(r.width_factor), 1e-300, kBig, "starting width factor", r.width_factor},
        {"width-factor-min", K::kNumber, Num(r.width_factor_min), 1e-300, kBig,
         "lower bound of the trained width factor", r.width_factor_min},
        {"width-factor-max", K::kNumber, Num(r.width_factor_max), 1e-300, kBig,
         "upper bound of the trained width factor", r.width_factor_max},
    };
    defs.insert(defs.end(), opts.begin(), opts.end());
  }
  return defs;
}

// Splits at the commas and checks each piece: "16,8" takes "16" from position 0, moves start to 3,
// takes "8" and stops as no comma follows. "none" and "0" stand for no hidden layer, which is why
// a 0 inside a list is refused.
std::vector<int> ParseHidden(const std::string& text) {
  if (text == "none" || text == "0") return {};
  std::vector<int> layers;
  std::size_t start = 0;
  // The test is <= so that the empty piece after a trailing comma is parsed too and not silently
  // passed over; substr at exactly size() is allowed and gives an empty string.
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    double v = 0;
    // The range first: converting a double outside int's range is undefined.
    if (ParseDecimal(item.c_str(), &v) != NumberStatus::kOk || !(v >= 1 && v <= 999) || v != std::floor(v)) {
      throw ToolError("train: --hidden: '" + Shown(item) + "' is not a neuron count 1 .. 999 (give N[,N...] or none)");
    }
    layers.push_back(static_cast<int>(v));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return layers;
}

// Used for both --activation and --output-activation; name is the option's name without the dashes
// and serves for the lookup and for the message. A negative code is the sign of an unknown name.
int Activation(const ParsedOptions& o, const std::string& name) {
  const int code = ActivationByName(o.Text(name));
  if (code < 0) {
    throw ToolError("train: --" + name + ": unknown activation '" + Shown(o.Text(name)) +
                    "' (linear, relu, leaky-relu, leaky-relu-3, elu, selu, logistic, tanh, atan, softplus, or 0 .. 9)");
  }
  return code;
}

// Copies the options both kinds share into their common base record. The casts rely on the bounds
// set in TrainOptionDefs: at most 1e9 for the integers, which fits an int, and 0 .. 4294967295 for
// the seed, which is exactly the range of a 32-bit unsigned number.
void ApplyCommon(const ParsedOptions& o, CommonSettings& s) {
  s.epochs = static_cast<int>(o.Number("epochs"));
  s.batch = static_cast<int>(o.Number("batch"));
  s.rate = o.Number("rate");
  s.decay = o.Number("decay");
  s.loss = LossByName(o.Text("loss"));
  // LossByName reports an unknown name as a negative code, which must not reach the trainer.
  if (s.loss < 0) {
    throw ToolError("train: --loss: unknown loss '" + Shown(o.Text("loss")) +
                    "' (squared, absolute, huber, pseudo-huber)");
  }
  s.loss_param = o.Number("loss-param");
  s.valid = o.Number("valid");
  s.patience = static_cast<int>(o.Number("patience"));
  s.seed = static_cast<std::uint32_t>(o.Number("seed"));
  s.threads = static_cast<int>(o.Number("threads"));
}

// Inputs and outputs chosen from the table, with their transforms.
struct Columns {
  // 0-based column indices of the table. The order matters: entry i of inputs belongs to entry i
  // of input_transforms and of the card's inputs, and outputs go with the fits in the same way.
  std::vector<int> inputs, outputs;
};

// Works out which table columns feed the network and which it learns. With five columns and
// neither option given, outputs is {4} and inputs is {0, 1, 2, 3}, or {1, 2, 3} when
// FirstDataColumn returns 1.
Columns ChooseColumns(const Table& t, const ParsedOptions& o) {
  Columns c;
  if (o.Has("outputs")) {
    c.outputs = ColumnList(t, o.Text("outputs"), "outputs");
  } else {
    // The select callback in TrainCommand uses the same default, the last column. The two must
    // agree, or the output column would not be among those parsed.
    c.outputs = {static_cast<int>(t.columns) - 1};
  }
  if (o.Has("inputs")) {
    c.inputs = ColumnList(t, o.Text("inputs"), "inputs");
  } else {
    // Starts at FirstDataColumn so that a row index in column 0 is not learnt from. The outputs
    // are taken out because a network given its own target as an input would learn nothing of use.
    for (int k = FirstDataColumn(t); k < static_cast<int>(t.columns); ++k) {
      bool is_output = false;
      for (int j : c.outputs) is_output = is_output || j == k;
      if (!is_output) c.inputs.push_back(k);
    }
  }
  // Happens, for example, with a table of one column, which becomes the output and leaves nothing
  // over.
  if (c.inputs.empty()) throw ToolError("train: the table leaves no input columns");
  // The model card names the columns, and eval and predict take them by those
  // names (unless every name is a column number, as pandas writes for a frame
  // without names): two chosen columns of one name would be told apart by
  // nothing.
  std::vector<int> chosen = c.inputs;
  chosen.insert(chosen.end(), c.outputs.begin(), c.outputs.end());
  bool by_name = false;
  for (int k : chosen) {
    const std::string& name = t.names[static_cast<std::size_t>(k)];
    // Stays false only if every chosen name is a non-empty run of digits. The empty name needs its
    // own test, since find_first_not_of finds nothing in it and it would pass for a number.
    by_name = by_name || name.empty() || name.find_first_not_of("0123456789") != std::string::npos;
  }
  if (t.has_header && by_name) {
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      for (std::size_t j = i + 1; j < chosen.size(); ++j) {
        const int a = chosen[i], b = chosen[j];
        // The a != b test leaves room for one column listed twice, or as input and output both:
        // that is the same column and not two columns sharing a name.
        if (a != b && t.names[static_cast<std::size_t>(a)] == t.names[static_cast<std::size_t>(b)]) {
          throw ToolError("train: columns " + std::to_string(std::min(a, b)) + " and " +
                          std::to_string(std::max(a, b)) + " are both named " +
                          Shown(t.names[static_cast<std::size_t>(a)]) +
                          " in the header; the model card names the columns it takes, so rename one "
                          "(or leave one out with --inputs)");
        }
      }
    }
  }
  return c;
}

// Turns --log and --sqrt into one transform per chosen column, and checks the values of those
// columns. It needs the final column choice, since the two lists are sized by it and filled by
// position.
void ApplyTransforms(const Table& t, const ParsedOptions& o, const Columns& c, CommonSettings& s) {
  s.input_transforms.assign(c.inputs.size(), Transform::kNone);
  s.output_transforms.assign(c.outputs.size(), Transform::kNone);
  for (const char* option : {"log", "sqrt"}) {
    if (!o.Has(option)) continue;
    const Transform tr = std::string(option) == "log" ? Transform::kLog : Transform::kSqrt;
    for (int col : ColumnList(t, o.Text(option), option)) {
      // One column may match in the inputs and in the outputs. Both places then get the transform,
      // and as the two lists are separate this does not count as two transforms.
      bool found = false;
      for (std::size_t i = 0; i < c.inputs.size(); ++i) {
        if (c.inputs[i] == col) {
          // Refuses a column named by both options. --log is handled first, so with --log 2 --sqrt
          // 2 the error comes up during the pass for --sqrt.
          if (s.input_transforms[i] != Transform::kNone)
            throw ToolError("train: column " + Shown(t.names[static_cast<std::size_t>(col)]) +
                            " is given two transforms");
          s.input_transforms[i] = tr, found = true;
        }
      }
      for (std::size_t j = 0; j < c.outputs.size(); ++j) {
        if (c.outputs[j] == col) {
          if (s.output_transforms[j] != Transform::kNone)
            throw ToolError("train: column " + Shown(t.names[static_cast<std::size_t>(col)]) +
                            " is given two transforms");
          s.output_transforms[j] = tr, found = true;
        }
      }
      // A transform on an unused column would have no effect, so the request is refused and not
      // ignored.
      if (!found) {
        throw ToolError(std::string("train: --") + option + ": column " +
                        Shown(t.names[static_cast<std::size_t>(col)]) + " is neither an input nor an output");
      }
      // Checked here, where the table's lines are known: the trainer can name
      // only a row of the data set.
      for (std::size_t r = 0; r < t.rows(); ++r) {
        const double v = t.row(r)[col];
        // Written as a negation so that NaN is refused together with zero and the negative values.
        if (!(v > 0)) {
          // 17 significant digits are enough to tell any two doubles apart, so the message shows
          // the value as it was read and not a rounded one.
          const std::string shown = cli::Num(v, 17);
          std::string column = "column " + std::to_string(col);
          if (t.has_header) column += " (" + Shown(t.names[static_cast<std::size_t>(col)]) + ")";
          // t.lines[r] is the line in the file, which need not be r + 1: a header row, for one,
          // shifts the count.
          throw ToolError(std::string("train: --") + option + ": line " + std::to_string(t.lines[r]) + ", " + column +
                          " holds " + shown + "; the " + (tr == Transform::kLog ? "logarithm" : "square root") +
                          " needs values above 0");
        }
      }
    }
  }
}

// Progress lines, at most one a second and only once training has run a second,
// with an estimate of the time left: the time per epoch so far times the epochs
// still allowed (early stopping may end the run sooner). The test seam
// FNN_TEST_PROGRESS_SECONDS sets that interval (0: every epoch).
ProgressCallback Reporter(bool quiet, int epochs) {
  // An empty callback stands for no progress lines.
  if (quiet) return {};
  double interval = 1.0;
  if (const char* text = std::getenv("FNN_TEST_PROGRESS_SECONDS")) {
    double v = 0;
    // A text that is not a number, or is negative, leaves the interval at one second.
    if (ParseDecimal(text, &v) == NumberStatus::kOk && v >= 0) interval = v;
  }
  using Clock = std::chrono::steady_clock;
  struct State {
    Clock::time_point start = Clock::now();
    double last = 0.0;
  };
  // Held by shared pointer so that copies of the callback go on sharing one start time and one
  // time of the last line.
  auto state = std::make_shared<State>();
  return [state, epochs, interval](const Progress& p) {
    const double seconds = std::chrono::duration<double>(Clock::now() - state->start).count();
    // last begins at 0, so nothing is printed before the first interval is over. With an interval
    // of 1, a line at 1.2 s means that the next comes at 2.2 s or later.
    if (seconds >= state->last + interval) {
      state->last = seconds;
      // Counts each earlier member as if it had used all its epochs. In the second of 4 members
      // (p.member 1) at epoch 50 of 200, done is 250 of 800; after 20 s that gives 20 / 250 * 550
      // = 44 s left.
      const double done = static_cast<double>(p.member) * epochs + p.epoch;
      const double left = seconds / done * (static_cast<double>(p.members) * epochs - done);
      std::string member;
      if (p.members > 1) member = "member " + std::to_string(p.member + 1) + "/" + std::to_string(p.members) + "  ";
      std::fprintf(stderr, "%sepoch %d/%d  train loss %s  validation loss %s  best epoch %d  %s s, at most %s s left\n",
                   member.c_str(), p.epoch, epochs, cli::Num(p.train_loss, 6).c_str(),
                   cli::Num(p.valid_loss, 6).c_str(), p.best_epoch, Fixed(seconds, 1).c_str(), Fixed(left, 1).c_str());
    }
    // The answer is the same each time: a stop is asked for through g_stop and not from this
    // callback.
    return true;
  };
}

// The first SIGINT or SIGTERM asks training to stop after the current
// mini-batch; a second one ends the process at once, before anything is written.
// While the model and its card are being written neither ends the process (that
// would leave the save's temporary file, up to the model's size, in the folder):
// the writes are finished first and the signal is noted in g_held.
std::atomic<bool> g_stop{false};
// Set by TrainCommand before the model is written and cleared after the card; in between
// OnInterrupt only takes note of a signal.
std::atomic<bool> g_saving{false};
// The number of the signal that asked training to stop, kept for the messages; 0 when there was
// none.
volatile std::sig_atomic_t g_signal = 0;
// The number of a signal that came during the write; TrainCommand reads it at the end to choose
// the exit status.
volatile std::sig_atomic_t g_held = 0;

// Runs at any point of the program, so it keeps to atomics, sig_atomic_t stores and _Exit. Locks,
// memory allocation or stdio have no place here, since the interrupted code may be in the middle
// of using them.
extern "C" void OnInterrupt(int signo) {
  // Tested before g_stop: a signal during the write is held back even if an earlier one has
  // already stopped the training.
  if (g_saving.load()) {
    g_held = signo;
    return;
  }
  // _Exit runs no destructors and flushes no streams. The status follows the shell's custom: 130
  // for SIGINT (2), 143 for SIGTERM (15).
  if (g_stop.load()) std::_Exit(128 + signo);
  // Stored before g_stop is raised, so that whoever sees the stop also finds the signal's number.
  g_signal = signo;
  g_stop.store(true);
}

// Installs OnInterrupt for the life of the object, then the previous handlers.
class InterruptScope {
 public:
  InterruptScope() {
    // Everything is cleared before the handlers go in; the other way round, a signal arriving in
    // between would be wiped out. Clearing also lets the command run more than once in a process.
    g_stop.store(false);
    g_saving.store(false);
    g_signal = 0;
    g_held = 0;
    previous_int_ = std::signal(SIGINT, OnInterrupt);
    previous_term_ = std::signal(SIGTERM, OnInterrupt);
  }
  ~InterruptScope() {
    // std::signal returns SIG_ERR when it fails, which is not a handler and cannot be put back;
    // the default action takes its place. The destructor also runs when TrainCommand is left by an
    // exception.
    std::signal(SIGINT, previous_int_ == SIG_ERR ? SIG_DFL : previous_int_);
    std::signal(SIGTERM, previous_term_ == SIG_ERR ? SIG_DFL : previous_term_);
  }
  // A copy would put the previous handlers back a second time, and too early.
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  // What std::signal returned on installing, one for each signal, as the two may have had
  // different handlers.
  void (*previous_int_)(int) = SIG_DFL;
  void (*previous_term_)(int) = SIG_DFL;
};

// Takes the listed rows (keep true) or all the others (keep false), in the order of d whatever the
// order of the list. With five rows and {3, 1}, true gives rows 1 and 3, false gives 0, 2 and 4.
// An empty list gives no rows or the whole set.
DataSet Subset(const DataSet& d, const std::vector<std::int32_t>& rows, bool keep) {
  // Every row starts with the opposite of keep and the listed ones are then switched, so a row
  // listed twice does no harm.
  std::vector<bool> chosen(d.rows(), !keep);
  for (std::int32_t r : rows) chosen[static_cast<std::size_t>(r)] = keep;
  DataSet out(d.ninp, d.noutp);
  for (std::size_t r = 0; r < d.rows(); ++r) {
    if (chosen[r]) out.AddRow(d.inputs(r), d.targets(r));
  }
  return out;
}

// Prints one line per output and returns the same figures for the card. The printed ones are
// rounded to 6 digits while the JSON takes the full doubles. d must hold raw table columns in the
// order of c.outputs, as fits[j] is named after c.outputs[j].
nlohmann::ordered_json PrintFits(const char* label, const Base_FNN& model, const DataSet& d, const Table& t,
                                 const Columns& c, int threads) {
  nlohmann::ordered_json outputs = nlohmann::ordered_json::array();
  // Without rows there is nothing to average, so the result is an empty array and nothing is
  // printed.
  if (d.rows() == 0) return outputs;
  const std::vector<OutputFit> fits = EvaluateFit(model, d, threads);
  for (std::size_t j = 0; j < fits.size(); ++j) {
    const std::string& name = t.names[static_cast<std::size_t>(c.outputs[j])];
    // %llu, not %zu: the Windows C run time's printf has no z.
    Print("%s output %llu (%s): rmse %s mae %s r2 %s\n", label, static_cast<unsigned long long>(j), Shown(name).c_str(),
          cli::Num(fits[j].rmse, 6).c_str(), cli::Num(fits[j].mae, 6).c_str(), cli::Num(fits[j].r2, 6).c_str());
    // JSON has no NaN: an R^2 that is not defined is written as null.
    outputs.push_back(
        {{"output", name},
         {"rows", d.rows()},
         {"rmse", fits[j].rmse},
         {"mae", fits[j].mae},
         {"r2", std::isfinite(fits[j].r2) ? nlohmann::ordered_json(fits[j].r2) : nlohmann::ordered_json()}});
  }
  return outputs;
}

// The counterpart of PrintFits for a classifier: one line for the whole network and not one per
// output. classes must be the number of labels; TrainCommand derives it from the same list.
nlohmann::ordered_json PrintClassFits(const char* label, const Base_FNN& model, const DataSet& d, int classes,
                                      const std::vector<ClassLabel>& labels, int threads) {
  const ClassFit fit = EvaluateClassifier(model, d, classes, threads);
  Print("%s: accuracy %s log-loss %s (%llu rows)\n", label, cli::Num(fit.accuracy, 6).c_str(),
        cli::Num(fit.log_loss, 6).c_str(), static_cast<unsigned long long>(fit.rows));
  return ClassFitJson(fit, labels);
}

// The words that stand in the model card for each transform; they are the same as the option names
// --log and --sqrt.
const char* TransformText(Transform t) {
  return t == Transform::kLog ? "log" : t == Transform::kSqrt ? "sqrt" : "none";
}

}  // namespace

void PrintTrainHelp(std::FILE* out) {
  PrintTo(out,
          "usage: fnn train mlp|rbf --data FILE -o MODEL [options]\n"
          "\n"
          "Trains a network on a table and writes it to MODEL only when training succeeded.\n"
          "The table: fields separated by commas (when the first row holds one), tabs (when\n"
          "one stands between every two of its fields) or blanks, or by --sep; double-quoted\n"
          "fields allowed; a header row by --header (auto: when\n"
          "the first row holds a field that is not a number). Only the columns chosen are read.\n"
          "Every column is standardised with the mean and standard deviation of the\n"
          "training rows; the scalers are stored in the model, which takes raw values.\n"
          "Options may be abbreviated (--hid 16 for --hidden 16).\n"
          "\n"
          "Options of both kinds:\n");
  // Both tables are built as the parser builds them, so the defaults shown are those in force.
  const std::vector<OptionDef> mlp = TrainOptionDefs(false);
  const std::vector<OptionDef> rbf = TrainOptionDefs(true);
  // A name that is not found gives defs.size(), which will do as an end position but not as a
  // subscript. The names looked up below must therefore stay in the tables.
  auto index = [](const std::vector<OptionDef>& defs, const char* name) {
    std::size_t i = 0;
    while (i < defs.size() && defs[i].name != name) ++i;
    return static_cast<std::ptrdiff_t>(i);
  };
  // The common part is everything before "hidden". It is printed with the MLP's defaults, so the
  // line after it adds the three that are quoted for rbf.
  PrintOptions(out, std::vector<OptionDef>(mlp.begin(), mlp.begin() + index(mlp, "hidden")));
  PrintTo(out, "  (rbf: --epochs defaults to %s, --batch to %s, --rate to %s)\n\nmlp options:\n",
          rbf[static_cast<std::size_t>(index(rbf, "epochs"))].default_text.c_str(),
          rbf[static_cast<std::size_t>(index(rbf, "batch"))].default_text.c_str(),
          rbf[static_cast<std::size_t>(index(rbf, "rate"))].default_text.c_str());
  PrintOptions(out, std::vector<OptionDef>(mlp.begin() + index(mlp, "hidden"), mlp.end()));
  // Only the layers, epochs and decay are filled in from the record. The other figures in this
  // paragraph are plain text and need changing by hand when the rules for choosing them change.
  const MlpSettings c = ClassifierMlpSettings();
  PrintTo(out,
          "  (mlp --task classification: --hidden defaults to %s, --epochs to %d, --decay to %s from 30 input "
          "columns on and 0.01 per column below, times 2000 / training rows beyond 2000 of them, --members to 4 below "
          "500 training rows, 2 below 1000, 1 below 10000, else 2; with at most 3 input "
          "columns the first layer starts from the fan-in scale, 1 / sqrt(3 x inputs), --decay to 0 and --patience "
          "to 30)\n",
          IntList(c.hidden).c_str(), c.epochs, Num(c.decay).c_str());
  // By the formula in this text, 8 batches an epoch give 20 x 256 / 64 = 80 epochs of patience,
  // and 16 batches give 20, the point where the growth ends.
  PrintTo(out,
          "  (mlp regression: --patience grows where an epoch takes fewer than 16 batches: 20 x 256 / batches^2 "
          "epochs, at most --epochs; with 2 .. 4 input columns, 16 batches or more and --valid above 0 --members "
          "defaults to 1 and --patience to 60, with one input column to 1 and 200; with 16 batches or more, --valid "
          "above 0 and a heavy-tailed target "
          "(kurtosis above 9) --patience defaults to 60; otherwise (whatever the input columns) with 256 batches or "
          "more and --valid above 0 --patience defaults to 15)\n");
  PrintTo(out, "\nrbf options:\n");
  PrintOptions(out, std::vector<OptionDef>(rbf.begin() + index(rbf, "centres"), rbf.end()));
  PrintTo(out,
          "\nActivations: 0 linear, 1 relu, 2 leaky-relu, 3 leaky-relu-3, 4 elu, 5 selu,\n"
          "6 logistic, 7 tanh, 8 atan, 9 softplus.\n"
          "Progress goes to standard error; the final figures to standard output.\n"
          "Exit status: 0 model written, 1 any error (nothing is written then), 3 interrupted once (the best model "
          "so far written), 128 + N a second interrupt by signal N (nothing written).\n");
}

int TrainCommand(const std::vector<std::string>& args) {
  // Looked for ahead of everything else, so that help is shown even when the rest of the line
  // would be refused.
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h" || a == "help") {
      PrintTrainHelp(stdout);
      return kExitOk;
    }
  }
  // Everything after this may count on args[0] being there, which the args.begin() + 1 below
  // needs.
  if (args.empty() || (args[0] != "mlp" && args[0] != "rbf")) {
    throw ToolError("train: the first word must be mlp or rbf (usage: fnn train mlp|rbf --data FILE -o MODEL [options])");
  }
  const bool rbf = args[0] == "rbf";
  const std::vector<OptionDef> defs = TrainOptionDefs(rbf);
  ParsedOptions o;
  try {
    o = ParseOptions(std::vector<std::string>(args.begin() + 1, args.end()), defs, "train");
  } catch (const ToolError& e) {
    // An option of the other kind deserves a clearer word than "unknown".
    const std::string text = e.what();
    // Recognised by the wording of the parser's message, so that wording and this test belong
    // together.
    if (text.find("unknown option --") != std::string::npos) {
      // Cuts out the word between the first "--" and the next blank: "unknown option --hidden ..."
      // gives "hidden". If no blank follows, the count becomes very large and substr takes the
      // rest of the text.
      const std::string given = text.substr(text.find("--") + 2, text.find(' ', text.find("--")) - text.find("--") - 2);
      for (const OptionDef& s : TrainOptionDefs(!rbf)) {
        // Only a full name matches. An abbreviation of the other kind's option falls through, and
        // the parser's own error is thrown again.
        if (s.name == given) throw ToolError("train: --" + given + " is an option of " + (rbf ? "mlp" : "rbf") + " networks only");
      }
    }
    throw;
  }
  // A classifier takes its own defaults: the same options read again against them.
  if (!rbf && o.Has("task") && o.Text("task") == "classification") {
    // Options the user typed come out the same; only those left out change to the classifier's
    // defaults. The whole of o is replaced, so this has to come before any value is taken from it.
    o = ParseOptions(std::vector<std::string>(args.begin() + 1, args.end()), TrainOptionDefs(false, true), "train");
  }
  if (!o.positionals.empty()) throw ToolError("train: unexpected argument " + Shown(o.positionals.front()));
  if (!o.Has("data")) throw ToolError("train: --data FILE is required");
  if (!o.Has("output")) throw ToolError("train: -o MODEL is required");
  const std::string out_path = o.Text("output");
  if (out_path.empty()) throw ToolError("train: -o needs a file name");
  // Refused before training rather than after it: a long run must not end in a
  // model that cannot be written for want of a folder.
  {
    const std::filesystem::path target(out_path);
    const std::filesystem::path folder = target.parent_path();
    std::error_code ec;
    // A bare file name has an empty parent path and means the current folder, so there is nothing
    // to look up. The form with an error code returns false on failure and does not throw.
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
      throw ToolError("train: cannot write the model to " + ShownPath(out_path) + ": no folder " +
                      ShownPath(folder.string()));
    }
    if (std::filesystem::is_directory(target, ec)) {
      throw ToolError("train: cannot write the model to " + ShownPath(out_path) + ": it is a folder");
    }
    // The model written over the table it was trained on would lose the table.
    const std::string& data_path = o.Text("data");
    // equivalent compares the files themselves and not their spelling, so ./a.csv and a.csv, or a
    // link, are recognised as one. If the model does not exist yet, the call reports false or an
    // error, and both mean there is no clash. "-" is standard input and no file.
    if (data_path != "-" && std::filesystem::equivalent(target, data_path, ec) && !ec) {
      throw ToolError("train: cannot write the model to " + ShownPath(out_path) +
                      ": it is the table given with --data");
    }
  }

  const std::string task = o.Has("task") ? o.Text("task") : "regression";
  if (task != "regression" && task != "classification") {
    // An unknown task reaches this point because the second parse above looks only for the exact
    // word "classification".
    throw ToolError("train: --task: unknown task '" + task + "' (regression, classification)");
  }
  const bool classify = task == "classification";
  TableOptions table_options = TableOptionsOf(o, "train");
  if (o.Has("inputs")) {
    // Only the columns chosen are parsed: a text column can be left out.
    table_options.select = [&o](const std::vector<std::string>& names, bool has_header) {
      std::vector<std::pair<std::string, std::string>> lists = {{"inputs", o.Text("inputs")}};
      // The last column by its index, as in ChooseColumns: five names give "4".
      lists.emplace_back("outputs", o.Has("outputs") ? o.Text("outputs") : std::to_string(names.size() - 1));
      for (const char* option : {"log", "sqrt"}) {
        if (o.Has(option)) lists.emplace_back(option, o.Text(option));
      }
      return ReadMask(names, has_header, lists);
    };
  } else {
    // A row index (pandas', R's) is left out of the inputs, and not parsed.
    table_options.select = [&o](const std::vector<std::string>& names, bool has_header) {
      std::vector<bool> read(names.size(), true);
      // With no index column there is nothing to leave out, and every column is parsed.
      if (!IsIndexColumn(names, has_header)) return read;
      // Unless --outputs, --log or --sqrt names it.
      std::vector<std::pair<std::string, std::string>> lists;
      for (const char* option : {"outputs", "log", "sqrt"}) {
        if (o.Has(option)) lists.emplace_back(option, o.Text(option));
      }
      // Only column 0 is in question. It is read if one of the three options names it; when none
      // of them is given, the empty list settles it and ReadMask is not called.
      read[0] = !lists.empty() && ReadMask(names, has_header, lists)[0];
      return read;
    };
  }
  // Needed beyond the reading: its labels go into the metrics and the card, and its label_column
  // decides the output. It stays empty for regression.
  LabelledTable labelled;
  if (classify) {
    // --loss squared is let through, although the training uses the cross-entropy. A name
    // LossByName does not know ends up here as well and gets the same message.
    if (o.Has("loss") && LossByName(o.Text("loss")) != LOSS_SQUARED)
      throw ToolError("train: --loss does not apply to classification (its loss is the cross-entropy)");
    std::string label_key = o.Has("outputs") ? o.Text("outputs") : "";
    // Takes off one pair of enclosing quotes. The size test keeps a lone quote from counting as
    // both its own beginning and end.
    if (label_key.size() >= 2 && label_key.front() == '"' && label_key.back() == '"')
      label_key = label_key.substr(1, label_key.size() - 2);
    if (label_key.find(',') != std::string::npos && !label_key.empty()) {
      throw ToolError("train: --outputs: classification takes one column of class labels, not " + Shown(label_key));
    }
    labelled = ReadLabelled(o.Text("data"), label_key, -1, nullptr, table_options);
    if (labelled.labels.size() < 2) {
      throw ToolError("train: column " + std::to_string(labelled.label_column) +
                      " holds one class label only; classification needs two at least");
    }
  }
  const Table table = classify ? labelled.table : ReadData(o.Text("data"), table_options);
  Columns cols;
  if (classify) {
    // ChooseColumns is given a copy in which --outputs is the label column's index, so that column
    // becomes the one output and is kept out of the default inputs. o itself keeps what the user
    // typed, which is what the card records.
    ParsedOptions chosen = o;
    chosen.texts["outputs"] = std::to_string(labelled.label_column);
    cols = ChooseColumns(table, chosen);
    // Must be refused here: ApplyTransforms would find the label column among the outputs and
    // accept the transform.
    for (const char* option : {"log", "sqrt"}) {
      if (!o.Has(option)) continue;
      for (int c : ColumnList(table, o.Text(option), option)) {
        if (c == labelled.label_column) {
          throw ToolError(std::string("train: --") + option + ": column " + table.names[static_cast<std::size_t>(c)] +
                          " holds the class labels, which take no transform");
        }
      }
    }
  } else {
    cols = ChooseColumns(table, o);
  }
  {
    // Before SelectColumns and the training, so that a name the card cannot hold costs no
    // computing time.
    std::vector<int> named = cols.inputs;
    named.insert(named.end(), cols.outputs.begin(), cols.outputs.end());
    CheckCardTexts(table, named, classify ? &labelled.labels : nullptr, o, out_path);
  }
  DataSet data;
  try {
    data = SelectColumns(table, cols.inputs, cols.outputs);
  } catch (const TrainError& e) {
    // The library's TrainError becomes the tool's own error type, with the command's name in
    // front.
    throw ToolError(std::string("train: ") + e.what());
  }
  const bool quiet = o.Has("quiet") && o.Number("quiet") != 0;
  // Filled in by TrainRbf or TrainMlp. It drives the messages, the rebuilt split and most figures
  // of the card from here on.
  TrainReport report;
  std::unique_ptr<Base_FNN> model;
  // Copied out of the settings because the records end with their branch, while the card is
  // written much later.
  std::vector<Transform> transforms_in, transforms_out;
  // Kept after training for the evaluation of the two row sets.
  int threads = 1;
  int members = 0;     // mlp: the members asked for (a classifier's from the row count when not given)
  double decay = 0.0;  // mlp: the weight decay trained with (a classifier's from the input count when not given)
  int patience = 0;    // mlp: the patience trained with (a regression's from the steps per epoch when not given)
  bool fan_in_start = false;  // mlp: the first layer started from the fan-in scale (few inputs)
  // Declared outside the try block so that the handlers stay in place through the evaluation and
  // the write, until the function is left by whatever way.
  InterruptScope interrupts;
  try {
    if (rbf) {
      RbfSettings s;
      ApplyCommon(o, s);
      // Checks the table's values too, so a column the logarithm cannot take is reported before
      // any training starts.
      ApplyTransforms(table, o, cols, s);
      s.centres = static_cast<int>(o.Number("centres"));
      s.normalized = o.Number("normalized") != 0;
      s.bias = o.Number("bias") != 0;
      s.linear = o.Number("linear") != 0;
      s.width_method = static_cast<int>(o.Number("width-method"));
      s.adapt_width = o.Number("adapt-width") != 0;
      s.width_factor = o.Number("width-factor");
      s.width_factor_min = o.Number("width-factor-min");
      s.width_factor_max = o.Number("width-factor-max");
      // Set up after all the options are read, directly before training, so that the time per
      // epoch does not include reading the table.
      s.progress = Reporter(quiet, s.epochs);
      s.task = classify ? Task::kClassification : Task::kRegression;
      // The trainer gets the address of the flag that OnInterrupt raises; g_stop is a global and
      // so outlives the settings.
      s.stop = &g_stop;
      threads = s.threads;
      transforms_in = s.input_transforms;
      transforms_out = s.output_transforms;
      model = TrainRbf(data, s, &report);
    } else {
      // Starts from the same record as the option defaults, so that fields with no option of their
      // own also hold the classifier's values.
      MlpSettings s = classify ? ClassifierMlpSettings() : MlpSettings();
      ApplyCommon(o, s);
      ApplyTransforms(table, o, cols, s);
      s.hidden = ParseHidden(o.Text("hidden"));
      s.activation = Activation(o, "activation");
      s.activation_param = o.Number("activation-param");
      s.output_activation = Activation(o, "output-activation");
      s.optimizer = o.Text("optimizer");
      if (s.optimizer != "adam" && s.optimizer != "sgd") {
        throw ToolError("train: --optimizer: unknown optimizer '" + Shown(s.optimizer) + "' (adam, sgd)");
      }
      s.momentum = o.Number("momentum");
      s.max_norm = o.Number("max-norm");
      s.members = static_cast<int>(o.Number("members"));
      // The three flags say which settings the user left open. Given is asked, and not the value,
      // because a default that was typed looks the same as one filled in. The call needs the other
      // settings complete, and must come before the values are copied out and the progress
      // callback is made.
      s = ChooseOpenSettings(data, s, {!o.Given("members"), !o.Given("decay"), !o.Given("patience")});
      // Taken back from the settings as chosen: the card is to show what was trained with and not
      // the defaults in o.
      members = s.members;
      decay = s.decay;
      patience = s.patience;
      fan_in_start = s.fan_in_start;
      s.progress = Reporter(quiet, s.epochs);
      s.task = classify ? Task::kClassification : Task::kRegression;
      s.stop = &g_stop;
      threads = s.threads;
      transforms_in = s.input_transforms;
      transforms_out = s.output_transforms;
      model = TrainMlp(data, s, &report);
    }
  } catch (const TrainError& e) {
    throw ToolError(std::string("train: ") + e.what());
  }
  // Kept apart from the next case because best_epoch 0 means something else for each kind: an MLP
  // has only its starting weights, while an RBF network as built already predicts.
  if (report.interrupted && rbf && report.epochs == 0) {
    // Before the first epoch an RBF network is already a model: its centres from
    // k-means (cut short when the interrupt came during it), each basis weight at
    // its cluster's mean target.
    std::fprintf(stderr,
                 "fnn: train: interrupted (%s) before the first epoch; writing the network as built (centres "
                 "placed, not trained)\n",
                 g_signal == SIGTERM ? "SIGTERM" : "SIGINT");
  } else if (report.interrupted) {
    std::fprintf(stderr, "fnn: train: interrupted (%s) after %d epochs; writing the weights of epoch %d%s\n",
                 g_signal == SIGTERM ? "SIGTERM" : "SIGINT", report.epochs, report.best_epoch,
                 report.best_epoch == 0 ? " (the starting weights)" : "");
  }
  // For some members but not all: 1 of 4 warns here, while 4 of 4 goes on to the next test. An
  // interrupted run is left out of both, as its own message has been printed above.
  if (report.untrained_members > 0 && report.untrained_members < report.members && !report.interrupted) {
    // Some members learnt: the model is not the untrained network, but each
    // member that kept its starting weights pulls the mean towards the mean target.
    std::fprintf(stderr,
                 "fnn: train: warning: %d of the %d ensemble members kept their starting weights (no epoch improved "
                 "on their validation rows); the model averages them with the trained ones (try --members 1 or more "
                 "validation rows)\n",
                 report.untrained_members, report.members);
  } else if (report.best_epoch == 0 && report.valid_rows > 0 && !report.interrupted) {
    // An RBF network as built already predicts (its basis weights at their
    // clusters' mean targets): the message says what the model holds.
    std::fprintf(stderr,
                 rbf ? "fnn: train: warning: no epoch improved on the network as built (validation loss %s); the "
                       "model holds it: k-means centres, basis weights at their clusters' mean targets (a smaller "
                       "--rate may let training help)\n"
                     : "fnn: train: warning: no epoch improved on the starting weights (validation loss %s); the model "
                       "holds its untrained weights (try a smaller --rate)\n",
                 cli::Num(report.valid_loss, 6).c_str());
  }
  Print("trained %s on %llu rows (%llu held out for validation): %d epochs, best epoch %d, %s s\n", rbf ? "rbf" : "mlp",
        static_cast<unsigned long long>(report.train_rows), static_cast<unsigned long long>(report.valid_rows),
        report.epochs, report.best_epoch, Fixed(report.seconds, 3).c_str());
  if (table.dropped > 0)
    Print("dropped %s with a missing value\n", Counted(static_cast<long long>(table.dropped), "row").c_str());
  // The same conditions under which ChooseColumns left column 0 out. If --inputs was given or
  // column 0 is an output, the note would be wrong.
  if (!o.Has("inputs") && FirstDataColumn(table) == 1 &&
      std::find(cols.outputs.begin(), cols.outputs.end(), 0) == cols.outputs.end()) {
    Print(
        "column 0 has no name in the header: taken as the row index (as pandas and R write one) and left out of "
        "the inputs (--inputs takes it by index 0)\n");
  }
  if (report.members > 1) Print("ensemble of %d members stored as one network\n", report.members);
  if (classify) {
    Print("log-loss: training %s validation %s\n", cli::Num(report.train_loss, 6).c_str(),
          cli::Num(report.valid_loss, 6).c_str());
  } else if (report.valid_rows > 0) {
    Print("loss (standardised units): training %s validation %s\n", cli::Num(report.train_loss, 6).c_str(),
          cli::Num(report.valid_loss, 6).c_str());
  } else {
    Print("loss (standardised units): training %s (no validation rows)\n", cli::Num(report.train_loss, 6).c_str());
  }
  // Rebuilds the split from the held-out indices: of 100 rows with 20 listed, 80 land here and 20
  // in the set below. With --valid 0 the list is empty, so all rows count as training rows and the
  // validation set has none.
  const DataSet training_rows = Subset(data, report.valid_indices, false);
  const DataSet validation_rows = Subset(data, report.valid_indices, true);
  // The "validation" entry is added only when there are such rows, so a reader of the card must
  // allow for its absence.
  nlohmann::ordered_json metrics = nlohmann::ordered_json::object();
  if (classify) {
    const int k = static_cast<int>(labelled.labels.size());
    metrics["training"] = PrintClassFits("training", *model, training_rows, k, labelled.labels, threads);
    if (validation_rows.rows() > 0) {
      metrics["validation"] = PrintClassFits("validation", *model, validation_rows, k, labelled.labels, threads);
    }
  } else {
    metrics["training"] = PrintFits("training", *model, training_rows, table, cols, threads);
    if (validation_rows.rows() > 0) {
      metrics["validation"] = PrintFits("validation", *model, validation_rows, table, cols, threads);
    }
  }
  // The figures are out before the model is written: output that cannot be
  // written is an error like any other, and no model is left behind.
  FlushOutput();
  // Raised before the first byte is written. If writing fails, the exception leaves it set; the
  // handlers are put back on the way out, and the next InterruptScope clears it.
  g_saving.store(true);  // until the model card is written too
  const int saved = model->ToFile(out_path.c_str());
  if (saved != 0) throw ToolError("train: cannot write the model to " + ShownPath(out_path));

  ModelCard card;
  card.task = task;
  card.kind = rbf ? "rbf" : "mlp";
  // Names and not indices go into the card, in the order of the network's inputs; the transforms
  // further down follow the same order.
  for (int c : cols.inputs) card.inputs.push_back(table.names[static_cast<std::size_t>(c)]);
  for (int c : cols.outputs) card.outputs.push_back(table.names[static_cast<std::size_t>(c)]);
  if (classify) {
    card.classes = labelled.labels;
    // Decided by the finished network's number of outputs and not by the number of labels.
    card.probabilities = model->noutp == 1 ? "logistic" : "softmax";
  }
  for (Transform t : transforms_in) card.input_transforms.push_back(TransformText(t));
  for (Transform t : transforms_out) card.output_transforms.push_back(TransformText(t));
  nlohmann::ordered_json options = nlohmann::ordered_json::object();
  // First the numbers as parsed, then the three values really used on top. In the other order the
  // loop would put the defaults back: with --members left out and 4 chosen, the card must say 4.
  for (const auto& [name, value] : o.numbers) options[name] = value;
  if (!rbf) options["members"] = members;
  if (!rbf) options["decay"] = decay;
  if (!rbf) options["patience"] = patience;
  for (const auto& [name, value] : o.texts) {
    // The paths belong to the machine the model was trained on and are no part of the settings.
    if (name != "data" && name != "output") options[name] = value;
  }
  card.training = {{"rows", data.rows()},
                   {"dropped_rows", table.dropped},
                   {"train_rows", report.train_rows},
                   {"valid_rows", report.valid_rows},
                   {"epochs", report.epochs},
                   {"best_epoch", report.best_epoch},
                   {"stopped_early", report.stopped_early},
                   {"interrupted", report.interrupted},
                   {"members", report.members},
                   {"untrained_members", report.untrained_members},
                   {"loss", classify        ? "cross-entropy"
                            : o.Has("loss") ? o.Text("loss")
                                            : "squared"},
                   {"train_loss", report.train_loss},
                   {"valid_loss", report.valid_loss},
                   {"metrics", metrics},
                   {"options", options},
                   {"seed", static_cast<std::uint32_t>(o.Number("seed"))},
                   {"fnn_version", FNN_VERSION_STRING}};
  // Added afterwards because only the MLP branch sets it; an rbf card has no such entry.
  if (!rbf) card.training["fan_in_start"] = fan_in_start;
  try {
    WriteCard(out_path, card);
  } catch (const ToolError& e) {
    // The model file is already complete here and stays in place, so the message says that it was
    // written before it says what failed.
    throw ToolError(std::string("train: wrote ") + ShownPath(out_path) + ", but " + e.what());
  }
  // Cleared before g_held is read: the handler writes g_held only while this flag is set, so its
  // value is final by the time it is tested.
  g_saving.store(false);
  Print("wrote %s and its model card %s\n", ShownPath(out_path).c_str(), ShownPath(CardPath(out_path)).c_str());
  if (g_held != 0) {
    std::fprintf(stderr, "fnn: train: %s arrived while the model was being written; the write was finished first\n",
                 g_held == SIGTERM ? "SIGTERM" : "SIGINT");
    // The model and its card are complete, yet the caller still learns from the status that a
    // signal came.
    return kExitInterrupted;
  }
  // An interrupted run has written its model as well; the separate status lets a script tell it
  // from one that ran to its end.
  return report.interrupted ? kExitInterrupted : kExitOk;
}

}  // namespace cli
}  // namespace fnn
