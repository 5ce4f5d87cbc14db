"""fnn models written as ONNX graphs.

The graph computes what the engine computes, step by step in the model file's
formulas: the input scalers (transform, then subtraction of the offset, then
division by the scale), for an MLP each layer as MatMul plus Add and its
activation, for an RBF network the squared distances input by input, the
exponentials, the normalisation, the linear terms and the bias, then the output
scalers. The sums of a MatMul run in the order of the runtime that evaluates the
graph, so a runtime computing in float64 agrees with the engine to rounding, not
bit for bit; fnn.from_onnx reads back the weights exactly.

An activation has its ONNX operator where one computes the same function (Relu,
PRelu, Elu, Sigmoid, Tanh, Atan, Softplus), with the neuron's parameter as a
product in front where the engine's code scales the weighted sum; otherwise it
is composed from elementwise operators by the engine's formula. A layer of linear
neurons and rectifiers is one PRelu (slope 1 for the linear ones). A hidden layer
whose neurons have other codes side by side is evaluated group by group (its neurons are
reordered by code, and the next layer's weights with them); the last layer's
groups keep the outputs' order.

onnx is imported only when a graph is written.
"""

import json
import os
import secrets
import stat

import numpy as np

from . import _blob, _card
from ._errors import ConversionError
from ._fnn import load

OPSET = 13
CARD_KEY = "fnn.card"
PROBABILITIES = "probabilities"

_SELU_SCALE = 1.0507
_SELU_NEGATIVE = 1.7580942819999998
_ATAN_LAST_LAYER = 0.31830988618379
_LOG_CAP = 250.0


def _import_onnx():
    try:
        import onnx
        import onnx.numpy_helper  # noqa: F401  (a submodule onnx does not import)
    except ImportError as e:
        raise ImportError("fnn's ONNX support needs the onnx package (Debian: python3-onnx)") from e
    return onnx


def _attribute_reads_back(value):
    """Whether a float32 attribute of this value gives the value itself back to
    fnn.from_onnx, which reads an attribute as the shortest decimal that rounds
    to its float32: a short decimal such as 0.5 or 1.0."""
    value = float(value)
    return float(np.format_float_scientific(np.float32(value), unique=True)) == value and np.isfinite(value)


def _code(c):
    """The code whose form a neuron's code evaluates: 2 and 3 are 1, unknown
    codes are linear."""
    c = int(c)
    if c in (2, 3):
        return 1
    return c if 0 <= c <= 9 else 0


def _runs(keys):
    """(start, end, key) of the runs of equal keys."""
    runs = []
    start = 0
    for i in range(1, len(keys) + 1):
        if i == len(keys) or keys[i] != keys[start]:
            runs.append((start, i, keys[start]))
            start = i
    return runs


class _Graph:
    def __init__(self, onnx, dtype):
        self.onnx = onnx
        self.helper = onnx.helper
        self.dtype = np.dtype(dtype)
        self.nodes = []
        self.initializers = []
        self.count = 0

    def _name(self, hint):
        self.count += 1
        return f"{hint}_{self.count}"

    def const(self, value, hint="c", dtype=None):
        array = np.asarray(value, dtype=self.dtype if dtype is None else dtype)
        name = self._name(hint)
        self.initializers.append(self.onnx.numpy_helper.from_array(array, name))
        return name

    def op(self, op_type, *inputs, hint=None, **attrs):
        out = self._name(hint or op_type.lower())
        self.nodes.append(self.helper.make_node(op_type, list(inputs), [out], name=out, **attrs))
        return out

    def columns(self, x, start, end):
        return self.op("Slice", x, self.const([start], "start", np.int64), self.const([end], "end", np.int64),
                       self.const([1], "axis", np.int64))

    def by_runs(self, x, keys, apply):
        """apply(tensor, start, end, key) on each run of equal keys over x's
        columns, the results joined in column order."""
        runs = _runs(keys)
        if len(runs) == 1:
            return apply(x, 0, len(keys), runs[0][2])
        parts = [apply(self.columns(x, start, end), start, end, key) for start, end, key in runs]
        return self.op("Concat", *parts, axis=1)


