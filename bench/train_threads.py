"""Training time of `fnn train mlp` by thread count and batch size, and a check that the models agree.

    python3 bench/train_threads.py [--fnn build/tools/fnn/fnn] [--rows 20000] [--threads 1,2,4,8,0]
                                   [--hidden 64,64] [--batch 1,8,32,256,2000] [--epochs 5] [--repeat 3]

Makes a synthetic table (8 inputs, y = a smooth function of them), trains the same
MLP with each batch size and thread count and prints the training time the trainer
reports, fastest of --repeat runs (in rounds of every count, each round in another
order), and its ratio to one thread's. The mini-batches
are summed in a fixed order, so every run of a batch size must write the same bytes
whatever the thread count; the script says so or fails.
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
    ap.add_argument("--threads", default="1,2,4,8,0")
    ap.add_argument("--hidden", default="64,64")
    ap.add_argument("--batch", default="1,8,32,256,2000")
    ap.add_argument("--epochs", default="5")
    ap.add_argument("--repeat", type=int, default=3, help="runs per thread count; the fastest is shown")
    args = ap.parse_args()
    threads = args.threads.split(",")
    rng = random.Random(1)
    failed = False
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "data.csv")
        with open(data, "w") as f:
            for _ in range(args.rows):
                x = [rng.uniform(-2, 2) for _ in range(8)]
                y = math.sin(x[0]) * x[1] + math.cos(x[2] * x[3]) + 0.1 * sum(x[4:])
                f.write(",".join("%.6f" % v for v in x) + ",%.17g\n" % y)
        print("rows %d, hidden %s, epochs %s; seconds (fastest of %d) and the ratio to 1 thread"
              % (args.rows, args.hidden, args.epochs, args.repeat))
        print("| batch | " + " | ".join("threads %s" % t for t in threads) + " | same bytes |")
        print("|---|" + "---|" * len(threads) + "---|")
        for batch in args.batch.split(","):
            blobs, runs = {}, {t: [] for t in threads}
            # Rounds of every thread count, each round in another order, so that a
            # burst of load from other jobs falls on every count alike.
            for rep in range(args.repeat):
                for i in range(len(threads)):
                    t = threads[(i + rep) % len(threads)]
                    model = os.path.join(tmp, "m%s.fnn" % t)
                    out = subprocess.run([args.fnn, "train", "mlp", "--data", data, "-o", model, "--hidden",
                                          args.hidden, "--batch", batch, "--epochs", args.epochs, "--patience", "0",
                                          "--threads", t, "--quiet"], check=True,
                                         capture_output=True, text=True).stdout
                    runs[t].append(float(re.search(r"best epoch \d+, ([0-9.]+) s", out).group(1)))
                    with open(model, "rb") as f:
                        blobs[t] = f.read()
            times = {t: min(r) for t, r in runs.items()}
            same = len(set(blobs.values())) == 1
            failed |= not same
            base = times[threads[0]]
            cells = ["%.3f s (%.2fx)" % (times[t], times[t] / base if base > 0 else float("nan")) for t in threads]
            print("| %s | %s | %s |" % (batch, " | ".join(cells), "yes" if same else "NO"), flush=True)
    if failed:
        raise SystemExit(1)


if __name__ == "__main__":
    main()
