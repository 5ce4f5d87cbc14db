"""Test RMSE and fit time of `fnn train` against scikit-learn and PyTorch on a
suite of public regression data sets.

    /usr/bin/python3 bench/train_suite.py [--fnn build/tools/fnn/fnn] [--seeds 5]
        [--sets all|dev|held-out|new|fresh|unseen|shapes|NAME,...] [--kind mlp|rbf] [--fnn-options "..."]
        [--peers FILE] [--table FILE]

Every set comes from a Debian package (python3-sklearn's bundled data and
generators, python3-statsmodels' data sets), so the run needs no network. Each
seed s splits the rows 75/25 (numpy RandomState(s) permutation) and writes the
training and test rows as CSV files. Then, one thread each:

- fnn: `fnn train mlp --data TRAIN -o MODEL --hidden H --threads 1 --quiet` (for
  --kind rbf: `fnn train rbf` with no option at all), nothing else but the
  options of --fnn-options; its fit time is the time the trainer reports (every
  ensemble member included; as scikit-learn's fit() it leaves out reading the
  table), and the table gives the wall-clock time of the whole process too; its
  predictions come from `fnn predict`;
- scikit-learn: make_pipeline(StandardScaler(), MLPRegressor(hidden_layer_sizes=H,
  max_iter=3000, random_state=s)), trained to convergence; fit time of fit();
- PyTorch float64 done the usual way: inputs and target standardised from the
  training rows, nn.Linear layers with PyTorch's initialisation and ReLU, Adam
  1e-3, batch 32, 15 % of the training rows held out, early stopping with
  patience 20, at most 1,000 epochs, the best weights kept.

The table gives per set the median over the seeds of the test RMSE (target
units) of each, the median fit times, and fnn's RMSE over the better peer's and
fnn's time over scikit-learn's. `--peers FILE` keeps the peers' results in a JSON
file and reuses them on the next run (the peers do not change when fnn does).

The sets are split into a development subset (used while choosing fnn's
defaults), a held-out subset (looked at only to report, until the defaults of
the epoch limit and the rate were chosen on all eleven) and a newer held-out
subset added once those were settled (`new`), and a fourth (`fresh`: four small
statsmodels sets and two generators) added once the patience of small tables
was settled on the first sixteen; `--sets dev`, `--sets held-out`, `--sets new`
or `--sets fresh` runs one of them. A fifth (`unseen`: eight small statsmodels
and scikit-learn sets, six generators of 1,200 .. 5,000 rows with other settings
than the sets before) was added after every default of the regression had been
chosen, to check how they carry over; `--sets unseen` runs it. A sixth
(`shapes`: twelve generated tables of shapes none of the sets before has: 100
and 200 inputs with few informative, about as many inputs as training rows,
64,000 and 160,000 rows, a sine of one input, a target with a large offset, heavy-tailed noise, counts, a target
spanning orders of magnitude, repeated, constant and one-hot columns, inputs on
scales from 1e-8 to 1e9) was added after that, to look for shapes the
defaults serve badly; `--sets shapes` runs it. The table also gives, per set, the median of the
most epochs a member ran and of the smallest epoch a member kept, so that a run
cut short by the epoch limit shows.

Needs numpy, scikit-learn, statsmodels and PyTorch (python3-sklearn,
python3-statsmodels, python3-torch); measurement only, not a dependency of fnn.
"""
import argparse
import os

# One thread for the numeric libraries under the peers: set before numpy loads.
for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS"):
    os.environ[var] = "1"

import json
import re
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np

import blas_info


# --- the data sets -------------------------------------------------------------

def _diabetes():
    from sklearn.datasets import load_diabetes
    d = load_diabetes()
    return d.data, d.target


def _friedman(which, n, noise):
    def make():
        from sklearn import datasets
        fn = {1: datasets.make_friedman1, 2: datasets.make_friedman2, 3: datasets.make_friedman3}[which]
        return fn(n_samples=n, noise=noise, random_state=which)
    return make


