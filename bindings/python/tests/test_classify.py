"""Classifiers: fnn.MLPClassifier and train_mlp(task="classification") end to end,
the model card written beside a model and refused when it does not fit, the
multi-class conversion from scikit-learn, scikit-learn's parameter names, and a
scikit-learn script run with only its import changed."""

import json
import os
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest

import fnn


def clouds(n=300, classes=("plum", "apple", "sour cherry"), seed=0):
    """Points around the corners of a triangle, labelled by corner."""
    rng = np.random.default_rng(seed)
    centre = np.array([[0.0, 0.0], [3.0, 0.0], [1.5, 2.5], [1.5, -2.5]])
    k = rng.integers(0, len(classes), n)
    X = centre[k] + rng.normal(scale=0.6, size=(n, 2))
    return X, np.asarray(classes, dtype=object)[k]


def tool(*args):
    path = os.environ.get("FNN_TOOL")
    if not path:
        pytest.skip("FNN_TOOL names no fnn command")
    return subprocess.run([path, *map(str, args)], capture_output=True, text=True)


@pytest.mark.parametrize("classes", [("plum", "apple", "sour cherry"), (7, 3)], ids=["three texts", "two numbers"])
def test_a_classifier_runs_end_to_end_through_python_and_the_command(tmp_path, classes):
    X, y = clouds(classes=classes)
    if isinstance(classes[0], int):
        y = y.astype(np.int64)
    est = fnn.MLPClassifier(random_state=3).fit(X, y)
    assert list(est.classes_) == sorted(classes)
    assert est.out_activation_ == ("softmax" if len(classes) > 2 else "logistic")
    assert est.model_.noutp == (len(classes) if len(classes) > 2 else 1)
    proba = est.predict_proba(X)
    assert proba.shape == (len(X), len(classes))
    np.testing.assert_allclose(proba.sum(axis=1), 1.0, rtol=0, atol=1e-15)
    predicted = est.predict(X)
    assert (predicted == est.classes_[np.argmax(proba, axis=1)]).all()
    assert est.score(X, y) == np.mean(predicted == y) > 0.9
    assert len(est.loss_curve_) == est.n_iter_ and est.best_loss_ > 0

    path = tmp_path / "clf.fnn"
    est.save(path)
    card = json.loads((tmp_path / "clf.fnn.json").read_text())
    assert card["task"] == "classification" and card["classes"] == sorted(classes)
    assert card["training"]["seed"] == 3
    loaded = fnn.load(path)
    assert loaded.card["classes"] == sorted(classes)
    assert loaded.predict(X[:5]).tobytes() == est.model_.predict(X[:5]).tobytes()

    # The command reads the card Python wrote: the same labels and probabilities,
    # and eval's figures are those of the estimator on the same rows.
    rows = 40
    (tmp_path / "in.csv").write_text("a,b\n" + "".join(f"{a!r},{b!r}\n" for a, b in X[:rows]))
    (tmp_path / "table.csv").write_text(
        "a,b,label\n" + "".join(f"{a!r},{b!r},\"{c}\"\n" for (a, b), c in zip(X[:rows], y[:rows])))
    run = tool("predict", path, "--data", tmp_path / "in.csv")
    assert run.returncode == 0, run.stderr
    assert [line.strip('"') for line in run.stdout.splitlines()] == [str(c) for c in predicted[:rows]]
    run = tool("predict", path, "--data", tmp_path / "in.csv", "--proba")
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[0].replace('"', "").split(",") == [str(c) for c in sorted(classes)]
    assert np.array([[float(v) for v in line.split(",")] for line in lines[1:]]).tobytes() == proba[:rows].tobytes()
    run = tool("eval", path, "--data", tmp_path / "table.csv")
    assert run.returncode == 0, run.stderr
    assert f"accuracy {est.score(X[:rows], y[:rows]):.6g}" in run.stdout.splitlines()


