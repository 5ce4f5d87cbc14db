"""Estimators with scikit-learn's conventions over the trainer.

The constructor only stores its arguments, fit returns self, what fit learns ends
in an underscore, get_params / set_params follow the constructor's signature: so
the estimators work in a Pipeline, a grid search, clone and cross_val_score.
scikit-learn itself is not needed.

MLPRegressor and MLPClassifier take scikit-learn's parameter names (so that code
written for scikit-learn's estimators runs with only its import changed) and map
them to the trainer's options; a parameter fnn cannot honour raises ValueError
naming it. The fnn-specific options keep their own names. RBFRegressor takes the
trainer's option names.

A Ctrl-C during fit raises KeyboardInterrupt as fnn.train_mlp describes: at the
end of the current batch, or for RBFRegressor and RBFClassifier while k-means
places the centres, before its next pass; no model of that fit is kept.
"""

import functools
import inspect
import sys

import numpy as np

from . import _card, _fnn
from ._errors import Error
from ._train import MLP_CLASSIFIER_DEFAULTS, MLP_DEFAULTS, RBF_DEFAULTS, _Bar, _train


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


class ConvergenceWarning(UserWarning):
    """A fit of MLPRegressor or MLPClassifier that ran all max_iter epochs
    without its stopping rule ending it, as scikit-learn warns. When
    scikit-learn is in use (imported), the warning is also an instance of
    sklearn.exceptions.ConvergenceWarning, so its filters apply."""


@functools.lru_cache(maxsize=None)
def _convergence_class(sklearn_class):
    return type("ConvergenceWarning", (ConvergenceWarning, sklearn_class),
                {"__module__": ConvergenceWarning.__module__, "__doc__": ConvergenceWarning.__doc__})


def _warn_not_converged(max_iter):
    exceptions = sys.modules.get("sklearn.exceptions")
    sklearn_class = getattr(exceptions, "ConvergenceWarning", None)
    category = ConvergenceWarning
    if isinstance(sklearn_class, type) and issubclass(sklearn_class, Warning):
        category = _convergence_class(sklearn_class)
    import warnings
    warnings.warn(f"Stochastic Optimizer: Maximum iterations ({max_iter}) reached and the optimization hasn't "
                  "converged yet.", category)


def _is_sparse(a):
    return type(a).__module__.startswith("scipy.sparse") or hasattr(a, "tocsr")


def _feature_names(X):
    """The column names of a table with named columns (a pandas DataFrame), as
    scikit-learn takes them: only when every name is a text; else None."""
    columns = getattr(X, "columns", None)
    if columns is None or not hasattr(X, "iloc"):
        return None
    names = [c for c in columns]
    if names and all(isinstance(c, str) for c in names):
        return np.asarray(names, dtype=object)
    kinds = sorted({type(c).__name__ for c in names})
    if any(isinstance(c, str) for c in names) and len(kinds) > 1:
        raise TypeError(
            "Feature names are only supported if all input features have string names, but your input has "
            f"{kinds} as feature name / column name types. If you want feature names to be stored and validated, "
            "you must convert them all to strings, by using X.columns = X.columns.astype(str) for example. "
            "Otherwise you can remove feature / column names from your input data, or convert them all to a "
            "non-string data type.")
    return None


def _check_feature_names(est, X):
    """At predict time: the same named columns in the same order as in fit, as
    scikit-learn checks them."""
    names = _feature_names(X)
    fitted = getattr(est, "feature_names_in_", None)
    if fitted is None and names is not None:
        import warnings
        warnings.warn(f"X has feature names, but {type(est).__name__} was fitted without feature names",
                      UserWarning)
        return
    if fitted is not None and names is None:
        import warnings
        warnings.warn(f"X does not have valid feature names, but {type(est).__name__} was fitted with feature names",
                      UserWarning)
        return
    if fitted is not None and (len(names) != len(fitted) or any(a != b for a, b in zip(names, fitted))):
        missing = [n for n in fitted if n not in set(names)]
        unseen = [n for n in names if n not in set(fitted)]
        message = "The feature names should match those that were passed during fit.\n"
        if unseen:
            message += "Feature names unseen at fit time:\n" + "".join(f"- {n}\n" for n in unseen)
        if missing:
            message += "Feature names seen at fit time, yet now missing:\n" + "".join(f"- {n}\n" for n in missing)
        if not missing and not unseen:
            message += "Feature names must be in the same order as they were in fit.\n"
        raise ValueError(message)