def _frame(df, target):
    x = df.drop(columns=[target]).to_numpy(dtype=np.float64)
    y = df[target].to_numpy(dtype=np.float64)
    keep = np.isfinite(x).all(axis=1) & np.isfinite(y)
    return x[keep], y[keep]


def _star98():
    # Share of pupils above the national maths median per school district, from
    # the district's 20 figures.
    from statsmodels.datasets import star98
    d = star98.load_pandas()
    share = d.endog["NABOVE"] / (d.endog["NABOVE"] + d.endog["NBELOW"])
    return d.exog.to_numpy(dtype=np.float64), share.to_numpy(dtype=np.float64)


def _randhie():
    # Visits to a doctor in the RAND health-insurance experiment.
    from statsmodels.datasets import randhie
    d = randhie.load_pandas()
    return d.exog.to_numpy(dtype=np.float64), d.endog.to_numpy(dtype=np.float64).ravel()


def _fair():
    # Time spent in extramarital affairs (the Fair survey), from 8 answers.
    from statsmodels.datasets import fair
    return _frame(fair.load_pandas().data, "affairs")


def _grunfeld():
    # Gross investment of 11 US firms from their value, capital and the year.
    from statsmodels.datasets import grunfeld
    df = grunfeld.load_pandas().data.copy()
    df["firm"] = df["firm"].astype("category").cat.codes
    return _frame(df, "invest")


def _engel():
    # Food expenditure of Belgian households from their income.
    from statsmodels.datasets import engel
    return _frame(engel.load_pandas().data, "foodexp")


def _co2():
    # Weekly CO2 at Mauna Loa from the date (trend and season).
    from statsmodels.datasets import co2
    df = co2.load_pandas().data.dropna()
    t = df.index.year + (df.index.dayofyear - 1) / 365.25
    return np.asarray(t, dtype=np.float64).reshape(-1, 1), df["co2"].to_numpy(dtype=np.float64)


def _modechoice():
    # Generalised travel cost of a mode of travel from the other choice figures.
    from statsmodels.datasets import modechoice
    return _frame(modechoice.load_pandas().data, "gc")


def _anes96():
    # Age of a respondent of the 1996 American National Election Study from the
    # other answers (the logarithm of the population left out: it repeats one).
    from statsmodels.datasets import anes96
    return _frame(anes96.load_pandas().data.drop(columns=["logpopul"]), "age")


def _macrodata():
    # Real private investment of the US economy per quarter from the other
    # quarterly figures (the date left out).
    from statsmodels.datasets import macrodata
    return _frame(macrodata.load_pandas().data.drop(columns=["year", "quarter"]), "realinv")


def _sunspots():
    # Yearly sunspot activity from the three years before it.
    from statsmodels.datasets import sunspots
    s = sunspots.load_pandas().data["SUNACTIVITY"].to_numpy(dtype=np.float64)
    x = np.stack([s[2:-1], s[1:-2], s[:-3]], axis=1)
    return x, s[3:]


def _ccard():
    # Average monthly credit-card expenditure from age, income and home ownership.
    from statsmodels.datasets import ccard
    return _frame(ccard.load_pandas().data, "AVGEXP")


def _regression():
    # A linear target of 8 inputs, 5 of them informative, with noise.
    from sklearn.datasets import make_regression
    return make_regression(n_samples=1500, n_features=8, n_informative=5, noise=5.0, random_state=4)


def _statecrime():
    # Violent crimes per 100,000 people in the US states from the other six figures.
    from statsmodels.datasets import statecrime
    return _frame(statecrime.load_pandas().data, "violent")


def _scotland():
    # Share of the yes vote per Scottish council area in the 1997 referendum.
    from statsmodels.datasets import scotland
    return _frame(scotland.load_pandas().data, "YES")


def _elnino():
    # December's sea surface temperature off South America from the year's
    # eleven months before it.
    from statsmodels.datasets import elnino
    return _frame(elnino.load_pandas().data.drop(columns=["YEAR"]), "DEC")