@pytest.mark.parametrize("classes", [("b", "a"), ("b", "a", "c")])
def test_an_rbf_classifier_has_one_logit_per_class(tmp_path, classes):
    X, y = clouds(240, classes=classes, seed=5)
    est = fnn.RBFClassifier(centres=10, rate=0.05, epochs=80, seed=4).fit(X, y)
    assert est.model_.noutp == len(classes) and est.out_activation_ == "softmax"
    assert est.score(X, y) > 0.9
    np.testing.assert_allclose(est.predict_proba(X).sum(axis=1), 1.0, rtol=0, atol=1e-15)
    model = fnn.train_rbf(X, y, task="classification", centres=10, rate=0.05, epochs=80, seed=4)
    assert model.to_bytes() == est.model_.to_bytes() and model.card["classes"] == sorted(classes)
    est.save(tmp_path / "rbf.fnn")
    assert fnn.load(tmp_path / "rbf.fnn").card["probabilities"] == "softmax"


def test_train_mlp_takes_labels_with_the_commands_names(tmp_path):
    X, y = clouds(200)
    model, report = fnn.train_mlp(X, y, task="classification", hidden=(8,), epochs=80, seed=2, return_report=True)
    assert list(report["classes"]) == ["apple", "plum", "sour cherry"]
    assert model.card["probabilities"] == "softmax" and model.noutp == 3
    proba = fnn.class_probabilities(model.predict(X))
    assert np.mean(report["classes"][np.argmax(proba, axis=1)] == y) > 0.9
    model.save(tmp_path / "m.fnn")
    assert fnn.load(tmp_path / "m.fnn").card["classes"] == ["apple", "plum", "sour cherry"]
    # The same settings through the estimator give the same model.
    est = fnn.MLPClassifier((8,), max_iter=80, random_state=2, batch_size=32, n_iter_no_change=20,
                            early_stopping=True, validation_fraction=0.15).fit(X, y)
    assert est.model_.to_bytes() == model.to_bytes()


