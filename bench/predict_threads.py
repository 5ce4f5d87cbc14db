"""Rows per second of fnn.Model.predict by thread count and row count, and a check that the bits agree.

    PYTHONPATH=build/python python3 bench/predict_threads.py [--threads 1,2,4,8,0] [--rows 100,1000,10000,100000]

Trains two small MLPs for one epoch (10-64-64-1 tanh and 32-256-256-1 relu), then
times predict on random rows with each thread count (median of --repeat calls)
and prints rows per second and the ratio to one thread. The pool shares rows out
only where each thread gets enough of them, so a small call runs on one thread
whatever the setting; every thread count must give the same bytes.
"""
import argparse
import statistics
import time

import numpy as np

import fnn


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--threads", default="1,2,4,8,0")
    ap.add_argument("--rows", default="100,1000,10000,100000")
    ap.add_argument("--repeat", type=int, default=7)
    args = ap.parse_args()
    threads = [int(t) for t in args.threads.split(",")]
    rng = np.random.default_rng(1)
    failed = False
    for ninp, hidden, activation in ((10, (64, 64), "tanh"), (32, (256, 256), "relu")):
        X = rng.normal(size=(2000, ninp))
        model = fnn.train_mlp(X, X.sum(axis=1), hidden=hidden, activation=activation, epochs=1, valid=0)
        print("%d-%s-1 %s: rows per second (median of %d calls) and the ratio to %d thread(s)"
              % (ninp, "-".join(map(str, hidden)), activation, args.repeat, threads[0]))
        print("| rows | " + " | ".join("threads %d" % t for t in threads) + " | same bytes |")
        print("|---|" + "---|" * len(threads) + "---|")
        for rows in (int(r) for r in args.rows.split(",")):
            Xr = rng.normal(size=(rows, ninp))
            speed, outputs = {}, set()
            for t in threads:
                model.predict(Xr, threads=t)  # the pool's threads start here, not in the timing
                times = []
                for _ in range(args.repeat):
                    start = time.perf_counter()
                    y = model.predict(Xr, threads=t)
                    times.append(time.perf_counter() - start)
                speed[t] = rows / statistics.median(times)
                outputs.add(y.tobytes())
            same = len(outputs) == 1
            failed |= not same
            cells = ["%.3g (%.2fx)" % (speed[t], speed[t] / speed[threads[0]]) for t in threads]
            print("| %d | %s | %s |" % (rows, " | ".join(cells), "yes" if same else "NO"), flush=True)
    if failed:
        raise SystemExit(1)


if __name__ == "__main__":
    main()
