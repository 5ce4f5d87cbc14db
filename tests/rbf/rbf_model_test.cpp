// Restoring and saving RBF networks, and the loader's handling of bad RBF blobs.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/diag.hpp>
#include <fnn/model.hpp>
#include <fnn/rbf.hpp>

#include "model/blob_reader.hpp"
#include "tests/rbf/rbf_fixture.hpp"
#include "tests/support/test_support.hpp"

namespace fnn {
namespace {

using fnn_test::Bits;
using fnn_test::CapturedLog;
using fnn_test::RbfDesc;
using fnn_test::RbfShape;
using fnn_test::ShapeOf;

// Checks that an RBF network goes from blob to model and back byte for byte, and that a blob with
// inconsistent counts or a wrong length is refused. Tests turn an editable description into bytes,
// load them through Restore, compare the model's fields and then the bytes written by Save. The
// refusal tests spoil the description beforehand or cut the bytes afterwards, and expect null and
// one logged error. CheckBlob is also called directly for its verdict, and the restore constructor
// runs in death tests because it ends the process on a bad blob.
std::unique_ptr<RBF_FNN> Restore(const std::vector<unsigned char>& blob, int size) {
  Base_FNN* model = RestoreFNNFromMem(size, blob.data());
  return std::unique_ptr<RBF_FNN>(dynamic_cast<RBF_FNN*>(model));
}

// The buffer is sized from MemSize before ToMem fills it, so the two must agree; a different byte
// count returned by ToMem fails the calling test.
std::vector<unsigned char> Save(const Base_FNN& model) {
  std::vector<unsigned char> out(static_cast<std::size_t>(model.MemSize()));
  EXPECT_EQ(model.ToMem(out.data()), model.MemSize());
  return out;
}

TEST(RbfRestore, ExampleNetworksHaveTheirSizesAndCounts) {
  struct Case {
    std::int32_t has_linear;
    int mem_size, nparam, nterm, nrowlen;
  };
  // With 2 inputs, 1 output and 3 basis functions, nterm is 3, or 3 + 2 = 5 with linear terms;
  // nrowlen adds 1 for the bias, and nparam is one row plus the spare. The two linear weights are
  // 16 bytes, which takes 252 to 268.
  for (const Case& c : {Case{0, 252, 5, 3, 4}, Case{1, 268, 7, 5, 6}}) {
    SCOPED_TRACE(c.has_linear);
    const auto blob = fnn_test::SmallExample(c.has_linear).Blob();
    ASSERT_EQ(blob.size(), static_cast<std::size_t>(c.mem_size));
    auto net = Restore(blob, static_cast<int>(blob.size()));
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(net->fnn_type, 2);
    EXPECT_EQ(net->MemSize(), c.mem_size);
    EXPECT_EQ(net->ToMem(nullptr), c.mem_size);
    EXPECT_EQ(net->nparam, c.nparam);
    // Twice 2 inputs + 3 activations + 1 output + 3 distances, whether or not there are linear
    // terms.
    EXPECT_EQ(net->work_size, 18);
    EXPECT_EQ(net->nterm, c.nterm);
    EXPECT_EQ(net->nrowlen, c.nrowlen);
    // Restore then save gives the very bytes, spare weight and spare_option included.
    EXPECT_EQ(Save(*net), blob);
  }
}

TEST(RbfRestore, EveryStoredFieldIsTakenAsItStands) {
  RbfDesc s = fnn_test::SmallExample(1);
  // Trained width with bounds the wrong way round: kept, not re-derived.
  s.adapt_width = 1;
  s.width_factor_min = 5.0;
  s.width_factor_max = 2.0;
  // A flag other than 0 or 1 has to come back as 7, not reduced to 1.
  s.normalized = 7;
  const auto blob = s.Blob();
  auto net = Restore(blob, static_cast<int>(blob.size()));
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(ShapeOf(*net),
            (RbfShape{.ninp = 2, .noutp = 1, .nbasis = 3, .normalized = 7, .has_bias = 1, .has_linear = 1}));
  EXPECT_EQ(net->adapt_width, 1);
  EXPECT_EQ(net->cluster_xy, 1);
  EXPECT_EQ(net->width_method, 3);
  EXPECT_EQ(net->spare_option, -7);
  EXPECT_EQ(net->width_factor, 1.25);
  EXPECT_EQ(net->width_factor_min, 5.0);
  EXPECT_EQ(net->width_factor_max, 2.0);
  EXPECT_EQ(net->input_scalers[1].type, 2);
  EXPECT_EQ(net->input_scalers[1].offset, -1.0);
  EXPECT_EQ(net->input_scalers[1].scale, 0.5);
  EXPECT_EQ(net->output_scalers[0].type, 3);
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 2; ++k) EXPECT_EQ(net->centers[i][k], s.centers[i][k]);
    EXPECT_EQ(net->widths[i], s.widths[i]);
  }
  for (int k = 0; k < net->nparam; ++k) EXPECT_EQ(Bits(net->weights[k]), Bits(s.weights[k]));
  // The spare weight is the last parameter, at index 6 behind the single row of 6.
  EXPECT_EQ(net->weights[net->nparam - 1], -123.456);

