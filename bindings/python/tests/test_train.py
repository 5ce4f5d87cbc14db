"""Training from Python: the trainer of `fnn train` with its option names and
defaults, progress and stopping, errors, and the scikit-learn-style estimators."""

import os
import pathlib
import signal
import subprocess
import sys
import threading
import warnings

import numpy as np
import pytest

import fnn


def table(seed=0, n=160):
    rng = np.random.default_rng(seed)
    X = rng.uniform(0.5, 3.0, size=(n, 3))
    y = np.c_[np.log(X[:, 0]) * X[:, 1] + 0.1 * rng.normal(size=n), np.exp(X[:, 2] / 3) + X[:, 0]]
    return X, y


def write_csv(path, X, y):
    rows = np.c_[X, y]
    with open(path, "w") as f:
        f.write(",".join([f"x{i}" for i in range(X.shape[1])] + [f"y{j}" for j in range(y.shape[1])]) + "\n")
        for row in rows:
            f.write(",".join(repr(float(v)) for v in row) + "\n")
    return path


@pytest.fixture(scope="module")
def tool():
    path = os.environ.get("FNN_TOOL")
    if not path:
        pytest.skip("FNN_TOOL names no fnn command")
    return path


# (kind, Python options, the same options as fnn train flags)
CLI_CASES = [
    ("mlp", {}, []),
    ("mlp", dict(hidden=(5, 3), activation="tanh", epochs=25, batch=8, rate=0.01, seed=7, valid=0.2,
                 loss="huber", loss_param=0.5, log=[0, -1], optimizer="sgd", momentum=0.5, max_norm=3.0),
     ["--hidden", "5,3", "--activation", "tanh", "--epochs", "25", "--batch", "8", "--rate", "0.01", "--seed", "7",
      "--valid", "0.2", "--loss", "huber", "--loss-param", "0.5", "--log", "x0,y1", "--optimizer", "sgd",
      "--momentum", "0.5", "--max-norm", "3"]),
    ("rbf", {}, []),
    ("rbf", dict(centres=7, normalized=False, linear=True, width_method=2, adapt_width=False, epochs=15, seed=3,
                 sqrt=[1], decay=0.1),
     ["--centres", "7", "--normalized", "no", "--linear", "yes", "--width-method", "2", "--adapt-width", "no",
      "--epochs", "15", "--seed", "3", "--sqrt", "x1", "--decay", "0.1"]),
]


@pytest.mark.parametrize("kind, options, flags", CLI_CASES)
def test_python_training_gives_the_bytes_fnn_train_writes(tool, tmp_path, kind, options, flags):
    X, y = table()
    csv = write_csv(tmp_path / "t.csv", X, y)
    out = tmp_path / "m.fnn"
    subprocess.run([tool, "train", kind, "--data", str(csv), "--outputs", "y0,y1", "-o", str(out), "--quiet"]
                   + flags, check=True, capture_output=True)
    trainer = fnn.train_mlp if kind == "mlp" else fnn.train_rbf
    model = trainer(X, y, **options)
    assert model.to_bytes() == out.read_bytes()[4:]


def test_training_is_deterministic_and_independent_of_threads():
    X, y = table(1)
    a = fnn.train_mlp(X, y, hidden=[6], epochs=10, seed=5)
    b = fnn.train_mlp(X, y, hidden=[6], epochs=10, seed=5, threads=3)
    c = fnn.train_mlp(X, y, hidden=[6], epochs=10, seed=6)
    assert a.to_bytes() == b.to_bytes() != c.to_bytes()


def test_trainings_in_threads_run_at_once_and_give_the_bytes_each_gives_alone():
    X, y = table(4)
    jobs = [(fnn.train_mlp, dict(hidden=[6], epochs=8, seed=11, loss="huber", loss_param=0.5)),
            (fnn.train_rbf, dict(centres=8, epochs=8, seed=12, loss="absolute", decay=0.05)),
            (fnn.train_mlp, dict(hidden=[5, 4], epochs=8, seed=13, optimizer="sgd", rate=0.02, threads=2))]
    alone = [trainer(X, y, **options).to_bytes() for trainer, options in jobs]

    # Each training's first epoch waits until every other training has finished
    # an epoch too: only trainings that run at the same time get past it.
    started = [threading.Event() for _ in jobs]
    together = [None] * len(jobs)
    errors = []

    def run(i):
        trainer, options = jobs[i]

        def meet(p):
            if p["epoch"] == 1:
                started[i].set()
                if not all(e.wait(timeout=30) for e in started):
                    raise RuntimeError("the trainings did not run at once")
            return True

        try:
            together[i] = trainer(X, y, progress=meet, **options).to_bytes()
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert together == alone
    assert len(set(alone)) == len(alone)


