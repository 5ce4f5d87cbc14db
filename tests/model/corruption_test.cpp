// Damaged model files and blobs never crash the loader. Tables over the valid
// models of the fuzzing corpus (every activation code, scaler type and RBF flag
// combination): every truncation, every corruption of a count word, every byte
// flipped, and bad length words. A malformed blob gives null with one level-3
// message; so does a well-formed blob with bytes left over, with the size-mismatch
// message of its kind: no damaged file ends the process that loads it. Run under
// the sanitizer build, these also prove that nothing is read past a blob and
// nothing leaks.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/diag.hpp>
#include <fnn/model.hpp>
#include <fnn/rbf.hpp>

#include "tests/support/test_support.hpp"
#include "tools/make_corpus/corpus_models.hpp"

namespace fnn {
namespace {

using fnn_corpus::CorpusModel;
using fnn_test::CapturedLog;
using fnn_test::TempDir;
using Bytes = std::vector<unsigned char>;

std::int32_t WordAt(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return static_cast<std::int32_t>(v);
}

// Writes bytes as a new file at path: the old one is removed first, since
// truncating and rewriting a file in place makes some file systems (ext4) flush
// it to disk each time, which for the thousands of cases below costs more than
// the loads.
void WriteNewFile(const std::string& path, const Bytes& bytes) {
  std::remove(path.c_str());
  fnn_test::WriteFile(path, bytes);
}

void SetWord(Bytes& b, std::size_t at, std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(u >> (8 * i));
}

// What a 32-bit word of a valid blob holds, as far as the loader is concerned.
enum class WordRole {
  kType,   // fnn_type
  kCount,  // ninp, noutp, nlayer, nin, nneuron, nbasis, nterm, nrowlen
  kFlag,   // RBF has_bias, has_linear: they decide nterm and nrowlen
  kValue,  // anything else, taken as stored
};

// Offsets of the type, count and flag words of a valid blob, found by walking it
// with its own counts.
struct Layout {
  std::vector<std::size_t> counts;
  std::vector<std::size_t> flags;
  WordRole RoleOf(std::size_t byte) const {
    if (byte < 4) return WordRole::kType;
    auto covers = [byte](std::size_t word) { return byte >= word && byte < word + 4; };
    if (std::any_of(counts.begin(), counts.end(), covers)) return WordRole::kCount;
    if (std::any_of(flags.begin(), flags.end(), covers)) return WordRole::kFlag;
    return WordRole::kValue;
  }
};

Layout LayoutOf(const Bytes& blob) {
  Layout layout;
  layout.counts = {8, 12};
  const auto ninp = static_cast<std::size_t>(WordAt(blob, 8));
  const auto noutp = static_cast<std::size_t>(WordAt(blob, 12));
  std::size_t at = 16 + 20 * (ninp + noutp);
  if (WordAt(blob, 0) == 1) {
    const std::int32_t nlayer = WordAt(blob, at);
    layout.counts.push_back(at);
    at += 4;
    for (std::int32_t l = 0; l < nlayer; ++l) {
      const auto nin = static_cast<std::size_t>(WordAt(blob, at));
      const auto nneuron = static_cast<std::size_t>(WordAt(blob, at + 4));
      layout.counts.push_back(at);
      layout.counts.push_back(at + 4);
      at += 8 + 12 * nneuron + 8 * nneuron * (nin + 1);
    }
  } else {
    layout.counts.push_back(at);       // nbasis
    layout.flags.push_back(at + 8);    // has_bias
    layout.flags.push_back(at + 12);   // has_linear
    layout.counts.push_back(at + 56);  // nterm
    layout.counts.push_back(at + 60);  // nrowlen
  }
  return layout;
}

class Corruption : public ::testing::Test {
 protected:
  void SetUp() override {
    models_ = fnn_corpus::CorpusModels();
    ASSERT_GT(models_.size(), 20u);
  }

