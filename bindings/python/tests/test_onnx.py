"""fnn.to_onnx and fnn.from_onnx: graphs that compute what the engine computes
(evaluated by OpenCV's DNN module in float32 and by a float64 evaluator of the
operators' definitions), the round trip back to the same bits, graphs that
torch.onnx.export writes, and the refusals."""

import io
import json
import os
import re
import subprocess
import sys
import zlib

import numpy as np
import pytest

import fnn
from fnn import _blob
from conftest import assert_same_outputs, random_mlp_blob, random_scalers, rbf_blob

onnx = pytest.importorskip("onnx", reason="the onnx package (Debian: python3-onnx) is not installed")
from onnx import TensorProto, helper, numpy_helper  # noqa: E402

ALL_CODES = list(range(11))


# ----------------------------------------------------- a float64 evaluator

def _slice(x, starts, ends, axes):
    assert list(axes) == [1]
    return x[:, int(starts[0]):int(ends[0])]


# Each operator as the ONNX operator list defines it, in float64.
OPERATORS = {
    "Add": np.add, "Sub": np.subtract, "Mul": np.multiply, "Div": np.divide, "MatMul": np.matmul,
    "Neg": np.negative, "Abs": np.abs, "Exp": np.exp, "Log": np.log, "Sqrt": np.sqrt,
    "Reciprocal": lambda x: 1.0 / x,
    "Relu": lambda x: np.where(x < 0, 0.0, x),
    "PRelu": lambda x, slope: np.where(x < 0, slope * x, x),
    "Elu": lambda x, alpha=1.0: np.where(x < 0, alpha * (np.exp(x) - 1.0), x),
    "Sigmoid": lambda x: 1.0 / (1.0 + np.exp(-x)),
    "Tanh": np.tanh, "Atan": np.arctan,
    "Softplus": lambda x: np.log(np.exp(x) + 1.0),
    "Where": np.where, "Less": np.less, "Greater": np.greater, "Equal": np.equal,
    "Slice": _slice,
    "Concat": lambda *xs, axis: np.concatenate(xs, axis=axis),
    "Identity": lambda x: x,
    "Softmax": lambda x, axis: np.exp(x - x.max(axis=axis, keepdims=True)) /
        np.exp(x - x.max(axis=axis, keepdims=True)).sum(axis=axis, keepdims=True),
    "Gemm": lambda a, b, c=0.0, alpha=1.0, beta=1.0, transA=0, transB=0:
        alpha * ((a.T if transA else a) @ (b.T if transB else b)) + beta * c,
}


def evaluate(proto, X, output=0):
    values = {i.name: numpy_helper.to_array(i) for i in proto.graph.initializer}
    values[proto.graph.input[0].name] = np.asarray(X, dtype=np.float64)
    with np.errstate(all="ignore"):
        for node in proto.graph.node:
            args = [values[i] for i in node.input]
            attrs = {a.name: helper.get_attribute_value(a) for a in node.attribute}
            values[node.output[0]] = OPERATORS[node.op_type](*args, **attrs)
    return values[proto.graph.output[output].name]


def opencv_net(proto):
    cv2 = pytest.importorskip("cv2", reason="OpenCV (Debian: python3-opencv) is not installed")
    return cv2.dnn.readNetFromONNX(proto.SerializeToString())


def opencv_predict(proto, X):
    net = opencv_net(proto)
    net.setInput(np.ascontiguousarray(X, dtype=np.float32))
    return net.forward().astype(np.float64)


def assert_float32_close(got, expected):
    """Within what float32 arithmetic through a few layers and transforms gives."""
    got = np.asarray(got, dtype=np.float64).reshape(np.shape(expected))
    bound = 2e-5 * np.maximum(1.0, np.abs(expected))
    diff = np.abs(got - expected)
    assert np.all(diff <= bound), f"differs by up to {np.max(diff / bound) * 2e-5:g} relative"


def uniform_mlp(rng, ninp, widths, codes, params, scaler_types=(0,)):
    """An MLP whose layer l has the one code codes[l] and the parameter params[l]
    in every neuron."""
    layers = []
    nin = ninp
    for n, code, p in zip(widths, codes, params):
        layers.append(_blob.Layer(rng.normal(scale=0.8, size=(n, nin + 1)), code, p))
        nin = n
    return fnn.loads(_blob.mlp_blob(layers, random_scalers(rng, ninp, scaler_types),
                                    random_scalers(rng, widths[-1], scaler_types)))


def in_domain_rows(rng, model, n, low=0.3, high=2.5):
    """Rows inside every input scaler's domain (positive values)."""
    return rng.uniform(low, high, size=(n, model.ninp))


def inside_the_output_domains(model, Y):
    """The outputs that stayed inside their scalers' domains: a square-root output
    below 0 is a value the engine passed through untransformed."""
    types = np.array([s["type"] for s in model.info()["output_scalers"]])
    return ~((types[None, :] == 3) & (Y < 0))


# ------------------------------------------------------------------ export


def test_the_file_passes_the_checker_with_its_names_shapes_and_opset(tmp_path):
    rng = np.random.default_rng(0)
    model = fnn.loads(random_mlp_blob(rng, 3, [4, 2], scaler_types=(0, 1, 2, 3)))
    path = tmp_path / "model.onnx"
    returned = fnn.to_onnx(model, path, input_name="features", output_name="scores")
    proto = onnx.load(str(path))
    onnx.checker.check_model(proto)
    assert proto == returned
    assert [i.name for i in proto.graph.input] == ["features"]
    assert [o.name for o in proto.graph.output] == ["scores"]
    out_dims = [d.dim_value for d in proto.graph.output[0].type.tensor_type.shape.dim]
    assert out_dims[1:] == [2]
    assert proto.graph.input[0].type.tensor_type.elem_type == TensorProto.DOUBLE
    assert [(o.domain, o.version) for o in proto.opset_import] == [("", 13)]
    single = fnn.to_onnx(model, dtype="float32")
    assert single.graph.input[0].type.tensor_type.elem_type == TensorProto.FLOAT
    assert all(i.data_type in (TensorProto.FLOAT, TensorProto.INT64) for i in single.graph.initializer)


def test_a_path_that_cannot_be_written_is_an_error(tmp_path):
    model = fnn.loads(random_mlp_blob(np.random.default_rng(1), 2, [1]))
    with pytest.raises(fnn.SaveError, match="cannot write"):
        fnn.to_onnx(model, tmp_path / "no such folder" / "m.onnx")
    with pytest.raises(ValueError, match="float16"):
        fnn.to_onnx(model, dtype="float16")


# (codes drawn per neuron, parameters) for the MLPs compared with the runtimes:
# every code alone with a parameter per neuron, every code with the parameter
# that has a plain ONNX operator, and all codes mixed in each layer.
CODE_CASES = ([(f"code {c}", [c], "random") for c in ALL_CODES]
              + [(f"code {c} plain", [c], "plain") for c in (1, 4, 6, 7, 8, 9)]
              + [("mixed", ALL_CODES, "random")])
PLAIN_PARAM = {1: 0.0, 4: 0.5, 6: 1.0, 7: 1.0, 8: 1.0, 9: 1.0}
SCALER_CASES = [(0,), (1,), (2,), (3,), (0, 1, 2, 3)]