class _Writer:
    def __init__(self, graph, where):
        self.g = graph
        self.where = where

    # -------------------------------------------------------------- scalers

    def _transform_in(self, v, _start, _end, kind):
        g = self.g
        if kind == 1:
            root = g.op("Sqrt", v)
            return g.op("Where", g.op("Less", v, g.const(0.0)), v, root) if self.where else root
        if kind == 2:
            log = g.op("Log", v)
            return g.op("Where", g.op("Greater", v, g.const(0.0)), log, v) if self.where else log
        if kind == 3:
            return g.op("Mul", v, v)
        return v

    def _transform_out(self, v, _start, _end, kind):
        g = self.g
        if kind == 1:
            return g.op("Mul", v, v)
        if kind == 2:
            if self.where:
                cap = g.const(_LOG_CAP)
                v = g.op("Where", g.op("Greater", v, cap), cap, v)
            return g.op("Exp", v)
        if kind == 3:
            root = g.op("Sqrt", v)
            return g.op("Where", g.op("Less", v, g.const(0.0)), v, root) if self.where else root
        return v

    def scale_in(self, x, records):
        g = self.g
        kinds = [int(t) if int(t) in (1, 2, 3) else 0 for t, _, _ in records]
        if any(kinds):
            x = g.by_runs(x, kinds, self._transform_in)
        offsets = np.array([o for _, o, _ in records], dtype=np.float64)
        scales = np.array([s for _, _, s in records], dtype=np.float64)
        if np.any(offsets != 0) or np.any(np.signbit(offsets)):
            x = g.op("Sub", x, g.const(offsets, "input_offset"))
        if np.any(scales != 1):
            x = g.op("Div", x, g.const(scales, "input_scale"))
        return x

    def scale_out(self, v, records):
        g = self.g
        offsets = np.array([o for _, o, _ in records], dtype=np.float64)
        scales = np.array([s for _, _, s in records], dtype=np.float64)
        if np.any(scales != 1):
            v = g.op("Mul", v, g.const(scales, "output_scale"))
        if np.any(offsets != 0):
            v = g.op("Add", v, g.const(offsets, "output_offset"))
        kinds = [int(t) if int(t) in (1, 2, 3) else 0 for t, _, _ in records]
        if any(kinds):
            v = g.by_runs(v, kinds, self._transform_out)
        return v

    # ---------------------------------------------------------- activations

    def _negative_part(self, v):
        """min(v, 0), as -relu(-v)."""
        g = self.g
        return g.op("Neg", g.op("Relu", g.op("Neg", v)))

    def _gain(self, v, p):
        """p·a, or a itself where every p is 1."""
        if np.all(p == 1.0):
            return v
        return self.g.op("Mul", v, self.g.const(p, "gain"))

    def activation(self, v, code, p, last):
        g = self.g
        if code == 1:
            if np.all(p == 0.0):
                return g.op("Relu", v)
            return g.op("PRelu", v, g.const(p, "slope"))
        if code == 4:
            if np.all(p == p[0]) and _attribute_reads_back(p[0]):
                return g.op("Elu", v, alpha=float(p[0]))
            # a for a >= 0, (exp(a) - 1) * p below: relu(a) + (exp(min(a, 0)) - 1) * p.
            e = g.op("Sub", g.op("Exp", self._negative_part(v)), g.const(1.0))
            return g.op("Add", g.op("Relu", v), g.op("Mul", e, g.const(p, "alpha")))
        if code == 5:
            e = g.op("Sub", g.op("Exp", self._negative_part(v)), g.const(1.0))
            return g.op("Add", g.op("Mul", g.op("Relu", v), g.const(_SELU_SCALE)),
                        g.op("Mul", e, g.const(_SELU_NEGATIVE)))
        if code == 6:
            return g.op("Sigmoid", self._gain(v, p))
        if code == 7:
            t = g.op("Tanh", self._gain(v, p))
            if last:
                t = g.op("Add", g.op("Mul", t, g.const(0.5)), g.const(0.5))
            return t
        if code == 8:
            t = g.op("Atan", self._gain(v, p))
            if last:
                t = g.op("Add", g.op("Mul", t, g.const(_ATAN_LAST_LAYER)), g.const(0.5))
            return t
        if code == 9:
            if np.all(p == 1.0):
                return g.op("Softplus", v)
            # ln(exp(-p·|a|) + 1) + relu(a): the engine's two forms in one.
            e = g.op("Exp", g.op("Mul", g.op("Abs", v), g.const(-p, "gain")))
            return g.op("Add", g.op("Log", g.op("Add", e, g.const(1.0))), g.op("Relu", v))
        return v

    # --------------------------------------------------------------- networks

    def mlp(self, u, layers):
        g = self.g
        column_order = None   # the order of the previous layer's neurons in u
        for index, layer in enumerate(layers):
            last = index == len(layers) - 1
            weights = layer.weights
            if column_order is not None:
                weights = np.concatenate([weights[:, :1], weights[:, 1:][:, column_order]], axis=1)
            codes = np.array([_code(c) for c in layer.codes])
            params = layer.params
            if set(codes) == {0, 1}:
                # Linear neurons among rectifiers: a rectifier of slope 1 computes a itself.
                params = np.where(codes == 0, 1.0, params)
                codes = np.where(codes == 0, 1, codes)
            order = np.arange(layer.nneuron) if last else np.argsort(codes, kind="stable")
            weights, codes, params = weights[order], codes[order], params[order]
            z = g.op("MatMul", u, g.const(weights[:, 1:].T, "weights"))
            z = g.op("Add", z, g.const(weights[:, 0], "bias"))
            u = g.by_runs(z, list(codes), lambda v, s, e, code: self.activation(v, code, params[s:e], last))
            column_order = order
        return u

    def rbf(self, u, net, ninp):
        g = self.g
        centres, widths, weights = net["centres"], net["widths"], net["weights"]
        nbasis = centres.shape[0]
        ones_row = g.const(np.ones((1, nbasis)), "ones")
        d2 = None
        for k in range(ninp):
            column = u if ninp == 1 else g.columns(u, k, k + 1)
            diff = g.op("Sub", g.op("MatMul", column, ones_row), g.const(centres[:, k], "centre"))
            square = g.op("Mul", diff, diff)
            d2 = square if d2 is None else g.op("Add", d2, square)
        scaled = g.op("Div", g.op("Mul", d2, g.const([net["width_factor"]], "width_factor")),
                      g.const(widths, "widths"))
        phi = g.op("Exp", g.op("Neg", scaled), hint="phi")
        if net["normalized"]:
            total = g.op("MatMul", phi, g.const(np.ones((nbasis, 1)), "ones"))
            r = g.op("Reciprocal", total)
            if self.where:   # a sum of 0 leaves the activations as they are
                r = g.op("Where", g.op("Equal", total, g.const(0.0)), g.const(1.0), r)
            phi = g.op("Mul", phi, g.op("MatMul", r, ones_row))
        terms = g.op("Concat", u, phi, axis=1) if net["has_linear"] else phi
        start = 1 if net["has_bias"] else 0
        z = g.op("MatMul", terms, g.const(weights[:, start:].T, "weights"))
        if net["has_bias"]:
            z = g.op("Add", z, g.const(weights[:, 0], "bias"))
        return z


