// Restoring, saving and rejecting MLP blobs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/diag.hpp>
#include <fnn/fnn.h>
#include <fnn/mlp.hpp>

#include "tests/mlp/mlp_fixture.hpp"
#include "tests/support/test_support.hpp"

namespace fnn_test {
using namespace fnn;  // the interface under test
namespace {

// Writes value at offset as four bytes, lowest first, so 1 << 24 becomes 00 00 00 01. The blob
// arrives by value, which leaves the caller's good blob untouched and lets one source serve many
// cases. The cast to unsigned gives -1 the bytes FF FF FF FF and keeps the shifts well defined.
// Nothing checks the range: offset + 4 must not exceed the blob's size.
std::vector<unsigned char> WithWord(std::vector<unsigned char> blob, std::size_t offset, std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) blob[offset + i] = static_cast<unsigned char>(u >> (8 * i));
  return blob;
}

TEST(MlpRestore, TheTwoThreeOneNetworkHasItsSizesAndFields) {
  NetDesc desc = Net231();
  // Type, offset and scale differ between the records, so a swapped field or a record read from
  // the wrong place shows up below.
  desc.in = {{1, 0.25, 2.0}, {2, -1.0, 0.5}};
  desc.out = {{3, 4.0, 8.0}};
  const std::vector<unsigned char> blob = MlpBlob(desc);
  // 16 bytes of header, three scaler records of 20, the layer count in 4, then layers of 8 + 3 *
  // 12 + 9 * 8 = 116 and 8 + 12 + 4 * 8 = 52 bytes: 248 in all.
  ASSERT_EQ(blob.size(), 248u);
  auto net = RestoreMlp(blob);
  ASSERT_NE(net, nullptr);

  EXPECT_EQ(net->fnn_type, 1);
  EXPECT_EQ(net->version, 100);
  EXPECT_EQ(net->ninp, 2);
  EXPECT_EQ(net->noutp, 1);
  // Each neuron has one bias and nin weights: 3 * (2 + 1) + 1 * (3 + 1) = 13.
  EXPECT_EQ(net->nparam, 13);
  EXPECT_EQ(net->work_size, 24);
  EXPECT_EQ(net->nlayer, 2);
  EXPECT_EQ(net->nlayer_added, 2);
  EXPECT_EQ(net->max_norm, 4.0);
  EXPECT_EQ(net->train_settings, nullptr);
  EXPECT_EQ(net->input_scalers[1].type, 2);
  EXPECT_EQ(net->input_scalers[1].offset, -1.0);
  EXPECT_EQ(net->input_scalers[1].scale, 0.5);
  EXPECT_EQ(net->output_scalers[0].type, 3);
  EXPECT_EQ(net->output_scalers[0].offset, 4.0);
  for (int l = 0; l < 2; ++l) {
    const MLP_Layer& got = *net->layers[l];
    const LayerDesc& want = desc.layers[l];
    EXPECT_EQ(got.nin, want.nin);
    // An assertion rather than an expectation, because nneuron bounds the iterator ranges on the
    // next lines.
    ASSERT_EQ(got.nneuron, static_cast<int>(want.act.size()));
    EXPECT_EQ(std::vector<std::int32_t>(got.act.begin(), got.act.begin() + got.nneuron), want.act);
    EXPECT_EQ(std::vector<double>(got.act_param.begin(), got.act_param.begin() + got.nneuron), want.param);
    // Only the leading weights are compared, as many as the description holds; the test makes no
    // demand on the length of the layer's own vector.
    EXPECT_EQ(std::vector<double>(got.weights.begin(), got.weights.begin() + static_cast<std::ptrdiff_t>(want.weights.size())), want.weights);
  }

  EXPECT_EQ(net->MemSize(), 248);
  std::vector<unsigned char> again(248);
  // Writing the network back must give the same bytes, which also covers the fields not compared
  // one by one above.
  EXPECT_EQ(net->ToMem(again.data()), 248);
  EXPECT_EQ(again, blob);
}

TEST(MlpRestore, SavesAModelFileThatReproducesTheBlob) {
  TempDir dir;
  const std::vector<unsigned char> blob = MlpBlob(RandomNet({3, 5, 4, 2}, 11));
  // A model file is the blob behind a four-byte length, lowest byte first. The length counts the
  // blob alone, not its own four bytes: 248 is stored as F8 00 00 00 in a file of 252 bytes.
  std::vector<unsigned char> model_file(4 + blob.size());
  const auto n = static_cast<std::uint32_t>(blob.size());
  for (int i = 0; i < 4; ++i) model_file[i] = static_cast<unsigned char>(n >> (8 * i));
  std::memcpy(model_file.data() + 4, blob.data(), blob.size());
  const std::string in = dir.File("in.fnn");
  const std::string out = dir.File("out.fnn");
  WriteFile(in, model_file);

  std::unique_ptr<Base_FNN> model(RestoreFNNFromFile(in.c_str()));
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->ToFile(out.c_str()), 0);
  // Comparing whole files checks the length prefix as well as the blob behind it.
  EXPECT_EQ(ReadFile(out), model_file);

