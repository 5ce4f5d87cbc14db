// The RBF forward pass: hand-computed networks, the work-buffer layout, and a
// reference evaluation in the stated order of operations over random networks.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/elementary.hpp>
#include <fnn/fnn.h>
#include <fnn/model.hpp>
#include <fnn/rbf.hpp>

#include "tests/rbf/rbf_fixture.hpp"
#include "tests/support/test_support.hpp"

namespace fnn {
namespace {

using fnn_test::Bits;
using fnn_test::RbfDesc;
using fnn_test::RbfShape;
using fnn_test::Shaped;
using fnn_test::ShapeOf;

// Evaluates small RBF networks built in memory and compares the outputs and the intermediate
// blocks of the work buffer with expected values, mostly bit for bit. Make restores a network from
// a description, RunPredict evaluates it over buffers prefilled with this sentinel, and Expected
// recomputes the pass from the description alone. Because bits are compared, Expected has to keep
// the order of operations of Predict; regrouping a sum in either one can break the match. The last
// tests go through the handle-based entry points and a model file on disk.
constexpr double kSentinel = -987654.321;

// Goes through the loader, so a description with inconsistent counts gives null; tests assert on
// the pointer before they use it.
std::unique_ptr<RBF_FNN> Make(const RbfDesc& s) {
  const auto blob = s.Blob();
  Base_FNN* model = RestoreFNNFromMem(static_cast<int>(blob.size()), blob.data());
  return std::unique_ptr<RBF_FNN>(dynamic_cast<RBF_FNN*>(model));
}

// What a Predict leaves behind.
struct Result {
  int status = 0;
  std::vector<double> work;  // the whole buffer
  std::vector<double> y;
  const double* u(const RBF_FNN&) const { return work.data(); }
  // The first half of the buffer holds the scaled inputs, activations, raw outputs and squared
  // distances, in this order. With 2 inputs, 3 basis functions and 1 output they start at 0, 2, 5
  // and 6 and end at 9, half of the work_size of 18. The pointers are valid only while the Result
  // lives.
  const double* phi(const RBF_FNN& n) const { return work.data() + n.ninp; }
  const double* z(const RBF_FNN& n) const { return work.data() + n.ninp + n.nbasis; }
  const double* d2(const RBF_FNN& n) const { return work.data() + n.ninp + n.nbasis + n.noutp; }
};

// With sentinels in both buffers, an element left unwritten shows up as a mismatch, and so does a
// write where none belongs.
Result RunPredict(const RBF_FNN& net, const std::vector<double>& x, const double* offsets = nullptr) {
  Result r;
  r.work.assign(static_cast<std::size_t>(net.work_size), kSentinel);
  r.y.assign(static_cast<std::size_t>(net.noutp), kSentinel);
  r.status = net.Predict(x.data(), r.y.data(), r.work.data(), offsets);
  return r;
}

// The forward pass written out plainly from the stored fields: one distance loop
// per centre, one running sum, one weight cursor over all rows.
struct Reference {
  std::vector<double> u, phi, z, d2, y;
};

Reference Expected(const RbfDesc& s, const std::vector<double>& x, const double* offsets) {
  Reference r;
  std::vector<Scaler> in, out;
  for (const auto& c : s.in_scalers) in.push_back({c.type, c.offset, c.scale});
  for (const auto& c : s.out_scalers) out.push_back({c.type, c.offset, c.scale});
  r.u.resize(x.size());
  // The status is dropped because Predict also returns 0 for inputs outside a scaler's domain and
  // carries on with the scaled values.
  static_cast<void>(ScaleValues(s.ninp, in.data(), x.data(), r.u.data()));
  double sum = 0.0;
  for (int i = 0; i < s.nbasis; ++i) {
    double d = 0.0;
    for (int k = 0; k < s.ninp; ++k) d = d + (r.u[k] - s.centers[i][k]) * (r.u[k] - s.centers[i][k]);
    r.d2.push_back(d);
    // The product comes before the division: (d * f) / w and d * (f / w) can round differently,
    // and a bit comparison would report that.
    double a = fnn::Exp(-((d * s.width_factor) / s.widths[i]));
    r.phi.push_back(a);
    sum = sum + a;
  }
  // Normalisation is skipped only for a sum of exactly 0, where the reciprocal would be infinite
  // and 0 times infinity would turn the activations into NaN. A NaN sum does not equal 0, so it is
  // still applied.
  if (s.normalized != 0 && !(sum == 0.0)) {
    // Multiplying by the reciprocal rounds twice, so dividing each activation by the sum instead
    // could change the last bit.
    double inv = 1.0 / sum;
    for (double& p : r.phi) p = p * inv;
  }
  std::vector<double> terms;
  // Scaled inputs come before the activations, which makes a weight row bias, linear weights,
  // basis weights.
  if (s.has_linear) terms = r.u;
  terms.insert(terms.end(), r.phi.begin(), r.phi.end());
  // The cursor is not reset between rows. It ends at noutp * nrowlen, so the spare weight right
  // behind the rows stays unread.
  std::size_t cursor = 0;
  for (int j = 0; j < s.noutp; ++j) {
    double acc = 0.0;
    if (s.has_bias) acc = s.weights[cursor++];
    for (double t : terms) acc = acc + t * s.weights[cursor++];
    r.z.push_back(acc);
  }
  r.y.resize(r.z.size());
  static_cast<void>(UnscaleValues(s.noutp, out.data(), r.z.data(), r.y.data()));
  // Offsets are in the units of the unscaled output, so they come after UnscaleValues; null means
  // none.
  if (offsets) {
    for (int j = 0; j < s.noutp; ++j) r.y[j] = offsets[j] + r.y[j];
  }
  return r;
}

void ExpectSameBits(const double* got, const std::vector<double>& want, const char* what) {
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Comparing bits tells +0 from -0 and accepts identical NaNs, neither of which == would do.
    EXPECT_EQ(Bits(got[i]), Bits(want[i])) << what << "[" << i << "]: " << got[i] << " vs " << want[i];
  }
}

// Compares a Predict with the reference: outputs, the four blocks of the first half
// of the work buffer, and the untouched second half.
void ExpectMatchesReference(const RbfDesc& s, const std::vector<double>& x, const double* offsets) {
  auto net = Make(s);
  ASSERT_NE(net, nullptr);
  const Result got = RunPredict(*net, x, offsets);
  const Reference want = Expected(s, x, offsets);
  EXPECT_EQ(got.status, 0);
  ExpectSameBits(got.y.data(), want.y, "y");
  ExpectSameBits(got.u(*net), want.u, "u");
  ExpectSameBits(got.phi(*net), want.phi, "phi");
  ExpectSameBits(got.z(*net), want.z, "z");
  ExpectSameBits(got.d2(*net), want.d2, "d2");
  // Predict must leave the second half alone; Gradient keeps its derivatives there.
  for (int k = net->work_size / 2; k < net->work_size; ++k) EXPECT_EQ(got.work[k], kSentinel) << k;
}

TEST(RbfPredict, WorkedExample) {
  const double e1 = fnn::Exp(-((1.0 * 1.0) / 1.0));
  {
    auto net = Make(fnn_test::WorkedExample(0));
    ASSERT_NE(net, nullptr);
    const Result r = RunPredict(*net, {0.0});
    EXPECT_EQ(r.status, 0);
    // Squared distances 0 and 1 give activations 1 and 0.3679, so the output is 0.5 + 1 + 0.7358 =
    // 2.2358.
    const double z = (0.5 + 1.0 * 1.0) + e1 * 2.0;
    EXPECT_EQ(Bits(r.y[0]), Bits(z));
    EXPECT_NEAR(r.y[0], 2.24, 0.005);
    EXPECT_EQ(r.d2(*net)[0], 0.0);
    EXPECT_EQ(r.d2(*net)[1], 1.0);
    EXPECT_EQ(Bits(r.phi(*net)[1]), Bits(e1));
  }
  {
    auto net = Make(fnn_test::WorkedExample(1));
    ASSERT_NE(net, nullptr);
    const Result r = RunPredict(*net, {0.0});
    // The sum 1.3679 turns the activations into 0.7311 and 0.2689, and the output into 0.5 +
    // 0.7311 + 0.5379 = 1.7689.
    const double inv = 1.0 / (1.0 + e1);
    const double phi0 = 1.0 * inv;
    const double phi1 = e1 * inv;
    EXPECT_EQ(Bits(r.phi(*net)[0]), Bits(phi0));
    EXPECT_EQ(Bits(r.phi(*net)[1]), Bits(phi1));
    EXPECT_NEAR(phi0, 0.73, 0.005);
    const double z = (0.5 + phi0 * 1.0) + phi1 * 2.0;
    EXPECT_EQ(Bits(r.z(*net)[0]), Bits(z));
    EXPECT_EQ(Bits(r.y[0]), Bits(z));
    EXPECT_NEAR(r.y[0], 1.77, 0.005);
  }
}

TEST(RbfPredict, WidthFactorScalesTheStoredDistanceNotTheStoredValue) {
  RbfDesc s = fnn_test::WorkedExample(0);
  s.width_factor = 2.0;
  s.widths = {1.0, 4.0};
  // From input 1 the squared distances are 1 and 4, yet both exponents come to 2, as 1 * 2 / 1 and
  // 4 * 2 / 4.
  s.centers = {{0.0}, {3.0}};
  auto net = Make(s);
  ASSERT_NE(net, nullptr);
  const Result r = RunPredict(*net, {1.0});
  // d2 holds the plain squared distances; the activations use (d2 * factor) / width.
  EXPECT_EQ(r.d2(*net)[0], 1.0);
  EXPECT_EQ(r.d2(*net)[1], 4.0);
  EXPECT_EQ(Bits(r.phi(*net)[0]), Bits(fnn::Exp(-2.0)));
  EXPECT_EQ(Bits(r.phi(*net)[1]), Bits(fnn::Exp(-((4.0 * 2.0) / 4.0))));
}

TEST(RbfPredict, AllActivationsUnderflowingLeaveBiasAndLinearTerms) {
  for (std::int32_t linear : {0, 1}) {
    SCOPED_TRACE(linear);
    RbfDesc s = Shaped({.ninp = 2, .noutp = 2, .nbasis = 3, .normalized = 1, .has_bias = 1, .has_linear = linear});
    s.centers = {{0, 0}, {1, 0}, {0, 1}};
    s.in_scalers = {{0, 0.0, 2.0}, {0, 0.0, 1.0}};
    for (std::size_t k = 0; k < s.weights.size(); ++k) s.weights[k] = 0.5 + static_cast<double>(k);
    auto net = Make(s);
    ASSERT_NE(net, nullptr);
    // The scaled inputs are 1e6 and -1e6, so the squared distances are about 2e12 and the
    // exponentials underflow to 0. Their sum is then exactly 0, the case in which normalisation
    // has to be skipped.
    const std::vector<double> x = {2e6, -1e6};
    const Result r = RunPredict(*net, x);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Bits(r.phi(*net)[i]), Bits(0.0)) << i;
    const double u0 = 2e6 / 2.0;
    const double u1 = -1e6;
    for (int j = 0; j < 2; ++j) {
      // Rows lie nrowlen apart: 6 weights with linear terms, 4 without.
      const int row_at = j * s.nrowlen;
      const double* row = &s.weights[static_cast<std::size_t>(row_at)];
      // With linear terms the first row gives 0.5 + 1.5e6 - 2.5e6 = -999999.5; the basis terms add
      // only zeros.
      const double want = linear ? (row[0] + u0 * row[1]) + u1 * row[2] : row[0];
      EXPECT_EQ(Bits(r.y[j]), Bits(want)) << j;
    }
  }
}