def code_case_model(rng, codes, params, scaler_types):
    blob = random_mlp_blob(rng, 3, [5, 4, 3], codes=codes, scaler_types=scaler_types, weight_scale=0.7)
    if params == "plain":
        info = _blob.read_blob(blob)
        layers = [_blob.Layer(layer.weights, layer.codes, PLAIN_PARAM[codes[0]]) for layer in info["layers"]]
        blob = _blob.mlp_blob(layers, info["input_scalers"], info["output_scalers"])
    return fnn.loads(blob)


@pytest.mark.parametrize("scaler_types", SCALER_CASES, ids=lambda t: "scalers " + "".join(map(str, t)))
@pytest.mark.parametrize("case", CODE_CASES, ids=lambda c: c[0])
def test_opencv_computes_what_the_engine_computes_for_every_code_and_scaler(case, scaler_types):
    """OpenCV 4.6 has no Where operator, so its graphs are written with
    where=False: the rows compared stay inside every scaler's domain."""
    _, codes, params = case
    rng = np.random.default_rng(zlib.crc32(repr((codes, params, scaler_types)).encode()))
    compared = 0
    for trial in range(3):
        model = code_case_model(rng, codes, params, scaler_types)
        X = in_domain_rows(rng, model, 40)
        Y = model.predict(X)
        keep = inside_the_output_domains(model, Y)
        compared += keep.sum()
        got = opencv_predict(fnn.to_onnx(model, dtype="float32", where=False), X)
        assert_float32_close(got[keep], Y[keep])
    assert compared >= 60


RBF_FLAGS = [dict(normalized=n, has_bias=b, has_linear=l) for n in (0, 1) for b in (0, 1) for l in (0, 1)]


def random_rbf(rng, flags, scaler_types, ninp=3, nbasis=6, noutp=2, input_types=None):
    nterm = nbasis + (ninp if flags["has_linear"] else 0)
    blob = rbf_blob(rng.normal(size=(nbasis, ninp)), rng.uniform(0.5, 3.0, nbasis),
                    rng.normal(size=(noutp, nterm + (1 if flags["has_bias"] else 0))),
                    width_factor=float(rng.uniform(0.3, 1.5)),
                    input_scalers=random_scalers(rng, ninp, input_types or scaler_types),
                    output_scalers=random_scalers(rng, noutp, scaler_types), **flags)
    return fnn.loads(blob)


@pytest.mark.parametrize("scaler_types", SCALER_CASES, ids=lambda t: "scalers " + "".join(map(str, t)))
@pytest.mark.parametrize("flags", RBF_FLAGS, ids=lambda f: "n{normalized}b{has_bias}l{has_linear}".format(**f))
def test_opencv_computes_what_the_engine_computes_for_rbf_networks(flags, scaler_types):
    rng = np.random.default_rng(sum(v << i for i, v in enumerate(flags.values())) + 7 * len(scaler_types))
    for trial in range(3):
        model = random_rbf(rng, flags, scaler_types)
        X = in_domain_rows(rng, model, 40)
        Y = model.predict(X)
        keep = inside_the_output_domains(model, Y)
        got = opencv_predict(fnn.to_onnx(model, dtype="float32", where=False), X)
        assert_float32_close(got[keep], Y[keep])


def test_opencv_runs_the_graphs_that_pass_values_outside_a_domain_through_where_it_has_where():
    """The default graphs use Where for the engine's edge cases: an RBF network
    evaluates every row, so rows outside the domains are compared too."""
    cv2 = pytest.importorskip("cv2", reason="OpenCV (Debian: python3-opencv) is not installed")
    rng = np.random.default_rng(2)
    model = random_rbf(rng, RBF_FLAGS[-1], (0, 3), input_types=(1, 2))
    proto = fnn.to_onnx(model, dtype="float32")
    assert "Where" in {n.op_type for n in proto.graph.node}
    try:
        net = cv2.dnn.readNetFromONNX(proto.SerializeToString())
    except cv2.error:
        pytest.skip(f"OpenCV {cv2.__version__} has no Where operator: the graphs written with where=True (the "
                    "default) are checked by the float64 evaluator only")
    X = rng.normal(scale=1.5, size=(60, model.ninp))
    net.setInput(X.astype(np.float32))
    assert_float32_close(net.forward(), model.predict(X))


@pytest.mark.parametrize("case", CODE_CASES, ids=lambda c: c[0])
def test_float64_graphs_agree_with_the_engine_to_rounding(case):
    _, codes, params = case
    rng = np.random.default_rng(zlib.crc32(repr((codes, params)).encode()))
    for scaler_types in SCALER_CASES:
        model = code_case_model(rng, codes, params, scaler_types)
        X = in_domain_rows(rng, model, 30)
        assert_same_outputs(evaluate(fnn.to_onnx(model), X), model.predict(X))


def test_float64_graphs_pass_values_outside_a_domain_through_as_the_engine_does():
    """An RBF network evaluates every row: a square root of a negative input, a
    logarithm of 0 or below, a square root of a negative output, an exponent
    above the cap of 250, and a normalisation whose sum is 0, all as the engine."""
    rng = np.random.default_rng(3)
    checked = {"in sqrt": 0, "in log": 0, "out sqrt": 0}
    for trial in range(12):
        flags = RBF_FLAGS[trial % len(RBF_FLAGS)]
        model = random_rbf(rng, flags, (0, 3), input_types=(1, 2))
        X = rng.normal(scale=1.5, size=(60, model.ninp))
        X[::7, 0] = 0.0
        Y = model.predict(X)
        assert_same_outputs(evaluate(fnn.to_onnx(model), X), Y)
        types = [s["type"] for s in model.info()["input_scalers"]]
        checked["in sqrt"] += int(np.sum((X < 0) & (np.array(types) == 1)))
        checked["in log"] += int(np.sum((X <= 0) & (np.array(types) == 2)))
        out_types = np.array([s["type"] for s in model.info()["output_scalers"]])
        checked["out sqrt"] += int(np.sum((Y < 0) & (out_types == 3)))
    assert min(checked.values()) > 10, checked

    far = rbf_blob([[0.0], [1.0]], [1e-3, 1e-3], [[0.5, 2.0, 3.0]], normalized=1,
                   output_scalers=[(2, 300.0, 1.0)])
    model = fnn.loads(far)
    X = np.array([[0.0], [40.0], [0.5]])   # at a centre, where the sum is 0, between
    Y = model.predict(X)
    np.testing.assert_allclose(Y[1], np.exp(250.0), rtol=1e-15)   # bias 0.5 + 300, capped
    assert_same_outputs(evaluate(fnn.to_onnx(model), X), Y)


# -------------------------------------------------------------- round trip


IMPORTABLE = [(0, 0.0), (1, 0.0), (1, "random"), (4, 1.0), (4, 0.3), (6, 1.0), (6, "random"), (7, 1.0),
              (7, "random"), (9, 1.0)]


