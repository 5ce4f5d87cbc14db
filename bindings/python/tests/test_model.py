"""Loading, evaluating, differentiating, saving and inspecting models from Python."""

import copy
import os
import pickle
import re
import struct
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import fnn
from fnn import _blob
from conftest import SOURCE_DIR, random_mlp_blob, rbf_blob, write_model_file


def read_expected(path):
    words = path.read_text().split()
    sep = words.index("--")
    return np.array([float(w) for w in words[:sep]]), np.array([float(w) for w in words[sep + 1:]])


@pytest.mark.parametrize("name, kind, ninp, noutp, nparam", [
    ("mlp_example", "MLP", 2, 2, 17),
    ("rbf_example", "RBF", 2, 1, 13),
])
def test_example_models_give_their_expected_outputs(examples, name, kind, ninp, noutp, nparam):
    model = fnn.load(examples / f"{name}.fnn")
    assert (model.kind, model.ninp, model.noutp, model.nparam) == (kind, ninp, noutp, nparam)
    x, expected = read_expected(examples / f"{name}.expected")
    assert model.predict(x).tobytes() == expected.tobytes()
    assert model.predict(x[None, :])[0].tobytes() == expected.tobytes()


def test_mlp_example_computes_max_and_mean(examples):
    model = fnn.load(str(examples / "mlp_example.fnn"))
    X = np.array([[1.0, 2.0], [3.0, -1.0], [0.5, 0.5], [-4.0, -2.0]])
    np.testing.assert_array_equal(model.predict(X), np.c_[X.max(axis=1), X.mean(axis=1)])


def test_info_reports_layout_and_scalers(examples):
    info = fnn.load(examples / "rbf_example.fnn").info()
    assert info["kind"] == "RBF" and info["nbasis"] == 9 and info["normalized"] == 1
    assert info["blob_size"] == 460
    assert [s["scale"] for s in info["input_scalers"]] == [1.0, 100.0]
    assert info["output_scalers"][0]["transform"] == "log"
    layers = fnn.load(examples / "mlp_example.fnn").info()["layers"]
    assert [(l["nin"], l["nneuron"], l["codes"]) for l in layers] == [(2, 3, [1, 0, 0]), (3, 2, [0, 0])]


def flatten(value):
    if isinstance(value, dict):
        for v in value.values():
            yield from flatten(v)
    elif isinstance(value, (list, tuple)):
        for i, v in enumerate(value):
            yield i   # "input 9", "layer 1": a position in the list
            yield from flatten(v)
    else:
        yield value


@pytest.mark.parametrize("name", sorted(p.stem for p in (SOURCE_DIR / "examples").glob("*.fnn")))
def test_info_holds_every_value_fnn_info_prints(examples, name):
    tool = os.environ.get("FNN_TOOL")
    if not tool:
        pytest.skip("FNN_TOOL names no fnn command")
    printed = subprocess.run([tool, "info", str(examples / f"{name}.fnn")], capture_output=True, text=True,
                             check=True).stdout
    values = list(flatten(fnn.load(examples / f"{name}.fnn").info()))
    numbers = {float(v) for v in values if isinstance(v, (int, float))}
    words = {v for v in values if isinstance(v, str)}
    printed_numbers = re.findall(r"(?<![\w.])-?\d+(?:\.\d+)?(?:e[-+]?\d+)?(?![\w.])", printed)
    printed_names = re.findall(r"\(([a-z-]+)\)", printed) + [printed.split()[1]]
    assert len(printed_numbers) > 10 and printed_names
    assert [t for t in printed_numbers if float(t) not in numbers] == []
    assert [t for t in printed_names if t not in words] == []


@pytest.mark.parametrize("data, reason", [
    (b"", "empty"),
    (struct.pack("<iiii", 7, 100, 1, 1), "unknown fnn_type 7"),
    (struct.pack("<iiii", 1, 100, 2, 1), "shorter"),
])
def test_loads_refuses_bad_blobs_with_the_loaders_reason(data, reason):
    with pytest.raises(fnn.LoadError, match=reason):
        fnn.loads(data)