TEST(RbfPredict, ZeroBasisWeightsLeaveTheLinearModel) {
  RbfDesc s = Shaped({.ninp = 2, .noutp = 1, .nbasis = 2, .normalized = 0, .has_bias = 1, .has_linear = 1});
  s.in_scalers = {{1, 1.0, 0.5}, {0, -2.0, 4.0}};
  s.centers = {{0.3, 0.1}, {0.2, 0.9}};
  // Bias, two linear weights and two zero basis weights, then the spare 99, which would distort
  // the output if it were read.
  s.weights = {0.25, 1.5, -3.0, 0.0, 0.0, 99.0};
  auto net = Make(s);
  ASSERT_NE(net, nullptr);
  const Result r = RunPredict(*net, {9.0, 6.0});
  // The root is taken before the affine step: u0 = (3 - 1) / 0.5 = 4 and u1 = 8 / 4 = 2, so the
  // output is 0.25 + 6 - 6 = 0.25.
  const double u0 = (std::sqrt(9.0) - 1.0) / 0.5;
  const double u1 = (6.0 - -2.0) / 4.0;
  EXPECT_EQ(r.u(*net)[0], u0);
  EXPECT_EQ(r.u(*net)[1], u1);
  EXPECT_EQ(Bits(r.y[0]), Bits((0.25 + u0 * 1.5) + u1 * -3.0));
}

