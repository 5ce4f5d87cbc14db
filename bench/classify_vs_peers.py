"""Test accuracy, log-loss and fit time of `fnn train mlp --task classification`
against scikit-learn's MLPClassifier and a standard PyTorch training loop, on the
classification sets scikit-learn ships (iris, wine, breast cancer, digits: read
from the package's own files, nothing is downloaded).

    python3 bench/classify_vs_peers.py [--fnn build/tools/fnn/fnn] [--seeds 5]
                                       [--sets iris,wine,breast_cancer,digits]
                                       [--fnn-options "--hidden 64"]
    python3 bench/classify_vs_peers.py --sets held-out
    python3 bench/classify_vs_peers.py --sets fresh
    python3 bench/classify_vs_peers.py --sets low-dimensional
    python3 bench/classify_vs_peers.py --sets shapes,large2
    python3 bench/classify_vs_peers.py --sets development --seeds 20 --means --fnn-only
    python3 bench/classify_vs_peers.py --sets development --seeds 10 --peers peers.json

With --repeat N every contender fits each set and seed N times, one after
another, and the fastest of the N times is kept: on a shared machine a single
fit's time varies by half, the fastest of a few much less.

With --peers FILE the peers' figures of each set and seed are read from FILE
when it holds them, and the ones it lacks are run and added to it, so that
fnn's options can be compared against the same peers without training them
again (their fit times are then those of the run that stored them: measure
the time side by side in one run without --peers).

The held-out group (anes96 and fair from statsmodels' bundled data, two
scikit-learn generators with fixed seeds) was not used to choose the
classifier's first defaults; it is run to report them. The fresh group (star98
from statsmodels, three more generators with fixed seeds) was not used to
choose any default, the decay that follows the input count included. The
low-dimensional group (six generated sets of two or three inputs: moons,
circles, a noisy XOR, two clusters per class, overlapping blobs, a disc in a
ring) was not used to choose any default, the fan-in start of few inputs
included. The shapes group (imbalanced classes, many classes, many inputs,
many rows, integer-coded categories beside wild scales, separable classes,
two statsmodels sets) was run to find where the defaults fail, and served in
choosing the rule of many rows; large2 was kept out of that choice and run once
it was settled.

For each set and seed s (0 .. seeds - 1) a stratified 25 % of the rows is the
test set (numpy seed s); the rest is the training set, written as CSV with the
labels as texts. Each contender trains on the training rows with one thread:

- scikit-learn: Pipeline(StandardScaler, MLPClassifier(max_iter=3000,
  random_state=s)), its other parameters at their defaults (one hidden layer of
  100, Adam 1e-3, batch min(200, n), stopping on the training loss).
- PyTorch: the inputs standardised, 15 % of the training rows held out
  (stratified), Linear(100)-ReLU-Linear(K), Adam 1e-3, batches of 32,
  cross-entropy, stopping after 20 epochs without a better validation loss
  (at most 3000), the best weights kept; torch.manual_seed(s).
- fnn: `fnn train mlp --task classification --seed s --threads 1` with its
  defaults (and --fnn-options), then `fnn predict --proba` on the test rows.

Reported per set: the medians over the seeds of the test accuracy, the test
log-loss (scikit-learn's log_loss on each contender's probabilities) and the fit
time (scikit-learn: fit(); PyTorch: the training loop; fnn: the time the trainer
reports, and in brackets the whole `fnn train` process, reading the table and
writing the model and card included).

Needs numpy, scikit-learn and PyTorch (Debian: python3-sklearn, python3-torch);
measurement only, not a dependency of fnn.
"""
import argparse
import csv
import json
import os

# One thread for the numeric libraries: set before numpy and torch load.
for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS"):
    os.environ[var] = "1"

import re
import subprocess
import tempfile
import time
import warnings

import numpy as np
from sklearn import datasets
from sklearn.exceptions import ConvergenceWarning
from sklearn.metrics import accuracy_score, log_loss
from sklearn.model_selection import train_test_split
from sklearn.neural_network import MLPClassifier
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

import blas_info

