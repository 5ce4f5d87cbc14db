"""fnn.from_sklearn: outputs equal to scikit-learn's on many random models, and
refusals that name the step and the reason."""

import warnings
import zlib

import numpy as np
import pytest

import fnn
from conftest import assert_same_outputs, c_predict

sklearn = pytest.importorskip("sklearn")
from sklearn.compose import TransformedTargetRegressor  # noqa: E402
from sklearn.exceptions import ConvergenceWarning  # noqa: E402
from sklearn.neural_network import MLPClassifier, MLPRegressor  # noqa: E402
from sklearn.pipeline import make_pipeline  # noqa: E402
from sklearn.preprocessing import MinMaxScaler, PolynomialFeatures, StandardScaler  # noqa: E402


@pytest.fixture(autouse=True)
def quiet():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        yield


def data(rng, n=120, ninp=4, noutp=1):
    X = rng.normal(size=(n, ninp)) * rng.uniform(0.5, 20, ninp) + rng.normal(scale=5, size=ninp)
    W = rng.normal(size=(ninp, noutp))
    Y = np.tanh(X @ W / 10) * 3 + 0.5 * (X[:, :1] / 10) ** 2
    return X, Y[:, 0] if noutp == 1 else Y


SCALERS = {
    "none": lambda: None,
    "standard": StandardScaler,
    "standard-no-mean": lambda: StandardScaler(with_mean=False),
    "minmax": MinMaxScaler,
    "minmax-range": lambda: MinMaxScaler(feature_range=(-2.0, 3.0)),
}


@pytest.mark.parametrize("scaler", sorted(SCALERS))
@pytest.mark.parametrize("activation", ["relu", "tanh", "logistic", "identity"])
def test_regressors_predict_what_sklearn_predicts(activation, scaler):
    rng = np.random.default_rng(zlib.crc32(f"{activation}/{scaler}".encode()))
    for trial in range(6):
        ninp, noutp = int(rng.integers(1, 6)), int(rng.integers(1, 4))
        layers = tuple(int(rng.integers(1, 12)) for _ in range(int(rng.integers(1, 6))))
        X, Y = data(rng, ninp=ninp, noutp=noutp)
        net = MLPRegressor(layers, activation=activation, max_iter=int(rng.integers(1, 30)),
                           random_state=int(rng.integers(1000)))
        made = SCALERS[scaler]()
        est = make_pipeline(made, net) if made is not None else net
        est.fit(X, Y)
        model = fnn.from_sklearn(est)
        assert (model.ninp, model.noutp) == (ninp, noutp)
        X_test = X[:40] + rng.normal(size=(40, ninp))
        assert_same_outputs(model.predict(X_test), est.predict(X_test))


def test_scaler_becomes_the_input_scalers():
    rng = np.random.default_rng(3)
    X, y = data(rng)
    est = make_pipeline(StandardScaler(), MLPRegressor((3,), max_iter=5)).fit(X, y)
    scalers = fnn.from_sklearn(est).info()["input_scalers"]
    np.testing.assert_array_equal([s["offset"] for s in scalers], est[0].mean_)
    np.testing.assert_array_equal([s["scale"] for s in scalers], est[0].scale_)


@pytest.mark.parametrize("shift, spread, scalers_hold_it", [
    (5.0, 2.0, True),       # min_ near the range: the scaler records
    (-3.0e5, 1.0, False),   # min_ far outside it: an exact linear first layer
    (2.0e5, 0.25, False),
])
def test_a_minmax_scaler_far_from_zero_still_gives_sklearns_outputs(shift, spread, scalers_hold_it):
    rng = np.random.default_rng(8)
    X = shift + rng.uniform(size=(200, 3)) * spread * np.array([1.0, 3.0, 0.5])
    y = (X[:, 0] - X[:, 1]) / spread + np.sin((X[:, 2] - shift) / spread)
    est = make_pipeline(MinMaxScaler(feature_range=(-1.0, 2.0)),
                        MLPRegressor((8, 8), activation="tanh", max_iter=30, random_state=0)).fit(X, y)
    model = fnn.from_sklearn(est)
    info = model.info()
    assert info["nlayer"] == (3 if scalers_hold_it else 4)
    assert any(s["offset"] != 0.0 for s in info["input_scalers"]) == scalers_hold_it
    X_test = X + rng.normal(scale=0.1 * spread, size=X.shape)
    assert_same_outputs(model.predict(X_test), est.predict(X_test))


