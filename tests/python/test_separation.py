"""Separation of binary outcomes within groups: the proof from the fit's pair weights
against the linear program, on data that are overlapping, nearly separated,
quasi-separated and completely separated."""
import warnings

import numpy as np
import pytest

import tavkit.condlogit
from tavkit import ConditionalLogit
from tavkit._separation import (
    add, certificate_residual, certificate_sums, certified, correction, not_separated,
    separated_within_groups)


def _panel(kind, size, ones, groups, seed):
    """Groups of ``size`` rows with ``ones`` ones each, two regressors. "random": the
    ones drawn by a logit; "separated": the ones are the rows of largest x'd in every
    group; "near": so, but one group has a one just below one of its zeros;
    "quasi": separated with one group's one and one zero tied in x."""
    rng = np.random.default_rng(seed)
    n = size * groups
    X = rng.standard_normal((n, 2))
    g = np.repeat(np.arange(groups), size)
    d = np.array([1.0, -0.5])
    index = X @ d
    if kind == "random":
        index = index + rng.logistic(size=n) * 2.0 + np.repeat(rng.standard_normal(groups), size)
    y = np.zeros(n)
    for grp in range(groups):
        rows = np.flatnonzero(g == grp)
        y[rows[np.argsort(-index[rows])[:ones]]] = 1.0
    rows = np.flatnonzero(g == 0)
    one = rows[y[rows] == 1][np.argmin(index[rows][y[rows] == 1])]
    zero = rows[y[rows] == 0][np.argmax(index[rows][y[rows] == 0])]
    if kind == "near":
        X[one] = X[zero] - 1e-3 * d
    elif kind == "quasi":
        X[one] = X[zero]
    return y, X, g


SHAPES = [(2, 1), (4, 1), (4, 2), (20, 1), (20, 3)]


@pytest.mark.parametrize("method", ["full", "pairwise"])
@pytest.mark.parametrize("size, ones", SHAPES)
@pytest.mark.parametrize("kind", ["random", "near", "quasi", "separated"])
def test_the_proof_never_contradicts_the_linear_program(kind, size, ones, method):
    y, X, g = _panel(kind, size, ones, groups=60 if size < 20 else 15, seed=size + ones)
    model = ConditionalLogit(y, X, g, method=method)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fitted = model.fit().params
    lp = separated_within_groups(model.X, model.y, model.group_index)
    assert (lp == []) == (kind in ("random", "near"))
    rng = np.random.default_rng(0)
    points = [fitted, np.zeros(2), rng.standard_normal(2), 0.999 * fitted]
    proved = [not_separated(model.X, model.y, model.sizes, b, method) for b in points]
    if lp:
        assert not any(proved)
    if kind == "random":
        # Overlapping outcomes: the fit at its maximum proves it.
        assert proved[0]


@pytest.mark.parametrize("method", ["full", "pairwise"])
def test_the_pair_weights_add_up_to_the_score(method):
    # The proof rests on the score being the weighted sum of pair differences with
    # these weights; it holds at any b, not only at the maximum.
    y, X, g = _panel("random", 5, 2, groups=40, seed=3)
    model = ConditionalLogit(y, X, g, method=method)
    for b in ([0.3, -0.2], [2.0, 1.5]):
        score = model.loglike(b)[1]
        ours = certificate_sums(model.X, model.y, model.sizes, b, method)["score"]
        np.testing.assert_allclose(ours, score, rtol=1e-12, atol=1e-12 * np.abs(score).max())


def test_a_proved_fit_solves_no_linear_program(monkeypatch):
    def refuse(*args):
        raise AssertionError("the linear program ran")

    y, X, g = _panel("random", 4, 2, groups=200, seed=5)
    # Also in other units, with group levels far above the variation within groups.
    level = 1e4 * np.random.default_rng(1).standard_normal(200)[g, None]
    other = (X + level) * [1e-6, 1e4]
    monkeypatch.setattr(tavkit.condlogit, "separated_within_groups", refuse)
    for method in ("full", "pairwise"):
        for data in (X, other):
            res = ConditionalLogit(y, data, g, method=method).fit()
            assert res.converged and res.separated == []


@pytest.mark.parametrize("method", ["full", "pairwise"])
def test_the_proof_adds_up_over_parts_of_the_groups(method):
    # Parts of whole groups (as the partitions of a distributed fit hold them) give
    # the sums and the verdict of all groups at once.
    y, X, g = _panel("random", 6, 2, groups=90, seed=8)
    model = ConditionalLogit(y, X, g, method=method)
    b = model.fit().params
    X, y, sizes = model.X, model.y, model.sizes
    cuts = [0, 17, 18, 90]
    rows = np.r_[0, np.cumsum(sizes)]
    parts = [(X[rows[a]:rows[c]], y[rows[a]:rows[c]], sizes[a:c])
             for a, c in zip(cuts[:-1], cuts[1:])]
    whole = certificate_sums(X, y, sizes, b, method)
    first = add([certificate_sums(*p, b, method) for p in parts])
    for key in whole:
        np.testing.assert_allclose(first[key], whole[key], rtol=1e-12, atol=1e-12)
    v = correction(first)
    second = add([certificate_residual(*p, v) for p in parts])
    assert certified(first, second) and not_separated(X, y, sizes, b, method)