SETS = {
    "iris": datasets.load_iris,
    "wine": datasets.load_wine,
    "breast_cancer": datasets.load_breast_cancer,
    "digits": datasets.load_digits,
}


# The held-out group: sets the classifier's defaults were not chosen on, run
# only to report. Each loader gives X, y (class numbers 0 .. K - 1) and the
# label texts written to the table for each class.
def load_anes96():
    """statsmodels' 1996 American National Election Study: the vote (Clinton or
    Dole) from the voter's answers; a binary set with text labels."""
    import statsmodels.api as sm

    d = sm.datasets.anes96.load_pandas().data
    X = d.drop(columns=["vote", "logpopul"]).to_numpy(dtype=float)
    return X, d["vote"].to_numpy().astype(int), ["Clinton", "Dole"]


def load_fair():
    """statsmodels' affairs survey (Fair, 1978): whether a woman reported any
    affair, from the other answers (6,366 rows)."""
    import statsmodels.api as sm

    d = sm.datasets.fair.load_pandas().data
    X = d.drop(columns=["affairs"]).to_numpy(dtype=float)
    return X, (d["affairs"] > 0).to_numpy().astype(int), ["none", "some"]


def load_circles():
    X, y = datasets.make_circles(n_samples=400, noise=0.15, factor=0.5, random_state=3)
    return X, y, ["outer", "inner"]  # make_circles labels the outer circle 0


def load_blobs4():
    """make_classification: 4 classes of 2 clusters each in 20 inputs, 6 of them informative."""
    X, y = datasets.make_classification(n_samples=800, n_features=20, n_informative=6, n_redundant=4,
                                        n_classes=4, n_clusters_per_class=2, random_state=7)
    return X, y, [f"k{k}" for k in range(4)]


HELD_OUT = {"anes96": load_anes96, "fair": load_fair, "circles": load_circles, "classification4": load_blobs4}


# A second held-out group, run once the decay that follows the input count was
# settled (the group above had by then been looked at, and served in choosing it).
def load_quantiles():
    """make_gaussian_quantiles: 3 nested shells of a normal cloud in 3 inputs."""
    X, y = datasets.make_gaussian_quantiles(n_samples=500, n_features=3, n_classes=3, random_state=13)
    return X, y, ["inner", "middle", "outer"]


def load_moons2():
    X, y = datasets.make_moons(n_samples=500, noise=0.2, random_state=21)
    return X, y, ["upper", "lower"]


def load_classes5():
    """make_classification: 5 classes in 12 inputs, 8 informative, closer together (class_sep 0.8)."""
    X, y = datasets.make_classification(n_samples=1000, n_features=12, n_informative=8, n_redundant=2,
                                        n_classes=5, class_sep=0.8, random_state=21)
    return X, y, [f"g{k}" for k in range(5)]


def load_star98():
    """statsmodels' star98 (California schools, 1998): whether at least half of a
    school's pupils scored above the national median in maths, from the other
    twenty columns."""
    import statsmodels.api as sm

    d = sm.datasets.star98.load_pandas().data
    share = d["NABOVE"] / (d["NABOVE"] + d["NBELOW"])
    X = d.drop(columns=["NABOVE", "NBELOW"]).to_numpy(dtype=float)
    return X, (share >= 0.5).to_numpy().astype(int), ["below", "above"]


# The two generated development sets the classifier's defaults were chosen on
# with the four above (and, for the decay from the input count, the first
# held-out group).
def load_moons():
    X, y = datasets.make_moons(n_samples=300, noise=0.3, random_state=11)
    return X, y, ["m0", "m1"]


def load_classes3():
    X, y = datasets.make_classification(n_samples=600, n_features=10, n_informative=5, n_classes=3, flip_y=0.05,
                                        random_state=5)
    return X, y, [f"k{k}" for k in range(3)]


# A group of low-dimensional sets (two or three inputs), run once the fan-in
# start of tables of at most three inputs was settled and used for nothing else.
def load_moons3():
    X, y = datasets.make_moons(n_samples=800, noise=0.25, random_state=5)
    return X, y, ["upper", "lower"]