def _rows(X, what, owner, n_features=None):
    """X as a 2-D float64 array of finite values, checked as scikit-learn's
    estimators check their inputs (the same messages where tools look for them)."""
    if _is_sparse(X):
        raise TypeError(f"{owner}: sparse input is not supported; pass a dense array (X.toarray())")
    a = _pandas_floats(X)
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


def _pandas_floats(data):
    """A pandas table or column as a numpy array, its missing values (pd.NA of
    the nullable types) as NaN, so that they are reported as NaN is; anything
    else as np.asarray gives it."""
    to_numpy = getattr(data, "to_numpy", None)
    if callable(to_numpy) and hasattr(data, "iloc"):
        dtypes = getattr(data, "dtypes", None)
        kinds = list(dtypes) if dtypes is not None and hasattr(dtypes, "__iter__") else [getattr(data, "dtype", None)]
        if any(getattr(k, "na_value", None) is not None and getattr(k, "kind", "O") in "iufb" for k in kinds):
            try:
                return to_numpy(dtype=np.float64, na_value=np.nan)
            except (TypeError, ValueError):
                pass
    return np.asarray(data)


def _targets(y, n, owner):
    a = _pandas_floats(y)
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



class _Estimator:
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

    def _check_fitted(self):
        if not hasattr(self, "model_"):
            raise _not_fitted(f"This {type(self).__name__} instance is not fitted yet. Call 'fit' with "
                              "appropriate arguments before using this estimator.")

    def _fit_model(self, X, y, options, task):
        """Trains on checked rows X and targets y (class indices for a
        classifier) and sets what every estimator learns."""
        owner = type(self).__name__
        curve, valid_curve = [], []
        defaults = (MLP_CLASSIFIER_DEFAULTS if task == "classification" else MLP_DEFAULTS) if self._kind == "mlp" \
            else RBF_DEFAULTS
        members = (options.get("members") or defaults.get("members", 1)) if self._kind == "mlp" else 1
        # members None: the trainer takes 1 or 2 from the row count; the bar counts 2.
        bar = _Bar((options.get("epochs") or defaults["epochs"]) * members, members) if self.verbose else None

        def progress(p):
            if p["member"] == 0:
                curve.append(p["train_loss"])
                valid_curve.append(p["valid_loss"])
            if bar is not None:
                bar(p)

        if task == "classification":
            options = dict(options, task="classification")
        try:
            model, report = _train(self._kind, X, y, progress, True, options)
        finally:
            if bar is not None:
                bar.close()
        del owner
        self.model_ = model
        self.report_ = report
        self.n_features_in_ = X.shape[1]
        self.loss_curve_ = curve
        self.validation_loss_curve_ = valid_curve
        self.best_epoch_ = report["best_epoch"]
        self.n_iter_ = len(curve)
        return report

    def _predict_outputs(self, X, threads=1):
        self._check_fitted()
        if hasattr(self, "n_features_in_"):
            _check_feature_names(self, X)
        X = _rows(X, "X", type(self).__name__, self.n_features_in_)
        return self.model_.predict(X, threads=threads)

    def _card(self):
        """The model card of the fitted model (without its file's hash)."""
        names = getattr(self, "feature_names_in_", None)
        inputs = [str(n) for n in names] if names is not None else [str(i) for i in range(self.n_features_in_)]
        report = {k: v for k, v in self.report_.items() if k not in ("valid_indices", "seconds")}
        options = {k: (list(v) if isinstance(v, tuple) else v) for k, v in self.get_params().items()
                   if v is None or isinstance(v, (str, int, float, bool, tuple, list))}
        outputs = getattr(self, "_output_names", None) or [str(j) for j in range(self.model_.noutp)]
        return {"task": "regression", "kind": self._kind, "inputs": inputs, "outputs": list(outputs),
                "transforms": _card.transforms_of(self.model_, 1 if self._estimator_type == "classifier" else None),
                "training": dict(report, rows=report["train_rows"] + report["valid_rows"], options=options,
                                 seed=int(self._seed_used), fnn_version=_fnn.__version__)}

    def save(self, path):
        """Writes the fitted model as a model file and its model card beside it
        (path + ".json")."""
        self._check_fitted()
        self.model_.save(path)
        _card.write_card(path, self._card())


