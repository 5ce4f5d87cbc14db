// The model card: a JSON file beside a model (MODEL.json for MODEL) with what the
// model file cannot hold: the task, the column names, the class labels and how
// the outputs become probabilities, the transforms, and a summary of training.
// The card names the model file's length and hash, so a card that does not
// belong to its model is refused rather than believed. A model without a card
// is used by position, as the model file alone allows.
#ifndef FNN_TOOLS_FNN_CARD_HPP_
#define FNN_TOOLS_FNN_CARD_HPP_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fnn {
namespace cli {

// One class label: a number (the table's labels were all numbers) or a text.
struct ClassLabel {
  bool numeric = false;
  double value = 0.0;  // when numeric
  std::string text;    // the label as printed: the text, or the number in its shortest exact form
};

struct ModelCard {
  static constexpr int kVersion = 1;
  std::string task = "regression";             // "regression" or "classification"
  std::string kind;                            // "mlp" or "rbf"
  std::vector<std::string> inputs;             // one name per model input
  std::vector<std::string> outputs;            // regression: one per model output; classification: the label column
  std::vector<ClassLabel> classes;             // classification: the labels in output order
  std::string probabilities;                   // classification: "logistic" (output 0 is the probability of
                                               // classes[1]) or "softmax" (the outputs are logits)
  std::vector<std::string> input_transforms;   // "none", "log" or "sqrt" per input
  std::vector<std::string> output_transforms;  // per output
  nlohmann::ordered_json training =
      nlohmann::ordered_json::object();  // rows, epochs, losses, metrics, options, seed, version
  std::uint64_t model_bytes = 0;         // length of the model file
  std::string model_hash;                // "fnv1a64:" and 16 hexadecimal digits of the model file

  bool classifier() const { return task == "classification"; }
};

// The card's file name for a model file: the model's name with ".json" added.
std::string CardPath(const std::string& model_path);

// The hash the card records: FNV-1a (64 bits) of the file's bytes, as
// "fnv1a64:" and 16 lower-case hexadecimal digits; *bytes receives the length.
// Throws ToolError when the file cannot be read.
std::string FileHash(const std::string& path, std::uint64_t* bytes);

// Writes the card beside model_path (after the model was written: the hash and
// length are taken from the file). Replaces an older card only once the new one
// is complete. Throws ToolError naming the card when it cannot be written.
void WriteCard(const std::string& model_path, ModelCard card);

// Reads the card beside model_path: nothing when there is none. Throws ToolError
// naming the card when it is not valid JSON, lacks a field or has one of the wrong
// kind, disagrees with the model's counts (ninp inputs, noutp outputs), or
// records another length or hash than the model file's.
std::optional<ModelCard> ReadCard(const std::string& model_path, int ninp, int noutp);

// A label's text as it is printed: its text, or the number's shortest exact form.
std::string NumberText(double v);

}  // namespace cli
}  // namespace fnn

#endif  // FNN_TOOLS_FNN_CARD_HPP_