TEST(RbfPredict, OutputSumWithoutBiasStartsAtPositiveZero) {
  // Every product is -0 (positive activation times a -0 weight): 0 + -0 is +0, so
  // an output without bias is +0, and stays +0 through a -0 output offset.
  RbfDesc s = fnn_test::WorkedExample(0);
  s.has_bias = 0;
  // Needed after clearing the flag, because the loader refuses a row length that still counts a
  // bias.
  s.Fill();
  s.weights = {-0.0, -0.0, 0.0};
  s.out_scalers = {{0, -0.0, 1.0}};
  auto net = Make(s);
  ASSERT_NE(net, nullptr);
  const Result r = RunPredict(*net, {0.5});
  EXPECT_EQ(Bits(r.z(*net)[0]), Bits(0.0));
  EXPECT_EQ(Bits(r.y[0]), Bits(0.0));
}

TEST(RbfPredict, OffsetsAreAddedAfterOutputScaling) {
  RbfDesc s = Shaped({.ninp = 1, .noutp = 3, .nbasis = 1, .normalized = 0, .has_bias = 1, .has_linear = 0});
  s.out_scalers = {{2, 0.5, 2.0}, {0, 1.0, 3.0}, {1, 0.0, 1.0}};
  // With zero basis weights, each output before scaling equals the bias of its row; the seventh
  // value is the spare.
  s.weights = {0.1, 0.0, 0.2, 0.0, -0.3, 0.0, 0.0};
  auto net = Make(s);
  ASSERT_NE(net, nullptr);
  const double offsets[3] = {10.0, -20.0, 0.125};
  const Result plain = RunPredict(*net, {5.0});
  const Result shifted = RunPredict(*net, {5.0}, offsets);
  // The exponential, plain and squared outputs are exp(0.7), 1.6 and 0.09. With its offset the
  // second becomes -20 + 1.6 = -18.4.
  const double raw[3] = {fnn::Exp(0.1 * 2.0 + 0.5), 0.2 * 3.0 + 1.0, -0.3 * -0.3};
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(Bits(plain.y[j]), Bits(raw[j])) << j;
    EXPECT_EQ(Bits(shifted.y[j]), Bits(offsets[j] + raw[j])) << j;
  }
}