def test_a_card_that_does_not_fit_its_model_is_refused_by_name(tmp_path):
    X, y = clouds(80)
    fnn.MLPClassifier(max_iter=3, random_state=0).fit(X, y).save(tmp_path / "m.fnn")
    fnn.MLPClassifier(max_iter=4, random_state=0).fit(X, y).save(tmp_path / "other.fnn")
    card = (tmp_path / "m.fnn.json").read_text()
    edited = json.loads(card)
    edited["classes"] = ["a", "b"]
    cases = [
        (card[: len(card) // 2], "is damaged: not valid JSON"),
        ((tmp_path / "other.fnn.json").read_text(), "does not belong to"),
        (json.dumps(edited), "lists 2 classes; the model gives 3 logits"),
        (json.dumps(dict(json.loads(card), version=9)), "version 9 is not read"),
        (json.dumps({k: v for k, v in json.loads(card).items() if k != "task"}), "is damaged"),
    ]
    for text, message in cases:
        (tmp_path / "m.fnn.json").write_text(text)
        with pytest.raises(fnn.CardError, match=message) as caught:
            fnn.load(tmp_path / "m.fnn")
        assert "m.fnn.json" in str(caught.value)
    # Without a card the model loads as it is.
    os.remove(tmp_path / "m.fnn.json")
    assert fnn.load(tmp_path / "m.fnn").card is None


def test_sklearn_multi_class_classifiers_convert_to_logits_and_a_card(tmp_path):
    pytest.importorskip("sklearn")
    import warnings

    from sklearn.exceptions import ConvergenceWarning
    from sklearn.neural_network import MLPClassifier
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler

    X, y = clouds(300, classes=("c", "a", "b", "d"))
    X = np.column_stack([X, X[:, 0] * X[:, 1]])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        est = make_pipeline(StandardScaler(), MLPClassifier((9, 5), max_iter=60, random_state=0)).fit(X, y)
    model = fnn.from_sklearn(est)
    assert model.noutp == 4 and model.card["classes"] == ["a", "b", "c", "d"]
    assert model.card["probabilities"] == "softmax"
    np.testing.assert_allclose(fnn.class_probabilities(model.predict(X)), est.predict_proba(X), rtol=1e-12,
                               atol=1e-14)
    model.save(tmp_path / "four.fnn")
    assert fnn.load(tmp_path / "four.fnn").card["classes"] == ["a", "b", "c", "d"]
    (tmp_path / "in.csv").write_text("".join(",".join(repr(v) for v in row) + "\n" for row in X[:30]))
    run = tool("predict", tmp_path / "four.fnn", "--data", tmp_path / "in.csv")
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == list(est.predict(X[:30]))


@pytest.mark.parametrize("cls", [fnn.MLPRegressor, fnn.MLPClassifier])
@pytest.mark.parametrize("name, value", [
    ("solver", "lbfgs"), ("warm_start", True), ("beta_1", 0.8), ("beta_2", 0.99),
    ("epsilon", 1e-6), ("shuffle", False), ("batch_size", "all"), ("random_state", "seven"),
])
def test_scikit_learn_parameters_fnn_cannot_honour_are_refused_by_name(cls, name, value):
    X, y = clouds(40)
    if cls is fnn.MLPRegressor:
        y = X[:, 0]
    with pytest.raises(ValueError, match=name):
        cls(max_iter=2, **{name: value}).fit(X, y)
    with pytest.raises(ValueError, match="nesterovs_momentum"):
        cls(max_iter=2, solver="sgd", nesterovs_momentum=True).fit(X, y)


@pytest.mark.parametrize("cls", [fnn.MLPRegressor, fnn.MLPClassifier])
def test_a_parameter_the_solver_does_not_read_is_taken_as_scikit_learn_takes_it(cls):
    X, y = clouds(40)
    if cls is fnn.MLPRegressor:
        y = X[:, 0]
    plain = cls(max_iter=2, random_state=0).fit(X, y).model_.to_bytes()
    # Adam reads no learning_rate schedule, SGD no Adam betas: the same model.
    assert cls(max_iter=2, random_state=0, learning_rate="adaptive").fit(X, y).model_.to_bytes() == plain
    sgd = cls(max_iter=2, random_state=0, solver="sgd").fit(X, y).model_.to_bytes()
    assert cls(max_iter=2, random_state=0, solver="sgd", beta_1=0.5, epsilon=1e-3).fit(X, y).model_.to_bytes() == sgd
    # The solver that reads them still refuses what it cannot honour, and a
    # value scikit-learn does not know is refused with either.
    with pytest.raises(ValueError, match="learning_rate"):
        cls(max_iter=2, solver="sgd", learning_rate="adaptive").fit(X, y)
    with pytest.raises(ValueError, match="beta_2"):
        cls(max_iter=2, beta_2=0.99).fit(X, y)
    with pytest.raises(ValueError, match="learning_rate"):
        cls(max_iter=2, learning_rate="fast").fit(X, y)


def test_without_early_stopping_training_stops_on_the_training_loss():
    X, y = clouds(200)
    est = fnn.MLPClassifier(early_stopping=False, max_iter=2000, n_iter_no_change=5, tol=1e-3,
                            random_state=1).fit(X, y)
    assert est.n_iter_ < 2000
    curve = est.loss_curve_
    # Each of the last five epochs did not better the best before it by more than tol.
    n = len(curve)
    assert all(curve[i] >= min(curve[:i]) - 1e-3 for i in range(n - 5, n))
    assert est.best_loss_ == min(curve)
    assert fnn.MLPClassifier(early_stopping=False, max_iter=30, n_iter_no_change=0,
                             random_state=1).fit(X, y).n_iter_ == 30
    # scikit-learn's inf says the same.
    assert fnn.MLPClassifier(max_iter=30, n_iter_no_change=float("inf"), random_state=1).fit(X, y).n_iter_ == 30


def test_named_columns_are_kept_and_checked_as_scikit_learn_checks_them():
    pd = pytest.importorskip("pandas")
    X, y = clouds(120)
    frame = pd.DataFrame(X, columns=["width", "height"])
    est = fnn.MLPClassifier(max_iter=20, random_state=0).fit(frame, y)
    assert list(est.feature_names_in_) == ["width", "height"]
    assert (est.predict(frame) == est.predict(X)).all()
    with pytest.raises(ValueError, match="same order"):
        est.predict(frame[["height", "width"]])
    with pytest.raises(ValueError, match="unseen at fit time"):
        est.predict(frame.rename(columns={"width": "w"}))
    assert est._card()["inputs"] == ["width", "height"]


SCRIPT = """
import numpy as np
{imports}
from sklearn.datasets import load_iris, load_diabetes
from sklearn.model_selection import train_test_split
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

X, y = load_iris(return_X_y=True)
X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.3, random_state=0, stratify=y)
clf = make_pipeline(StandardScaler(), MLPClassifier(hidden_layer_sizes=(32,), activation="relu", alpha=1e-4,
                                                    batch_size=16, learning_rate_init=0.01, max_iter=300,
                                                    early_stopping=True, validation_fraction=0.15,
                                                    n_iter_no_change=20, random_state=1, verbose=False))
clf.fit(X_train, y_train)
net = clf[-1]
proba = clf.predict_proba(X_test)
assert proba.shape == (len(X_test), 3) and np.allclose(proba.sum(axis=1), 1)
assert list(net.classes_) == [0, 1, 2] and net.n_features_in_ == 4 and net.n_iter_ == len(net.loss_curve_)
print("classifier", clf.score(X_test, y_test))

X, y = load_diabetes(return_X_y=True)
X_train, X_test, y_train, y_test = train_test_split(X, y, random_state=0)
reg = make_pipeline(StandardScaler(), MLPRegressor(hidden_layer_sizes=(64, 32), activation="tanh", max_iter=400,
                                                   learning_rate_init=0.005, tol=1e-4, random_state=0))
reg.fit(X_train, y_train / 100)
print("regressor", reg.score(X_test, y_test / 100), reg[-1].best_loss_ is not None)
"""


def test_a_scikit_learn_script_runs_with_only_its_import_changed():
    pytest.importorskip("sklearn")
    results = {}
    for imports in ("from sklearn.neural_network import MLPClassifier, MLPRegressor",
                    "from fnn import MLPClassifier, MLPRegressor"):
        code = SCRIPT.format(imports=imports)
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
        run = subprocess.run([sys.executable, "-W", "ignore", "-c", code], capture_output=True, text=True, env=env,
                             timeout=300)
        assert run.returncode == 0, f"{imports}\n{run.stderr}"
        results[imports] = dict((w[0], float(w[1])) for w in (line.split() for line in run.stdout.splitlines()))
    fnn_result = results["from fnn import MLPClassifier, MLPRegressor"]
    assert fnn_result["classifier"] > 0.9
    assert fnn_result["regressor"] > 0.3


def test_a_classifier_takes_the_classifiers_own_defaults():
    d = fnn.MLP_CLASSIFIER_DEFAULTS
    assert (list(d["hidden"]), d["epochs"], d["decay"], d["tol"]) == ([64], 1000, 0.3, 1e-4)
    params = fnn.MLPClassifier().get_params()
    assert list(params["hidden_layer_sizes"]) == [64] and params["max_iter"] == 1000
    assert params["alpha"] is None and params["tol"] == 1e-4 and params["members"] is None
    # Regression keeps the trainer's own.
    assert fnn.MLPRegressor().get_params()["alpha"] == fnn.MLP_DEFAULTS["decay"] == 0.0

    X, y = clouds(300)
    est = fnn.MLPClassifier(random_state=1).fit(X, y)
    assert est.report_["members"] == 4 and est.n_iter_ < 1000
    model, report = fnn.train_mlp(X, y, task="classification", seed=1, return_report=True)
    assert report["members"] == 4 and model.to_bytes() == est.model_.to_bytes()
    # Two input columns: no decay and a patience of 30 when left open; given ones are taken.
    assert report["patience"] == 30 and est.report_["patience"] == 30
    assert model.to_bytes() == fnn.train_mlp(X, y, task="classification", seed=1, decay=0, patience=30).to_bytes()
    assert model.to_bytes() != fnn.train_mlp(X, y, task="classification", seed=1, decay=0.02).to_bytes()
    strong = fnn.MLPClassifier(random_state=1, alpha=0.3).fit(X, y).model_.to_bytes()
    assert strong != model.to_bytes()
    assert strong == fnn.train_mlp(X, y, task="classification", seed=1, decay=0.3).to_bytes()
    assert fnn.MLPClassifier(random_state=1, members=1, max_iter=3).fit(X, y).report_["members"] == 1
    # Up to three inputs the first layer starts from the fan-in scale, from four on as before.
    assert est.report_["fan_in_start"] is True and report["fan_in_start"] is True
    wide = np.hstack([X, X[:, ::-1]])
    assert fnn.MLPClassifier(random_state=1, max_iter=3).fit(wide[:, :3], y).report_["fan_in_start"] is True
    assert fnn.MLPClassifier(random_state=1, max_iter=3).fit(wide, y).report_["fan_in_start"] is False
    # A regression takes it for one input column.
    assert fnn.MLPRegressor(random_state=1, max_iter=3).fit(X, X[:, 0]).report_["fan_in_start"] is False
    assert fnn.MLPRegressor(random_state=1, max_iter=3).fit(X[:, :1], X[:, 1]).report_["fan_in_start"] is True
    # From 1000 training rows one network: 1300 rows less 15 % leave 1105.
    X, y = clouds(1300)
    assert fnn.MLPClassifier(random_state=1, max_iter=3).fit(X, y).report_["members"] == 1
    assert fnn.MLPClassifier(random_state=1, max_iter=3, members=2).fit(X, y).report_["members"] == 2
    # Between 500 and 1000 training rows two: 1300 rows less half leave 650.
    assert fnn.MLPClassifier(random_state=1, max_iter=3, validation_fraction=0.5).fit(X, y).report_["members"] == 2
    # Members left open fit the widest layer: 3 x 300 neurons of 999.
    X, y = clouds(300)
    assert fnn.MLPClassifier(random_state=1, max_iter=3, hidden_layer_sizes=(300,)).fit(X, y).report_["members"] == 3
    # From 10000 training rows two networks again, and beyond 2000 the decay
    # falls as 2000 / rows: 12000 rows of four inputs less 15 % leave 10200.
    X, y = clouds(12000)
    X = np.hstack([X, X[:, ::-1]])
    many = fnn.MLPClassifier(random_state=1, max_iter=1).fit(X, y).report_
    assert many["members"] == 2 and many["decay"] == pytest.approx(0.04 * 2000 / 10200, rel=1e-12)
    given = fnn.MLPClassifier(random_state=1, max_iter=1, members=1, alpha=0.04).fit(X, y).report_
    assert given["members"] == 1 and given["decay"] == 0.04


@pytest.mark.parametrize("cls", [fnn.MLPRegressor, fnn.MLPClassifier])
@pytest.mark.parametrize("name, value", [
    ("hidden_layer_sizes", (0,)), ("hidden_layer_sizes", (8, -1)), ("hidden_layer_sizes", (1000,)),
    ("hidden_layer_sizes", (2.5,)), ("hidden_layer_sizes", "ten"), ("alpha", -1.0), ("alpha", float("nan")),
    ("max_iter", 0), ("max_iter", 2.5), ("learning_rate_init", -0.01), ("tol", -1e-4), ("momentum", 1.5),
    ("n_iter_no_change", -1), ("batch_size", -3), ("batch_size", 2.5), ("validation_fraction", 1.5),
])
def test_parameters_of_the_wrong_type_or_range_raise_value_error_naming_them(cls, name, value):
    X, y = clouds(40)
    if cls is fnn.MLPRegressor:
        y = X[:, 0]
    with pytest.raises(ValueError, match=name):
        cls(**dict({"max_iter": 2}, **{name: value})).fit(X, y)


def test_a_fit_that_runs_out_of_epochs_warns_as_scikit_learn_does():
    exceptions = pytest.importorskip("sklearn.exceptions")
    X, y = clouds(200)
    with pytest.warns(exceptions.ConvergenceWarning, match=r"Maximum iterations \(3\) reached") as record:
        fnn.MLPClassifier(max_iter=3, random_state=0).fit(X, y)
    assert all(isinstance(w.message, fnn.ConvergenceWarning) for w in record
               if issubclass(w.category, exceptions.ConvergenceWarning))
    with pytest.warns(fnn.ConvergenceWarning):
        fnn.MLPRegressor(max_iter=3, random_state=0).fit(X, X[:, 0])
    # A fit its stopping rule ends, early stopping or the training loss's, does not warn.
    with warnings.catch_warnings():
        warnings.simplefilter("error", fnn.ConvergenceWarning)
        est = fnn.MLPClassifier(max_iter=1000, random_state=0).fit(X, y)
        assert est.report_["stopped_early"] and est.n_iter_ < 1000
        est = fnn.MLPRegressor(early_stopping=False, n_iter_no_change=3, tol=1e-2, max_iter=1000,
                               random_state=0).fit(X, X[:, 0])
        assert est.n_iter_ < 1000


def test_a_column_vector_target_gives_one_dimensional_predictions():
    X, _ = clouds(120)
    y = X[:, 0] * X[:, 1]
    flat = fnn.MLPRegressor(max_iter=20, random_state=0).fit(X, y)
    with pytest.warns(UserWarning, match="column-vector y"):
        column = fnn.MLPRegressor(max_iter=20, random_state=0).fit(X, y.reshape(-1, 1))
    assert column.predict(X).shape == (120,) and column.n_outputs_ == 1
    assert column.model_.to_bytes() == flat.model_.to_bytes()
    # Two columns stay two outputs.
    assert fnn.MLPRegressor(max_iter=5, random_state=0).fit(X, np.c_[y, -y]).predict(X).shape == (120, 2)


def test_column_names_that_mix_texts_and_numbers_are_refused_as_scikit_learn_refuses_them():
    pd = pytest.importorskip("pandas")
    X, y = clouds(60)
    with pytest.raises(TypeError, match=r"\['int', 'str'\]"):
        fnn.MLPClassifier(max_iter=2).fit(pd.DataFrame(X, columns=["width", 1]), y)
    # Names that are all numbers are no names, as in scikit-learn.
    est = fnn.MLPClassifier(max_iter=2).fit(pd.DataFrame(X), y)
    assert not hasattr(est, "feature_names_in_")


@pytest.mark.parametrize("members", [1, 2])
def test_coefs_and_intercepts_compute_what_the_model_computes(members):
    rng = np.random.default_rng(3)
    X = rng.normal(size=(200, 3)) * [1.0, 5.0, 0.1] + [0.0, 10.0, -1.0]
    y = np.sin(X[:, 0]) + X[:, 1]
    est = fnn.MLPRegressor(hidden_layer_sizes=(6, 5), max_iter=30, members=members, random_state=0).fit(X, y)
    assert est.n_layers_ == 4 and est.out_activation_ == "identity"
    assert [c.shape for c in est.coefs_] == [(3, 6 * members), (6 * members, 5 * members), (5 * members, 1)]
    info = est.model_.info()
    u = (X - [s["offset"] for s in info["input_scalers"]]) / [s["scale"] for s in info["input_scalers"]]
    for k, (w, b) in enumerate(zip(est.coefs_, est.intercepts_)):
        u = u @ w + b
        if k < len(est.coefs_) - 1:
            u = np.maximum(u, 0.0)
    out = info["output_scalers"][0]
    np.testing.assert_allclose(u[:, 0] * out["scale"] + out["offset"], est.predict(X), rtol=1e-12, atol=1e-12)


def test_the_card_names_the_targets_and_transforms_a_fit_took():
    pd = pytest.importorskip("pandas")
    rng = np.random.default_rng(4)
    frame = pd.DataFrame(rng.uniform(1.0, 3.0, size=(150, 3)), columns=["rooms", "area m2", "age"])
    targets = pd.DataFrame({"price": frame["rooms"] * frame["area m2"], "rent": frame["age"] + 1.0})
    est = fnn.MLPRegressor(max_iter=20, random_state=0, log=[0], sqrt=[4]).fit(frame, targets)
    card = est._card()
    assert card["inputs"] == ["rooms", "area m2", "age"] and card["outputs"] == ["price", "rent"]
    assert card["transforms"] == {"inputs": ["log", "none", "none"], "outputs": ["none", "sqrt"]}
    # A one-column frame or a Series names its target too; a plain array gives indices.
    one = fnn.MLPRegressor(max_iter=5, random_state=0)
    with pytest.warns(UserWarning, match="column-vector y"):
        one.fit(frame, targets[["rent"]])
    assert one._card()["outputs"] == ["rent"]
    assert fnn.MLPRegressor(max_iter=5).fit(frame, targets["price"])._card()["outputs"] == ["price"]
    assert fnn.MLPRegressor(max_iter=5).fit(frame, targets.values)._card()["outputs"] == ["0", "1"]
    labels = pd.Series(np.where(frame["rooms"] > 2, "big", "small"), name="size")
    assert fnn.MLPClassifier(max_iter=5).fit(frame, labels)._card()["outputs"] == ["size"]
    assert fnn.MLPClassifier(max_iter=5).fit(frame, labels.values)._card()["outputs"] == ["label"]
    # fnn.train_mlp names them the same way, for regression too.
    model = fnn.train_mlp(frame, targets["price"], epochs=3, log=[1])
    assert model.card["task"] == "regression" and model.card["inputs"] == ["rooms", "area m2", "age"]
    assert model.card["outputs"] == ["price"]
    assert model.card["transforms"] == {"inputs": ["none", "log", "none"], "outputs": ["none"]}
    assert fnn.train_mlp(frame, labels, task="classification", epochs=3).card["outputs"] == ["size"]


def test_the_command_reads_a_table_by_the_names_an_estimator_was_fitted_with(tmp_path):
    pd = pytest.importorskip("pandas")
    rng = np.random.default_rng(5)
    frame = pd.DataFrame(rng.normal(size=(120, 2)), columns=["width", "height"])
    targets = pd.DataFrame({"area": frame["width"] * 2.0, "sum": frame["width"] + frame["height"]})
    est = fnn.MLPRegressor(max_iter=30, random_state=0).fit(frame, targets)
    est.save(tmp_path / "m.fnn")
    # pandas' own table: its index first, the columns in another order, a text column besides.
    table = pd.concat([targets["sum"], frame["height"], targets["area"], frame["width"]], axis=1)
    table.insert(1, "note", "a, b")
    table.to_csv(tmp_path / "t.csv")
    run = tool("eval", tmp_path / "m.fnn", "--data", tmp_path / "t.csv")
    assert run.returncode == 0, run.stderr
    rmse = np.sqrt(np.mean((est.predict(frame) - targets.values) ** 2, axis=0))
    lines = [line for line in run.stdout.splitlines() if line.startswith("output")]
    assert [line.split()[2] for line in lines] == ["(area):", "(sum):"]
    np.testing.assert_allclose([float(line.split()[4]) for line in lines], rmse, rtol=1e-5)


def test_missing_values_of_pandas_nullable_types_are_reported_as_nan():
    pd = pytest.importorskip("pandas")
    X, labels = clouds(60)
    frame = pd.DataFrame(X, columns=["width", "height"]).astype("Float64")
    holed = frame.mask(frame["width"] > 2.5)
    values = pd.Series(X[:, 0]).astype("Float64")
    cases = [
        (lambda: fnn.MLPRegressor(max_iter=2).fit(holed, X[:, 0]), "Input X contains NaN"),
        (lambda: fnn.MLPRegressor(max_iter=2).fit(frame, values.mask(values > 2.5)), "Input y contains NaN"),
        (lambda: fnn.MLPClassifier(max_iter=2).fit(X, pd.Series(labels).mask(X[:, 0] > 2.5)),
         "Input y contains NaN"),
        (lambda: fnn.MLPClassifier(max_iter=2).fit(X, pd.Series((X[:, 0] > 1).astype(int)).astype("Int64")
                                                   .mask(X[:, 0] > 2.5)), "Input y contains NaN"),
        (lambda: fnn.MLPRegressor(max_iter=2).fit(frame, X[:, 0]).predict(holed), "Input X contains NaN"),
    ]
    for fit, message in cases:
        with pytest.raises(ValueError, match=message):
            fit()
    # Without a missing value a nullable frame trains as its floats do.
    assert (fnn.MLPRegressor(max_iter=5, random_state=0).fit(frame, values).model_.to_bytes()
            == fnn.MLPRegressor(max_iter=5, random_state=0).fit(X, X[:, 0]).model_.to_bytes())


def test_a_batch_larger_than_the_rows_is_clipped_with_scikit_learns_warning():
    X, y = clouds(50)
    with pytest.warns(UserWarning, match="batch_size"):
        est = fnn.MLPRegressor(batch_size=500, max_iter=3, random_state=0).fit(X, X[:, 0])
    same = fnn.MLPRegressor(batch_size=50, max_iter=3, random_state=0).fit(X, X[:, 0])
    assert est.model_.to_bytes() == same.model_.to_bytes()
