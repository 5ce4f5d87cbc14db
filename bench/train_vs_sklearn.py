"""Test RMSE and training time of `fnn train mlp` against scikit-learn's MLPRegressor.

    python3 bench/train_vs_sklearn.py [--fnn build/tools/fnn/fnn] [--data examples/diabetes.csv]
                                      [--splits 5] [--hidden 100]

Each split holds out 25 % of the rows as a test set (numpy seed = split number)
and writes the training and test rows as CSV files. scikit-learn's MLPRegressor
runs with its defaults except hidden_layer_sizes (the same hidden layers as fnn)
and random_state; `fnn train mlp` runs with its defaults and the same hidden
layers, one thread each. Reported: the test RMSE in the target's units and the
wall-clock training time (scikit-learn: fit(); fnn: the time the trainer reports,
and the whole process run). A second scikit-learn line standardises the inputs
first (a Pipeline with StandardScaler), as fnn does for itself.

Needs numpy and scikit-learn (the Debian package python3-sklearn); measurement
only, not a dependency of fnn.
"""
import argparse
import os

# One thread for the numeric libraries under scikit-learn: set before numpy loads.
for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS"):
    os.environ[var] = "1"

import re
import subprocess
import tempfile
import time
import warnings

import numpy as np
from sklearn.exceptions import ConvergenceWarning
from sklearn.neural_network import MLPRegressor
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler


def write_csv(path, header, rows):
    with open(path, "w") as f:
        f.write(",".join(header) + "\n")
        for r in rows:
            f.write(",".join("%.17g" % v for v in r) + "\n")


def run_fnn(fnn, train_csv, test_csv, model, hidden, extra):
    start = time.perf_counter()
    out = subprocess.run([fnn, "train", "mlp", "--data", train_csv, "-o", model, "--hidden", hidden,
                          "--threads", "1", "--quiet"] + extra,
                         check=True, capture_output=True, text=True).stdout
    wall = time.perf_counter() - start
    seconds = float(re.search(r"best epoch \d+, ([0-9.]+) s", out).group(1))
    ev = subprocess.run([fnn, "eval", model, "--data", test_csv], check=True, capture_output=True, text=True).stdout
    rmse = float(re.search(r"rmse ([0-9.eE+-]+)", ev).group(1))
    return rmse, seconds, wall


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fnn", default="build/tools/fnn/fnn")
    ap.add_argument("--data", default="examples/diabetes.csv")
    ap.add_argument("--splits", type=int, default=5)
    ap.add_argument("--hidden", default="100", help="hidden layers, comma-separated (sklearn's default is 100)")
    ap.add_argument("--fnn-options", default="", help="extra options of fnn train, one string")
    args = ap.parse_args()

    with open(args.data) as f:
        header = f.readline().strip().split(",")
    data = np.loadtxt(args.data, delimiter=",", skiprows=1)
    x, y = data[:, :-1], data[:, -1]
    hidden = tuple(int(h) for h in args.hidden.split(","))
    results = {"sklearn defaults": [], "sklearn + StandardScaler": [], "fnn": []}
    with tempfile.TemporaryDirectory() as tmp:
        for split in range(args.splits):
            rng = np.random.RandomState(split)
            order = rng.permutation(len(y))
            ntest = len(y) // 4
            test, train = order[:ntest], order[ntest:]
            train_csv, test_csv = os.path.join(tmp, "train.csv"), os.path.join(tmp, "test.csv")
            write_csv(train_csv, header, data[train])
            write_csv(test_csv, header, data[test])

            for name, make in (("sklearn defaults", lambda: MLPRegressor(hidden_layer_sizes=hidden, random_state=split)),
                               ("sklearn + StandardScaler",
                                lambda: make_pipeline(StandardScaler(),
                                                      MLPRegressor(hidden_layer_sizes=hidden, random_state=split)))):
                est = make()
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", ConvergenceWarning)
                    start = time.perf_counter()
                    est.fit(x[train], y[train])
                    seconds = time.perf_counter() - start
                rmse = float(np.sqrt(np.mean((est.predict(x[test]) - y[test]) ** 2)))
                results[name].append((rmse, seconds, seconds))

            extra = args.fnn_options.split() + ["--seed", str(split + 1)]
            results["fnn"].append(run_fnn(args.fnn, train_csv, test_csv, os.path.join(tmp, "m.fnn"), args.hidden, extra))

    print("data %s, %d rows, hidden %s, %d splits of 75 %% training / 25 %% test, one thread each"
          % (args.data, len(y), args.hidden, args.splits))
    print("%-26s %12s %14s %14s" % ("", "test RMSE", "train time s", "process s"))
    for name, rows in results.items():
        r = np.array(rows)
        print("%-26s %12.3f %14.4f %14.4f" % (name, r[:, 0].mean(), r[:, 1].mean(), r[:, 2].mean()))
    for name, rows in results.items():
        print("  %s per split RMSE: %s" % (name, " ".join("%.2f" % row[0] for row in rows)))


if __name__ == "__main__":
    main()