def test_a_blob_with_bytes_left_over_raises(tmp_path):
    blob = _blob.mlp_blob([_blob.Layer.identity(2)]) + b"\0\0\0\0"
    reason = f"size {len(blob)} and {len(blob) - 4} mismatch"
    with pytest.raises(fnn.LoadError, match=reason):
        fnn.loads(blob)
    path = write_model_file(tmp_path / "long.fnn", blob)
    with pytest.raises(fnn.LoadError, match=reason):
        fnn.load(path)


def test_load_raises_with_the_loaders_reason(tmp_path):
    with pytest.raises(fnn.LoadError, match="unable to open .*missing.fnn"):
        fnn.load(tmp_path / "missing.fnn")
    short = tmp_path / "short.fnn"
    short.write_bytes(struct.pack("<i", 400) + b"\1\0\0\0")
    with pytest.raises(fnn.LoadError, match="holds 8 bytes, too few for its blob length 400"):
        fnn.load(short)


def test_load_and_save_reasons_come_back_without_touching_the_log(tmp_path):
    # A process whose log goes to a file: the reasons reach Python, the log stays
    # empty.
    log = tmp_path / "fnn.log"
    script = "\n".join([
        "import sys, fnn",
        "for call in (lambda: fnn.load(sys.argv[1]), lambda: fnn.loads(b'\\x09' * 20),",
        "             lambda: fnn.loads(open(sys.argv[2], 'rb').read()).save(sys.argv[1] + '/x/y.fnn')):",
        "    try:",
        "        call()",
        "    except (fnn.LoadError, fnn.SaveError) as e:",
        "        print(type(e).__name__, e)",
    ])
    env = dict(os.environ, FNN_LOG=str(log))
    done = subprocess.run([sys.executable, "-c", script, str(tmp_path / "missing"),
                           str(SOURCE_DIR / "examples" / "mlp_example.fnn")],
                          env=env, capture_output=True, text=True, check=True)
    lines = done.stdout.splitlines()
    assert len(lines) == 3, done.stdout + done.stderr
    assert lines[0].startswith("LoadError RestoreFNNFromFile - unable to open ") and "missing" in lines[0]
    assert lines[1] == "LoadError RestoreFNNFromMem: unknown fnn_type 151587081"
    assert lines[2].startswith("SaveError Base_FNN::ToFile - write to ")
    assert not log.exists() or log.read_text() == ""


def test_loads_in_threads_each_get_their_own_reason(tmp_path):
    paths = [tmp_path / f"missing{i}.fnn" for i in range(8)]
    reasons = [None] * len(paths)

    def run(i):
        for _ in range(20):
            try:
                fnn.load(paths[i])
            except fnn.LoadError as e:
                reasons[i] = str(e)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(paths))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i, reason in enumerate(reasons):
        assert reason is not None and reason.endswith(f"missing{i}.fnn"), reason


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs here")
def test_load_refuses_a_fifo_at_once(tmp_path):
    fifo = tmp_path / "pipe.fnn"
    os.mkfifo(fifo)

    def free_a_blocked_reader():
        try:
            os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            pass  # nobody was blocked on it

    watchdog = threading.Timer(2.0, free_a_blocked_reader)
    watchdog.start()
    start = time.monotonic()
    try:
        with pytest.raises(fnn.LoadError, match="is not a regular file"):
            fnn.load(fifo)
    finally:
        watchdog.cancel()
    assert time.monotonic() - start < 1.0


def test_loads_takes_a_blob_or_a_whole_model_file(examples):
    file_bytes = (examples / "rbf_example.fnn").read_bytes()
    from_file = fnn.loads(file_bytes)
    from_blob = fnn.loads(memoryview(file_bytes)[4:])
    assert from_file.to_bytes() == from_blob.to_bytes() == file_bytes[4:]


