/*
 * Decodes a model blob through a cursor that moves only after a bounds check has passed. The typed
 * reads all go through ReadItems, which checks a whole run before copying it, so a failed read
 * changes neither the cursor nor the destination. CheckBlobHeader uses the same reader to validate
 * the common header and leaves it just behind the scaler records, where the data of the particular
 * network kind begins.
 */
#include "model/blob_reader.hpp"

#include <cstring>

#include "model/byte_order.hpp"
#include "platform/platform.hpp"

namespace fnn {

namespace {

// The unnamed pointer only selects the overload, so that ReadItems can decode by its item type.
std::int32_t Unpack(const unsigned char*& p, std::int32_t*) { return UnpackInt(p); }
double Unpack(const unsigned char*& p, double*) { return UnpackDouble(p); }

}  // namespace

void ResizeForReading(std::vector<double>& values, std::size_t count) {
  values.clear();
  values.reserve(count);
  // The advice has to come between reserve, which obtains the block, and resize, which is the
  // first to write all of it.
  platform::AdviseFilledSoon(values.data(), count * sizeof(double));
  values.resize(count);
}

template <class T>
bool BlobReader::ReadItems(std::int64_t count, T* values) {
  constexpr std::int64_t kBytes = sizeof(T);  // int32 and float64 items are packed at their size
  if (count <= 0) return true;
  // The product is formed before the check, so count must be small enough for 8 * count to fit 64
  // bits.
  if (!Has(kBytes * count)) return false;
  const unsigned char* p = blob_ + offset_;
  if (kHostIsLittleEndian) {
    // The blob's byte order is the host's: the items are copied as they lie.
    std::memcpy(values, p, static_cast<std::size_t>(kBytes * count));
  } else {
    for (std::int64_t i = 0; i < count; ++i) values[i] = Unpack(p, values);
  }
  offset_ += kBytes * count;
  return true;
}

bool BlobReader::ReadInt(std::int32_t* value) { return ReadItems(1, value); }
bool BlobReader::ReadDouble(double* value) { return ReadItems(1, value); }
bool BlobReader::ReadInts(std::int64_t count, std::int32_t* values) { return ReadItems(count, values); }
bool BlobReader::ReadDoubles(std::int64_t count, double* values) { return ReadItems(count, values); }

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
  // The version is read only to step over it. Both counts are stored before they are judged, so
  // after a failure they may hold refused values.
  if (!reader.ReadInt(&version) || !reader.ReadInt(ninp) || !reader.ReadInt(noutp)) {
    return fail("blob shorter than its header");
  }
  if (*ninp < 1 || *ninp > kMaxBlobCount) return fail("bad number of inputs");
  if (*noutp < 1 || *noutp > kMaxBlobCount) return fail("bad number of outputs");
  // A scaler record takes 4 + 8 + 8 = 20 bytes: 3 inputs and 2 outputs give 100 bytes to skip.
  std::int64_t scaler_bytes = 20 * (static_cast<std::int64_t>(*ninp) + *noutp);
  if (!reader.Skip(scaler_bytes)) return fail("blob shorter than its scaler records");
  return true;
}

}  // namespace fnn
