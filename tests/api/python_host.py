"""A Python host: loads the shared library with ctypes, as the README shows, and
checks a model's outputs against its expected-values file to the last bit.

    python3 python_host.py LIBRARY MODEL EXPECTED
"""
import ctypes
import struct
import sys


def bits(v):
    return struct.pack("<d", v)


def main():
    library, model, expected_file = sys.argv[1:4]
    words = open(expected_file).read().split()
    sep = words.index("--")
    x_values = [float(w) for w in words[:sep]]
    expected = [float(w) for w in words[sep + 1:]]
    ninp, noutp = len(x_values), len(expected)

    lib = ctypes.CDLL(library)
    lib.FNN_FromFile.restype = ctypes.c_void_p
    lib.FNN_FromFile.argtypes = [ctypes.c_char_p]
    lib.FNN_Predict.restype = ctypes.c_int32
    lib.FNN_Predict.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(ctypes.c_double),
                                ctypes.c_int32, ctypes.POINTER(ctypes.c_double)]
    lib.FNN_FROMFILE.restype = ctypes.c_void_p
    lib.FNN_FROMFILE.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
    lib.FNN_PREDICT.restype = ctypes.c_int64
    lib.FNN_PREDICT.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_int32),
                                ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_int32),
                                ctypes.POINTER(ctypes.c_double)]
    lib.FNN_Delete.argtypes = [ctypes.c_void_p]
    lib.FNN_DELETE.argtypes = [ctypes.POINTER(ctypes.c_void_p)]

    failures = []
    h = lib.FNN_FromFile(model.encode())
    if not h:
        print("model did not load")
        return 1
    x = (ctypes.c_double * ninp)(*x_values)
    y = (ctypes.c_double * noutp)()
    status = lib.FNN_Predict(h, ninp, x, noutp, y)
    if status != 0:
        failures.append("status %d" % status)
    for j in range(noutp):
        if bits(y[j]) != bits(expected[j]):
            failures.append("output %d: %r, expected %r" % (j, y[j], expected[j]))
    if lib.FNN_Predict(h, ninp + 1, x, noutp, y) != -2:
        failures.append("wrong input count not refused")

    # The by-reference forms with a blank-padded name and its hidden length.
    padded = model.encode() + b" " * 7
    h2 = ctypes.c_void_p(lib.FNN_FROMFILE(padded, len(padded)))
    ni, no = ctypes.c_int32(ninp), ctypes.c_int32(noutp)
    y2 = (ctypes.c_double * noutp)()
    status = lib.FNN_PREDICT(ctypes.byref(h2), ctypes.byref(ni), x, ctypes.byref(no), y2)
    if status != 0 or [bits(v) for v in y2] != [bits(v) for v in y]:
        failures.append("by-reference forms differ: status %d" % status)
    bad = ctypes.c_int32(noutp + 3)
    if lib.FNN_PREDICT(ctypes.byref(h2), ctypes.byref(ni), x, ctypes.byref(bad), y2) != -3:
        failures.append("wrong output count not refused as a 64-bit -3")
    lib.FNN_DELETE(ctypes.byref(h2))
    lib.FNN_Delete(h)

    for f in failures:
        print(f)
    print("python_host: %s" % ("all checks passed" if not failures else "%d failed" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