def load_circles2():
    X, y = datasets.make_circles(n_samples=600, noise=0.1, factor=0.6, random_state=8)
    return X, y, ["outer", "inner"]


def load_xor():
    """Two inputs uniform on the square (-1, 1)^2, labelled by the sign of their
    product; 5 % of the labels flipped (numpy's generator, seed 17)."""
    rng = np.random.default_rng(17)
    X = rng.uniform(-1, 1, size=(600, 2))
    y = (X[:, 0] * X[:, 1] > 0).astype(int)
    flip = rng.random(600) < 0.05
    return X, np.where(flip, 1 - y, y), ["unlike", "alike"]


def load_clusters2():
    """make_classification: 2 classes of two clusters each in 3 inputs, 2 of them informative."""
    X, y = datasets.make_classification(n_samples=700, n_features=3, n_informative=2, n_redundant=0,
                                        n_clusters_per_class=2, flip_y=0.03, random_state=4)
    return X, y, ["a", "b"]


def load_blobs():
    """make_blobs: 4 overlapping clouds in 2 inputs (cluster_std 1.5)."""
    X, y = datasets.make_blobs(n_samples=600, centers=4, n_features=2, cluster_std=1.5, random_state=9)
    return X, y, [f"b{k}" for k in range(4)]


def load_rings():
    """make_gaussian_quantiles: an inner disc and an outer ring in 2 inputs."""
    X, y = datasets.make_gaussian_quantiles(n_samples=600, n_features=2, n_classes=2, random_state=6)
    return X, y, ["inner", "outer"]


FRESH = {"quantiles": load_quantiles, "moons2": load_moons2, "classes5": load_classes5, "star98": load_star98}
LOW_DIMENSIONAL = {"moons3": load_moons3, "circles2": load_circles2, "xor": load_xor, "clusters2": load_clusters2,
                   "blobs": load_blobs, "rings": load_rings}
# A group of shapes the groups above do not show, run once to find where the
# classifier's defaults fail: strongly imbalanced classes (binary and
# multi-class), many classes, many inputs of which few are informative, many
# rows, integer-coded categories beside inputs of wildly different scales,
# separable classes, and two statsmodels sets (a four-way travel choice with
# text labels that hold a blank; 20,190 rows of doctor visits in three bins).
def load_imbalanced2():
    """make_classification: 2 classes of 90 % and 10 % in 10 inputs, 4 informative."""
    X, y = datasets.make_classification(n_samples=2000, n_features=10, n_informative=4, n_redundant=2,
                                        weights=[0.9, 0.1], flip_y=0.02, random_state=31)
    return X, y, ["common", "rare"]


def load_rare2():
    """make_classification: 2 classes of 97 % and 3 % in 8 inputs, 5 informative."""
    X, y = datasets.make_classification(n_samples=4000, n_features=8, n_informative=5, n_redundant=1,
                                        weights=[0.97, 0.03], flip_y=0.005, class_sep=1.2, random_state=32)
    return X, y, ["negative", "positive"]


def load_imbalanced4():
    """make_classification: 4 classes of 70, 20, 7 and 3 % in 12 inputs, 6 informative."""
    X, y = datasets.make_classification(n_samples=2400, n_features=12, n_informative=6, n_redundant=2,
                                        n_classes=4, weights=[0.7, 0.2, 0.07, 0.03], flip_y=0.01,
                                        random_state=33)
    return X, y, ["w", "x", "y", "z"]


def load_classes12():
    """make_classification: 12 classes in 20 inputs, 12 informative, one cluster each."""
    X, y = datasets.make_classification(n_samples=3000, n_features=20, n_informative=12, n_redundant=4,
                                        n_classes=12, n_clusters_per_class=1, class_sep=1.5, random_state=34)
    return X, y, [f"class{k:02d}" for k in range(12)]


def load_wide():
    """make_classification: 2 classes in 200 inputs, 8 of them informative, 700 rows."""
    X, y = datasets.make_classification(n_samples=700, n_features=200, n_informative=8, n_redundant=4,
                                        flip_y=0.02, random_state=35)
    return X, y, ["no", "yes"]


