// The model card: written and read with nlohmann/json.
#include "tools/fnn/card.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include "tools/fnn/cli.hpp"

namespace fnn {
namespace cli {

namespace {

using Json = nlohmann::ordered_json;

// WriteCard puts this word in the card's "format" field and ReadCard refuses a card without
// exactly it, so changing it makes every card already on disk unreadable.
constexpr const char* kFormat = "fnn-model-card";

// An empty transform is stored as "none", a word TransformList accepts. The way back is not
// symmetric: ReadCard keeps "none" as it stands and does not turn it into an empty text. The
// result may point into t, so use it only while t lives.
const char* TransformWord(const std::string& t) { return t.empty() ? "none" : t.c_str(); }

}  // namespace

std::string CardPath(const std::string& model_path) { return model_path + ".json"; }

// to_chars without a precision gives the shortest text that reads back as the same double,
// whatever the locale: 0.1 gives "0.1" and 1.0 gives "1". That text has no terminator, hence the
// construction from two pointers. ReadCard relies on equal numbers having equal texts when it
// looks for duplicate classes.
std::string NumberText(double v) {
  char text[64];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

// 64-bit FNV-1a over the raw bytes, read in blocks so that a large model is never held whole in
// memory. The size is stored through bytes, which may be null, and only after the whole file was
// read. WriteCard and ReadCard must get the same text for the same file, so any change to the sum
// or the prefix disowns existing cards.
std::string FileHash(const std::string& path, std::uint64_t* bytes) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw ToolError("cannot read " + path + " to hash it");
  std::uint64_t h = 14695981039346656037ull, n = 0;
  unsigned char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    for (std::size_t i = 0; i < got; ++i) {
      // XOR first, multiply second: that order is what makes it FNV-1a. The buffer is unsigned so
      // that bytes above 127 are not sign-extended into the upper half of h.
      h ^= buffer[i];
      h *= 1099511628211ull;
    }
    n += got;
  }
  // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart,
  // and it must be asked before fclose. Without it a half-read file would get a plausible hash.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) throw ToolError("cannot read " + path + " to hash it");
  if (bytes != nullptr) *bytes = n;
  char text[40];
  std::snprintf(text, sizeof text, "fnv1a64:%016llx", static_cast<unsigned long long>(h));
  return text;
}

// The model file must be complete on disk before this call, because its hash and size are taken
// here. They go into the by-value copy of card, so the caller's card stays as it was. The
// transform lists need one entry per name in inputs and outputs, or ReadCard will refuse the card.
void WriteCard(const std::string& model_path, ModelCard card) {
  const std::string path = CardPath(model_path);
  card.model_hash = FileHash(model_path, &card.model_bytes);
  Json j;
  j["format"] = kFormat;
  j["version"] = ModelCard::kVersion;
  // Only the file name is recorded, without its folder, and ReadCard does not compare it; the hash
  // and size tie the card to its model, so both files can be moved or renamed together.
  j["model"] = {{"file", std::filesystem::path(model_path).filename().string()},
                {"bytes", card.model_bytes},
                {"hash", card.model_hash},
                {"kind", card.kind}};
  j["task"] = card.task;
  j["inputs"] = card.inputs;
  j["outputs"] = card.outputs;
  if (card.classifier()) {
    Json classes = Json::array();
    for (const ClassLabel& c : card.classes) {
      // Numeric labels become JSON numbers and the others JSON strings, which is how ReadCard
      // tells the class 1 from the class "1".
      if (c.numeric) {
        classes.push_back(c.value);
      } else {
        classes.push_back(c.text);
      }
    }
    j["classes"] = classes;
    j["probabilities"] = card.probabilities;
  }
  Json transforms = {{"inputs", Json::array()}, {"outputs", Json::array()}};
  for (const std::string& t : card.input_transforms) transforms["inputs"].push_back(TransformWord(t));
  for (const std::string& t : card.output_transforms) transforms["outputs"].push_back(TransformWord(t));
  j["transforms"] = transforms;
  j["training"] = card.training;
  std::string text;
  try {
    // The whole text is built before any file is touched, so a failure here leaves an existing
    // card as it was.
    text = j.dump(2) + "\n";
  } catch (const Json::exception& e) {
    // A name that is not UTF-8 cannot be written as JSON text.
    throw ToolError("cannot write the model card " + path + ": " + e.what());
  }
  // Written beside the card under a name of its own, then moved over it; a link
  // planted at that name is removed, not written through.
  const std::string temporary = path + ".partial";
  std::error_code ec;
  std::filesystem::remove(temporary, ec);
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (f == nullptr) throw ToolError("cannot write the model card " + path);
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose runs even after a short write, and its result counts: buffered bytes may reach the disk
  // only here, so a full disk can show up as late as this.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    std::filesystem::remove(temporary, ec);
    throw ToolError("cannot write the model card " + path);
  }
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    throw ToolError("cannot write the model card " + path);
  }
}

