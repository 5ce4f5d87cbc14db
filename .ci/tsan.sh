#!/usr/bin/env bash
# Builds the concurrency tests, the thread pool's and the trainer's tests
# (mini-batches shared over threads) with ThreadSanitizer and runs them; any report
# fails the run. Only the test programs and what they link are built, the trainer's
# and the pool's tests as programs of their own (fnn_tsan_trainer, fnn_tsan_pool).
#
#   FNN_BUILD_ROOT  folder of the build folders (default: build-all/ in the checkout)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${FNN_BUILD_ROOT:-$root/build-all}/tsan
jobs=$(nproc 2>/dev/null || echo 2)

# -O1 (ThreadSanitizer's documentation advises -O1 or -O2; -O1 compiles faster and
# its tests take seconds either way) with the line tables alone for debug
# information: the sanitizer's reports still name file and line, at a fraction of
# the build's time.
line_tables=(-O1 -gline-tables-only -DNDEBUG)
start=$(date +%s)
echo "== tsan: configure and build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="${line_tables[*]}" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="${line_tables[*]}" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DFNN_TSAN=ON -DFNN_WERROR=ON -DFNN_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target fnn_test_concurrency fnn_tsan_trainer fnn_tsan_pool
echo "== tsan: test (built in $(($(date +%s) - start))s)"
# A report ends the program at once with exit code 66.
TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  "$build/tests/api/fnn_test_concurrency"
TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  "$build/tests/train/fnn_tsan_trainer" --gtest_filter='Trainer.*'
# The pool's own tests, but the one that forks (a child of a process under
# ThreadSanitizer cannot be relied on).
TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  "$build/tests/util/fnn_tsan_pool" --gtest_filter='WorkerPool.*:ForRowRanges.*:-WorkerPool.AChildMadeByFork*'