TEST(RbfPredict, InputsOutsideTheirScalersStillReturn0) {
  RbfDesc s = fnn_test::WorkedExample(1);
  s.in_scalers = {{1, 0.5, 2.0}};
  auto net = Make(s);
  ASSERT_NE(net, nullptr);
  const Result r = RunPredict(*net, {-4.0});
  EXPECT_EQ(r.status, 0);
  // The negative value goes through the affine step untransformed.
  EXPECT_EQ(r.u(*net)[0], (-4.0 - 0.5) / 2.0);

  s.in_scalers = {{2, 0.0, 1.0}};
  s.out_scalers = {{3, -5.0, 1.0}};  // a root of a negative value on the way out
  auto logged = Make(s);
  ASSERT_NE(logged, nullptr);
  const Result q = RunPredict(*logged, {0.0});
  EXPECT_EQ(q.status, 0);
  // Normalised activations sum to 1, so z lies between 0.5 + 1 and 0.5 + 2. The offset -5 makes
  // the value negative, and it is passed on without the root.
  EXPECT_EQ(Bits(q.y[0]), Bits(q.z(*logged)[0] * 1.0 + -5.0));
}

TEST(RbfPredict, NaNSumIsNormalised) {
  // A zero width at the input's own centre gives 0 / 0; the NaN sum then spreads to
  // every normalised activation. Without normalisation the others stay finite.
  for (std::int32_t normalized : {0, 1}) {
    RbfDesc s = fnn_test::WorkedExample(normalized);
    s.widths = {0.0, 1.0};
    auto net = Make(s);
    ASSERT_NE(net, nullptr);
    const Result r = RunPredict(*net, {0.0});
    EXPECT_TRUE(std::isnan(r.phi(*net)[0]));
    EXPECT_EQ(std::isnan(r.phi(*net)[1]), normalized == 1) << normalized;
    EXPECT_EQ(r.status, 0);
  }
}