def importable_model(rng, ninp, widths, last_code=None):
    layers = []
    nin = ninp
    for i, n in enumerate(widths):
        code, p = IMPORTABLE[int(rng.integers(len(IMPORTABLE)))]
        if i == len(widths) - 1:
            # A last tanh layer comes back as a hidden one with a linear layer behind it.
            while code == 7 and last_code is None:
                code, p = IMPORTABLE[int(rng.integers(len(IMPORTABLE)))]
            if last_code is not None:
                code, p = last_code, 1.0
        if p == "random":
            p = rng.uniform(-0.5, 2.0, size=n)
        layers.append(_blob.Layer(rng.normal(size=(n, nin + 1)), code, p))
        nin = n
    scalers = [(0, float(rng.normal()), float(rng.uniform(0.3, 3.0))) for _ in range(ninp)]
    outputs = [(0, float(rng.normal()), float(rng.uniform(0.3, 3.0))) for _ in range(widths[-1])]
    return fnn.loads(_blob.mlp_blob(layers, scalers, outputs))


@pytest.mark.parametrize("dtype", ["float64", "float32"])
def test_round_trip_through_onnx_gives_the_same_bits(tmp_path, dtype):
    """fnn -> ONNX -> fnn: the same weights, codes, parameters and scalers, so the
    same bits (float32 graphs: of a model whose numbers are float32 values)."""
    rng = np.random.default_rng(4)
    X = rng.normal(scale=2.0, size=(200, 4))
    for trial in range(30):
        widths = [int(w) for w in rng.integers(1, 7, size=int(rng.integers(1, 4)))]
        model = importable_model(rng, 4, widths)
        if dtype == "float32":
            info = _blob.read_blob(model.to_bytes())
            # ELU's alpha as a short decimal that float32 holds exactly.
            layers = [_blob.Layer(layer.weights.astype(np.float32), layer.codes,
                                  0.5 if layer.codes[0] == 4 else layer.params.astype(np.float32))
                      for layer in info["layers"]]
            f32 = [(t, float(np.float32(o)), float(np.float32(s))) for t, o, s in info["input_scalers"]]
            out32 = [(t, float(np.float32(o)), float(np.float32(s))) for t, o, s in info["output_scalers"]]
            model = fnn.loads(_blob.mlp_blob(layers, f32, out32))
        path = tmp_path / f"{trial}.onnx"
        fnn.to_onnx(model, path, dtype=dtype)
        back = fnn.from_onnx(path)
        assert back.to_bytes() == model.to_bytes()
        assert back.predict(X).tobytes() == model.predict(X).tobytes()


@pytest.mark.parametrize("where", [True, False])
def test_round_trip_keeps_every_scaler_type(where):
    """The transforms come back column by column, with or without Where."""
    rng = np.random.default_rng(13)
    kinds = set()
    for trial in range(20):
        base = _blob.read_blob(importable_model(rng, 4, [5, 3]).to_bytes())
        inputs = [(int(rng.integers(4)), o, sc) for _, o, sc in base["input_scalers"]]
        outputs = [(int(rng.integers(4)), o, sc) for _, o, sc in base["output_scalers"]]
        kinds.update(t for t, _, _ in inputs + outputs)
        model = fnn.loads(_blob.mlp_blob(base["layers"], inputs, outputs))
        back = fnn.from_onnx(fnn.to_onnx(model, where=where))
        assert back.to_bytes() == model.to_bytes()
    assert kinds == {0, 1, 2, 3}


def transform_graph(front, back=(), ninp=2):
    """x -> front nodes -> a Gemm layer (3 neurons) -> back nodes -> y."""
    last = front[-1].output[0] if front else "x"
    nodes = list(front) + [helper.make_node("Gemm", [last, "w", "b"], ["h"], transB=1)] + list(back)
    nodes[-1].output[0] = "y"
    return graph(nodes, {**DENSE, "zero": np.array(0.0), "o": np.ones(2), "cap": np.array(250.0),
                         "s0": np.array([0]), "s1": np.array([1]), "s2": np.array([2]), "ax": np.array([1]),
                         "st": np.array([2])}, ninp=ninp, noutp=3)


def test_transforms_that_are_no_scalers_form_are_refused():
    sqrt_after_sub = transform_graph([helper.make_node("Sub", ["x", "o"], ["a"]),
                                      helper.make_node("Sqrt", ["a"], ["r"])])
    with pytest.raises(fnn.ConversionError, match=r"\(Sqrt\): a transform after the input normalisation"):
        fnn.from_onnx(sqrt_after_sub)
    between = transform_graph([], [helper.make_node("Sqrt", ["h"], ["r"]), helper.make_node("Relu", ["r"], ["y"])])
    with pytest.raises(fnn.ConversionError, match=r"\(Relu\): behind the output scalers' transforms only"):
        fnn.from_onnx(between)
    uncovered = transform_graph([helper.make_node("Slice", ["x", "s1", "s2", "ax"], ["a"]),
                                 helper.make_node("Sqrt", ["a"], ["r"]),
                                 helper.make_node("Concat", ["r"], ["c"], axis=1)])
    with pytest.raises(fnn.ConversionError, match=r"\(Slice\): no engine layer computes Slice here"):
        fnn.from_onnx(uncovered)
    stepped = transform_graph([helper.make_node("Slice", ["x", "s0", "s2", "ax", "st"], ["a"]),
                               helper.make_node("Log", ["a"], ["r"]),
                               helper.make_node("Concat", ["r"], ["c"], axis=1)])
    with pytest.raises(fnn.ConversionError, match=r"\(Slice\): no engine layer computes Slice here"):
        fnn.from_onnx(stepped)
    wrong_side = transform_graph([helper.make_node("Greater", ["x", "zero"], ["g"]),
                                  helper.make_node("Log", ["x"], ["l"]),
                                  helper.make_node("Where", ["g", "x", "l"], ["r"])])
    with pytest.raises(fnn.ConversionError, match=r"\(Greater\): no engine layer computes Greater here"):
        fnn.from_onnx(wrong_side)


def test_round_trip_of_a_last_tanh_layer_keeps_the_bits():
    """The engine maps a last tanh layer to 0 .. 1; the graph writes that as Mul
    and Add, which come back as an exact linear layer (or as the output scalers
    where the model has none of its own)."""
    rng = np.random.default_rng(5)
    X = rng.normal(scale=2.0, size=(200, 3))
    for trial in range(10):
        model = importable_model(rng, 3, [4, 2], last_code=7)
        if trial % 2:
            base = _blob.read_blob(model.to_bytes())
            model = fnn.loads(_blob.mlp_blob(base["layers"], base["input_scalers"]))
        back = fnn.from_onnx(fnn.to_onnx(model).SerializeToString())
        assert back.info()["nlayer"] == 3
        assert back.predict(X).tobytes() == model.predict(X).tobytes()


@pytest.mark.parametrize("name", ["mlp_example", "diabetes_mlp", "wave_mlp"])
def test_the_example_models_round_trip_to_the_same_bits(examples, name):
    """mlp_example mixes linear neurons and rectifiers in a layer: one PRelu."""
    model = fnn.load(examples / f"{name}.fnn")
    back = fnn.from_onnx(fnn.to_onnx(model))
    X = np.random.default_rng(12).uniform(-3.0, 3.0, size=(500, model.ninp))
    assert back.predict(X).tobytes() == model.predict(X).tobytes()


