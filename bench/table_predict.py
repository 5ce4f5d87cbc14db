"""A table through the tool: `fnn predict --data` against pandas + PyTorch.

    taskset -c 2 /usr/bin/python3 bench/table_predict.py --build build-rel [--rows 1000000] [--repetitions 5]

The table is rows x 10 columns of uniform values in [-3, 3] written with 17
significant digits and a header row, in a temporary folder. Both sides evaluate
the same networks with the same float64 weights (identity scalers; 10-32-32-1
with hidden relu and 10-64-64-1 with hidden tanh, linear outputs), one thread
each, and write one line per row, the outputs with 17 significant digits:

- fnn: `fnn predict MODEL --data TABLE > OUT`, timed as a process from its start
  to its exit;
- the peer: pandas.read_csv (its C parser, float_precision="round_trip" so that
  every value is the double the text names, as fnn reads it), torch.nn.Sequential
  of nn.Linear in float64 under torch.no_grad with torch.set_num_threads(1), fed
  in chunks of 100,000 rows, and DataFrame.to_csv(float_format="%.17g") for the
  outputs. Timed inside one process from the read to the written file, so its
  interpreter's and imports' start is not counted against it.

Each figure is the median wall time of the repetitions; the two take turns within
each repetition. After the runs the script compares the two output files: the
format is the same, so a line differs only where PyTorch's sums (in its own
order, with fused multiply-add) round differently from fnn's; it prints how many,
and the largest difference (the outputs are of order 1).
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

from mlp_nets import make_layers, mlp_blob, torch_net


def peer_run(pd, torch, net, table, out_path, chunk=100_000):
    start = time.perf_counter()
    x = pd.read_csv(table, float_precision="round_trip").to_numpy(dtype=np.float64)
    parts = []
    with torch.no_grad():
        for i in range(0, x.shape[0], chunk):
            parts.append(net(torch.from_numpy(x[i:i + chunk])).numpy())
    y = np.concatenate(parts)
    pd.DataFrame(y).to_csv(out_path, header=False, index=False, float_format="%.17g")
    return time.perf_counter() - start


def fnn_run(tool, model, table, out_path):
    start = time.perf_counter()
    with open(out_path, "wb") as out:
        subprocess.run([tool, "predict", model, "--data", table], stdout=out, check=True)
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build-rel")
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--repetitions", type=int, default=5)
    ap.add_argument("--before", help="another build's fnn tool, timed beside (the same output bytes are checked)")
    args = ap.parse_args()

    sys.path.insert(0, os.path.join(args.build, "python"))
    import fnn
    import pandas as pd
    import torch

    torch.set_num_threads(1)
    tool = os.path.join(args.build, "tools", "fnn", "fnn")
    rng = np.random.default_rng(2025)
    with tempfile.TemporaryDirectory() as folder:
        table = os.path.join(folder, "table.csv")
        x = rng.uniform(-3, 3, size=(args.rows, 10))
        with open(table, "w") as f:
            f.write(",".join("x%d" % i for i in range(10)) + "\n")
            np.savetxt(f, x, delimiter=",", fmt="%.17g")
        print("table: %d rows x 10 columns, %.1f MB; pandas %s, torch %s, one thread each" %
              (args.rows, os.path.getsize(table) / 1e6, pd.__version__, torch.__version__))
        print("| network | fnn predict --data (s) | pandas + PyTorch + to_csv (s) | ratio | lines that differ |")
        print("|---|---|---|---|---|")
        notes = []
        for name, shape, code in (("10-32-32-1 relu", [10, 32, 32, 1], 1), ("10-64-64-1 tanh", [10, 64, 64, 1], 7)):
            layers = make_layers(rng, shape, code)
            model = os.path.join(folder, "model.fnn")
            fnn.loads(mlp_blob(10, layers)).save(model)
            net = torch_net(torch, layers)
            ours, theirs, before = [], [], []
            for _ in range(args.repetitions):
                ours.append(fnn_run(tool, model, table, os.path.join(folder, "fnn.txt")))
                theirs.append(peer_run(pd, torch, net, table, os.path.join(folder, "peer.txt")))
                if args.before:
                    before.append(fnn_run(args.before, model, table, os.path.join(folder, "before.txt")))
            if args.before:
                with open(os.path.join(folder, "fnn.txt"), "rb") as a, open(os.path.join(folder, "before.txt"), "rb") as b:
                    assert a.read() == b.read(), "the other build's output differs"
                notes.append("%s: the other build %.3f s (the same bytes)" % (name, statistics.median(before)))
            with open(os.path.join(folder, "fnn.txt")) as a, open(os.path.join(folder, "peer.txt")) as b:
                fnn_lines, peer_lines = a.read().splitlines(), b.read().splitlines()
            assert len(fnn_lines) == len(peer_lines) == args.rows
            differ = sum(p != q for p, q in zip(fnn_lines, peer_lines))
            # The outputs are of order 1; near 0 a relative figure would only
            # show the cancellation of the last layer's sum.
            worst = max(abs(float(p) - float(q)) for p, q in zip(fnn_lines, peer_lines))
            assert worst < 1e-12, worst
            a, b = statistics.median(ours), statistics.median(theirs)
            print("| %s | %.3f | %.3f | %.2fx | %d (largest difference %.1e) |" %
                  (name, a, b, a / b, differ, worst))
        for note in notes:
            print(note)


if __name__ == "__main__":
    main()
