"""What every estimator promises whatever the data: results that do not depend on the
units, refusals of what cannot be fitted (collinear columns, misaligned pandas inputs,
one cluster), no finite z for a coefficient without a finite estimate, and the
small-sample rules of clustered covariances."""
import warnings

import numpy as np
import pytest

from conftest import rescaled
from tavkit import (
    CLAD, ConditionalLogit, KernelWeightedCensored, PairwiseCensored, PairwiseTruncated,
    PanelCensored, PanelTruncated, QuantReg, SymmetricallyTrimmed, _covariance, lib,
    simulate)
from tavkit._covariance import (
    FEW_CLUSTERS, censored_pair_slope, exact_fit_floor, pair_score_outer,
    pair_sign_scores, within_pair_scores)
from tavkit._groups import group_index
from tavkit.exceptions import ConvergenceWarning, FewClustersWarning, SeparationWarning


def _cross(seed=3, n=300):
    d = simulate.censored_cross_section(n=n, seed=seed)
    return d.y, d.X


def _panel(seed=4, units=150):
    d = simulate.censored_panel(n_units=units, periods=4, seed=seed)
    return d.y, d.X, d.groups


def _binary(seed=5, groups=150):
    d = simulate.binary_panel(n_groups=groups, periods=4, seed=seed)
    return d.y, d.X, d.groups


# name -> (make the data, fit it on (y, X)); y is None where only X may be rescaled.
MODELS = {
    "quantreg": (lambda: simulate.linear(n=300, seed=2)[:2],
                 lambda y, X, g: QuantReg(y, X, q=0.3).fit()),
    "clad": (_cross, lambda y, X, g: CLAD(y, X).fit()),
    "pairwise-ls": (lambda: (_cross()[0], _cross()[1][:, 1:]),
                    lambda y, X, g: PairwiseCensored(y, X, loss="ls").fit()),
    "pairwise-lad": (lambda: (_cross()[0], _cross()[1][:, 1:]),
                     lambda y, X, g: PairwiseCensored(y, X, loss="lad").fit()),
    "panel-ls": (_panel, lambda y, X, g: PanelCensored(y, X, g, loss="ls").fit()),
    "panel-lad": (_panel, lambda y, X, g: PanelCensored(y, X, g, loss="lad").fit()),
    "clogit-full": (_binary, lambda y, X, g: ConditionalLogit(y, X, g).fit()),
    "clogit-pairwise": (_binary,
                        lambda y, X, g: ConditionalLogit(y, X, g, method="pairwise").fit()),
}
LAD = ["quantreg", "clad", "pairwise-lad", "panel-lad"]


def _data(name):
    out = MODELS[name][0]()
    return (out + (None,))[:3]


def _scale_cases():
    for name in MODELS:
        whats = ["x1", "x2"] if name.startswith("clogit") else ["y", "x2"]
        for what in whats:
            for c in (1e-35, 1e40, 1e-32) if name in LAD else (1e-9, 1e9):
                yield name, what, c


@pytest.mark.parametrize("name, what, c", list(_scale_cases()))
def test_rescaling_the_data_rescales_coefficients_and_standard_errors(name, what, c):
    # y times c > 0 scales coefficients and standard errors by c; a regressor times c
    # scales its own by 1/c. At 1e40 and 1e-35 the solver's absolute thresholds would
    # bite without the scaling before the solve.
    y, X, g = _data(name)
    fit = MODELS[name][1]
    base = fit(y, X, g)
    ys, Xs, factor = rescaled(y, X, what, c)
    res = fit(ys, Xs, g)
    assert res.converged and base.converged
    np.testing.assert_allclose(res.params, base.params * factor, rtol=1e-8, atol=0)
    np.testing.assert_allclose(res.bse, base.bse * factor, rtol=1e-6, atol=0)