  // An untrained width with ordered bounds stays untrained.
  s.adapt_width = 0;
  s.width_factor_min = 0.5;
  s.width_factor_max = 4.0;
  // The earlier blob's size still holds, because only values changed and no count did.
  auto fixed = Restore(s.Blob(), static_cast<int>(blob.size()));
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->adapt_width, 0);
}

TEST(RbfRestore, AnyVersionRestoresAsVersion100) {
  for (std::int32_t version : {0, 99, 101, -5}) {
    RbfDesc s = fnn_test::SmallExample(0);
    s.version = version;
    const auto blob = s.Blob();
    auto net = Restore(blob, static_cast<int>(blob.size()));
    ASSERT_NE(net, nullptr) << version;
    EXPECT_EQ(net->version, 100);
    s.version = 100;
    // Only the version may differ between what was loaded and what is saved, so the description is
    // set to 100 before its bytes are compared.
    EXPECT_EQ(Save(*net), s.Blob());
  }
}

TEST(RbfRestore, UnknownLengthSkipsTheComparison) {
  RbfDesc s = fnn_test::SmallExample(1);
  auto blob = s.Blob();
  const auto exact = blob;
  blob.resize(blob.size() + 16, 0xAB);  // bytes behind the network are not looked at
  // Size 0 means the length is unknown: the extent then comes from the counts in the blob, and the
  // 16 added bytes must not turn up in the saved copy.
  auto net = Restore(blob, 0);
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(Save(*net), exact);
  EXPECT_EQ(RBF_FNN::CheckBlob(0, blob.data(), nullptr), BlobCheck::kOk);
}

TEST(RbfRestore, SavedFileIsTheLengthWordAndTheBlob) {
  const RbfDesc s = fnn_test::SmallExample(1);
  const auto blob = s.Blob();
  auto net = Restore(blob, static_cast<int>(blob.size()));
  ASSERT_NE(net, nullptr);
  fnn_test::TempDir dir;
  const std::string path = dir.File("net.fnn");
  ASSERT_EQ(net->ToFile(path.c_str()), 0);
  fnn_test::BlobWriter word;
  // The length word does not count itself: it says 268 in a file of 272 bytes.
  word.Int(static_cast<std::int32_t>(blob.size()));
  std::vector<unsigned char> expected = word.bytes();
  expected.insert(expected.end(), blob.begin(), blob.end());
  EXPECT_EQ(fnn_test::ReadFile(path), expected);

  std::unique_ptr<Base_FNN> again(RestoreFNNFromFile(path.c_str()));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->MemSize(), static_cast<int>(blob.size()));
  EXPECT_EQ(Save(*again), blob);
}

// A blob the loader must refuse: null model, one error, a level-3 message that
// names the fault.
struct BadBlob {
  const char* name;
  // Edits the description before it becomes bytes. It is a plain function pointer, so the lambdas
  // in the table cannot have captures.
  void (*spoil)(RbfDesc&);
  int cut;           // bytes to drop from the end of the blob
  const char* text;  // part of the message
};

void Keep(RbfDesc&) {}

