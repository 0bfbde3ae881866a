"""Estimators that see the regressors only through differences within groups (or, for
the cross-section pairwise ones, differences between observations) give the same fit
whatever level each group's regressors sit at.

The regressors lie on a grid of 1/64 and the levels are whole multiples of 10^L, so the
shifted data hold the unshifted values exactly (up to L = 10 the sums stay below 2^47):
any difference in the fits is lost in the estimator, not in the data."""
import warnings

import numpy as np
import pytest

import tavkit
from tavkit.exceptions import ConvergenceWarning

G, T = 120, 4
RTOL = 1e-9


def _data():
    rng = np.random.default_rng(3)
    n = G * T
    groups = np.repeat(np.arange(G), T)
    X = np.round(rng.standard_normal((n, 2)) * 64) / 64
    effect = rng.standard_normal(G)[groups]
    index = effect + X @ [1.0, -0.5]
    return dict(
        groups=groups, X=X, z=rng.uniform(size=n),
        binary=(index + rng.logistic(size=n) > 0).astype(float),
        censored=np.maximum(0.0, 1.0 + index + rng.standard_normal(n)),
        latent=1.0 + index + rng.standard_normal(n),
        # Whole-number levels per group (within-group models) and per column (the
        # cross-section pairwise models, whose one "group" is the whole sample).
        group_level=rng.integers(1, 10, (G, 2)).astype(float)[groups],
        column_level=rng.integers(1, 10, 2).astype(float))


D = _data()
KEEP = D["latent"] > 0


def _within(make):
    return lambda shift: make(D["X"] + shift * D["group_level"])


def _across(rows, make):
    return lambda shift: make((D["X"] + shift * D["column_level"])[rows])


CROSS = np.arange(200)
SMALL = np.arange(150)
POSITIVE = np.flatnonzero(KEEP)[:200]
POSITIVE_SMALL = POSITIVE[:150]

# name -> fit of the data with the levels times ``shift`` added
CASES = {
    "ConditionalLogit full": _within(
        lambda X: tavkit.ConditionalLogit(D["binary"], X, D["groups"]).fit()),
    "ConditionalLogit pairwise": _within(
        lambda X: tavkit.ConditionalLogit(D["binary"], X, D["groups"],
                                          method="pairwise").fit()),
    "ConditionalLogit full, clustered, 2 threads": _within(
        lambda X: tavkit.ConditionalLogit(D["binary"], X, D["groups"],
                                          n_jobs=2).fit(cov_type="cluster")),
    "PanelCensored ls": _within(
        lambda X: tavkit.PanelCensored(D["censored"], X, D["groups"]).fit()),
    "PanelCensored ls, robust": _within(
        lambda X: tavkit.PanelCensored(D["censored"], X, D["groups"]).fit(
            cov_type="robust")),
    "PanelCensored lad": _within(
        lambda X: tavkit.PanelCensored(D["censored"], X, D["groups"], loss="lad").fit()),
    "PanelTruncated ls": _within(
        lambda X: tavkit.PanelTruncated(D["latent"][KEEP], X[KEEP], D["groups"][KEEP],
                                        loss="ls").fit()),
    "PanelTruncated lad": _within(
        lambda X: tavkit.PanelTruncated(D["latent"][KEEP], X[KEEP], D["groups"][KEEP],
                                        loss="lad").fit()),
    "PairwiseCensored ls": _across(
        CROSS, lambda X: tavkit.PairwiseCensored(D["censored"][CROSS], X, loss="ls").fit()),
    "PairwiseCensored lad": _across(
        SMALL, lambda X: tavkit.PairwiseCensored(D["censored"][SMALL], X,
                                                 loss="lad").fit()),
    "PairwiseTruncated ls": _across(
        POSITIVE, lambda X: tavkit.PairwiseTruncated(D["latent"][POSITIVE], X,
                                                     loss="ls").fit()),
    "PairwiseTruncated lad": _across(
        POSITIVE_SMALL, lambda X: tavkit.PairwiseTruncated(D["latent"][POSITIVE_SMALL], X,
                                                           loss="lad").fit()),
    "PairwiseLogit": _across(
        CROSS, lambda X: tavkit.PairwiseLogit(D["binary"][CROSS], X, D["z"][CROSS],
                                              0.2).fit()),
    "KernelWeightedCensored": _across(
        CROSS, lambda X: tavkit.KernelWeightedCensored(D["censored"][CROSS], X,
                                                       D["z"][CROSS], 0.2).fit()),
}

_BASE = {}


def _base(name):
    if name not in _BASE:
        _BASE[name] = CASES[name](0.0)
    return _BASE[name]


@pytest.mark.parametrize("L", [0, 6, 8, 10])
@pytest.mark.parametrize("name", list(CASES))
def test_group_levels_leave_the_fit_unchanged(name, L):
    base = _base(name)
    assert base.converged
    with warnings.catch_warnings():
        warnings.simplefilter("error", ConvergenceWarning)
        res = CASES[name](10.0 ** L)
    assert res.converged
    np.testing.assert_allclose(res.params, base.params, rtol=RTOL, atol=0)
    np.testing.assert_allclose(res.bse, base.bse, rtol=RTOL, atol=0)
    assert np.isfinite(res.bse).all()