def test_cross_validation_with_threads_gives_the_scores_of_one_job():
    pytest.importorskip("sklearn")
    from joblib import parallel_backend
    from sklearn.model_selection import cross_val_score

    X, y = table(8)
    est = fnn.MLPRegressor(hidden_layer_sizes=(6,), max_iter=10)
    one = cross_val_score(est, X, y[:, 0], cv=4)
    with parallel_backend("threading"):
        four = cross_val_score(est, X, y[:, 0], cv=4, n_jobs=4)
    assert np.array_equal(one, four)


def test_a_trained_model_fits_and_takes_raw_values():
    X, y = table(2, n=400)
    model = fnn.train_mlp(X, y[:, 1], hidden=[16], epochs=150, rate=0.01)
    pred = model.predict(X)[:, 0]
    assert 1 - np.mean((pred - y[:, 1]) ** 2) / np.var(y[:, 1]) > 0.95
    scalers = fnn.train_rbf(X, y, log=[-1], epochs=2).info()["output_scalers"]
    assert [s["transform"] for s in scalers] == ["identity", "log"]


def test_progress_is_reported_every_epoch_and_can_stop_training():
    X, y = table(3)
    seen = []
    model, report = fnn.train_mlp(X, y, epochs=30, patience=0, return_report=True,
                                  progress=lambda p: seen.append(p) or p["epoch"] < 4)
    assert [p["epoch"] for p in seen] == [1, 2, 3, 4]
    assert report["epochs"] == 4 and report["stopped_early"]
    assert isinstance(model, fnn.Model)

    def fail(p):
        raise RuntimeError("stop here")

    with pytest.raises(RuntimeError, match="stop here"):
        fnn.train_rbf(X, y, progress=fail)


def _rows_for_a_long_stage(n=50000):
    rng = np.random.default_rng(4)
    X = rng.normal(size=(n, 8))
    return X, X.sum(axis=1)


def _epochs_seen_through(monkeypatch, seen):
    """Puts the epochs the estimators' trainings report in seen, through a
    function named epoch_reported around their progress function."""
    from fnn import _estimators
    train = _estimators._train

    def watched(kind, X, y, progress, return_report, options):
        def epoch_reported(p):
            seen.append(p["epoch"])
            return progress(p)
        return train(kind, X, y, epoch_reported, return_report, options)

    monkeypatch.setattr(_estimators, "_train", watched)


# Each call runs a first stage of several seconds: k-means placing 300 centres
# among 50,000 rows, or one epoch of 200,000 rows through two layers of 256.
_LONG_FIRST_STAGES = {
    "train_rbf": lambda X, y, progress: fnn.train_rbf(X, y, centres=300, epochs=1, progress=progress),
    "RBFRegressor": lambda X, y, progress: fnn.RBFRegressor(centres=300, epochs=1).fit(X, y),
    "RBFClassifier": lambda X, y, progress: fnn.RBFClassifier(centres=300, epochs=1).fit(X, y > 0),
    "train_mlp": lambda X, y, progress: fnn.train_mlp(np.tile(X, (4, 1)), np.tile(y, 4), hidden=[256, 256],
                                                      epochs=1, members=1, batch=32, progress=progress),
}


@pytest.mark.skipif(sys.platform == "win32", reason="SIGINT is sent with os.kill")
@pytest.mark.parametrize("call", sorted(_LONG_FIRST_STAGES))
def test_ctrl_c_during_the_first_stage_raises_keyboard_interrupt_before_it_ends(call, monkeypatch):
    # A Ctrl-C while k-means places an RBF network's centres (or while an MLP's
    # first epoch runs) stops the C++ trainer there, before its next pass or
    # batch, and raises KeyboardInterrupt. The handler runs while the trainer
    # runs, not once an epoch is reported (where Python would run it on entering
    # the progress function, were the signal seen only then), and no epoch is
    # reported at all.
    X, y = _rows_for_a_long_stage()
    seen, noticed = [], []

    def epoch_reported(p):
        seen.append(p["epoch"])

    def on_sigint(signum, frame):
        names = []
        while frame is not None:
            names.append(frame.f_code.co_name)
            frame = frame.f_back
        noticed.append(names)
        raise KeyboardInterrupt

    _epochs_seen_through(monkeypatch, seen)
    previous = signal.signal(signal.SIGINT, on_sigint)
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    try:
        with pytest.raises(KeyboardInterrupt):
            timer.start()
            _LONG_FIRST_STAGES[call](X, y, epoch_reported)
    finally:
        timer.cancel()
        timer.join()
        signal.signal(signal.SIGINT, previous)
    assert len(noticed) == 1
    assert "epoch_reported" not in noticed[0]
    assert seen == []


