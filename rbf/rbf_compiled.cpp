// The compiled RBF network: packing, the plain forms and the choice of path.
//
// Work buffer, in doubles: kBatchRows groups of the terms (the scaled inputs and
// the padded activations) and of the padded output sums, then one row of scratch
// for the scaling and unscaling of each row. One row uses the first part alone.
#include "rbf/rbf_compiled.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fnn/model.hpp>

#include "model/blob_reader.hpp"
#include "model/unit_scalers.hpp"
#include "util/elementary.hpp"
#include "util/simd.hpp"

namespace fnn::rbf {

namespace {

// Packs a finished network once into blocked arrays, then evaluates it for one row or for
// kBatchRows rows at a time, in the form the current SIMD level selects. Each prediction scales x
// into the work buffer, writes the activations right behind the scaled inputs, sums the terms into
// z, and lets Finish unscale the sums and add offsets. Predictions leave the object unchanged and
// keep their intermediates in work, so calls that overlap need separate work buffers.
class CompiledRBF final : public CompiledModel {
 public:
  CompiledRBF(const RBF_FNN& network, std::size_t work);
  static std::size_t WorkSize(const RBF_FNN& network);

  int Predict(const double* x, double* y, double* work, const double* offsets) const override;
  int PredictRows(const double* x, std::size_t rows, double* y, std::int32_t* status, double* work,
                  const double* offsets, bool offsets_per_row) const override;

 private:
  void PlainRow(double* u, double* z) const;
  void Finish(const double* z, double* y, const double* offsets) const;