def _nile():
    # The Nile's yearly flow at Aswan from the three years before it.
    from statsmodels.datasets import nile
    s = nile.load_pandas().data["volume"].to_numpy(dtype=np.float64)
    return np.stack([s[2:-1], s[1:-2], s[:-3]], axis=1), s[3:]


def _friedman1_small():
    # Friedman #1 with fewer rows and less noise than the development set's.
    from sklearn.datasets import make_friedman1
    return make_friedman1(n_samples=400, noise=0.5, random_state=7)


def _sparse():
    # Four of ten inputs matter, linearly, with noise of standard deviation 1.
    from sklearn.datasets import make_sparse_uncorrelated
    return make_sparse_uncorrelated(n_samples=600, n_features=10, random_state=3)


def _stackloss():
    # Stack loss of an ammonia plant from its air flow, water temperature and acid
    # concentration (21 days).
    from statsmodels.datasets import stackloss
    return _frame(stackloss.load_pandas().data, "STACKLOSS")


def _copper():
    # World copper consumption from its price, an income index, the aluminium
    # price, an inventory index and the year (25 years).
    from statsmodels.datasets import copper
    return _frame(copper.load_pandas().data, "WORLDCONSUMPTION")


def _linnerud():
    # Weight of 20 men from their chin-ups, sit-ups and jumps.
    from sklearn.datasets import load_linnerud
    d = load_linnerud()
    return d.data.astype(np.float64), d.target[:, 0].astype(np.float64)


def _strikes():
    # Duration of a strike from the industrial production index of its time.
    from statsmodels.datasets import strikes
    return _frame(strikes.load_pandas().data, "duration")


def _danish():
    # Danish real money demand (log) from real income, the price deflator and
    # two interest rates, per quarter.
    from statsmodels.datasets import danish_data
    return _frame(danish_data.load_pandas().data.reset_index(drop=True), "lrm")


def _interest():
    # The German interest rate of a quarter from the date and the inflation of
    # that quarter and of the one before.
    from statsmodels.datasets import interest_inflation
    df = interest_inflation.load_pandas().data
    t = (df["year"] + (df["quarter"] - 1) / 4).to_numpy(dtype=np.float64)
    dp = df["Dp"].to_numpy(dtype=np.float64)
    r = df["R"].to_numpy(dtype=np.float64)
    return np.stack([t[1:], dp[1:], dp[:-1]], axis=1), r[1:]


def _cancer():
    # Cancer deaths of a county from its population.
    from statsmodels.datasets import cancer
    return _frame(cancer.load_pandas().data, "cancer")


def _fertility():
    # A country's fertility rate of 2010 from those of 1970, 1980, 1990 and 2000.
    from statsmodels.datasets import fertility
    return _frame(fertility.load_pandas().data[["1970", "1980", "1990", "2000", "2010"]], "2010")


def _regression_few():
    # A linear target of 20 inputs, only 3 of them informative, with strong noise.
    from sklearn.datasets import make_regression
    return make_regression(n_samples=2000, n_features=20, n_informative=3, noise=20.0, random_state=11)


def _sparse_large():
    # make_sparse_uncorrelated with more rows and inputs than the fresh set's.
    from sklearn.datasets import make_sparse_uncorrelated
    return make_sparse_uncorrelated(n_samples=2500, n_features=12, random_state=12)


def _friedman1_wide():
    # Friedman #1 with 15 inputs of noise beside its 5 and more noise on the target.
    from sklearn.datasets import make_friedman1
    return make_friedman1(n_samples=5000, n_features=20, noise=2.0, random_state=13)


def _friedman2_noisy():
    # Friedman #2 with fewer rows and more noise than the held-out set's.
    from sklearn.datasets import make_friedman2
    return make_friedman2(n_samples=1500, noise=60.0, random_state=14)


