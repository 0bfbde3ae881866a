"""Conditional logit: the maximiser of a brute-force conditional likelihood, the group
bookkeeping, and the limits."""
import itertools

import numpy as np
import pytest
from scipy import optimize
from scipy.special import logsumexp

from tavkit import ConditionalLogit, simulate


def brute_loglik(b, y, X, groups, pairwise=False):
    """Sum over groups of the log-probability of the observed outcomes given their
    count, every subset of that size listed explicitly (or, pairwise, every pair with
    different outcomes)."""
    total = 0.0
    for g in np.unique(groups):
        idx = np.flatnonzero(groups == g)
        yg, xb = y[idx], X[idx] @ b
        z = int(yg.sum())
        if z in (0, len(idx)):
            continue
        if pairwise:
            for i, j in itertools.combinations(range(len(idx)), 2):
                if yg[i] != yg[j]:
                    one = i if yg[i] == 1 else j
                    total += xb[one] - np.logaddexp(xb[i], xb[j])
        else:
            sums = [xb[list(s)].sum() for s in itertools.combinations(range(len(idx)), z)]
            total += xb @ yg - logsumexp(sums)
    return total


def small_panel(seed):
    rng = np.random.default_rng(seed)
    sizes = rng.integers(2, 7, size=40)
    groups = np.repeat(np.arange(40), sizes)
    a = rng.standard_normal(40)[groups]
    X = rng.standard_normal((len(groups), 2))
    X[:, 0] += a
    y = (rng.random(len(groups)) < 1 / (1 + np.exp(-(2 * a + X @ [1.0, -0.7])))).astype(float)
    return y, X, groups


@pytest.mark.parametrize("method", ["full", "pairwise"])
@pytest.mark.parametrize("seed", [51, 52])
def test_estimate_is_the_maximiser_of_the_brute_force_likelihood(method, seed):
    y, X, groups = small_panel(seed)
    res = ConditionalLogit(y, X, groups, method=method).fit()
    pairwise = method == "pairwise"
    opt = optimize.minimize(lambda b: -brute_loglik(b, y, X, groups, pairwise), np.zeros(2),
                            method="BFGS", options={"gtol": 1e-9})
    np.testing.assert_allclose(res.params, opt.x, atol=2e-5)
    assert res.objective == pytest.approx(-opt.fun, rel=1e-9)
    assert res.objective == pytest.approx(brute_loglik(res.params, y, X, groups, pairwise),
                                          rel=1e-12)


def test_loglikelihood_score_and_hessian_agree_with_brute_force_derivatives():
    y, X, groups = small_panel(53)
    m = ConditionalLogit(y, X, groups)
    b = np.array([0.4, -0.3])
    ll, g, h = m.loglike(b)
    assert ll == pytest.approx(brute_loglik(b, y, X, groups), rel=1e-12)
    eps = 1e-5
    for c in range(2):
        e = np.zeros(2)
        e[c] = eps
        num = (brute_loglik(b + e, y, X, groups) - brute_loglik(b - e, y, X, groups)) / (2 * eps)
        assert g[c] == pytest.approx(num, rel=1e-6)
        gp, gm = m.loglike(b + e)[1], m.loglike(b - e)[1]
        np.testing.assert_allclose(h[:, c], (gp - gm) / (2 * eps), rtol=1e-6, atol=1e-8)
    np.testing.assert_allclose(m.group_scores(b).sum(axis=0), g, rtol=1e-12, atol=1e-12)


def test_large_index_values_do_not_overflow():
    # A common shift of 800 within every group would overflow exp without the centring.
    y, X, groups = small_panel(54)
    X2 = X.copy()
    X2[:, 0] += 800.0
    a = ConditionalLogit(y, X, groups).fit()
    b = ConditionalLogit(y, X2, groups).fit()
    assert np.all(np.isfinite(b.params))
    np.testing.assert_allclose(b.params, a.params, rtol=1e-7)