  // Restores an exact-size copy of the bytes, so that a read past them is seen by
  // the sanitizers.
  static std::unique_ptr<Base_FNN> Restore(const Bytes& blob) {
    std::unique_ptr<unsigned char[]> copy(new unsigned char[std::max<std::size_t>(blob.size(), 1)]);
    std::memcpy(copy.get(), blob.data(), blob.size());
    return std::unique_ptr<Base_FNN>(RestoreFNNFromMem(static_cast<int>(blob.size()), copy.get()));
  }

  static BlobCheck Check(const Bytes& blob) {
    return CheckFNNBlob(static_cast<int>(blob.size()), blob.data(), nullptr);
  }

  // A malformed blob: null and exactly one error; its message is checked with the
  // others at the end of the test.
  void ExpectRefused(const Bytes& blob, const std::string& what) {
    MsgCounts(1, nullptr);
    EXPECT_EQ(Restore(blob), nullptr) << what;
    EXPECT_EQ(MsgCounts(0, nullptr), 1) << what;
    ++refusals_;
  }

  // The head of the size-mismatch message of the blob's kind for a stated size.
  static std::string MismatchHead(const Bytes& blob, std::size_t size) {
    const char* kind = WordAt(blob, 0) == 1 ? "MLP_FNN::MLP_FNN" : "RBF_FNN::RBF_FNN";
    return std::string("!!") + kind + " - size " + std::to_string(size) + " and ";
  }

  // Checks that the log grew by exactly one size-mismatch line for the stated
  // size, naming a consumed length below it (exactly consumed, when given).
  void ExpectMismatchLine(std::size_t before, const Bytes& blob, std::size_t size, long long consumed,
                          const std::string& what) {
    const std::string line = log_->Text().substr(before);
    const std::string head = MismatchHead(blob, size);
    const std::string tail = " mismatch\n";
    ASSERT_EQ(line.compare(0, head.size(), head), 0) << what << ": " << line;
    ASSERT_GT(line.size(), head.size() + tail.size()) << what << ": " << line;
    ASSERT_EQ(line.compare(line.size() - tail.size(), tail.size(), tail), 0) << what << ": " << line;
    const long long named = std::stoll(line.substr(head.size()));
    EXPECT_GE(named, 16) << what;
    EXPECT_LT(named, static_cast<long long>(size)) << what;
    if (consumed >= 0) {
      EXPECT_EQ(named, consumed) << what;
    }
    ++refusals_;
  }

  // A well-formed blob with bytes left over: null, one error, and the kind's
  // size-mismatch message; the process goes on.
  void ExpectMismatchRefused(const Bytes& blob, const std::string& what, long long consumed = -1) {
    const std::size_t before = log_->Text().size();
    MsgCounts(1, nullptr);
    EXPECT_EQ(Restore(blob), nullptr) << what;
    EXPECT_EQ(MsgCounts(0, nullptr), 1) << what;
    ExpectMismatchLine(before, blob, blob.size(), consumed, what);
  }

  // Loads a model file and expects null with one error, from the file loader or
  // the blob restore.
  void ExpectFileRefused(const std::string& path, const std::string& what) {
    MsgCounts(1, nullptr);
    EXPECT_EQ(RestoreFNNFromFile(path.c_str()), nullptr) << what;
    EXPECT_EQ(MsgCounts(0, nullptr), 1) << what;
    ++refusals_;
  }

  // Writes m's model file with each of the length words in turn at path and
  // expects every one refused.
  void ExpectLengthWordsRefused(const std::string& path, const CorpusModel& m,
                                const std::vector<std::int32_t>& lengths) {
    for (std::int32_t length : lengths) {
      Bytes file = fnn_corpus::ModelFile(m.blob);
      SetWord(file, 0, length);
      WriteNewFile(path, file);
      ExpectFileRefused(path, m.name + " with length word " + std::to_string(length));
    }
  }

