#!/usr/bin/env bash
# Builds everything and runs every test: the native suite (g++), the suite built
# with clang under AddressSanitizer + UndefinedBehaviorSanitizer (which also keeps
# the build warning-free under clang), the Windows suite under wine, the bounded
# fuzz runs and the ThreadSanitizer run. Installs the Debian packages a fresh
# machine lacks.
#
#   scripts/run-all-tests.sh                everything
#   FNN_QUICK=1 scripts/run-all-tests.sh    the native g++ suite only
#   FNN_CLANG=1 scripts/run-all-tests.sh    also an unsanitized clang suite
#
# The build trees go to build-all/<suite> (FNN_BUILD_ROOT moves them), apart from
# the quick start's build/. The full run also tries the README's quick start in a
# fresh copy of the sources (scripts/check-quick-start.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
build=${FNN_BUILD_ROOT:-$root/build-all}

need=(cmake ninja-build g++ clang libgtest-dev libgmock-dev googletest libbenchmark-dev
      libclang-rt-14-dev binutils pkg-config git)
missing=()
for p in "${need[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "== installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=300 "${missing[@]}"
fi

run_suite() {  # run_suite NAME CMAKE-ARGS...
  local name=$1
  shift
  echo "== $name: configure and build"
  cmake -S "$root" -B "$build/$name" -G Ninja -DFNN_WERROR=ON "$@" >/dev/null
  cmake --build "$build/$name" -j "$jobs"
  echo "== $name: test"
  ctest --test-dir "$build/$name" -j "$jobs" --output-on-failure --timeout 300
}

run_suite gcc -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
if [[ "${FNN_QUICK:-0}" == 1 ]]; then
  exit 0
fi
echo "== quick start"
FNN_JOBS="$jobs" bash scripts/check-quick-start.sh
if [[ "${FNN_CLANG:-0}" == 1 ]]; then
  run_suite clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
fi
run_suite asan -DCMAKE_BUILD_TYPE=Debug -DFNN_SANITIZE=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

for extra in .ci/windows.sh .ci/fuzz.sh .ci/tsan.sh; do
  if [[ -f "$extra" ]]; then
    echo "== $extra"
    # The fuzz targets run side by side: a bounded minute each in the wall time of one.
    FNN_BUILD_ROOT="$build" FNN_NATIVE_BUILD_DIR="$build/gcc" FNN_FUZZ_PARALLEL="${FNN_FUZZ_PARALLEL:-1}" \
      bash "$extra"
  fi
done
echo "== all suites passed"
