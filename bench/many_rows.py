"""Many rows at once: fnn's Model.predict against numpy, PyTorch and scikit-learn.

    taskset -c 2-9 env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE \\
        /usr/bin/python3 bench/many_rows.py --build build-rel [--threads 1 8] [--repetitions 7]

Every implementation evaluates the same networks with the same float64 weights
(identity scalers): 10-64-64-1 with hidden tanh, 32-256-256-1 with hidden relu
(both with a linear output) and an RBF network of 8 inputs, 200 Gaussian centres
of one width and one output with a bias. The peers:

- numpy: matrix products (OpenBLAS) and numpy's tanh, maximum and exp; the RBF
  distances through the expansion |x|^2 - 2 x.c + |c|^2, as scikit-learn does;
- PyTorch (float64, torch.no_grad): nn.Linear layers, torch.cdist for the RBF;
- scikit-learn: an MLPRegressor whose coefs_ and intercepts_ are the weights,
  and for the RBF network metrics.pairwise.rbf_kernel times the output weights.

Threads: fnn's threads argument, torch.set_num_threads and threadpoolctl's limit
for OpenBLAS (numpy and scikit-learn) are set to the same count per run. Each
figure is the median rows per second of the repetitions; the implementations take
turns within each repetition, so all see the same machine load. Before timing,
every peer's outputs are checked against fnn's (relative 1e-9). Rows beyond
100,000 go to the peers in chunks of 100,000 (their intermediate matrices of a
million rows would not fit beside the other users of the machine); fnn takes
them in one call.

OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE, when set in the environment, make
OpenBLAS take another kernel than the one it would choose for this CPU: unset
them for this command alone (as above), and check the kernel in the line the
script prints from threadpoolctl.
"""
import argparse
import os
import struct
import sys
import time

import numpy as np

from mlp_nets import blob_header, make_layers, mlp_blob, torch_net


def rbf_blob(centres, width, factor, w, b):
    nbasis, ninp = centres.shape
    noutp = w.shape[0]
    out = blob_header(2, ninp, noutp)
    # nbasis normalized has_bias has_linear adapt_width cluster_xy width_method spare
    out += struct.pack("<iiiiiiii", nbasis, 0, 1, 0, 0, 0, 1, 0)
    out += struct.pack("<ddd", factor, 0.0, 0.0)
    out += struct.pack("<ii", nbasis, nbasis + 1)
    out += centres.astype("<f8").tobytes()
    out += np.full(nbasis, width).astype("<f8").tobytes()
    rows = np.concatenate([b[:, None], w], axis=1)
    out += rows.astype("<f8").tobytes() + struct.pack("<d", 0.0)
    return out