  // The 2-3-1 network makes a 252-byte file.
  auto small = RestoreMlp(MlpBlob(Net231()));
  ASSERT_NE(small, nullptr);
  ASSERT_EQ(small->ToFile(out.c_str()), 0);
  EXPECT_EQ(ReadFile(out).size(), 252u);
}

TEST(MlpRestore, AnotherVersionLoadsAndIsWrittenAs100) {
  NetDesc desc = Net231();
  desc.version = 7;
  auto net = RestoreMlp(MlpBlob(desc));
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(net->version, 100);
  std::vector<unsigned char> saved(static_cast<std::size_t>(net->MemSize()));
  net->ToMem(saved.data());
  // Only the version word may change on the way through, so the saved bytes must equal a blob
  // built from the same description with version 100.
  desc.version = 100;
  EXPECT_EQ(saved, MlpBlob(desc));
}

TEST(MlpRestore, AnUnknownLengthIsNotCompared) {
  std::vector<unsigned char> blob = MlpBlob(Net231());
  blob.resize(blob.size() + 16, 0xAB);  // bytes behind the network are never looked at
  // A length of 0 stands for "unknown", so the 264 bytes here are not held against the 248 the
  // network needs.
  std::unique_ptr<Base_FNN> model(RestoreFNNFromMem(0, blob.data()));
  ASSERT_NE(model, nullptr);
  // The size comes from the restored network, so the 16 extra bytes do not count.
  EXPECT_EQ(model->MemSize(), 248);
}

TEST(MlpCheckBlob, TellsWellFormedTrailingAndMalformedApart) {
  std::vector<unsigned char> blob = MlpBlob(Net231());
  const char* why = nullptr;
  EXPECT_EQ(MLP_FNN::CheckBlob(248, blob.data(), &why), BlobCheck::kOk);
  EXPECT_EQ(MLP_FNN::CheckBlob(0, blob.data(), &why), BlobCheck::kOk);
  // The buffer really grows to 249 bytes before that length is claimed. The claim of 247 that
  // follows understates it, so the check has to go by the number it is given.
  blob.push_back(0);
  EXPECT_EQ(MLP_FNN::CheckBlob(249, blob.data(), &why), BlobCheck::kTrailingBytes);
  EXPECT_EQ(MLP_FNN::CheckBlob(247, blob.data(), &why), BlobCheck::kMalformed);
  EXPECT_STREQ(why, "blob shorter than its layers");
  // Without a length, a chain that does not close is still found. The second
  // layer's nin sits at 16 + 60 + 4 + 116.
  const std::vector<unsigned char> broken = WithWord(MlpBlob(Net231()), 196, 4);
  // Layer 1 now claims 4 inputs while layer 0 has 3 neurons. This needs no blob length to detect,
  // only the two layer headers.
  EXPECT_EQ(MLP_FNN::CheckBlob(0, broken.data(), &why), BlobCheck::kMalformed);
  EXPECT_STREQ(why, "layer's inputs differ from the previous layer's neurons");
}

// Offsets of the 2-3-1 blob: nlayer at 76, layer 0 nin/nneuron at 80/84, layer 1
// nin/nneuron at 196/200, ninp/noutp at 8/12.
struct BadBlob {
  const char* name;
  std::vector<unsigned char> blob;
  // Null means that any reason will do; the case must still fail with exactly one message.
  const char* reason;
};

