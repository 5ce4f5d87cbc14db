"""Estimators with scikit-learn's conventions over the trainer.

The constructor only stores its arguments, fit returns self, what fit learns ends
in an underscore, get_params / set_params follow the constructor's signature: so
the estimators work in a Pipeline, a grid search, clone and cross_val_score.
scikit-learn itself is not needed.
"""

import functools
import inspect
import sys

import numpy as np

from ._errors import Error
from ._train import MLP_DEFAULTS, RBF_DEFAULTS, _Bar, _train


class NotFittedError(Error, ValueError, AttributeError):
    """predict or score before fit. When scikit-learn is in use (imported), the
    error raised is also an instance of sklearn.exceptions.NotFittedError."""


@functools.lru_cache(maxsize=None)
def _with_sklearn_class(sklearn_class):
    return type("NotFittedError", (NotFittedError, sklearn_class), {"__module__": NotFittedError.__module__,
                                                                    "__doc__": NotFittedError.__doc__})


def _not_fitted(message):
    # scikit-learn's own class only when scikit-learn is loaded already: fnn
    # never imports it.
    exceptions = sys.modules.get("sklearn.exceptions")
    sklearn_class = getattr(exceptions, "NotFittedError", None)
    if isinstance(sklearn_class, type) and issubclass(sklearn_class, Exception):
        return _with_sklearn_class(sklearn_class)(message)
    return NotFittedError(message)


def _is_sparse(a):
    return type(a).__module__.startswith("scipy.sparse") or hasattr(a, "tocsr")


def _rows(X, what, owner, n_features=None):
    """X as a 2-D float64 array of finite values, checked as scikit-learn's
    estimators check their inputs (the same messages where tools look for them)."""
    if _is_sparse(X):
        raise TypeError(f"{owner}: sparse input is not supported; pass a dense array (X.toarray())")
    a = np.asarray(X)
    if np.iscomplexobj(a):
        raise ValueError(f"{owner}: Complex data not supported")
    a = np.asarray(a, dtype=np.float64)   # numpy's own error for what is not a number
    if a.ndim != 2:
        raise ValueError(
            f"{owner}: {what} must be 2-D (rows x inputs), not {a.ndim}-D. Reshape your data either using "
            "X.reshape(-1, 1) if it has a single feature or X.reshape(1, -1) if it holds a single sample.")
    if a.shape[0] == 0:
        raise ValueError(f"{owner}: Found array with 0 sample(s) (shape={a.shape}) while a minimum of 1 is required.")
    if a.shape[1] == 0:
        raise ValueError(
            f"{owner}: Found array with 0 feature(s) (shape={a.shape}) while a minimum of 1 is required.")
    if not np.isfinite(a).all():
        raise ValueError(f"{owner}: Input {what} contains NaN or infinity.")
    if n_features is not None and a.shape[1] != n_features:
        raise ValueError(f"X has {a.shape[1]} features, but {owner} is expecting {n_features} features as input.")
    return a


def _targets(y, n, owner):
    a = np.asarray(y)
    if np.iscomplexobj(a):
        raise ValueError(f"{owner}: Complex data not supported")
    a = np.asarray(a, dtype=np.float64)   # numpy's own error for what is not a number
    if a.ndim not in (1, 2) or (a.ndim == 2 and a.shape[1] == 0):
        raise ValueError(f"{owner}: y must be 1-D or 2-D (rows x outputs), not of shape {a.shape}")
    if a.shape[0] != n:
        raise ValueError(f"{owner}: X has {n} rows and y {a.shape[0]}; they must match")
    if np.isnan(a).any():
        raise ValueError(f"{owner}: Input y contains NaN.")
    if not np.isfinite(a).all():
        raise ValueError(f"{owner}: Input y contains infinity or a value too large for dtype('float64').")
    return a


