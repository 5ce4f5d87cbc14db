#include "model/blob_reader.hpp"

namespace fnn {

bool BlobReader::ReadInt(std::int32_t* value) {
  if (!Has(4)) return false;
  const unsigned char* p = blob_ + offset_;
  *value = UnpackInt(p);
  offset_ += 4;
  return true;
}

bool BlobReader::ReadDouble(double* value) {
  if (!Has(8)) return false;
  const unsigned char* p = blob_ + offset_;
  *value = UnpackDouble(p);
  offset_ += 8;
  return true;
}

bool BlobReader::ReadInts(std::int64_t count, std::int32_t* values) {
  if (count <= 0) return true;
  if (!Has(4 * count)) return false;
  const unsigned char* p = blob_ + offset_;
  for (std::int64_t i = 0; i < count; ++i) values[i] = UnpackInt(p);
  offset_ += 4 * count;
  return true;
}

bool BlobReader::ReadDoubles(std::int64_t count, double* values) {
  if (count <= 0) return true;
  if (!Has(8 * count)) return false;
  const unsigned char* p = blob_ + offset_;
  for (std::int64_t i = 0; i < count; ++i) values[i] = UnpackDouble(p);
  offset_ += 8 * count;
  return true;
}

bool BlobReader::Skip(std::int64_t bytes) {
  if (!Has(bytes)) return false;
  offset_ += bytes;
  return true;
}

bool CheckBlobHeader(BlobReader& reader, std::int32_t kind, std::int32_t* ninp, std::int32_t* noutp,
                     const char** why) {
  auto fail = [why](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  std::int32_t type = 0;
  std::int32_t version = 0;
  if (!reader.ReadInt(&type)) return fail("blob shorter than its header");
  // The kind is judged first: a blob of another kind is not this kind's at all.
  if (type != kind) return fail(kind == kModelMLP ? "not an MLP blob" : "not an RBF blob");
  if (!reader.ReadInt(&version) || !reader.ReadInt(ninp) || !reader.ReadInt(noutp)) {
    return fail("blob shorter than its header");
  }
  if (*ninp < 1 || *ninp > kMaxBlobCount) return fail("bad number of inputs");
  if (*noutp < 1 || *noutp > kMaxBlobCount) return fail("bad number of outputs");
  std::int64_t scaler_bytes = 20 * (static_cast<std::int64_t>(*ninp) + *noutp);
  if (!reader.Skip(scaler_bytes)) return fail("blob shorter than its scaler records");
  return true;
}

}  // namespace fnn
