"""The model card: a JSON file beside a model file (MODEL.json for MODEL) with what
the model file cannot hold: the task, the input and output column names, the
class labels in output order and how the outputs become probabilities, the
transforms and a summary of training. It records the model file's length and
hash (FNV-1a, 64 bits), so a card that does not belong to its model is noticed.
The fnn command writes and reads the same cards.
"""

import json
import math
import os

from . import _fnn
from ._errors import CardError

FORMAT = "fnn-model-card"
VERSION = 1


def card_path(model_path):
    """The card's file name for a model file: the model's name with ".json" added."""
    return os.fspath(model_path) + ".json"


def file_hash(path):
    """(length, "fnv1a64:" and 16 hexadecimal digits) of a file's bytes."""
    try:
        return _fnn.file_hash(os.fspath(path))
    except ValueError as e:
        raise CardError(str(e)) from None


def plain(value):
    """A value JSON can hold: numpy scalars and arrays as Python numbers and
    lists, NaN and infinities as null."""
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if hasattr(value, "tolist"):
        return plain(value.tolist())
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


def names_of(data, count=None):
    """The names a pandas table gives its columns (a DataFrame's columns, a
    Series' name) when each is a text (and there are count of them); else None."""
    if not hasattr(data, "iloc"):
        return None
    columns = getattr(data, "columns", None)
    names = list(columns) if columns is not None else [getattr(data, "name", None)]
    if (count is None or len(names) == count) and all(isinstance(n, str) for n in names):
        return names
    return None


def transforms_of(model, noutputs=None):
    """The transforms of a model's scalers as a card lists them ("none", "log",
    "sqrt"); noutputs entries of "none" for the outputs of a classifier, whose
    card names its one label column."""
    info = model.info()

    def word(scaler):
        t = scaler.get("transform", "identity")
        return "none" if t == "identity" else t

    outputs = (["none"] * noutputs if noutputs is not None else [word(s) for s in info["output_scalers"]])
    return {"inputs": [word(s) for s in info["input_scalers"]], "outputs": outputs}


def write_card(model_path, card):
    """Writes card (a dict with task, kind, inputs, outputs, and for a classifier
    classes and probabilities; transforms and training optional) beside the model
    file, which must be written already. Replaces an older card only once the new
    one is complete."""
    model_path = os.fspath(model_path)
    nbytes, digest = file_hash(model_path)
    out = {"format": FORMAT, "version": VERSION,
           "model": {"file": os.path.basename(model_path), "bytes": nbytes, "hash": digest,
                     "kind": card.get("kind", "mlp")},
           "task": card["task"], "inputs": [str(n) for n in card["inputs"]],
           "outputs": [str(n) for n in card["outputs"]]}
    if card["task"] == "classification":
        out["classes"] = [c if isinstance(c, (int, float)) and not isinstance(c, bool) else str(c)
                          for c in plain(list(card["classes"]))]
        out["probabilities"] = card["probabilities"]
    out["transforms"] = card.get("transforms") or {"inputs": ["none"] * len(out["inputs"]),
                                                   "outputs": ["none"] * len(out["outputs"])}
    out["training"] = plain(card.get("training", {}))
    path = card_path(model_path)
    partial = path + ".partial"
    try:
        if os.path.lexists(partial):
            os.remove(partial)
        with open(partial, "w", encoding="utf-8") as f:
            json.dump(out, f, indent=2, allow_nan=False)
            f.write("\n")
        os.replace(partial, path)
    except OSError as e:
        raise CardError(f"cannot write the model card {path}: {e.strerror or e}") from None


def read_card(model_path, ninp, noutp):
    """The card beside a model file as a dict, or None when there is none. Raises
    fnn.CardError naming the card when it is damaged, records another model file
    or disagrees with the model's counts."""
    path = card_path(model_path)
    if not os.path.lexists(path):
        return None
    where = f"the model card {path}"
    try:
        with open(path, "rb") as f:
            text = f.read()
    except OSError as e:
        raise CardError(f"cannot read {where}: {e.strerror or e}") from None
    try:
        card = json.loads(text.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        raise CardError(f"{where} is damaged: not valid JSON") from None
    if not isinstance(card, dict) or card.get("format") != FORMAT:
        raise CardError(f"{where} is not a model card")
    if card.get("version") != VERSION:
        raise CardError(f"{where}: version {card.get('version')!r} is not read by this fnn (it reads version 1)")
    try:
        model = card["model"]
        nbytes, digest = file_hash(model_path)
        if model["hash"] != digest or model["bytes"] != nbytes:
            raise CardError(f"{where} does not belong to {os.fspath(model_path)}: it records a model of "
                            f"{model['bytes']} bytes with hash {model['hash']}, the file has {nbytes} bytes with "
                            f"hash {digest}")
    except (KeyError, TypeError) as e:
        raise CardError(f"{where} is damaged: {type(e).__name__} {e}") from None
    check_card(card, ninp, noutp, where)
    return card


def check_card(card, ninp, noutp, where):
    """Raises fnn.CardError (its message starting with where) when card, a dict
    with the fields of a card, is damaged or disagrees with the model's counts."""
    try:
        task = card["task"]
        if task not in ("regression", "classification"):
            raise CardError(f"{where}: unknown task {task!r}")
        inputs, outputs = card["inputs"], card["outputs"]
        if not all(isinstance(n, str) for n in list(inputs) + list(outputs)):
            raise CardError(f"{where}: a column name is not a text")
        if len(inputs) != ninp:
            raise CardError(f"{where} names {len(inputs)} inputs; the model takes {ninp}")
        if task == "classification":
            classes = card["classes"]
            if not isinstance(classes, list) or len(classes) < 2:
                raise CardError(f"{where}: classes must list 2 labels or more")
            if len({json.dumps(c) for c in classes}) != len(classes):
                raise CardError(f"{where}: a class is listed twice")
            probabilities = card["probabilities"]
            if probabilities == "logistic":
                if len(classes) != 2 or noutp != 1:
                    raise CardError(f"{where}: logistic probabilities need 2 classes and 1 output")
            elif probabilities == "softmax":
                if noutp != len(classes):
                    raise CardError(f"{where} lists {len(classes)} classes; the model gives {noutp} logits")
            else:
                raise CardError(f"{where}: unknown probabilities {probabilities!r} (logistic or softmax)")
        elif len(outputs) != noutp:
            raise CardError(f"{where} names {len(outputs)} outputs; the model gives {noutp}")
    except (KeyError, TypeError) as e:
        raise CardError(f"{where} is damaged: {type(e).__name__} {e}") from None


def fields(card):
    """What a card says about its model, without the record of the model file
    (its name, length and hash), which belongs to one file only."""
    out = {k: v for k, v in card.items() if k not in ("format", "version", "model")}
    if "kind" not in out and isinstance(card.get("model"), dict) and "kind" in card["model"]:
        out["kind"] = card["model"]["kind"]
    return out


def output_columns(card, noutp):
    """The names of a model's output columns under its card: a classifier's
    logits or probabilities by class (one probability of the second class for a
    logistic classifier), a regression's outputs as the card names them."""
    if card["task"] != "classification":
        return [str(n) for n in card["outputs"]]
    classes = [str(c) for c in card["classes"]]
    if card["probabilities"] == "logistic":
        return [f"P({classes[1]})"]
    return [f"logit({c})" for c in classes][:noutp]
