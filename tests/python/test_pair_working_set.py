"""The working-set route of the pairwise censored LAD fit: its pieces against brute force
over all pairs, and its fit against the LP of all pairs."""
import warnings

import numpy as np
import pytest

import tavkit
from tavkit import _pairset, lib
from tavkit._data import UnitScale
from tavkit.exceptions import ConvergenceWarning

from conftest import rescaled

if not lib.available("tavcen", "tavprep", "tavladth"):
    pytest.skip("the library is not built", allow_module_level=True)


def censored(n, shift=0.0, k=3, seed=1, integer=False):
    rng = np.random.default_rng(seed)
    X = rng.standard_normal((n, k))
    e = rng.standard_normal(n)
    if integer:
        X, e = np.round(2.0 * X), np.round(2.0 * e)
    return np.maximum(0.0, shift + X @ np.ones(k) + e), X


def unit(y, X):
    return UnitScale(y, X).data(y, X)


def all_pairs(s):
    a, b = np.triu_indices(len(s.e), 1)
    keep = s.pos[a] | s.pos[b]
    return a[keep], b[keep]


@pytest.mark.parametrize("shift, integer", [(0.0, False), (-1.0, True), (1.5, False)])
def test_merged_row_and_side_changes_match_every_pair(shift, integer):
    y, X = unit(*censored(150, shift, integer=integer, seed=4))
    rng = np.random.default_rng(0)
    s = _pairset.Sorted(y, X, np.ones(3) + 0.2 * rng.standard_normal(3))
    a, b = all_pairs(s)
    for delta in (0.0, 0.05, 0.4):
        lo = s.lower(delta)
        far = a < lo[b]
        wa, wb = _pairset.window_pairs(s, lo)
        assert sorted(zip(wa, wb)) == sorted(zip(a[~far], b[~far]))
        assert s.count(delta) == len(wa)
        # Some far pairs already held by the working set.
        held = np.flatnonzero(far)[::7]
        extra = (a[held], b[held])
        replaced = far.copy()
        replaced[held] = False
        A, G = _pairset.far_sum(s, lo, extra)
        step = 0.1 * rng.standard_normal(3)
        v = s.e - s.X @ step
        # The merged row's sum is the replaced pairs' losses while none changes sides.
        on = replaced & s.pos[b]
        assert A - G @ step == pytest.approx(np.sum(v[b[on]] - v[a[on]]), rel=1e-12)
        moved = replaced & (v[a] > v[b])
        got = _pairset.flipped(s, lo, v, extra, limit=len(a))
        assert sorted(zip(*got)) == sorted(zip(a[moved], b[moved]))
        assert _pairset.flipped(s, lo, v, extra, limit=int(moved.sum()) - 1) is None or \
            not moved.any()


def exact(y, X):
    """The fit of all pairs at once, on unit-scale data."""
    res = tavkit.PairwiseCensored(y, X, loss="lad").fit(route="all")
    return res


CASES = [
    # n, censoring shift, k, integer data, band size (pairs), random pairs of the start
    (300, 0.0, 3, False, 2000, 500),
    (300, -1.0, 2, False, 1000, 300),
    (400, 1.5, 3, False, 3000, 3000),
    (300, -0.5, 3, True, 2000, 500),
    (250, 0.0, 1, True, 500, 200),
]


@pytest.mark.parametrize("n, shift, k, integer, target, sample", CASES)
def test_working_set_reaches_the_minimum_of_all_pairs(n, shift, k, integer, target, sample):
    y0, X0 = censored(n, shift, k, seed=n + k, integer=integer)
    y, X = unit(y0, X0)
    full = exact(y0, X0)
    b, rounds, ok = _pairset.working_set_lad(y, X, target=target, sample=sample)
    assert ok
    f = lib.tavcen(y0, X0 @ UnitScale(y0, X0).coef(b), 2)
    assert f == pytest.approx(full.objective, rel=1e-9)
    if not integer:
        # Continuous data: the minimum is unique.
        np.testing.assert_allclose(UnitScale(y0, X0).coef(b), full.params, rtol=1e-9,
                                   atol=1e-12)


@pytest.mark.parametrize("offset", [0.3, -0.5, 3.0])
def test_a_poor_start_sends_pairs_that_changed_sides_into_the_working_set(offset):
    y0, X0 = censored(300, -0.5, seed=8)
    y, X = unit(y0, X0)
    full = exact(y0, X0)
    start = UnitScale(y0, X0).to_unit(full.params + offset)
    b, rounds, ok = _pairset.working_set_lad(y, X, b0=start, target=1500)
    assert ok and rounds > 1
    np.testing.assert_allclose(UnitScale(y0, X0).coef(b), full.params, rtol=1e-9)


@pytest.mark.parametrize("n, shift, integer", [(1200, 0.0, False), (1100, -0.8, True)])
def test_estimator_routes_agree(n, shift, integer):
    y, X = censored(n, shift, seed=n, integer=integer)
    m = tavkit.PairwiseCensored(y, X, loss="lad")
    full, work = m.fit(route="all"), m.fit(route="working")
    assert work.converged and full.converged
    assert work.objective == pytest.approx(full.objective, rel=1e-9)
    if not integer:
        np.testing.assert_allclose(work.params, full.params, rtol=1e-9)
        np.testing.assert_allclose(work.bse, full.bse, rtol=1e-6)
    # "auto" takes the working set at this size.
    assert m.fit().iterations == work.iterations


@pytest.mark.parametrize("what, c", [("y", 1e4), ("x2", 1e-3)])
def test_working_set_is_equivariant(what, c):
    y, X = censored(1100, -0.3, seed=12)
    base = tavkit.PairwiseCensored(y, X, loss="lad").fit(route="working")
    y2, X2, factor = rescaled(y, X, what, c)
    res = tavkit.PairwiseCensored(y2, X2, loss="lad").fit(route="working")
    assert res.converged
    np.testing.assert_allclose(res.params, base.params * factor, rtol=1e-9)
    np.testing.assert_allclose(res.bse, base.bse * factor, rtol=1e-6)


def test_an_uncertified_fit_says_so():
    y, X = censored(1100, 0.0, seed=13)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        res = tavkit.PairwiseCensored(y, X, loss="lad").fit(
            route="working", start=[4.0, -3.0, 0.0], max_iter=1)
    assert not res.converged
    assert any(issubclass(w.category, ConvergenceWarning) for w in caught)


def test_route_names_are_checked():
    y, X = censored(50)
    with pytest.raises(ValueError, match="route"):
        tavkit.PairwiseCensored(y, X, loss="lad").fit(route="pairs")