class _Regressor:
    _kind = None
    _estimator_type = "regressor"

    @classmethod
    def _get_param_names(cls):
        return sorted(p for p in inspect.signature(cls.__init__).parameters if p != "self")

    def _store_arguments(self, arguments):
        # The constructor's whole work: each argument kept under its own name.
        for name in self._get_param_names():
            setattr(self, name, arguments[name])

    def get_params(self, deep=True):
        """The constructor's arguments as a dict."""
        return {name: getattr(self, name) for name in self._get_param_names()}

    def set_params(self, **params):
        """Sets constructor arguments; returns self."""
        names = self._get_param_names()
        for name, value in params.items():
            if name not in names:
                raise ValueError(f"invalid parameter {name!r} for {type(self).__name__} (valid: {', '.join(names)})")
            setattr(self, name, value)
        return self

    def __repr__(self):
        defaults = {n: p.default for n, p in inspect.signature(type(self).__init__).parameters.items()}
        changed = [f"{n}={v!r}" for n, v in self.get_params().items() if not _same(v, defaults.get(n))]
        return f"{type(self).__name__}({', '.join(changed)})"

    def _more_tags(self):
        return {"multioutput": True}

    def fit(self, X, y):
        """Trains a new model on rows X and targets y (1-D or 2-D); returns self.
        Raises ValueError for inputs scikit-learn's estimators refuse (NaN or
        infinite values, complex numbers, empty arrays, one sample), TypeError for
        sparse matrices, fnn.TrainError for what the trainer refuses."""
        owner = type(self).__name__
        X = _rows(X, "X", owner)
        y = _targets(y, X.shape[0], owner)
        if X.shape[0] < 2:
            raise ValueError(f"{owner}: found 1 sample; training needs at least 2")
        options = {n: v for n, v in self.get_params().items() if n != "verbose"}
        curve, valid_curve = [], []
        defaults = MLP_DEFAULTS if self._kind == "mlp" else RBF_DEFAULTS
        members = (options.get("members") or defaults.get("members", 1)) if self._kind == "mlp" else 1
        bar = _Bar((options["epochs"] or defaults["epochs"]) * members, members) if self.verbose else None

        def progress(p):
            if p["member"] == 0:
                curve.append(p["train_loss"])
                valid_curve.append(p["valid_loss"])
            if bar is not None:
                bar(p)

        try:
            model, report = _train(self._kind, X, y, progress, True, options)
        finally:
            if bar is not None:
                bar.close()
        self.model_ = model
        self.report_ = report
        self.n_features_in_ = X.shape[1]
        self.n_outputs_ = 1 if y.ndim == 1 else y.shape[1]
        self._y_was_1d = y.ndim == 1
        self.loss_curve_ = curve
        self.validation_loss_curve_ = valid_curve
        self.best_epoch_ = report["best_epoch"]
        self.n_iter_ = len(curve)
        return self

    def _check_fitted(self):
        if not hasattr(self, "model_"):
            raise _not_fitted(f"This {type(self).__name__} instance is not fitted yet. Call 'fit' with "
                              "appropriate arguments before using this estimator.")

    def predict(self, X, threads=1):
        """The model's outputs for rows X: 1-D when fit had a 1-D y. X is checked
        as fit checks it (finite values, as many columns as in fit)."""
        self._check_fitted()
        X = _rows(X, "X", type(self).__name__, self.n_features_in_)
        Y = self.model_.predict(X, threads=threads)
        return Y[:, 0] if self._y_was_1d else Y

    def score(self, X, y, sample_weight=None):
        """The coefficient of determination R² of predict(X) against y (the mean
        over outputs), as scikit-learn's regressors score."""
        y = np.asarray(y, dtype=np.float64)
        pred = self.predict(X)
        y2 = y.reshape(len(y), -1)
        p2 = np.asarray(pred).reshape(len(y), -1)
        w = np.ones(len(y)) if sample_weight is None else np.asarray(sample_weight, dtype=np.float64)
        ss_res = (w[:, None] * (y2 - p2) ** 2).sum(axis=0)
        mean = np.average(y2, axis=0, weights=w)
        ss_tot = (w[:, None] * (y2 - mean) ** 2).sum(axis=0)
        r2 = np.where(ss_tot > 0, 1 - ss_res / np.where(ss_tot > 0, ss_tot, 1), np.where(ss_res > 0, 0.0, 1.0))
        return float(np.mean(r2))

    def save(self, path):
        """Writes the fitted model as a model file."""
        self._check_fitted()
        self.model_.save(path)


def _same(a, b):
    try:
        return bool(a == b) and type(a) is type(b)
    except (TypeError, ValueError):
        return a is b


_M = MLP_DEFAULTS
_R = RBF_DEFAULTS


class MLPRegressor(_Regressor):
    """A multilayer perceptron trained by fnn's trainer (fnn.train_mlp), with the
    trainer's options and defaults as parameters; verbose shows a progress bar.

    After fit: model_ (an fnn.Model), report_, loss_curve_, validation_loss_curve_,
    best_epoch_, n_iter_, n_features_in_, n_outputs_. With several members
    (members, 2 by default) the curves and n_iter_ are the first member's, and
    best_epoch_ the smallest of the members' best epochs.
    """

    _kind = "mlp"

    def __init__(self, hidden=_M["hidden"], activation=_M["activation"], activation_param=_M["activation_param"],
                 output_activation=_M["output_activation"], optimizer=_M["optimizer"], momentum=_M["momentum"],
                 max_norm=_M["max_norm"], members=_M["members"], epochs=_M["epochs"], batch=_M["batch"], rate=_M["rate"],
                 decay=_M["decay"], loss=_M["loss"], loss_param=_M["loss_param"], valid=_M["valid"],
                 patience=_M["patience"], seed=_M["seed"], threads=_M["threads"], log=None, sqrt=None,
                 verbose=False):
        self._store_arguments(locals())


class RBFRegressor(_Regressor):
    """A radial-basis-function network trained by fnn's trainer (fnn.train_rbf),
    with the trainer's options and defaults as parameters. Attributes after fit as
    MLPRegressor."""

    _kind = "rbf"

    def __init__(self, centres=_R["centres"], normalized=_R["normalized"], bias=_R["bias"], linear=_R["linear"],
                 width_method=_R["width_method"], adapt_width=_R["adapt_width"], width_factor=_R["width_factor"],
                 width_factor_min=_R["width_factor_min"], width_factor_max=_R["width_factor_max"],
                 epochs=_R["epochs"], batch=_R["batch"], rate=_R["rate"], decay=_R["decay"], loss=_R["loss"],
                 loss_param=_R["loss_param"], valid=_R["valid"], patience=_R["patience"], seed=_R["seed"],
                 threads=_R["threads"], log=None, sqrt=None, verbose=False):
        self._store_arguments(locals())
