// The eight entry points as a C++ host sees them: handles, status codes in both
// forms, blank-padded names.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/api.hpp>
#include <fnn/diag.hpp>
#include <fnn/fnn.h>

#include "tests/support/test_support.hpp"

namespace fnn {
namespace {

using fnn_test::BlobWriter;
using fnn_test::CapturedLog;
using fnn_test::ScopedEnv;
using fnn_test::TempDir;
using fnn_test::WriteFile;

// One linear neuron over two inputs: y = 0.5 + 1 x0 + 2 x1, identity scalers.
std::vector<unsigned char> LinearModelFile() {
  BlobWriter w;
  // The header gives kind 1, then 100, two inputs and one output. One scaler per input and output
  // follows, so three here; changing a count means changing the scalers too.
  w.Int(1).Int(100).Int(2).Int(1);
  w.Scaler(0, 0, 1).Scaler(0, 0, 1).Scaler(0, 0, 1);
  w.Int(1);                  // nlayer
  w.Int(2).Int(1);           // nin, nneuron
  w.Ints({0}).Doubles({0});  // act, act_param
  w.Doubles({0.5, 1, 2});    // bias, weights
  return w.File();
}

// The leading 3 is the value the loader reports as the unknown fnn_type. With one input and one
// output there are two scalers, and the data stops there, without any layers.
std::vector<unsigned char> UnknownKindFile() {
  BlobWriter w;
  w.Int(3).Int(100).Int(1).Int(1).Scaler(0, 0, 1).Scaler(0, 0, 1);
  return w.File();
}

TEST(TrimToCString, DropsOnlyTrailingBlanks) {
  struct Case {
    std::string buffer;
    std::string kept;
  };
  // Only the space character counts as a blank, so a trailing tab stays. The last row needs
  // explicit lengths because its NUL is data: six characters shrink to four, and the NUL survives.
  const Case cases[] = {
    {"", ""},
    {"   ", ""},
    {"abc", "abc"},
    {"abc   ", "abc"},
    {"a b c  ", "a b c"},
    {"  lead", "  lead"},
    {"tab\t ", "tab\t"},
    {std::string("nul\0  ", 6), std::string("nul\0", 4)},
  };
  for (const auto& c : cases) {
    // One extra place leaves room for the terminator when nothing is trimmed, and the Z fill makes
    // a missing terminator visible.
    std::vector<char> out(c.buffer.size() + 1, 'Z');
    std::size_t kept = TrimToCString(c.buffer.data(), c.buffer.size(), out.data());
    EXPECT_EQ(kept, c.kept.size()) << '"' << c.buffer << '"';
    EXPECT_EQ(std::string(out.data(), kept), c.kept);
    EXPECT_EQ(out[kept], '\0');
  }
}

TEST(EntryPoints, NullHandleIsMinusOneInBothForms) {
  double x[2] = {1, 2};
  double y[1] = {42};
  FNN_Handle* none = nullptr;
  std::int32_t two = 2, one = 1;
  EXPECT_EQ(FNN_Predict(nullptr, 2, x, 1, y), -1);
  EXPECT_EQ(FNN_PredictEx(nullptr, 2, x, 1, y, nullptr), -1);
  std::int64_t s = FNN_PREDICT(&none, &two, x, &one, y);
  EXPECT_EQ(s, -1);
  EXPECT_EQ(FNN_PREDICTEX(&none, &two, x, &one, y, nullptr), -1);
  // The sentinel 42 shows that none of the four refused calls wrote an output.
  EXPECT_EQ(y[0], 42);
  // Deleting nothing must be harmless, whether the handle is null or, by reference, the pointer to
  // it is; these calls pass by returning.
  FNN_Delete(nullptr);
  FNN_DELETE(&none);
  FNN_DELETE(nullptr);
}

TEST(EntryPoints, EmptyNamesReportNoFileName) {
  // The length decides, not the text: "ignored" with length 0 is empty. A null pointer counts as
  // no name even with length 4.
  const std::pair<const char*, std::size_t> names[] = {{"", 0}, {"ignored", 0}, {"      ", 6}, {nullptr, 4}};
  for (const auto& [name, length] : names) {
    // A fresh log for each name lets the text be compared with exactly one message.
    CapturedLog log;
    EXPECT_EQ(FNN_FROMFILE(name, length), nullptr);
    EXPECT_EQ(log.Text(), "!!RestoreFNNFromFile - no file name is specified\n");
    EXPECT_EQ(log.Errors(), 1);
  }
  CapturedLog log;
  EXPECT_EQ(FNN_FromFile(nullptr), nullptr);
  EXPECT_EQ(FNN_FromFile(""), nullptr);
  EXPECT_EQ(log.Errors(), 2);
}

TEST(EntryPoints, BlankPaddedNameWithHiddenLength) {
  // A 9-character name followed by 11 blanks, found in the per-user folder; its
  // contents are of an unknown kind, which shows the file was found and read.
  TempDir base;
  std::string folder = base.path() + "/Quorvane/AIModeling/TessalyFiles";
  std::filesystem::create_directories(folder);
  WriteFile(folder + "/m1234.fn", UnknownKindFile());
  WriteFile(folder + "/a b.fnn", UnknownKindFile());
  // The names below carry no directory, so they can only be found by way of this variable, which
  // leads to the folder just filled.
  ScopedEnv env("LOCALAPPDATA", base.path().c_str());
  {
    // Eight name characters and eleven blanks make the 19 passed as length, so X sits at index 19.
    // Reading it would leave the blanks inside the name, and the file would not be found.
    char buffer[21] = "m1234.fn           X";  // the X lies past the stated length
    CapturedLog log;
    EXPECT_EQ(FNN_FROMFILE(buffer, 19), nullptr);
    EXPECT_EQ(log.Text(), "!!RestoreFNNFromMem: unknown fnn_type 3\n");
  }
  {
    const char buffer[] = "a b.fnn    ";
    CapturedLog log;
    // The array size includes the literal's NUL, hence the minus one; the blank inside the name
    // has to survive the trimming.
    EXPECT_EQ(FNN_FROMFILE(buffer, sizeof buffer - 1), nullptr);
    EXPECT_EQ(log.Text(), "!!RestoreFNNFromMem: unknown fnn_type 3\n");
  }
  {
    CapturedLog log;
    EXPECT_EQ(FNN_FROMFILE("nothere.fn  ", 12), nullptr);
    EXPECT_EQ(log.Text(), "!!RestoreFNNFromFile - unable to open nothere.fn\n");
  }
}

class LoadedModel : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("linear.fnn");
    WriteFile(path_, LinearModelFile());
    handle_ = FNN_FromFile(path_.c_str());
    // A failed load ends the test before its body runs. TearDown then passes null to FNN_Delete,
    // which accepts it.
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override { FNN_Delete(handle_); }
  TempDir dir_;
  std::string path_;
  FNN_Handle* handle_ = nullptr;
};

TEST_F(LoadedModel, PredictsAndChecksDimensionsInOrder) {
  const double x[2] = {3, -1.25};
  double y[2] = {0, 0};
  EXPECT_EQ(FNN_Predict(handle_, 2, x, 1, y), 0);
  // The sum is 0.5 + 3 - 2.5 = 1, exact in binary, so plain equality is enough.
  EXPECT_EQ(y[0], 0.5 + 3.0 + 2.0 * -1.25);
  double again[1] = {0};
  EXPECT_EQ(FNN_Predict(handle_, 2, x, 1, again), 0);
  EXPECT_EQ(fnn_test::Bits(again[0]), fnn_test::Bits(y[0]));

  double untouched[2] = {7, 7};
  // Both counts are wrong here, and the -2 shows that the input count is judged before the output
  // count.
  EXPECT_EQ(FNN_Predict(handle_, 3, x, 2, untouched), -2);  // ninp first
  EXPECT_EQ(FNN_Predict(handle_, 2, x, 2, untouched), -3);
  EXPECT_EQ(FNN_Predict(handle_, 0, x, 1, untouched), -2);
  EXPECT_EQ(untouched[0], 7);
}

TEST_F(LoadedModel, NullArraysAreRefusedAfterTheCounts) {
  const double x[2] = {3, -1.25};
  double y[1] = {7};
  std::int32_t ni = 2, no = 1;
  EXPECT_EQ(FNN_Predict(handle_, 2, nullptr, 1, y), -1);
  EXPECT_EQ(FNN_PredictEx(handle_, 2, x, 1, nullptr, nullptr), -1);
  EXPECT_EQ(FNN_PREDICT(&handle_, &ni, nullptr, &no, y), std::int64_t{-1});
  EXPECT_EQ(FNN_PREDICTEX(&handle_, &ni, x, &no, nullptr, nullptr), std::int64_t{-1});
  EXPECT_EQ(y[0], 7);
  EXPECT_EQ(FNN_Predict(handle_, 3, nullptr, 1, y), -2);  // the counts come first
  EXPECT_EQ(FNN_Predict(handle_, 2, x, 2, nullptr), -3);
  EXPECT_EQ(FNN_Predict(handle_, 2, x, 1, y), 0);  // the handle still works
}

TEST_F(LoadedModel, OffsetsAndTheByReferenceForms) {
  const double x[2] = {1, 2};
  const double offsets[1] = {0.25};
  double plain[1], with[1], none[1];
  ASSERT_EQ(FNN_Predict(handle_, 2, x, 1, plain), 0);
  ASSERT_EQ(FNN_PredictEx(handle_, 2, x, 1, with, offsets), 0);
  ASSERT_EQ(FNN_PredictEx(handle_, 2, x, 1, none, nullptr), 0);
  // The model gives 0.5 + 1 + 4 = 5.5 and the offset raises it to 5.75; a null offsets pointer
  // adds nothing.
  EXPECT_EQ(with[0], 0.25 + plain[0]);
  EXPECT_EQ(none[0], plain[0]);

  std::int32_t ni = 2, no = 1, bad = 5;
  double by_ref[1];
  EXPECT_EQ(FNN_PREDICT(&handle_, &ni, x, &no, by_ref), 0);
  EXPECT_EQ(by_ref[0], plain[0]);
  EXPECT_EQ(FNN_PREDICTEX(&handle_, &ni, x, &no, by_ref, offsets), 0);
  EXPECT_EQ(by_ref[0], with[0]);
  // The same bad count of 5 yields -2 in the input place and -3 in the output place, both as
  // negative 64-bit values.
  std::int64_t wide = FNN_PREDICT(&handle_, &bad, x, &no, by_ref);
  EXPECT_EQ(wide, std::int64_t{-2});
  EXPECT_EQ(FNN_PREDICTEX(&handle_, &ni, x, &bad, by_ref, nullptr), std::int64_t{-3});
}

TEST_F(LoadedModel, HandlesOnOneFileAreIndependent) {
  std::string padded = path_ + std::string(11, ' ');
  FNN_Handle* other = FNN_FROMFILE(padded.data(), padded.size());
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, handle_);
  const double x[2] = {-4, 0.5};
  double a[1], b[1];
  ASSERT_EQ(FNN_Predict(handle_, 2, x, 1, a), 0);
  // FNN_DELETE takes the address of a const handle, so it cannot clear the caller's variable;
  // other and ref must not be used afterwards. The fixture releases only handle_, so this second
  // handle has to be released here.
  FNN_Handle* const ref = other;
  FNN_DELETE(&ref);  // releasing one leaves the other working
  ASSERT_EQ(FNN_Predict(handle_, 2, x, 1, b), 0);
  EXPECT_EQ(a[0], b[0]);
}

}  // namespace
}  // namespace fnn