TEST(RbfPredict, MatchesTheReferenceOnRandomNetworks) {
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> scaler_type(0, 4);
  int cases = 0;
  // The three bits switch normalisation, bias and linear terms, so each combination gets 40
  // networks.
  for (int flags = 0; flags < 8; ++flags) {
    for (int rep = 0; rep < 40; ++rep) {
      RbfDesc s = Shaped({.ninp = 1 + rep % 6,
                          .noutp = 1 + rep % 7,
                          .nbasis = 1 + (rep * 5) % 11,
                          .normalized = flags & 1,
                          .has_bias = (flags >> 1) & 1,
                          .has_linear = (flags >> 2) & 1});
      s.width_factor = 0.5 + unit(rng) * 0.4;
      // Scales stay between 0.5 and 1.5, which keeps the input scaling from dividing by zero; the
      // widths below are at least 0.2 for the same reason.
      for (auto& c : s.in_scalers) c = {scaler_type(rng), 0.1 * unit(rng), 1.0 + 0.5 * unit(rng)};
      for (auto& c : s.out_scalers) c = {scaler_type(rng), 0.1 * unit(rng), 1.0 + 0.5 * unit(rng)};
      for (auto& c : s.centers) {
        for (double& v : c) v = unit(rng);
      }
      for (double& w : s.widths) w = 0.2 + std::abs(unit(rng));
      for (double& w : s.weights) w = unit(rng) * 3.0;
      // A NaN weight spreads into any sum that includes it, so reading one place too far becomes
      // visible.
      s.weights.back() = std::numeric_limits<double>::quiet_NaN();  // the spare is never read
      std::vector<double> x(static_cast<std::size_t>(s.ninp));
      // Every ninth repetition admits negative inputs, which lie outside a square root's domain;
      // the others stay between 0.05 and 2.05.
      for (double& v : x) v = rep % 9 == 0 ? unit(rng) : 0.05 + std::abs(unit(rng)) * 2.0;
      std::vector<double> offsets(static_cast<std::size_t>(s.noutp));
      for (double& v : offsets) v = unit(rng);
      SCOPED_TRACE(testing::Message() << "flags " << flags << " rep " << rep);
      ExpectMatchesReference(s, x, rep % 2 ? offsets.data() : nullptr);
      ++cases;
    }
  }
  // 8 flag sets times 40 repetitions; a loop cut short would otherwise pass unnoticed.
  EXPECT_EQ(cases, 320);
}

TEST(RbfPredict, EntryPointsLoadEvaluateAndRelease) {
  const RbfDesc s = fnn_test::SmallExample(1);
  auto net = Make(s);
  ASSERT_NE(net, nullptr);
  fnn_test::TempDir dir;
  const std::string path = dir.File("rbf.fnn");
  ASSERT_EQ(net->ToFile(path.c_str()), 0);

  const std::vector<double> x = {0.7, 1.9};
  const double offsets[1] = {0.25};
  const Reference want = Expected(s, x, nullptr);
  const Reference want_shifted = Expected(s, x, offsets);

  FNN_Handle* h = FNN_FromFile(path.c_str());
  ASSERT_NE(h, nullptr);
  double y[1] = {0};
  EXPECT_EQ(FNN_Predict(h, 2, x.data(), 1, y), 0);
  EXPECT_EQ(Bits(y[0]), Bits(want.y[0]));
  EXPECT_EQ(FNN_PredictEx(h, 2, x.data(), 1, y, offsets), 0);
  EXPECT_EQ(Bits(y[0]), Bits(want_shifted.y[0]));
  // The counts passed must match the network's 2 inputs and 1 output: -2 reports a wrong input
  // count, -3 a wrong output count.
  EXPECT_EQ(FNN_Predict(h, 3, x.data(), 1, y), -2);
  EXPECT_EQ(FNN_Predict(h, 2, x.data(), 2, y), -3);
  FNN_Delete(h);

  // The trailing blanks are included in the length passed on, and the file must still be found.
  std::string padded = path + "      ";
  FNN_Handle* g = FNN_FROMFILE(padded.data(), padded.size());
  ASSERT_NE(g, nullptr);
  const std::int32_t ninp = 2, noutp = 1;
  double z[1] = {0};
  // This entry point takes the handle and both counts by address, and must give the same bits as
  // FNN_Predict.
  EXPECT_EQ(FNN_PREDICT(&g, &ninp, x.data(), &noutp, z), 0);
  EXPECT_EQ(Bits(z[0]), Bits(want.y[0]));
  EXPECT_EQ(FNN_PREDICTEX(&g, &ninp, x.data(), &noutp, z, offsets), 0);
  EXPECT_EQ(Bits(z[0]), Bits(want_shifted.y[0]));
  FNN_DELETE(&g);
}