def test_the_progress_bar_writes_epochs(capsys):
    X, y = table(4)
    fnn.train_mlp(X, y, epochs=3, progress=True)
    err = capsys.readouterr().err
    assert "3/3" in err or "epoch 3/3" in err
    assert "6/6" in err or ("member 2/2  epoch 3/3" in err and " s left" in err)


class FakeBar:
    """The methods of a tqdm bar that training uses."""

    def __init__(self, total=None):
        self.total, self.n, self.postfix = total, 0, None

    def update(self, n=1):
        self.n += n

    def set_postfix(self, **values):
        self.postfix = values


def test_a_tqdm_style_bar_advances_one_step_per_epoch():
    X, y = table(4)
    bar = FakeBar()
    _, report = fnn.train_rbf(X, y, epochs=7, patience=0, progress=bar, return_report=True)
    assert (bar.total, bar.n) == (7, report["epochs"]) == (7, 7)
    assert set(bar.postfix) == {"train", "valid"} and float(bar.postfix["train"]) > 0
    sized = FakeBar(total=50)
    fnn.train_mlp(X, y, epochs=3, members=1, progress=sized)
    assert (sized.total, sized.n) == (50, 3)
    # Each ensemble member runs its epochs: the bar's total counts them all.
    bar = FakeBar()
    _, report = fnn.train_mlp(X, y, epochs=3, patience=0, members=3, progress=bar, return_report=True)
    assert (bar.total, bar.n, report["members"]) == (9, 9, 3)
    with pytest.raises(TypeError, match="tqdm-style bar"):
        fnn.train_mlp(X, y, epochs=1, progress="yes")


@pytest.mark.parametrize("call, error, message", [
    (lambda X, y: fnn.train_mlp(X, y, hiden=3), TypeError, "unknown option hiden"),
    (lambda X, y: fnn.train_mlp(X, y, epochs=2.5), TypeError, "whole number"),
    (lambda X, y: fnn.train_mlp(X, y, epochs=2.5), ValueError, "option epochs takes a whole number"),
    (lambda X, y: fnn.train_mlp(X, y, rate="fast"), ValueError, "option rate takes a number"),
    (lambda X, y: fnn.train_mlp(X, y, hidden=2.5), ValueError, "option hidden takes a whole number or a sequence"),
    (lambda X, y: fnn.train_mlp(X, y, hidden="8,abc"), ValueError, "option hidden: '8,abc' is not a comma"),
    # Whole numbers beyond a C int are refused by name, not by a failed conversion.
    (lambda X, y: fnn.train_mlp(X, y, epochs=2 ** 31), ValueError, r"option epochs: 2147483648 is out of range"),
    (lambda X, y: fnn.train_mlp(X, y, batch=1e300), ValueError, r"option batch: 1\d+ is out of range"),
    (lambda X, y: fnn.train_mlp(X, y, hidden=10 ** 12), ValueError, "option hidden: 1000000000000 is out"),
    (lambda X, y: fnn.train_mlp(X, y, activation=2 ** 40), ValueError, "option activation: 1099511627776 is out"),
    (lambda X, y: fnn.train_rbf(X, y, width_method=-2 ** 33), ValueError, "option width_method: -8589934592 is out"),
    (lambda X, y: fnn.train_mlp(X, y, loss="cubic"), ValueError, "cubic"),
    (lambda X, y: fnn.train_mlp(X, y, activation="gelu"), ValueError, "gelu"),
    (lambda X, y: fnn.train_rbf(X, y, centres=1), fnn.TrainError, "centres must lie in 2 .. 999"),
    (lambda X, y: fnn.train_mlp(X, y, hidden=[1000]), fnn.TrainError, "1 .. 999 neurons"),
    (lambda X, y: fnn.train_mlp(X[:5], y), ValueError, "5 rows and y 160"),
    (lambda X, y: fnn.train_mlp(np.where(X == X[7, 1], np.nan, X), y), fnn.TrainError, "row 7, input 1 is not finite"),
    (lambda X, y: fnn.train_mlp(X, y, log=[0], sqrt=[0]), ValueError, "two transforms"),
    # A run whose last step leaves finite weights with an infinite loss, without
    # validation rows to catch it, and the estimators that train the same way.
    (lambda X, y: fnn.train_mlp(X, y, rate=1e200, epochs=1, batch=1000, valid=0), fnn.TrainError, "diverged at epoch 1"),
    (lambda X, y: fnn.train_rbf(X, y, rate=1e200, epochs=1, batch=1000, valid=0), fnn.TrainError, "diverged at epoch 1"),
    (lambda X, y: fnn.MLPRegressor(learning_rate_init=1e200, max_iter=1, batch_size=1000, early_stopping=False).fit(X, y), fnn.TrainError, "diverged"),
    (lambda X, y: fnn.RBFRegressor(rate=1e200, epochs=1, batch=1000, valid=0).fit(X, y), fnn.TrainError, "diverged"),
])
def test_bad_options_and_data_are_refused_with_a_reason(call, error, message):
    X, y = table()
    with pytest.raises(error, match=message):
        call(X, y)