// Each entry starts from the 268-byte network with nterm 5 and nrowlen 6 and must pass the checks
// that come before the one it names. The entry with 4 basis functions therefore raises nterm and
// nrowlen too: the counts agree, and only the 32 bytes of another centre, width and weight are
// lacking. The last two entries leave 16 + 60 + 40 and 16 bytes, so they end inside the settings
// and before the scaler records.
const BadBlob kBadBlobs[] = {
    {"no basis functions", [](RbfDesc& s) { s.nbasis = 0; s.Fill(); }, 0, "bad number of basis functions"},
    {"negative basis count", [](RbfDesc& s) { s.nbasis = -3; }, 0, "bad number of basis functions"},
    {"huge basis count", [](RbfDesc& s) { s.nbasis = fnn::kMaxBlobCount + 1; }, 0,
     "bad number of basis functions"},
    {"no inputs", [](RbfDesc& s) { s.ninp = 0; }, 0, "bad number of inputs"},
    {"negative outputs", [](RbfDesc& s) { s.noutp = -1; }, 0, "bad number of outputs"},
    {"nterm without the linear terms", [](RbfDesc& s) { s.nterm = s.nbasis; s.nrowlen = s.nterm + 1; }, 0,
     "nterm does not match nbasis and has_linear"},
    {"nterm too small", [](RbfDesc& s) { s.nterm -= 1; }, 0, "nterm does not match nbasis and has_linear"},
    {"linear flag without linear terms", [](RbfDesc& s) { s.has_linear = 0; }, 0,
     "nterm does not match nbasis and has_linear"},
    {"nrowlen without the bias", [](RbfDesc& s) { s.nrowlen = s.nterm; }, 0,
     "nrowlen does not match nterm and has_bias"},
    {"bias flag cleared", [](RbfDesc& s) { s.has_bias = 0; }, 0, "nrowlen does not match nterm and has_bias"},
    {"nrowlen too long", [](RbfDesc& s) { s.nrowlen += 1; }, 0, "nrowlen does not match nterm and has_bias"},
    {"spare weight missing", Keep, 8, "blob shorter than its centres, widths and weights"},
    {"last weight cut in half", Keep, 12, "blob shorter than its centres, widths and weights"},
    {"more basis functions than stored", [](RbfDesc& s) { s.nbasis = 4; s.nterm += 1; s.nrowlen += 1; }, 0,
     "blob shorter than its centres, widths and weights"},
    {"settings cut", Keep, 268 - 16 - 60 - 40, "blob shorter than its RBF settings"},
    {"header only", Keep, 268 - 16, "blob shorter than its scaler records"},
};

// GoogleTest finds this by argument-dependent lookup and prints the case name; without it, it
// would dump the bytes of the struct.
void PrintTo(const BadBlob& c, std::ostream* os) { *os << c.name; }

class RbfBadBlob : public testing::TestWithParam<BadBlob> {};

TEST_P(RbfBadBlob, GivesNullAndALevel3Message) {
  const BadBlob& c = GetParam();
  RbfDesc s = fnn_test::SmallExample(1);
  c.spoil(s);
  auto blob = s.Blob();
  // Guards the unsigned subtraction below, which would wrap to a huge size.
  ASSERT_GE(blob.size(), static_cast<std::size_t>(c.cut));
  blob.resize(blob.size() - static_cast<std::size_t>(c.cut));
  blob.shrink_to_fit();  // a read past the end is then caught by the sanitizer build

  CapturedLog log;
  EXPECT_EQ(RestoreFNNFromMem(static_cast<int>(blob.size()), blob.data()), nullptr);
  EXPECT_EQ(log.Errors(), 1);
  // The whole text is compared, so a second message or another reason fails the test.
  EXPECT_EQ(log.Text(), std::string("!!RestoreFNNFromMem: bad RBF blob - ") + c.text + "\n");
}