def load_large():
    """make_classification: 3 classes in 16 inputs, 8 informative, two clusters each, 60,000 rows."""
    X, y = datasets.make_classification(n_samples=60000, n_features=16, n_informative=8, n_redundant=2,
                                        n_classes=3, n_clusters_per_class=2, flip_y=0.03, random_state=36)
    return X, y, ["p", "q", "r"]


def load_mixed():
    """Four integer-coded categories (3 .. 12 levels) and four numbers on scales
    1e-4 .. 1e6 (numpy's generator, seed 37); the label is the sign of a sum of
    per-level effects and of the numbers, with logistic noise."""
    rng = np.random.default_rng(37)
    n = 2000
    levels = [3, 5, 8, 12]
    cats = np.column_stack([rng.integers(0, k, n) for k in levels])
    effects = [rng.normal(0, 1, k) for k in levels]
    nums = rng.normal(0, 1, (n, 4))
    score = sum(e[c] for e, c in zip(effects, cats.T)) + nums @ np.array([1.0, -0.8, 0.5, 0.0])
    y = (score + rng.logistic(0, 0.5, n) > 0).astype(int)
    X = np.column_stack([cats.astype(float), nums * np.array([1e-4, 1.0, 1e3, 1e6]) + np.array([0, 5, -2e3, 3e7])])
    return X, y, ["neg", "pos"]


def load_separable():
    """make_blobs: 3 clouds in 5 inputs far apart (cluster_std 1 at centres in a box of 20)."""
    X, y = datasets.make_blobs(n_samples=900, centers=3, n_features=5, cluster_std=1.0, center_box=(-10, 10),
                               random_state=38)
    return X, y, ["first", "second", "third"]


def load_modechoice():
    """statsmodels' modechoice: the travel mode chosen (air, train, bus, car) by
    210 travellers, from each mode's terminal time, cost, time in vehicle and
    general cost, and the household's income and party size (18 inputs)."""
    import statsmodels.api as sm

    d = sm.datasets.modechoice.load_pandas().data.sort_values(["individual", "mode"])
    wide = d.pivot(index="individual", columns="mode", values=["ttme", "invc", "invt", "gc"])
    first = d.groupby("individual")[["hinc", "psize"]].first()
    chosen = d[d["choice"] == 1].set_index("individual")["mode"].astype(int) - 1
    X = np.column_stack([wide.to_numpy(dtype=float), first.loc[wide.index].to_numpy(dtype=float)])
    return X, chosen.loc[wide.index].to_numpy(), ["by air", "by train", "by bus", "by car"]


def load_randhie():
    """statsmodels' randhie (the RAND health insurance experiment): a person's
    doctor visits in a year, none, 1 .. 3 or more, from the plan and health
    columns (20,190 rows)."""
    import statsmodels.api as sm

    d = sm.datasets.randhie.load_pandas().data
    X = d.drop(columns=["mdvis"]).to_numpy(dtype=float)
    y = np.digitize(d["mdvis"].to_numpy(), [1, 4])
    return X, y, ["none", "few", "many"]


# A second set of many rows, kept out of the search for the rules of many rows
# and run once they were settled, to check them.
def load_large2():
    """make_classification: 2 classes in 24 inputs, 10 informative, three clusters each, 50,000 rows."""
    X, y = datasets.make_classification(n_samples=50000, n_features=24, n_informative=10, n_redundant=4,
                                        n_clusters_per_class=3, flip_y=0.05, class_sep=0.8, random_state=39)
    return X, y, ["left", "right"]


SHAPES = {"imbalanced2": load_imbalanced2, "rare2": load_rare2, "imbalanced4": load_imbalanced4,
          "classes12": load_classes12, "wide": load_wide, "large": load_large, "mixed": load_mixed,
          "separable": load_separable, "modechoice": load_modechoice, "randhie": load_randhie}
HELD_OUT.update(FRESH)
HELD_OUT.update(LOW_DIMENSIONAL)
HELD_OUT.update(SHAPES)
HELD_OUT["large2"] = load_large2
HELD_OUT.update({"moons": load_moons, "classes3": load_classes3})
GROUPS = {"held-out": ["anes96", "fair", "circles", "classification4"], "fresh": list(FRESH),
          "low-dimensional": list(LOW_DIMENSIONAL), "shapes": list(SHAPES),
          "development": list(SETS) + ["moons", "classes3", "anes96", "fair", "circles", "classification4"]}


