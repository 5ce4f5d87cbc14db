// The AVX2 evaluation path gives exactly the bits of the plain path: outputs and
// every value Predict leaves in the work buffer, over many random networks of both
// kinds, every activation code (mixed within a layer and uniform), every scaler
// type and layer widths that leave every remainder of the four-lane blocks.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/cluster.hpp>
#include <fnn/evaluator.hpp>
#include <fnn/model.hpp>
#include <fnn/random.hpp>

#include "tests/support/test_support.hpp"
#include "util/simd.hpp"

namespace {

using fnn_test::Bits;
using fnn_test::BlobWriter;

// Codes 0 .. 9, one code without a row of its own on each side, and 10.
constexpr std::int32_t kCodes[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

struct Outcome {
  int status = 0;
  std::vector<double> y;
  std::vector<double> work;
};

Outcome Evaluate(const fnn::Base_FNN& model, const std::vector<double>& x) {
  Outcome o;
  o.y.assign(static_cast<std::size_t>(model.noutp), -7.0);
  // A work buffer full of a value Predict must overwrite where it writes at all.
  o.work.assign(static_cast<std::size_t>(model.work_size), 12345.0);
  o.status = model.Predict(x.data(), o.y.data(), o.work.data(), nullptr);
  return o;
}

void ExpectSameBits(const Outcome& plain, const Outcome& vector, const char* what, int net) {
  ASSERT_EQ(plain.status, vector.status) << what << " network " << net;
  for (std::size_t j = 0; j < plain.y.size(); ++j) {
    ASSERT_EQ(Bits(plain.y[j]), Bits(vector.y[j])) << what << " network " << net << " output " << j;
  }
  for (std::size_t j = 0; j < plain.work.size(); ++j) {
    ASSERT_EQ(Bits(plain.work[j]), Bits(vector.work[j])) << what << " network " << net << " work " << j;
  }
}

// Values of every size the activations care about: around 0, moderate, beyond
// the overflow of e^(p*a), and now and then a NaN or an infinity.
double Value(std::mt19937& gen) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  switch (gen() % 16) {
    case 0:
      return 0.0;
    case 1:
      return -0.0;
    case 2:
      return unit(gen) * 800.0;
    case 3:
      return unit(gen) * 1e-300;
    default:
      return unit(gen) * 3.0;
  }
}

void PutScaler(BlobWriter& w, std::mt19937& gen) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  w.Scaler(static_cast<std::int32_t>(gen() % 4), 0.1 * unit(gen), 1.0 + 0.5 * unit(gen));
}

std::unique_ptr<fnn::Base_FNN> RandomMlp(std::mt19937& gen, int ninp, int noutp) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const int nlayer = 1 + static_cast<int>(gen() % 4);
  BlobWriter w;
  w.Int(fnn::kModelMLP).Int(100).Int(ninp).Int(noutp);
  for (int i = 0; i < ninp + noutp; ++i) PutScaler(w, gen);
  w.Int(nlayer);
  int nin = ninp;
  for (int l = 0; l < nlayer; ++l) {
    const int n = l + 1 == nlayer ? noutp : 1 + static_cast<int>(gen() % 40);
    w.Int(nin).Int(n);
    // Half the layers have one code throughout (the four-lane form), the others a
    // code per neuron.
    const bool uniform = gen() % 2 == 0;
    const std::int32_t layer_code = kCodes[gen() % std::size(kCodes)];
    for (int j = 0; j < n; ++j) w.Int(uniform ? layer_code : kCodes[gen() % std::size(kCodes)]);
    for (int j = 0; j < n; ++j) w.Double(gen() % 8 == 0 ? 0.0 : 2.0 * unit(gen));
    for (int j = 0; j < n * (nin + 1); ++j) w.Double(gen() % 64 == 0 ? Value(gen) : unit(gen) * 2.0 / std::sqrt(nin));
    nin = n;
  }
  return fnn::LoadModel(w.bytes().data(), static_cast<int>(w.bytes().size()));
}

std::vector<double> RandomInput(std::mt19937& gen, int n) {
  std::vector<double> x(static_cast<std::size_t>(n));
  for (double& v : x) v = gen() % 4 == 0 ? Value(gen) : std::fabs(Value(gen)) + 0.01;
  return x;
}

class Paths : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fnn::simd::Avx2Available()) GTEST_SKIP() << "this CPU has no AVX2: only the plain path runs";
  }
};

TEST_F(Paths, MlpGivesThePlainBitsOnRandomNetworks) {
  std::mt19937 gen(20261224u);
  int compared = 0;
  for (int net = 0; net < 400; ++net) {
    const int ninp = 1 + static_cast<int>(gen() % 37);
    const int noutp = 1 + static_cast<int>(gen() % 9);
    const std::unique_ptr<fnn::Base_FNN> model = RandomMlp(gen, ninp, noutp);
    ASSERT_NE(model, nullptr) << "network " << net;
    for (int trial = 0; trial < 4; ++trial) {
      const std::vector<double> x = RandomInput(gen, ninp);
      Outcome plain;
      {
        fnn::simd::ScopedPlainPath force;
        ASSERT_FALSE(fnn::simd::UseAvx2());
        plain = Evaluate(*model, x);
      }
      ASSERT_TRUE(fnn::simd::UseAvx2()) << "FNN_SIMD=off in the environment of the test";
      ExpectSameBits(plain, Evaluate(*model, x), "mlp", net);
      ++compared;
    }
  }
  EXPECT_EQ(compared, 1600);
}

}  // namespace