// The stored fields of a restored network, for the reference.
RbfDesc DescOf(const RBF_FNN& n) {
  // Shaped has to size the vectors first, because the scalers and centres below are assigned by
  // index. Settings the forward pass does not use, such as adapt_width, are not copied, so the
  // result suits Expected but not a byte comparison.
  RbfDesc s = Shaped(ShapeOf(n));
  s.width_factor = n.width_factor;
  for (int i = 0; i < n.ninp; ++i) s.in_scalers[i] = {n.input_scalers[i].type, n.input_scalers[i].offset,
                                                    n.input_scalers[i].scale};
  for (int j = 0; j < n.noutp; ++j) s.out_scalers[j] = {n.output_scalers[j].type, n.output_scalers[j].offset,
                                                      n.output_scalers[j].scale};
  for (int i = 0; i < n.nbasis; ++i) s.centers[i].assign(n.centers[i].begin(), n.centers[i].begin() + n.ninp);
  s.widths.assign(n.widths.begin(), n.widths.begin() + n.nbasis);
  s.weights.assign(n.weights.begin(), n.weights.begin() + n.nparam);
  return s;
}

TEST(RbfExample, ShippedModelLoadsAndPredicts) {
  const std::string path = std::string(FNN_EXAMPLES_DIR) + "/rbf_example.fnn";
  std::unique_ptr<Base_FNN> model(RestoreFNNFromFile(path.c_str()));
  ASSERT_NE(model, nullptr);
  const auto* net = dynamic_cast<const RBF_FNN*>(model.get());
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(ShapeOf(*net),
            (RbfShape{.ninp = 2, .noutp = 1, .nbasis = 9, .normalized = 1, .has_bias = 1, .has_linear = 1}));
  // The file is exactly what the model saves.
  std::vector<unsigned char> saved(static_cast<std::size_t>(net->MemSize()));
  net->ToMem(saved.data());
  const auto file = fnn_test::ReadFile(path);
  // The 4 extra bytes are the length word in front of the blob.
  ASSERT_EQ(file.size(), saved.size() + 4);
  EXPECT_TRUE(std::equal(saved.begin(), saved.end(), file.begin() + 4));

  const RbfDesc s = DescOf(*net);
  FNN_Handle* h = FNN_FromFile(path.c_str());
  ASSERT_NE(h, nullptr);
  for (const std::vector<double>& x : {std::vector<double>{1.0, 100.0}, {0.0, 0.0}, {1.7, 35.0}, {2.0, 200.0}}) {
    double y[1];
    EXPECT_EQ(FNN_Predict(h, 2, x.data(), 1, y), 0);
    // The reference uses fields read back from the restored model, so this checks the evaluation,
    // not the stored values themselves.
    EXPECT_EQ(Bits(y[0]), Bits(Expected(s, x, nullptr).y[0])) << x[0] << ", " << x[1];
  }
  // At the middle centre the surface is the value the example models there,
  // exp(1 + 1) for the grid point (1, 100).
  double y[1];
  const double mid[2] = {1.0, 100.0};
  FNN_Predict(h, 2, mid, 1, y);
  // Taking the logarithm applies the tolerance to the exponent 2, not to exp(2) = 7.389.
  EXPECT_NEAR(fnn::Log(y[0]), 2.0, 1e-9);
  FNN_Delete(h);
}

}  // namespace
}  // namespace fnn
