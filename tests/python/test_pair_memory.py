"""The cross-section pairwise fits within memory: LS and the working-set LAD of order
n, and an LP of all pairs that cannot fit refused before it is built."""
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import tavkit
from tavkit import _lad, lib

if not lib.available("tavcen", "tavprep", "tavladth"):
    pytest.skip("the library is not built", allow_module_level=True)

REPO = Path(__file__).resolve().parents[2]


def sample(n, seed=2):
    rng = np.random.default_rng(seed)
    X = rng.standard_normal((n, 2))
    return np.maximum(0.0, X @ [1.0, -1.0] + rng.standard_normal(n)), X


def test_a_pair_lp_beyond_the_memory_available_is_refused_before_it_is_built(monkeypatch):
    y, X = sample(300)
    calls = []
    monkeypatch.setattr(_lad, "available_memory", lambda: 10**6)
    monkeypatch.setattr(lib, "tavprep", lambda *a, **k: calls.append(a))
    with pytest.raises(ValueError, match=r"[\d,]+ pairs and needs about \d+ MB, more "
                                         r"than the 1 MB available; use route='working'"):
        tavkit.PairwiseCensored(y, X, loss="lad").fit(route="all")
    assert not calls


LIMITED = """
import resource, sys
import numpy as np
limit = 2 * 2**30
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
import tavkit
rng = np.random.default_rng(3)
n = int(sys.argv[1])
X = rng.standard_normal((n, 3))
y = np.maximum(0.0, X @ np.ones(3) + rng.standard_normal(n))
try:
    res = tavkit.PairwiseCensored(y, X, loss=sys.argv[2]).fit()
    print("fitted", res.converged)
except ValueError as exc:
    print("refused", exc)
"""


@pytest.mark.slow
@pytest.mark.parametrize("loss, outcome", [("ls", "fitted True"), ("lad", "fitted True")])
def test_n_20000_under_a_2_gb_limit(loss, outcome):
    env = dict(os.environ, PYTHONPATH=str(REPO / "python"))
    out = subprocess.run([sys.executable, "-c", LIMITED, "20000", loss],
                         capture_output=True, text=True, env=env, timeout=600)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.startswith(outcome), out.stdout