// Builds the rejected blobs, mostly by changing one word of a good one so that a single rule is
// broken. The neuron counts probe both sides of a limit: 1 << 24 passes the count check and fails
// because the blob is too short, while one more is refused as a count.
std::vector<BadBlob> BadBlobs() {
  const std::vector<unsigned char> good = MlpBlob(Net231());
  std::vector<BadBlob> cases = {
      {"zero_inputs", WithWord(good, 8, 0), "bad number of inputs"},
      {"negative_outputs", WithWord(good, 12, -1), "bad number of outputs"},
      {"zero_layers", WithWord(good, 76, 0), "bad number of layers"},
      {"negative_layers", WithWord(good, 76, -3), "bad number of layers"},
      {"many_layers", WithWord(good, 76, 1000000), "blob shorter than its layers"},
      {"first_nin_not_ninp", WithWord(good, 80, 3), "first layer's inputs differ from the model's inputs"},
      {"negative_first_nin", WithWord(good, 80, -2), "first layer's inputs differ from the model's inputs"},
      {"zero_neurons", WithWord(good, 84, 0), "bad number of neurons"},
      {"negative_neurons", WithWord(good, 200, -1), "bad number of neurons"},
      {"later_nin_not_previous", WithWord(good, 196, 2), "layer's inputs differ from the previous layer's neurons"},
      {"neurons_beyond_blob", WithWord(good, 84, 1 << 24), "blob shorter than its layers"},
      {"neurons_over_limit", WithWord(good, 84, (1 << 24) + 1), "bad number of neurons"},
  };
  // A last layer of 2 neurons for 1 output.
  NetDesc two_out = Net231();
  // Two neurons with 3 inputs need 2 * (3 + 1) = 8 weights. The inputs still match the 3 neurons
  // before, so only the comparison with the model's single output can fail.
  two_out.layers[1] = {3, {0, 0}, {0.0, 0.0}, std::vector<double>(8, 0.5)};
  cases.push_back({"last_not_noutp", MlpBlob(two_out), "last layer's neurons differ from the model's outputs"});
  // A chain that ends in 3 neurons for 1 output: a single-layer network whose
  // layer is the 2-3-1 network's first, with the second layer cut off.
  std::vector<unsigned char> one_layer(good.begin(), good.begin() + 196);
  // The first 196 bytes end exactly behind layer 0 (80 + 116), so with the layer count set to 1
  // the blob is complete and only its 3 final neurons are wrong.
  cases.push_back({"single_layer_not_noutp", WithWord(one_layer, 76, 1),
                   "last layer's neurons differ from the model's outputs"});
  // Sizes whose products pass 32 bits: 16 inputs into 2^24 neurons.
  NetDesc wide;
  // Each neuron takes 12 bytes for its activation and 17 * 8 for its weights. At 2^24 neurons that
  // is 148 * 16,777,216 = 2,483,027,968 bytes, more than a signed 32-bit length can express.
  wide.ninp = 16;
  wide.noutp = 1;
  wide.layers = {{16, {0}, {0.0}, std::vector<double>(17, 0.0)}};
  std::vector<unsigned char> wide_blob = MlpBlob(wide);
  cases.push_back({"sizes_past_32_bits", WithWord(wide_blob, 16 + 17 * 20 + 8, 1 << 24),
                   "counts need more bytes than a blob can hold"});
  // Every truncation of a good blob.
  for (std::size_t n = 4; n < good.size(); n += 1) {
    const auto end = good.begin() + static_cast<std::ptrdiff_t>(n);
    cases.push_back({"truncated", std::vector<unsigned char>(good.begin(), end), nullptr});
  }
  return cases;
}

TEST(MlpRestore, EachBadBlobGivesNullAndOneLevelThreeMessage) {
  for (const BadBlob& c : BadBlobs()) {
    SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.blob.size()) + " bytes");
    // A fresh log for each case, so the count of one below belongs to this blob alone.
    CapturedLog log;
    // A blob copied to its exact size: any read past it shows under the sanitizers.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[c.blob.size()]);
    std::memcpy(exact.get(), c.blob.data(), c.blob.size());
    std::unique_ptr<Base_FNN> model(RestoreFNNFromMem(static_cast<int>(c.blob.size()), exact.get()));
    EXPECT_EQ(model, nullptr);
    EXPECT_EQ(log.Errors(), 1);
    const std::string text = log.Text();
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // test for the prefix.
    EXPECT_EQ(text.rfind("!!RestoreFNNFromMem", 0), 0u) << text;
    if (c.reason != nullptr) {
      EXPECT_NE(text.find(std::string("bad MLP blob - ") + c.reason), std::string::npos) << text;
    }
  }
}

TEST(MlpRestore, ABadModelFileGivesANullHandle) {
  TempDir dir;
  // Layer 1 claims 2 inputs after a layer of 3 neurons. The length written in front is correct, so
  // the refusal comes from the blob's content and not from the file's framing.
  const std::vector<unsigned char> blob = WithWord(MlpBlob(Net231()), 196, 2);
  BlobWriter w;
  w.Int(static_cast<std::int32_t>(blob.size()));
  std::vector<unsigned char> file = w.bytes();
  file.insert(file.end(), blob.begin(), blob.end());
  const std::string path = dir.File("bad.fnn");
  WriteFile(path, file);
  CapturedLog log;
  EXPECT_EQ(FNN_FromFile(path.c_str()), nullptr);
  EXPECT_EQ(log.Errors(), 1);
}