def test_save_writes_a_model_file_that_loads_back(tmp_path, examples):
    model = fnn.load(examples / "rbf_example.fnn")
    model.save(tmp_path / "copy.fnn")
    assert (tmp_path / "copy.fnn").read_bytes() == (examples / "rbf_example.fnn").read_bytes()
    with pytest.raises(fnn.SaveError, match="write to"):
        model.save(tmp_path / "no-such-folder" / "x.fnn")


@pytest.mark.parametrize("X, message", [
    (np.zeros(3), "takes 2 inputs; X has 3 values"),
    (np.zeros((4, 1)), "takes 2 inputs; X has 1 columns"),
    (np.zeros((2, 2, 2)), "3-D"),
])
def test_predict_checks_shapes_before_evaluating(examples, X, message):
    model = fnn.load(examples / "mlp_example.fnn")
    with pytest.raises(ValueError, match=message):
        model.predict(X)


@pytest.mark.parametrize("call, error, message", [
    (lambda m: m.predict(np.array([1 + 2j, 3.0])), TypeError, "X holds complex numbers"),
    (lambda m: m.predict(None), TypeError, "X must be an array of numbers, not None"),
    (lambda m: m.predict([[1.0, 2.0], [3.0]]), ValueError, "X must be a rectangular array"),
    (lambda m: m.predict(["a", "b"]), TypeError, "X must hold numbers"),
    (lambda m: m.predict([1.0, 2.0], offsets=[1j, 0.0]), TypeError, "offsets holds complex numbers"),
    (lambda m: m.gradient([1.0, 2.0], None), TypeError, "dy must be an array of numbers"),
    (lambda m: setattr(m, "params", np.zeros(17, dtype=complex)), TypeError, "params holds complex numbers"),
    (lambda m: fnn.train_mlp(np.zeros((5, 2)) + 1j, np.zeros(5)), TypeError, "X holds complex numbers"),
])
def test_arguments_that_are_not_real_arrays_are_refused(examples, call, error, message):
    with pytest.raises(error, match=message):
        call(fnn.load(examples / "mlp_example.fnn"))


def test_predict_converts_other_layouts_and_types_once(examples):
    model = fnn.load(examples / "mlp_example.fnn")
    X = np.arange(12, dtype=np.int32).reshape(6, 2)
    expected = model.predict(np.ascontiguousarray(X, dtype=np.float64))
    np.testing.assert_array_equal(model.predict(X), expected)
    np.testing.assert_array_equal(model.predict(np.asfortranarray(X.astype(np.float32))), expected)
    np.testing.assert_array_equal(model.predict(X.tolist()), expected)
    assert model.predict(np.zeros((0, 2))).shape == (0, 2)


def test_offsets_are_added_per_output_or_per_row(examples):
    model = fnn.load(examples / "mlp_example.fnn")
    X = np.array([[1.0, 2.0], [3.0, -1.0]])
    base = model.predict(X)
    np.testing.assert_array_equal(model.predict(X, offsets=[10.0, 20.0]), base + [10.0, 20.0])
    per_row = np.array([[1.0, 2.0], [3.0, 4.0]])
    np.testing.assert_array_equal(model.predict(X, offsets=per_row), base + per_row)
    with pytest.raises(ValueError, match="offsets must hold 2 values"):
        model.predict(X, offsets=[1.0])


def log_scaled_model():
    """y = x through a logarithm input scaler and a square output scaler: inputs
    not above 0 and outputs whose root cannot be taken fail."""
    layer = _blob.Layer(np.array([[0.0, 1.0]]), 0, 0.0)
    return fnn.loads(_blob.mlp_blob([layer], input_scalers=[(2, 0.0, 1.0)], output_scalers=[(3, 0.0, 1.0)]))


