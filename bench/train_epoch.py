"""Time per training epoch of `fnn train mlp` against PyTorch float64, one thread.

    python3 bench/train_epoch.py [--fnn build/tools/fnn/fnn] [--repeat 5] [--cpu 2]
                                 [--rows 2000,20000] [--hidden 64/128,128] [--batch 32,256]

Both sides train an MLP with relu hidden layers and a linear output on the same
synthetic table (8 inputs, one output) with Adam, squared loss, every row a
training row, the given batch size. fnn: `fnn train mlp --members 1 --valid 0
--patience 0 --threads 1`, the time its summary reports (scaling, the epochs and
the final loss) divided by the epochs (at least 5, about 200,000 rows in all); PyTorch: `torch.set_num_threads(1)`,
float64, a shuffled pass of zero_grad, forward, MSELoss, backward and Adam.step
per batch, timed per epoch. Each figure is the median of the repeats; both run
pinned to one core with taskset when --cpu is given (re-executing this script
under it).
"""
import argparse
import math
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile
import time


def make_table(path, rows):
    rng = random.Random(1)
    xs, ys = [], []
    with open(path, "w") as f:
        for _ in range(rows):
            x = [rng.uniform(-2, 2) for _ in range(8)]
            y = math.sin(x[0]) * x[1] + math.cos(x[2] * x[3]) + 0.1 * sum(x[4:])
            xs.append(x)
            ys.append(y)
            f.write(",".join("%.6f" % v for v in x) + ",%.17g\n" % y)
    return xs, ys


def fnn_epoch(fnn, data, model, hidden, batch, epochs, repeat):
    times = []
    for _ in range(repeat):
        out = subprocess.run([fnn, "train", "mlp", "--data", data, "-o", model, "--hidden", hidden, "--batch",
                              str(batch), "--epochs", str(epochs), "--valid", "0", "--patience", "0", "--members", "1",
                              "--rate", "0.001", "--threads", "1", "--quiet"],
                             check=True, capture_output=True, text=True).stdout
        times.append(float(re.search(r"best epoch \d+, ([0-9.]+) s", out).group(1)) / epochs)
    return statistics.median(times)


def torch_epoch(xs, ys, hidden, batch, epochs, repeat):
    import torch
    torch.set_num_threads(1)
    torch.manual_seed(1)
    x = torch.tensor(xs, dtype=torch.float64)
    y = torch.tensor(ys, dtype=torch.float64).reshape(-1, 1)
    x = (x - x.mean(0)) / x.std(0)
    y = (y - y.mean()) / y.std()
    sizes = [8] + [int(h) for h in hidden.split(",")]
    layers = []
    for a, b in zip(sizes, sizes[1:]):
        layers += [torch.nn.Linear(a, b), torch.nn.ReLU()]
    layers.append(torch.nn.Linear(sizes[-1], 1))
    net = torch.nn.Sequential(*layers).double()
    opt = torch.optim.Adam(net.parameters(), lr=1e-3)
    loss_fn = torch.nn.MSELoss()
    times = []
    n = x.shape[0]
    for _ in range(repeat):
        start = time.perf_counter()
        for _ in range(epochs):
            perm = torch.randperm(n)
            for first in range(0, n, batch):
                idx = perm[first:first + batch]
                opt.zero_grad()
                loss = loss_fn(net(x[idx]), y[idx])
                loss.backward()
                opt.step()
        times.append((time.perf_counter() - start) / epochs)
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fnn", default="build/tools/fnn/fnn")
    ap.add_argument("--rows", default="2000,20000")
    ap.add_argument("--hidden", default="64/128,128", help="hidden layer settings, separated by /")
    ap.add_argument("--batch", default="32,256")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--cpu", default="", help="core to pin to with taskset (default: no pinning)")
    args = ap.parse_args()
    if args.cpu and os.environ.get("FNN_BENCH_PINNED") != "1":
        env = dict(os.environ, FNN_BENCH_PINNED="1")
        sys.exit(subprocess.call(["taskset", "-c", args.cpu, sys.executable] + sys.argv, env=env))
    print("| rows | hidden | batch | fnn ms/epoch | PyTorch ms/epoch | fnn / PyTorch | target |")
    print("|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as tmp:
        for rows in [int(r) for r in args.rows.split(",")]:
            data = os.path.join(tmp, "data%d.csv" % rows)
            xs, ys = make_table(data, rows)
            # fnn's summary gives milliseconds: enough epochs for a total of some
            # tenths of a second; PyTorch is timed with the wall clock per epoch.
            fnn_epochs = max(5, 200000 // rows)
            torch_epochs = max(2, 40000 // rows)
            for hidden in args.hidden.split("/"):
                for batch in [int(b) for b in args.batch.split(",")]:
                    f = fnn_epoch(args.fnn, data, os.path.join(tmp, "m.fnn"), hidden, batch, fnn_epochs,
                                  args.repeat)
                    t = torch_epoch(xs, ys, hidden, batch, torch_epochs, args.repeat)
                    target = 1.0 if batch >= 256 else 0.5
                    ratio = f / t
                    print("| %d | %s | %d | %.2f | %.2f | %.2f | <= %.1f %s |" %
                          (rows, hidden, batch, f * 1e3, t * 1e3, ratio, target, "met" if ratio <= target else "missed"),
                          flush=True)


if __name__ == "__main__":
    main()
