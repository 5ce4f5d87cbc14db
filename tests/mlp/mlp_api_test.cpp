// The exported entry points on MLP model files, and the shipped example model.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/fnn.h>

#include "tests/mlp/mlp_fixture.hpp"
#include "tests/support/test_support.hpp"

namespace fnn_test {
using namespace fnn;  // the interface under test
namespace {

// Puts the blob's length in front of the blob, the layout FNN_FromFile reads.
std::vector<unsigned char> ModelFile(const std::vector<unsigned char>& blob) {
  BlobWriter w;
  w.Int(static_cast<std::int32_t>(blob.size()));
  std::vector<unsigned char> file = w.bytes();
  file.insert(file.end(), blob.begin(), blob.end());
  return file;
}

class MlpFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // 3 inputs, hidden layers of 7 and 5 neurons and 2 outputs. desc_ is both written to the file
    // and used by Want as the reference, so a test that changed it after SetUp would compare two
    // different networks.
    desc_ = RandomNet({3, 7, 5, 2}, 21);
    desc_.in = {{0, 0.5, 2.0}, {1, 0.0, 1.0}, {2, 0.1, 0.5}};
    desc_.out = {{0, 1.0, 3.0}, {2, 0.0, 0.5}};
    path_ = dir_.File("net.fnn");
    WriteFile(path_, ModelFile(MlpBlob(desc_)));
  }

  // Evaluates the same description with the reference code, starting from zeroed work space and
  // outputs; null offsets mean none are applied.
  RefResult Want(const std::vector<double>& x, const double* offsets) {
    return RefPredict(desc_, x, offsets, std::vector<double>(static_cast<std::size_t>(RefWorkSize(desc_))),
                      std::vector<double>(2, 0.0));
  }

  TempDir dir_;
  NetDesc desc_;
  std::string path_;
};

TEST_F(MlpFile, PredictAndPredictExGiveTheNetworkOutputs) {
  FNN_Handle* h = FNN_FromFile(path_.c_str());
  ASSERT_NE(h, nullptr);
  const std::vector<double> x = {1.0, 2.0, 3.0};
  const double offsets[2] = {0.25, -4.0};
  RefResult plain = Want(x, nullptr);
  RefResult shifted = Want(x, offsets);
  // Makes sure the inputs lie inside the domains of the scalers, so that the outputs compared
  // below are real results.
  ASSERT_EQ(plain.status, 0);

  double y[2] = {0, 0};
  EXPECT_EQ(FNN_Predict(h, 3, x.data(), 2, y), 0);
  EXPECT_EQ(Bits(y[0]), Bits(plain.y[0]));
  EXPECT_EQ(Bits(y[1]), Bits(plain.y[1]));
  EXPECT_EQ(FNN_PredictEx(h, 3, x.data(), 2, y, offsets), 0);
  EXPECT_EQ(Bits(y[0]), Bits(shifted.y[0]));
  EXPECT_EQ(Bits(y[1]), Bits(shifted.y[1]));
  // Null offsets must give exactly what FNN_Predict gives.
  EXPECT_EQ(FNN_PredictEx(h, 3, x.data(), 2, y, nullptr), 0);
  EXPECT_EQ(Bits(y[0]), Bits(plain.y[0]));

  // A root of a negative input: -1 from the model itself.
  const double bad[3] = {1.0, -2.0, 3.0};
  // The three failures have separate codes: -1 for a value outside a scaler's domain, -2 for a
  // wrong number of inputs and -3 for a wrong number of outputs.
  EXPECT_EQ(FNN_Predict(h, 3, bad, 2, y), -1);
  EXPECT_EQ(FNN_Predict(h, 2, x.data(), 2, y), -2);
  EXPECT_EQ(FNN_Predict(h, 3, x.data(), 1, y), -3);
  FNN_Delete(h);
}

TEST_F(MlpFile, ByReferenceFormsGiveTheSameOutputs) {
  // The length passed includes the 11 blanks, so the file opens only if trailing blanks are
  // dropped from the name.
  std::string padded = path_ + std::string(11, ' ');
  FNN_Handle* h = FNN_FROMFILE(padded.data(), padded.size());
  ASSERT_NE(h, nullptr);
  const std::vector<double> x = {0.5, 4.0, 1.5};
  const double offsets[2] = {1.0, 2.0};
  RefResult plain = Want(x, nullptr);
  RefResult shifted = Want(x, offsets);
  const std::int32_t ninp = 3, noutp = 2, wrong = 4;
  double y[2] = {0, 0};
  // The handle and both counts go in by address here.
  EXPECT_EQ(FNN_PREDICT(&h, &ninp, x.data(), &noutp, y), 0);
  EXPECT_EQ(Bits(y[0]), Bits(plain.y[0]));
  EXPECT_EQ(Bits(y[1]), Bits(plain.y[1]));
  EXPECT_EQ(FNN_PREDICTEX(&h, &ninp, x.data(), &noutp, y, offsets), 0);
  EXPECT_EQ(Bits(y[0]), Bits(shifted.y[0]));
  EXPECT_EQ(Bits(y[1]), Bits(shifted.y[1]));
  EXPECT_EQ(FNN_PREDICT(&h, &wrong, x.data(), &noutp, y), INT64_C(-2));
  FNN_DELETE(&h);
}

TEST(ExampleModel, ComputesTheMaximumAndTheMean) {
  const std::string path = std::string(FNN_EXAMPLES_DIR) + "/mlp_example.fnn";
  FNN_Handle* h = FNN_FromFile(path.c_str());
  ASSERT_NE(h, nullptr);
  // The pairs cover either input being larger, mixed signs and ties. Their sums and differences
  // are exact in binary, so == is fair: for -1.5 and -4.25 the maximum is 2.75 - 4.25 = -1.5.
  const double inputs[][2] = {{1, 2}, {2, 1}, {-3, 5}, {-1.5, -4.25}, {0, 0}, {7, 7}};
  for (const auto& x : inputs) {
    double y[2] = {0, 0};
    ASSERT_EQ(FNN_Predict(h, 2, x, 2, y), 0);
    EXPECT_EQ(y[0], x[0] > x[1] ? x[0] : x[1]) << x[0] << " " << x[1];
    EXPECT_EQ(y[1], (x[0] + x[1]) / 2) << x[0] << " " << x[1];
  }
  FNN_Delete(h);
}

}  // namespace
}  // namespace fnn_test
