// The thread pool's test seam.
#pragma once

namespace fnn {

// Lets the pool start `starts` more threads, then makes every later start fail
// as a process or thread limit would (EAGAIN); a negative count turns the seam
// off. For tests only.
void TEST_FailThreadStartsAfter(int starts) noexcept;

}  // namespace fnn