def to_onnx(model, path=None, *, dtype="float64", where=True, input_name=None, output_name=None,
            probabilities=False):
    """An onnx.ModelProto computing what model (an fnn.Model, or the path of a
    model file) predicts, written to path when one is given (through a new file
    renamed over it, so that a failed write leaves the file there as it was).

    The graph takes a float tensor input_name of shape (N, ninp) and gives
    output_name of shape (N, noutp). dtype "float64" (the default) keeps every
    weight as the model holds it; "float32" rounds them, for runtimes that
    compute in float32 only (OpenCV's DNN module).

    Outside a scaler's domain (an input below 0 for a square root, not above 0
    for a logarithm, an output below 0 for a square root) the graph passes the
    value through as the engine does, with ONNX Where; where=False writes the
    plain Sqrt, Log and Exp instead (NaN or an infinity there, and no cap of 250
    on the exponent), and no Where for an RBF network's sum of 0, for runtimes
    that have no Where or comparison operators. Where the engine's MLP reports a
    value outside a domain as an error the graph has no status to report; it
    writes the value the pass-through gives.

    input_name and output_name default to "input" and "output", or, for a model
    read from a graph (fnn.from_onnx), to that graph's names as its card keeps
    them. A model with a card (model.card, or the card beside the model file)
    gives a graph that carries it: the column names in the doc strings of the
    input and output, and the card's task, column names, classes and how the
    outputs become probabilities as JSON in the metadata entry "fnn.card"
    (fnn.from_onnx reads it back). probabilities=True, for a classifier's card,
    adds a second output "probabilities" of shape (N, classes): the softmax of
    the logits, or for a logistic classifier 1 - p and p; the first output stays
    what the model predicts.

    Opset 13. Raises ImportError when the onnx package is missing,
    fnn.ConversionError for a model it cannot write.
    """
    onnx = _import_onnx()
    if isinstance(model, (str, os.PathLike)):
        model = load(model)
    if dtype not in ("float64", "float32"):
        raise ValueError(f"dtype {dtype!r}: float64 or float32")
    card = _card.fields(model.card) if getattr(model, "card", None) is not None else None
    kept = card.get("training", {}) if card is not None else {}
    if not isinstance(kept, dict):
        kept = {}
    if input_name is None:
        input_name = kept.get("onnx_input") if isinstance(kept.get("onnx_input"), str) else "input"
    if output_name is None:
        output_name = kept.get("onnx_output") if isinstance(kept.get("onnx_output"), str) else "output"
    if not input_name or not output_name or input_name == output_name:
        raise ValueError(f"input_name {input_name!r} and output_name {output_name!r}: two different names")
    if card is not None:
        _card.check_card(card, model.ninp, model.noutp, "the model's card")
    if probabilities:
        if card is None or card["task"] != "classification":
            raise ValueError("probabilities=True: the model has no classifier's card saying how its outputs "
                             "become probabilities")
        if PROBABILITIES in (input_name, output_name):
            raise ValueError(f"probabilities=True: the name {PROBABILITIES!r} is the second output's")
    net = _blob.read_blob(model.to_bytes())
    elem = onnx.TensorProto.DOUBLE if dtype == "float64" else onnx.TensorProto.FLOAT
    g = _Graph(onnx, dtype)
    w = _Writer(g, where)
    u = w.scale_in(input_name, net["input_scalers"])
    if net["fnn_type"] == _blob.MLP_TYPE:
        z = w.mlp(u, net["layers"])
        kind = "MLP"
    elif net["fnn_type"] == _blob.RBF_TYPE:
        z = w.rbf(u, net, net["ninp"])
        kind = "RBF network"
    else:
        raise ConversionError(f"model kind {net['fnn_type']} has no ONNX form")
    y = w.scale_out(z, net["output_scalers"])
    g.nodes.append(onnx.helper.make_node("Identity", [y], [output_name], name="output"))
    outputs = [onnx.helper.make_tensor_value_info(output_name, elem, ["N", net["noutp"]])]
    if probabilities:
        if card["probabilities"] == "softmax":
            p = g.op("Softmax", output_name, hint="softmax", axis=1)
        else:
            p = g.op("Concat", g.op("Sub", g.const(1.0, "one"), output_name), output_name, hint="two", axis=1)
        g.nodes.append(onnx.helper.make_node("Identity", [p], [PROBABILITIES], name=PROBABILITIES))
        outputs.append(onnx.helper.make_tensor_value_info(PROBABILITIES, elem, ["N", len(card["classes"])]))
    inputs = [onnx.helper.make_tensor_value_info(input_name, elem, ["N", net["ninp"]])]
    if card is not None:
        inputs[0].doc_string = "columns: " + json.dumps([str(n) for n in card["inputs"]], ensure_ascii=False)
        outputs[0].doc_string = "columns: " + json.dumps(_card.output_columns(card, net["noutp"]),
                                                         ensure_ascii=False)
        if probabilities:
            outputs[1].doc_string = "probabilities of the classes " + json.dumps(
                [str(c) for c in card["classes"]], ensure_ascii=False)
    graph = onnx.helper.make_graph(g.nodes, "fnn", inputs, outputs, g.initializers)
    proto = onnx.helper.make_model(graph, producer_name="fnn", opset_imports=[onnx.helper.make_opsetid("", OPSET)],
                                   doc_string=f"fnn {kind}: {net['ninp']} inputs, {net['noutp']} outputs")
    if card is not None:
        entry = proto.metadata_props.add()
        entry.key = CARD_KEY
        entry.value = json.dumps(_card.plain(card), ensure_ascii=False, allow_nan=False)
    onnx.checker.check_model(proto)
    if path is not None:
        try:
            _write_replacing(os.fsdecode(path), proto.SerializeToString())
        except OSError as e:
            from ._errors import SaveError
            raise SaveError(f"fnn.to_onnx: cannot write {path}: {e.strerror or e}") from e
    return proto


def _write_replacing(path, data):
    """Writes data to path so that a failure (a full disk) leaves the file that
    was there as it was: into a new file beside it (".fnn-" and ten characters,
    as the engine's own saves name theirs), flushed, then renamed over it. The
    new file gets the old one's mode, or the usual one under the umask. A FIFO
    or device at path (/dev/stdout) is written in place."""
    try:
        existing = os.stat(path)
    except FileNotFoundError:
        existing = None
    if existing is not None and not stat.S_ISREG(existing.st_mode):
        with open(path, "wb") as f:
            f.write(data)
        return
    target = os.path.realpath(path)
    folder = os.path.dirname(target)
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0)
    for attempt in range(100):
        temp = os.path.join(folder, ".fnn-" + secrets.token_hex(5))
        try:
            fd = os.open(temp, flags, 0o600 if existing is not None else 0o666)
            break
        except FileExistsError:
            if attempt == 99:
                raise
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        if existing is not None:
            os.chmod(temp, stat.S_IMODE(existing.st_mode))
        os.replace(temp, target)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise
