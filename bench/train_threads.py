"""Training time of `fnn train mlp` by thread count, and a check that the models agree.

    python3 bench/train_threads.py [--fnn build/tools/fnn/fnn] [--rows 20000] [--threads 1,2,4]
                                   [--hidden 64,64] [--batch 256] [--epochs 5]

Makes a synthetic table (8 inputs, y = a smooth function of them), trains the same
MLP with each thread count and prints the training time the trainer reports. The
mini-batches are summed in a fixed order, so every run must write the same bytes;
the script says so or fails.
"""
import argparse
import math
import os
import random
import re
import subprocess
import tempfile


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fnn", default="build/tools/fnn/fnn")
    ap.add_argument("--rows", type=int, default=20000)
    ap.add_argument("--threads", default="1,2,4")
    ap.add_argument("--hidden", default="64,64")
    ap.add_argument("--batch", default="256")
    ap.add_argument("--epochs", default="5")
    ap.add_argument("--repeat", type=int, default=3, help="runs per thread count; the fastest is shown")
    args = ap.parse_args()
    rng = random.Random(1)
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "data.csv")
        with open(data, "w") as f:
            for _ in range(args.rows):
                x = [rng.uniform(-2, 2) for _ in range(8)]
                y = math.sin(x[0]) * x[1] + math.cos(x[2] * x[3]) + 0.1 * sum(x[4:])
                f.write(",".join("%.6f" % v for v in x) + ",%.17g\n" % y)
        blobs = {}
        print("rows %d, hidden %s, batch %s, epochs %s" % (args.rows, args.hidden, args.batch, args.epochs))
        for t in args.threads.split(","):
            model = os.path.join(tmp, "m%s.fnn" % t)
            times = []
            for _ in range(args.repeat):
                out = subprocess.run([args.fnn, "train", "mlp", "--data", data, "-o", model, "--hidden", args.hidden,
                                      "--batch", args.batch, "--epochs", args.epochs, "--patience", "0",
                                      "--threads", t, "--quiet"], check=True, capture_output=True, text=True).stdout
                times.append(float(re.search(r"best epoch \d+, ([0-9.]+) s", out).group(1)))
            with open(model, "rb") as f:
                blobs[t] = f.read()
            print("threads %s: %.3f s (fastest of %d)" % (t, min(times), args.repeat))
        same = len(set(blobs.values())) == 1
        print("models identical for every thread count: %s" % ("yes" if same else "NO"))
        if not same:
            raise SystemExit(1)


if __name__ == "__main__":
    main()
