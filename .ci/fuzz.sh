#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer with LeakSanitizer,
# UndefinedBehaviorSanitizer) and runs each for a bounded time over its seed
# corpus and its regression inputs. Any finding fails the run; the input that
# found it is left in the build folder as findings-<target>-crash-... (add it to
# tests/fuzz/regressions/<target>/ once the fault is mended).
#
# A longer local run, ten minutes a target, all four side by side:
#   FNN_FUZZ_SECONDS=600 FNN_FUZZ_PARALLEL=1 .ci/fuzz.sh
#
#   FNN_FUZZ_SECONDS   seconds per target (default 60)
#   FNN_FUZZ_PARALLEL  1: run the targets at the same time (default: one by one)
#   FNN_BUILD_ROOT     folder of the build folders (default: build-all/ in the checkout)
#   FNN_FUZZ_BUILD_ONLY=1  build the targets and stop (a later run finds them built)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${FNN_BUILD_ROOT:-$root/build-all}/fuzz
seconds=${FNN_FUZZ_SECONDS:-60}
parallel=${FNN_FUZZ_PARALLEL:-0}
jobs=$(nproc 2>/dev/null || echo 2)
targets=(blob file predict table)

# RelWithDebInfo's optimisation with the line tables alone for debug information: the
# sanitizer's reports still name file and line, at a fraction of the build's time.
line_tables=(-O2 -gline-tables-only -DNDEBUG)
start=$(date +%s)
echo "== fuzz: configure and build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="${line_tables[*]}" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="${line_tables[*]}" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DFNN_FUZZ=ON -DFNN_WERROR=ON -DFNN_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fnn_fuzz_}"
echo "== fuzz: built ($(($(date +%s) - start))s)"
if [[ ${FNN_FUZZ_BUILD_ONLY:-0} == 1 ]]; then
  exit 0
fi

run_target() {  # run_target NAME: bounded run; new inputs go to a scratch folder
  local name=$1
  local scratch="$build/scratch-$name"
  rm -rf "$scratch"
  mkdir -p "$scratch"
  local dirs=("$scratch" "$root/tests/fuzz/corpus/$name")
  [[ -d "$root/tests/fuzz/regressions/$name" ]] && dirs+=("$root/tests/fuzz/regressions/$name")
  "$build/tests/fuzz/fnn_fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=8192 -print_final_stats=1 -artifact_prefix="$build/findings-$name-" \
    "${dirs[@]}" >"$build/$name.log" 2>&1
}

failed=0
if [[ "$parallel" == 1 ]]; then
  pids=()
  for t in "${targets[@]}"; do
    run_target "$t" &
    pids+=($!)
  done
  for i in "${!targets[@]}"; do
    wait "${pids[$i]}" || { echo "!! fuzz: ${targets[$i]} found a fault"; failed=1; }
  done
else
  for t in "${targets[@]}"; do
    run_target "$t" || { echo "!! fuzz: $t found a fault"; failed=1; }
  done
fi
for t in "${targets[@]}"; do
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$t.log" | grep -o '[0-9]*$' || true)
  echo "== fuzz: $t: ${execs:-?} executions in ${seconds} s"
  if [[ "$failed" == 1 ]]; then
    grep -E 'ERROR|SUMMARY|check failed|deadly|Test unit written|does not load' "$build/$t.log" || true
  fi
done
echo "== fuzz: runs done ($(($(date +%s) - start))s)"
exit "$failed"