def _friedman3_small():
    # Friedman #3 with fewer rows and less noise than the development set's.
    from sklearn.datasets import make_friedman3
    return make_friedman3(n_samples=1200, noise=0.05, random_state=15)


def _scurve():
    # The position along an S-shaped surface in three dimensions from the point.
    from sklearn.datasets import make_s_curve
    return make_s_curve(n_samples=2000, noise=0.05, random_state=16)


# The shapes group: shapes of table the sets above do not cover (many inputs
# with few informative, inputs about as many as rows, many rows, a large
# offset, heavy-tailed noise, a count target, a target spanning orders of
# magnitude, repeated, constant and one-hot columns, inputs on very different
# scales). Generators of scikit-learn and numpy with fixed seeds.

def _wide_linear():
    # A linear target of 100 inputs, 10 of them informative, with noise.
    from sklearn.datasets import make_regression
    return make_regression(n_samples=1000, n_features=100, n_informative=10, noise=10.0, random_state=21)


def _friedman1_many():
    # Friedman #1 with 195 inputs of noise beside its 5.
    from sklearn.datasets import make_friedman1
    return make_friedman1(n_samples=2000, n_features=200, noise=1.0, random_state=22)


def _friedman1_square():
    # Friedman #1 with 120 inputs (115 of them noise) and 160 rows: about as
    # many inputs as training rows.
    from sklearn.datasets import make_friedman1
    return make_friedman1(n_samples=160, n_features=120, noise=0.5, random_state=23)


def _many_rows():
    # 64,000 rows of 8 uniform inputs, every one of them used: products, a sine,
    # a square and a linear term, with noise.
    rng = np.random.RandomState(24)
    x = rng.uniform(-1, 1, size=(64000, 8))
    y = (np.sin(np.pi * x[:, 0] * x[:, 1]) + 2 * (x[:, 2] - 0.5) ** 2 + x[:, 3] * x[:, 4] + 0.5 * x[:, 5]
         - 0.3 * x[:, 6] * x[:, 7] + 0.2 * rng.standard_normal(64000))
    return x, y


def _rows_160k():
    # The same function on 160,000 rows.
    rng = np.random.RandomState(34)
    x = rng.uniform(-1, 1, size=(160000, 8))
    y = (np.sin(np.pi * x[:, 0] * x[:, 1]) + 2 * (x[:, 2] - 0.5) ** 2 + x[:, 3] * x[:, 4] + 0.5 * x[:, 5]
         - 0.3 * x[:, 6] * x[:, 7] + 0.2 * rng.standard_normal(160000))
    return x, y


def _sine():
    # Two periods of a sine of one input, with noise of standard deviation 0.1.
    rng = np.random.RandomState(33)
    x = rng.uniform(0, 1, size=(2000, 1))
    return x, np.sin(12 * x[:, 0]) + 0.1 * rng.standard_normal(2000)


def _offset():
    # Friedman #1 moved by 100,000: a target whose spread is 5e-5 of its size.
    from sklearn.datasets import make_friedman1
    x, y = make_friedman1(n_samples=2000, noise=1.0, random_state=25)
    return x, y + 1e5


def _heavy_tails():
    # Friedman #1 with Student-t noise of 3 degrees of freedom in place of normal noise.
    from sklearn.datasets import make_friedman1
    x, y = make_friedman1(n_samples=3000, noise=0.0, random_state=26)
    return x, y + np.random.RandomState(26).standard_t(3, size=len(y))


def _counts():
    # Poisson counts whose log mean is a smooth function of 6 normal inputs.
    rng = np.random.RandomState(27)
    x = rng.standard_normal((4000, 6))
    lam = np.exp(0.5 + 0.4 * x[:, 0] - 0.3 * x[:, 1] + 0.25 * x[:, 2] * x[:, 3] + 0.2 * np.sin(2 * x[:, 4]))
    return x, rng.poisson(lam).astype(np.float64)