def test_domain_errors_come_back_as_statuses():
    model = log_scaled_model()
    X = np.array([[np.e], [-1.0], [0.5]])   # log 0.5 < 0 has no square root
    y, status = model.predict(X, return_status=True, offsets=[1.0])
    assert status.tolist() == [0, -1, -1]
    assert y[0, 0] == pytest.approx(2.0) and np.isnan(y[1, 0]) and not np.isnan(y[2, 0])
    y1, s1 = model.predict(np.array([-1.0]), return_status=True)
    assert s1 == -1 and np.isnan(y1[0])
    with pytest.raises(fnn.DomainError, match="row 1 of x"):
        model.gradient(X[:2], np.ones((2, 1)))


def test_params_are_a_writable_view_in_parameter_order(examples):
    model = fnn.load(examples / "mlp_example.fnn")
    params = model.params
    # First row of the first layer (bias first): h0 = max(x1 - x2, 0).
    assert params[:3].tolist() == [0.0, 1.0, -1.0]
    params[:] = 0.0
    assert model.predict([4.0, 2.0]).tolist() == [0.0, 0.0]
    # Layer 0 holds 3 rows of 3 (parameters 0-8), layer 1 two rows of 4 (9-12: y0,
    # 13-16: y1), each row bias first.
    model.params[0] = 0.5            # a new view of the same parameters: h0 = max(0.5 + x1, 0)
    model.params[1] = 1.0
    model.params[10] = 1.0           # y0 = h0
    model.params[13] = -3.0          # y1 = -3
    assert model.predict([4.0, 2.0]).tolist() == [4.5, -3.0]
    reloaded = fnn.loads(model.to_bytes())
    np.testing.assert_array_equal(reloaded.params, model.params)


def test_params_setter_and_its_shape_check(examples):
    model = fnn.load(examples / "rbf_example.fnn")
    values = model.params.copy()
    values[-1] = 2.0                  # the width factor is the last parameter
    model.params = values
    assert model.info()["width_factor"] == 2.0
    with pytest.raises(ValueError, match="13 values"):
        model.params = values[:5]


def _set_item(p):
    p[1] = p[1] * -2.0 + 0.75


def _set_slice(p):
    p[2:5] = p[2:5] + [0.5, -0.25, 1.5]


def _set_through_a_slice(p):
    part = p[3:]
    part[0] -= 0.5


def _add_in_place(p):
    p += 0.125


def _ufunc_out(p):
    np.multiply(p, 1.5, out=p)


def _ufunc_at(p):
    np.add.at(p, [0, 0, 2], 0.25)


# Each way a caller changes the parameters, applied to the model's view and, the
# same way, to a plain copy that says what the parameters must then be.
PARAM_WRITES = [
    ("item", _set_item),
    ("slice", _set_slice),
    ("through a slice", _set_through_a_slice),
    ("in-place arithmetic", _add_in_place),
    ("ufunc out=", _ufunc_out),
    ("ufunc at", _ufunc_at),
    ("setter", None),
]


@pytest.mark.parametrize("kind", ["mlp", "rbf"])
@pytest.mark.parametrize("name, write", PARAM_WRITES, ids=[w[0] for w in PARAM_WRITES])
def test_every_way_of_changing_params_reaches_predict_and_gradient(examples, kind, name, write):
    if kind == "mlp":
        model = fnn.loads(random_mlp_blob(np.random.default_rng(8), 3, [4, 2], codes=[3, 5, 0]))
    else:
        model = fnn.load(examples / "rbf_example.fnn")
    X = np.random.default_rng(9).uniform(-1.0, 1.0, size=(5, model.ninp))
    dy = np.ones((5, model.noutp))
    view = model.params               # kept across calls, as a caller would
    before = model.predict(X), model.gradient(X, dy)   # the compiled model exists now
    expected = view.copy()
    for _ in range(2):                # a second change after the first was used
        if write is None:
            values = model.params.copy()
            values[1] += 0.5
            model.params = values
            expected[1] += 0.5
        else:
            write(view)
            write(expected)
        np.testing.assert_array_equal(model.params, expected)
        # The bytes, and a model loaded from them, hold the change too.
        fresh = fnn.loads(model.to_bytes())
        np.testing.assert_array_equal(fresh.params, expected)
        got = model.predict(X), model.gradient(X, dy)
        assert got[0].tobytes() == fresh.predict(X).tobytes()
        for a, b in zip(got[1], fresh.gradient(X, dy)):
            assert a.tobytes() == b.tobytes()
        assert got[0].tobytes() != before[0].tobytes()
        assert got[1][0].tobytes() != before[1][0].tobytes()
        before = got


