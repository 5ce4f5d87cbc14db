#!/usr/bin/env bash
# Builds everything and runs every test: the native suite (g++), the static checks
# of what changed (clang-format of the changed lines, clang-tidy of the changed
# sources: scripts/check-static.sh), the suite built with clang under
# AddressSanitizer + UndefinedBehaviorSanitizer (which also keeps the build
# warning-free under clang), the Windows suite under wine (with the README's wine
# commands), the bounded fuzz runs and the ThreadSanitizer run. Installs the Debian
# packages a fresh machine lacks.
#
#   scripts/run-all-tests.sh                everything
#   FNN_QUICK=1 scripts/run-all-tests.sh    the native g++ suite only
#   FNN_CLANG=1 scripts/run-all-tests.sh    also an unsanitized clang suite
#
# The build trees go to build-all/<suite> (FNN_BUILD_ROOT moves them), apart from
# the quick start's build/. The full run also tries the README's quick start in a
# fresh copy of the sources (scripts/check-quick-start.sh). The native suite
# compiles through ccache (scripts/ccache-compile.sh, cache in build-all/ccache or
# FNN_CCACHE_DIR), and the quick start's copy lays out its build/ as the native
# tree lies in the sources: the quick start's compiles, which are the native
# suite's, are taken from the cache.
#
# In order: the native suite; the static checks; the quick start; the package as pip
# builds it, and its tests; the sanitizer suite; the Windows suite; the fuzz runs.
# The ThreadSanitizer run and the fuzz targets' build go on in the background at the
# lowest priority from the end of the native suite (their output, kept in
# build-all/tsan.log and build-all/fuzz-build.log, is printed after the Windows
# suite). Each stage ends with a line "== NAME: done (wall time, processor time,
# time since the start)": where the processor time is well below twice the wall
# time on two cores, the stage leaves a core idle (the processor time of a
# background stage counts in the stage during which it ended); the last line gives
# the run's wall time and the processor time of all of it, background included.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
run_start=$(date +%s)
jobs=$(nproc 2>/dev/null || echo 2)
build=${FNN_BUILD_ROOT:-$root/build-all}

need=(cmake ninja-build g++ clang clang-tidy clang-format nlohmann-json3-dev libgtest-dev libgmock-dev
      googletest libbenchmark-dev libclang-rt-14-dev binutils pkg-config git locales ccache util-linux)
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