def _magnitudes():
    # A log-normal target spanning about six orders of magnitude (1e-3 .. 1e3
    # and beyond) from 5 normal inputs.
    rng = np.random.RandomState(28)
    x = rng.standard_normal((3000, 5))
    return x, np.exp(1.5 * (x[:, 0] + 0.5 * x[:, 1] * x[:, 2]) + 0.5 * x[:, 3] + 0.3 * rng.standard_normal(3000))


def _mixed_columns():
    # Friedman #1 (10 inputs) with two of its inputs repeated, a constant column
    # and a one-hot code of 6 levels that moves the target.
    from sklearn.datasets import make_friedman1
    x, y = make_friedman1(n_samples=2000, noise=1.0, random_state=29)
    level = np.random.RandomState(29).randint(0, 6, size=len(y))
    onehot = np.eye(6)[level]
    y = y + np.array([0.0, 1.0, -1.0, 2.0, 0.5, -2.0])[level]
    return np.hstack([x, x[:, :2], np.full((len(y), 1), 3.0), onehot]), y


def _scales():
    # Friedman #1 with its 10 inputs on scales from 1e-8 to 1e8, and an eleventh
    # input of noise that sits near 1.7e9 (a time in seconds).
    from sklearn.datasets import make_friedman1
    x, y = make_friedman1(n_samples=2000, noise=1.0, random_state=30)
    x = x * 10.0 ** np.linspace(-8, 8, 10)
    clock = 1.7e9 + np.random.RandomState(30).uniform(0, 3e7, size=(len(y), 1))
    return np.hstack([x, clock]), y



# The confirming group: added once the shapes group's rules were settled and run
# once, only to report.

def _peaks():
    # The "peaks" surface of two inputs on [-3, 3]^2 (three bumps and two
    # dips), with noise of standard deviation 0.3.
    rng = np.random.RandomState(51)
    x = rng.uniform(-3, 3, size=(1500, 2))
    a, b = x[:, 0], x[:, 1]
    y = (3 * (1 - a) ** 2 * np.exp(-a ** 2 - (b + 1) ** 2) - 10 * (a / 5 - a ** 3 - b ** 5) * np.exp(-a ** 2 - b ** 2)
         - np.exp(-(a + 1) ** 2 - b ** 2) / 3)
    return x, y + 0.3 * rng.standard_normal(1500)


def _interaction():
    # A product, a sine, a kink and a square of 8 normal inputs (three unused).
    rng = np.random.RandomState(52)
    x = rng.standard_normal((2500, 8))
    y = x[:, 0] * x[:, 1] + np.sin(2 * x[:, 2]) + np.abs(x[:, 3]) + 0.5 * x[:, 4] ** 2
    return x, y + 0.3 * rng.standard_normal(2500)


def _low_rank():
    # 20 inputs of effective rank 5, 10 of them informative.
    from sklearn.datasets import make_regression
    return make_regression(n_samples=1000, n_features=20, n_informative=10, effective_rank=5, noise=5.0,
                           random_state=53)


def _steps():
    # A target of steps (three levels of one input, two thresholds) with noise.
    rng = np.random.RandomState(54)
    x = rng.uniform(0, 1, size=(1200, 3))
    y = np.floor(3 * x[:, 0]) + 2.0 * (x[:, 1] > 0.5) - 1.0 * (x[:, 2] > 0.3)
    return x, y + 0.2 * rng.standard_normal(1200)


def _heart():
    # Survival after a heart transplant (days) from the patient's age and
    # whether the record is censored (statsmodels' heart, 69 patients).
    from statsmodels.datasets import heart
    return _frame(heart.load_pandas().data, "survival")