def chunked(f, x, chunk=100_000):
    if x.shape[0] <= chunk:
        return f(x)
    return np.concatenate([f(x[i:i + chunk]) for i in range(0, x.shape[0], chunk)])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build-rel")
    ap.add_argument("--threads", type=int, nargs="+", default=[1, 8])
    ap.add_argument("--rows", type=int, nargs="+", default=[100, 1_000, 10_000, 100_000, 1_000_000])
    ap.add_argument("--repetitions", type=int, default=7)
    ap.add_argument("--min-time", type=float, default=0.05, help="seconds of calls per implementation and repetition")
    args = ap.parse_args()

    sys.path.insert(0, os.path.join(args.build, "python"))
    import fnn
    import torch
    from sklearn.metrics.pairwise import rbf_kernel
    from sklearn.neural_network import MLPRegressor
    from threadpoolctl import threadpool_info, threadpool_limits

    rng = np.random.default_rng(2025)
    nets = []
    for name, shape, code, act in (("10-64-64-1 tanh", [10, 64, 64, 1], 7, "tanh"),
                                   ("32-256-256-1 relu", [32, 256, 256, 1], 1, "relu")):
        layers = make_layers(rng, shape, code)
        model = fnn.loads(mlp_blob(shape[0], layers))
        ws = [w for _, w, _ in layers]
        bs = [b for _, _, b in layers]
        f_act = np.tanh if act == "tanh" else (lambda a: np.maximum(a, 0.0))

        def numpy_mlp(x, ws=ws, bs=bs, f_act=f_act):
            h = x
            for i, (w, b) in enumerate(zip(ws, bs)):
                h = h @ w.T + b
                if i + 1 < len(ws):
                    h = f_act(h)
            return h

        tnet = torch_net(torch, layers)

        def torch_mlp(x, tnet=tnet):
            with torch.no_grad():
                return tnet(torch.from_numpy(x)).numpy()

        sk = MLPRegressor(hidden_layer_sizes=tuple(shape[1:-1]), activation=act, max_iter=1)
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            sk.fit(rng.normal(size=(4, shape[0])), rng.normal(size=4))
        sk.coefs_ = [w.T.copy() for w in ws]
        sk.intercepts_ = [b.copy() for b in bs]

        def sk_mlp(x, sk=sk):
            return sk.predict(x).reshape(-1, 1)

        nets.append((name, shape[0], model, {"numpy": numpy_mlp, "PyTorch": torch_mlp, "scikit-learn": sk_mlp}))

    centres = rng.normal(size=(200, 8))
    width, factor = 4.0, 1.0
    w_out = rng.normal(size=(1, 200))
    b_out = rng.normal(size=1)
    rbf_model = fnn.loads(rbf_blob(centres, width, factor, w_out, b_out))
    gamma = factor / width
    c2 = (centres ** 2).sum(axis=1)
    tc = torch.from_numpy(centres)
    tw = torch.from_numpy(w_out.T.copy())
    tb = torch.from_numpy(b_out)

    def numpy_rbf(x):
        d2 = (x ** 2).sum(axis=1)[:, None] - 2.0 * (x @ centres.T) + c2[None, :]
        return np.exp(-gamma * np.maximum(d2, 0.0)) @ w_out.T + b_out

    def torch_rbf(x):
        with torch.no_grad():
            d = torch.cdist(torch.from_numpy(x), tc)
            return (torch.exp(-gamma * d * d) @ tw + tb).numpy()

    def sk_rbf(x):
        return rbf_kernel(x, centres, gamma=gamma) @ w_out.T + b_out

    nets.append(("RBF 8-200-1", 8, rbf_model, {"numpy": numpy_rbf, "PyTorch": torch_rbf, "scikit-learn": sk_rbf}))

    blas = [(i.get("internal_api"), i.get("architecture"), i.get("num_threads")) for i in threadpool_info()]
    print("threadpoolctl:", blas)
    print("OPENBLAS_CORETYPE=%s OPENBLAS_L2_SIZE=%s" % (os.environ.get("OPENBLAS_CORETYPE"),
                                                     os.environ.get("OPENBLAS_L2_SIZE")))
    print("torch %s, %s; numpy %s" % (torch.__version__, torch.__config__.parallel_info().splitlines()[0],
                                      np.__version__))

    print("| network | rows | threads | fnn rows/s | numpy | PyTorch | scikit-learn | fnn / best peer |")
    print("|---|---|---|---|---|---|---|---|")
    for name, ninp, model, peers in nets:
        for rows in args.rows:
            x = rng.normal(size=(rows, ninp))
            want = model.predict(x)
            for pname, f in peers.items():
                got = chunked(f, x).reshape(want.shape)
                err = np.max(np.abs(got - want) / np.maximum(1.0, np.abs(want)))
                if not err < 1e-9:
                    sys.exit("%s on %s disagrees with fnn by %g" % (pname, name, err))
            for threads in args.threads:
                torch.set_num_threads(threads)
                impls = {"fnn": lambda x=x, t=threads: model.predict(x, threads=t)}
                impls.update({k: (lambda x=x, f=f: chunked(f, x)) for k, f in peers.items()})
                times = {k: [] for k in impls}
                with threadpool_limits(limits=threads):
                    for _ in range(args.repetitions):
                        for k, f in impls.items():
                            f()
                            calls, start = 0, time.perf_counter()
                            while True:
                                f()
                                calls += 1
                                elapsed = time.perf_counter() - start
                                if elapsed >= args.min_time:
                                    break
                            times[k].append(calls * rows / elapsed)
                med = {k: float(np.median(v)) for k, v in times.items()}
                best = max(med[k] for k in peers)
                print("| %s | %s | %d | %s | %s | %s | %s | %.2fx |" % (
                    name, f"{rows:,}", threads, *(f"{med[k]:,.0f}" for k in ["fnn", "numpy", "PyTorch",
                                                                              "scikit-learn"]), med["fnn"] / best),
                      flush=True)


if __name__ == "__main__":
    main()