  // Every refusal wrote one level-3 line of the loader's, nothing else.
  void TearDown() override {
    const std::string text = log_->Text();
    int lines = 0;
    for (std::size_t at = 0; at < text.size(); ++lines) {
      std::size_t end = text.find('\n', at);
      ASSERT_NE(end, std::string::npos) << "unterminated message";
      const std::string line = text.substr(at, end + 1 - at);
      const bool mismatch = (line.rfind("!!MLP_FNN::MLP_FNN - size ", 0) == 0 ||
                             line.rfind("!!RBF_FNN::RBF_FNN - size ", 0) == 0) &&
                            line.find(" mismatch\n") != std::string::npos;
      EXPECT_TRUE(line.rfind("!!Restore", 0) == 0 || mismatch) << line;
      at = end + 1;
    }
    EXPECT_EQ(lines, refusals_);
    log_.reset();
  }

  std::unique_ptr<CapturedLog> log_ = std::make_unique<CapturedLog>();
  int refusals_ = 0;  // cases expected to write one message
  std::vector<CorpusModel> models_;
};

TEST_F(Corruption, TheUndamagedFixturesLoad) {
  for (const CorpusModel& m : models_) {
    EXPECT_EQ(Check(m.blob), BlobCheck::kOk) << m.name;
    EXPECT_NE(Restore(m.blob), nullptr) << m.name;
  }
}

TEST_F(Corruption, EveryTruncatedFileGivesNull) {
  TempDir dir;
  const std::string path = dir.File("cut.fnn");
  for (const CorpusModel& m : models_) {
    const Bytes file = fnn_corpus::ModelFile(m.blob);
    for (std::size_t keep = 0; keep < file.size(); ++keep) {
      WriteNewFile(path, Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep)));
      ExpectFileRefused(path, m.name + " cut to " + std::to_string(keep) + " bytes");
    }
  }
}

TEST_F(Corruption, EveryTruncatedBlobGivesNull) {
  // A blob cut short, handed over with its true (shorter) length, and the same cut
  // in a file whose length word agrees with it.
  TempDir dir;
  const std::string path = dir.File("cut.fnn");
  for (const CorpusModel& m : models_) {
    for (std::size_t keep = 1; keep < m.blob.size(); ++keep) {
      const Bytes cut(m.blob.begin(), m.blob.begin() + static_cast<std::ptrdiff_t>(keep));
      const std::string what = m.name + " blob cut to " + std::to_string(keep) + " bytes";
      EXPECT_EQ(Check(cut), BlobCheck::kMalformed) << what;
      ExpectRefused(cut, what);
      WriteNewFile(path, fnn_corpus::ModelFile(cut));
      ExpectFileRefused(path, what + " in a file");
    }
  }
}

TEST_F(Corruption, NoCorruptCountWordIsTakenAsWellFormed) {
  // Every byte of every count word set to every other value: the blob is never
  // well formed; the loader gives null, with the size mismatch when the counts
  // describe less than the blob holds.
  int mismatches = 0;
  for (const CorpusModel& m : models_) {
    const Layout layout = LayoutOf(m.blob);
    for (std::size_t word : layout.counts) {
      for (std::size_t byte = word; byte < word + 4; ++byte) {
        for (int v = 0; v < 256; ++v) {
          if (v == m.blob[byte]) continue;
          Bytes bad = m.blob;
          bad[byte] = static_cast<unsigned char>(v);
          const std::string what = m.name + " byte " + std::to_string(byte) + " = " + std::to_string(v);
          const BlobCheck check = Check(bad);
          EXPECT_NE(check, BlobCheck::kOk) << what;
          if (check == BlobCheck::kTrailingBytes) {
            ExpectMismatchRefused(bad, what);
            ++mismatches;
          } else {
            ExpectRefused(bad, what);
          }
        }
      }
    }
  }
  // Some damaged counts describe fewer bytes than the blob holds.
  EXPECT_GT(mismatches, 0);
}