class _Regressor(_Estimator):
    _kind = None
    _estimator_type = "regressor"

    def _more_tags(self):
        return {"multioutput": True}

    def _checked(self, X, y):
        owner = type(self).__name__
        names = _feature_names(X)
        self._output_names = _card.names_of(y)
        X = _rows(X, "X", owner)
        y = _targets(y, X.shape[0], owner)
        if X.shape[0] < 2:
            raise ValueError(f"{owner}: found 1 sample; training needs at least 2")
        return X, y, names

    def _finish_fit(self, X, y, names, options):
        self._fit_model(X, y, options, "regression")
        self.n_outputs_ = 1 if y.ndim == 1 else y.shape[1]
        self._y_was_1d = y.ndim == 1
        if names is not None:
            self.feature_names_in_ = names
        elif hasattr(self, "feature_names_in_"):
            del self.feature_names_in_
        return self

    def fit(self, X, y):
        """Trains a new model on rows X and targets y (1-D or 2-D); returns self.
        Raises ValueError for inputs scikit-learn's estimators refuse (NaN or
        infinite values, complex numbers, empty arrays, one sample), TypeError for
        sparse matrices, fnn.TrainError for what the trainer refuses."""
        X, y, names = self._checked(X, y)
        options = {n: v for n, v in self.get_params().items() if n != "verbose"}
        self._seed_used = options["seed"]
        return self._finish_fit(X, y, names, options)

    def predict(self, X, threads=1):
        """The model's outputs for rows X: 1-D when fit had a 1-D y. X is checked
        as fit checks it (finite values, as many columns as in fit)."""
        Y = self._predict_outputs(X, threads)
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


def _same(a, b):
    try:
        return bool(a == b) and type(a) is type(b)
    except (TypeError, ValueError):
        return a is b


_M = MLP_DEFAULTS
_C = MLP_CLASSIFIER_DEFAULTS
_R = RBF_DEFAULTS

# scikit-learn's activation names and the engine's (the logistic function and
# tanh at steepness 1, as scikit-learn computes them).
_SKLEARN_ACTIVATIONS = {"identity": ("linear", None), "relu": ("relu", None), "logistic": ("logistic", 1.0),
                        "tanh": ("tanh", 1.0)}

# Parameters of scikit-learn's MLPs that fnn honours only at one value (or, for
# those that only some solvers read, where they are read): the value, and what
# fnn does instead.
_ONLY = {
    "learning_rate": ("constant", "fnn's trainer keeps the learning rate constant"),
    "shuffle": (True, "fnn's trainer shuffles the rows every epoch"),
    "warm_start": (False, "every fit trains a new network"),
    "beta_1": (0.9, "fnn's Adam uses beta_1 = 0.9"),
    "beta_2": (0.999, "fnn's Adam uses beta_2 = 0.999"),
    "epsilon": (1e-8, "fnn's Adam uses epsilon = 1e-8"),
}

# The parameters of _ONLY that only one solver reads, in scikit-learn as here:
# with the other solver any value scikit-learn takes changes nothing, so it is
# accepted as scikit-learn accepts it.
_SOLVER_ONLY = {"learning_rate": "sgd", "beta_1": "adam", "beta_2": "adam", "epsilon": "adam"}
_LEARNING_RATES = ("constant", "invscaling", "adaptive")


def _check_number(owner, name, value, low, high=None, whole=False, none=False):
    """A parameter that must be a number (a whole one) of at least low (and
    at most high): ValueError naming it otherwise, as scikit-learn's own
    parameter check does."""
    if value is None and none:
        return
    kinds = (int, np.integer) if whole else (int, float, np.integer, np.floating)
    what = "an int" if whole else "a float"
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, kinds) or not np.isfinite(value):
        raise ValueError(f"{owner}: the {name!r} parameter must be {what}"
                         f"{' or None' if none else ''}, got {value!r} instead.")
    if value < low or (high is not None and value > high):
        limits = f"in the range [{low}, {'inf' if high is None else high}]"
        raise ValueError(f"{owner}: the {name!r} parameter must be {what} {limits}, got {value!r} instead.")


def _random_seed(random_state):
    """A seed for the trainer from scikit-learn's random_state: None is the
    trainer's default seed (so that, as everywhere in fnn, the same data and
    parameters give the same model), an int is the seed, a RandomState or
    Generator gives one draw."""
    if random_state is None:
        return int(MLP_DEFAULTS["seed"])
    if isinstance(random_state, (bool, np.bool_)):
        raise ValueError(f"random_state={random_state!r} is neither None, an int nor a generator")
    if isinstance(random_state, (int, np.integer)):
        if not 0 <= int(random_state) < 2 ** 32:
            raise ValueError(f"random_state must lie in 0 .. 4294967295, not {random_state}")
        return int(random_state)
    if isinstance(random_state, np.random.RandomState):
        return int(random_state.randint(0, 2 ** 31 - 1))
    if isinstance(random_state, np.random.Generator):
        return int(random_state.integers(0, 2 ** 31 - 1))
    raise ValueError(f"random_state={random_state!r} is neither None, an int nor a generator")


