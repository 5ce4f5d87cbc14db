// C++ helpers of the entry points.
#ifndef FNN_API_HPP_
#define FNN_API_HPP_

#include <cstddef>

namespace fnn {

// Copies the length characters of a blank-padded buffer without their trailing
// blanks (code 32 only) into destination, which holds length + 1 bytes, and
// terminates it. Returns the number of characters kept.
std::size_t TrimToCString(const char* buffer, std::size_t length, char* destination);

}  // namespace fnn

#endif  // FNN_API_HPP_
