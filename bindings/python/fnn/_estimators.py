"""Estimators with scikit-learn's conventions over the trainer.

The constructor only stores its arguments, fit returns self, what fit learns ends
in an underscore, get_params / set_params follow the constructor's signature: so
the estimators work in a Pipeline, a grid search, clone and cross_val_score.
scikit-learn itself is not needed.
"""

import inspect

import numpy as np

from ._errors import Error
from ._train import MLP_DEFAULTS, RBF_DEFAULTS, _Bar, _train


class NotFittedError(Error, ValueError, AttributeError):
    """predict or score before fit."""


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
        """Trains a new model on rows X and targets y (1-D or 2-D); returns self."""
        X = np.asarray(X, dtype=np.float64)
        y = np.asarray(y, dtype=np.float64)
        options = {n: v for n, v in self.get_params().items() if n != "verbose"}
        curve, valid_curve = [], []
        defaults = MLP_DEFAULTS if self._kind == "mlp" else RBF_DEFAULTS
        bar = _Bar(options["epochs"] or defaults["epochs"]) if self.verbose else None

        def progress(p):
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
        self.n_iter_ = report["epochs"]
        return self

    def _check_fitted(self):
        if not hasattr(self, "model_"):
            raise NotFittedError(f"this {type(self).__name__} is not fitted yet; call fit first")

    def predict(self, X, threads=1):
        """The model's outputs for rows X: 1-D when fit had a 1-D y."""
        self._check_fitted()
        X = np.asarray(X, dtype=np.float64)
        if X.ndim != 2:
            raise ValueError(f"X must be 2-D (rows x inputs), not {X.ndim}-D")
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
    best_epoch_, n_iter_, n_features_in_, n_outputs_.
    """

    _kind = "mlp"

    def __init__(self, hidden=_M["hidden"], activation=_M["activation"], activation_param=_M["activation_param"],
                 output_activation=_M["output_activation"], optimizer=_M["optimizer"], momentum=_M["momentum"],
                 max_norm=_M["max_norm"], epochs=_M["epochs"], batch=_M["batch"], rate=_M["rate"],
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