def test_graphs_beyond_the_reader_are_refused_naming_the_node():
    rng = np.random.default_rng(6)
    mixed = fnn.loads(random_mlp_blob(rng, 2, [6, 1], codes=[0, 1, 6]))
    with pytest.raises(fnn.ConversionError, match=r"\(Slice\): no engine layer computes Slice"):
        fnn.from_onnx(fnn.to_onnx(mixed))
    atan = uniform_mlp(rng, 2, [3, 1], [8, 0], [1.0, 0.0])
    with pytest.raises(fnn.ConversionError, match=r"\(Atan\)"):
        fnn.from_onnx(fnn.to_onnx(atan))
    with pytest.raises(fnn.ConversionError, match=r"\(Slice\)"):
        fnn.from_onnx(fnn.to_onnx(random_rbf(rng, RBF_FLAGS[0], (0,))))


# ----------------------------------------------------- graphs written by hand


def graph(nodes, inits, ninp=2, noutp=1, elem=TensorProto.DOUBLE, inputs=None):
    ins = inputs or [helper.make_tensor_value_info("x", elem, ["N", ninp])]
    g = helper.make_graph(nodes, "g", ins, [helper.make_tensor_value_info("y", elem, ["N", noutp])],
                          [numpy_helper.from_array(np.asarray(v), k) for k, v in inits.items()])
    return helper.make_model(g, opset_imports=[helper.make_opsetid("", 13)])


W = np.array([[0.5, -1.25], [2.0, 0.75], [-0.3, 0.1]])   # 3 neurons of 2 inputs (Gemm's B with transB=1)


def dense_nodes(src, out="y"):
    return [helper.make_node("Gemm", [src, "w", "b"], [out], transB=1)]


DENSE = {"w": W, "b": np.array([0.1, -0.2, 0.3])}


# (name, ops with their constants, the form, the scaler records where they are exact)
NORMALISATIONS = [
    ("sub div", [("Sub", [1.5, -2.0]), ("Div", [0.7, 3.0])], "scalers", [(1.5, 0.7), (-2.0, 3.0)]),
    ("add", [("Add", [1.5, -2.0])], "scalers", [(-1.5, 1.0), (2.0, 1.0)]),
    ("mul add, powers of two", [("Mul", [0.25, -4.0]), ("Add", [0.3, 7.0])], "scalers", [(-1.2, 4.0), (1.75, -0.25)]),
    ("mul add", [("Mul", [0.7, 3.0]), ("Add", [0.3, -7.0])], "scalers", None),
    ("mul", [("Mul", [0.7, 3.0])], "scalers", None),
    ("mul add, a shift far beyond the scaled range", [("Mul", [0.7, 3.0]), ("Add", [300.0, -7.0])], "layer", None),
]


@pytest.mark.parametrize("case", NORMALISATIONS, ids=lambda c: c[0])
def test_input_normalisation_becomes_the_input_scalers(case):
    _, ops, form, records = case
    nodes, src, consts = [], "x", {}
    for i, (op, value) in enumerate(ops):
        consts[f"c{i}"] = np.array(value)
        nodes.append(helper.make_node(op, [src, f"c{i}"], [f"n{i}"]))
        src = f"n{i}"
    nodes.append(helper.make_node("MatMul", [src, "wm"], ["t"]))
    nodes.append(helper.make_node("Add", ["t", "b"], ["y"]))
    proto = graph(nodes, {**consts, "wm": W.T[:, :1].copy(), "b": np.array([0.5])})
    model = fnn.from_onnx(proto)
    X = np.random.default_rng(7).normal(scale=3.0, size=(50, 2))
    assert_same_outputs(model.predict(X), evaluate(proto, X))
    info = model.info()
    assert info["nlayer"] == (1 if form == "scalers" else 2)
    scalers = [(s["offset"], s["scale"]) for s in info["input_scalers"]]
    if form == "layer":
        assert scalers == [(0.0, 1.0)] * 2
    elif records is not None:
        assert scalers == records


def test_sub_div_scalers_are_the_engines_own_form_bit_for_bit():
    proto = graph([helper.make_node("Sub", ["x", "o"], ["a"]), helper.make_node("Div", ["a", "s"], ["z"]),
                   helper.make_node("Identity", ["z"], ["y"])], {"o": np.array([1.5, -2.0]), "s": np.array([0.7, 3.0])})
    # A graph without a layer holds nothing to evaluate.
    with pytest.raises(fnn.ConversionError, match="no layer"):
        fnn.from_onnx(proto)
    proto = graph([helper.make_node("Sub", ["x", "o"], ["a"]), helper.make_node("Div", ["a", "s"], ["z"])]
                  + dense_nodes("z", "h") + [helper.make_node("Mul", ["h", "m"], ["k"]),
                                            helper.make_node("Add", ["k", "c"], ["y"])],
                  {"o": np.array([1.5, -2.0]), "s": np.array([0.7, 3.0]), **DENSE,
                   "m": np.array([2.0, 0.5, 3.0]), "c": np.array([-1.0, 0.0, 4.0])}, noutp=3)
    model = fnn.from_onnx(proto)
    info = model.info()
    assert [(s["offset"], s["scale"]) for s in info["input_scalers"]] == [(1.5, 0.7), (-2.0, 3.0)]
    assert [(s["offset"], s["scale"]) for s in info["output_scalers"]] == [(-1.0, 2.0), (0.0, 0.5), (4.0, 3.0)]
    X = np.random.default_rng(8).normal(size=(30, 2))
    assert_same_outputs(model.predict(X), evaluate(proto, X))


