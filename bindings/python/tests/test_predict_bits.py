"""predict over rows gives, row for row, the bits of FNN_Predict through the C
library, whatever the thread count."""

import numpy as np
import pytest

import fnn
from conftest import SOURCE_DIR, c_predict, random_mlp_blob, rbf_blob, write_model_file


def random_rbf_blob(rng, ninp, noutp, nbasis):
    has_bias, has_linear = int(rng.integers(2)), int(rng.integers(2))
    nrowlen = nbasis + (ninp if has_linear else 0) + has_bias
    scalers = [(int(rng.choice([0, 1, 2, 3])), float(rng.normal(scale=0.3)), float(rng.uniform(0.5, 2)))
               for _ in range(ninp)]
    return rbf_blob(rng.normal(size=(nbasis, ninp)), rng.uniform(0.3, 3.0, nbasis), rng.normal(size=(noutp, nrowlen)),
                    normalized=int(rng.integers(2)), has_bias=has_bias, has_linear=has_linear,
                    width_factor=float(rng.uniform(0.5, 2)), input_scalers=scalers)


def models(rng):
    """Random networks of every activation code and scaler type, and RBF networks
    of every option, with inputs that include domain errors (negative values under
    square-root and logarithm scalers)."""
    out = []
    for i in range(6):
        widths = [int(rng.integers(1, 12)) for _ in range(int(rng.integers(1, 4)))]
        out.append(("mlp", random_mlp_blob(rng, int(rng.integers(1, 6)), widths, scaler_types=(0, 1, 2, 3))))
    for i in range(4):
        out.append(("rbf", random_rbf_blob(rng, int(rng.integers(1, 5)), int(rng.integers(1, 4)),
                                           int(rng.integers(2, 9)))))
    return out


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_rows_equal_fnn_predict_bit_for_bit_for_any_thread_count(clib, tmp_path, seed):
    rng = np.random.default_rng(seed)
    saw_domain_error = False
    for index, (kind, blob) in enumerate(models(rng)):
        path = write_model_file(tmp_path / f"{kind}{index}.fnn", blob)
        model = fnn.load(path)
        X = rng.normal(scale=2.0, size=(257, model.ninp))
        expected, expected_status = c_predict(clib, path, X, model.noutp)
        for threads in (1, 2, 3, 8, 0):
            y, status = model.predict(X, threads=threads, return_status=True)
            assert y.tobytes() == expected.tobytes(), (kind, index, threads)
            assert status.tolist() == expected_status.tolist()
        saw_domain_error |= bool((expected_status != 0).any())
        offsets = rng.normal(size=model.noutp)
        with_offsets, _ = c_predict(clib, path, X, model.noutp, offsets)
        assert model.predict(X, offsets=offsets, threads=4).tobytes() == with_offsets.tobytes()
    assert saw_domain_error, "the rows should include values outside a scaler's domain"


def test_threads_are_checked(examples):
    model = fnn.load(examples / "mlp_example.fnn")
    with pytest.raises(ValueError, match="threads"):
        model.predict(np.zeros((3, 2)), threads=-1)
    # More threads than rows is fine.
    np.testing.assert_array_equal(model.predict(np.ones((2, 2)), threads=16), [[1.0, 1.0], [1.0, 1.0]])


def test_rows_worth_threads_are_shared_out_with_the_same_bits(clib, tmp_path):
    # Large enough that the pool shares the rows out; huge thread counts are
    # capped (at the rows and the pool's most), not started.
    rng = np.random.default_rng(11)
    path = write_model_file(tmp_path / "wide.fnn", random_mlp_blob(rng, 8, [96, 96], codes=(1, 7)))
    model = fnn.load(path)
    X = rng.normal(size=(3001, 8))
    expected, _ = c_predict(clib, path, X, model.noutp)
    DY = rng.normal(size=(3001, model.noutp))
    P1, DX1 = model.gradient(X, DY, threads=1)
    for threads in (2, 5, 0, 100000, 10**9):
        assert model.predict(X, threads=threads).tobytes() == expected.tobytes(), threads
        P, DX = model.gradient(X, DY, threads=threads)
        assert P.tobytes() == P1.tobytes() and DX.tobytes() == DX1.tobytes(), threads
    assert model.predict(X[:3], threads=10**9).tobytes() == expected[:3].tobytes()


THREAD_LIMIT_SCRIPT = """
import sys, numpy as np, fnn
model = fnn.loads(sys.stdin.buffer.read())
X = np.ones((4000, 8))
for call in (lambda: model.predict(X, threads=16), lambda: model.gradient(X, np.ones((4000, model.noutp)), threads=16)):
    try:
        call()
        print("no error")
    except fnn.ThreadError as e:
        print("ThreadError:", e)
print("alive", model.predict(X[:2]).shape == (2, model.noutp))
"""


def test_a_thread_limit_raises_an_exception_and_the_interpreter_goes_on():
    # Run as an unprivileged user under a limit of five processes: the pool
    # cannot start the threads the rows are worth.
    import os
    import shutil
    import subprocess
    import sys
    if os.name != "posix" or os.geteuid() != 0 or not shutil.which("prlimit") or not shutil.which("setpriv"):
        pytest.skip("needs root, prlimit and setpriv to run Python as another user under a process limit")
    rng = np.random.default_rng(12)
    blob = random_mlp_blob(rng, 8, [96, 96], codes=(1,))
    package = os.path.dirname(os.path.dirname(os.path.abspath(fnn.__file__)))
    env = dict(os.environ, PYTHONPATH=package, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", MKL_NUM_THREADS="1")
    command = ["prlimit", "--nproc=5:5", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
               sys.executable, "-c", THREAD_LIMIT_SCRIPT]
    for _ in range(5):  # other processes of that user may hold the limit for a moment
        r = subprocess.run(command, input=blob, capture_output=True, env=env, timeout=120, cwd="/")
        r.stdout, r.stderr = r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")
        if "setpriv:" not in r.stderr and "prlimit:" not in r.stderr:
            break
    else:
        pytest.skip("Python could not be started under the limit: " + r.stderr)
    if r.returncode != 0 and ("ModuleNotFoundError" in r.stderr or "Permission denied" in r.stderr):
        pytest.skip("the package is not readable by an unprivileged user here: " + r.stderr[-300:])
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[:2] == ["ThreadError: cannot start 16 threads: Resource temporarily unavailable"] * 2, r.stdout
    assert lines[2] == "alive True"


@pytest.mark.parametrize("name", sorted(p.name for p in (SOURCE_DIR / "examples").glob("*.fnn")))
def test_example_models_equal_fnn_predict_for_any_thread_count(clib, examples, name):
    model = fnn.load(examples / name)
    scalers = model.info()["input_scalers"]
    rng = np.random.default_rng(len(name))
    X = np.array([s["offset"] for s in scalers]) + rng.normal(scale=1.5, size=(500, model.ninp)) * \
        np.array([s["scale"] for s in scalers])
    expected, expected_status = c_predict(clib, examples / name, X, model.noutp)
    for threads in (1, 4, 7):
        y, status = model.predict(X, threads=threads, return_status=True)
        assert y.tobytes() == expected.tobytes() and status.tolist() == expected_status.tolist()