# The Python package is built and tested for Debian's interpreter, for which the
# Debian packages install pybind11, numpy and the peers (a python3 that comes first
# on PATH may be another one). scikit-learn, PyTorch, onnx, OpenCV and Dask serve
# only the converter, ONNX and cluster tests, which skip without them.
python=${FNN_PYTHON3:-/usr/bin/python3}
py_need=(python3-pybind11 pybind11-dev python3-numpy python3-pytest python3-pip python3-setuptools python3-wheel)
py_peers=(python3-sklearn python3-torch python3-onnx python3-opencv python3-dask python3-distributed)
py_missing=()
for p in "${py_need[@]}" "${py_peers[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || py_missing+=("$p")
done
if ((${#py_missing[@]})); then
  echo "== installing: ${py_missing[*]}"
  apt-get update -qq || true
  for p in "${py_missing[@]}"; do
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      -o DPkg::Lock::Timeout=300 "$p" || echo "== $p could not be installed"
  done
fi
python_args=()
if [[ -x "$python" ]] && "$python" -c "import numpy, pybind11, pytest" 2>/dev/null; then
  python_args=(-DFNN_PYTHON=ON "-DPython3_EXECUTABLE=$python")
else
  echo "== $python lacks numpy, pybind11 or pytest: the Python package is not built"
fi

# Each stage ends with a line of its time, the processor time its programs took
# (how busy it kept the cores) and the time since the start of the run.
times_file=$(mktemp -t fnn-times.XXXXXX)
background=()  # NAME:PID:START of the stages running in the background
cleanup() {
  rm -f "$times_file"
  local entry
  for entry in "${background[@]}"; do
    IFS=: read -r _ pid _ <<<"$entry"
    kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT
cpu_seconds() {  # cpu_seconds VAR: the user and system time of this shell's finished children, in seconds
  times >"$times_file"  # in this shell: a subshell has children of its own
  printf -v "$1" '%s' "$(awk 'NR == 2 {t = 0; for (i = 1; i <= 2; i++) {split($i, p, /[ms]/); t += p[1] * 60 + p[2]}
                                      printf "%d", t}' "$times_file")"
}
timed() {  # timed NAME COMMAND...: runs the command, then prints "== NAME: done (Ns, cpu Cs, Ms in all)"
  local name=$1 t0 c0 c1
  shift
  t0=$(date +%s)
  cpu_seconds c0
  "$@"
  cpu_seconds c1
  echo "== $name: done ($(($(date +%s) - t0))s, cpu $((c1 - c0))s, $(($(date +%s) - run_start))s in all)"
}

# The quick start builds the library, the tool and the tests that need no GoogleTest
# as the native suite builds them, and the subproject test (tests/install) builds
# the library the same way in both trees: with this cache the quick start's builds
# are taken from the native suite's (scripts/ccache-compile.sh, the subproject test
# and scripts/check-quick-start.sh say how).
FNN_CCACHE_DIR=$(realpath -m "${FNN_CCACHE_DIR:-$build/ccache}")
export FNN_CCACHE_DIR
native_launcher=()
if command -v ccache >/dev/null; then
  launcher="$root/scripts/ccache-compile.sh;$FNN_CCACHE_DIR;$root"
  native_launcher=(-DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher")
fi

run_suite() {  # run_suite NAME CMAKE-ARGS...
  local name=$1
  shift
  echo "== $name: configure and build"
  timed "$name: configure and build" build_suite "$name" "$@"
  echo "== $name: test"
  timed "$name: test" ctest --test-dir "$build/$name" -j "$jobs" --output-on-failure --timeout 300
}
build_suite() {  # build_suite NAME CMAKE-ARGS...
  local name=$1
  shift
  cmake -S "$root" -B "$build/$name" -G Ninja -DFNN_WERROR=ON "$@" >/dev/null
  cmake --build "$build/$name" -j "$jobs"
}

# The optimisation of RelWithDebInfo without its debug information, which takes about
# a quarter of the build's time and serves no test.
no_debug_info=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
               -DCMAKE_Fortran_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG")
# The compile commands serve the static checks. The GoogleTest programs compile at -O1
# (FNN_TEST_OPTIONS; the library and the tools they test stay as they ship): their
# sources take about a third less time to build, and run as fast.
run_suite gcc -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "${no_debug_info[@]}" -DFNN_TEST_OPTIONS=-O1 "${python_args[@]}" \
  "${native_launcher[@]}"
if [[ "${FNN_QUICK:-0}" == 1 ]]; then
  exit 0
fi

# The ThreadSanitizer run and the build of the fuzz targets need nothing of the
# stages before them: they start now in the background at the lowest priority, so
# that they take the processor time the stages in the foreground leave idle (tests
# that wait, steps that run on one core) and hardly slow them. They are collected
# after the Windows suite; the fuzz runs come last, each with its whole bound.
start_background() {  # start_background NAME SCRIPT [VAR=VALUE...]: its output to $build/NAME.log
  local name=$1 script=$2
  shift 2
  if [[ -f $script ]]; then
    # A session of its own, so that the cleanup can end the whole stage; where the
    # scheduler shares the processors out by session (autogroup), the session is
    # given the lowest priority too, since nice alone only counts within one. The
    # idle scheduling class (chrt --idle) lets any other program take the processor
    # from the stage at once.
    env FNN_BUILD_ROOT="$build" "$@" setsid bash -c \
      '{ echo 19 >/proc/self/autogroup; } 2>/dev/null || true
       idle=(); chrt --idle 0 true 2>/dev/null && idle=(chrt --idle 0)
       exec "${idle[@]}" nice -n 19 bash "$0"' "$script" \
      >"$build/$name.log" 2>&1 &
    background+=("$name:$!:$(date +%s)")
  fi
}
collect_background() {  # waits for each background stage, prints its output; fails if one failed
  local entry name pid t0 failed=0
  for entry in "${background[@]}"; do
    IFS=: read -r name pid t0 <<<"$entry"
    local rc=0
    wait "$pid" || rc=$?
    cat "$build/$name.log"
    echo "== $name (in the background): $( ((rc == 0)) && echo done || echo "FAILED ($rc)") ($(($(date +%s) - t0))s since its start, $(($(date +%s) - run_start))s in all)"
    ((rc == 0)) || failed=1
  done
  background=()
  return "$failed"
}
mkdir -p "$build"
start_background tsan .ci/tsan.sh
start_background fuzz-build .ci/fuzz.sh FNN_FUZZ_BUILD_ONLY=1
FNN_JOBS="$jobs" timed "static checks" bash scripts/check-static.sh "$build/gcc"
echo "== quick start"
# The native suite's tree relative to the sources, where the quick start lays out its
# copy's build folder to find the native suite's compiles in the cache (only when
# the tree lies inside the sources).
native_tree=$(realpath -m --relative-to="$root" "$build/gcc")
[[ $native_tree == ..* ]] && native_tree=""
FNN_JOBS="$jobs" FNN_CCACHE_TREE="$native_tree" timed "quick start" bash scripts/check-quick-start.sh
if [[ "${FNN_CLANG:-0}" == 1 ]]; then
  run_suite clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
fi
if ((${#python_args[@]})); then
  # The package as pip builds it from the source tree (offline, Debian's build
  # tools), tested against the C library of the native suite.
  echo "== python: pip install --no-build-isolation bindings/python"
  rm -rf "$build/pip-python"
  # Without debug information (-g0 after Python's own -g), as the native suite.
  CFLAGS="${CFLAGS:+$CFLAGS }-g0" FNN_BUILD_JOBS="$jobs" timed "python: pip install" "$python" -m pip install -q --root-user-action=ignore --no-build-isolation --no-deps --no-index \
    --target "$build/pip-python" "$root/bindings/python"
  PYTHONPATH="$build/pip-python" PYTHONDONTWRITEBYTECODE=1 FNN_LIBRARY="$build/gcc/libfnn.so" FNN_TOOL="$build/gcc/tools/fnn/fnn" \
    FNN_SOURCE_DIR="$root" timed "python: pytest of the pip-built package" "$python" -m pytest -q -p no:cacheprovider "$root/bindings/python/tests"
fi
# Debug's lack of optimisation, with the line tables alone for debug information: the
# sanitizers' reports still name file and line, at a fraction of the build's time.
# The library's own objects are compiled -O1 (FNN_LIBRARY_OPTIONS), as the
# sanitizers' documentation advises: the tests that train spend nearly all their
# time in the library, and the suite's tests run in a fifth of the time (on two
# cores 29 s against 131 s) for a few seconds more of building.
run_suite asan -DCMAKE_BUILD_TYPE=Debug -DFNN_SANITIZE=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -DFNN_LIBRARY_OPTIONS=-O1

if [[ -f .ci/windows.sh ]]; then
  echo "== .ci/windows.sh"
  FNN_BUILD_ROOT="$build" FNN_NATIVE_BUILD_DIR="$build/gcc" timed .ci/windows.sh bash .ci/windows.sh
fi
collect_background
if [[ -f .ci/fuzz.sh ]]; then
  echo "== .ci/fuzz.sh"
  # The fuzz targets run side by side: a bounded minute each in the wall time of one
  # (their build, done in the background, is up to date).
  FNN_BUILD_ROOT="$build" FNN_FUZZ_PARALLEL="${FNN_FUZZ_PARALLEL:-1}" timed .ci/fuzz.sh bash .ci/fuzz.sh
fi
cpu_seconds cpu_all
echo "== all suites passed ($(($(date +%s) - run_start))s, cpu ${cpu_all}s)"