  CompiledScalers input_scalers_;
  CompiledScalers output_scalers_;
  std::vector<double> storage_;  // centres, widths and weights, one block
  // Its array pointers lead into storage_, so storage_ must not be resized once the constructor
  // has set them.
  PackedRBF net_{};
  std::size_t term_room_ = 0;  // doubles of one row's terms
};

// Rounds up to whole blocks: 8 centres give 15 / 8 = 1 block, 9 give 16 / 8 = 2.
int Blocks(int n) { return (n + kBlock - 1) / kBlock; }

// The scaled inputs and the padded activations behind them.
std::size_t TermRoom(const RBF_FNN& network) {
  // With 3 inputs and 10 centres this is 3 + 2 * 8 = 19 doubles.
  return static_cast<std::size_t>(network.ninp) + static_cast<std::size_t>(Blocks(network.nbasis)) * kBlock;
}

// Throws std::invalid_argument on the first mismatch. The constructor indexes centres, widths and
// weights without bounds checks and relies on these tests.
void Check(const RBF_FNN& network) {
  auto fail = [](const char* what) { throw std::invalid_argument(std::string("fnn::Compile: ") + what); };
  // Negative counts become 0 before the conversion, which would otherwise wrap them to huge sizes.
  const std::size_t nbasis = network.nbasis > 0 ? static_cast<std::size_t>(network.nbasis) : 0;
  const std::size_t ninp = network.ninp > 0 ? static_cast<std::size_t>(network.ninp) : 0;
  if (nbasis == 0 || network.centers.size() != nbasis || network.widths.size() != nbasis) {
    fail("the network's centres are not placed");
  }
  for (const std::vector<double>& c : network.centers) {
    if (c.size() != ninp) fail("a centre does not fit the inputs");
  }
  const int nterm = network.nbasis + (network.has_linear != 0 ? network.ninp : 0);
  const int rowlen = nterm + (network.has_bias != 0 ? 1 : 0);
  // Extra weights are accepted because a restored network carries one spare value behind its noutp
  // rows. noutp is tested before the cast that needs it positive.
  if (network.nterm != nterm || network.nrowlen != rowlen || network.noutp < 1 ||
      network.weights.size() < static_cast<std::size_t>(network.noutp) * static_cast<std::size_t>(rowlen)) {
    fail("the network's weights do not fit its terms");
  }
  if (network.input_scalers.size() < ninp || network.output_scalers.size() < static_cast<std::size_t>(network.noutp)) {
    fail("the scalers are missing");
  }
}

std::size_t CompiledRBF::WorkSize(const RBF_FNN& network) {
  const std::size_t z = static_cast<std::size_t>(Blocks(network.noutp)) * kBlock;
  // The scratch row holds inputs first and outputs later, so the larger count is enough. With 3
  // inputs, 10 centres and 2 outputs: (19 + 8) * 16 + 3 = 435.
  return (TermRoom(network) + z) * kBatchRows + static_cast<std::size_t>(std::max(network.ninp, network.noutp));
}

CompiledRBF::CompiledRBF(const RBF_FNN& network, std::size_t work)
    : CompiledModel(kModelRBF, network.ninp, network.noutp, work),
      input_scalers_(network.input_scalers.data(), network.ninp),
      output_scalers_(network.output_scalers.data(), network.noutp) {
  const int ninp = network.ninp;
  const int nbasis = network.nbasis;
  const int cblocks = Blocks(nbasis);
  const int oblocks = Blocks(network.noutp);
  const std::size_t group = static_cast<std::size_t>(network.nterm) + 1;
  const std::size_t centre_doubles = static_cast<std::size_t>(cblocks) * ninp * kBlock;
  const std::size_t width_doubles = static_cast<std::size_t>(cblocks) * kBlock;
  const std::size_t weight_doubles = static_cast<std::size_t>(oblocks) * group * kBlock;
  // Filled at once: a large model's block then comes in large pages.
  ResizeForReading(storage_, centre_doubles + width_doubles + weight_doubles);
  double* centres = storage_.data();
  double* widths = centres + centre_doubles;
  double* weights = widths + width_doubles;
  // Runs over the padded slots too: with 10 centres, slots 10 to 15 repeat centre 9. With 3
  // inputs, centre 9 sits in block 1, lane 1, so its coordinates land at 25, 33 and 41.
  for (int i = 0; i < cblocks * kBlock; ++i) {
    const std::size_t from = static_cast<std::size_t>(std::min(i, nbasis - 1));
    double* to = centres + static_cast<std::size_t>(i / kBlock) * ninp * kBlock + i % kBlock;
    for (int k = 0; k < ninp; ++k) to[static_cast<std::size_t>(k) * kBlock] = network.centers[from][k];
    widths[i] = network.widths[from];
  }
  const bool bias = network.has_bias != 0;
  for (int j = 0; j < network.noutp; ++j) {
    const double* row = network.weights.data() + static_cast<std::size_t>(j) * network.nrowlen;
    double* to = weights + static_cast<std::size_t>(j / kBlock) * group * kBlock + j % kBlock;
    // Without a bias the group of biases stays 0: the sum starts from 0 as the
    // network's does.
    if (bias) to[0] = row[0];
    // A source row has its bias first only if there is one, while the packed row always reserves
    // group 0. Term 0 therefore goes to to[8] either way, read from row[1] with a bias and row[0]
    // without.
    for (int t = 0; t < network.nterm; ++t) to[(static_cast<std::size_t>(t) + 1) * kBlock] = row[(bias ? 1 : 0) + t];
  }
  net_.ninp = ninp;
  net_.noutp = network.noutp;
  net_.nbasis = nbasis;
  net_.cblocks = cblocks;
  net_.oblocks = oblocks;
  net_.nterm = network.nterm;
  net_.linear = network.has_linear != 0;
  net_.normalized = network.normalized != 0;
  net_.factor = network.width_factor;
  net_.centres = centres;
  net_.widths = widths;
  net_.weights = weights;
  term_room_ = TermRoom(network);
}

// Keeps the operation order of the vector kernels, since regrouping a floating-point sum can
// change its last bits. It visits real centres and outputs only, leaving the padding in u and z
// unwritten.
void CompiledRBF::PlainRow(double* u, double* z) const {
  const PackedRBF& n = net_;
  double* phi = u + n.ninp;
  // Inputs and activations are contiguous, so starting at u makes one run of ninp + nbasis terms.
  const double* terms = n.linear ? u : phi;
  for (int i = 0; i < n.nbasis; ++i) {
    const double* c = n.centres + static_cast<std::size_t>(i / kBlock) * n.ninp * kBlock + i % kBlock;
    double s = 0.0;
    for (int k = 0; k < n.ninp; ++k) {
      const double e = u[k] - c[static_cast<std::size_t>(k) * kBlock];
      s = s + e * e;
    }
    // A squared distance of 5 with factor 1 and width 2.5 gives exp(-2).
    phi[i] = math::Exp(-((s * n.factor) / n.widths[i]));
  }
  if (n.normalized) {
    double sum = 0.0;
    for (int i = 0; i < n.nbasis; ++i) sum = sum + phi[i];
    // Far from all centres every activation can underflow to 0; dividing then would turn them into
    // NaN, so they stay 0.
    if (sum != 0.0) {
      const double r = 1.0 / sum;
      for (int i = 0; i < n.nbasis; ++i) phi[i] = phi[i] * r;
    }
  }
  const std::size_t group = static_cast<std::size_t>(n.nterm) + 1;
  for (int j = 0; j < n.noutp; ++j) {
    const double* w = n.weights + static_cast<std::size_t>(j / kBlock) * group * kBlock + j % kBlock;
    double acc = w[0];
    for (int t = 0; t < n.nterm; ++t) acc = acc + terms[t] * w[(static_cast<std::size_t>(t) + 1) * kBlock];
    z[j] = acc;
  }
}

// Offsets are added after unscaling, so they are in the units of y, not of the scaled sums.
void CompiledRBF::Finish(const double* z, double* y, const double* offsets) const {
  static_cast<void>(output_scalers_.Unscale(z, y));
  if (offsets != nullptr) {
    for (int k = 0; k < noutp(); ++k) y[k] = offsets[k] + y[k];
  }
}

int CompiledRBF::Predict(const double* x, double* y, double* work, const double* offsets) const {
  double* u = work;
  // The sums start behind the padded activations, because the vector forms store whole blocks: 10
  // centres write 16 values.
  double* z = work + term_room_;
  // A value outside its scaler's domain goes through as the scaler leaves it; the
  // RBF network reports no status.
  static_cast<void>(input_scalers_.Scale(x, u));
  switch (simd::CurrentLevel()) {
    case simd::Level::kAvx512:
      ForwardRowAvx512(net_, u, z);
      break;
    case simd::Level::kAvx2:
      ForwardRowAvx2(net_, u, z);
      break;
    default:
      PlainRow(u, z);
      break;
  }
  Finish(z, y, offsets);
  return 0;
}

int CompiledRBF::PredictRows(const double* x, std::size_t rows, double* y, std::int32_t* status, double* work,
                             const double* offsets, bool offsets_per_row) const {
  const std::size_t ni = static_cast<std::size_t>(ninp());
  const std::size_t no = static_cast<std::size_t>(noutp());
  const simd::Level level = simd::CurrentLevel();
  // Yields null, the one shared offset row, or row r of a rows-by-noutp table.
  auto offsets_of = [&](std::size_t r) {
    return offsets == nullptr ? nullptr : offsets_per_row ? offsets + r * no : offsets;
  };
  if (status != nullptr) std::fill(status, status + rows, 0);
  // There is no plain batch form, so rows go through Predict one by one, each reusing the start of
  // work.
  if (level == simd::Level::kPlain) {
    for (std::size_t r = 0; r < rows; ++r) static_cast<void>(Predict(x + r * ni, y + r * no, work, offsets_of(r)));
    return 0;
  }
  double* u = work;
  double* z = u + term_room_ * kBatchRows;
  double* scratch = z + static_cast<std::size_t>(net_.oblocks) * kBlock * kBatchRows;
  for (std::size_t r0 = 0; r0 < rows; r0 += kBatchRows) {
    // The last group may be short: 20 rows run as 16 and then 4.
    const std::size_t count = std::min<std::size_t>(kBatchRows, rows - r0);
    for (std::size_t i = 0; i < count; ++i) {
      static_cast<void>(input_scalers_.Scale(x + (r0 + i) * ni, scratch));
      // Transposes the row, so that one vector load picks up the same input of consecutive rows.
      for (std::size_t k = 0; k < ni; ++k) u[k * kBatchRows + i] = scratch[k];
    }
    // Rows beyond the last run on zeros; their values are never read.
    for (std::size_t i = count; i < kBatchRows; ++i) {
      for (std::size_t k = 0; k < ni; ++k) u[k * kBatchRows + i] = 0.0;
    }
    if (level == simd::Level::kAvx512) {
      ForwardBatchAvx512(net_, u, z);
    } else {
      ForwardBatchAvx2(net_, u, z);
    }
    for (std::size_t i = 0; i < count; ++i) {
      // Gathers row i from the output groups, skipping padded outputs. Overwriting scratch is fine
      // here, as its scaled inputs were already copied to u.
      for (std::size_t j = 0; j < no; ++j) scratch[j] = z[j * kBatchRows + i];
      Finish(scratch, y + (r0 + i) * no, offsets_of(r0 + i));
    }
  }
  return 0;
}

}  // namespace

// Check has to come first: WorkSize and the constructor take the counts as given. Centres, widths
// and weights are copied into the result.
std::shared_ptr<const CompiledModel> CompileRBF(const RBF_FNN& network) {
  Check(network);
  return std::make_shared<const CompiledRBF>(network, CompiledRBF::WorkSize(network));
}

}  // namespace fnn::rbf