@pytest.mark.parametrize("method", ["full", "pairwise"])
def test_recovers_the_truth(method):
    d = simulate.binary_panel(n_groups=800, periods=4, seed=55)
    for cov in ("model", "cluster"):
        res = ConditionalLogit(d.y, d.X, d.groups, method=method).fit(cov_type=cov)
        z = (res.params - d.beta) / res.bse
        assert res.converged and np.all(np.abs(z) < 4), (res.params, res.bse)


def test_groups_with_equal_outcomes_are_dropped_and_counted():
    y, X, groups = small_panel(56)
    ids = np.unique(groups)
    flat = np.array([np.all(y[groups == g] == y[groups == g][0]) for g in ids])
    res = ConditionalLogit(y, X, groups).fit()
    assert res.dropped_groups == flat.sum()
    assert res.n_groups == len(ids) - flat.sum()
    assert res.info["Groups dropped"] == flat.sum()
    assert res.nobs == sum(np.sum(groups == g) for g in ids[~flat])


@pytest.mark.parametrize("kwargs,match", [
    ({"y": np.array([0, 1, 2, 0, 1, 0.0])}, "coded 0 and 1"),
    ({"groups": np.arange(6)}, "every group has outcomes all equal"),
    ({"method": "exact"}, "method must be 'full' or 'pairwise'"),
    ({"X": np.column_stack((np.arange(6.0), [1.0, 1, 1, 2, 2, 2]))},
     "x2 does not vary within any group"),
])
def test_rejects_what_it_cannot_fit(kwargs, match):
    args = {"y": np.array([0, 1, 1, 0, 1, 0.0]), "X": np.arange(6.0)[:, None],
            "groups": np.repeat(["a", "b"], 3)}
    args.update(kwargs)
    with pytest.raises(ValueError, match=match):
        ConditionalLogit(**args)


def test_a_group_beyond_the_subset_limit_is_named():
    y = np.tile([0.0, 1.0], 11)
    groups = np.array(["small"] * 2 + ["big"] * 20)
    X = np.arange(22.0)[:, None]
    with pytest.raises(ValueError, match=r"group 'big' needs 184756 subsets \(T = 20, z = 10\)"):
        ConditionalLogit(y, X, groups)
    ConditionalLogit(y, X, groups, method="pairwise")
    ConditionalLogit(y, X, groups, max_subsets=200_000)


@pytest.mark.parametrize("method", ["full", "pairwise"])
def test_separated_outcomes_are_not_reported_as_converged(method):
    # In every group the observation with the largest x has the one: the likelihood rises
    # towards 0 as b grows without bound, so there is no maximum to converge to.
    rng = np.random.default_rng(57)
    groups = np.repeat(np.arange(50), 3)
    x = rng.standard_normal(150)
    y = np.zeros(150)
    y[3 * np.arange(50) + np.argmax(x.reshape(50, 3), axis=1)] = 1.0
    res = ConditionalLogit(y, x[:, None], groups, method=method).fit()
    assert not res.converged
    assert "Converged:" in str(res) and "no" in str(res).split("Converged:")[1].split()[0]


def test_the_pairwise_likelihood_takes_a_group_of_any_size():
    # One group of 1,100 rows: the full likelihood would sum over (1100 choose z)
    # subsets and is refused by name; the pairwise one needs no subset counts.
    rng = np.random.default_rng(3)
    X = rng.standard_normal((1100, 1))
    y = (X[:, 0] + rng.logistic(size=1100) > 0).astype(float)
    groups = np.r_[np.zeros(1100), np.repeat(np.arange(1, 41), 2)]
    X = np.vstack((X, rng.standard_normal((80, 1))))
    y = np.r_[y, np.tile([1.0, 0.0], 40)]
    with pytest.raises(ValueError, match="T = 1100"):
        ConditionalLogit(y, X, groups)
    res = ConditionalLogit(y, X, groups, method="pairwise").fit(cov_type="model")
    # About 300,000 informative pairs in the large group: close to the truth.
    assert res.converged and abs(res.params[0] - 1.0) < 0.25
