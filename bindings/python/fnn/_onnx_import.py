"""ONNX graphs of feed-forward networks read as fnn models.

The reader follows the graph from its one input to its one output as a chain of
nodes, each taking the previous node's output: MatMul or Gemm with constant
weights and an Add of a constant bias are a layer's weighted sums, an activation
after them is the layer's code, an eval-mode BatchNormalization is folded into
the linear layer before it or, where an activation stands before it, into the
one after it; Sub/Div (or Add, or Mul/Add) in front of the first layer are the
input scalers, Mul/Add behind the last one the output scalers, and the scalers'
transforms are read as fnn.to_onnx writes them (Sqrt, Log, a square or Exp,
column by column through Slice and Concat, with or without the Where that
passes a value outside the domain through). Anything else, and a graph that
branches, is refused with fnn.ConversionError naming the node and the reason.
"""

import json
import os
import stat

import numpy as np

from . import _card, _convert
from ._blob import CODE_ELU, CODE_LINEAR, CODE_LOGISTIC, CODE_RECTIFIER, CODE_SOFTPLUS, CODE_TANH, Layer
from ._errors import CardError, ConversionError, LoadError
from ._onnx_export import CARD_KEY, PROBABILITIES, _import_onnx

# A Mul/Add normalisation x * a + b becomes the input scalers (x - o) / s, which
# round otherwise than the graph by about eps * |b|; for shifts beyond this bound,
# far outside the scaled values' range, an exact linear first layer computes it.
_SHIFT_AS_SCALER_LIMIT = 16.0

# Operators of the scalers' transforms (and the Slice/Concat of their runs).
_TRANSFORM_OPS = ("Slice", "Sqrt", "Log", "Exp", "Less", "Greater", "Where")

_ACTIVATIONS = ("Relu", "LeakyRelu", "PRelu", "Elu", "Sigmoid", "Tanh", "Softplus")
_AFFINE = ("Add", "Sub", "Mul", "Div")
# Activations whose code takes the gain of a Mul in front of them as its parameter.
_GAINED = ("Sigmoid", "Tanh")


def _label(node, index):
    name = node.name or (node.output[0] if node.output else f"#{index}")
    return f"node {name!r} ({node.op_type})"


def _decimal(value):
    """The value a float32 attribute was written from: the shortest decimal that
    rounds to it (0.01 for LeakyRelu's default slope, 1e-05 for
    BatchNormalization's epsilon), read as a double."""
    return float(np.format_float_scientific(np.float32(value), unique=True))


def _power_of_two(values):
    mantissa, _ = np.frexp(values)
    return bool(np.all(np.abs(mantissa) == 0.5))


def _read_external(onnx, tensor, folder):
    """Loads the data a tensor keeps in another file, read only from a regular
    file inside the folder of the graph's own file: a location that is absolute,
    climbs out with "..", or leads out through a link is refused, and so is data
    beside a graph given as bytes or as a ModelProto (there is no folder it
    belongs to). Without this the onnx package reads wherever the location
    points, relative to the working folder when there is no file."""
    info = {entry.key: entry.value for entry in tensor.external_data}
    location = info.get("location", "")
    what = f"initialiser {tensor.name!r}: its data in the file {location!r}"
    if folder is None:
        raise ConversionError(f"{what}: data outside the graph is read only beside a graph given by its path")
    parts = location.replace("\\", "/").split("/")
    if not location or os.path.isabs(location) or ".." in parts or (len(location) > 1 and location[1] == ":"):
        raise ConversionError(f"{what}: only a file in the graph's own folder or below it is read")
    root = os.path.realpath(folder)
    path = os.path.realpath(os.path.join(root, location))
    if os.path.commonpath([root, path]) != root:
        raise ConversionError(f"{what}: the name leads out of the graph's folder")
    try:
        offset = int(info.get("offset", 0) or 0)
        length = int(info["length"]) if info.get("length") else None
    except ValueError as e:
        raise ConversionError(f"{what}: offset or length is no number") from e
    try:
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_BINARY", 0))
        with os.fdopen(fd, "rb") as f:
            st = os.fstat(f.fileno())
            if not stat.S_ISREG(st.st_mode):
                raise ConversionError(f"{what}: not a regular file")
            end = st.st_size if length is None else offset + length
            if offset < 0 or (length is not None and length < 0) or end > st.st_size:
                raise ConversionError(f"{what}: bytes {offset} to {end} lie outside the file's {st.st_size}")
            f.seek(offset)
            tensor.raw_data = f.read(end - offset)
    except OSError as e:
        raise LoadError(f"fnn.from_onnx: cannot read {location!r} beside the graph: {e.strerror or e}") from e
    tensor.data_location = onnx.TensorProto.DEFAULT
    del tensor.external_data[:]