class _SklearnMLP:
    """The mapping from scikit-learn's MLP parameters to the trainer's options."""

    def _trainer_options(self, n_samples):
        owner = type(self).__name__
        for name, (value, instead) in _ONLY.items():
            given = getattr(self, name)
            if name in _SOLVER_ONLY and self.solver in ("adam", "sgd") and self.solver != _SOLVER_ONLY[name]:
                if name == "learning_rate" and given not in _LEARNING_RATES:
                    raise ValueError(f"{owner}: learning_rate={given!r} is not one of {_LEARNING_RATES}")
                continue
            if not _same(given, value) and not (isinstance(value, float) and given == value):
                raise ValueError(f"{owner}: {name}={given!r} is not supported ({instead}; leave {name} at "
                                 f"{value!r})")
        if self.solver not in ("adam", "sgd"):
            raise ValueError(f"{owner}: solver={self.solver!r} is not supported (fnn trains with 'adam' or 'sgd')")
        if self.solver == "sgd" and self.nesterovs_momentum:
            raise ValueError(f"{owner}: nesterovs_momentum=True is not supported (fnn's SGD uses plain momentum: "
                             "set nesterovs_momentum=False)")
        hidden = self.hidden_layer_sizes
        if isinstance(hidden, (int, np.integer)) and not isinstance(hidden, (bool, np.bool_)):
            hidden = (hidden,)
        try:
            hidden = list(hidden)
        except TypeError:
            raise ValueError(f"{owner}: hidden_layer_sizes must be a whole number or a sequence of them, "
                             f"not {self.hidden_layer_sizes!r}") from None
        if not all(isinstance(h, (int, np.integer)) and not isinstance(h, (bool, np.bool_)) for h in hidden):
            raise ValueError(f"{owner}: hidden_layer_sizes must hold whole numbers of neurons, not {hidden!r}")
        if any(h <= 0 for h in hidden):
            raise ValueError(f"{owner}: hidden_layer_sizes must be > 0, got {hidden}.")
        if any(h > 999 for h in hidden):
            raise ValueError(f"{owner}: hidden_layer_sizes must be at most 999 (fnn's layers hold 1 .. 999 "
                             f"neurons), got {hidden}.")
        hidden = tuple(int(h) for h in hidden)
        _check_number(owner, "max_iter", self.max_iter, 1, whole=True)
        _check_number(owner, "alpha", self.alpha, 0.0, none=True)
        _check_number(owner, "learning_rate_init", self.learning_rate_init, 0.0)
        _check_number(owner, "tol", self.tol, 0.0)
        _check_number(owner, "momentum", self.momentum, 0.0, 1.0)
        patience = self.n_iter_no_change
        if isinstance(patience, (float, np.floating)) and patience == np.inf:
            patience = 0   # scikit-learn's inf: never stop for a lack of progress (the trainer's 0)
        _check_number(owner, "n_iter_no_change", patience, 0, whole=True, none=True)
        _check_number(owner, "validation_fraction", self.validation_fraction, 0.0, 1.0)
        if not isinstance(self.batch_size, str):
            _check_number(owner, "batch_size", self.batch_size, 0, whole=True)
        activation, param = _SKLEARN_ACTIVATIONS.get(self.activation, (self.activation, None))
        if self.activation_param is not None:
            param = self.activation_param
        batch = self.batch_size
        if isinstance(batch, str):
            if batch != "auto":
                raise ValueError(f"{owner}: batch_size={batch!r} is neither 'auto' nor a number of rows")
            batch = min(200, n_samples)
        elif int(batch) != 0:  # 0: the trainer's own choice from the row count
            if int(batch) > n_samples:
                import warnings
                warnings.warn("Got `batch_size` less than 1 or larger than sample size. It is going to be clipped",
                              UserWarning)
            batch = max(1, min(int(batch), n_samples))
        if self.early_stopping:
            valid, stop_on_train = float(self.validation_fraction), False
            if not 0 < valid < 1:
                raise ValueError(f"{owner}: validation_fraction must lie in 0 .. 1 (ends excluded), not {valid}")
        else:
            valid, stop_on_train = 0.0, True
        seed = _random_seed(self.random_state)
        options = {"hidden": hidden, "activation": activation, "optimizer": self.solver,
                   "momentum": float(self.momentum), "decay": None if self.alpha is None else float(self.alpha), "batch": batch,
                   "rate": float(self.learning_rate_init), "epochs": int(self.max_iter), "valid": valid,
                   "patience": None if patience is None else int(patience), "tol": float(self.tol),
                   "stop_on_train_loss": stop_on_train, "seed": seed, "threads": self.threads,
                   "max_norm": self.max_norm, "members": self.members}
        if param is not None:
            options["activation_param"] = float(param)
        return options

    def _finish_attributes(self):
        curve = self.loss_curve_
        self.best_loss_ = (self.report_["valid_loss"] if self.early_stopping
                           else (min(curve) if curve else self.report_["train_loss"]))
        layers = self.model_.info()["layers"]
        self.n_layers_ = len(layers) + 1
        # The stored network's weights as scikit-learn lays them out: per layer
        # (inputs x neurons) and the biases. They act on the standardised
        # inputs (the model's scalers), the last layer on standardised outputs.
        params, at = np.asarray(self.model_.params), 0
        self.coefs_, self.intercepts_ = [], []
        for layer in layers:
            rows = params[at:at + layer["nneuron"] * (layer["nin"] + 1)].reshape(layer["nneuron"], layer["nin"] + 1)
            at += rows.size
            self.coefs_.append(rows[:, 1:].T.copy())
            self.intercepts_.append(rows[:, 0].copy())
        report = self.report_
        if not report["stopped_early"] and not report["interrupted"] and report["epochs"] >= int(self.max_iter):
            _warn_not_converged(int(self.max_iter))


