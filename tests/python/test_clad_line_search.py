"""CLAD's line search: the sweep over sorted breaks chooses the direct evaluation's
step, bit for bit."""
import numpy as np
import pytest

from tavkit import CLAD, clad, simulate


def _continuous(rng):
    d = simulate.censored_cross_section(n=3000, censored=0.3, seed=int(rng.integers(1 << 30)))
    return d.y, d.X


def _integer(rng):
    # Integer outcomes and regressors: many rows share a break, many values tie.
    n = 2000
    X = np.column_stack((np.ones(n), rng.integers(-3, 4, n), rng.integers(0, 2, n)))
    y = np.maximum(0.0, X @ [0.5, 1.0, -1.0] + rng.integers(-2, 3, n)).astype(float)
    return y, X.astype(float)


def _mostly_censored(rng):
    d = simulate.censored_cross_section(n=3000, censored=0.85, seed=int(rng.integers(1 << 30)))
    return d.y, d.X


def _dummies(rng):
    # Directions along a dummy leave the index of every other row where it is: c has
    # exact zeros.
    n = 1500
    g = rng.integers(0, 3, n)
    X = np.column_stack((np.ones(n), g == 1, g == 2, rng.normal(size=n))).astype(float)
    y = np.maximum(0.0, X @ [0.2, 1.0, -0.5, 1.0] + rng.normal(size=n))
    return y, X


def _few(rng):
    # Fewer breaks than the candidates a search takes.
    n = 40
    X = np.column_stack((np.ones(n), rng.normal(size=n)))
    y = np.maximum(0.0, X @ [0.3, 1.0] + rng.normal(size=n))
    return y, X


KINDS = [_continuous, _integer, _mostly_censored, _dummies, _few]


def _points(y, X, rng):
    """A vertex (the median regression on the rows with y > 0, many residuals zero)
    and a point off every break, with the directions a search takes from each plus
    the coordinate axes."""
    k = X.shape[1]
    pos = y > 0
    vertex = clad.solve_lad(y[pos], np.ascontiguousarray(X[pos]), 0.5).params
    off = vertex + 0.05 * rng.normal(size=k)
    for b in (vertex, off):
        for d in list(clad.edge_directions(y, X, b)) + list(np.eye(k)):
            yield b, d


@pytest.mark.parametrize("block", [None, 1, 3])
@pytest.mark.parametrize("kind", KINDS, ids=lambda f: f.__name__[1:])
def test_sweep_chooses_the_direct_evaluations_step(kind, block, monkeypatch):
    # block 1 and 3 make the direct evaluation sum single columns pairwise (all of
    # them, or the last of an odd block), as it does beyond two million rows.
    if block is not None:
        monkeypatch.setattr(clad, "_block", lambda n: block)
    rng = np.random.default_rng(17)
    y, X = kind(rng)
    steps = 0
    for b, d in _points(y, X, rng):
        a, c = X @ b, X @ d
        f = float(np.sum(np.abs(y - np.maximum(0.0, a))))
        plain, fast = clad._plain_step(y, a, c, f), clad._step(y, a, c, f)
        assert (plain is None and fast is None) or plain == fast, (plain, fast)
        if plain is None:
            continue
        steps += 1
        # At the acceptance level of the step's own value, and just above it: the
        # choice turns on the last bits of the direct sums.
        g = float(_value(y, a, c, plain))
        for level in (g, np.nextafter(g, np.inf), g * (1 + 1e-12), g * (1 + 2e-12)):
            p, q = clad._plain_step(y, a, c, level), clad._step(y, a, c, level)
            assert (p is None and q is None) or p == q, (level, p, q)
    assert steps > 0


def _value(y, a, c, t):
    return clad._direct_values(y, a, c, np.array([t, t]))[0]


@pytest.mark.parametrize("kind", [_continuous, _integer, _dummies], ids=lambda f: f.__name__[1:])
def test_fit_with_the_sweep_is_the_fit_by_direct_evaluation(kind, monkeypatch):
    y, X = kind(np.random.default_rng(3))
    fast = CLAD(y, X).fit()
    monkeypatch.setattr(clad, "_step", clad._plain_step)
    plain = CLAD(y, X).fit()
    assert np.array_equal(fast.params, plain.params)
    assert fast.objective == plain.objective and fast.start == plain.start
    assert np.array_equal(fast.bse, plain.bse)


def test_sweep_sums_few_candidates_directly(monkeypatch):
    # Off a break the objective's values at the candidates are far apart beside the
    # rounding bound: a handful are summed directly, not all 512.
    rng = np.random.default_rng(5)
    n = 50_000
    x = rng.normal(size=n)
    y = np.maximum(0.0, 0.5 + x + rng.normal(size=n))
    a, c = 0.4 + 1.1 * x, 0.2 + 0.5 * x
    f = float(np.sum(np.abs(y - np.maximum(0.0, a))))
    sums = []
    direct = clad._direct_value

    def counted(*args):
        sums.append(args[3])
        return direct(*args)

    monkeypatch.setattr(clad, "_direct_value", counted)
    t = clad._step(y, a, c, f)
    assert t is not None and t in sums and len(sums) <= 32
    assert t == clad._plain_step(y, a, c, f)