def load(name):
    if name in HELD_OUT:
        return HELD_OUT[name]()
    X, y = SETS[name](return_X_y=True)
    return X, y, [f"c{k}" for k in range(int(y.max()) + 1)]


def write_csv(path, X, labels=None):
    with open(path, "w") as f:
        names = [f"x{i}" for i in range(X.shape[1])] + (["label"] if labels is not None else [])
        f.write(",".join(names) + "\n")
        for r, row in enumerate(X):
            cells = ["%.17g" % v for v in row]
            if labels is not None:
                cells.append(labels[r])
            f.write(",".join(cells) + "\n")


def run_sklearn(Xtr, ytr, Xte, seed):
    est = make_pipeline(StandardScaler(), MLPClassifier(max_iter=3000, random_state=seed))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        start = time.perf_counter()
        est.fit(Xtr, ytr)
        seconds = time.perf_counter() - start
    return est.predict_proba(Xte), seconds


def run_torch(Xtr, ytr, Xte, seed, classes):
    import torch

    torch.set_num_threads(1)
    torch.manual_seed(seed)
    start = time.perf_counter()
    scaler = StandardScaler().fit(Xtr)
    Xs = scaler.transform(Xtr)
    Xa, Xv, ya, yv = train_test_split(Xs, ytr, test_size=0.15, random_state=seed, stratify=ytr)
    Xa, Xv = torch.tensor(Xa, dtype=torch.float32), torch.tensor(Xv, dtype=torch.float32)
    ya, yv = torch.tensor(ya, dtype=torch.long), torch.tensor(yv, dtype=torch.long)
    net = torch.nn.Sequential(torch.nn.Linear(Xtr.shape[1], 100), torch.nn.ReLU(), torch.nn.Linear(100, classes))
    opt = torch.optim.Adam(net.parameters(), lr=1e-3)
    loss_fn = torch.nn.CrossEntropyLoss()
    best, best_state, since = float("inf"), None, 0
    generator = torch.Generator().manual_seed(seed)
    for _ in range(3000):
        net.train()
        order = torch.randperm(len(Xa), generator=generator)
        for first in range(0, len(Xa), 32):
            idx = order[first:first + 32]
            opt.zero_grad()
            loss = loss_fn(net(Xa[idx]), ya[idx])
            loss.backward()
            opt.step()
        net.eval()
        with torch.no_grad():
            valid = loss_fn(net(Xv), yv).item()
        if valid < best:
            best, since = valid, 0
            best_state = {k: v.clone() for k, v in net.state_dict().items()}
        else:
            since += 1
            if since >= 20:
                break
    net.load_state_dict(best_state)
    seconds = time.perf_counter() - start
    with torch.no_grad():
        proba = torch.softmax(net(torch.tensor(scaler.transform(Xte), dtype=torch.float32)), dim=1).double().numpy()
    return proba / proba.sum(axis=1, keepdims=True), seconds