# Parameters both scikit-learn-named MLPs share, with the trainer's defaults where
# they have one of their own.
_MLP_DOC = """
    Parameters with scikit-learn's names: hidden_layer_sizes, activation
    ('identity', 'logistic', 'tanh', 'relu', or any activation of the trainer),
    solver ('adam' or 'sgd'), alpha (weight decay: every step multiplies the
    weights by 1 - learning_rate_init * alpha), batch_size ('auto': min(200, rows)),
    learning_rate_init, max_iter (epochs), random_state (None: the trainer's
    default seed, so a fit repeats exactly), tol, verbose (a progress bar), momentum (sgd),
    early_stopping (hold out validation_fraction of the rows and stop when the
    validation loss has not bettered its best by more than tol for
    n_iter_no_change epochs, keeping the best weights; without it, stop when the
    training loss has not, keeping the last ones). learning_rate, shuffle,
    warm_start, beta_1, beta_2 and epsilon are honoured only at scikit-learn's
    defaults, solver 'lbfgs' and nesterovs_momentum with 'sgd' not at all: other
    values raise ValueError naming the parameter. As in scikit-learn,
    learning_rate is read only by 'sgd' and beta_1, beta_2 and epsilon only by
    'adam': with the other solver any value scikit-learn takes is accepted and
    changes nothing. n_iter_no_change 0 or inf
    never stops a fit for a lack of progress. power_t and max_fun are read by
    no solver fnn has. The defaults are the trainer's (fnn.MLP_DEFAULTS).

    fnn's own options: threads, max_norm, members (networks trained one after
    another and stored as one that gives their mean; their logits' mean for a
    classifier), activation_param (the hidden activation's parameter; None: 1
    for 'logistic' and 'tanh', else the code's default). batch_size 0 and
    learning_rate_init 0 (the trainer's defaults) leave them to the trainer,
    which takes them from the row count.

    As scikit-learn's: a parameter of the wrong type or outside its range
    (hidden_layer_sizes of 0 neurons, a negative alpha, max_iter 0, ...) raises
    ValueError naming it when fit starts; a fit that runs all max_iter epochs
    without its stopping rule ending it warns with fnn.ConvergenceWarning (an
    instance of sklearn.exceptions.ConvergenceWarning too when scikit-learn is
    imported); a DataFrame whose column names mix texts and other types raises
    TypeError; a batch_size above the row count is clipped with a UserWarning;
    pandas' nullable columns (Float64, Int64, boolean) are read as floats and
    their pd.NA, like a missing label (None, NaN), is refused as NaN is. Not there: partial_fit (every fit trains a new network), t_,
    and validation_scores_ / best_validation_score_ (the validation loss per
    epoch is validation_loss_curve_).
"""


