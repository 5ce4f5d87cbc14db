#!/usr/bin/python3
"""Runs the benchmark program on one core and writes the results table into
bench/README.md (between the result markers), with the ratios the targets name.

    /usr/bin/python3 bench/run.py [--build build/rel] [--core 2] [--repetitions 5]
                                  [--min-time 0.2] [--no-sklearn] [--readme bench/README.md]
                                  [--json medians.json] [--update medians.json --filter REGEX]

Every figure is the median of the repetitions, fnn and its peers measured in the
same run. scikit-learn's KMeans (n_init 10, max_iter 20, one thread) is timed here
on blobs made by the same recipe as the benchmark's (its own draws).
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BEGIN = "<!-- results: written by bench/run.py -->"
END = "<!-- end of results -->"
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
KMEANS_SETS = [(1000, 4, 10), (20000, 8, 50), (100000, 16, 100)]


def run_bench(args):
    exe = os.path.join(args.build, "bench", "fnn_bench")
    cmd = ["taskset", "-c", str(args.core), exe, "--benchmark_format=json",
           f"--benchmark_repetitions={args.repetitions}", "--benchmark_report_aggregates_only=true",
           f"--benchmark_min_time={args.min_time}"]
    if args.filter:
        cmd.append(f"--benchmark_filter={args.filter}")
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE).stdout
    report = json.loads(out)
    medians = {}
    for b in report["benchmarks"]:
        if b.get("aggregate_name") == "median":
            name = re.sub(r"/(iterations|repeats|min_time|real_time|manual_time):[^/]*", "", b["run_name"])
            medians[name] = b["real_time"] * UNIT_NS[b["time_unit"]]
            if "bytes_per_second" in b:
                medians[name + "#bytes"] = b["bytes_per_second"] * medians[name] / 1e9
    return report["context"], medians


def sklearn_times(args):
    os.environ["OMP_NUM_THREADS"] = "1"
    os.environ["OPENBLAS_NUM_THREADS"] = "1"
    import numpy as np
    from sklearn.cluster import KMeans
    from threadpoolctl import threadpool_limits
    os.sched_setaffinity(0, {args.core})
    times = {}
    with threadpool_limits(limits=1):
        for n, dim, k in KMEANS_SETS:
            rng = np.random.default_rng(n + dim + k)
            points = rng.uniform(-10.0, 10.0, size=(k, dim))
            rows = points[rng.integers(0, k, size=n)] + rng.standard_normal((n, dim))
            runs = []
            for rep in range(3):
                model = KMeans(n_clusters=k, n_init=10, max_iter=20, init="k-means++", algorithm="lloyd",
                               random_state=rep)
                start = time.perf_counter()
                model.fit(rows)
                runs.append((time.perf_counter() - start) * 1e9)
            times[f"kmeans/{n}x{dim}k{k}/sklearn"] = statistics.median(runs)
    return times


def fmt(ns):
    if ns is None:
        return "–"
    if ns >= 1e8:
        return f"{ns / 1e6:,.0f} ms"
    if ns >= 1e6:
        return f"{ns / 1e6:,.2f} ms"
    if ns >= 1e4:
        return f"{ns / 1e3:,.1f} µs"
    return f"{ns:,.0f} ns"


def ratio(a, b):
    if a is None or b is None or b == 0:
        return "–"
    return f"{a / b:.2f}x"


def cases(m, group):
    seen = []
    for name in m:
        parts = name.split("/")
        if parts[0] == group and parts[1] not in seen:
            seen.append(parts[1])
    return seen


def table(m, args, context):
    g = m.get
    lines = [BEGIN, ""]
    again = f"; figures matching `{args.filter}` measured again in a second run" if args.update and args.filter else ""
    lines.append(f"Command: `/usr/bin/python3 bench/run.py --build {args.build} --core {args.core} "
                 f"--repetitions {args.repetitions} --min-time {args.min_time}`{again}; "
                 f"{context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz, "
                 f"medians of {args.repetitions} repetitions on one core (k-means: of 3 single runs), "
                 f"{context.get('date', '')}.")
    lines.append("")
    lines.append("Single-sample forward pass (hidden logistic, linear output, identity scalers):")
    lines.append("")
    lines.append("| shape | fnn FNN_Predict | FANN (double) | Eigen -O3 -march=native | fnn / FANN | fnn / Eigen |")
    lines.append("|---|---|---|---|---|---|")
    for group in ("mlp", "width"):
        for shape in cases(m, group):
            f, a, e = g(f"{group}/{shape}/fnn"), g(f"{group}/{shape}/fann"), g(f"{group}/{shape}/eigen")
            label = shape if group == "mlp" else f"{shape} (width)"
            lines.append(f"| {label} | {fmt(f)} | {fmt(a)} | {fmt(e)} | {ratio(f, a)} | {ratio(f, e)} |")
    lines.append("")
    lines.append("RBF networks (4 inputs, Gaussian basis, one output):")
    lines.append("")
    lines.append("| centres | fnn FNN_Predict | Eigen -O3 -march=native | fnn / Eigen |")
    lines.append("|---|---|---|---|")
    for shape in cases(m, "rbf"):
        f, e = g(f"rbf/{shape}/fnn"), g(f"rbf/{shape}/eigen")
        lines.append(f"| {shape.split('x')[1]} | {fmt(f)} | {fmt(e)} | {ratio(f, e)} |")
    lines.append("")
    lines.append("Elementary functions, per value over 4,096 arguments:")
    lines.append("")
    lines.append("| function | fnn scalar | fnn vector (AVX2) | libm | fnn scalar / libm | fnn vector / libm |")
    lines.append("|---|---|---|---|---|---|")
    for fn in cases(m, "elementary"):
        s, v, l = (g(f"elementary/{fn}/{k}") for k in ("fnn_scalar", "fnn_vector", "libm"))
        per = [x / 4096 if x is not None else None for x in (s, v, l)]
        lines.append(f"| {fn} | {per[0]:.2f} ns | {per[1]:.2f} ns | {per[2]:.2f} ns | {ratio(s, l)} | {ratio(v, l)} |")
    lines.append("")
    lines.append("Random numbers, per value:")
    lines.append("")
    lines.append("| generator | fnn | standard library | fnn / std |")
    lines.append("|---|---|---|---|")
    for kind, label in (("uint32", "RandUInt32 vs std::mt19937"), ("normal", "RandNormal vs std::normal_distribution")):
        f, s = g(f"random/{kind}/fnn"), g(f"random/{kind}/std")
        lines.append(f"| {label} | {f:.2f} ns | {s:.2f} ns | {ratio(f, s)} |" if f and s else f"| {label} | – | – | – |")
    lines.append("")
    lines.append("k-means (KMeansBest: 10 seeded runs of at most 20 passes) on blobs:")
    lines.append("")
    lines.append("| rows × dim, k | fnn KMeansBest | plain sequential C++ | scikit-learn (1 thread) | fnn / plain | fnn / scikit-learn |")
    lines.append("|---|---|---|---|---|---|")
    for n, dim, k in KMEANS_SETS:
        key = f"kmeans/{n}x{dim}k{k}"
        f, p, s = g(key + "/fnn"), g(key + "/plain"), g(key + "/sklearn")
        lines.append(f"| {n:,} × {dim}, k {k} | {fmt(f)} | {fmt(p)} | {fmt(s)} | {ratio(f, p)} | {ratio(f, s)} |")
    lines.append("")
    lines.append("Loading a model file (FNN_FromFile and FNN_Delete) against a plain read of the file:")
    lines.append("")
    lines.append("| file | fnn load | plain read | fnn / read | fnn load rate |")
    lines.append("|---|---|---|---|---|")
    for label in ("3MB", "50MB"):
        f, r, size = g(f"load/{label}/fnn"), g(f"load/{label}/read"), g(f"load/{label}/fnn#bytes")
        rate = f"{size / f:.2f} GB/s" if f and size else "–"
        lines.append(f"| {label} ({size / 1e6:.1f} MB) | {fmt(f)} | {fmt(r)} | {ratio(f, r)} | {rate} |"
                     if size else f"| {label} | {fmt(f)} | {fmt(r)} | {ratio(f, r)} | {rate} |")
    lines.append("")
    lines.extend(targets(m))
    lines.append("")
    lines.append(END)
    return "\n".join(lines)


def targets(m):
    """The targets as a table: each ratio of this run against its limit."""
    g = m.get
    rows = []  # (what, value, limit, "<=" or ">=", unit)

    def quotient(a, b):
        return None if g(a) is None or not g(b) else g(a) / g(b)

    for shape in ("10-32-32-1", "64-128-128-8", "256-512-512-16"):
        rows.append((f"FNN_Predict / Eigen at {shape}", quotient(f"mlp/{shape}/fnn", f"mlp/{shape}/eigen"), 1.0, "<=", "x"))
    for width in (256, 1024):
        shape = f"32-{width}-1"
        rows.append((f"FNN_Predict / Eigen at width {width}", quotient(f"width/{shape}/fnn", f"width/{shape}/eigen"),
                     1.0, "<=", "x"))
    rows.append(("FNN_Predict / FANN at 2-3-1", quotient("mlp/2-3-1/fnn", "mlp/2-3-1/fann"), 1.0, "<=", "x"))
    for shape in ("8-16-1", "10-32-32-1", "64-128-128-8", "256-512-512-16"):
        rows.append((f"FNN_Predict / FANN at {shape}", quotient(f"mlp/{shape}/fnn", f"mlp/{shape}/fann"), 0.4, "<=", "x"))
    for centres in (50, 500):
        rows.append((f"RBF / Eigen at {centres} centres", quotient(f"rbf/4x{centres}/fnn", f"rbf/4x{centres}/eigen"),
                     1.0, "<=", "x"))
    rows.append(("vector exp / libm exp per value", quotient("elementary/exp/fnn_vector", "elementary/exp/libm"),
                 0.3, "<=", "x"))
    rows.append(("KMeansBest / plain k-means on 1,000 × 4", quotient("kmeans/1000x4k10/fnn", "kmeans/1000x4k10/plain"),
                 1.0, "<=", "x"))
    for n, dim, k in KMEANS_SETS:
        key = f"kmeans/{n}x{dim}k{k}"
        rows.append((f"KMeansBest / scikit-learn on {n:,} × {dim}", quotient(key + "/fnn", key + "/sklearn"),
                     0.5, "<=", "x"))
    rows.append(("load / plain read, 3 MB file", quotient("load/3MB/fnn", "load/3MB/read"), 2.0, "<=", "x"))
    size, t = g("load/50MB/fnn#bytes"), g("load/50MB/fnn")
    rows.append(("load rate, 50 MB file", size / t if size and t else None, 1.5, ">=", " GB/s"))
    rows.append(("RandUInt32 / std::mt19937", quotient("random/uint32/fnn", "random/uint32/std"), 0.35, "<=", "x"))
    rows.append(("RandNormal / std::normal_distribution", quotient("random/normal/fnn", "random/normal/std"),
                 0.15, "<=", "x"))

    lines = ["Targets (this run's ratios):", "", "| target | measured | limit | |", "|---|---|---|---|"]
    for what, value, limit, sense, unit in rows:
        if value is None:
            lines.append(f"| {what} | – | {sense.replace('<=', '≤').replace('>=', '≥')} {limit:g}{unit} | not measured |")
            continue
        met = value <= limit if sense == "<=" else value >= limit
        verdict = "met" if met else (f"missed by {value / limit:.2f}x" if sense == "<=" else
                                     f"missed: {limit / value:.2f}x short")
        lines.append(f"| {what} | {value:.2f}{unit} | {sense.replace('<=', '≤').replace('>=', '≥')} {limit:g}{unit} "
                     f"| {verdict} |")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/rel")
    parser.add_argument("--core", type=int, default=2)
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--min-time", type=float, default=0.2)
    parser.add_argument("--filter", default="")
    parser.add_argument("--no-sklearn", action="store_true")
    parser.add_argument("--readme", default=os.path.join(HERE, "README.md"))
    parser.add_argument("--json", help="also write the medians here")
    parser.add_argument("--update", metavar="JSON",
                        help="start from the medians of an earlier run (as written by --json) and replace those "
                             "this run measures: re-measures a noisy group (say --filter 'mlp/10-32') with its "
                             "peers, which run in the same process as fnn")
    args = parser.parse_args()

    medians = {}
    if args.update:
        with open(args.update) as f:
            medians = json.load(f)
    context, measured = run_bench(args)
    medians.update(measured)
    if not args.no_sklearn:
        medians.update(sklearn_times(args))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(medians, f, indent=1)
    text = table(medians, args, context)
    try:
        with open(args.readme) as f:
            readme = f.read()
    except FileNotFoundError:
        readme = ""
    if BEGIN in readme and END in readme:
        readme = re.sub(re.escape(BEGIN) + ".*?" + re.escape(END), lambda _: text, readme, flags=re.S)
    else:
        readme = readme + ("\n" if readme else "") + text + "\n"
    with open(args.readme, "w") as f:
        f.write(readme)
    print(text)


if __name__ == "__main__":
    sys.exit(main())
