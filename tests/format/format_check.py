"""Model files written from docs/format.md alone, checked against the library.

Every file here is composed byte by byte from the layout the document gives, and
every expected output is computed from the document's formulas in the order it
states. The library (loaded through ctypes, as a host would) must load each file
and give the same bits and status; the files the document says are refused must
give a null handle, and the process goes on.

The formulas' exp, log and atan are the library's own functions
(include/fnn/elementary.hpp), taken from ELEMENTARY, a small shared library that
exports them with C linkage; Python's math module rounds like the C library.

    format_check.py LIBRARY ELEMENTARY
"""
import ctypes
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)


# --- encoding -----------------------------------------------------------------

def i32(v):
    return struct.pack("<i", v)


def f64(v):
    return struct.pack("<d", v)


def f64s(values):
    return b"".join(f64(v) for v in values)


def header(kind, scalers_in, scalers_out, version=100):
    out = i32(kind) + i32(version) + i32(len(scalers_in)) + i32(len(scalers_out))
    for t, offset, scale in scalers_in + scalers_out:
        out += i32(t) + f64(offset) + f64(scale)
    return out


def mlp_blob(scalers_in, scalers_out, layers, version=100):
    """layers: list of (codes, params, rows); a row is bias first, then the weights."""
    out = header(1, scalers_in, scalers_out, version) + i32(len(layers))
    for codes, params, rows in layers:
        out += i32(len(rows[0]) - 1) + i32(len(codes))
        out += b"".join(i32(c) for c in codes) + f64s(params)
        out += b"".join(f64s(r) for r in rows)
    return out


def rbf_blob(scalers_in, scalers_out, net):
    ninp = len(scalers_in)
    nbasis = len(net["centres"])
    nterm = nbasis + (ninp if net["linear"] else 0)
    nrowlen = nterm + (1 if net["bias"] else 0)
    out = header(2, scalers_in, scalers_out)
    out += b"".join(i32(v) for v in (nbasis, net["normalized"], net["bias"], net["linear"], 1, 0, 1, 77))
    out += f64s((net["factor"], 0.25, 4.0)) + i32(nterm) + i32(nrowlen)
    out += b"".join(f64s(c) for c in net["centres"]) + f64s(net["widths"])
    out += b"".join(f64s(r) for r in net["rows"]) + f64(0.0)
    return out


# --- formulas -------------------------------------------------------------------

# (Not in the child that only loads a file: "LIBRARY load FILE".)
if sys.argv[2] != "load":
    _elementary = ctypes.CDLL(sys.argv[2])
    for _name in ("exp", "log", "atan"):
        getattr(_elementary, "fnn_shim_" + _name).restype = ctypes.c_double
        getattr(_elementary, "fnn_shim_" + _name).argtypes = [ctypes.c_double]


def exp(v):
    return _elementary.fnn_shim_exp(v)


def log(v):
    return _elementary.fnn_shim_log(v)


def atan(v):
    return _elementary.fnn_shim_atan(v)


def scale_in(record, v):
    t, offset, scale = record
    bad = False
    if t == 1:
        if v < 0:
            bad = True
        else:
            v = math.sqrt(v)
    elif t == 2:
        if v <= 0:
            bad = True
        else:
            v = log(v)
    elif t == 3:
        v = v * v
    return (v - offset) / scale, bad


def unscale_out(record, s):
    t, offset, scale = record
    v = s * scale + offset
    bad = False
    if t == 1:
        v = v * v
    elif t == 2:
        v = exp(250.0 if v > 250.0 else v)
    elif t == 3:
        if v < 0:
            bad = True
        else:
            v = math.sqrt(v)
    return v, bad


