"""Fixtures of the Python tests: the source tree, the C library through ctypes and
small model builders."""

import ctypes
import os
import pathlib
import struct

import numpy as np
import pytest

from fnn import _blob

SOURCE_DIR = pathlib.Path(os.environ.get("FNN_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[3]))


@pytest.fixture(scope="session")
def examples():
    return SOURCE_DIR / "examples"


@pytest.fixture(scope="session")
def clib():
    """The shared library with the eight entry points, or a skip when the test run
    does not name it (FNN_LIBRARY)."""
    path = os.environ.get("FNN_LIBRARY")
    if not path:
        pytest.skip("FNN_LIBRARY names no shared library")
    lib = ctypes.CDLL(path)
    lib.FNN_FromFile.restype = ctypes.c_void_p
    lib.FNN_FromFile.argtypes = [ctypes.c_char_p]
    dp = ctypes.POINTER(ctypes.c_double)
    lib.FNN_Predict.restype = ctypes.c_int32
    lib.FNN_Predict.argtypes = [ctypes.c_void_p, ctypes.c_int32, dp, ctypes.c_int32, dp]
    lib.FNN_PredictEx.restype = ctypes.c_int32
    lib.FNN_PredictEx.argtypes = [ctypes.c_void_p, ctypes.c_int32, dp, ctypes.c_int32, dp, dp]
    lib.FNN_Delete.argtypes = [ctypes.c_void_p]
    return lib


def c_predict(lib, path, X, noutp, offsets=None):
    """Row by row through FNN_Predict (FNN_PredictEx with offsets): outputs (NaN
    where a call wrote none) and statuses."""
    handle = lib.FNN_FromFile(os.fsencode(path))
    assert handle, f"FNN_FromFile refused {path}"
    dp = ctypes.POINTER(ctypes.c_double)
    try:
        X = np.ascontiguousarray(X, dtype=np.float64)
        Y = np.full((X.shape[0], noutp), np.nan)
        statuses = np.zeros(X.shape[0], dtype=np.int64)
        for i in range(X.shape[0]):
            x = X[i].copy()
            y = np.full(noutp, np.nan)
            if offsets is None:
                s = lib.FNN_Predict(handle, X.shape[1], x.ctypes.data_as(dp), noutp, y.ctypes.data_as(dp))
            else:
                off = np.ascontiguousarray(offsets, dtype=np.float64)
                s = lib.FNN_PredictEx(handle, X.shape[1], x.ctypes.data_as(dp), noutp, y.ctypes.data_as(dp),
                                      off.ctypes.data_as(dp))
            Y[i] = y
            statuses[i] = s
        return Y, statuses
    finally:
        lib.FNN_Delete(handle)


def random_mlp_blob(rng, ninp, widths, codes=None, scaler_types=(0,), weight_scale=1.0):
    """A random MLP: layers of the given widths, activation codes drawn from codes
    (all nine and linear by default) with random parameters, random scalers of the
    given types."""
    codes = list(range(0, 11)) if codes is None else list(codes)
    layers = []
    nin = ninp
    for n in widths:
        w = rng.normal(scale=weight_scale, size=(n, nin + 1))
        c = rng.choice(codes, size=n)
        p = rng.uniform(0.2, 1.5, size=n)
        layers.append(_blob.Layer(w, c, p))
        nin = n
    return _blob.mlp_blob(layers, random_scalers(rng, ninp, scaler_types), random_scalers(rng, widths[-1], scaler_types))


def random_scalers(rng, n, types):
    return [(int(rng.choice(types)), float(rng.normal(scale=0.3)), float(rng.uniform(0.5, 2.0))) for _ in range(n)]


def rbf_blob(centres, widths, weights, *, normalized=0, has_bias=1, has_linear=0, width_factor=1.0,
             input_scalers=None, output_scalers=None, spare=0.0):
    """An RBF blob: centres (nbasis x ninp), widths (nbasis), weight rows (noutp x
    nrowlen), the options, then the spare double behind the rows."""
    centres = np.asarray(centres, dtype="<f8")
    nbasis, ninp = centres.shape
    weights = np.asarray(weights, dtype="<f8")
    noutp, nrowlen = weights.shape
    nterm = nbasis + (ninp if has_linear else 0)
    assert nrowlen == nterm + (1 if has_bias else 0)
    parts = [
        struct.pack("<iiii", 2, 100, ninp, noutp),
        _blob._scaler_bytes(input_scalers, ninp, "input"),
        _blob._scaler_bytes(output_scalers, noutp, "output"),
        struct.pack("<8i", nbasis, normalized, has_bias, has_linear, 1, 0, 1, 0),
        struct.pack("<3d", width_factor, 0.25, 4.0),
        struct.pack("<ii", nterm, nrowlen),
        centres.tobytes(),
        np.asarray(widths, dtype="<f8").tobytes(),
        weights.tobytes(),
        struct.pack("<d", spare),
    ]
    return b"".join(parts)


def write_model_file(path, blob):
    path.write_bytes(struct.pack("<i", len(blob)) + blob)
    return path


def assert_same_outputs(got, expected):
    """Equal to 1e-12 relative: relative to each value, or to the column's RMS
    value where a value is smaller (a sum that cancels to near 0 keeps the rounding
    of its terms, whatever order it is summed in)."""
    got = np.asarray(got, dtype=np.float64).reshape(np.shape(expected))
    expected = np.asarray(expected, dtype=np.float64)
    assert np.all(np.isfinite(expected))
    rms = np.sqrt(np.mean(expected ** 2, axis=0, keepdims=True))
    bound = 1e-12 * np.maximum(np.abs(expected), rms)
    diff = np.abs(got - expected)
    bad = ~(diff <= bound)   # NaN counts as bad; an all-zero column must match exactly
    assert not bad.any(), f"{bad.sum()} outputs differ, by up to {diff[bad].max():g}"