def refused_graphs():
    bn_inits = {"g": np.ones(3), "be": np.zeros(3), "mu": np.zeros(3), "var": np.ones(3)}
    two_inputs = [helper.make_tensor_value_info("x", TensorProto.DOUBLE, ["N", 2]),
                  helper.make_tensor_value_info("x2", TensorProto.DOUBLE, ["N", 2])]
    return [
        ("softmax", graph(dense_nodes("x", "h") + [helper.make_node("Softmax", ["h"], ["y"], name="probs")],
                          DENSE, noutp=3), r"node 'probs' \(Softmax\): no engine layer computes Softmax"),
        ("residual", graph([helper.make_node("Gemm", ["x", "w2", "b2"], ["h"], transB=1),
                            helper.make_node("Add", ["h", "x"], ["y"])], {"w2": np.eye(2), "b2": np.zeros(2)},
                           noutp=2), r"\(Add\): it takes h, x.*chain"),
        ("two inputs", graph(dense_nodes("x"), DENSE, inputs=two_inputs), "2 inputs"),
        ("computed weights", graph([helper.make_node("MatMul", ["x", "x"], ["y"])], {}, noutp=2),
         r"\(MatMul\): its weight is computed"),
        ("training batch norm", graph(dense_nodes("x", "h") + [
            helper.make_node("BatchNormalization", ["h", "g", "be", "mu", "var"], ["y"], training_mode=1)],
            {**DENSE, **bn_inits}, noutp=3), r"\(BatchNormalization\): in training mode"),
        ("batch norm between activations", graph(dense_nodes("x", "h") + [
            helper.make_node("Relu", ["h"], ["r"]),
            helper.make_node("BatchNormalization", ["r", "g", "be", "mu", "var"], ["n"], name="bn"),
            helper.make_node("Tanh", ["n"], ["y"])], {**DENSE, **bn_inits}, noutp=3),
         r"node 'bn' \(BatchNormalization\): an activation follows it"),
        ("batch norm last", graph(dense_nodes("x", "h") + [
            helper.make_node("Relu", ["h"], ["r"]),
            helper.make_node("BatchNormalization", ["r", "g", "be", "mu", "var"], ["y"], name="bn")],
            {**DENSE, **bn_inits}, noutp=3), r"node 'bn' \(BatchNormalization\): no linear layer follows it"),
        ("scaling between layers", graph(dense_nodes("x", "h") + [
            helper.make_node("Mul", ["h", "k"], ["m"], name="scale"), helper.make_node("Relu", ["m"], ["y"])],
            {**DENSE, "k": np.full(3, 2.0)}, noutp=3), r"node 'scale' \(Mul\): an elementwise map between two layers"),
        ("constant on the left", graph([helper.make_node("Sub", ["o", "x"], ["z"])] + dense_nodes("z"),
                                       {"o": np.ones(2), **DENSE}, noutp=3), r"\(Sub\): the constant is on the left"),
        ("divide before subtract", graph([helper.make_node("Div", ["x", "s"], ["a"]),
                                          helper.make_node("Sub", ["a", "o"], ["z"])] + dense_nodes("z"),
                                         {"s": np.full(2, 3.0), "o": np.ones(2), **DENSE}, noutp=3),
         r"\(Div\): in front of the first layer only Sub then Div.*Div, Sub"),
        ("gemm transA", graph([helper.make_node("Gemm", ["x", "w", "b"], ["y"], transA=1, transB=1)], DENSE,
                              noutp=3), r"\(Gemm\): transA=1"),
        ("flatten axis", graph([helper.make_node("Flatten", ["x"], ["f"], axis=0)] + dense_nodes("f"), DENSE,
                               noutp=3), r"\(Flatten\): axis 0"),
        ("integer input", graph(dense_nodes("x"), DENSE, elem=TensorProto.INT64, noutp=3), "INT64"),
        ("float16 weights", graph(dense_nodes("x"), {"w": W.astype(np.float16), "b": DENSE["b"]}, noutp=3),
         r"\(Gemm\): weight in float16"),
        ("width", graph(dense_nodes("x", "h") + [helper.make_node("MatMul", ["h", "w2"], ["y"])],
                        {**DENSE, "w2": np.ones((2, 2))}, noutp=2),
         r"\(MatMul\): 2 inputs after 3 values"),
        ("dead end", graph(dense_nodes("x", "h") + [helper.make_node("Relu", ["x"], ["y"])], DENSE, noutp=3),
         r"\(Relu\): it takes x, not the chain's value h"),
        # Non-finite constants give a model that computes NaN or infinities only
        # (a diverged training's export): refused, as the trainer refuses them.
        ("NaN weight", graph(dense_nodes("x"), {"w": np.where(W > 1, np.nan, W), "b": DENSE["b"]}, noutp=3),
         r"\(Gemm\): its weight holds NaN or an infinity"),
        ("infinite scaler", graph([helper.make_node("Sub", ["x", "o"], ["z"])] + dense_nodes("z"),
                                  {"o": np.array([1.0, -np.inf]), **DENSE}, noutp=3),
         r"\(Sub\): its .* holds NaN or an infinity"),
        ("weights overflowing when folded", graph([helper.make_node("Gemm", ["x", "w", "b"], ["y"], transB=1,
                                                                    alpha=1e30)],
                                                  {"w": W * 1e300, "b": DENSE["b"]}, noutp=3),
         r"layer 1: its weights, folded from the graph's constants, overflow"),
        # Values made twice, which ONNX forbids: x = Relu(x) read in order would
        # be one meaning among several.
        ("a value made twice", graph(dense_nodes("x", "h") + [helper.make_node("Relu", ["h"], ["h"]),
                                                              helper.make_node("Relu", ["h"], ["y"])], DENSE, noutp=3),
         r"\(Relu\): its output 'h' is already a value of the graph"),
        ("the input made again", graph([helper.make_node("Relu", ["x"], ["x"])] + dense_nodes("x"), DENSE, noutp=3),
         r"\(Relu\): its output 'x' is already a value of the graph"),
        ("an initialiser given twice", with_initialiser(graph(dense_nodes("x"), DENSE, noutp=3),
                                                        numpy_helper.from_array(W * 2, "w")),
         r"initialiser 'w' is given twice"),
        ("a shape larger than the values", with_initialiser(graph(dense_nodes("x"), {"b": DENSE["b"]}, noutp=3),
                                                            numpy_helper.from_array(W, "w"), dims=[1 << 31, 1 << 31]),
         r"initialiser 'w': its values do not form its shape \[2147483648, 2147483648\]"),
    ]


def with_initialiser(proto, tensor, dims=None):
    if dims is not None:
        tensor.dims[:] = dims
    proto.graph.initializer.append(tensor)
    return proto


@pytest.mark.parametrize("case", refused_graphs(), ids=lambda c: c[0])
def test_what_the_reader_cannot_represent_is_refused_naming_the_node(case):
    _, proto, reason = case
    with pytest.raises(fnn.ConversionError, match=reason):
        fnn.from_onnx(proto)


def test_a_missing_file_is_a_load_error(tmp_path):
    with pytest.raises(fnn.LoadError, match="cannot read"):
        fnn.from_onnx(tmp_path / "missing.onnx")