class MLPRegressor(_SklearnMLP, _Regressor):
    """A multilayer perceptron regressor trained by fnn's trainer, with
    scikit-learn's parameters and attributes.
    """ + _MLP_DOC + """
    Regression options of fnn: loss, loss_param, output_activation, log and sqrt
    (columns of [X | y] put through the logarithm or square root).
    n_iter_no_change None (the default) leaves the patience to the trainer: 20
    epochs, more where an epoch takes fewer than 16 mini-batches (20 * 256 /
    batches**2, at most max_iter), and 60 from 16 mini-batches on where the
    target has heavy tails (a kurtosis above 9), otherwise 15 from 256
    mini-batches an epoch on, as `fnn train` does without --patience.
    members None (the default) leaves the members to the trainer too: 2, and
    for 2 .. 4 input columns whose epoch takes 16 mini-batches or more, with
    early_stopping, one network that waits three times the patience (60
    epochs; for one input column ten times, 200 epochs; from 256
    mini-batches an epoch on 15), as `fnn train` does without --members.
    With one input column the first layer starts from the fan-in scale
    (weights and biases of standard deviation 1 / sqrt(3));
    report_["fan_in_start"] says which start a fit took.

    A y of one column (rows x 1) is taken as 1-D with scikit-learn's
    DataConversionWarning, so predict gives 1-D outputs, as scikit-learn's does.

    After fit: model_ (an fnn.Model), report_, n_features_in_, feature_names_in_
    (when X had text column names), n_outputs_, loss_curve_ (training loss per
    epoch, standardised units), validation_loss_curve_, best_loss_ (the
    validation loss of the kept weights with early_stopping, else the lowest
    training loss), best_epoch_, n_iter_, n_layers_, out_activation_
    ('identity' for the linear output), coefs_ and intercepts_ (the stored
    network's weights per layer, inputs x neurons, and biases: they act on the
    inputs standardised by the model's scalers and give standardised outputs;
    with members > 1 each hidden layer holds every member's neurons).
    """

    _kind = "mlp"

    def __init__(self, hidden_layer_sizes=_M["hidden"], activation=_M["activation"], *, solver=_M["optimizer"],
                 alpha=_M["decay"], batch_size=_M["batch"], learning_rate="constant", learning_rate_init=_M["rate"],
                 power_t=0.5, max_iter=_M["epochs"], shuffle=True, random_state=None, tol=0.0, verbose=False,
                 warm_start=False, momentum=_M["momentum"], nesterovs_momentum=False,
                 early_stopping=_M["valid"] > 0, validation_fraction=_M["valid"] if _M["valid"] > 0 else 0.1,
                 beta_1=0.9, beta_2=0.999, epsilon=1e-8, n_iter_no_change=None, max_fun=15000,
                 threads=_M["threads"], max_norm=_M["max_norm"], members=None, activation_param=None, loss=_M["loss"],
                 loss_param=_M["loss_param"], output_activation=_M["output_activation"], log=None, sqrt=None):
        self._store_arguments(locals())

    def fit(self, X, y):
        """Trains a new model on rows X and targets y (1-D or 2-D); returns self.
        Raises ValueError for inputs scikit-learn's estimators refuse and for
        parameters fnn cannot honour, TypeError for sparse matrices,
        fnn.TrainError for what the trainer refuses."""
        y = _column_or_1d(y)
        X, y, names = self._checked(X, y)
        options = self._trainer_options(X.shape[0])
        options.update(loss=self.loss, loss_param=self.loss_param, output_activation=self.output_activation,
                       log=self.log, sqrt=self.sqrt)
        self._seed_used = options["seed"]
        self._finish_fit(X, y, names, options)
        out = self.output_activation
        self.out_activation_ = "identity" if out in ("linear", 0) else out
        self._finish_attributes()
        return self