def activate(code, p, a, last):
    positive = a >= 0
    if code in (1, 2, 3):
        return a if positive else p * a
    if code == 4:
        return a if positive else (exp(a) - 1) * p
    if code == 5:
        return 1.0507 * a if positive else (exp(a) - 1) * 1.7580942819999998
    if code == 6:
        if positive:
            e = exp(-p * a)
            return 1 / (e + 1)
        e = exp(p * a)
        return e / (e + 1)
    if code == 7:
        if positive:
            e = exp(-2.0 * p * a)
            v = (1 - e) / (e + 1)
        else:
            e = exp(2.0 * p * a)
            v = (e - 1) / (e + 1)
        return v * 0.5 + 0.5 if last else v
    if code == 8:
        z = atan(p * a)
        return z * 0.31830988618379 + 0.5 if last else z
    if code == 9:
        if positive:
            e = exp(-p * a)
            return log(e + 1) + a
        e = exp(p * a)
        return log(e + 1)
    return a


def mlp_eval(scalers_in, scalers_out, layers, x):
    u, bad_in = [], False
    for record, v in zip(scalers_in, x):
        s, bad = scale_in(record, v)
        u.append(s)
        bad_in = bad_in or bad
    if bad_in:
        return -1, None
    for index, (codes, params, rows) in enumerate(layers):
        last = index == len(layers) - 1
        values = []
        for code, p, row in zip(codes, params, rows):
            a = row[0]
            for w, ui in zip(row[1:], u):
                a = a + w * ui
            values.append(activate(code, p, a, last))
        u = values
    y, status = [], 0
    for record, s in zip(scalers_out, u):
        v, bad = unscale_out(record, s)
        y.append(v)
        if bad:
            status = -1
    return status, y


def rbf_eval(scalers_in, scalers_out, net, x):
    u = [scale_in(record, v)[0] for record, v in zip(scalers_in, x)]
    phi, total = [], 0.0
    for centre, width in zip(net["centres"], net["widths"]):
        d2 = 0.0
        for ui, ci in zip(u, centre):
            d2 = d2 + (ui - ci) * (ui - ci)
        a = exp(-((d2 * net["factor"]) / width))
        phi.append(a)
        total = total + a
    if net["normalized"] and total != 0.0:
        r = 1.0 / total
        phi = [a * r for a in phi]
    terms = (u + phi) if net["linear"] else phi
    y = []
    for record, row in zip(scalers_out, net["rows"]):
        if net["bias"]:
            acc, weights = row[0], row[1:]
        else:
            acc, weights = 0.0, row
        for t, w in zip(terms, weights):
            acc = acc + t * w
        y.append(unscale_out(record, acc)[0])
    return 0, y


# --- the library ----------------------------------------------------------------

lib = ctypes.CDLL(sys.argv[1])
lib.FNN_FromFile.restype = ctypes.c_void_p
lib.FNN_FromFile.argtypes = [ctypes.c_char_p]
lib.FNN_Predict.restype = ctypes.c_int32
lib.FNN_Predict.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(ctypes.c_double),
                            ctypes.c_int32, ctypes.POINTER(ctypes.c_double)]
lib.FNN_Delete.argtypes = [ctypes.c_void_p]

if len(sys.argv) == 4 and sys.argv[2] == "load":
    # The child of the last check: loading this file gives null and returns.
    sys.exit(0 if not lib.FNN_FromFile(sys.argv[3].encode()) else 2)

folder = tempfile.mkdtemp(prefix="fnn-format-")


def write(name, blob, length=None, tail=b""):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(i32(len(blob) if length is None else length) + blob + tail)
    return path


def bits(v):
    return struct.pack("<d", v)


def compare(name, path, noutp, cases):
    """cases: (x, (status, y or None)); y None: the outputs stay as they were."""
    h = lib.FNN_FromFile(path.encode())
    check(h, f"{name}: does not load")
    if not h:
        return
    for x, (status, want) in cases:
        xs = (ctypes.c_double * len(x))(*x)
        ys = (ctypes.c_double * noutp)(*([12345.0] * noutp))
        got = lib.FNN_Predict(h, len(x), xs, noutp, ys)
        check(got == status, f"{name} at {x}: status {got}, expected {status}")
        expected = want if want is not None else [12345.0] * noutp
        for j in range(noutp):
            check(bits(ys[j]) == bits(expected[j]),
                  f"{name} at {x}: output {j} is {ys[j]!r}, the formulas give {expected[j]!r}")
    lib.FNN_Delete(h)


rng = random.Random(2024)