@pytest.mark.skipif(sys.platform != "linux", reason="the file size limit is set as Linux sets it")
def test_a_failed_write_leaves_the_previous_graph_as_it_was(tmp_path):
    # A child whose files may not grow past 4 KiB (a disk that fills up) writes
    # a graph of some 100 KiB over a small one: the small one stays, whole, and
    # nothing else is left in the folder.
    out = tmp_path / "m.onnx"
    small = fnn.loads(random_mlp_blob(np.random.default_rng(1), 2, [3, 1], codes=[0]))
    fnn.to_onnx(small, out)
    before = out.read_bytes()
    script = ("import resource, signal, sys, fnn\n"
              "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
              "resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))\n"
              "fnn.to_onnx(fnn.loads(open(sys.argv[1], 'rb').read()), sys.argv[2])\n")
    big = tmp_path / "big.blob"
    big.write_bytes(random_mlp_blob(np.random.default_rng(2), 10, [120, 100, 1], codes=[0]))
    done = subprocess.run([sys.executable, "-c", script, str(big), str(out)], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 1
    assert "SaveError: fnn.to_onnx: cannot write" in done.stderr, done.stderr
    assert out.read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["big.blob", "m.onnx"]
    # The path may be given as bytes, as os functions take it.
    fnn.to_onnx(fnn.loads(big.read_bytes()), os.fsencode(out))
    assert onnx.load(str(out)) == fnn.to_onnx(fnn.loads(big.read_bytes()))


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs here")
def test_a_fifo_device_or_folder_is_refused_without_waiting(tmp_path):
    # Opening a FIFO without a writer would wait forever, and a device such as
    # /dev/zero would be read without end: only a regular file is read.
    os.mkfifo(tmp_path / "graph.onnx")
    for source in [tmp_path / "graph.onnx", "/dev/zero", tmp_path]:
        done = subprocess.run([sys.executable, "-c", "import sys, fnn; fnn.from_onnx(sys.argv[1])", str(source)],
                              capture_output=True, text=True, timeout=60)
        assert done.returncode == 1
        message = "LoadError: fnn.from_onnx: cannot read " + str(source) + ": not a regular file"
        assert message in done.stderr, done.stderr


def _external_weights_graph(location, length):
    w = numpy_helper.from_array(np.zeros((2, 2), dtype=np.float32), "W")
    w.ClearField("raw_data")
    w.data_location = TensorProto.EXTERNAL
    for key, value in [("location", location), ("length", str(length))]:
        entry = w.external_data.add()
        entry.key, entry.value = key, value
    graph = helper.make_graph([helper.make_node("MatMul", ["x", "W"], ["y"])], "g",
                              [helper.make_tensor_value_info("x", TensorProto.FLOAT, [None, 2])],
                              [helper.make_tensor_value_info("y", TensorProto.FLOAT, [None, 2])], [w])
    return helper.make_model(graph)


@pytest.mark.skipif(not hasattr(os, "symlink"), reason="no symbolic links here")
@pytest.mark.parametrize("location, length, given, refusal", [
    ("w.bin", 16, "path", None),
    ("sub/w.bin", 16, "path", None),
    ("w.bin", 16, "bytes", "only beside a graph given by its path"),
    ("w.bin", 16, "proto", "only beside a graph given by its path"),
    ("../outside.bin", 16, "path", "graph's own folder"),
    ("sub/../../outside.bin", 16, "path", "graph's own folder"),
    ("{outside}", 16, "path", "graph's own folder"),
    ("link.bin", 16, "path", "leads out of the graph's folder"),
    ("w.bin", 64, "path", "outside the file"),
])
def test_weights_beside_the_graph_are_read_only_from_its_folder(tmp_path, location, length, given, refusal):
    # A graph may keep its tensors in another file; a hostile one names a file
    # elsewhere (its bytes would become weights). With bytes or a ModelProto the
    # onnx package would read the name relative to the working folder.
    weights = np.arange(4, dtype=np.float32).reshape(2, 2)
    (tmp_path / "outside.bin").write_bytes(weights.tobytes())
    folder = tmp_path / "graph"
    (folder / "sub").mkdir(parents=True)
    (folder / "w.bin").write_bytes(weights.tobytes())
    (folder / "sub" / "w.bin").write_bytes(weights.tobytes())
    os.symlink(tmp_path / "outside.bin", folder / "link.bin")
    proto = _external_weights_graph(location.format(outside=tmp_path / "outside.bin"), length)
    path = folder / "g.onnx"
    onnx.save(proto, str(path))
    source = {"path": path, "bytes": path.read_bytes(), "proto": proto}[given]
    cwd = os.getcwd()
    os.chdir(folder)
    try:
        if refusal is None:
            model = fnn.from_onnx(source)
            np.testing.assert_array_equal(model.predict(np.eye(2)), weights)
        else:
            with pytest.raises(fnn.ConversionError, match=refusal):
                fnn.from_onnx(source)
    finally:
        os.chdir(cwd)


# ------------------------------------------------------- torch-exported graphs

torch_available = True
try:
    import torch
    import torch.nn as nn
except ImportError:
    torch_available = False
needs_torch = pytest.mark.skipif(not torch_available, reason="PyTorch (Debian: python3-torch) is not installed")


def short(v):
    """A parameter as a user writes it, a short decimal (ONNX attributes are
    float32; the reader takes the decimal back)."""
    return round(float(v), 3)


TORCH_ACTIVATIONS = [
    lambda rng, n: nn.ReLU(),
    lambda rng, n: nn.LeakyReLU(short(rng.uniform(-0.5, 0.5))),
    lambda rng, n: nn.ELU(short(rng.uniform(0.1, 2.0))),
    lambda rng, n: nn.Sigmoid(),
    lambda rng, n: nn.Tanh(),
    lambda rng, n: nn.Softplus(),
    lambda rng, n: nn.Identity(),
    lambda rng, n: nn.PReLU(init=float(rng.uniform(-0.3, 0.5))),
    lambda rng, n: nn.PReLU(n, init=float(rng.uniform(-0.3, 0.5))),
    lambda rng, n: nn.Dropout(0.3),
]


def torch_batch_norm(rng, n):
    norm = nn.BatchNorm1d(n, eps=float(rng.choice([1e-5, 1e-3, 0.1])))
    with torch.no_grad():
        norm.running_mean.copy_(torch.as_tensor(rng.normal(size=n)))
        norm.running_var.copy_(torch.as_tensor(rng.uniform(0.3, 3.0, size=n)))
        norm.weight.copy_(torch.as_tensor(rng.uniform(-2.0, 2.0, size=n)))
        norm.bias.copy_(torch.as_tensor(rng.normal(size=n)))
    return norm


def random_torch_sequential(rng, ninp):
    layers = [nn.Flatten()] if rng.integers(3) == 0 else []
    if rng.integers(4) == 0:
        layers.append(torch_batch_norm(rng, ninp))
    width = ninp
    for _ in range(int(rng.integers(1, 5))):
        out = int(rng.integers(1, 9))
        layers.append(nn.Linear(width, out, bias=bool(rng.integers(4))))
        width = out
        if rng.integers(3) == 0:
            layers.append(torch_batch_norm(rng, width))
        if rng.integers(5):
            layers.append(TORCH_ACTIVATIONS[int(rng.integers(len(TORCH_ACTIVATIONS)))](rng, width))
            if rng.integers(4) == 0:
                layers.append(torch_batch_norm(rng, width))
                layers.append(nn.Linear(width, width))
    return nn.Sequential(*layers)


def exported(module, example):
    buffer = io.BytesIO()
    torch.onnx.export(module, example, buffer, input_names=["x"], output_names=["y"],
                      dynamic_axes={"x": {0: "N"}, "y": {0: "N"}})
    return buffer.getvalue()


def torch_reference(module, X):
    with torch.no_grad():
        return module.to(torch.float64)(torch.as_tensor(X, dtype=torch.float64)).numpy()


@needs_torch
@pytest.mark.parametrize("dtype", ["float64", "float32"])
@pytest.mark.parametrize("seed", range(3))
def test_torch_exported_sequentials_predict_what_torch_computes(dtype, seed):
    rng = np.random.default_rng(seed)
    torch.manual_seed(seed)
    tdtype = getattr(torch, dtype)
    kinds = set()
    for trial in range(12):
        ninp = int(rng.integers(1, 6))
        module = random_torch_sequential(rng, ninp).to(tdtype).eval()
        kinds.update(type(m).__name__ for m in module)
        data = exported(module, torch.zeros(2, ninp, dtype=tdtype))
        model = fnn.from_onnx(data)
        X = rng.normal(scale=2.0, size=(50, ninp))
        # The graph's float32 weights widen exactly; torch then computes in float64.
        assert_same_outputs(model.predict(X), torch_reference(module, X))
    assert len(kinds) >= 8, kinds


@needs_torch
def test_each_layer_kind_of_a_torch_export_converts():
    torch.manual_seed(9)
    rng = np.random.default_rng(9)
    module = nn.Sequential(
        nn.Flatten(), torch_batch_norm(rng, 6), nn.Linear(6, 5), torch_batch_norm(rng, 5), nn.ReLU(),
        nn.Dropout(0.2), nn.Linear(5, 5), nn.LeakyReLU(0.125), torch_batch_norm(rng, 5), nn.Linear(5, 4),
        nn.PReLU(4), nn.Linear(4, 4), nn.ELU(0.75), nn.Linear(4, 4), nn.Sigmoid(), nn.Linear(4, 3, bias=False),
        nn.Softplus(), nn.Identity(), nn.Linear(3, 3), nn.Tanh()).double().eval()
    data = exported(module, torch.zeros(2, 2, 3, dtype=torch.float64))
    ops = {n.op_type for n in onnx.load_from_string(data).graph.node}
    assert {"Flatten", "Gemm", "BatchNormalization", "Relu", "LeakyRelu", "PRelu", "Elu", "Sigmoid",
            "Softplus", "Tanh"} <= ops
    model = fnn.from_onnx(data)
    assert model.ninp == 6
    # The normalisations fold: the seven Linear layers and the linear layer behind the last tanh.
    assert model.info()["nlayer"] == 8
    X = rng.normal(scale=2.0, size=(60, 2, 3))
    assert_same_outputs(model.predict(X.reshape(60, 6)), torch_reference(module, X))


@needs_torch
def test_torch_exports_that_have_no_engine_form_are_refused():
    torch.manual_seed(10)
    cases = [
        (nn.Sequential(nn.Linear(3, 4), nn.Softmax(dim=1)), r"\(Softmax\)"),
        (nn.Sequential(nn.Linear(3, 4), nn.GELU()), r"\(Erf\)|\(Gelu\)|\(Div\)"),
        (nn.Sequential(nn.Linear(3, 4), nn.ReLU(), nn.BatchNorm1d(4), nn.Tanh()).eval(),
         r"\(BatchNormalization\): an activation follows it"),
    ]
    for module, reason in cases:
        with pytest.raises(fnn.ConversionError, match=reason):
            fnn.from_onnx(exported(module.double(), torch.zeros(2, 3, dtype=torch.float64)))


# ------------------------------------------------------------ fnn export


@pytest.fixture
def tool():
    path = os.environ.get("FNN_TOOL")
    if not path:
        pytest.skip("FNN_TOOL names no fnn command")
    return path


def run_export(tool, args, **env):
    environment = dict(os.environ, FNN_PYTHON=sys.executable)
    environment.update(env)
    return subprocess.run([tool, "export", *args], capture_output=True, text=True, env=environment)


@pytest.mark.parametrize("name", ["diabetes_mlp", "wave_rbf", "mlp_example"])
def test_the_command_writes_the_graph_the_package_writes(tool, examples, tmp_path, name):
    model_path = examples / f"{name}.fnn"
    out = tmp_path / "out dir" / f"{name}.onnx"
    out.parent.mkdir()
    done = run_export(tool, [str(model_path), "--onnx", str(out), "--input-name", "rows"])
    assert done.returncode == 0, done.stderr
    proto = onnx.load(str(out))
    model = fnn.load(model_path)
    assert proto == fnn.to_onnx(model, input_name="rows")
    X = np.random.default_rng(11).uniform(0.5, 2.0, size=(20, model.ninp))
    assert_same_outputs(evaluate(proto, X), model.predict(X))
    done = run_export(tool, [str(model_path), "--onnx", str(out), "--dtype", "float32", "--where", "no"])
    assert done.returncode == 0, done.stderr
    assert onnx.load(str(out)) == fnn.to_onnx(model, dtype="float32", where=False)


def test_the_command_imports_nothing_from_the_folder_it_runs_in(tool, examples, tmp_path):
    # python -c would look in the current folder first: a planted onnx.py or
    # fnn.py must not run in place of the packages.
    for module in ["onnx", "fnn"]:
        (tmp_path / f"{module}.py").write_text("open('planted-ran', 'w').close()\nraise SystemExit(7)\n")
    out = tmp_path / "m.onnx"
    environment = dict(os.environ, FNN_PYTHON=sys.executable)
    done = subprocess.run([tool, "export", str(examples / "mlp_example.fnn"), "--onnx", str(out)], cwd=tmp_path,
                          capture_output=True, text=True, env=environment)
    assert done.returncode == 0, done.stderr
    assert not (tmp_path / "planted-ran").exists()
    assert onnx.load(str(out)) == fnn.to_onnx(fnn.load(examples / "mlp_example.fnn"))


def hiding(tmp_path, module):
    """A folder for PYTHONPATH in which module does not import."""
    folder = tmp_path / f"without_{module}"
    (folder / module).mkdir(parents=True)
    (folder / module / "__init__.py").write_text("raise ImportError('hidden by the test')\n")
    return str(folder) + os.pathsep + os.environ.get("PYTHONPATH", "")


def test_the_command_says_what_is_missing(tool, examples, tmp_path):
    model_path = str(examples / "diabetes_mlp.fnn")
    out = str(tmp_path / "m.onnx")
    cases = [
        (dict(FNN_PYTHON=str(tmp_path / "no-python")), "cannot run the Python interpreter .*no-python.*FNN_PYTHON"),
        (dict(PYTHONPATH=hiding(tmp_path, "fnn")), "the Python package fnn does not import.*hidden by the test"),
        (dict(PYTHONPATH=hiding(tmp_path, "onnx")), "the onnx module does not import.*python3-onnx"),
        # What the user gave is echoed with its control bytes escaped.
        (dict(FNN_PYTHON=str(tmp_path / "no\x1b[2Jpython")), r"cannot run the Python interpreter .*no\\x1B\[2Jpython"),
    ]
    for env, message in cases:
        done = run_export(tool, [model_path, "--onnx", out], **env)
        assert done.returncode == 1
        assert re.search(message, done.stderr), done.stderr
        assert not os.path.exists(out)
    for args, message in [([model_path], "--onnx OUT.onnx"), ([model_path, "--onnx", out, "--dtype", "half"],
                                                                 "float64 or float32"),
                          ([str(tmp_path / "none.fnn"), "--onnx", out], "cannot load the model"),
                          ([model_path, "--onnx", str(tmp_path / "no" / "m.onnx")], "cannot write"),
                          ([model_path, "--onnx", out, "--dtype", "\x1b[2J"], "--dtype \\x1B[2J: float64"),
                          ([str(tmp_path / "\x1b[31mnone.fnn"), "--onnx", out],
                           "cannot load the model " + str(tmp_path) + "/\\x1B[31mnone.fnn"),
                          ([model_path, "--onnx", str(tmp_path / "\x1b]0;t\x07" / "m.onnx")],
                           "cannot write " + str(tmp_path) + "/\\x1B]0;t\\x07/m.onnx")]:
        done = run_export(tool, args)
        assert done.returncode == 1
        assert message in done.stderr, done.stderr
        assert "\x1b" not in done.stderr, done.stderr


# ------------------------------------------------------------ model cards


def carded_classifier(rng, classes, names):
    """A trained classifier of len(classes) labels on len(names) named columns."""
    index = np.arange(120) % len(classes)
    X = rng.normal(size=(120, len(names))) + index[:, None]
    labels = np.asarray(classes)[index]
    model = fnn.train_mlp(X, labels, task="classification", hidden=[5], epochs=5, seed=1)
    model.card["inputs"] = list(names)
    return model, X


def card_in(proto):
    entries = {e.key: e.value for e in proto.metadata_props}
    return json.loads(entries["fnn.card"])


@pytest.mark.parametrize("classes", [["low", "mid", "high"], [3, 7]])
def test_the_card_goes_into_the_graph_and_comes_back_with_the_model(tmp_path, classes):
    """fnn -> ONNX -> fnn keeps the column names, the classes and how the outputs
    become probabilities, and saving the model read back writes a card that
    loads with it."""
    rng = np.random.default_rng(5)
    model, X = carded_classifier(rng, classes, ["age", "höhe", "weight kg"])
    model.save(tmp_path / "m.fnn")
    proto = fnn.to_onnx(fnn.load(tmp_path / "m.fnn"), tmp_path / "m.onnx")
    assert [i.name for i in proto.graph.input] == ["input"] and [o.name for o in proto.graph.output] == ["output"]
    assert json.loads(proto.graph.input[0].doc_string.split(": ", 1)[1]) == ["age", "höhe", "weight kg"]
    columns = json.loads(proto.graph.output[0].doc_string.split(": ", 1)[1])
    assert columns == (["P(7)"] if classes == [3, 7] else ["logit(high)", "logit(low)", "logit(mid)"])
    stored = card_in(proto)
    assert stored["inputs"] == ["age", "höhe", "weight kg"] and stored["classes"] == sorted(classes)
    assert stored["probabilities"] == ("logistic" if len(classes) == 2 else "softmax")
    back = fnn.from_onnx(tmp_path / "m.onnx")
    assert back.to_bytes() == model.to_bytes()
    back.save(tmp_path / "back.fnn")
    card = fnn.load(tmp_path / "back.fnn").card
    assert card["inputs"] == ["age", "höhe", "weight kg"] and card["classes"] == sorted(classes)
    assert card["probabilities"] == stored["probabilities"] and card["task"] == "classification"
    # And once more through ONNX: the same card in the graph.
    assert card_in(fnn.to_onnx(fnn.load(tmp_path / "back.fnn")))["classes"] == sorted(classes)


@pytest.mark.parametrize("classes", [["a", "b", "c", "d"], ["no", "yes"]])
def test_a_probabilities_output_is_added_only_when_asked_and_read_back_without_it(classes):
    rng = np.random.default_rng(6)
    model, X = carded_classifier(rng, classes, ["p", "q"])
    plain = fnn.to_onnx(model)
    assert [o.name for o in plain.graph.output] == ["output"]
    proto = fnn.to_onnx(model, probabilities=True)
    onnx.checker.check_model(proto)
    assert [o.name for o in proto.graph.output] == ["output", "probabilities"]
    assert [d.dim_value for d in proto.graph.output[1].type.tensor_type.shape.dim][1:] == [len(classes)]
    outputs = model.predict(X)
    assert_same_outputs(evaluate(proto, X), outputs)
    expected = fnn.class_probabilities(outputs)
    np.testing.assert_allclose(evaluate(proto, X, output=1), expected, rtol=1e-12, atol=1e-15)
    back = fnn.from_onnx(proto)
    assert back.to_bytes() == model.to_bytes() and back.card["classes"] == classes
    # A model whose card is no classifier's has no probabilities to give.
    regression = fnn.loads(random_mlp_blob(rng, 2, [3, 1]))
    with pytest.raises(ValueError, match="no classifier's card"):
        fnn.to_onnx(regression, probabilities=True)


def test_explicit_names_override_the_card_and_the_graph_names_come_back():
    rng = np.random.default_rng(7)
    model, X = carded_classifier(rng, ["x", "y", "z"], ["a", "b"])
    proto = fnn.to_onnx(model, input_name="features", output_name="logits")
    assert [i.name for i in proto.graph.input] == ["features"] and [o.name for o in proto.graph.output] == ["logits"]
    assert card_in(proto)["inputs"] == ["a", "b"]
    back = fnn.from_onnx(proto)
    # The names of the graph are kept: writing the model again gives them back,
    # and an explicit name still wins over them.
    again = fnn.to_onnx(back)
    assert [i.name for i in again.graph.input] == ["features"] and [o.name for o in again.graph.output] == ["logits"]
    assert_same_outputs(evaluate(again, X), model.predict(X))
    renamed = fnn.to_onnx(back, input_name="rows")
    assert [i.name for i in renamed.graph.input] == ["rows"] and [o.name for o in renamed.graph.output] == ["logits"]


def test_a_model_without_a_card_writes_the_graph_as_before(tmp_path):
    model = fnn.loads(random_mlp_blob(np.random.default_rng(8), 3, [4, 2]))
    assert model.card is None
    proto = fnn.to_onnx(model)
    assert len(proto.metadata_props) == 0
    assert [i.name for i in proto.graph.input] == ["input"] and [o.name for o in proto.graph.output] == ["output"]
    assert proto.graph.input[0].doc_string == "" and proto.graph.output[0].doc_string == ""
    assert fnn.to_onnx(model, input_name=None, output_name=None) == proto


def test_a_graph_without_fnn_metadata_gives_a_card_named_after_its_tensors(tmp_path):
    model = importable_model(np.random.default_rng(9), 3, [4, 1])
    proto = fnn.to_onnx(model, input_name="x", output_name="price")
    back = fnn.from_onnx(proto)
    assert back.card["task"] == "regression"
    assert back.card["inputs"] == ["x[0]", "x[1]", "x[2]"] and back.card["outputs"] == ["price"]
    back.save(tmp_path / "m.fnn")
    assert fnn.load(tmp_path / "m.fnn").card["outputs"] == ["price"]
    assert [i.name for i in fnn.to_onnx(back).graph.input] == ["x"]


def test_a_damaged_card_in_the_metadata_is_refused():
    rng = np.random.default_rng(10)
    model, _ = carded_classifier(rng, ["a", "b", "c"], ["p", "q"])
    proto = fnn.to_onnx(model)
    card = card_in(proto)
    for value, message in [("{not json", "not valid JSON"), ("[1, 2]", "is not a model card"),
                           (json.dumps(dict(card, inputs=["only one"])), "names 1 inputs; the model takes 2"),
                           (json.dumps(dict(card, classes=["a", "b"])), "lists 2 classes; the model gives 3")]:
        proto.metadata_props[0].value = value
        with pytest.raises(fnn.ConversionError, match=re.escape(message)):
            fnn.from_onnx(proto)
    # A card on the model that disagrees with it is not written into a graph.
    model.card = dict(model.card, inputs=["p"])
    with pytest.raises(fnn.CardError, match="names 1 inputs"):
        fnn.to_onnx(model)


def test_the_command_writes_the_card_into_the_graph(tool, tmp_path):
    rng = np.random.default_rng(11)
    model, X = carded_classifier(rng, ["cat", "dog", "fox"], ["ears", "tail"])
    path = tmp_path / "pets.fnn"
    model.save(path)
    out = tmp_path / "pets.onnx"
    done = run_export(tool, [str(path), "--onnx", str(out)])
    assert done.returncode == 0, done.stderr
    assert onnx.load(str(out)) == fnn.to_onnx(fnn.load(path))
    assert card_in(onnx.load(str(out)))["classes"] == ["cat", "dog", "fox"]
    done = run_export(tool, [str(path), "--onnx", str(out), "--output-name", "logits", "--probabilities", "yes"])
    assert done.returncode == 0, done.stderr
    proto = onnx.load(str(out))
    assert proto == fnn.to_onnx(fnn.load(path), output_name="logits", probabilities=True)
    assert [o.name for o in proto.graph.output] == ["logits", "probabilities"]
