"""Training from Python: the library's trainer (the one `fnn train` runs) with the
same option names (written with '_' for '-') and the same defaults."""

import numbers
import sys
import time
import warnings

import numpy as np

from . import _fnn

class NoImprovementWarning(RuntimeWarning):
    """Training ended with the starting weights: no epoch lowered the validation
    loss (of the network, or of some of an ensemble's members)."""


MLP_DEFAULTS = _fnn.train_defaults("mlp")
RBF_DEFAULTS = _fnn.train_defaults("rbf")
# An MLP classifier's defaults (train_mlp with task="classification", fnn train
# mlp --task classification, fnn.MLPClassifier): a wider hidden layer, a higher
# epoch limit, weight decay and tol (see the trainer's ClassifierMlpSettings).
MLP_CLASSIFIER_DEFAULTS = _fnn.train_defaults("mlp", "classification")

# Settings beyond the command's options, with their defaults: the task (see
# train_mlp), and the stopping rules scikit-learn's parameters map to.
_MORE = {"task": "regression", "tol": 0.0, "stop_on_train_loss": False}

# Column transforms of the table [X | y]: the codes of the trainer.
_TRANSFORMS = {"sqrt": 1, "log": 2}


class InvalidOptionError(TypeError, ValueError):
    """An option of the wrong type (a fraction for a whole number, a text for a
    number): a TypeError, and a ValueError as scikit-learn's
    InvalidParameterError is, so that either except clause takes it."""


# The trainer's whole-number settings are C ints; the trainer checks each one's
# own range, within these.
_INT_MIN, _INT_MAX = -2 ** 31, 2 ** 31 - 1


def _as_int(name, value):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        if not (isinstance(value, numbers.Real) and float(value).is_integer()):
            raise InvalidOptionError(f"option {name} takes a whole number, not {value!r}")
    value = int(value)
    if not _INT_MIN <= value <= _INT_MAX:
        raise ValueError(f"option {name}: {value} is out of range ({_INT_MIN} .. {_INT_MAX})")
    return value


def _as_bool(name, value):
    if isinstance(value, str):
        lowered = value.lower()
        if lowered in ("yes", "true", "1"):
            return True
        if lowered in ("no", "false", "0"):
            return False
        raise ValueError(f"option {name} takes yes or no, not {value!r}")
    return bool(value)


def _code(name, value, lookup, what):
    if isinstance(value, numbers.Integral) and not isinstance(value, bool):
        return _as_int(name, value)
    code = lookup(str(value))
    if code < 0:
        raise ValueError(f"option {name}: {value!r} is not {what}")
    return code


def _hidden(value):
    if isinstance(value, str):
        if value.strip().lower() in ("", "none"):
            return []
        parts = [v.strip() for v in value.split(",")]
        if not all(p.isdigit() for p in parts):
            raise ValueError(f"option hidden: {value!r} is not a comma-separated list of neuron counts or 'none'")
        return [_as_int("hidden", int(v)) for v in parts]
    if isinstance(value, numbers.Integral):
        return [_as_int("hidden", value)]
    try:
        values = list(value)
    except TypeError:
        raise InvalidOptionError(f"option hidden takes a whole number or a sequence of them, not {value!r}") from None
    return [_as_int("hidden", v) for v in values]


def _columns(name, value, ncolumns):
    if isinstance(value, numbers.Integral):
        value = [value]
    out = []
    for v in value:
        i = _as_int(name, v)
        if not -ncolumns <= i < ncolumns:
            raise ValueError(f"option {name}: column {i} outside the {ncolumns} columns of [X | y]")
        out.append(i % ncolumns)
    return out


