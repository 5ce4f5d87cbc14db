#!/usr/bin/env bash
# The 64-bit Windows build: cross-compiles fnn.dll and the whole test suite with
# mingw-w64, checks the DLL's export and import tables, runs the suite under wine
# (headless, in a fresh wine prefix), runs the C and Fortran hosts on Linux and
# on Windows against the same values file, and tries the README's wine commands
# as written (scripts/check-readme-wine.sh).
#
# Environment:
#   FNN_NATIVE_BUILD_DIR  a configured native build tree to take libfnn.so and
#                         the native hosts from (default: a fresh one is built)
#   FNN_HOST_MODELS       the models the hosts load, separated by ';' (default: the
#                         MLP and RBF examples and the corpus models, which hold
#                         every activation code, scaler type and RBF flag); the
#                         DLL's outputs must equal the Linux library's bit for bit
#   FNN_KEEP_BUILD=1      keep the temporary build trees
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 4)
default_models="$root/examples/mlp_example.fnn;$root/examples/rbf_example.fnn"
for corpus_model in "$root"/tests/fuzz/corpus/file/*.fnn; do
  default_models+=";$corpus_model"
done
models=${FNN_HOST_MODELS:-$default_models}
start=$(date +%s)

step() { printf '\n== windows: %s (%ss)\n' "$*" "$(($(date +%s) - start))"; }
fail() { printf 'windows: FAILED: %s\n' "$*" >&2; exit 1; }

# --- the cross tools and wine ------------------------------------------------
step "tools"
packages=(g++-mingw-w64-x86-64 gfortran-mingw-w64-x86-64 wine64 wine gfortran)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  echo "installing ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends \
    -o DPkg::Lock::Timeout=120 "${missing[@]}"
fi
wine_cmd=$(command -v wine64 || command -v wine) || fail "no wine"
objdump=x86_64-w64-mingw32-objdump

work=$(mktemp -d -t fnn-windows.XXXXXX)
export WINEPREFIX=$work/wineprefix
wine_started=0
cleanup() {
  if ((wine_started)); then
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
  fi
  if [[ ${FNN_KEEP_BUILD:-0} == 1 ]]; then
    echo "windows: build trees kept in $work"
    rm -rf "$WINEPREFIX"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

# --- native library, native hosts, values file -------------------------------
native=${FNN_NATIVE_BUILD_DIR:-$work/native}
if [[ -z ${FNN_NATIVE_BUILD_DIR:-} ]]; then
  step "native build (library and hosts)"
  cmake -S "$root" -B "$native" -G Ninja -DFNN_WERROR=ON -DFNN_BUILD_TOOLS=OFF >/dev/null
fi
native_targets=(fnn fnn_dll_host)
if ninja -C "$native" -t targets all | grep '^fnn_fortran_host:' >/dev/null; then
  native_targets+=(fnn_fortran_host)
fi
ninja -C "$native" "${native_targets[@]}" >/dev/null

values_dir=$work/values
mkdir -p "$values_dir"
so=$(ls "$native"/libfnn.so | head -n1)
present=()
IFS=';' read -r -a model_list <<<"$models"
for model in "${model_list[@]}"; do
  if [[ -f $model ]]; then
    present+=("$model")
  else
    echo "windows: no model at $model: the hosts do not load it"
  fi
done
if ((${#present[@]})); then
  step "hosts on Linux"
  [[ -x $native/fnn_fortran_host ]] || fail "no native Fortran host"
  for model in "${present[@]}"; do
    values=$values_dir/$(basename "${model%.*}").values
    "$native/fnn_dll_host" write "$so" "$model" "$values"
    "$native/fnn_dll_host" check "$so" "$model" "$values"
    "$native/fnn_fortran_host" "$model" "$values"
  done
fi

# --- cross build ---------------------------------------------------------------
step "cross build"
win=$work/win
config=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" -DFNN_WERROR=ON
        -DCMAKE_CROSSCOMPILING_EMULATOR="$wine_cmd" -DFNN_HOST_MODELS="$models"
        -DFNN_EXPECTED_VALUES_DIR="$values_dir"
        # The default build's optimisation without debug information, which takes
        # about a quarter of the cross build's time and serves no test.
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
        -DCMAKE_Fortran_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
        # The GoogleTest programs at -O1 (the DLL and the library they test as they
        # ship): a third less of their build time.
        -DFNN_TEST_OPTIONS=-O1)
cmake -S "$root" -B "$win" -G Ninja "${config[@]}" >/dev/null
ninja -C "$win" -j "$jobs" >/dev/null || ninja -C "$win" -j1 || fail "cross build"

# --- the DLL's tables ----------------------------------------------------------
step "export and import tables of fnn.dll"
dll=$win/fnn.dll
[[ -f $dll ]] || fail "no fnn.dll"
table=$("$objdump" -p "$dll")
exported=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
                on && NF == 0 {on = 0}
                on {print $NF}' <<<"$table" | sort)
wanted=$(grep -E '^[A-Za-z_][A-Za-z0-9_]*$' "$root/api/exports.txt" | sort)
if [[ $exported != "$wanted" ]]; then
  diff <(echo "$wanted") <(echo "$exported") || true
  fail "the DLL's exports differ from api/exports.txt"
fi
echo "exports: $(echo $exported)"
imports=$(awk '/DLL Name:/ {print $3}' <<<"$table")
for name in $imports; do
  case ${name,,} in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
    *) fail "fnn.dll imports $name" ;;
  esac
done
grep -qix kernel32.dll <<<"$imports" || fail "fnn.dll does not import KERNEL32.dll"
echo "imports: $(echo $imports)"

# --- the suite under wine ------------------------------------------------------
step "wine prefix"
export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wine_started=1
wineboot -i </dev/null >/dev/null 2>&1

step "test suite under wine"
# wine now and then fails to start a program at all (the test ends within a few
# milliseconds and prints nothing, not even GoogleTest's banner). Such a launch
# failure is retried once; a test that fails again, or that printed anything,
# fails the suite.
if ! ctest --test-dir "$win" -j "$jobs" --output-on-failure --timeout 120; then
  failed_list=$win/Testing/Temporary/LastTestsFailed.log
  [[ -f $failed_list ]] || fail "the Windows test suite"
  mapfile -t failed < <(sed 's/^[0-9]*://' "$failed_list")
  for name in "${failed[@]}"; do
    output=$(awk -v name="$name" '
      $0 ~ /^[0-9]+\/[0-9]+ Test: / {sub(/^[0-9]+\/[0-9]+ Test: /, ""); mine = ($0 == name); next}
      mine && /^Output:$/ {getline; on = 1; next}
      /^<end of output>$/ {on = 0}
      on {print}' "$win/Testing/Temporary/LastTest.log" | tr -d '[:space:]')
    [[ -z $output ]] || fail "the Windows test suite ($name printed output and failed)"
  done
  ((${#failed[@]} <= 3)) || fail "the Windows test suite (${#failed[@]} tests failed)"
  echo "windows: retrying tests that wine did not start: ${failed[*]}"
  ctest --test-dir "$win" --rerun-failed --output-on-failure --timeout 120 || fail "the Windows test suite"
fi

if ((${#present[@]})); then
  step "hosts on Windows"
  # A host that fails without printing anything was not started by wine: once more.
  wine_run() {
    local out rc=0
    out=$("$wine_cmd" "$@" 2>&1) || rc=$?
    if ((rc != 0)) && [[ -z ${out//[[:space:]]/} ]]; then
      echo "windows: retrying $(basename "$1"), which wine did not start"
      rc=0
      out=$("$wine_cmd" "$@" 2>&1) || rc=$?
    fi
    [[ -z $out ]] || printf '%s\n' "$out"
    return "$rc"
  }
  for model in "${present[@]}"; do
    values=$values_dir/$(basename "${model%.*}").values
    wine_run "$win/fnn_dll_host.exe" check "$dll" "$model" "$values" \
      || fail "the C host under wine on $(basename "$model")"
    wine_run "$win/fnn_fortran_host.exe" "$model" "$values" \
      || fail "the Fortran host under wine on $(basename "$model")"
  done
fi

step "the README's wine commands"
bash "$root/scripts/check-readme-wine.sh" "$win" || fail "the README's wine commands"

step "done"
