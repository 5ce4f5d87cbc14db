// The RBF network's model file side: the blob check, the restore constructor, the
// packing routine behind MemSize and ToMem, and destruction.
#include <cinttypes>
#include <cstdint>
#include <cstddef>

#include <fnn/diag.hpp>
#include <fnn/model.hpp>
#include <fnn/rbf.hpp>

#include "model/blob_reader.hpp"
#include "model/header_internal.hpp"

namespace fnn {

// The RBF section, right behind the common header and the scaler records:
//
//   offset  size                 field
//   0       4                    nbasis
//   4       4                    normalized
//   8       4                    has_bias
//   12      4                    has_linear
//   16      4                    adapt_width
//   20      4                    cluster_xy
//   24      4                    width_method
//   28      4                    spare_option
//   32      8                    width_factor
//   40      8                    width_factor_min
//   48      8                    width_factor_max
//   56      4                    nterm
//   60      4                    nrowlen
//   64      8 * nbasis * ninp    centers, centre by centre, each in input order
//   ...     8 * nbasis           widths
//   ...     8 * nparam           weights: noutp rows of nrowlen, then the spare
//
// nparam = noutp * nrowlen + 1 and work_size = 2 * (ninp + 2 * nbasis + noutp) are
// not stored.

namespace {

constexpr std::int32_t kVersion = 100;

// The one packing routine: MemSize runs it on a sizing stream, ToMem on the caller's
// buffer, so the two always agree.
int Pack(const RBF_FNN& net, PackBuffer& out) {
  PackModelHeader(net, out);
  for (std::int32_t option : {net.nbasis, net.normalized, net.has_bias, net.has_linear, net.adapt_width,
                              net.cluster_xy, net.width_method, net.spare_option}) {
    out.PutInt(option);
  }
  for (double factor : {net.width_factor, net.width_factor_min, net.width_factor_max}) out.PutDouble(factor);
  out.PutInt(net.nterm);
  out.PutInt(net.nrowlen);
  for (int i = 0; i < net.nbasis; ++i) out.PutDoubles(net.ninp, net.centers[i].data());
  out.PutDoubles(net.nbasis, net.widths.data());
  out.PutDoubles(net.nparam, net.weights.data());
  return static_cast<int>(out.length);
}

}  // namespace

BlobCheck RBF_FNN::CheckBlob(int size, const void* blob, const char** why) {
  auto fail = [why](const char* reason) {
    if (why) *why = reason;
    return BlobCheck::kMalformed;
  };
  if (blob == nullptr || size < 0) return fail("no blob");

  BlobReader reader(blob, size);
  std::int32_t n_in = 0;
  std::int32_t n_out = 0;
  if (!CheckBlobHeader(reader, kModelRBF, &n_in, &n_out, why)) return BlobCheck::kMalformed;

  std::int32_t options[8];  // nbasis, normalized, has_bias, has_linear, adapt_width,
                            // cluster_xy, width_method, spare_option
  for (std::int32_t& v : options) {
    if (!reader.ReadInt(&v)) return fail("blob shorter than its RBF settings");
  }
  // The width factor and its bounds are taken as stored, whatever they hold.
  if (!reader.Skip(3 * 8)) return fail("blob shorter than its RBF settings");
  std::int32_t stored_nterm = 0;
  std::int32_t stored_nrowlen = 0;
  if (!reader.ReadInt(&stored_nterm) || !reader.ReadInt(&stored_nrowlen)) {
    return fail("blob shorter than its RBF settings");
  }

  const std::int64_t n_basis = options[0];
  const bool bias = options[2] != 0;
  const bool linear = options[3] != 0;
  if (n_basis < 1 || n_basis > fnn::kMaxBlobCount) return fail("bad number of basis functions");
  // The forward pass reads nterm terms per output from the work buffer, which holds
  // exactly nbasis activations behind the ninp scaled inputs, and noutp * nrowlen
  // weights: both counts must follow from the flags.
  const std::int64_t n_term = n_basis + (linear ? n_in : 0);
  if (stored_nterm != n_term) return fail("nterm does not match nbasis and has_linear");
  const std::int64_t n_rowlen = n_term + (bias ? 1 : 0);
  if (stored_nrowlen != n_rowlen) return fail("nrowlen does not match nterm and has_bias");

  // Counts are at most 2^24 and 2^25 + 1, so these products stay far inside 64 bits.
  const std::int64_t array_bytes =
      8 * (n_basis * n_in + n_basis + static_cast<std::int64_t>(n_out) * n_rowlen + 1);
  // MemSize, nparam and the stream length are 32-bit: a network whose blob could
  // not be written is refused also when the length is unknown.
  if (reader.offset() + array_bytes > INT32_MAX) return fail("counts too large");
  if (!reader.Skip(array_bytes)) return fail("blob shorter than its centres, widths and weights");
  if (reader.known_size() && reader.remaining() > 0) return BlobCheck::kTrailingBytes;
  return BlobCheck::kOk;
}

RBF_FNN::RBF_FNN(int size, const void* blob) {
  // Constructing straight from a blob skips the loader's check; a blob that would
  // be read past its end or give out-of-range rows ends the process instead. The
  // restore reads through the same bounded reader as the check.
  const char* why = "";
  if (CheckBlob(size, blob, &why) == BlobCheck::kMalformed) MsgPrint(4, "RBF_FNN::RBF_FNN - bad blob: %s\n", why);

  BlobReader in(blob, size);
  bool complete = RestoreModelHeader(*this, in);
  for (std::int32_t* option : {&nbasis, &normalized, &has_bias, &has_linear, &adapt_width, &cluster_xy,
                               &width_method, &spare_option}) {
    complete = complete && in.ReadInt(option);
  }
  complete = complete && in.ReadDouble(&width_factor) && in.ReadDouble(&width_factor_min) &&
             in.ReadDouble(&width_factor_max) && in.ReadInt(&nterm) && in.ReadInt(&nrowlen);
  if (!complete) MsgPrint(4, "RBF_FNN::RBF_FNN - bad blob: %s\n", "blob shorter than its RBF settings");
  nparam = noutp * nrowlen + 1;
  work_size = 2 * (ninp + 2 * nbasis + noutp);

  // A failed allocation throws std::bad_alloc, which the loader turns into a null
  // model; the members made so far release themselves.
  centers.resize(static_cast<std::size_t>(nbasis));
  for (auto& centre : centers) {
    centre.resize(static_cast<std::size_t>(ninp));
    complete = complete && in.ReadDoubles(ninp, centre.data());
  }
  widths.resize(static_cast<std::size_t>(nbasis));
  ResizeForReading(weights, static_cast<std::size_t>(nparam));
  complete = complete && in.ReadDoubles(nbasis, widths.data()) && in.ReadDoubles(nparam, weights.data());
  if (!complete) MsgPrint(4, "RBF_FNN::RBF_FNN - bad blob: %s\n", "blob shorter than its centres, widths and weights");

  fnn_type = kModelRBF;
  version = kVersion;
  if (size != 0 && in.offset() != size) {
    MsgPrint(4, "RBF_FNN::RBF_FNN - size %d and %" PRId64 " mismatch\n", size, in.offset());
  }
}

int RBF_FNN::MemSize() const {
  PackBuffer sizing;
  return Pack(*this, sizing);
}

int RBF_FNN::ToMem(void* buffer) const {
  PackBuffer out(buffer);
  return Pack(*this, out);
}

}  // namespace fnn