def _options(kind, options, ninp, noutp):
    """The options as the trainer takes them, checked against the defaults' names
    and types."""
    defaults = dict(MLP_DEFAULTS if kind == "mlp" else RBF_DEFAULTS, **_MORE)
    known = set(defaults) | set(_TRANSFORMS)
    unknown = sorted(set(options) - known)
    if unknown:
        raise TypeError(f"train_{kind}: unknown option {', '.join(unknown)} (known: {', '.join(sorted(known))})")
    out = {}
    transforms = [0] * (ninp + noutp)
    for name, value in options.items():
        if value is None:
            continue
        if name in _TRANSFORMS:
            for column in _columns(name, value, ninp + noutp):
                if transforms[column]:
                    raise ValueError(f"column {column} of [X | y] is given two transforms")
                transforms[column] = _TRANSFORMS[name]
            continue
        default = defaults[name]
        if name == "loss":
            out[name] = _code(name, value, _fnn.loss_by_name, "squared, absolute, huber or pseudo-huber")
        elif name in ("activation", "output_activation"):
            out[name] = _code(name, value, _fnn.activation_by_name, "an activation name or code 0 .. 9")
        elif name == "hidden":
            out[name] = _hidden(value)
        elif isinstance(default, bool):
            out[name] = _as_bool(name, value)
        elif isinstance(default, int):
            out[name] = _as_int(name, value)
            if name == "seed" and not 0 <= out[name] < 2 ** 32:
                raise ValueError("option seed takes 0 .. 4294967295")
        elif name == "task":
            if value not in ("regression", "classification"):
                raise ValueError(f"option task takes regression or classification, not {value!r}")
            out[name] = value
        elif isinstance(default, float):
            if not isinstance(value, numbers.Real) or isinstance(value, bool):
                raise InvalidOptionError(f"option {name} takes a number, not {value!r}")
            out[name] = float(value)
        else:
            out[name] = str(value)
    out["input_transforms"] = transforms[:ninp]
    out["output_transforms"] = transforms[ninp:]
    return out


class _Bar:
    """A progress bar over the epochs of every member: tqdm's when it is
    installed, else one line on standard error (with an estimate of the time
    left: the time per epoch so far times the epochs still allowed), rewritten
    at most ten times a second on a terminal and written about once a second
    otherwise; the last epoch always shows."""

    def __init__(self, total, members=1):
        self.total = total
        self.members = members
        self.count = 0
        self.start = time.monotonic()
        self.last = None
        self.shown = None
        try:
            from tqdm.auto import tqdm
        except ImportError:
            self.bar = None
            self.tty = sys.stderr.isatty()
        else:
            self.bar = tqdm(total=total, unit="epoch")

    def _line(self, p):
        epochs = self.total // self.members
        member = f"member {p['member'] + 1}/{self.members}  " if self.members > 1 else ""
        elapsed = time.monotonic() - self.start
        left = elapsed / max(self.count, 1) * max(self.total - self.count, 0)
        return (f"{member}epoch {p['epoch']}/{epochs}  train {p['train_loss']:.6g}  valid {p['valid_loss']:.6g}  "
                f"best {p['best_epoch']}  {elapsed:.1f} s, at most {left:.1f} s left")

    def _show(self, p):
        sys.stderr.write(("\r" + self._line(p)) if self.tty else self._line(p) + "\n")
        sys.stderr.flush()
        self.shown = p

    def __call__(self, p):
        self.last = p
        self.count += 1
        if self.bar is not None:
            self.bar.update(1)
            self.bar.set_postfix(train=f"{p['train_loss']:.4g}", valid=f"{p['valid_loss']:.4g}")
            return
        now = time.monotonic()
        wait = 0.1 if self.tty else 1.0
        if self.shown is None or now - self.shown_at >= wait or self.count == self.total:
            self.shown_at = now
            self._show(p)

    def close(self):
        if self.bar is not None:
            self.bar.close()
            return
        if self.last is not None and self.shown is not self.last:
            self._show(self.last)
        if self.tty and self.shown is not None:
            sys.stderr.write("\n")


class _OnBar:
    """Epochs reported to a bar of the caller's (tqdm's or one with the same
    update / set_postfix methods), which the caller also closes."""

    def __init__(self, bar, total):
        self.bar = bar
        if getattr(bar, "total", 0) is None:
            bar.total = total

    def __call__(self, p):
        self.bar.update(1)
        set_postfix = getattr(self.bar, "set_postfix", None)
        if callable(set_postfix):
            set_postfix(train=f"{p['train_loss']:.4g}", valid=f"{p['valid_loss']:.4g}")


def _real(name, a):
    a = np.asarray(a)
    if np.iscomplexobj(a):
        raise TypeError(f"{name} holds complex numbers; the trainer takes real values")
    return np.asarray(a, dtype=np.float64)


