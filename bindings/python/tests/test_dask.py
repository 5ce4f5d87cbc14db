"""Scoring on a Dask cluster: a LocalCluster of worker processes scores a
partitioned table with a pickled fnn.Model and gives, row for row, the bits of a
local predict; a worker that cannot load the model raises a clear error on the
client. Loopback only; the cluster lives for the module's tests."""

import logging
import os
import pickle

import numpy as np
import pytest

import fnn
from conftest import random_mlp_blob, rbf_blob

distributed = pytest.importorskip("distributed",
                                  reason="Dask's distributed (Debian: python3-distributed) is not installed")
da = pytest.importorskip("dask.array", reason="dask.array (Debian: python3-dask) is not installed")


def local_cluster(n_workers, **worker_options):
    """Worker processes on the loopback interface (the scheduler's HTTP server
    too, on a free port)."""
    return distributed.LocalCluster(n_workers=n_workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                                    dashboard_address="127.0.0.1:0", silence_logs=logging.CRITICAL,
                                    **worker_options)


@pytest.fixture(scope="module")
def client():
    with local_cluster(2) as cluster, distributed.Client(cluster) as c:
        yield c


def score(block, model):
    """What every worker runs on its partition: the model arrives pickled."""
    return model.predict(block)


def score_table(table, model, noutp):
    return table.map_blocks(score, model, dtype=np.float64, chunks=(table.chunks[0], (noutp,)))


def worker_pids(table):
    return set(table.map_blocks(lambda b: np.full((len(b), 1), os.getpid()), dtype=np.int64,
                                chunks=(table.chunks[0], (1,))).compute().ravel())


def models():
    rng = np.random.default_rng(0)
    mlp = fnn.loads(random_mlp_blob(rng, 4, [12, 8, 3], scaler_types=(0, 1, 2, 3)))
    rbf = fnn.loads(rbf_blob(rng.normal(size=(9, 4)), rng.uniform(0.5, 2, 9), rng.normal(size=(2, 14)), normalized=1,
                             has_linear=1))
    return [("mlp", mlp), ("rbf", rbf)]


@pytest.mark.parametrize("case", models(), ids=lambda c: c[0])
def test_a_cluster_scores_a_partitioned_table_to_the_bits_of_a_local_predict(client, case):
    _, model = case
    X = np.random.default_rng(1).uniform(0.2, 3.0, size=(60_000, model.ninp))
    table = da.from_array(X, chunks=(4_000, model.ninp))   # 15 partitions
    assert len(worker_pids(table) - {os.getpid()}) == 2     # run in both worker processes, not here
    Y = score_table(table, model, model.noutp).compute()
    assert Y.tobytes() == model.predict(X).tobytes()


def test_a_model_scattered_once_scores_the_same(client):
    _, model = models()[0]
    X = np.random.default_rng(2).uniform(0.2, 3.0, size=(20_000, model.ninp))
    table = da.from_array(X, chunks=(2_500, model.ninp))
    [remote] = client.scatter([model], broadcast=True)
    Y = table.map_blocks(score, remote, dtype=np.float64, chunks=(table.chunks[0], (model.noutp,))).compute()
    assert Y.tobytes() == model.predict(X).tobytes()


class CorruptModel:
    """Unpickles as a Model whose blob is damaged (a count no blob can hold)."""

    def __init__(self, model):
        data = bytearray(pickle.dumps(model))
        at = bytes(data).find(model.to_bytes())
        data[at + 8:at + 12] = (10**6).to_bytes(4, "little")   # ninp
        self.data = bytes(data)

    def __reduce__(self):
        return pickle.loads, (self.data,)


def test_a_model_that_does_not_load_on_a_worker_raises_the_loaders_reason(client):
    _, model = models()[0]
    table = da.from_array(np.ones((100, model.ninp)), chunks=(50, model.ninp))
    with pytest.raises(fnn.LoadError, match="RestoreFNNFromMem: bad MLP blob"):
        score_table(table, CorruptModel(model), model.noutp).compute()


def test_a_worker_without_the_package_says_so(tmp_path):
    """A worker whose interpreter has no fnn (here a stand-in that refuses to
    import, put first on the worker's path at its start)."""
    hidden = tmp_path / "fnn"
    hidden.mkdir()
    (hidden / "__init__.py").write_text("raise ImportError('the fnn package is not installed on this worker')\n")
    preload = tmp_path / "without_fnn.py"
    preload.write_text(f"import sys\nsys.path.insert(0, {str(tmp_path)!r})\n")
    _, model = models()[0]
    with local_cluster(1, preload=[str(preload)]) as cluster, distributed.Client(cluster):
        table = da.from_array(np.ones((100, model.ninp)), chunks=(50, model.ninp))
        with pytest.raises(ImportError, match="not installed on this worker"):
            score_table(table, model, model.noutp).compute()
