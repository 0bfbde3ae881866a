"""Shared set-up of the Python tests: the package from python/, the slow marker and
the local Dask clusters of the distributed tests."""
import importlib.util
import os
import signal
import sys
from pathlib import Path

import numpy as np
import pytest

REPO = Path(__file__).resolve().parents[2]
if importlib.util.find_spec("tavkit") is None:
    sys.path.insert(0, str(REPO / "python"))


def pytest_addoption(parser):
    parser.addoption("--runslow", action="store_true", default=False,
                     help="also run the tests marked slow")


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: longer simulations, run with --runslow "
                            "or TAVKIT_SLOW=1")


def pytest_collection_modifyitems(config, items):
    if config.getoption("--runslow") or os.environ.get("TAVKIT_SLOW"):
        return
    skip = pytest.mark.skip(reason="slow: run with --runslow or TAVKIT_SLOW=1")
    for item in items:
        if "slow" in item.keywords:
            item.add_marker(skip)


def rescaled(y, X, what, c):
    """y times c (what = "y") or regressor column ``what`` ("x1", "x2", ...) times c,
    and the factor by which each coefficient and its standard error must change."""
    X, factor = X.copy(), np.ones(X.shape[1])
    if what == "y":
        return y * c, X, np.full(X.shape[1], c)
    col = int(what[1:]) - 1
    X[:, col] *= c
    factor[col] = 1.0 / c
    return y, X, factor


def local_cluster():
    """A local Dask cluster of two worker processes and its client (the distributed
    tests are skipped where Dask is missing)."""
    distributed = pytest.importorskip("distributed")
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=":0")
    return cluster, distributed.Client(cluster)


@pytest.fixture(scope="module")
def client():
    """One local cluster for the tests of a module."""
    cluster, client = local_cluster()
    yield client
    client.close()
    cluster.close()


@pytest.fixture
def fresh_client():
    """A cluster of the test's own, for a test that kills one of its workers."""
    cluster, client = local_cluster()
    yield client
    client.close()
    cluster.close()


def kill_on_gather(model, client, call):
    """Make the model's gather number ``call`` first kill the worker process holding its
    first partition; returns the one-element list counting the gathers."""
    victim = next(iter(client.who_has(model._parts)[model._parts[0].key]))
    pid = client.run(os.getpid, workers=[victim])[victim]
    calls, plain = [0], model._gather

    def killing(futures):
        calls[0] += 1
        if calls[0] == call:
            os.kill(pid, signal.SIGKILL)
        return plain(futures)

    model._gather = killing
    return calls


def fit_or_lost(model):
    """The model's fit, or None where it stopped because a worker was lost: the two
    outcomes a worker's loss may have (never a fit that silently differs)."""
    try:
        return model.fit()
    except RuntimeError as exc:
        assert "worker was lost" in str(exc)
        return None