def _train(kind, X, y, progress, return_report, options):
    X = np.ascontiguousarray(_real("X", X))
    y = _real("y", y)
    if X.ndim != 2:
        raise ValueError(f"X must be 2-D (rows x inputs), not {X.ndim}-D")
    if y.ndim == 1:
        y = y.reshape(-1, 1)
    if y.ndim != 2:
        raise ValueError(f"y must be 1-D or 2-D (rows x outputs), not {y.ndim}-D")
    if y.shape[0] != X.shape[0]:
        raise ValueError(f"X has {X.shape[0]} rows and y {y.shape[0]}")
    settings = _options(kind, options, X.shape[1], y.shape[1])
    bar = None
    classify = kind == "mlp" and settings.get("task") == "classification"
    epochs = settings.get("epochs", (MLP_CLASSIFIER_DEFAULTS if classify else MLP_DEFAULTS if kind == "mlp"
                                     else RBF_DEFAULTS)["epochs"])
    members = settings.get("members", MLP_DEFAULTS["members"]) if kind == "mlp" else 1
    epochs *= members  # each member runs its own epochs
    if progress is True:
        bar = _Bar(epochs, members)
        callback = bar
    elif progress is None or progress is False:
        callback = None
    elif callable(progress):
        callback = progress
    elif callable(getattr(progress, "update", None)) and not isinstance(progress, dict):
        callback = _OnBar(progress, epochs)
    else:
        raise TypeError("progress must be None, True (a bar), a tqdm-style bar or a function of one dict")
    try:
        model, report = _fnn.train(kind, X, np.ascontiguousarray(y), settings, callback)
    finally:
        if bar is not None:
            bar.close()
    untrained = report["untrained_members"]
    if 0 < untrained < report["members"] and not report["interrupted"]:
        # Some members learnt: the model is not the untrained network.
        warnings.warn(f"train_{kind}: {untrained} of the {report['members']} ensemble members kept their starting "
                      "weights (no epoch improved on their validation rows); the model averages them with the "
                      "trained ones (try members=1 or more validation rows)", NoImprovementWarning, stacklevel=3)
    elif report["best_epoch"] == 0 and report["valid_rows"] > 0 and not report["interrupted"]:
        if kind == "rbf":  # the network as built already predicts
            held = ("the network as built (validation loss {:.6g}); the model holds it: k-means centres, basis "
                    "weights at their clusters' mean targets (a smaller rate may let training help)")
        else:
            held = ("the starting weights (validation loss {:.6g}); the model holds its untrained weights "
                    "(try a smaller rate)")
        warnings.warn(f"train_{kind}: no epoch improved on " + held.format(report["valid_loss"]),
                      NoImprovementWarning, stacklevel=3)
    return (model, report) if return_report else model


def train_mlp(X, y, *, progress=None, return_report=False, **options):
    """Trains a multilayer perceptron on rows X (n x inputs) and targets y (n, or
    n x outputs) with the trainer of `fnn train mlp`.

    Options (defaults in fnn.MLP_DEFAULTS, the same as `fnn train`): hidden (an
    int, a sequence of ints or "none"), activation and output_activation (a name
    such as "relu", "tanh", "logistic" or a code 0 .. 9), activation_param,
    optimizer ("adam" or "sgd"), momentum, max_norm, members (networks trained
    with their own splits and starting weights, stored side by side as one that gives their
    mean), epochs, batch, rate, decay,
    loss ("squared", "absolute", "huber", "pseudo-huber"), loss_param, valid,
    patience, seed, threads, and log / sqrt: columns of the table [X | y] (inputs
    first, then outputs; negative indices count from the end) put through the
    logarithm or square root before standardising.

    progress: None, True (a progress bar; tqdm's when installed), a bar of
    your own with tqdm's update(n) (and set_postfix) methods, advanced by one
    per epoch (its total is set to epochs when it has none), or a function
    called after every epoch with a dict (epoch, train_loss, valid_loss,
    best_epoch, seconds, member, members) that may return False to stop (the
    best weights are kept, members not yet started are left out). With several
    members the epochs count from 1 for each, and a bar's total is epochs times
    members.

    Ctrl-C (SIGINT) stops training at the end of the current batch and raises
    KeyboardInterrupt (no model is returned); for an RBF network a Ctrl-C while
    k-means places the centres ends the clustering before its next pass, with
    the same outcome. The trainer runs on a thread of its own while the
    calling thread waits for it, looking for signals every 20 ms (the signal
    handlers run on the calling thread; the progress function runs on the
    trainer's thread, holding the GIL). Python runs signal handlers on its main
    thread only: a training called from another thread sees no Ctrl-C.

    A run in which no epoch improved on the starting weights warns with
    fnn.NoImprovementWarning (a RuntimeWarning) and returns those weights; so
    does an ensemble some of whose members kept their starting weights (the
    report's untrained_members), naming how many.

    The model's card attribute holds its model card, which Model.save writes
    beside the model file: the task, the column names (a pandas DataFrame's
    column names and a Series' name where X and y have them as texts, else
    the indices), the transforms and the training report.

    task="classification" trains a classifier: y holds one class label per row
    (numbers or texts), sorted into the classes the report lists ("classes");
    two classes give one logistic output (the probability of the second class),
    more give one logit per class (a softmax turns them into probabilities; the
    trainer's ClassProbabilities, as fnn.class_probabilities). The model's card
    holds the labels too.
    A classifier's defaults are fnn.MLP_CLASSIFIER_DEFAULTS (hidden 64, epochs
    1000, decay 0.3, tol 1e-4, as `fnn train mlp --task classification`);
    without decay it takes 0.01 per input column, at most 0.3, times 2000 /
    training rows beyond 2000 of them, and without members it trains 4
    networks below 500 training rows, 2 below 1000, 1 below 10000, else 2
    (never more than the widest hidden layer leaves room for); with at most
    three input columns its first layer starts from the fan-in scale (the
    report's fan_in_start) and, where they are left out, it trains without
    decay and with a patience of 30. The report's decay and patience are the
    ones an MLP trained with.

    Returns the Model, or (Model, report dict) with return_report=True. Raises
    fnn.TrainError with the trainer's message for settings or data it cannot use
    and for a run that diverged (kept weights whose loss is not finite included);
    fnn.ThreadError when the threads a batch is worth cannot be started (threads:
    the most threads per batch, 0 for one per core); TypeError for an unknown
    option; ValueError naming the option for a value it does not take (one of
    the wrong type, such as epochs=2.5, is a TypeError too).
    """
    return _train_task("mlp", X, y, progress, return_report, options)


