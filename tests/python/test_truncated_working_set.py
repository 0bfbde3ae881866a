"""The working-set refit of the truncated pairwise LAD fit against the LP of all the
middle-region pairs, and the whole fit by both routes."""
import numpy as np
import pytest

import tavkit
from tavkit import _pairset, lib, truncated
from tavkit._data import UnitScale
from tavkit._lad import pair_step
from tavkit.exceptions import ConvergenceWarning

if not lib.available("tavtru", "tavprep1a", "tavprep1b", "tavladth"):
    pytest.skip("the library is not built", allow_module_level=True)


def sample(n, k=2, seed=1, integer=False):
    rng = np.random.default_rng(seed)
    X = rng.standard_normal((3 * n, k))
    e = rng.standard_normal(3 * n)
    if integer:
        X, e = np.round(2.0 * X), np.round(2.0 * e)
    y = 0.5 + X @ np.linspace(1.0, -1.0, k) + e
    keep = y > 0
    y, X = y[keep][:n], X[keep][:n]
    X = X - X.mean(axis=0)
    return UnitScale(y, X).data(y, X)


def middle_loss(y, X, c, b):
    """The sum of |u| over the middle-region pairs at c, u the residual difference at b,
    by a double loop over the pairs in the order the builder visits them."""
    xb, e = X @ c, y - X @ b
    total = 0.0
    for i in range(1, len(y)):
        for j in range(i):
            if -y[j] < xb[i] - xb[j] < y[i]:
                total += abs(e[j] - e[i])
    return total


@pytest.mark.parametrize("chunk", [1, 97, 10**6])
def test_middle_blocks_hold_exactly_the_builders_pairs(chunk):
    # Integer data put many pairs exactly on the region's bounds, which are excluded.
    y, X = np.round(sample(120, integer=True, seed=3)[0] * 4), np.ones((120, 1))
    xb = np.round(np.random.default_rng(0).standard_normal(120) * 3)
    got = set()
    for lo, hi, member in truncated.middle_blocks(y, xb, chunk):
        b, a = np.nonzero(member)
        got |= set(zip(a, b + lo))
    want = {(j, i) for i in range(120) for j in range(i) if -y[j] < xb[i] - xb[j] < y[i]}
    assert got == want and len(want) == lib.tavprep1a(y, xb) > 0


@pytest.mark.parametrize("n, k, seed, integer, target, far", [
    (150, 2, 1, False, 300, 0.0),     # a narrow band around c
    (200, 3, 2, False, 2000, 0.0),
    (180, 2, 3, True, 500, 0.0),      # ties: pairs at a zero difference
    (150, 2, 4, False, 300, 1.5),     # a band around a bad point: pairs must be added
    (200, 3, 5, False, 150, 3.0),     # or the band moved
])
def test_working_set_refit_equals_the_lp_of_all_middle_pairs(n, k, seed, integer,
                                                             target, far):
    y, X = sample(n, k, seed, integer)
    rng = np.random.default_rng(seed)
    c = np.linspace(1.0, -1.0, k) * 0.8 + 0.1 * rng.standard_normal(k)
    pairs = lib.tavprep1a(y, X @ c)
    prob = lib.tavprep1b(y, X @ c, y, X, c, npairs=pairs, stride=pairs + 2)
    plain = c + pair_step(prob, k, "simplex")
    anchor = c + far * rng.standard_normal(k)
    rounds = []
    real = _pairset.pair_set_lad

    def counted(*args, **kwargs):
        out = real(*args, **kwargs)
        rounds.append(out[1])
        return out

    _pairset.pair_set_lad, truncated.pair_set_lad = counted, counted
    try:
        got = c + truncated.working_step(y, X, c, pairs, anchor, "simplex", target=target)
    finally:
        _pairset.pair_set_lad = truncated.pair_set_lad = real
    want = middle_loss(y, X, c, plain)
    assert middle_loss(y, X, c, got) == pytest.approx(want, rel=1e-9)
    if not integer:
        # Continuous data: the minimum is a unique vertex.
        np.testing.assert_allclose(got, plain, rtol=1e-9, atol=1e-9)
    if far:
        assert rounds[0] > 1


@pytest.mark.parametrize("seed", [1, 2])
def test_whole_fit_is_the_same_by_both_routes(seed):
    y, X = sample(300, 2, seed)
    m = tavkit.PairwiseTruncated(y, X, loss="lad")
    plain = m.fit(route="all")
    real = _pairset.pair_set_lad

    def narrow(*args, **kwargs):
        return real(*args, **dict(kwargs, target=400))

    truncated.pair_set_lad = narrow
    try:
        got = m.fit(route="working")
    finally:
        truncated.pair_set_lad = real
    assert got.converged and plain.converged
    assert got.objective == pytest.approx(plain.objective, rel=1e-9)
    np.testing.assert_allclose(got.params, plain.params, rtol=1e-8)
    np.testing.assert_allclose(got.bse, plain.bse, rtol=1e-6)


def test_route_is_checked_at_the_front_door():
    y, X = sample(50)
    with pytest.raises(ValueError, match="route"):
        tavkit.PairwiseTruncated(y, X, loss="lad").fit(route="some")


def test_a_refit_that_cannot_be_certified_is_not_reported_as_converged():
    y, X = sample(300, 2, 1)
    real = _pairset.pair_set_lad

    def one_round(*args, **kwargs):
        return real(*args, **dict(kwargs, target=100, max_rounds=1))

    truncated.pair_set_lad = one_round
    try:
        c = np.array([3.0, 2.0])
        pairs = lib.tavprep1a(y, X @ c)
        assert truncated.working_step(y, X, c, pairs, c, "simplex") is None
        with pytest.warns(ConvergenceWarning):
            res = tavkit.PairwiseTruncated(y, X, loss="lad").fit(route="working")
    finally:
        truncated.pair_set_lad = real
    assert not res.converged