TEST_F(Corruption, RbfFlagsMatterOnlyThroughBeingZeroOrNot) {
  // has_bias and has_linear decide nterm and nrowlen: another nonzero value
  // loads as stored, a change between zero and nonzero is refused.
  const std::int32_t values[] = {0, 1, -1, 2, 0x100, std::numeric_limits<std::int32_t>::min()};
  int loaded = 0;
  for (const CorpusModel& m : models_) {
    const Layout layout = LayoutOf(m.blob);
    for (std::size_t word : layout.flags) {
      const bool set = WordAt(m.blob, word) != 0;
      for (std::int32_t v : values) {
        Bytes changed = m.blob;
        SetWord(changed, word, v);
        const std::string what = m.name + " flag at " + std::to_string(word) + " = " + std::to_string(v);
        if ((v != 0) != set) {
          EXPECT_EQ(Check(changed), BlobCheck::kMalformed) << what;
          ExpectRefused(changed, what);
          continue;
        }
        ASSERT_EQ(Check(changed), BlobCheck::kOk) << what;
        std::unique_ptr<Base_FNN> model = Restore(changed);
        ASSERT_NE(model, nullptr) << what;
        const auto* rbf = dynamic_cast<const RBF_FNN*>(model.get());
        ASSERT_NE(rbf, nullptr) << what;
        const std::size_t section = 16 + 20 * static_cast<std::size_t>(m.ninp + m.noutp);
        EXPECT_EQ(word == section + 8 ? rbf->has_bias : rbf->has_linear, v) << what;
        ++loaded;
      }
    }
  }
  EXPECT_GT(loaded, 0);
}

TEST_F(Corruption, EveryByteFlippedIsRefusedOrLoadsAsStored) {
  // Each byte inverted in turn. Outside the type, count and flag words every
  // value is taken as stored: the blob still loads, writes back exactly the bytes
  // it was read from (version as 100) and evaluates without a fault.
  for (const CorpusModel& m : models_) {
    const Layout layout = LayoutOf(m.blob);
    for (std::size_t byte = 0; byte < m.blob.size(); ++byte) {
      Bytes bad = m.blob;
      bad[byte] = static_cast<unsigned char>(~bad[byte]);
      const std::string what = m.name + " byte " + std::to_string(byte) + " inverted";
      const BlobCheck check = Check(bad);
      switch (layout.RoleOf(byte)) {
        case WordRole::kType:
          EXPECT_EQ(check, BlobCheck::kMalformed) << what;
          ExpectRefused(bad, what);
          break;
        case WordRole::kCount:
          EXPECT_NE(check, BlobCheck::kOk) << what;
          if (check == BlobCheck::kTrailingBytes) {
            ExpectMismatchRefused(bad, what);
          } else {
            ExpectRefused(bad, what);
          }
          break;
        case WordRole::kFlag:
        case WordRole::kValue: {
          // A flag word whose zeroness changed no longer agrees with nterm and
          // nrowlen.
          const std::size_t word = byte & ~std::size_t{3};
          if (layout.RoleOf(byte) == WordRole::kFlag &&
              (WordAt(m.blob, word) != 0) != (WordAt(bad, word) != 0)) {
            EXPECT_EQ(check, BlobCheck::kMalformed) << what;
            ExpectRefused(bad, what);
            break;
          }
          ASSERT_EQ(check, BlobCheck::kOk) << what;
          std::unique_ptr<Base_FNN> model = Restore(bad);
          ASSERT_NE(model, nullptr) << what;
          Bytes written(static_cast<std::size_t>(model->MemSize()));
          ASSERT_EQ(written.size(), bad.size()) << what;
          model->ToMem(written.data());
          Bytes expected = bad;
          SetWord(expected, 4, 100);
          EXPECT_EQ(written, expected) << what;
          std::vector<double> work(static_cast<std::size_t>(model->GetWorkSize()));
          std::vector<double> x(static_cast<std::size_t>(m.ninp), 1.5);
          std::vector<double> y(static_cast<std::size_t>(m.noutp));
          const int status = model->Predict(x.data(), y.data(), work.data(), nullptr);
          EXPECT_TRUE(status == 0 || status == -1) << what;
          break;
        }
      }
    }
  }
}