def test_params_writes_the_model_cannot_see_raise_and_copies_stay_apart(examples):
    model = fnn.load(examples / "mlp_example.fnn")
    blob = model.to_bytes()
    view = model.params
    for write in (lambda: view.fill(0.0), lambda: np.copyto(view, 0.0), lambda: np.asarray(view).__setitem__(0, 1.0)):
        with pytest.raises(ValueError, match="read-only"):
            write()
    copied = view.copy()
    copied[:] = 9.0
    scaled = view * 2.0
    scaled[:] = 9.0
    assert type(scaled) is np.ndarray
    assert model.to_bytes() == blob
    assert model.predict([4.0, 2.0]).tolist() == [4.0, 3.0]
    assert pickle.loads(pickle.dumps(view)).tolist() == view.tolist()


def test_pickle_and_copy_keep_the_model(examples):
    model = fnn.load(examples / "rbf_example.fnn")
    model.params[0] += 1.0
    for other in (pickle.loads(pickle.dumps(model)), copy.deepcopy(model), copy.copy(model)):
        assert other.to_bytes() == model.to_bytes()
        other.params[0] = 0.0
        assert other.to_bytes() != model.to_bytes()


def finite_difference(model, x, dy, h=1e-6):
    params = model.params
    grad = np.empty(model.nparam)
    for k in range(model.nparam):
        keep = params[k]
        params[k] = keep + h
        up = model.predict(x) @ dy
        params[k] = keep - h
        down = model.predict(x) @ dy
        params[k] = keep
        grad[k] = (up - down) / (2 * h)
    dx = np.empty(model.ninp)
    for i in range(model.ninp):
        e = np.zeros(model.ninp)
        e[i] = h
        dx[i] = (model.predict(x + e) @ dy - model.predict(x - e) @ dy) / (2 * h)
    return grad, dx


@pytest.mark.parametrize("kind", ["mlp", "rbf"])
def test_gradient_matches_finite_differences(kind):
    rng = np.random.default_rng(5)
    if kind == "mlp":
        model = fnn.loads(random_mlp_blob(rng, 3, [4, 2], codes=[0, 1, 4, 6, 7, 8, 9], scaler_types=(0,)))
    else:
        model = fnn.loads(rbf_blob(rng.normal(size=(4, 3)), rng.uniform(0.5, 2, 4), rng.normal(size=(2, 8)),
                                   has_linear=1, normalized=1))
    x = rng.normal(size=3)
    dy = np.array([0.7, -1.3])
    dparam, dx = model.gradient(x, dy)
    fd_param, fd_x = finite_difference(model, x, dy)
    assert np.abs(dparam).max() > 1e-3 and np.abs(dx).max() > 1e-3
    np.testing.assert_allclose(dparam, fd_param, rtol=1e-5, atol=1e-7)
    np.testing.assert_allclose(dx, fd_x, rtol=1e-5, atol=1e-7)
    X = rng.normal(size=(5, 3))
    DY = rng.normal(size=(5, 2))
    P, DX = model.gradient(X, DY, threads=3)
    for i in range(5):
        p, d = model.gradient(X[i], DY[i])
        assert P[i].tobytes() == p.tobytes() and DX[i].tobytes() == d.tobytes()


def test_errors_are_one_family():
    for cls in (fnn.LoadError, fnn.SaveError, fnn.DomainError, fnn.ConversionError, fnn.TrainError):
        assert issubclass(cls, fnn.Error)
    assert issubclass(fnn.SaveError, OSError) and issubclass(fnn.DomainError, ValueError)