# name: (loader, hidden layers, subset)
SETS = {
    "diabetes": (_diabetes, "16", "dev"),
    "friedman1": (_friedman(1, 3000, 1.0), "64", "dev"),
    "friedman3": (_friedman(3, 3000, 0.1), "32,32", "dev"),
    "star98": (_star98, "16", "dev"),
    "grunfeld": (_grunfeld, "16", "dev"),
    "friedman2": (_friedman(2, 4000, 10.0), "32", "held-out"),
    "randhie": (_randhie, "64", "held-out"),
    "fair": (_fair, "32", "held-out"),
    "engel": (_engel, "8", "held-out"),
    "co2": (_co2, "32", "held-out"),
    "modechoice": (_modechoice, "32", "held-out"),
    "anes96": (_anes96, "16", "new"),
    "macrodata": (_macrodata, "16", "new"),
    "sunspots": (_sunspots, "16", "new"),
    "ccard": (_ccard, "8", "new"),
    "regression": (_regression, "32", "new"),
    "statecrime": (_statecrime, "8", "fresh"),
    "scotland": (_scotland, "8", "fresh"),
    "elnino": (_elnino, "8", "fresh"),
    "nile": (_nile, "8", "fresh"),
    "friedman1s": (_friedman1_small, "16", "fresh"),
    "sparse": (_sparse, "16", "fresh"),
    "stackloss": (_stackloss, "8", "unseen"),
    "copper": (_copper, "8", "unseen"),
    "linnerud": (_linnerud, "8", "unseen"),
    "strikes": (_strikes, "8", "unseen"),
    "danish": (_danish, "8", "unseen"),
    "interest": (_interest, "8", "unseen"),
    "cancer": (_cancer, "8", "unseen"),
    "fertility": (_fertility, "16", "unseen"),
    "regression20": (_regression_few, "32", "unseen"),
    "sparse12": (_sparse_large, "32", "unseen"),
    "friedman1w": (_friedman1_wide, "64", "unseen"),
    "friedman2n": (_friedman2_noisy, "32", "unseen"),
    "friedman3s": (_friedman3_small, "32", "unseen"),
    "scurve": (_scurve, "32", "unseen"),
    "wide100": (_wide_linear, "32", "shapes"),
    "friedman1x200": (_friedman1_many, "64", "shapes"),
    "square": (_friedman1_square, "16", "shapes"),
    "manyrows": (_many_rows, "64", "shapes"),
    "rows160k": (_rows_160k, "64", "shapes"),
    "sine": (_sine, "32", "shapes"),
    "offset": (_offset, "32", "shapes"),
    "heavytails": (_heavy_tails, "32", "shapes"),
    "counts": (_counts, "32", "shapes"),
    "magnitudes": (_magnitudes, "32", "shapes"),
    "mixedcols": (_mixed_columns, "32", "shapes"),
    "scales": (_scales, "32", "shapes"),
    "peaks": (_peaks, "32", "confirm"),
    "interaction": (_interaction, "32", "confirm"),
    "lowrank": (_low_rank, "16", "confirm"),
    "steps": (_steps, "32", "confirm"),
    "heart": (_heart, "8", "confirm"),
}


# --- the runs -----------------------------------------------------------------

def write_csv(path, x, y=None):
    """The rows of x, and y as the last column when given."""
    with open(path, "w") as f:
        f.write(",".join(["x%d" % i for i in range(x.shape[1])] + (["y"] if y is not None else [])) + "\n")
        for i, row in enumerate(x):
            f.write(",".join("%.17g" % v for v in row) + (",%.17g" % y[i] if y is not None else "") + "\n")


def run_fnn(fnn, kind, hidden, extra, train_csv, test_csv, model):
    cmd = [fnn, "train", kind, "--data", train_csv, "-o", model, "--threads", "1", "--quiet"]
    if kind == "mlp":
        cmd += ["--hidden", hidden]
    start = time.perf_counter()
    log = subprocess.run(cmd + extra, check=True, capture_output=True, text=True).stdout
    wall = time.perf_counter() - start
    found = re.search(r"(\d+) epochs, best epoch (\d+), ([0-9.]+) s", log)
    epochs, best, seconds = int(found.group(1)), int(found.group(2)), float(found.group(3))
    out = subprocess.run([fnn, "predict", model, "--data", test_csv], check=True, capture_output=True,
                         text=True).stdout
    pred = np.array([float(line.split(",")[0]) for line in out.splitlines() if line.strip()])
    return pred, seconds, wall, epochs, best