TEST_F(Corruption, BadLengthWordsGiveNull) {
  // Length words of 0, negative, below a header, and larger than the file.
  TempDir dir;
  const std::string path = dir.File("bad_length.fnn");
  for (const CorpusModel& m : models_) {
    const auto n = static_cast<std::int32_t>(m.blob.size());
    ExpectLengthWordsRefused(path, m,
                             {0, -1, -16, -n, std::numeric_limits<std::int32_t>::min(), 1, 3, 15, n + 1, n + 4, 2 * n,
                              std::numeric_limits<std::int32_t>::max()});
  }
}

TEST_F(Corruption, ShortLengthWordsReadOnlyTheBytesTheyName) {
  // A length word below the blob's size names a prefix, which is malformed.
  TempDir dir;
  const std::string path = dir.File("short_length.fnn");
  for (const CorpusModel& m : models_) {
    const auto n = static_cast<std::int32_t>(m.blob.size());
    ExpectLengthWordsRefused(path, m, {16, n / 2, n - 8, n - 1});
  }
}

TEST_F(Corruption, BytesBehindTheBlobInTheFileAreNotRead) {
  // The length word bounds the blob; what the file holds after it is ignored.
  TempDir dir;
  const std::string path = dir.File("extra.fnn");
  for (const CorpusModel& m : models_) {
    Bytes file = fnn_corpus::ModelFile(m.blob);
    file.insert(file.end(), {0xde, 0xad, 0xbe, 0xef, 0x01});
    WriteNewFile(path, file);
    std::unique_ptr<Base_FNN> model(RestoreFNNFromFile(path.c_str()));
    ASSERT_NE(model, nullptr) << m.name;
    EXPECT_EQ(model->MemSize(), static_cast<int>(m.blob.size())) << m.name;
  }
}

TEST_F(Corruption, BytesLeftOverInsideTheLengthGiveNull) {
  // The file holds the bytes the length word names, but the blob's contents take
  // fewer: the size mismatch at level 3 and null, from the file and from memory.
  // Two models in one length word are the same case.
  TempDir dir;
  const std::string path = dir.File("long_length.fnn");
  for (const CorpusModel& m : models_) {
    std::vector<Bytes> longer;
    for (std::size_t extra : {1u, 3u, 4u, 8u, 4096u}) {
      longer.push_back(m.blob);
      longer.back().resize(m.blob.size() + extra, 0);
    }
    longer.push_back(m.blob);
    longer.back().insert(longer.back().end(), m.blob.begin(), m.blob.end());
    for (const Bytes& blob : longer) {
      const std::string what = m.name + " stated as " + std::to_string(blob.size()) + " bytes";
      ASSERT_EQ(Check(blob), BlobCheck::kTrailingBytes) << what;
      const auto consumed = static_cast<long long>(m.blob.size());
      ExpectMismatchRefused(blob, what, consumed);
      WriteNewFile(path, fnn_corpus::ModelFile(blob));
      const std::size_t before = log_->Text().size();
      MsgCounts(1, nullptr);
      EXPECT_EQ(std::unique_ptr<Base_FNN>(RestoreFNNFromFile(path.c_str())), nullptr) << what;
      EXPECT_EQ(MsgCounts(0, nullptr), 1) << what;
      ExpectMismatchLine(before, blob, blob.size(), consumed, what + " in a file");
    }
  }
}

TEST_F(Corruption, NegativeAndTinySizesAreRefusedWithoutReading) {
  const CorpusModel& m = models_.front();
  for (int size : {-1, -4, std::numeric_limits<int>::min(), 1, 2, 3}) {
    EXPECT_EQ(CheckFNNBlob(size, m.blob.data(), nullptr), BlobCheck::kMalformed) << size;
    MsgCounts(1, nullptr);
    EXPECT_EQ(RestoreFNNFromMem(size, m.blob.data()), nullptr) << size;
    EXPECT_EQ(MsgCounts(0, nullptr), 1) << size;
    ++refusals_;
  }
  MsgCounts(1, nullptr);
  EXPECT_EQ(RestoreFNNFromMem(16, nullptr), nullptr);
  EXPECT_EQ(MsgCounts(0, nullptr), 1);
  ++refusals_;
}

}  // namespace
}  // namespace fnn