@pytest.mark.parametrize("name", list(MODELS))
def test_nearly_collinear_regressors_are_refused_naming_the_column(name):
    y, X, g = _data(name)
    rng = np.random.default_rng(0)
    extra = X[:, -1] * 3.0 + 1e-13 * rng.standard_normal(len(y))
    X = np.column_stack((X, extra * 1e20))
    with pytest.raises(ValueError, match=f"x{X.shape[1]} collinear"):
        MODELS[name][1](y, X, g)


@pytest.mark.parametrize("name", list(MODELS))
def test_pandas_inputs_with_different_indexes_are_refused(name):
    pd = pytest.importorskip("pandas")
    y, X, g = _data(name)
    idx = np.arange(len(y))
    ys = pd.Series(y, index=idx[::-1])
    Xd = pd.DataFrame(X, index=idx, columns=[f"x{j + 1}" for j in range(X.shape[1])])
    with pytest.raises(ValueError, match="indexes of 'y' and 'X' differ"):
        MODELS[name][1](ys, Xd, g)
    # Equal indexes in any order of their own are fine, and match the arrays.
    res = MODELS[name][1](pd.Series(y, index=idx), Xd, g)
    np.testing.assert_array_equal(np.asarray(res.params),
                                  np.asarray(MODELS[name][1](y, X, g).params))


def _one_group_panel():
    rng = np.random.default_rng(1)
    X = rng.standard_normal((40, 1))
    return np.maximum(0.0, X[:, 0] + rng.standard_normal(40)), X, np.zeros(40)


@pytest.mark.parametrize("make, fit", [
    (_one_group_panel, lambda y, X, g: PanelCensored(y, X, g).fit()),
    (_one_group_panel, lambda y, X, g: PanelCensored(y, X, g, loss="lad").fit()),
    (lambda: (np.r_[np.ones(20), np.zeros(20)][np.random.default_rng(2).permutation(40)],
              np.random.default_rng(3).standard_normal((40, 1)), np.zeros(40)),
     lambda y, X, g: ConditionalLogit(y, X, g, method="pairwise").fit()),
], ids=["panel-ls", "panel-lad", "clogit-pairwise"])
def test_a_clustered_covariance_from_one_group_is_refused(make, fit):
    y, X, g = make()
    with pytest.raises(ValueError, match="two or more groups, there is 1"):
        fit(y, X, g)


def test_one_group_has_the_independent_observations_covariance():
    y, X, g = _one_group_panel()
    res = PanelCensored(y, X, g).fit(cov_type="robust")
    assert res.df is None and np.all(np.isfinite(res.bse)) and np.all(res.bse > 0)


@pytest.mark.parametrize("fit", [
    lambda: PanelCensored([1.0, 2.5], [[0.0], [1.0]], [1, 1]).fit(cov_type="robust"),
    lambda: QuantReg([1.0, 3.0], [[1.0, 0.0], [1.0, 1.0]]).fit(),
    lambda: PairwiseCensored([0.23, 0.0, 1.0], [[0.13], [-0.13], [0.64]], loss="lad").fit(),
], ids=["panel-two-rows", "quantreg-two-rows", "pairwise-three-rows"])
def test_a_degenerate_sample_gives_no_standard_error_rather_than_zero(fit):
    with pytest.warns(ConvergenceWarning, match="could not be estimated"):
        res = fit()
    assert np.all(np.isnan(res.bse)) and np.all(np.isnan(res.tvalues))
    text = str(res.summary())
    assert "nan" in text and "inf" not in text


