#!/usr/bin/env python3
"""Checks the library's elementary functions against mpmath at high precision.

Runs the values program (pairs of bit patterns: argument, result) for each function
and measures every result's error in ulps of the exact value. Fails when an error
reaches one ulp (the functions are faithful) or a special result is wrong.

  check_elementary.py <values program> <count per function> [function ...]
"""
import struct
import subprocess
import sys

import mpmath
from mpmath import mpf

mpmath.mp.prec = 256

REFERENCE = {
    "exp": mpmath.exp,
    "log": mpmath.log,
    "log1p": mpmath.log1p,
    "atan": mpmath.atan,
    "tan": mpmath.tan,
}
TWO_1024 = mpf(2) ** 1024
OVERFLOW = TWO_1024 - mpf(2) ** 970  # the least value that rounds to infinity


def as_double(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def ulp(v):
    """Unit in the last place of the double binade holding |v| (subnormal floor)."""
    if v == 0:
        return mpf(2) ** -1074
    e = int(mpmath.floor(mpmath.log(abs(v), 2)))
    # floor(log2) may be off by one next to a power of two: settle it exactly
    while mpf(2) ** e > abs(v):
        e -= 1
    while mpf(2) ** (e + 1) <= abs(v):
        e += 1
    return mpf(2) ** max(e - 52, -1074)


def reference(name, x):
    """The exact value (as an mpf, or inf/nan as floats) of the function at x."""
    if x != x:
        return float("nan")
    if name in ("log", "log1p"):
        lo = 0.0 if name == "log" else -1.0
        if x < lo:
            return float("nan")
        if x == lo:
            return float("-inf")
        if x == float("inf"):
            return float("inf")
    if name == "exp":
        if x == float("inf"):
            return float("inf")
        if x == float("-inf"):
            return mpf(0)
        if x > 710:
            return float("inf")
        if x < -746:
            return mpf(0)
    if name == "atan" and abs(x) == float("inf"):
        return mpmath.pi / 2 if x > 0 else -mpmath.pi / 2
    if name == "tan" and abs(x) == float("inf"):
        return float("nan")
    if name == "tan" and abs(x) > 1:
        # enough bits to hold the integer part of x / (pi/2) and the rest
        with mpmath.workprec(256 + max(0, mpmath.mpf(x).exp + 53)):
            return +mpmath.tan(mpf(x))
    return REFERENCE[name](mpf(x))


def check(program, name, count):
    out = subprocess.run([program, name, str(count)], check=True, capture_output=True, text=True).stdout
    worst = 0.0
    worst_x = None
    worst_normal = 0.0  # among results of at least 2^-1022
    rounded = 0
    total = 0
    failures = []
    for line in out.splitlines():
        xb, yb = line.split()
        x = as_double(int(xb, 16))
        y = as_double(int(yb, 16))
        ref = reference(name, x)
        total += 1
        if isinstance(ref, float):  # NaN or an infinity: exactly that
            ok = (y != y) if ref != ref else y == ref
            if ok:
                rounded += 1
            else:
                failures.append(f"{name}({x!r}) = {y!r}, expected {ref!r}")
            continue
        if abs(ref) >= OVERFLOW:  # rounds to an infinity
            if y == (float("inf") if ref > 0 else float("-inf")):
                rounded += 1
            else:
                failures.append(f"{name}({x!r}) = {y!r}, expected an infinity")
            continue
        if y != y:
            failures.append(f"{name}({x!r}) = nan, expected {mpmath.nstr(ref, 20)}")
            continue
        yv = mpf(y) if abs(y) != float("inf") else (TWO_1024 if y > 0 else -TWO_1024)
        err = float(abs(yv - ref) / ulp(ref))
        if ref == 0 and y != 0:
            err = float("inf")
        if ref == 0 and y == 0:
            err = 0.0
        if err < 0.5:
            rounded += 1
        if err > worst:
            worst, worst_x = err, x
        if abs(ref) >= mpf(2) ** -1022:
            worst_normal = max(worst_normal, err)
        if err >= 1.0:
            failures.append(f"{name}({x!r}) = {y!r}: {err:.3f} ulp")
    print(f"{name}: {total} arguments, max error {worst:.4f} ulp (at {worst_x!r}; "
          f"{worst_normal:.4f} among normal results), correctly rounded {100.0 * rounded / total:.4f} %")
    return failures


def main():
    program = sys.argv[1]
    count = int(sys.argv[2])
    names = sys.argv[3:] or list(REFERENCE)
    failures = []
    for name in names:
        failures += check(program, name, count)
    for f in failures[:20]:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
