// The models of the fuzzing seed corpus, composed in code so that the committed
// corpus can always be made again and compared with what is committed.
//
// The set covers every MLP activation code (0 to 9 and codes outside that range)
// in hidden and last layers, every scaler type (0 to 3 and an unknown one) on
// inputs and outputs, and every combination of the RBF flags normalized,
// has_bias and has_linear (also nonzero values other than 1).
//
// Input of the predict fuzz target:
//   byte 0        model index into CorpusModels(), taken modulo their number
//   byte 1        bit 0: pass offsets
//   then          ninp doubles x, then noutp doubles offsets (little-endian);
//                 missing bytes read as 0
#ifndef FNN_TOOLS_MAKE_CORPUS_CORPUS_MODELS_HPP_
#define FNN_TOOLS_MAKE_CORPUS_CORPUS_MODELS_HPP_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fnn_corpus {

// One model of the corpus.
struct CorpusModel {
  std::string name;                 // file stem, e.g. "mlp_act_7"
  int ninp = 0;                     // number of inputs
  int noutp = 0;                    // number of outputs
  std::vector<unsigned char> blob;  // the model blob, without the length word
};

// The corpus models, always in the same order (the predict target's byte 0
// indexes this list).
std::vector<CorpusModel> CorpusModels();

// A model file: the blob behind its 32-bit little-endian length word.
std::vector<unsigned char> ModelFile(const std::vector<unsigned char>& blob);

// A decoded input of the predict target.
struct PredictInput {
  std::size_t model = 0;         // index into the model list
  bool with_offsets = false;     // pass offsets (else null)
  std::vector<double> x;         // ninp raw inputs
  std::vector<double> offsets;   // noutp offsets
};

// Decodes an input of the predict target for the given models (not empty).
PredictInput DecodePredictInput(const std::uint8_t* data, std::size_t size,
                                const std::vector<CorpusModel>& models);

// Encodes an input of the predict target.
std::vector<unsigned char> EncodePredictInput(const PredictInput& input);

// count raw input vectors for the model: inside the domain of every scaler for
// the first ones, then values outside it and non-finite ones.
std::vector<std::vector<double>> SampleInputs(const CorpusModel& model, int count);

// One generated corpus file: its path below the corpus folder and its bytes.
struct CorpusFile {
  std::string path;                  // "<target>/<name>"
  std::vector<unsigned char> bytes;  // file contents
};

// Every file of the seed corpus of the three fuzz targets (blob, file, predict).
std::vector<CorpusFile> CorpusFiles();

}  // namespace fnn_corpus

#endif  // FNN_TOOLS_MAKE_CORPUS_CORPUS_MODELS_HPP_