# MLP: every activation code (and two unknown ones) in a hidden and in the last
# layer, every scaler type on the inputs and outputs.
codes = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1]
params = [0.0, 0.3, 0.02, 0.05, 0.7, 0.4, 1.3, 0.8, 1.7, 0.6, 2.0, 3.0]
scalers_in = [(0, 0.25, 2.0), (1, 0.5, 0.75), (2, -0.5, 1.5), (3, 1.0, 4.0)]
scalers_out = [(t, rng.uniform(-0.5, 0.5), rng.uniform(0.5, 2.0)) for t in (0, 1, 2, 3, 0, 1, 2, 3, 5, 0, 2, 3)]
hidden = (codes, params, [[rng.uniform(-1.5, 1.5) for _ in range(5)] for _ in codes])
last = (codes, params, [[rng.uniform(-1.5, 1.5) for _ in range(len(codes) + 1)] for _ in codes])
layers = [hidden, last]
blob = mlp_blob(scalers_in, scalers_out, layers)
section = 4 + sum(8 + 12 * len(c) + 8 * len(c) * len(rows[0]) for c, _, rows in layers)
check(len(blob) == 16 + 20 * (len(scalers_in) + len(scalers_out)) + section, "MLP size formula")
inputs = [[rng.uniform(-3, 3), rng.uniform(0, 4), rng.uniform(0.01, 5), rng.uniform(-2, 2)] for _ in range(40)]
inputs += [[0.0, 0.0, 1.0, 0.0], [5.0, 9.0, 100.0, -3.0],
           [1.0, -1.0, 1.0, 1.0],   # outside the square root's domain
           [1.0, 1.0, 0.0, 1.0]]    # outside the logarithm's domain
path = write("all_codes.fnn", blob)
compare("MLP, every code", path, len(codes), [(x, mlp_eval(scalers_in, scalers_out, layers, x)) for x in inputs])
check(any(mlp_eval(scalers_in, scalers_out, layers, x)[0] == -1 and
          mlp_eval(scalers_in, scalers_out, layers, x)[1] is not None for x in inputs),
      "no case has an output outside its scaler's domain")

# p = 0 is used as stored: logistic, tanh and atan neurons give constants.
flat = [([6, 7, 8], [0.0, 0.0, 0.0], [[0.0, 1.0, 1.0]] * 3), ([0], [0.0], [[0.0, 1.0, 1.0, 1.0]])]
ident2 = [(0, 0.0, 1.0)] * 2
path = write("p_zero.fnn", mlp_blob(ident2, [(0, 0.0, 1.0)], flat))
compare("p = 0 as stored", path, 1, [(x, (0, [0.5])) for x in ([0.0, 0.0], [3.0, -7.0], [-50.0, 20.0])])

# The 2-3-1 example of the document: N = 248, a 252-byte file.
example = [([6, 6, 6], [1.0] * 3, [[0.1, 0.2, 0.3]] * 3), ([0], [0.0], [[0.5, 1.0, 1.0, 1.0]])]
blob = mlp_blob(ident2, [(0, 0.0, 1.0)], example, version=7)
check(len(blob) == 248, f"the 2-3-1 example is {len(blob)} bytes, the document says 248")
path = write("version_7.fnn", blob, tail=b"\x00" * 8)  # any version; bytes after the blob ignored
compare("version 7, bytes after the blob", path, 1,
        [([1.0, 2.0], mlp_eval(ident2, [(0, 0.0, 1.0)], example, [1.0, 2.0]))])

