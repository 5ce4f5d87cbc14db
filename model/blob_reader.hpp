// The bounded reader over a model blob: the pre-checks and the restore
// constructors both read through it. It knows how many bytes the blob holds; a
// read past the end fails and reads nothing. A blob of unknown length (size 0) has no end to check against: reads
// then always succeed, as the unchecked restore would read.
#ifndef FNN_MODEL_BLOB_READER_HPP_
#define FNN_MODEL_BLOB_READER_HPP_

#include <cstddef>
#include <cstdint>
#include <vector>

#include <fnn/model.hpp>

namespace fnn {

// Sizes values to count zeros for a read to fill, after telling the system that the
// block is filled at once (a large block then takes a few large pages, not one
// page fault per 4 KB: that was most of the time a large model took to load).
void ResizeForReading(std::vector<double>& values, std::size_t count);

class BlobReader {
 public:
  // size > 0: the blob's length; 0: unknown.
  BlobReader(const void* blob, int size)
      : blob_(static_cast<const unsigned char*>(blob)), size_(size), offset_(0) {}

  bool known_size() const { return size_ > 0; }
  std::int64_t offset() const { return offset_; }
  std::int64_t size() const { return size_; }
  // Bytes left behind the cursor (meaningful only with a known size).
  std::int64_t remaining() const { return size_ - offset_; }

  // Whether bytes more bytes can be read; with a known size, a negative count or
  // one beyond the end is refused.
  bool Has(std::int64_t bytes) const {
    if (bytes < 0) return false;
    return !known_size() || bytes <= remaining();
  }

  [[nodiscard]] bool ReadInt(std::int32_t* value);
  [[nodiscard]] bool ReadDouble(double* value);
  // count values (none for count <= 0), all or nothing.
  [[nodiscard]] bool ReadInts(std::int64_t count, std::int32_t* values);
  [[nodiscard]] bool ReadDoubles(std::int64_t count, double* values);
  // Moves past bytes bytes without reading them.
  [[nodiscard]] bool Skip(std::int64_t bytes);

 private:
  template <class T>
  bool ReadItems(std::int64_t count, T* values);

  const unsigned char* blob_;
  std::int64_t size_;
  std::int64_t offset_;
};

// Checks the common header (fnn_type, version, ninp, noutp) of a blob of the given
// kind and moves past the scaler records. On success stores ninp and noutp; on
// failure stores the reason in *why (when not null): "not an MLP blob" or "not an
// RBF blob" for another kind.
[[nodiscard]] bool CheckBlobHeader(BlobReader& reader, std::int32_t kind, std::int32_t* ninp,
                                   std::int32_t* noutp, const char** why);

// Largest count of inputs, outputs, layers, neurons or basis functions a blob may
// hold: far beyond any network the builders make, small enough that no size
// derived from it overflows 64 bits.
constexpr std::int32_t kMaxBlobCount = 1 << 24;

}  // namespace fnn

#endif  // FNN_MODEL_BLOB_READER_HPP_