def run_sklearn(hidden, seed, xtr, ytr, xte):
    from sklearn.exceptions import ConvergenceWarning
    from sklearn.neural_network import MLPRegressor
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler
    est = make_pipeline(StandardScaler(), MLPRegressor(hidden_layer_sizes=hidden, max_iter=3000, random_state=seed))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        start = time.perf_counter()
        est.fit(xtr, ytr)
        seconds = time.perf_counter() - start
    return est.predict(xte), seconds


def run_torch(hidden, seed, xtr, ytr, xte):
    import torch
    torch.set_num_threads(1)
    torch.manual_seed(seed)
    start = time.perf_counter()
    mx, sx = xtr.mean(axis=0), xtr.std(axis=0)
    sx[sx == 0] = 1
    my, sy = ytr.mean(), ytr.std() or 1.0
    rng = np.random.RandomState(seed)
    order = rng.permutation(len(ytr))
    nvalid = int(round(0.15 * len(ytr)))
    va, tr = order[:nvalid], order[nvalid:]
    X = torch.tensor((xtr - mx) / sx, dtype=torch.float64)
    Y = torch.tensor((ytr - my) / sy, dtype=torch.float64).reshape(-1, 1)
    layers, nin = [], X.shape[1]
    for h in hidden:
        layers += [torch.nn.Linear(nin, h), torch.nn.ReLU()]
        nin = h
    layers.append(torch.nn.Linear(nin, 1))
    net = torch.nn.Sequential(*layers).double()
    opt = torch.optim.Adam(net.parameters(), lr=1e-3)
    loss_fn = torch.nn.MSELoss()
    Xtr, Ytr, Xva, Yva = X[tr], Y[tr], X[va], Y[va]
    best, best_state, since = float("inf"), None, 0
    for _ in range(1000):
        perm = torch.randperm(len(Xtr))
        for i in range(0, len(Xtr), 32):
            idx = perm[i:i + 32]
            opt.zero_grad()
            loss_fn(net(Xtr[idx]), Ytr[idx]).backward()
            opt.step()
        with torch.no_grad():
            v = loss_fn(net(Xva), Yva).item()
        if v < best:
            best, since = v, 0
            best_state = {k: t.clone() for k, t in net.state_dict().items()}
        else:
            since += 1
            if since >= 20:
                break
    net.load_state_dict(best_state)
    seconds = time.perf_counter() - start
    with torch.no_grad():
        pred = net(torch.tensor((xte - mx) / sx, dtype=torch.float64)).numpy().ravel() * sy + my
    return pred, seconds