@pytest.mark.parametrize("activation", ["relu", "tanh", "logistic", "identity"])
def test_two_class_and_multilabel_classifiers_give_the_probabilities(activation):
    rng = np.random.default_rng(zlib.crc32(activation.encode()))
    for trial in range(4):
        ninp = int(rng.integers(1, 6))
        layers = tuple(int(rng.integers(1, 10)) for _ in range(int(rng.integers(1, 5))))
        X, Y = data(rng, ninp=ninp, noutp=3)
        made = SCALERS[sorted(SCALERS)[trial % len(SCALERS)]]()
        net = MLPClassifier(layers, activation=activation, max_iter=int(rng.integers(1, 25)), random_state=trial)
        two = (make_pipeline(made, net) if made is not None else net).fit(X, Y[:, 0] > np.median(Y[:, 0]))
        X_test = X[:40] + rng.normal(size=(40, ninp))
        assert_same_outputs(fnn.from_sklearn(two).predict(X_test)[:, 0], two.predict_proba(X_test)[:, 1])
        labels = MLPClassifier(layers, activation=activation, max_iter=20, random_state=trial).fit(X, Y > 0)
        assert_same_outputs(fnn.from_sklearn(labels).predict(X_test), labels.predict_proba(X_test))


@pytest.mark.parametrize("noutp", [1, 3])
def test_a_standardised_target_becomes_the_output_scalers(noutp):
    rng = np.random.default_rng(12 + noutp)
    for trial, scaler in enumerate(["none", "standard", "minmax"]):
        X, Y = data(rng, ninp=3, noutp=noutp)
        Y = 1000.0 + 50.0 * Y
        made = SCALERS[scaler]()
        net = MLPRegressor((7, 5), activation="tanh", max_iter=20, random_state=trial)
        est = TransformedTargetRegressor(make_pipeline(made, net) if made is not None else net,
                                         transformer=StandardScaler(with_mean=trial != 1)).fit(X, Y)
        model = fnn.from_sklearn(est)
        scalers = model.info()["output_scalers"]
        np.testing.assert_array_equal([s["scale"] for s in scalers], est.transformer_.scale_)
        assert_same_outputs(model.predict(X), est.predict(X))


def test_a_network_fitted_in_float32_converts_to_its_float64_outputs():
    rng = np.random.default_rng(14)
    X, Y = data(rng, ninp=4, noutp=2)
    est = make_pipeline(StandardScaler(), MLPRegressor((9, 6), activation="logistic", max_iter=20,
                                                       random_state=1)).fit(X.astype(np.float32), Y)
    assert est[-1].coefs_[0].dtype == np.float32
    assert_same_outputs(fnn.from_sklearn(est).predict(X), est.predict(X))


def test_converted_models_survive_a_model_file(tmp_path):
    rng = np.random.default_rng(2)
    X, y = data(rng)
    est = make_pipeline(MinMaxScaler(), MLPRegressor((5, 5), activation="tanh", max_iter=10)).fit(X, y)
    fnn.from_sklearn(est).save(tmp_path / "m.fnn")
    assert_same_outputs(fnn.load(tmp_path / "m.fnn").predict(X), est.predict(X))