@pytest.mark.parametrize("make", [
    lambda y, X, g: tavkit.ConditionalLogit(y > np.median(y), X, g),
    lambda y, X, g: tavkit.ConditionalLogit(y > np.median(y), X, g, method="pairwise"),
    lambda y, X, g: tavkit.PanelCensored(y, X, g),
    lambda y, X, g: tavkit.PanelTruncated(y + 1.0, X, g),
])
def test_a_pure_group_level_is_absorbed_however_large(make):
    # Removing the group means must leave exact zeros for a column that is constant
    # within groups, at any level: it is refused, not fitted as rounding noise.
    level = 1e10 * D["group_level"][:, :1] + np.arange(len(D["X"]))[:, None] // T / 3.0
    with pytest.raises(ValueError, match="x2 does not vary within any group"):
        make(D["censored"], np.column_stack((D["X"][:, :1], level)), D["groups"])


@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")
def test_distributed_partitions_remove_their_own_group_levels():
    distributed = pytest.importorskip("distributed")
    from tavkit import distributed as tkd

    # Rows shuffled, so the groups come together in the partitions only in the fit.
    order = np.random.default_rng(0).permutation(len(D["X"]))
    y, g = D["binary"][order], D["groups"][order]
    shifted = (D["X"] + 1e10 * D["group_level"])[order]
    cases = [(tkd.ConditionalLogit, y, {"method": "full"}),
             (tkd.ConditionalLogit, y, {"method": "pairwise"}),
             (tkd.PanelCensored, D["censored"][order], {})]
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, \
            distributed.Client(cluster) as client:
        for make, yv, options in cases:
            single = getattr(tavkit, make.__name__)(yv, D["X"][order], g, **options).fit()
            dist = make(yv, shifted, g, client=client, npartitions=3, **options).fit()
            assert dist.converged
            # The sums are taken in another order: equal to rounding, not bit for bit.
            np.testing.assert_allclose(dist.params, single.params, rtol=1e-10, atol=0)
            np.testing.assert_allclose(dist.bse, single.bse, rtol=1e-10, atol=0)


def _nearly_separated(n_groups, size, seed, spread):
    """In every group the largest x has the one outcome, except in the first, where
    the one sits 1e-3 below the largest x of a zero: the likelihood has its maximum
    far out, where the index of a group may span far beyond the range of the
    exponential."""
    rng = np.random.default_rng(seed)
    x = rng.standard_normal((n_groups, size)) * spread
    y = np.zeros_like(x)
    y[np.arange(n_groups), np.argmax(x, axis=1)] = 1.0
    order = np.argsort(x[0])
    x[0, order[-1]] = x[0, order[-2]] - 1e-3
    return y, x


def _independent_maximum(y, x):
    # One case per group: the log-likelihood is sum_g (x_case b - logsumexp(b x_g)).
    from scipy.optimize import minimize_scalar
    from scipy.special import logsumexp

    def minus(b):
        return -float(np.sum((x * y).sum(axis=1) * b - logsumexp(b * x, axis=1)))

    return minimize_scalar(minus, bounds=(0.0, 1e5), method="bounded",
                           options={"xatol": 1e-9}).x


@pytest.mark.parametrize("method", ["full", "pairwise"])
@pytest.mark.parametrize("n_groups, size, seed, spread", [
    # maximum at b = 79, 446, 603, 244 and 169; the largest span of the index within
    # a group there 250, 1,470, 3,350, 10,200 and 710
    (50, 2, 0, 1.0),
    (50, 2, 1, 1.0),
    (500, 2, 1, 1.0),
    (50, 2, 3, 10.0),    # a regressor ten times as large
    (30, 3, 4, 1.0),     # three rows per group
])
def test_a_nearly_separated_fit_reaches_its_far_maximum(method, n_groups, size, seed,
                                                        spread):
    y, x = _nearly_separated(n_groups, size, seed, spread)
    groups = np.repeat(np.arange(n_groups), size)
    with warnings.catch_warnings():
        warnings.simplefilter("error", ConvergenceWarning)
        res = tavkit.ConditionalLogit(y.ravel(), x.reshape(-1, 1), groups,
                                      method=method).fit(cov_type="model")
    assert res.converged and res.separated == []
    if method == "full" or size == 2:
        # The full and (for pairs) the pairwise likelihoods are the one-case one.
        assert res.params[0] == pytest.approx(_independent_maximum(y, x), rel=1e-6)
    # The likelihood is nearly flat there: a finite estimate, but not a confident one.
    assert np.isfinite(res.bse[0]) and abs(res.tvalues[0]) < 2.5


@pytest.mark.parametrize("method", ["full", "pairwise"])
def test_a_fit_still_moving_when_the_likelihood_flattens_is_no_maximum(method,
                                                                     monkeypatch):
    # Outcomes separated but for a tie (whose term stays at -log 2), with both
    # separation checks switched off: Newton stops because the likelihood stops
    # changing while b still moves by about 1/margin per step. The fit must not
    # present that point as a maximum.
    from tavkit import condlogit

    y, x = _nearly_separated(50, 2, 0, 1.0)
    x[0, 1] = x[0, 0]
    monkeypatch.setattr(condlogit, "not_separated", lambda *a: False)
    monkeypatch.setattr(condlogit, "separated_within_groups", lambda *a: [])
    model = tavkit.ConditionalLogit(y.ravel(), x.reshape(-1, 1),
                                    np.repeat(np.arange(50), 2), method=method)
    with pytest.warns(ConvergenceWarning, match="x1 still moved"):
        res = model.fit()
    assert not res.converged and np.isnan(res.bse[0])
    assert "NOT CONVERGED" in str(res.summary())
