#!/usr/bin/env bash
# Tries the README's quick start as a new user on a machine without GoogleTest
# would: in a fresh copy of the tracked files (what a clone holds, with the
# working tree's edits), runs the README's first command as written and checks
# that it ends with the output the README shows; then runs `ctest --test-dir
# build` and `cmake --install build` in that tree, as the README says one can.
#
#   FNN_JOBS=N   parallel build jobs (default 4)
#   FNN_CCACHE_DIR=DIR FNN_CCACHE_TREE=PATH   compile through ccache with the
#                cache DIR, which a build of the sources in their folder PATH
#                (relative to the sources; the full test run's native suite)
#                has filled with the same options: the copy's build/ is then a
#                link to PATH inside the copy, so that every compile is given the
#                same paths relative to its folder as there and is taken from the
#                cache (scripts/ccache-compile.sh). What the quick start builds
#                and runs stays the same; its configure adds -DFNN_WERROR=ON, as
#                the native suite's does, which only makes a warning fail it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${FNN_JOBS:-4}
cache_dir=${FNN_CCACHE_DIR:+$(realpath -m "$FNN_CCACHE_DIR")}

fail() { printf 'quick start: FAILED: %s\n' "$*" >&2; exit 1; }
start=$(date +%s)
took() { echo "($(($(date +%s) - start))s)"; }

# The quick start section: its first sh block is the command, its first text
# block what the command prints at the end.
section=$(awk '/^## /{on = ($0 == "## Quick start")} on' "$root/README.md")
block() {  # block LANG: the lines of the section's first fenced block of LANG
  awk -v lang="$1" '!done && $0 == "```" lang {on = 1; next}
                    on && /^```/ {on = 0; done = 1}
                    on' <<<"$section"
}
command=$(block sh)
expected=$(block text)
[[ -n $command ]] || fail "no sh block in the README's quick start"
[[ -n $expected ]] || fail "no text block (the expected output) in the README's quick start"

work=$(mktemp -d -t fnn-quick-start.XXXXXX)
trap 'rm -rf "$work"' EXIT
src=$work/fnn
mkdir -p "$src"
git -C "$root" ls-files -z |
  while IFS= read -r -d '' f; do [[ -e $root/$f ]] && printf '%s\0' "$f"; done |
  tar -C "$root" --null -T - -cf - | tar -C "$src" -xf -

cd "$src"
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
cached=()
tree=${FNN_CCACHE_TREE:-}
if [[ -n $cache_dir && -n $tree && $tree != /* && $tree != ..* ]] && command -v ccache >/dev/null; then
  mkdir -p "$tree"
  ln -s "$tree" build
  launcher="$root/scripts/ccache-compile.sh;$cache_dir;$src"
  cached=(-DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" -DFNN_WERROR=ON)
fi
# Without GoogleTest, as on a machine that has only the toolchain. The cache entries
# stay for the README's own configure step below. The default build type's
# optimisation is kept without its debug information, which takes about a third of
# the build's time and changes no instruction the output comes from.
cmake -S . -B build -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" "${cached[@]}" \
  >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "configure without GoogleTest"; }
grep -q 'GoogleTest not found' "$work/configure.log" || fail "configuring says nothing about the missing GoogleTest"

# ccache's count of the compiles it took from the cache, and of those it ran.
cache_counts() {
  CCACHE_DIR=$cache_dir ccache --print-stats |
    awk '$1 ~ /^(direct|preprocessed)_cache_hit$/ {hit += $2} $1 == "cache_miss" {miss += $2} END {print hit + 0, miss + 0}'
}
((${#cached[@]})) && read -r hits0 misses0 < <(cache_counts)

echo "== quick start: $command"
bash -c "$command" >"$work/out.log" 2>&1 || { tail -n 40 "$work/out.log"; fail "the README's first command"; }
if ((${#cached[@]})); then
  read -r hits misses < <(cache_counts)
  echo "== quick start: $((hits - hits0)) compiles taken from the cache, $((misses - misses0)) compiled"
fi
lines=$(wc -l <<<"$expected")
got=$(tail -n "$lines" "$work/out.log")
if [[ $got != "$expected" ]]; then
  diff <(echo "$expected") <(echo "$got") || true
  fail "the first command's output is not what the README shows"
fi
printf '%s\n' "$got"

echo "== quick start: ctest --test-dir build $(took)"
ctest --test-dir build -j "$jobs" --output-on-failure >"$work/ctest.log" 2>&1 ||
  { tail -n 40 "$work/ctest.log"; fail "ctest in the quick-start tree"; }
grep -E '^100% tests passed, 0 tests failed out of [1-9]' "$work/ctest.log" || fail "ctest ran no tests"

echo "== quick start: cmake --install build $(took)"
cmake --install build --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "install from the quick-start tree"; }
"$work/prefix/bin/fnn" --version
echo "== quick start: passed $(took)"