// GoogleTest allows only letters, digits and underscores in these names and needs them unique, so
// two entries must not differ in punctuation alone. "nterm too small" becomes nterm_too_small.
INSTANTIATE_TEST_SUITE_P(Cases, RbfBadBlob, testing::ValuesIn(kBadBlobs),
                         [](const testing::TestParamInfo<BadBlob>& case_info) {
                           std::string n = case_info.param.name;
                           for (char& ch : n) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

// Tries the lengths 1 to 267. Only the null result and the single error are checked, since the
// reason given depends on where the cut falls.
TEST(RbfBadBlob, EveryTruncationIsRefusedWithoutReadingPastTheEnd) {
  const auto full = fnn_test::SmallExample(1).Blob();
  for (std::size_t n = 1; n < full.size(); ++n) {  // 0 stands for an unknown length
    SCOPED_TRACE(n);
    // An exact-size copy, so a read past its end is an error under the sanitizers.
    std::unique_ptr<unsigned char[]> cut(new unsigned char[n]);
    std::memcpy(cut.get(), full.data(), n);
    CapturedLog log;
    EXPECT_EQ(RestoreFNNFromMem(static_cast<int>(n), cut.get()), nullptr);
    EXPECT_EQ(log.Errors(), 1);
  }
}

TEST(RbfBadBlob, CountsTooLargeForA32BitBlobAreRefusedAlsoWithoutALength) {
  // 16 rows of 2^24 + 1 weights need more than 2^31 bytes: nparam and MemSize could
  // not hold them. Only the header, scalers and settings are real bytes.
  RbfDesc s;
  s.ninp = 1;
  s.noutp = 16;
  s.in_scalers.resize(1);
  s.out_scalers.resize(16);
  // The limit itself is an accepted basis count, so the refusal has to come from the total: the
  // weights alone would take 16 * (2^24 + 1) * 8 = 2^31 + 128 bytes.
  s.nbasis = fnn::kMaxBlobCount;
  s.has_bias = 1;
  s.nterm = s.nbasis;
  s.nrowlen = s.nterm + 1;
  const auto blob = s.Blob();

  const char* why = nullptr;
  EXPECT_EQ(RBF_FNN::CheckBlob(0, blob.data(), &why), BlobCheck::kMalformed);
  EXPECT_STREQ(why, "counts too large");
  CapturedLog log;
  EXPECT_EQ(RestoreFNNFromMem(0, blob.data()), nullptr);
  EXPECT_EQ(log.Errors(), 1);

  // Three rows fewer fit: the same counts are then only short of bytes.
  s.noutp = 13;
  // With one input and 13 outputs, the centres, widths and weights take 1 + 1 + 13 = 15 blocks of
  // about 2^27 bytes, just under the 16 that make 2^31. A 14th row would no longer fit.
  s.out_scalers.resize(13);
  const auto smaller = s.Blob();
  EXPECT_EQ(RBF_FNN::CheckBlob(static_cast<int>(smaller.size()), smaller.data(), &why), BlobCheck::kMalformed);
  EXPECT_STREQ(why, "blob shorter than its centres, widths and weights");
}

TEST(RbfBadBlob, WellFormedBlobIsCheckedAsSuch) {
  const auto blob = fnn_test::SmallExample(0).Blob();
  const int n = static_cast<int>(blob.size());
  std::vector<unsigned char> longer = blob;
  longer.push_back(0);
  EXPECT_EQ(RBF_FNN::CheckBlob(n, blob.data(), nullptr), BlobCheck::kOk);
  // A surplus byte has its own verdict, apart from malformed content.
  EXPECT_EQ(RBF_FNN::CheckBlob(n + 1, longer.data(), nullptr), BlobCheck::kTrailingBytes);
  EXPECT_EQ(CheckFNNBlob(n + 1, longer.data(), nullptr), BlobCheck::kTrailingBytes);
  const char* why = nullptr;
  auto mlp = blob;
  // The blob opens with its network type, which is 2 for RBF.
  mlp[0] = 1;
  EXPECT_EQ(RBF_FNN::CheckBlob(n, mlp.data(), &why), BlobCheck::kMalformed);
  EXPECT_STREQ(why, "not an RBF blob");
}

// The restore constructor called directly ends the process on the mismatch; the
// loaders refuse such a blob with null instead (tests/model).
TEST(RbfBadBlobDeathTest, TrailingBytesEndTheProcessWithTheSizeMismatch) {
  auto blob = fnn_test::SmallExample(0).Blob();
  blob.push_back(0);
  const int n = static_cast<int>(blob.size());
  // The child process sends its messages to stderr, where the death test matches them; the
  // anchored pattern leaves no room for other output.
  EXPECT_EXIT(
      {
        MsgSetStream(stderr);
        RBF_FNN net(n, blob.data());
      },
      testing::ExitedWithCode(1), "^!!RBF_FNN::RBF_FNN - size 253 and 252 mismatch\n$");
}

TEST(RbfBadBlobDeathTest, ConstructingFromABadBlobDirectlyEndsTheProcess) {
  RbfDesc s = fnn_test::SmallExample(1);
  s.nterm = 1;
  const auto blob = s.Blob();
  const int n = static_cast<int>(blob.size());
  EXPECT_EXIT(
      {
        MsgSetStream(stderr);
        RBF_FNN net(n, blob.data());
      },
      testing::ExitedWithCode(1), "RBF_FNN::RBF_FNN - bad blob: nterm does not match nbasis and has_linear");
}

}  // namespace
}  // namespace fnn