def test_rbf_estimator_parameters_are_the_trainers_options_with_its_defaults():
    params = fnn.RBFRegressor().get_params()
    assert set(params) - {"log", "sqrt", "verbose"} == set(fnn.RBF_DEFAULTS)
    assert all(params[k] == v for k, v in fnn.RBF_DEFAULTS.items())


def test_estimators_follow_the_estimator_conventions():
    X, y = table(5)
    est = fnn.MLPRegressor(hidden_layer_sizes=(8,), max_iter=20, random_state=1)
    with pytest.raises(fnn.NotFittedError):
        est.predict(X)
    assert est.set_params(max_iter=25) is est and est.get_params()["max_iter"] == 25
    with pytest.raises(ValueError, match="invalid parameter"):
        est.set_params(max_iters=3)
    assert est.fit(X, y[:, 0]) is est
    assert est.predict(X).shape == (160,) and est.n_features_in_ == 3 and len(est.loss_curve_) == est.n_iter_
    assert est.predict(X).tobytes() == fnn.train_mlp(X, y[:, 0], hidden=(8,), epochs=25).predict(X)[:, 0].tobytes()
    two = fnn.RBFRegressor(epochs=5).fit(X, y)
    assert two.predict(X).shape == (160, 2)
    assert repr(est) == "MLPRegressor(hidden_layer_sizes=(8,), max_iter=25, random_state=1)"


def test_estimators_work_with_scikit_learn():
    pytest.importorskip("sklearn")
    from sklearn.base import clone
    from sklearn.metrics import r2_score
    from sklearn.model_selection import GridSearchCV, cross_val_score
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler

    X, y = table(6)
    est = fnn.RBFRegressor(centres=10, epochs=20)
    copy = clone(est)
    assert copy is not est and copy.get_params() == est.get_params()
    scores = cross_val_score(make_pipeline(StandardScaler(), est), X, y[:, 1], cv=3)
    assert scores.shape == (3,) and np.all(scores > 0.5)
    fitted = est.fit(X, y)
    assert fitted.score(X, y) == pytest.approx(r2_score(y, fitted.predict(X)), rel=1e-12)
    search = GridSearchCV(fnn.MLPRegressor(max_iter=10), {"hidden_layer_sizes": [(4,), (8,)]}, cv=2).fit(X, y[:, 0])
    assert search.best_params_["hidden_layer_sizes"] in [(4,), (8,)]


@pytest.mark.parametrize("cls", [fnn.MLPRegressor, fnn.RBFRegressor, fnn.MLPClassifier, fnn.RBFClassifier])
def test_estimators_pass_scikit_learns_estimator_checks(cls):
    pytest.importorskip("sklearn")
    from sklearn.exceptions import SkipTestWarning
    from sklearn.utils.estimator_checks import check_estimator

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", SkipTestWarning)   # the checks that need pandas
        check_estimator(cls())   # raises on the first convention not followed


@pytest.mark.parametrize("call, error, message", [
    (lambda est, X, y: est.fit(np.where(X == X[3, 2], np.nan, X), y), ValueError, "contains NaN or infinity"),
    (lambda est, X, y: est.fit(X, np.where(y == y[4], np.inf, y)), ValueError, "y contains infinity"),
    (lambda est, X, y: est.fit(X[:1], y[:1]), ValueError, "1 sample"),
    (lambda est, X, y: est.fit(X, y[:-1]), ValueError, "160 rows and y 159"),
    (lambda est, X, y: est.fit(X + 0j, y), ValueError, "Complex data"),
    (lambda est, X, y: est.fit(X, y).predict(X[0]), ValueError, "Reshape your data"),
    (lambda est, X, y: est.fit(X, y).predict(X[:, :2]), ValueError, "X has 2 features, but MLPRegressor is expecting 3"),
    (lambda est, X, y: est.fit(X, y).predict(np.where(X == X[0, 0], np.inf, X)), ValueError, "NaN or infinity"),
])
def test_estimators_check_their_inputs_before_training(call, error, message):
    X, y = table(7)
    with pytest.raises(error, match=message):
        call(fnn.MLPRegressor(max_iter=2), X, y[:, 0])