def run_fnn(fnn, tmp, Xtr, ytr, Xte, seed, extra, labels):
    names = np.array(labels, dtype=object)
    train_csv, test_csv, model = (os.path.join(tmp, n) for n in ("train.csv", "test.csv", "m.fnn"))
    write_csv(train_csv, Xtr, names[ytr])
    write_csv(test_csv, Xte)
    start = time.perf_counter()
    out = subprocess.run([fnn, "train", "mlp", "--task", "classification", "--data", train_csv, "-o", model,
                          "--seed", str(seed), "--threads", "1", "--quiet"] + extra,
                         check=True, capture_output=True, text=True).stdout
    wall = time.perf_counter() - start
    seconds = float(re.search(r"best epoch \d+, ([0-9.]+) s", out).group(1))
    lines = subprocess.run([fnn, "predict", model, "--data", test_csv, "--proba"], check=True, capture_output=True,
                           text=True).stdout.splitlines()
    header = next(csv.reader([lines[0]]))  # a label that holds a blank or a comma comes quoted
    proba = np.array([[float(v) for v in line.split(",")] for line in lines[1:]])
    # The columns in class-number order (the command sorts the label texts).
    order = [header.index(name) for name in labels]
    return proba[:, order], seconds, wall


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fnn", default="build/tools/fnn/fnn")
    ap.add_argument("--seeds", type=int, default=5)
    ap.add_argument("--sets", default=",".join(SETS),
                    help="comma-separated; 'held-out', 'fresh', 'low-dimensional' and 'shapes' for the held-out groups (" +
                    "; ".join(f"{k}: {', '.join(v)}" for k, v in GROUPS.items()) + ")")
    ap.add_argument("--fnn-options", default="", help="extra options of fnn train, one string")
    ap.add_argument("--skip-torch", action="store_true")
    ap.add_argument("--fnn-only", action="store_true", help="no peers (to compare fnn's options)")
    ap.add_argument("--means", action="store_true", help="means over the seeds in place of medians")
    ap.add_argument("--repeat", type=int, default=1, metavar="N",
                    help="time each fit N times and keep the fastest (the other figures repeat bit for bit)")
    ap.add_argument("--peers", metavar="FILE",
                    help="the peers' figures per set and seed: read from FILE where it has them, else run and added")
    args = ap.parse_args()
    cache = {}
    if args.peers and os.path.exists(args.peers):
        with open(args.peers) as f:
            cache = json.load(f)
    print(blas_info.describe())
    extra = args.fnn_options.split()
    print("| set | rows x inputs, classes | contender | accuracy | log-loss | fit time (s) |")
    print("|---|---|---|---|---|---|")
    names = []
    for name in args.sets.split(","):
        names += GROUPS.get(name, [name])
    for name in names:
        X, y, labels = load(name)
        classes = int(y.max()) + 1
        results = {"scikit-learn": [], "PyTorch": [], "fnn": []}
        walls = []
        with tempfile.TemporaryDirectory() as tmp:
            for seed in range(args.seeds):
                Xtr, Xte, ytr, yte = train_test_split(X, y, test_size=0.25, random_state=seed, stratify=y)
                contenders = [] if args.fnn_only else [("scikit-learn", lambda: run_sklearn(Xtr, ytr, Xte, seed))]
                if not args.skip_torch and not args.fnn_only:
                    contenders.append(("PyTorch", lambda: run_torch(Xtr, ytr, Xte, seed, classes)))
                for label, run in contenders:
                    key = f"{name}/{seed}/{label}"
                    if key not in cache:
                        proba, seconds = run()
                        for _ in range(args.repeat - 1):
                            seconds = min(seconds, run()[1])
                        cache[key] = [accuracy_score(yte, proba.argmax(axis=1)),
                                      log_loss(yte, proba, labels=range(classes)), seconds]
                        if args.peers:
                            with open(args.peers, "w") as f:
                                json.dump(cache, f, indent=0)
                    results[label].append(tuple(cache[key]))
                proba, seconds, wall = run_fnn(args.fnn, tmp, Xtr, ytr, Xte, seed, extra, labels)
                for _ in range(args.repeat - 1):
                    again = run_fnn(args.fnn, tmp, Xtr, ytr, Xte, seed, extra, labels)
                    seconds, wall = min(seconds, again[1]), min(wall, again[2])
                results["fnn"].append((accuracy_score(yte, proba.argmax(axis=1)),
                                       log_loss(yte, proba, labels=range(classes)), seconds))
                walls.append(wall)
        for label, rows in results.items():
            if not rows:
                continue
            centre = np.mean if args.means else np.median
            acc, loss, secs = (float(centre([r[i] for r in rows])) for i in range(3))
            shown = f"{secs:.3f}" + (f" ({np.median(walls):.3f})" if label == "fnn" else "")
            print(f"| {name} | {X.shape[0]} x {X.shape[1]}, {classes} | {label} | {acc:.4f} | {loss:.4f} | {shown} |")


if __name__ == "__main__":
    main()
