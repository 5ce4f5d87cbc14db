#!/bin/sh
# Trains the example models from the example data with fixed seeds; running it
# again reproduces the same files byte for byte.
#
#   sh examples/train_examples.sh [FNN [FOLDER]]
#
# FNN is the fnn program (default build/tools/fnn/fnn), FOLDER where the models
# go (default examples).
set -e
fnn=${1:-build/tools/fnn/fnn}
out=${2:-examples}
data=$(dirname "$0")

"$fnn" train mlp --data "$data/diabetes.csv" -o "$out/diabetes_mlp.fnn" --hidden 16 --seed 1 --quiet
"$fnn" train rbf --data "$data/diabetes.csv" -o "$out/diabetes_rbf.fnn" --centres 10 --linear no --seed 1 --quiet
"$fnn" train mlp --data "$data/wave.csv" -o "$out/wave_mlp.fnn" --hidden 32 --activation tanh --rate 0.005 \
  --epochs 1000 --patience 50 --seed 1 --quiet
"$fnn" train rbf --data "$data/wave.csv" -o "$out/wave_rbf.fnn" --centres 40 --linear no --epochs 1000 --patience 50 \
  --seed 1 --quiet