def rmse(pred, y):
    return float(np.sqrt(np.mean((np.asarray(pred) - y) ** 2)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--fnn", default="build/tools/fnn/fnn")
    ap.add_argument("--seeds", type=int, default=5)
    ap.add_argument("--sets", default="all", help="all, dev, held-out, new, fresh, unseen, shapes, confirm or names, comma-separated")
    ap.add_argument("--kind", default="mlp", choices=("mlp", "rbf"))
    ap.add_argument("--fnn-options", default="", help="extra options of fnn train, one string")
    ap.add_argument("--peers", default="", help="JSON file keeping the peers' results between runs")
    ap.add_argument("--table", default="", help="also write the table (Markdown) to this file")
    args = ap.parse_args()
    print(blas_info.describe())

    subsets = {s[2] for s in SETS.values()}
    if args.sets == "all" or args.sets in subsets:
        names = [n for n, s in SETS.items() if args.sets in ("all", s[2])]
    else:
        names = args.sets.split(",")
    peers = {}
    if args.peers and os.path.exists(args.peers):
        with open(args.peers) as f:
            peers = json.load(f)
    extra = args.fnn_options.split()

    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        train_csv, test_csv = os.path.join(tmp, "train.csv"), os.path.join(tmp, "test.csv")
        model = os.path.join(tmp, "model.fnn")
        for name in names:
            load, hidden_text, subset = SETS[name]
            hidden = tuple(int(h) for h in hidden_text.split(","))
            x, y = load()
            res = {"fnn": [], "sklearn": [], "torch": [], "fnn_s": [], "fnn_wall": [], "sklearn_s": [], "torch_s": [],
                   "epochs": [], "best": []}
            for seed in range(args.seeds):
                order = np.random.RandomState(seed).permutation(len(y))
                ntest = len(y) // 4
                te, tr = order[:ntest], order[ntest:]
                write_csv(train_csv, x[tr], y[tr])
                write_csv(test_csv, x[te])
                pred, s, wall, epochs, best = run_fnn(args.fnn, args.kind, hidden_text, extra, train_csv, test_csv,
                                                      model)
                res["epochs"].append(epochs)
                res["best"].append(best)
                res["fnn"].append(rmse(pred, y[te]))
                res["fnn_s"].append(s)
                res["fnn_wall"].append(wall)
                key = "%s/%s/%d" % (name, hidden_text, seed)
                if key not in peers:
                    p1, s1 = run_sklearn(hidden, seed, x[tr], y[tr], x[te])
                    p2, s2 = run_torch(hidden, seed, x[tr], y[tr], x[te])
                    peers[key] = {"sklearn": rmse(p1, y[te]), "sklearn_s": s1, "torch": rmse(p2, y[te]), "torch_s": s2}
                    if args.peers:
                        with open(args.peers, "w") as f:
                            json.dump(peers, f, indent=1)
                for k in ("sklearn", "sklearn_s", "torch", "torch_s"):
                    res[k].append(peers[key][k])
            med = {k: float(np.median(v)) for k, v in res.items()}
            better = min(med["sklearn"], med["torch"])
            rows.append((name, subset, len(tr), x.shape[1], hidden_text, med, med["fnn"] / better,
                         med["fnn_s"] / med["sklearn_s"]))
            print("%-11s fnn %.4g  sklearn %.4g  torch %.4g  ratio %.3f  time %.3f s / %.3f s (%.2f)  [%s]  "
                  "epochs run / best kept: %s"
                  % (name, med["fnn"], med["sklearn"], med["torch"], rows[-1][6], med["fnn_s"], med["sklearn_s"],
                     rows[-1][7], " ".join("%.4g" % v for v in res["fnn"]),
                     " ".join("%d/%d" % eb for eb in zip(res["epochs"], res["best"]))), file=sys.stderr, flush=True)

    what = "fnn train %s" % args.kind + ("" if args.kind == "rbf" else " --hidden H") + (
        " " + args.fnn_options if args.fnn_options else "")
    lines = ["`%s`, %d seeds (75/25 splits), medians; one thread each." % (what, args.seeds), "",
             "| set | subset | training rows | inputs | H | fnn RMSE | scikit-learn | PyTorch | fnn / better peer "
             "| fnn fit s | fnn process s | scikit-learn fit s | PyTorch fit s | fnn / scikit-learn time "
             "| fnn epochs run / best kept |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for name, subset, ntrain, ninp, hidden_text, med, ratio, tratio in rows:
        lines.append("| %s | %s | %d | %d | %s | %.4g | %.4g | %.4g | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f "
                     "| %g / %g |"
                     % (name, subset, ntrain, ninp, hidden_text, med["fnn"], med["sklearn"], med["torch"], ratio,
                        med["fnn_s"], med["fnn_wall"], med["sklearn_s"], med["torch_s"], tratio, med["epochs"],
                        med["best"]))
    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    if args.table:
        with open(args.table, "w") as f:
            f.write(text)
    worst = max(r[6] for r in rows)
    slowest = max(r[7] for r in rows)
    print("worst RMSE ratio %.3f, slowest time ratio %.3f" % (worst, slowest))


if __name__ == "__main__":
    main()