namespace {

// The contains test must come first: operator[] on a const Json needs the key to exist. An empty
// list passes; the callers check the counts.
std::vector<std::string> Names(const Json& j, const char* field, const std::string& where) {
  if (!j.contains(field) || !j[field].is_array()) throw ToolError(where + ": no list of " + field);
  std::vector<std::string> names;
  for (const Json& n : j[field]) {
    if (!n.is_string()) throw ToolError(where + ": an entry of " + field + " is not a text");
    names.push_back(n.get<std::string>());
  }
  return names;
}

// Entry i belongs to column i of the matching name list, hence the exact count.
std::vector<std::string> TransformList(const Json& j, const char* field, std::size_t count, const std::string& where) {
  std::vector<std::string> list = Names(j, field, where + ", transforms");
  if (list.size() != count)
    throw ToolError(where + ": transforms." + field + " needs " + std::to_string(count) + " entries");
  for (const std::string& t : list) {
    if (t != "none" && t != "log" && t != "sqrt") throw ToolError(where + ": unknown transform '" + t + "'");
  }
  return list;
}

}  // namespace

// Gives nullopt when there is no card, which is not an error; a card that is present but
// unreadable, damaged or at odds with the model throws ToolError. ninp and noutp are the counts of
// the loaded model, against which the card's names and classes are checked.
std::optional<ModelCard> ReadCard(const std::string& model_path, int ninp, int noutp) {
  const std::string path = CardPath(model_path);
  std::error_code ec;
  // symlink_status does not follow links, so a card that is a dangling link counts as present and
  // fails below as unreadable instead of passing for a missing card.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::nullopt;
  const std::string where = "the model card " + path;
  std::string text;
  {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // On POSIX systems fopen can open a directory for reading, so that case is tested separately.
    if (f == nullptr || std::filesystem::is_directory(path, ec)) {
      if (f != nullptr) std::fclose(f);
      throw ToolError("cannot read " + where);
    }
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) throw ToolError("cannot read " + where);
  }
  Json j;
  try {
    j = Json::parse(text);
  } catch (const Json::exception&) {
    throw ToolError(where + " is damaged: not valid JSON");
  }
  ModelCard card;
  try {
    if (!j.is_object() || j.value("format", std::string()) != kFormat) throw ToolError(where + " is not a model card");
    if (!j.contains("version") || !j["version"].is_number_integer()) throw ToolError(where + ": no version");
    if (j["version"].get<long long>() != ModelCard::kVersion) {
      throw ToolError(where + ": version " + j["version"].dump() + " is not read by this fnn (it reads version 1)");
    }
    const Json& model = j.at("model");
    card.model_hash = model.at("hash").get<std::string>();
    card.model_bytes = model.at("bytes").get<std::uint64_t>();
    card.kind = model.value("kind", std::string());
    std::uint64_t bytes = 0;
    // Checked before names and classes, so a card left over from an earlier model is reported as
    // belonging to another file and not as a puzzling count mismatch.
    const std::string hash = FileHash(model_path, &bytes);
    if (hash != card.model_hash || bytes != card.model_bytes) {
      throw ToolError(where + " does not belong to " + model_path + ": it records a model of " +
                      std::to_string(card.model_bytes) + " bytes with hash " + card.model_hash + ", the file has " +
                      std::to_string(bytes) + " bytes with hash " + hash);
    }
    card.task = j.at("task").get<std::string>();
    if (card.task != "regression" && card.task != "classification") {
      throw ToolError(where + ": unknown task '" + card.task + "'");
    }
    card.inputs = Names(j, "inputs", where);
    card.outputs = Names(j, "outputs", where);
    if (static_cast<int>(card.inputs.size()) != ninp) {
      throw ToolError(where + " names " + std::to_string(card.inputs.size()) + " inputs; the model takes " +
                      std::to_string(ninp));
    }
    if (card.classifier()) {
      // For a classifier, outputs names the label column, not the model's outputs. With 3 softmax
      // classes it has 1 entry while noutp is 3, so noutp is compared with the class count further
      // down.
      if (card.outputs.size() != 1) throw ToolError(where + ": a classifier names one label column in outputs");
      const Json& classes = j.at("classes");
      if (!classes.is_array() || classes.size() < 2) throw ToolError(where + ": classes must list 2 labels or more");
      std::set<std::string> seen;
      for (const Json& c : classes) {
        ClassLabel label;
        if (c.is_number()) {
          label.numeric = true;
          label.value = c.get<double>();
          label.text = NumberText(label.value);
        } else if (c.is_string()) {
          label.text = c.get<std::string>();
        } else {
          throw ToolError(where + ": a class label is neither a number nor a text");
        }
        // The first label decides the kind for all. Since duplicates are found by text, the number
        // 1 and the text "1" could not be told apart in a mixed list.
        if (!card.classes.empty() && label.numeric != card.classes.front().numeric) {
          throw ToolError(where + ": the class labels mix numbers and texts");
        }
        // Numbers are compared through NumberText, so 1 and 1.0 in the JSON are the same class and
        // are refused.
        if (!seen.insert(label.text).second) throw ToolError(where + ": class " + label.text + " is listed twice");
        card.classes.push_back(label);
      }
      card.probabilities = j.at("probabilities").get<std::string>();
      const int k = static_cast<int>(card.classes.size());
      // Logistic means one output for two classes; softmax needs one output per class, so a
      // two-class model with two outputs must say softmax.
      if (card.probabilities == "logistic") {
        if (k != 2 || noutp != 1) throw ToolError(where + ": logistic probabilities need 2 classes and 1 output");
      } else if (card.probabilities == "softmax") {
        if (noutp != k) {
          throw ToolError(where + " lists " + std::to_string(k) + " classes; the model gives " + std::to_string(noutp) +
                          " logits");
        }
      } else {
        throw ToolError(where + ": unknown probabilities '" + card.probabilities + "' (logistic or softmax)");
      }
    } else if (static_cast<int>(card.outputs.size()) != noutp) {
      throw ToolError(where + " names " + std::to_string(card.outputs.size()) + " outputs; the model gives " +
                      std::to_string(noutp));
    }
    // A card without transforms is accepted and leaves both lists empty, so users of the card must
    // take an empty list and "none" entries alike. For a classifier the outputs list has one
    // entry, for the label column, however many logits there are.
    if (j.contains("transforms")) {
      const Json& t = j["transforms"];
      if (!t.is_object()) throw ToolError(where + ": transforms is not an object");
      card.input_transforms = TransformList(t, "inputs", card.inputs.size(), where);
      card.output_transforms = TransformList(t, "outputs", card.outputs.size(), where);
    }
    if (j.contains("training")) card.training = j["training"];
  } catch (const Json::exception& e) {
    // A field missing or of the wrong kind: nlohmann names it in its message.
    throw ToolError(where + " is damaged: " + e.what());
  }
  return card;
}

}  // namespace cli
}  // namespace fnn

