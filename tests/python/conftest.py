"""Shared set-up of the Python tests: the package from python/ and the slow marker."""
import importlib.util
import os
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
