// The host's byte order, for the blob stream's fast paths: blobs are little-endian,
// so on a little-endian host a value or an array is read and written with plain
// copies, and any other host assembles values byte by byte.
#ifndef FNN_MODEL_BYTE_ORDER_HPP_
#define FNN_MODEL_BYTE_ORDER_HPP_

namespace fnn {

constexpr bool kHostIsLittleEndian =
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__)
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
#elif defined(_WIN32)
    true;
#else
    false;
#endif

}  // namespace fnn

#endif  // FNN_MODEL_BYTE_ORDER_HPP_
