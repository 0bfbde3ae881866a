"""The pairwise censored estimators, cross-section and within groups: recovery of the
truth, optimality, invariance to how the groups are given, and standard errors that
match the spread of the estimates over repeated samples."""
import numpy as np
import pytest

from tavkit import CLAD, PairwiseCensored, PanelCensored, lib, simulate
from tavkit._covariance import pair_sq_scores
from tavkit.exceptions import ConvergenceWarning



def within(res, truth, nse=4.0):
    z = (res.params - truth) / res.bse
    return np.all(np.abs(z) < nse), z


@pytest.mark.parametrize("loss", ["ls", "lad"])
def test_panel_recovers_the_truth(loss):
    d = simulate.censored_panel(n_units=500, periods=4, seed=31)
    res = PanelCensored(d.y, d.X, d.groups, loss=loss).fit()
    ok, z = within(res, d.beta)
    assert res.converged and ok, (res.params, res.bse)
    assert res.n_groups == 500 and 0.3 < res.info["Censored"] / res.nobs < 0.5


@pytest.mark.parametrize("loss", ["ls", "lad"])
def test_panel_reaches_a_minimum_of_its_objective(loss):
    d = simulate.censored_panel(n_units=120, periods=3, seed=32)
    m = PanelCensored(d.y, d.X, d.groups, loss=loss)
    res = m.fit()
    code = 1 if loss == "ls" else 2
    f = lib.tavpt(m.y, m.X @ res.params, m.groups, code)
    assert f == pytest.approx(res.objective, rel=1e-12)
    rng = np.random.default_rng(0)
    for _ in range(20):
        step = rng.standard_normal(2) * 10.0 ** rng.uniform(-4, -1)
        assert lib.tavpt(m.y, m.X @ (res.params + step), m.groups, code) >= f - 1e-9 * f


def test_panel_ls_gradient_vanishes_at_the_estimate():
    d = simulate.censored_panel(n_units=200, periods=4, seed=33)
    m = PanelCensored(d.y, d.X, d.groups, loss="ls")
    res = m.fit()
    g = lib.tavdpt(m.y, m.X @ res.params, m.X, m.groups, 1)
    assert np.max(np.abs(g)) < 1e-8 * len(m.y)


@pytest.mark.parametrize("loss", ["ls", "lad"])
def test_panel_does_not_depend_on_row_order_or_kind_of_group_id(loss):
    # Rows shuffled, groups named by strings, and one-observation groups added: the
    # estimator sorts, forms the runs and drops the singletons itself.
    d = simulate.censored_panel(n_units=80, periods=4, seed=34)
    base = PanelCensored(d.y, d.X, d.groups, loss=loss).fit()
    rng = np.random.default_rng(1)
    extra = 7
    y = np.concatenate((d.y, rng.uniform(0, 2, extra)))
    X = np.vstack((d.X, rng.standard_normal((extra, 2))))
    ids = np.array([f"unit-{g:03d}" for g in d.groups] + [f"alone-{i}" for i in range(extra)],
                   dtype=object)
    perm = rng.permutation(len(y))
    res = PanelCensored(y[perm], X[perm], ids[perm], loss=loss).fit()
    assert res.info["Singleton groups"] == extra and res.n_groups == 80
    np.testing.assert_allclose(res.params, base.params, rtol=1e-9, atol=1e-12)
    np.testing.assert_allclose(res.cov_params(), base.cov_params(), rtol=1e-7, atol=1e-14)


def test_panel_group_list_holds_no_singletons_and_covers_the_kept_rows():
    ids = np.array([5, 1, 5, 9, 1, 1, 7, 5])
    m = PanelCensored(np.arange(8.0), np.arange(8.0)[:, None] ** 2, ids)
    assert m.groups.tolist() == [[1.0, 3.0], [4.0, 6.0]]
    assert m.rows.tolist() == [1, 4, 5, 0, 2, 7]
    assert m.dropped == 2


@pytest.mark.parametrize("kwargs,match", [
    ({"X": np.column_stack((np.arange(8.0), np.repeat([1.0, 2.0], 4)))},
     "x2 does not vary within any group"),
    ({"groups": np.arange(8)}, "no group has two or more observations"),
    ({"loss": "huber"}, "loss must be 'ls' or 'lad'"),
    ({"y": -np.ones(8)}, "non-negative"),
    ({"groups": np.repeat([1, 2], 3)}, "'groups' has 6 rows, the outcome has 8"),
])
def test_panel_rejects_what_it_cannot_fit(kwargs, match):
    args = {"y": np.arange(8.0), "X": np.arange(8.0)[:, None], "groups": np.repeat([1, 2], 4)}
    args.update(kwargs)
    with pytest.raises(ValueError, match=match):
        PanelCensored(**args)


