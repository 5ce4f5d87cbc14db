// A model of no network kind for the tests of saving and loading: its blob is a
// header and a number of words of its own, so the file paths can be tested apart
// from any network.
#ifndef FNN_TESTS_SUPPORT_FAKE_MODEL_HPP_
#define FNN_TESTS_SUPPORT_FAKE_MODEL_HPP_

#include <cstddef>
#include <optional>
#include <vector>

#include <fnn/model.hpp>

#include "tests/support/test_support.hpp"

namespace fnn_test {

class FakeModel : public fnn::Base_FNN {
 public:
  // words: how many words follow the header; value: what each of them holds
  // (none: its own index, 0, 1, 2, ...), so that two models tell apart which save
  // a file came from; lie: added to the length ToMem returns when it writes, so
  // that a lying model writes a different length than it sized.
  explicit FakeModel(int words, std::optional<int> value = std::nullopt, int lie = 0)
      : words_(words), value_(value), lie_(lie) {
    fnn_type = 7;
    ninp = 1;
    noutp = 1;
  }
  int Predict(const double*, double*, double*, const double*) const override { return 0; }
  int Gradient(const double*, double*, double*, double*) const override { return 0; }
  void Update(const double*, double) override {}
  double WeightNorm() const override { return 0; }
  int MemSize() const override { return ToMem(nullptr); }
  int ToMem(void* buffer) const override {
    fnn::PackBuffer p(buffer);
    p.PutInt(fnn_type);
    p.PutInt(version);
    p.PutInt(ninp);
    p.PutInt(noutp);
    for (int i = 0; i < words_; ++i) p.PutInt(value_.value_or(i));
    return static_cast<int>(p.length) + (buffer ? lie_ : 0);
  }
  double* ParamPtr(int) override { return nullptr; }
  void InitOutput(int, double) override {}

  // The model file a save writes: the length word, then the blob.
  std::vector<unsigned char> File() const {
    std::vector<unsigned char> blob(static_cast<std::size_t>(MemSize()));
    ToMem(blob.data());
    BlobWriter w;
    w.Int(MemSize());
    std::vector<unsigned char> file = w.bytes();
    file.insert(file.end(), blob.begin(), blob.end());
    return file;
  }

 private:
  int words_;
  std::optional<int> value_;
  int lie_;
};

}  // namespace fnn_test

#endif  // FNN_TESTS_SUPPORT_FAKE_MODEL_HPP_