def _line(noise=0.0, n=40, seed=1):
    # Points on a plane (y > 0 everywhere, so nothing is censored or truncated), with
    # errors of the given size relative to y.
    rng = np.random.default_rng(seed)
    z = rng.normal(size=(n, 2))
    y = 6.0 + z @ [1.0, -0.5]
    y = y + noise * np.mean(np.abs(y)) * rng.normal(size=n)
    return y, np.column_stack([np.ones(n), z]), np.repeat(np.arange(n // 4), 4)


# Fits that an exact sample drives to rounding-level variances, on (y, X with its
# column of ones, groups); the pair and panel fits take X without the ones.
EXACT = {
    "quantreg": lambda y, X, g: QuantReg(y, X).fit(),
    "quantreg-iid": lambda y, X, g: QuantReg(y, X, q=0.3).fit(cov_type="iid"),
    "clad": lambda y, X, g: CLAD(y, X).fit(),
    "stls": lambda y, X, g: SymmetricallyTrimmed(y, X).fit(),
    "pairwise-ls": lambda y, X, g: PairwiseCensored(y, X[:, 1:], loss="ls").fit(),
    "truncated-ls": lambda y, X, g: PairwiseTruncated(y, X[:, 1:], loss="ls").fit(),
    "panel-ls": lambda y, X, g: PanelCensored(y, X[:, 1:], g, loss="ls").fit(),
    "panel-truncated-ls": lambda y, X, g: PanelTruncated(y, X[:, 1:], g, loss="ls").fit(),
    "kernel-weighted-ls": lambda y, X, g: KernelWeightedCensored(
        y, X[:, 1:], np.linspace(-1.0, 1.0, len(y)), 1.0).fit(),
}


def _quiet(fit, *args):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fit(*args)


@pytest.mark.parametrize("name", list(EXACT))
@pytest.mark.parametrize("what, c", [(None, 1.0), ("y", 1e3), ("x2", 1e-4)])
def test_an_exact_fit_leaves_no_standard_error_in_any_units(name, what, c):
    # The sandwich of an exact fit is rounding noise (variances near 1e-33, z near
    # 1e16): refused whatever the units, since the verdict is relative to the data.
    y, X, g = _line()
    if what is not None:
        y, X, _ = rescaled(y, X, what, c)
    with pytest.warns(ConvergenceWarning, match="exact to rounding"):
        res = EXACT[name](y, X, g)
    # An exact fit is a minimum (the objective is zero to rounding): converged, even
    # though a stopping rule relative to the objective cannot be met there.
    assert res.converged
    assert np.all(np.isnan(res.bse)) and np.all(np.isnan(res.tvalues))
    assert "inf" not in str(res.summary())


def test_an_exact_fit_started_at_its_solution_converges(monkeypatch):
    # Above LS_SAMPLE rows the pairwise LS fit starts from a subsample's fit, which on an
    # exact sample is already the solution: the objective there is rounding from the
    # first step, and only its value at zero coefficients shows it to be exact.
    from tavkit import pairwise
    monkeypatch.setattr(pairwise, "LS_SAMPLE", 20)
    y, X, g = _line()
    with pytest.warns(ConvergenceWarning, match="exact to rounding"):
        res = EXACT["pairwise-ls"](y, X, g)
    assert res.converged and res.iterations == 1


@pytest.mark.parametrize("name", list(EXACT))
def test_the_rounding_floor_leaves_a_nearly_exact_fit_alone(name, monkeypatch):
    # Errors of 1e-7 of y are tiny but real: the standard errors are those computed
    # without the floor, bit for bit, and scale with the errors.
    y, X, g = _line(noise=1e-7)
    res = _quiet(EXACT[name], y, X, g)
    monkeypatch.setattr(_covariance, "ROUNDING", 0.0)
    plain = _quiet(EXACT[name], y, X, g)
    assert np.all(np.isfinite(res.bse)) and np.all(res.bse > 0)
    np.testing.assert_array_equal(res.bse, plain.bse)
    ten = _quiet(EXACT[name], *_line(noise=1e-6))
    np.testing.assert_allclose(ten.bse / res.bse, 10.0, rtol=0.2)


def test_rounding_floor_is_accurate_on_an_ill_conditioned_design():
    # A column with a large offset and a small spread: D'D has the square of the
    # design's condition (about 1e16 here), and its inverse is wrong in the second
    # digit (with a little more, in sign); the floor comes from the triangular factor.
    rng = np.random.default_rng(7)
    n = 200
    for spread in (1.0, 1e-7):
        x = 1.0 + spread * rng.normal(size=n)
        # Data of size 1 (y = 0, b = (1, 0)); the inverse Gram diagonal of (1, x) in
        # closed form from the centred spread: (mean x^2, 1) / (n var x).
        floor = exact_fit_floor(np.zeros(n), np.column_stack([np.ones(n), x]), [1.0, 0.0])
        var = np.mean((x - x.mean()) ** 2)
        exact = _covariance.ROUNDING * np.sqrt(np.array([np.mean(x * x), 1.0]) / (n * var))
        np.testing.assert_allclose(floor, exact, rtol=1e-6)


def _separated(seed=6):
    # A regressor that varies in one informative group only, where it orders that
    # group's one above its zeros: its coefficient runs off to infinity.
    y, X, g = _binary(seed, groups=120)
    x2 = np.zeros(len(y))
    rows = np.flatnonzero(g == g[0])
    y[rows] = [1.0, 0.0, 0.0, 0.0]
    x2[rows] = [1.0, 0.0, 0.2, -0.3]
    return y, np.column_stack((X[:, 0], x2)), g


@pytest.mark.parametrize("method", ["full", "pairwise"])
def test_separated_outcomes_name_the_diverging_coefficient(method):
    y, X, g = _separated()
    with pytest.warns(SeparationWarning, match="along x2"):
        res = ConditionalLogit(y, X, g, method=method).fit()
    assert not res.converged and res.separated == ["x2"]
    assert np.isnan(res.bse[1]) and np.isnan(res.tvalues[1]) and np.isnan(res.pvalues[1])
    assert np.isfinite(res.bse[0]) and res.bse[0] > 0
    # Overlapping outcomes are not flagged.
    y, X, g = _binary(7)
    with warnings.catch_warnings():
        warnings.simplefilter("error", SeparationWarning)
        res = ConditionalLogit(y, X, g, method=method).fit()
    assert res.converged and res.separated == []


def test_every_coefficient_of_a_fully_separated_sample_is_named():
    rng = np.random.default_rng(8)
    X = rng.standard_normal((60, 2))
    g = np.repeat(np.arange(20), 3)
    y = np.zeros(60)
    for grp in range(20):
        rows = np.flatnonzero(g == grp)
        y[rows[np.argmax(X[rows] @ [1.0, 1.0])]] = 1.0
    with pytest.warns(SeparationWarning, match="along x1, x2"):
        res = ConditionalLogit(y, X, g).fit()
    assert not res.converged and np.all(np.isnan(res.bse))


@pytest.mark.parametrize("fit", [
    lambda y, X, g, **kw: PanelCensored(y, X, g).fit(**kw),
    lambda y, X, g, **kw: PanelCensored(y, X, g, loss="lad").fit(**kw),
    lambda y, X, g, **kw: ConditionalLogit((y > 1).astype(float), X, g).fit(
        cov_type="cluster", **kw),
], ids=["panel-ls", "panel-lad", "clogit"])
def test_clustered_covariances_take_the_small_sample_rules(fit):
    y, X, g = _panel(units=12)
    with pytest.warns(FewClustersWarning, match=f"fewer than {FEW_CLUSTERS}"):
        on = fit(y, X, g)
    with pytest.warns(FewClustersWarning):
        off = fit(y, X, g, small_sample=False)
    G = on.n_groups
    np.testing.assert_allclose(np.asarray(on.cov_params()),
                               np.asarray(off.cov_params()) * G / (G - 1), rtol=1e-12)
    assert on.df == G - 1 and off.df is None
    from scipy import stats
    np.testing.assert_allclose(on.pvalues, 2 * stats.t(G - 1).sf(np.abs(on.tvalues)))
    text = str(on.summary())
    assert "G/(G-1)" in text and f"Student t, {G - 1} df" in text
    assert "normal" in str(off.summary())


@pytest.mark.parametrize("model, bad", [
    (lambda: QuantReg(*simulate.linear(n=50)[:2]), "cluster"),
    (lambda: PanelCensored(*_panel(units=40)), "iid"),
    (lambda: ConditionalLogit(*_binary(groups=40)), "iid"),
    (lambda: CLAD(*_cross()), "model"),
])
def test_a_covariance_that_does_not_apply_is_refused(model, bad):
    with pytest.raises(ValueError, match="'cov_type' must be one of"):
        model().fit(cov_type=bad)


@pytest.mark.parametrize("cov_type, other", [("robust", "sandwich"), ("iid", "iid")])
def test_quantreg_covariance_names_and_their_old_spellings(cov_type, other):
    y, X = simulate.linear(n=200, seed=9)[:2]
    a, b = QuantReg(y, X).fit(cov_type=cov_type), QuantReg(y, X).fit(cov_type=other)
    np.testing.assert_array_equal(a.bse, b.bse)


@pytest.mark.parametrize("loss", ["ls", "lad"])
def test_pair_scores_sum_to_the_exports_group_scores(loss):
    # Away from pairs at a zero residual difference, the pair scores of the covariance
    # are those of tavcalv: their group sums give its outer product.
    y, X, g = _panel(units=60)
    m = PanelCensored(y, X, g, loss=loss)
    b = np.array([0.9, -0.4])
    s = within_pair_scores(m.y, m.X, b, m.left, m.right, censored_pair_slope(loss))
    v = pair_score_outer(s, m.left, m.right, group_index(m.groups)[m.left],
                         len(m.groups), len(m.y))
    want = lib.tavcalv(m.y, m.X @ b, m.X, m.groups, 1 if loss == "ls" else 2).score_outer
    np.testing.assert_allclose(v["cluster"], want, rtol=1e-12)


def test_pairwise_sign_scores_give_the_exports_outer_product():
    y, X = _cross()
    X = np.ascontiguousarray(X[:, 1:])
    xb = X @ np.array([0.9, -1.1])
    s = pair_sign_scores(y, xb, X)
    want = lib.tavpo1_v(y, xb, X, np.full(2, 0.1)).V
    np.testing.assert_allclose(4.0 * (s.T @ s) / len(y), want, rtol=1e-12)


def test_a_robust_covariance_from_two_observation_groups_is_the_clustered_one():
    y, X, g = _panel(units=80)
    keep = np.isin(np.arange(len(y)) % 4, (0, 1))
    m = PanelCensored(y[keep], X[keep], g[keep])
    a, b = m.fit(cov_type="robust"), m.fit(small_sample=False)
    np.testing.assert_allclose(np.asarray(a.cov_params()), np.asarray(b.cov_params()),
                               rtol=1e-10)


@pytest.mark.slow
def test_few_cluster_coverage_with_the_small_sample_correction():
    # Over 400 simulated panels of 10 groups the 95% intervals cover the truth in about
    # 90% of the samples with G/(G-1) and t(G-1) (1000 samples: 90.1%), against about
    # 85% without (84.8%): the correction takes most, not all, of the shortfall.
    hits = {True: [], False: []}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FewClustersWarning)
        for rep in range(400):
            d = simulate.censored_panel(n_units=10, periods=8, seed=1000 + rep)
            m = PanelCensored(d.y, d.X, d.groups)
            for on in (True, False):
                ci = np.asarray(m.fit(small_sample=on).conf_int())
                hits[on].append(ci[0, 0] <= d.beta[0] <= ci[0, 1])
    assert 0.87 <= np.mean(hits[True]) <= 0.98
    assert np.mean(hits[True]) >= np.mean(hits[False]) + 0.03


@pytest.mark.slow
def test_panel_robust_standard_errors_match_the_spread_of_the_estimates():
    # Observations independent given the fixed effects: the independent-observations
    # form is sound (300 panels of 100 x 5: mean SE / spread 1.02 and 1.01).
    est, se = [], []
    for rep in range(200):
        d = simulate.censored_panel(n_units=100, periods=5, seed=500 + rep)
        res = PanelCensored(d.y, d.X, d.groups).fit(cov_type="robust")
        est.append(res.params)
        se.append(res.bse)
    np.testing.assert_allclose(np.mean(se, axis=0), np.std(est, axis=0, ddof=1), rtol=0.12)