class _Classifier(_Estimator):
    """fit on class labels, predict, predict_proba, score (accuracy) and the card
    of a classifier; the subclass gives its trainer options."""

    _estimator_type = "classifier"

    def _more_tags(self):
        return {"binary_only": False, "multioutput": False}

    def fit(self, X, y):
        """Trains a new model on rows X and class labels y (numbers or texts, 1-D);
        returns self. Raises ValueError for inputs scikit-learn's classifiers
        refuse (continuous or multi-column targets, one class, NaN values) and
        for parameters fnn cannot honour, fnn.TrainError for what the trainer
        refuses."""
        owner = type(self).__name__
        names = _feature_names(X)
        self._output_names = _card.names_of(y, 1)
        X = _rows(X, "X", owner)
        y = _class_labels(y, X.shape[0], owner)
        if X.shape[0] < 2:
            raise ValueError(f"{owner}: found 1 sample; training needs at least 2")
        classes, indices = np.unique(y, return_inverse=True)
        if len(classes) < 2:
            raise ValueError(f"{owner}: Classifier can't train when only one class is present "
                             f"(y holds only {classes[0]!r}).")
        if len(classes) > 999:
            raise ValueError(f"{owner}: {len(classes)} classes; fnn's classifiers take at most 999")
        options = self._classifier_options(X.shape[0])
        self._seed_used = options["seed"]
        self._fit_model(X, indices.astype(np.float64), options, "classification")
        self.classes_ = classes
        self.n_outputs_ = 1
        self.out_activation_ = "logistic" if self.model_.noutp == 1 else "softmax"
        if names is not None:
            self.feature_names_in_ = names
        elif hasattr(self, "feature_names_in_"):
            del self.feature_names_in_
        self._finish_attributes()
        return self

    def _finish_attributes(self):
        pass

    def predict_proba(self, X, threads=1):
        """The probability of every class (columns in the order of classes_) for
        rows X; each row sums to 1."""
        return _fnn.class_probabilities(self._predict_outputs(X, threads))

    def predict_log_proba(self, X, threads=1):
        """The logarithm of predict_proba."""
        with np.errstate(divide="ignore"):
            return np.log(self.predict_proba(X, threads))

    def predict(self, X, threads=1):
        """The class of largest probability for each row of X (the first on a tie)."""
        self._check_fitted()
        return self.classes_[np.argmax(self.predict_proba(X, threads), axis=1)]

    def score(self, X, y, sample_weight=None):
        """The accuracy of predict(X) against y (weighted by sample_weight)."""
        right = (self.predict(X) == np.asarray(y).reshape(-1)).astype(np.float64)
        return float(np.average(right, weights=sample_weight))

    def _card(self):
        card = super()._card()
        card["task"] = "classification"
        card["outputs"] = list(getattr(self, "_output_names", None) or ["label"])
        card["classes"] = [c.item() if hasattr(c, "item") else c for c in self.classes_]
        card["probabilities"] = self.out_activation_
        return card


class MLPClassifier(_SklearnMLP, _Classifier):
    """A multilayer perceptron classifier trained by fnn's trainer, with
    scikit-learn's parameters and attributes. Two classes give one logistic
    output (the probability of classes_[1]) trained with the binary
    cross-entropy; more give one logit per class trained with the softmax
    cross-entropy. The validation rows are drawn class by class.
    """ + _MLP_DOC + """
    After fit: classes_ (the sorted labels), model_ (an fnn.Model whose outputs
    are the probability or the logits), report_, n_features_in_,
    feature_names_in_, n_outputs_, out_activation_ ('logistic' or 'softmax'),
    loss_curve_ (training log-loss per epoch), validation_loss_curve_,
    best_loss_, best_epoch_, n_iter_, n_layers_, coefs_ and intercepts_ (as
    MLPRegressor's; the last layer gives the probability's logit or the
    class logits). save(path) writes the model and its model
    card, which holds the labels.

    The classifier's own defaults (fnn.MLP_CLASSIFIER_DEFAULTS, those of fnn
    train mlp --task classification): hidden_layer_sizes (64,), alpha None
    (0.01 per input column, at most 0.3, times 2000 / training rows beyond 2000 of them; none up to three), max_iter 1000 (the validation log-loss ends nearly every fit long before),
    tol 1e-4 and members None (4 below 500 training rows, 2 below 1000, 1 below 10000, else 2); the hidden
    layers start with the gain 1 and biases drawn with standard deviation 0.5,
    and with at most three input columns the first one from the fan-in scale
    (weights and biases of standard deviation 1 / sqrt(3 * inputs));
    report_["fan_in_start"] says which. n_iter_no_change None (the default)
    leaves the patience to the trainer: 30 epochs for at most three input
    columns, which also train without decay when alpha is None, else 20.
    """

    _kind = "mlp"

    def __init__(self, hidden_layer_sizes=_C["hidden"], activation=_C["activation"], *, solver=_C["optimizer"],
                 alpha=None, batch_size=_C["batch"], learning_rate="constant", learning_rate_init=_C["rate"],
                 power_t=0.5, max_iter=_C["epochs"], shuffle=True, random_state=None, tol=_C["tol"], verbose=False,
                 warm_start=False, momentum=_M["momentum"], nesterovs_momentum=False,
                 early_stopping=_M["valid"] > 0, validation_fraction=_M["valid"] if _M["valid"] > 0 else 0.1,
                 beta_1=0.9, beta_2=0.999, epsilon=1e-8, n_iter_no_change=None, max_fun=15000,
                 threads=_C["threads"], max_norm=_C["max_norm"], members=None, activation_param=None):
        self._store_arguments(locals())

    def _classifier_options(self, n_samples):
        return self._trainer_options(n_samples)

    def _finish_attributes(self):
        _SklearnMLP._finish_attributes(self)