class _Reader:
    def __init__(self, onnx, graph, folder=None):
        self.onnx = onnx
        self.graph = graph
        self.consts = {}
        for init in graph.initializer:
            if init.name in self.consts:
                raise ConversionError(f"initialiser {init.name!r} is given twice")
            if init.data_location == onnx.TensorProto.EXTERNAL:
                _read_external(onnx, init, folder)
            try:
                self.consts[init.name] = onnx.numpy_helper.to_array(init)
            except (ValueError, TypeError, KeyError) as e:
                raise ConversionError(f"initialiser {init.name!r}: its values do not form its shape {list(init.dims)} "
                                      f"({e})") from e
        # Every value is made once (the graph's input, an initialiser or one
        # node's output): a node writing a name already made (x = Relu(x)) has
        # no meaning a runtime agrees on.
        made = set(self.consts) | {i.name for i in graph.input}
        for index, node in enumerate(graph.node):
            for name in node.output:
                if name in made:
                    raise ConversionError(f"{_label(node, index)}: its output {name!r} is already a value of the "
                                          "graph; each value is made once")
                made.add(name)
        self.layers = []
        self.pending = None        # [matrix, bias, label] of a linear layer whose activation is not known yet
        self.bias_open = False     # the pending layer came from a MatMul, whose Add is its bias
        self.bn = None             # (factors, shifts, label) of a BatchNormalization for the next linear layer
        self.front = []            # (op, constant, label) in front of the first layer
        self.tail = []             # (op, constant, label) behind the last one
        self.width = None
        self.input_scalers = None
        self.output_scalers = None
        self.input_types = None    # the scalers' transforms, one per column
        self.output_types = None
        self.users = {}

    # ------------------------------------------------------------- helpers

    def const(self, name, what, label):
        if name not in self.consts:
            raise ConversionError(f"{label}: its {what} is computed in the graph; only constant {what}s convert")
        value = np.asarray(self.consts[name])
        if value.dtype not in (np.float32, np.float64):
            raise ConversionError(f"{label}: {what} in {value.dtype}; float32 and float64 convert")
        if not np.isfinite(value).all():
            raise ConversionError(f"{label}: its {what} holds NaN or an infinity; a model computes only with finite "
                                  "values")
        return value.astype(np.float64)

    def vector(self, value, n, what, label):
        """A constant that broadcasts over rows as one value per column."""
        if value.ndim > 2 or (value.ndim == 2 and value.shape[0] != 1):
            raise ConversionError(f"{label}: {what} of shape {value.shape} does not apply row by row")
        flat = value.reshape(-1)
        if n is None:
            return flat
        if flat.size not in (1, n):
            raise ConversionError(f"{label}: {flat.size} {what} values for {n} columns")
        return np.broadcast_to(flat, (n,)).astype(np.float64)

    def attr(self, node, name, default):
        for a in node.attribute:
            if a.name == name:
                return self.onnx.helper.get_attribute_value(a)
        return default

    # -------------------------------------------------------------- layers

    def flush(self):
        if self.pending is not None:
            matrix, bias, _ = self.pending
            self.layers.append(Layer.dense(matrix, bias, CODE_LINEAR, 0.0))
            self.pending = None

    def start_layers(self, label):
        """The input scalers of what stands in front of the first layer."""
        if self.front:
            self.take_front()
        if self.tail:
            _, _, first = self.tail[0]
            raise ConversionError(
                f"{first}: an elementwise map between two layers has no engine form (only in front of the "
                f"first layer, as input scalers, and behind the last, as output scalers); at {label}")

    def take_front(self):
        n = self.width
        ops = [op for op, _, _ in self.front]
        values = {op: v for op, v, _ in self.front}
        if ops in (["Sub"], ["Div"], ["Sub", "Div"], ["Add"]):
            offset = values.get("Sub", -values["Add"] if "Add" in values else np.zeros(1))
            scale = values.get("Div", np.ones(1))
            n = n or max(offset.size, scale.size)
            offset, scale = np.broadcast_to(offset, (n,)), np.broadcast_to(scale, (n,))
            self.input_scalers = [(0, float(o), float(s)) for o, s in zip(offset, scale)]
        elif ops in (["Mul"], ["Mul", "Add"]):
            gain = values["Mul"]
            shift = values.get("Add", np.zeros(1))
            n = n or max(gain.size, shift.size)
            gain, shift = np.broadcast_to(gain, (n,)), np.broadcast_to(shift, (n,))
            if _power_of_two(gain) or np.max(np.abs(shift)) <= _SHIFT_AS_SCALER_LIMIT:
                # x * a + b as (x - (-b / a)) / (1 / a): exact where a is a power of two,
                # otherwise within the rounding of 1 / a and b / a.
                scale = 1.0 / gain
                self.input_scalers = [(0, float(-b * s), float(s)) for b, s in zip(shift, scale)]
            else:
                # b + a * x: an exact linear first layer.
                self.layers.append(Layer.dense(np.diag(gain), shift, CODE_LINEAR, 0.0))
        else:
            _, _, label = self.front[0]
            raise ConversionError(
                f"{label}: in front of the first layer only Sub then Div, Add, or Mul then Add (the input "
                f"scalers) convert; the ops there are {', '.join(ops)}")
        self.width = n
        self.front = []

    def linear(self, matrix, bias, label, bias_open):
        if self.width is None and not self.layers and self.pending is None:
            self.width = matrix.shape[1]
        self.start_layers(label)
        if self.width is not None and matrix.shape[1] != self.width:
            raise ConversionError(f"{label}: {matrix.shape[1]} inputs after {self.width} values")
        self.flush()
        if self.bn is not None:
            factors, shifts, _ = self.bn
            # W (k x + s) + b = (W k) x + (b + W s)
            bias = bias + matrix @ shifts
            matrix = matrix * factors[None, :]
            self.bn = None
        self.pending = [matrix, bias, label]
        self.bias_open = bias_open
        self.width = matrix.shape[0]

    def activation(self, node, label):
        op = node.op_type
        gain = None
        if self.tail:
            ops = [o for o, _, _ in self.tail]
            if op in _GAINED and ops == ["Mul"] and self.pending is not None:
                gain = self.tail[0][1]
                self.tail = []
        self.start_layers(label)
        if self.bn is not None:
            raise ConversionError(
                f"{self.bn[2]}: an activation follows it, so no linear layer is left to fold it into")
        if self.pending is None:
            if self.width is None:
                raise ConversionError(f"{label}: an activation comes first and the graph's input width is unknown")
            self.pending = [np.eye(self.width), np.zeros(self.width), label]
        n = self.width
        if op == "Relu":
            code, param = CODE_RECTIFIER, 0.0
        elif op == "LeakyRelu":
            code, param = CODE_RECTIFIER, _decimal(self.attr(node, "alpha", 0.01))
        elif op == "PRelu":
            code = CODE_RECTIFIER
            param = self.vector(self.const(node.input[1], "slope", label), n, "slope", label)
        elif op == "Elu":
            code, param = CODE_ELU, _decimal(self.attr(node, "alpha", 1.0))
        elif op == "Sigmoid":
            code, param = CODE_LOGISTIC, 1.0
        elif op == "Tanh":
            code, param = CODE_TANH, 1.0
        else:
            code, param = CODE_SOFTPLUS, 1.0
        if gain is not None:
            param = self.vector(gain, n, "gain", label)
        matrix, bias, _ = self.pending
        self.layers.append(Layer.dense(matrix, bias, code, param))
        self.pending = None
        self.bias_open = False

    def batch_norm(self, node, label):
        if int(self.attr(node, "training_mode", 0)) != 0 or any(o for o in node.output[1:]):
            raise ConversionError(
                f"{label}: in training mode it normalises by each batch's statistics; export the model in "
                "eval mode")
        scale, shift, mean, var = (self.const(node.input[i], what, label)
                                   for i, what in ((1, "scale"), (2, "bias"), (3, "mean"), (4, "variance")))
        eps = _decimal(self.attr(node, "epsilon", 1e-5))
        n = scale.size
        if self.width is not None and n != self.width:
            raise ConversionError(f"{label}: {n} features after {self.width} values")
        factors = scale / np.sqrt(var + eps)
        if self.pending is not None and not self.tail:
            matrix, bias, _ = self.pending
            # k (W x + b - mean) + shift
            self.pending = [matrix * factors[:, None], (bias - mean) * factors + shift, label]
            self.bias_open = False
            return
        if self.bn is not None:
            raise ConversionError(f"{label}: a second BatchNormalization before a linear layer")
        self.start_layers(label)
        self.width = n
        self.bn = (factors, shift - mean * factors, label)

    def affine(self, node, label, data):
        op = node.op_type
        other = node.input[1] if node.input[0] == data else node.input[0]
        if op in ("Sub", "Div") and node.input[0] != data:
            raise ConversionError(f"{label}: the constant is on the left; only x {'-' if op == 'Sub' else '/'} c "
                                  "converts")
        value = self.vector(self.const(other, "operand", label), self.width, "operand", label)
        if op == "Add" and self.pending is not None and self.bias_open and not self.tail:
            self.pending[1] = self.pending[1] + np.broadcast_to(value, self.pending[1].shape)
            self.bias_open = False
            return
        if not self.layers and self.pending is None and self.bn is None:
            self.front.append((op, value, label))
        else:
            self.bias_open = False
            self.tail.append((op, value, label))

    def finish_tail(self):
        if not self.tail:
            return
        ops = [op for op, _, _ in self.tail]
        n = self.width
        if len(ops) > 2 and ops[:2] == ["Mul", "Add"]:
            # An affine map before the output scalers' own (a last tanh mapped to 0 .. 1,
            # then scaled): b + a * v, an exact linear layer.
            (_, gain, _), (_, shift, _) = self.tail[:2]
            self.layers.append(Layer.dense(np.diag(np.broadcast_to(gain, (n,))), np.broadcast_to(shift, (n,)),
                                           CODE_LINEAR, 0.0))
            self.tail = self.tail[2:]
            ops = ops[2:]
        scale, offset = np.ones(n), np.zeros(n)
        if ops in (["Mul"], ["Mul", "Add"], ["Add"], ["Sub"], ["Mul", "Sub"]):
            for op, value, _ in self.tail:
                if op == "Mul":
                    scale = np.broadcast_to(value, (n,))
                elif op == "Add":
                    offset = np.broadcast_to(value, (n,))
                else:   # v - c = v + (-c)
                    offset = -np.broadcast_to(value, (n,))
            self.output_scalers = [(0, float(o), float(s)) for o, s in zip(offset, scale)]
            return
        _, _, label = self.tail[0]
        raise ConversionError(
            f"{label}: behind the last layer only Mul then Add (the output scalers) converts; the ops there are "
            f"{', '.join(ops)}")

    # ---------------------------------------------------------- transforms

    def only_users(self, name):
        return [node for _, node in self.users.get(name, [])]

    def is_zero(self, name, value=0.0):
        return name in self.consts and np.all(np.asarray(self.consts[name], dtype=np.float64) == value)

    def transform_of(self, v, inward):
        """(scaler type, output, nodes) of the transform applied to v: on the way
        in a square root, a logarithm or a square; on the way out a square, an
        exponential or a square root. Each either plain or with the Where that
        passes a value outside the domain through. None for none."""
        users = self.only_users(v)
        ops = sorted(n.op_type for n in users)
        by_op = {n.op_type: n for n in users}
        if ops == ["Mul"] and list(by_op["Mul"].input) == [v, v]:
            return (3 if inward else 1), by_op["Mul"].output[0], users
        root_type = 1 if inward else 3
        if ops == ["Sqrt"]:
            return root_type, by_op["Sqrt"].output[0], users
        if ops == ["Less", "Sqrt", "Where"]:
            less, root, where = by_op["Less"], by_op["Sqrt"], by_op["Where"]
            if (less.input[0] == v and self.is_zero(less.input[1])
                    and list(where.input) == [less.output[0], v, root.output[0]]):
                return root_type, where.output[0], users
        if inward and ops == ["Log"]:
            return 2, by_op["Log"].output[0], users
        if inward and ops == ["Greater", "Log", "Where"]:
            greater, log, where = by_op["Greater"], by_op["Log"], by_op["Where"]
            if (greater.input[0] == v and self.is_zero(greater.input[1])
                    and list(where.input) == [greater.output[0], log.output[0], v]):
                return 2, where.output[0], users
        if not inward and ops == ["Exp"]:
            return 2, by_op["Exp"].output[0], users
        if not inward and ops == ["Greater", "Where"]:
            greater, where = by_op["Greater"], by_op["Where"]
            cap = greater.input[1]
            after = self.only_users(where.output[0])
            if (greater.input[0] == v and self.is_zero(cap, 250.0) and list(where.input) == [greater.output[0], cap, v]
                    and [n.op_type for n in after] == ["Exp"]):
                return 2, after[0].output[0], users + after
        return None

    def transforms(self, data, label):
        """The scalers' transforms at data, column by column (Slice, the
        transform of each run of columns, Concat): the nodes they take and the
        tensor they give."""
        inward = not self.layers and self.pending is None and self.bn is None
        if inward and self.front:
            raise ConversionError(f"{label}: a transform after the input normalisation; the engine's input scalers "
                                  "transform first")
        if not inward:
            self.flush()
        where = "in front of the first layer" if inward else "behind the last layer"
        op = label[label.rindex("(") + 1:-1]
        refusal = ConversionError(f"{label}: no engine layer computes {op} here; only the scalers' transforms (Sqrt, "
                                  "Log, a square, Exp, with or without the Where that passes a value outside the "
                                  f"domain through), column by column {where}, convert")
        users = self.only_users(data)
        nodes = []
        if all(n.op_type == "Slice" for n in users):
            runs = []
            for piece in users:
                starts, ends, axes = (np.asarray(self.consts.get(i, [-1])).reshape(-1) for i in piece.input[1:4])
                if len(piece.input) > 4 or list(axes) != [1] or starts.size != 1 or ends.size != 1:
                    raise refusal
                found = self.transform_of(piece.output[0], inward)
                kind, out, used = found if found is not None else (0, piece.output[0], [])
                runs.append((int(starts[0]), int(ends[0]), kind, out))
                nodes += [piece] + used
            runs.sort()
            joins = {n.output[0]: n for r in runs for n in self.only_users(r[3])}
            if len(joins) != 1:
                raise refusal
            concat = next(iter(joins.values()))
            width = runs[-1][1] if self.width is None else self.width
            if (concat.op_type != "Concat" or int(self.attr(concat, "axis", 0)) not in (1, -1)
                    or list(concat.input) != [r[3] for r in runs]
                    or [r[0] for r in runs] != [0] + [r[1] for r in runs[:-1]] or runs[-1][1] != width):
                raise refusal
            types = [kind for start, end, kind, _ in runs for _ in range(end - start)]
            nodes.append(concat)
            out = concat.output[0]
        else:
            found = self.transform_of(data, inward)
            if found is None or self.width is None:
                raise refusal
            kind, out, used = found
            types = [kind] * self.width
            nodes += used
        if inward:
            self.input_types = types
            self.width = len(types)
        else:
            self.output_types = types
            ahead = [out]
            while True:   # nothing but Identity behind them
                following = self.only_users(ahead[-1])
                if not following:
                    break
                if [n.op_type for n in following] != ["Identity"]:
                    raise ConversionError(f"{_label(following[0], 0)}: behind the output scalers' transforms only "
                                          "the graph's output may follow")
                nodes.append(following[0])
                ahead.append(following[0].output[0])
            out = ahead[-1]
        index = {node.output[0]: i for i, node in enumerate(self.graph.node) if node.output}
        return {index[node.output[0]] for node in nodes}, out

    # --------------------------------------------------------------- graph

    def read(self):
        onnx = self.onnx
        graph = self.graph
        inputs = [i for i in graph.input if i.name not in self.consts]
        if len(inputs) != 1:
            raise ConversionError(f"the graph has {len(inputs)} inputs; a feed-forward network has one")
        if len(graph.output) != 1:
            raise ConversionError(f"the graph has {len(graph.output)} outputs; a feed-forward network has one")
        source = inputs[0]
        tensor_type = source.type.tensor_type
        if tensor_type.elem_type not in (onnx.TensorProto.FLOAT, onnx.TensorProto.DOUBLE):
            raise ConversionError(f"input {source.name!r}: element type "
                                  f"{onnx.TensorProto.DataType.Name(tensor_type.elem_type)}; float and double convert")
        dims = [d.dim_value if d.HasField("dim_value") else None for d in tensor_type.shape.dim]
        if len(dims) == 2:
            self.width = dims[1]
        elif len(dims) > 2 and all(d is not None for d in dims[1:]):
            self.width = int(np.prod(dims[1:]))
        data = source.name
        self.users = {}
        for index, node in enumerate(graph.node):
            for name in set(node.input):
                self.users.setdefault(name, []).append((index, node))
        skip = set()
        for index, node in enumerate(graph.node):
            if index in skip:
                continue
            label = _label(node, index)
            op = node.op_type
            if op == "Constant":
                self.consts[node.output[0]] = onnx.numpy_helper.to_array(self.attr(node, "value", None))
                continue
            computed = [i for i in node.input if i and i not in self.consts]
            if not computed:
                if op == "Identity":
                    self.consts[node.output[0]] = self.consts[node.input[0]]
                    continue
                raise ConversionError(f"{label}: it computes a constant from constants, which the reader does not "
                                      "evaluate")
            if set(computed) != {data}:
                raise ConversionError(
                    f"{label}: it takes {', '.join(computed)}, not the chain's value {data}; only a chain of "
                    "layers, each taking the previous one's output, converts")
            if op in _TRANSFORM_OPS or (op == "Mul" and list(node.input) == [data, data]):
                used, data = self.transforms(data, label)
                skip |= used
                continue
            if op in ("Identity",):
                pass
            elif op == "Dropout":
                if len(node.input) > 2 and node.input[2]:
                    if bool(np.asarray(self.consts[node.input[2]]).reshape(-1)[0]):
                        raise ConversionError(f"{label}: dropout in training mode is random")
            elif op == "Flatten":
                if int(self.attr(node, "axis", 1)) != 1:
                    raise ConversionError(f"{label}: axis {self.attr(node, 'axis', 1)}; only Flatten(axis=1) keeps "
                                          "the rows")
            elif op == "Gemm":
                if int(self.attr(node, "transA", 0)):
                    raise ConversionError(f"{label}: transA=1 transposes the rows")
                b = self.const(node.input[1], "weight", label)
                matrix = b if int(self.attr(node, "transB", 0)) else b.T
                with np.errstate(over="ignore"):  # an overflow is refused with the layer below
                    matrix = matrix * _decimal(self.attr(node, "alpha", 1.0))
                if len(node.input) > 2 and node.input[2]:
                    c = self.const(node.input[2], "bias", label)
                    bias = self.vector(c, matrix.shape[0], "bias", label) * _decimal(self.attr(node, "beta", 1.0))
                else:
                    bias = np.zeros(matrix.shape[0])
                self.linear(matrix, bias, label, bias_open=False)
            elif op == "MatMul":
                if node.input[0] != data:
                    raise ConversionError(f"{label}: the weights are on the left; only x @ W converts")
                w = self.const(node.input[1], "weight", label)
                if w.ndim != 2:
                    raise ConversionError(f"{label}: weights of shape {w.shape}; a layer's are a matrix")
                self.linear(w.T, np.zeros(w.shape[1]), label, bias_open=True)
            elif op in _AFFINE:
                self.affine(node, label, data)
            elif op in _ACTIVATIONS:
                self.activation(node, label)
            elif op == "BatchNormalization":
                self.batch_norm(node, label)
            else:
                raise ConversionError(f"{label}: no engine layer computes {op}")
            data = node.output[0]
        if data != graph.output[0].name:
            raise ConversionError(f"the graph's output {graph.output[0].name!r} is not the end of the chain ({data})")
        if self.bn is not None:
            raise ConversionError(f"{self.bn[2]}: no linear layer follows it to fold it into")
        if self.front and not self.layers and self.pending is None:
            raise ConversionError("the graph holds no layer the engine can evaluate")
        self.flush()
        if not self.layers:
            raise ConversionError("the graph holds no layer the engine can evaluate")
        self.finish_tail()
        for number, layer in enumerate(self.layers):
            if not (np.isfinite(layer.weights).all() and np.isfinite(layer.params).all()):
                raise ConversionError(f"layer {number + 1}: its weights, folded from the graph's constants, overflow "
                                      "to an infinity")
        inputs = self.with_types(self.input_scalers, self.input_types, self.layers[0].nin)
        outputs = self.with_types(self.output_scalers, self.output_types, self.layers[-1].nneuron)
        return _convert._finish(self.layers, inputs, outputs)

    @staticmethod
    def with_types(records, types, n):
        if types is None:
            return records
        if records is None:
            records = [(0, 0.0, 1.0)] * n
        return [(t, o, s) for t, (_, o, s) in zip(types, records)]


def from_onnx(source):
    """An fnn model computing what an ONNX graph of a feed-forward network
    computes.

    source: a path, the bytes of a model, or an onnx.ModelProto. The graph is a
    chain from one input to one output of MatMul (with an Add of its bias) or
    Gemm with constant weights, Relu, LeakyRelu, PRelu, Elu, Sigmoid, Tanh (a Mul
    by a constant in front of either is its gain), Softplus, Identity,
    Flatten(axis=1), Dropout and BatchNormalization in eval mode (folded into the
    linear layer before it, or, behind an activation, into the one after it);
    Sub then Div (or Add, or Mul then Add) in front of the first layer become the
    input scalers (a Mul/Add with a shift beyond 16, where the scalers' form
    would round noticeably otherwise than the graph, an exact linear first layer
    instead); Mul then Add behind the last layer become the output scalers. The
    scalers' transforms in front (Sqrt, Log, a square) and behind (a square, Exp,
    Sqrt), column by column through Slice and Concat, with or without the Where
    that passes a value outside the domain through, are their types. Weights in
    float32 widen exactly to float64; the model then computes in float64 what
    the graph states.

    ONNX holds the attributes (the slope of LeakyRelu, the alpha of Elu,
    BatchNormalization's epsilon, Gemm's alpha and beta) as float32; the reader
    takes the shortest decimal that rounds to that float32, which is the value
    the exporting framework was given (LeakyReLU(0.2) computes with the double
    0.2, its graph holds 0.2 rounded to float32, the model gets 0.2 back). An
    attribute meant as a float32 that is no short decimal comes back within
    float32 rounding of itself.

    The model gets a card (model.card, written beside the file by save): the one
    fnn.to_onnx keeps in the metadata entry "fnn.card" (its column names,
    classes and probabilities; the second output "probabilities" such a graph
    may have is left out), or else a regression card naming the columns after
    the graph's input and output (x[0], x[1], ...). Either records the graph's
    tensor names, which fnn.to_onnx gives the graph it writes of the model.

    Tensors kept in a file beside the graph (ONNX external data) are read only
    when source is a path, and only from a regular file in the graph's folder or
    below it: a location that is absolute, holds "..", or leads out through a
    link is refused, as is external data in bytes or a ModelProto.

    Raises fnn.ConversionError naming the node and the reason for anything else
    (other operators, branches, training-mode normalisation, computed weights,
    constants holding NaN or an infinity or weights that overflow when folded:
    such a model computes nothing but NaN or infinities; a graph making a value
    twice, such as x = Relu(x), which ONNX forbids), and for a card in the
    metadata that is damaged or does not fit the model,
    ImportError when the onnx package is missing.
    """
    onnx = _import_onnx()
    folder = None
    if isinstance(source, onnx.ModelProto):
        proto = source
    elif isinstance(source, (bytes, bytearray, memoryview)):
        proto = onnx.load_from_string(bytes(source))
    else:
        # Only a regular file is read: opened without waiting (a FIFO without a
        # writer would hold the open forever) and checked before its first read
        # (a device such as /dev/zero never ends). The tensors kept beside it
        # are read by _read_external, not by onnx.load.
        def opener(path, flags):
            return os.open(path, flags | getattr(os, "O_NONBLOCK", 0))

        try:
            with open(os.fspath(source), "rb", opener=opener) as f:
                if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
                    raise LoadError(f"fnn.from_onnx: cannot read {source}: not a regular file")
                proto = onnx.load(f, load_external_data=False)
            folder = os.path.dirname(os.path.abspath(os.fsdecode(os.fspath(source))))
        except IsADirectoryError as e:
            raise LoadError(f"fnn.from_onnx: cannot read {source}: not a regular file") from e
        except OSError as e:
            raise LoadError(f"fnn.from_onnx: cannot read {source}: {e.strerror or e}") from e
    meta = {entry.key: entry.value for entry in proto.metadata_props}
    graph = _without_probabilities(onnx, proto.graph) if CARD_KEY in meta else proto.graph
    model = _Reader(onnx, graph, folder).read()
    model.card = _card_of(meta, graph, model)
    return model


def _without_probabilities(onnx, graph):
    """graph without the second output "probabilities" that fnn.to_onnx adds for
    a classifier (and the nodes only it uses); graph itself when it has none."""
    if len(graph.output) != 2 or graph.output[1].name != PROBABILITIES:
        return graph
    copy = onnx.GraphProto()
    copy.CopyFrom(graph)
    del copy.output[1]
    needed = {copy.output[0].name}
    keep = []
    for node in reversed(copy.node):
        if any(o in needed for o in node.output):
            keep.append(node)
            needed.update(node.input)
    del copy.node[:]
    copy.node.extend(reversed(keep))
    return copy


def _card_of(meta, graph, model):
    """The model card of a model read from graph: the one fnn.to_onnx stored in
    the metadata, with the graph's input and output names, or a regression card
    naming the columns after the graph's tensors."""
    source = next(i.name for i in graph.input if i.name not in {t.name for t in graph.initializer})
    names = {"converted_from": "onnx", "onnx_input": source, "onnx_output": graph.output[0].name}
    if CARD_KEY not in meta:
        def columns(name, n):
            return [name] if n == 1 else [f"{name}[{j}]" for j in range(n)]
        return {"task": "regression", "kind": model.kind.lower(),
                "inputs": columns(source, model.ninp), "outputs": columns(graph.output[0].name, model.noutp),
                "training": names}
    where = f"the metadata {CARD_KEY!r} of the graph"
    try:
        card = json.loads(meta[CARD_KEY])
    except ValueError:
        raise ConversionError(f"{where} is not valid JSON") from None
    if not isinstance(card, dict):
        raise ConversionError(f"{where} is not a model card")
    try:
        _card.check_card(card, model.ninp, model.noutp, where)
    except CardError as e:
        raise ConversionError(str(e)) from None
    training = card.get("training")
    card["training"] = dict(training if isinstance(training, dict) else {}, **names)
    return card