def test_the_package_imports_and_trains_without_scikit_learn_and_torch():
    code = ("import sys; sys.modules['sklearn'] = None; sys.modules['torch'] = None\n"
            "import numpy as np, fnn\n"
            "X = np.random.default_rng(0).normal(size=(50, 2)); y = X.sum(axis=1)\n"
            "print(fnn.MLPRegressor(max_iter=3).fit(X, y).predict(X).shape)\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, check=True)
    assert out.stdout.strip() == "(50,)"


def test_a_run_that_never_improved_warns():
    X, y = table(3)
    with pytest.warns(fnn.NoImprovementWarning, match="no epoch improved on the starting weights"):
        _, report = fnn.train_mlp(X, y, rate=1000, return_report=True)
    assert report["best_epoch"] == 0
    # An RBF network as built already predicts: the warning says that it is kept.
    with pytest.warns(fnn.NoImprovementWarning, match="no epoch improved on the network as built"):
        _, report = fnn.train_rbf(X, y, rate=1000, return_report=True)
    assert report["best_epoch"] == 0
    # One member of four kept its starting weights, three learnt: the warning
    # says how many, not that the model is untrained.
    grid = np.array([[1 + (r % 10) * 0.3, 1 + (r // 10) * 0.4] for r in range(60)])
    with pytest.warns(fnn.NoImprovementWarning, match="1 of the 4 ensemble members kept their starting weights") as w:
        _, report = fnn.train_mlp(grid, grid[:, 0] + 2 * grid[:, 1], members=4, rate=5, epochs=100, seed=2,
                                  return_report=True)
    assert (report["untrained_members"], report["members"], report["best_epoch"]) == (1, 4, 0)
    assert not any("untrained weights" in str(x.message) for x in w)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        _, report = fnn.train_mlp(X, y, epochs=20, return_report=True)
    assert report["untrained_members"] == 0


def test_a_regression_of_few_batches_an_epoch_waits_longer_unless_told():
    # 160 rows less 15 % leave 136 training rows, 5 batches of 32 an epoch:
    # the trainer waits 20 * 256 / 25 epochs, rounded up, unless given a patience.
    X, y = table(2)
    for given, patience in ((None, 205), (20, 20), (7, 7)):
        est = fnn.MLPRegressor((8,), members=1, n_iter_no_change=given, random_state=3).fit(X, y[:, 0])
        report = est.report_
        assert report["stopped_early"], given
        assert report["epochs"] - report["best_epoch"] == patience, given
    # fnn.train_mlp without patience takes the same and gives the estimator's bytes.
    model = fnn.train_mlp(X, y[:, 0], hidden=(8,), members=1, seed=3)
    assert model.to_bytes() == est.set_params(n_iter_no_change=None).fit(X, y[:, 0]).model_.to_bytes()


def test_a_smooth_regression_of_few_inputs_trains_one_network_longer_unless_told():
    # 700 rows of three inputs less 15 % leave 595 training rows, 17 batches of
    # 37 an epoch: one network that waits 60 epochs, unless members or the
    # patience are given.
    X, y = table(4, n=700)
    est = fnn.MLPRegressor((8,), random_state=3, max_iter=300).fit(X, y[:, 0])
    assert est.get_params()["members"] is None
    report = est.report_
    assert report["members"] == 1
    assert report["epochs"] == 300 or report["epochs"] - report["best_epoch"] == 60
    model = fnn.train_mlp(X, y[:, 0], hidden=(8,), seed=3, epochs=300)
    assert model.to_bytes() == est.model_.to_bytes()
    assert fnn.MLPRegressor((8,), random_state=3, max_iter=300, members=2).fit(X, y[:, 0]).report_["members"] == 2
    told = fnn.MLPRegressor((8,), random_state=3, max_iter=300, n_iter_no_change=20).fit(X, y[:, 0]).report_
    assert told["members"] == 1 and told["epochs"] - told["best_epoch"] == 20
    # Five inputs keep two networks and the patience of 20.
    X5 = np.c_[X, X[:, :2] ** 2]
    assert fnn.MLPRegressor((8,), random_state=3, max_iter=300).fit(X5, y[:, 0]).report_["members"] == 2
    five = fnn.MLPRegressor((8,), random_state=3, max_iter=300, members=1).fit(X5, y[:, 0]).report_
    assert five["epochs"] - five["best_epoch"] == 20