def test_a_file_not_found_is_looked_up_in_the_per_user_folder(tmp_path, monkeypatch, examples):
    folder = tmp_path / "Quorvane" / "AIModeling" / "TessalyFiles"
    folder.mkdir(parents=True)
    (folder / "moved.fnn").write_bytes((examples / "mlp_example.fnn").read_bytes())
    blob = _blob.mlp_blob([_blob.Layer.identity(2)]) + b"\0" * 8
    write_model_file(folder / "long.fnn", blob)
    monkeypatch.setenv("LOCALAPPDATA", str(tmp_path))
    assert fnn.load("elsewhere/moved.fnn").predict([1.0, 2.0]).tolist() == [2.0, 1.5]
    with pytest.raises(fnn.LoadError, match="MLP_FNN::MLP_FNN - size .* mismatch"):
        fnn.load("elsewhere/long.fnn")


def test_one_model_serves_python_threads_at_once():
    import threading

    rng = np.random.default_rng(9)
    model = fnn.loads(random_mlp_blob(rng, 4, [16, 8, 3]))
    X = rng.normal(size=(2000, 4))
    expected = model.predict(X).tobytes()
    results = [None] * 6

    def work(i):
        results[i] = model.predict(X, threads=2).tobytes()

    threads = [threading.Thread(target=work, args=(i,)) for i in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r == expected for r in results)


@pytest.mark.parametrize("rows", [1, 17, 5000, 120007])
def test_predict_gives_the_same_bytes_on_any_thread_count(rows):
    """Few rows stay on the calling thread, many are split (120,007 rows of this
    model are enough work for several threads); either way each row's bytes are
    those of the one-row call, also with offsets of every row."""
    rng = np.random.default_rng(11)
    model = fnn.loads(random_mlp_blob(rng, 6, [40, 40, 2], codes=[7, 6]))
    X = rng.normal(size=(rows, 6))
    offsets = rng.normal(size=(rows, 2))
    one = model.predict(X, threads=1).tobytes()
    for threads in (2, 8, 0):
        assert model.predict(X, threads=threads).tobytes() == one
        assert model.predict(X, offsets, threads=threads).tobytes() == model.predict(X, offsets).tobytes()
    for r in sorted({0, rows // 2, rows - 1}):
        assert model.predict(X[r]).tobytes() == np.frombuffer(one, dtype=np.float64).reshape(rows, 2)[r].tobytes()


def test_predict_and_gradient_let_other_python_threads_run():
    """While one thread evaluates many rows, another keeps running Python: the
    longest pause it sees is far shorter than the call."""
    rng = np.random.default_rng(10)
    model = fnn.loads(random_mlp_blob(rng, 8, [48, 48, 4], codes=[7, 9]))
    X = rng.normal(size=(4000, 8))

    def on_a_thread(call, rows):
        """Runs call(rows) on another thread while this one keeps running Python:
        the call's time and the longest pause this thread saw."""
        took = []

        def work():
            begin = time.perf_counter()
            call(rows)
            took.append(time.perf_counter() - begin)

        worker = threading.Thread(target=work)
        longest = 0.0
        last = time.perf_counter()
        worker.start()
        while worker.is_alive():
            now = time.perf_counter()
            longest = max(longest, now - last)
            last = now
        worker.join()
        return took[0], longest

    calls = {
        "predict": model.predict,
        "gradient": lambda rows: model.gradient(rows, np.ones((len(rows), 4))),
    }
    for name, call in calls.items():
        # X repeated until the call itself, on its thread, takes at least 0.4 s
        # (a gradient row costs many times a predicted one): sized by the very
        # runs that are judged, so a timing slowed or sped by other work on the
        # machine only grows the call again.
        rows = X
        for _ in range(8):
            took, longest = on_a_thread(call, rows)
            if took >= 0.4:
                break
            rows = np.tile(rows, (max(2, int(np.ceil(0.4 / took))), 1))
        assert took > 0.1, name
        assert longest < took / 4, (name, longest, took)