struct Trailing {
  std::size_t extra;
  const char* message;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe the parameter in its
// output.
void PrintTo(const Trailing& c, std::ostream* os) { *os << c.extra << " extra bytes"; }

class TrailingBytes : public ::testing::TestWithParam<Trailing> {};

// The restore constructor called directly ends the process on the mismatch; the
// loaders refuse such a blob with null instead (tests/model).
TEST_P(TrailingBytes, EndTheProcessWithTheSizeMismatch) {
  std::vector<unsigned char> blob = MlpBlob(Net231());
  // The added zeros are counted in the length passed to the constructor, so the claimed size is
  // true and merely larger than the network needs.
  blob.resize(blob.size() + GetParam().extra, 0);
  EXPECT_EXIT(
      {
        MsgSetStream(stderr);
        MLP_FNN net(static_cast<int>(blob.size()), blob.data());
      },
      ::testing::ExitedWithCode(1), GetParam().message);
}

// The messages name the given size first and the needed size second: 248 + 1 = 249 and 248 + 100 =
// 348, each against 248.
INSTANTIATE_TEST_SUITE_P(Sizes, TrailingBytes,
                         ::testing::Values(Trailing{1, "!!MLP_FNN::MLP_FNN - size 249 and 248 mismatch"},
                                           Trailing{100, "!!MLP_FNN::MLP_FNN - size 348 and 248 mismatch"}));

TEST(MlpRestore, TheConstructorRefusesAMalformedBlobItself) {
  const std::vector<unsigned char> blob = WithWord(MlpBlob(Net231()), 196, 2);
  // The statement runs in a child process, so its exit does not end the test program. Messages are
  // sent to stderr there because that is the stream the pattern is matched against.
  EXPECT_EXIT(
      {
        MsgSetStream(stderr);
        MLP_FNN net(static_cast<int>(blob.size()), blob.data());
      },
      ::testing::ExitedWithCode(1), "MLP_FNN::MLP_FNN - bad blob: layer's inputs differ");
}

// The kind's own check and its restore constructor refuse a blob of another kind,
// so no MLP ever restores with the other kind's fnn_type.
TEST(MlpRestore, ABlobOfAnotherKindIsNotAnMlp) {
  // Only the kind word at offset 0 changes. The rest is still a valid MLP body, so nothing but the
  // kind can cause the refusal.
  const std::vector<unsigned char> blob = WithWord(MlpBlob(Net231()), 0, kModelRBF);
  const char* why = nullptr;
  EXPECT_EQ(MLP_FNN::CheckBlob(static_cast<int>(blob.size()), blob.data(), &why), BlobCheck::kMalformed);
  EXPECT_STREQ(why, "not an MLP blob");
  // The pattern is anchored at both ends: this one line must be all that the child prints.
  EXPECT_EXIT(
      {
        MsgSetStream(stderr);
        MLP_FNN net(static_cast<int>(blob.size()), blob.data());
      },
      ::testing::ExitedWithCode(1), "^!!MLP_FNN::MLP_FNN - bad blob: not an MLP blob\n$");
}

#if defined(FNN_CAN_LIMIT_MEMORY)
// A well-formed blob whose scaler records need more memory than there is: the
// restore gives null with the loader's message instead of ending the process.
TEST(MlpRestore, MemoryRunningOutForTheScalersGivesNull) {
  // 4,000,000 inputs into one neuron: about 112 MB of blob, and 96 MB of input
  // scalers, more than the 64 MiB the child may still take.
  constexpr std::int32_t kInputs = 4000000;
  // The layer count follows the 16-byte header and 4,000,001 scaler records of 20 bytes, at offset
  // 80,000,036.
  const std::size_t layer_at = 16 + 20 * (static_cast<std::size_t>(kInputs) + 1);
  std::vector<unsigned char> blob(layer_at + 4 + 8 + 12 + 8 * (static_cast<std::size_t>(kInputs) + 1), 0);
  // Changes the blob in place. WithWord would copy all of its 112 MB for each word written.
  auto put = [&blob](std::size_t offset, std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) blob[offset + i] = static_cast<unsigned char>(u >> (8 * i));
  };
  put(0, kModelMLP);
  put(4, 100);
  put(8, kInputs);
  put(12, 1);
  put(layer_at, 1);
  put(layer_at + 4, kInputs);
  put(layer_at + 8, 1);
  // Establishes in the parent that the blob is well formed, so a null in the child cannot come
  // from a rejected blob.
  ASSERT_EQ(CheckFNNBlob(static_cast<int>(blob.size()), blob.data(), nullptr), BlobCheck::kOk);
  // The limit is set inside the child, after the blob exists, so it restricts the restore and
  // leaves the parent alone. Exit code 0 needs both a null model and a count of one; otherwise the
  // child ends with 2.
  EXPECT_EXIT(
      {
        MsgSetStream(stderr);
        LimitAddressSpace();
        MsgCounts(1, nullptr);
        std::unique_ptr<Base_FNN> model(RestoreFNNFromMem(static_cast<int>(blob.size()), blob.data()));
        std::exit(model == nullptr && MsgCounts(0, nullptr) == 1 ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "^!!RestoreFNNFromMem: out of memory\n$");
}
#endif

}  // namespace
}  // namespace fnn_test