def test_a_converted_pipeline_gives_the_c_library_the_same_bits(clib, tmp_path):
    rng = np.random.default_rng(15)
    X, Y = data(rng, ninp=5, noutp=2)
    est = TransformedTargetRegressor(make_pipeline(StandardScaler(), MLPRegressor((12, 6), max_iter=30)),
                                     transformer=StandardScaler()).fit(X, Y)
    path = tmp_path / "pipeline.fnn"
    fnn.from_sklearn(est).save(path)
    c_y, status = c_predict(clib, path, X, 2)
    assert not status.any()
    assert fnn.load(path).predict(X, threads=3).tobytes() == c_y.tobytes()
    assert_same_outputs(c_y, est.predict(X))


def refused_models():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        return refused_models_fitted()


def refused_models_fitted():
    rng = np.random.default_rng(4)
    X, Y = data(rng, noutp=2)
    return [
        ("two scalers", make_pipeline(StandardScaler(), MinMaxScaler(), MLPRegressor((3,), max_iter=5)).fit(X, Y),
         "only one scaler"),
        ("other step", make_pipeline(PolynomialFeatures(), MLPRegressor((3,), max_iter=5)).fit(X, Y),
         "PolynomialFeatures is not supported"),
        ("clip", make_pipeline(MinMaxScaler(clip=True), MLPRegressor((3,), max_iter=5)).fit(X, Y), "clip=True"),
        ("not fitted", MLPRegressor((3,)), "not fitted"),
        ("other model", StandardScaler().fit(X), "StandardScaler is not supported"),
        ("log target", TransformedTargetRegressor(MLPRegressor((3,), max_iter=5), func=np.log1p,
                                                  inverse_func=np.expm1).fit(X, np.abs(Y[:, 0])),
         "target transform func / inverse_func has no exact engine form"),
        ("minmax target", TransformedTargetRegressor(MLPRegressor((3,), max_iter=5), transformer=MinMaxScaler())
         .fit(X, Y), "target transform MinMaxScaler"),
    ]


@pytest.mark.parametrize("case", refused_models(), ids=lambda c: c[0])
def test_what_has_no_exact_form_is_refused_with_a_reason(case):
    _, est, reason = case
    with pytest.raises(fnn.ConversionError, match=reason):
        fnn.from_sklearn(est)


def test_the_column_names_of_a_dataframe_fit_go_into_the_card_and_through_onnx(tmp_path):
    """A network fitted on a DataFrame keeps its column names (a pipeline's, a
    target-transformed regressor's, a classifier's); one fitted on an array gets
    no card, as before."""
    pd = pytest.importorskip("pandas")
    rng = np.random.default_rng(3)
    X, y = data(rng, ninp=3)
    frame = pd.DataFrame(X, columns=["rooms", "area m2", "âge"])
    labels = np.where(y > np.median(y), "dear", "cheap")
    cases = [
        (MLPRegressor((4,), max_iter=30, random_state=0).fit(frame, y), "regression"),
        (make_pipeline(StandardScaler(), MLPRegressor((4,), max_iter=30, random_state=0)).fit(frame, y),
         "regression"),
        (TransformedTargetRegressor(MLPRegressor((4,), max_iter=30, random_state=0),
                                    transformer=StandardScaler()).fit(frame, y), "regression"),
        (make_pipeline(StandardScaler(), MLPClassifier((4,), max_iter=30, random_state=0)).fit(frame, labels),
         "classification"),
    ]
    for est, task in cases:
        model = fnn.from_sklearn(est)
        assert model.card["task"] == task and model.card["inputs"] == ["rooms", "area m2", "âge"], est
        model.save(tmp_path / "m.fnn")
        back = fnn.from_onnx(fnn.to_onnx(fnn.load(tmp_path / "m.fnn")))
        assert back.card["inputs"] == ["rooms", "area m2", "âge"] and back.card["task"] == task
    assert fnn.from_sklearn(MLPRegressor((4,), max_iter=30, random_state=0).fit(X, y)).card is None
