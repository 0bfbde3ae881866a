"""The cross-section pairwise fits within memory: LS and the working-set LAD of order
n, and an LP of all pairs that cannot fit refused before it is built."""
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import tavkit
from tavkit import _lad, lib, pairwise
from tavkit._covariance import pair_sign_scores, pair_sq_scores

if not lib.available("tavcen", "tavprep", "tavladth"):
    pytest.skip("the library is not built", allow_module_level=True)

REPO = Path(__file__).resolve().parents[2]


def sample(n, seed=2):
    rng = np.random.default_rng(seed)
    X = rng.standard_normal((n, 2))
    return np.maximum(0.0, X @ [1.0, -1.0] + rng.standard_normal(n)), X


@pytest.mark.parametrize("fit, builder, advice", [
    (lambda y, X: tavkit.PairwiseCensored(y, X, loss="lad").fit(route="all"), "tavprep",
     "use route='working'"),
    (lambda y, X: tavkit.PairwiseTruncated(y + 0.1, X, loss="lad").fit(), "tavprep1b",
     "use route='working'"),
])
def test_a_pair_lp_beyond_the_memory_available_is_refused_before_it_is_built(
        monkeypatch, fit, builder, advice):
    y, X = sample(300)
    calls = []
    monkeypatch.setattr(_lad, "available_memory", lambda: 10**6)
    monkeypatch.setattr(lib, builder, lambda *a, **k: calls.append(a))
    with pytest.raises(ValueError, match=r"[\d,]+ pairs and needs about \d+ MB, more "
                                         r"than the 1 MB available; " + advice):
        fit(y, X)
    assert not calls


LIMITED = """
import resource, sys
import numpy as np
limit = 2 * 2**30
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
import tavkit
rng = np.random.default_rng(3)
n = int(sys.argv[1])
if sys.argv[3] == "PairwiseTruncated":  # the first n rows with a positive outcome
    X = rng.standard_normal((3 * n, 3))
    y = X @ np.ones(3) + rng.standard_normal(3 * n)
    y, X = y[y > 0][:n], X[y > 0][:n]
else:
    X = rng.standard_normal((n, 3))
    y = np.maximum(0.0, X @ np.ones(3) + rng.standard_normal(n))
try:
    res = getattr(tavkit, sys.argv[3])(y, X, loss=sys.argv[2]).fit()
    print("fitted", res.converged)
except ValueError as exc:
    print("refused", exc)
"""


@pytest.mark.slow
@pytest.mark.parametrize("n, loss, model", [
    (20000, "ls", "PairwiseCensored"), (20000, "lad", "PairwiseCensored"),
    (50000, "ls", "PairwiseCensored"),
    # 3.5e7 middle-region pairs at the fit: their LP would need about 4.4 GB.
    (10000, "lad", "PairwiseTruncated"),
])
def test_large_samples_fit_under_a_2_gb_limit(n, loss, model):
    env = dict(os.environ, PYTHONPATH=str(REPO / "python"))
    out = subprocess.run([sys.executable, "-c", LIMITED, str(n), loss, model],
                         capture_output=True, text=True, env=env, timeout=600)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.startswith("fitted True"), out.stdout


@pytest.mark.parametrize("loss", ["ls", "lad"])
@pytest.mark.parametrize("n, shift, integer", [(300, 0.0, False), (400, -1.0, True),
                                               (500, 2.0, False)])
def test_scores_by_sorted_sums_equal_those_over_every_pair(loss, n, shift, integer):
    # Columns far from zero, ties in the index and the outcomes (integer data), positive
    # outcomes at rounding size, and the LAD fit, where pairs sit at a zero residual.
    rng = np.random.default_rng(n)
    X = rng.standard_normal((n, 3)) + [50.0, 0.0, -2.0]
    e = rng.standard_normal(n)
    if integer:
        X, e = np.round(X), np.round(e)
    y = np.maximum(0.0, shift + X @ [1.0, -0.5, 0.3] - 50.0 + e)
    y[:2] = [1e-14, 1e-300]
    fitted = tavkit.PairwiseCensored(y, X, loss=loss).fit().params
    for b in ([0.9, -0.4, 0.2], fitted):
        xb = X @ np.asarray(b)
        if loss == "ls":
            got, want = pairwise.sq_scores(y, xb, X), pair_sq_scores(y, xb, X)
        else:
            got = pairwise.sign_scores(y, xb, X, suspects=n * n)
            want = pair_sign_scores(y, xb, X)
        np.testing.assert_allclose(got, want, rtol=1e-12, atol=1e-12 * np.abs(X).max())


def test_heavily_tied_lad_scores_are_left_to_the_exact_rule():
    X = np.repeat(np.arange(3.0), 100)[:, None]
    y = np.maximum(0.0, X[:, 0] - 1.0)
    assert pairwise.sign_scores(y, X[:, 0], X) is None


def test_ls_started_from_a_subsample_reaches_the_same_minimum():
    y, X = sample(pairwise.LS_SAMPLE + 500, seed=5)
    m = tavkit.PairwiseCensored(y, X, loss="ls")
    res, plain = m.fit(), m.fit(start=np.zeros(2))
    assert res.converged and plain.converged
    # Newton stops once the objective falls by less than 1e-15 of itself, which leaves
    # the coefficients within about the square root of that of the minimum.
    assert res.objective == pytest.approx(plain.objective, rel=1e-13)
    np.testing.assert_allclose(res.params, plain.params, rtol=1e-6)
    assert res.iterations < plain.iterations
