// Test seam of the heap check.
#ifndef FNN_DIAG_DEBUG_INTERNAL_HPP_
#define FNN_DIAG_DEBUG_INTERNAL_HPP_

namespace fnn {

using HeapCheckFunction = int (*)();

// Replaces the run-time heap check CheckHeap runs (null: the platform's own) and
// returns the previous replacement.
HeapCheckFunction TEST_SetHeapCheck(HeapCheckFunction check);

}  // namespace fnn

#endif  // FNN_DIAG_DEBUG_INTERNAL_HPP_
