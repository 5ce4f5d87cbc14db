"""Trains the same models with two `fnn` binaries and compares the model files byte for byte.

A speed change to the trainer keeps every model's bytes: this script trains a
set of classifiers and regressions (one, three and four threads; the default
batch and batch 300; `--max-norm`; SGD; transforms of inputs and outputs;
several members) with both binaries on tables it writes from the bench sets
(iris, wine, breast cancer, Friedman #3, star98, the S-curve) and names every
model whose files differ. Exit status 1 when one does, or when a run fails.

    python3 bench/same_models.py --old OLD_FNN --new NEW_FNN
"""
import argparse
import filecmp
import os
import subprocess
import sys
import tempfile

import numpy as np
from sklearn.model_selection import train_test_split

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import classify_vs_peers  # noqa: E402
import train_suite  # noqa: E402


def write_tables(folder):
    """The training rows of seed 0 of each set, as the two bench scripts split them."""
    paths = {}
    for name in ("iris", "wine", "breast_cancer"):
        X, y, labels = classify_vs_peers.load(name)
        Xtr, _, ytr, _ = train_test_split(X, y, test_size=0.25, random_state=0, stratify=y)
        paths[name] = os.path.join(folder, name + ".csv")
        classify_vs_peers.write_csv(paths[name], Xtr, np.array(labels, dtype=object)[ytr])
    for name in ("friedman3", "star98", "scurve"):
        x, y = train_suite.SETS[name][0]()
        order = np.random.RandomState(0).permutation(len(y))
        train = order[len(y) // 4:]
        paths[name] = os.path.join(folder, name + ".csv")
        train_suite.write_csv(paths[name], x[train], y[train])
    return paths


# name: (table, options); each is trained with every thread count.
RUNS = [
    ("wine", "--task classification"),
    ("iris-4", "--task classification --members 4"),
    ("breast_cancer-b300", "--task classification --batch 300"),
    ("wine-max-norm", "--task classification --max-norm 1 --epochs 80"),
    ("breast_cancer-sgd", "--task classification --optimizer sgd --epochs 80 --hidden 128,7"),
    ("iris-transforms", "--task classification --log x0,x2 --sqrt x1"),
    ("friedman3", "--hidden 32,32"),
    ("friedman3-b300", "--hidden 32,32 --batch 300"),
    ("friedman3-max-norm", "--hidden 32,32 --max-norm 1.5 --epochs 60"),
    ("scurve-max-norm", "--hidden 32 --max-norm 0.8 --epochs 60"),
    ("scurve-3", "--hidden 32 --members 3"),
    ("star98", "--hidden 16"),
    ("star98-log", "--hidden 16 --log y"),
    ("star98-tanh", "--hidden 9,5 --activation tanh --decay 0.01 --batch 5 --epochs 50"),
]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--old", required=True, help="the fnn binary before the change")
    ap.add_argument("--new", required=True, help="the fnn binary after it")
    ap.add_argument("--threads", default="1,3,4", help="thread counts, comma-separated")
    args = ap.parse_args()
    differ = failed = compared = 0
    with tempfile.TemporaryDirectory() as tmp:
        tables = write_tables(tmp)
        for name, options in RUNS:
            table = tables[name.split("-")[0]]
            for threads in args.threads.split(","):
                models = []
                for label, fnn in (("old", args.old), ("new", args.new)):
                    model = os.path.join(tmp, f"{name}-t{threads}.{label}")
                    run = subprocess.run([fnn, "train", "mlp", "--data", table, "-o", model, "--threads", threads,
                                          "--quiet"] + options.split(), capture_output=True, text=True)
                    if run.returncode != 0:
                        print(f"{name}, {threads} threads: the {label} binary failed: {run.stderr.strip()}")
                        failed += 1
                    models.append(model)
                if all(os.path.exists(m) for m in models):
                    compared += 1
                    if not filecmp.cmp(models[0], models[1], shallow=False):
                        print(f"{name}, {threads} threads ({options}): the model files differ")
                        differ += 1
    print(f"{compared} models compared, {differ} differ, {failed} runs failed")
    return 1 if differ or failed else 0


if __name__ == "__main__":
    sys.exit(main())