def _monte_carlo(loss, reps, units, seed):
    est, se = [], []
    for r in range(reps):
        d = simulate.censored_panel(n_units=units, periods=4, seed=seed + r)
        res = PanelCensored(d.y, d.X, d.groups, loss=loss).fit()
        est.append(res.params)
        se.append(res.bse)
    return np.std(est, axis=0, ddof=1), np.mean(se, axis=0)


def test_panel_clustered_standard_errors_match_the_spread_of_the_estimates():
    # 60 samples of 150 units: the spread of 60 estimates is itself uncertain by about
    # 1/sqrt(2*59) = 9%, so the mean standard error must lie within 25% of it.
    spread, mean_se = _monte_carlo("ls", 60, 150, 1000)
    np.testing.assert_allclose(mean_se, spread, rtol=0.25)


@pytest.mark.slow
def test_panel_lad_standard_errors_match_the_spread_of_the_estimates():
    spread, mean_se = _monte_carlo("lad", 150, 200, 5000)
    np.testing.assert_allclose(mean_se, spread, rtol=0.2)


@pytest.mark.slow
def test_panel_ls_standard_errors_match_the_spread_closely():
    spread, mean_se = _monte_carlo("ls", 300, 200, 9000)
    np.testing.assert_allclose(mean_se, spread, rtol=0.12)


@pytest.mark.parametrize("loss", ["ls", "lad"])
def test_pairwise_recovers_the_truth(loss):
    d = simulate.censored_cross_section(n=600, beta=(1.0, -1.0), intercept=False, seed=41)
    res = PairwiseCensored(d.y, d.X, loss=loss).fit()
    ok, z = within(res, d.beta)
    assert res.converged and ok, (res.params, res.bse)


@pytest.mark.parametrize("loss", ["ls", "lad"])
def test_pairwise_reaches_a_minimum_of_tavcen(loss):
    d = simulate.censored_cross_section(n=150, beta=(1.0, -1.0), intercept=False, seed=42)
    res = PairwiseCensored(d.y, d.X, loss=loss).fit()
    code = 1 if loss == "ls" else 2
    f = lib.tavcen(d.y, d.X @ res.params, code)
    rng = np.random.default_rng(2)
    for _ in range(20):
        step = rng.standard_normal(2) * 10.0 ** rng.uniform(-4, -1)
        assert lib.tavcen(d.y, d.X @ (res.params + step), code) >= f - 1e-12


def test_squared_loss_scores_average_to_the_gradient_of_tavdcen():
    # (1/n) sum_i S_i is the mean over pairs of the pair scores, which tavdcen returns.
    d = simulate.censored_cross_section(n=90, beta=(1.0, -1.0), intercept=False, seed=43)
    b = np.array([0.7, -1.2])
    xb = d.X @ b
    s = pair_sq_scores(d.y, xb, d.X, block=16)
    np.testing.assert_allclose(s.mean(axis=0), lib.tavdcen(d.y, xb, d.X, 1), rtol=1e-10,
                               atol=1e-12)


@pytest.mark.slow
@pytest.mark.parametrize("loss", ["ls", "lad"])
def test_pairwise_standard_errors_match_the_spread_of_the_estimates(loss):
    est, se = [], []
    for r in range(100):
        d = simulate.censored_cross_section(n=300, beta=(1.0, -1.0), intercept=False,
                                            seed=7000 + r)
        res = PairwiseCensored(d.y, d.X, loss=loss).fit()
        est.append(res.params)
        se.append(res.bse)
    np.testing.assert_allclose(np.mean(se, axis=0), np.std(est, axis=0, ddof=1), rtol=0.2)


def test_pairwise_rejects_an_intercept():
    X = np.column_stack((np.ones(5), np.arange(5.0)))
    with pytest.raises(ValueError, match="x1 constant in the sample"):
        PairwiseCensored(np.arange(5.0), X)


def _stopped(solve):
    # The solver's answer with the exit code it gives when it stops short of an optimum.
    def wrapped(y, a, t):
        fit = solve(y, a, t)
        fit.code = 3
        return fit
    return wrapped


@pytest.mark.parametrize("make", [
    lambda d, p: PairwiseCensored(d.y, d.X[:, 1:], loss="lad"),
    lambda d, p: PanelCensored(p.y, p.X, p.groups, loss="lad"),
    lambda d, p: CLAD(d.y, d.X),
])
def test_a_fit_whose_lad_solver_stopped_is_not_reported_as_converged(make, monkeypatch):
    from tavkit import _lad
    d = simulate.censored_cross_section(n=80, seed=44)
    p = simulate.censored_panel(n_units=30, periods=3, seed=45)
    assert make(d, p).fit().converged
    # Every LAD fit of the package goes through this one solve.
    monkeypatch.setattr(_lad, "solve_tableau", _stopped(_lad.solve_tableau))
    with pytest.warns(ConvergenceWarning):
        assert not make(d, p).fit().converged