# RBF: every combination of the three flags.
rbf_in = [(0, 0.0, 1.0), (1, 0.5, 100.0)]
rbf_out = [(2, 0.1, 0.5), (0, 1.0, 3.0)]
for normalized in (0, 1):
    for bias in (0, 1):
        for linear in (0, 1):
            nbasis = 3
            rowlen = nbasis + (2 if linear else 0) + (1 if bias else 0)
            net = {"normalized": normalized, "bias": bias, "linear": linear, "factor": 1.25,
                   "centres": [[rng.uniform(0, 2), rng.uniform(-1, 1)] for _ in range(nbasis)],
                   "widths": [rng.uniform(0.3, 1.5) for _ in range(nbasis)],
                   "rows": [[rng.uniform(-1, 1) for _ in range(rowlen)] for _ in rbf_out]}
            blob = rbf_blob(rbf_in, rbf_out, net)
            size = 16 + 20 * 4 + 64 + 8 * (nbasis * 3 + 2 * rowlen + 1)
            check(len(blob) == size, "RBF size formula")
            xs = [[rng.uniform(-1, 3), rng.uniform(0, 300)] for _ in range(20)] + [[40.0, 1e6], [1.0, -4.0]]
            name = f"rbf_n{normalized}_b{bias}_l{linear}"
            compare(name, write(name + ".fnn", blob), 2, [(x, rbf_eval(rbf_in, rbf_out, net, x)) for x in xs])

# The document's RBF example sizes: 252 and 268.
for linear, size in ((0, 252), (1, 268)):
    net = {"normalized": 0, "bias": 1, "linear": linear, "factor": 1.0, "centres": [[0.0, 0.0]] * 3,
           "widths": [1.0] * 3, "rows": [[0.0] * (4 + 2 * linear)]}
    got = len(rbf_blob(ident2, [(0, 0.0, 1.0)], net))
    check(got == size, f"RBF example with has_linear {linear}: {got} bytes, the document says {size}")

# What the loader refuses: a null handle, and the process goes on.
good = mlp_blob(ident2, [(0, 0.0, 1.0)], example)
rbf_good = rbf_blob(ident2, [(0, 0.0, 1.0)], {"normalized": 0, "bias": 1, "linear": 0, "factor": 1.0,
                                             "centres": [[0.0, 0.0]] * 3, "widths": [1.0] * 3,
                                             "rows": [[0.0] * 4]})


def patched(blob, offset, value):
    return blob[:offset] + i32(value) + blob[offset + 4:]


mlp_section = 16 + 20 * 3
rbf_section = 16 + 20 * 3
refused = [
    ("length word 12", good, 12, b""),
    ("file shorter than its length word", good[:-1], len(good), b""),
    ("fnn_type 3", patched(good, 0, 3), None, b""),
    ("ninp 0", patched(good, 8, 0), None, b""),
    ("nlayer 0", patched(good, mlp_section, 0), None, b""),
    ("first nin not ninp", patched(good, mlp_section + 4, 3), None, b""),
    ("last nneuron not noutp", mlp_blob(ident2, [(0, 0.0, 1.0)], example[:1]), None, b""),
    ("blob ends inside a layer", good[:-8], None, b""),
    ("nbasis 0", patched(rbf_good, rbf_section, 0), None, b""),
    ("nterm wrong", patched(rbf_good, rbf_section + 56, 4), None, b""),
    ("nrowlen wrong", patched(rbf_good, rbf_section + 60, 3), None, b""),
    ("MLP blob longer than its contents", good + b"\x00" * 4, None, b""),
    ("RBF blob longer than its contents", rbf_good + b"\x00" * 8, None, b""),
]
for name, blob, length, tail in refused:
    path = write("refused.fnn", blob, length, tail)
    h = lib.FNN_FromFile(path.encode())
    check(not h, f"refused file loads: {name}")
    if h:
        lib.FNN_Delete(h)

# The refusal of a blob longer than its contents names the size mismatch, which a
# host sees with FNN_LOG=stderr.
path = write("long.fnn", good + b"\x00" * 4)
child = subprocess.run([sys.executable, __file__, sys.argv[1], "load", path], capture_output=True,
                       env=dict(os.environ, FNN_LOG="stderr"))
check(child.returncode == 0, f"a blob longer than its contents: exit status {child.returncode}, not 0")
expected = f"!!MLP_FNN::MLP_FNN - size {len(good) + 4} and {len(good)} mismatch\n".encode()
check(child.stderr == expected, f"a blob longer than its contents: the log says {child.stderr!r}")

shutil.rmtree(folder, ignore_errors=True)
if FAILURES:
    for f in FAILURES:
        print("FAILED:", f)
    sys.exit(1)
print("format: every file composed from the document loads and evaluates as it says")