class RBFClassifier(_Classifier):
    """A radial-basis-function network classifier trained by fnn's trainer
    (fnn.train_rbf with task="classification"), with the trainer's options and
    defaults as parameters: one logit per class (for two classes too), trained
    with the softmax cross-entropy. Attributes after fit as MLPClassifier."""

    _kind = "rbf"

    def __init__(self, centres=_R["centres"], normalized=_R["normalized"], bias=_R["bias"], linear=_R["linear"],
                 width_method=_R["width_method"], adapt_width=_R["adapt_width"], width_factor=_R["width_factor"],
                 width_factor_min=_R["width_factor_min"], width_factor_max=_R["width_factor_max"],
                 epochs=_R["epochs"], batch=_R["batch"], rate=_R["rate"], decay=_R["decay"], valid=_R["valid"],
                 patience=_R["patience"], seed=_R["seed"], threads=_R["threads"], log=None, verbose=False):
        self._store_arguments(locals())

    def _classifier_options(self, n_samples):
        return {n: v for n, v in self.get_params().items() if n != "verbose"}

    def _finish_attributes(self):
        self.best_loss_ = self.report_["valid_loss"]


def _data_conversion_warning():
    import warnings
    try:
        from sklearn.exceptions import DataConversionWarning as warning
    except ImportError:
        warning = UserWarning
    warnings.warn("A column-vector y was passed when a 1d array was expected. Please change the shape of y "
                  "to (n_samples, ), for example using ravel().", warning)


def _column_or_1d(y):
    """A target of one column (n, 1) as 1-D, with scikit-learn's
    DataConversionWarning, so that predict gives 1-D outputs as scikit-learn's
    MLPRegressor does; anything else as it is."""
    a = np.asarray(y)
    if a.ndim == 2 and a.shape[1] == 1:
        _data_conversion_warning()
        return y.iloc[:, 0] if hasattr(y, "iloc") else a.reshape(-1)   # a DataFrame's column keeps its name
    return y


def _class_labels(y, n, owner):
    """y as a 1-D array of class labels, checked as scikit-learn's classifiers
    check their targets."""
    a = np.asarray(y)
    if a.ndim == 2 and a.shape[1] == 1:
        _data_conversion_warning()
        a = a.reshape(-1)
    if a.ndim != 1:
        raise ValueError(f"{owner}: y must be 1-D (one label per row), not of shape {a.shape}; multi-label "
                         "targets are not supported")
    if a.shape[0] != n:
        raise ValueError(f"{owner}: X has {n} rows and y {a.shape[0]}; they must match")
    if np.iscomplexobj(a):
        raise ValueError(f"{owner}: Complex data not supported")
    if a.dtype.kind in "fc":
        if np.isnan(a).any():
            raise ValueError(f"{owner}: Input y contains NaN.")
        if not np.isfinite(a).all():
            raise ValueError(f"{owner}: Input y contains infinity or a value too large for dtype('float64').")
        if np.any(a != np.round(a)):
            raise ValueError(f"{owner}: Unknown label type: 'continuous'. Class labels must be whole numbers or "
                             "texts; for values use MLPRegressor")
    elif a.dtype.kind == "O":
        if any(v is None or (isinstance(v, float) and v != v) or type(v).__name__ == "NAType" for v in a):
            raise ValueError(f"{owner}: Input y contains NaN (a missing label: None, NaN or pd.NA).")
        kinds = {type(v) for v in a}
        if len(kinds) > 1 and not all(issubclass(k, (int, float, np.number)) for k in kinds):
            raise ValueError(f"{owner}: Unknown label type: labels of mixed types {sorted(k.__name__ for k in kinds)}")
    return a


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