def _train_task(kind, X, y, progress, return_report, options):
    """_train, with class labels mapped to classes for task="classification";
    the model's card names the columns (a pandas table's names, else their
    indices)."""
    from . import _card
    if options.get("task") != "classification":
        model, report = _train(kind, X, y, progress, True, options)
        inputs = _card.names_of(X, model.ninp) or [str(i) for i in range(model.ninp)]
        outputs = _card.names_of(y, model.noutp) or [str(j) for j in range(model.noutp)]
        model.card = {"task": "regression", "kind": kind, "inputs": inputs, "outputs": outputs,
                      "transforms": _card.transforms_of(model),
                      "training": {k: v for k, v in report.items() if k not in ("valid_indices", "seconds")}}
        return (model, report) if return_report else model
    labels = np.asarray(y)
    if labels.ndim == 2 and labels.shape[1] == 1:
        labels = labels.reshape(-1)
    if labels.ndim != 1:
        raise ValueError(f"y must hold one class label per row (1-D), not an array of shape {labels.shape}")
    classes, indices = np.unique(labels, return_inverse=True)
    model, report = _train(kind, X, indices.astype(np.float64), progress, True, options)
    report["classes"] = classes
    inputs = _card.names_of(X, model.ninp) or [str(i) for i in range(model.ninp)]
    model.card = {"task": "classification", "kind": kind, "inputs": inputs,
                  "outputs": _card.names_of(y, 1) or ["label"],
                  "transforms": _card.transforms_of(model, 1),
                  "classes": [c.item() if hasattr(c, "item") else c for c in classes],
                  "probabilities": "logistic" if model.noutp == 1 else "softmax",
                  "training": {k: v for k, v in report.items() if k not in ("valid_indices", "classes", "seconds")}}
    return (model, report) if return_report else model


def train_rbf(X, y, *, progress=None, return_report=False, **options):
    """Trains an RBF network on rows X and targets y with the trainer of `fnn
    train rbf`: k-means places the centres, gradient steps train the output
    weights (and the width factor).

    Options (defaults in fnn.RBF_DEFAULTS): centres, normalized, bias, linear,
    width_method (1 .. 4), adapt_width, width_factor, width_factor_min,
    width_factor_max, and the options every kind shares (epochs, batch, rate,
    decay, loss, loss_param, valid, patience, seed, threads, log, sqrt; see
    train_mlp). task="classification" as for train_mlp, with one logit per
    class for two classes too. progress, return_report, errors and Ctrl-C as
    train_mlp (a Ctrl-C during k-means raises KeyboardInterrupt before the
    clustering's next pass).
    """
    return _train_task("rbf", X, y, progress, return_report, options)
