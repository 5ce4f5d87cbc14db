#!/usr/bin/env bash
# The quick start: on a Debian machine with only the toolchain, installs what the
# build needs and lacks (the JSON library the fnn tool writes model cards with;
# cmake, Ninja and g++ if missing), builds the library, the tool and the tests in
# build/, trains an MLP on the example table examples/diabetes.csv and evaluates
# the model it wrote (build/diabetes_mlp.fnn, with its card beside it).
#
#   bash scripts/quick-start.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

need=(cmake ninja-build g++ nlohmann-json3-dev)
missing=()
if command -v dpkg >/dev/null; then
  for p in "${need[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
fi
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  echo "== installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

echo "== build"
cmake -S . -B build -G Ninja
cmake --build build
echo "== train"
build/tools/fnn/fnn train mlp --data examples/diabetes.csv --hidden 16 --seed 1 -o build/diabetes_mlp.fnn
echo "== evaluate"
build/tools/fnn/fnn eval build/diabetes_mlp.fnn --data examples/diabetes.csv