namespace fnn {
namespace cli {

// confusion is a flat k by k table stored row after row, and precision and recall need k entries
// each. A class's row count is the sum of its table row: with k = 2 and {5, 1, 2, 4}, class 0 has
// 6 rows and class 1 also has 6, read from indexes 2 and 3.
nlohmann::ordered_json ClassFitJson(const ClassFit& fit, const std::vector<ClassLabel>& labels) {
  // JSON has no NaN or infinity, so a precision or recall that is not finite becomes null.
  auto number = [](double v) { return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(); };
  nlohmann::ordered_json classes = nlohmann::ordered_json::array();
  nlohmann::ordered_json confusion = nlohmann::ordered_json::array();
  const std::size_t k = static_cast<std::size_t>(fit.classes);
  for (std::size_t c = 0; c < k; ++c) {
    std::int64_t rows = 0;
    nlohmann::ordered_json row = nlohmann::ordered_json::array();
    for (std::size_t p = 0; p < k; ++p) {
      rows += fit.confusion[c * k + p];
      row.push_back(fit.confusion[c * k + p]);
    }
    confusion.push_back(row);
    // A class beyond the end of labels is named by its index, so labels may be shorter than k or
    // empty.
    classes.push_back({{"class", c < labels.size() ? labels[c].text : std::to_string(c)},
                       {"precision", number(fit.precision[c])},
                       {"recall", number(fit.recall[c])},
                       {"rows", rows}});
  }
  return {{"rows", fit.rows},
          {"accuracy", fit.accuracy},
          {"log_loss", fit.log_loss},
          {"classes", classes},
          {"confusion", confusion}};
}

}  // namespace cli
}  // namespace fnn
