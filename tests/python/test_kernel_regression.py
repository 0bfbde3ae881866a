"""Kernel regression: leave-one-out fits against a plain loop, the cross-validated
bandwidth against its criterion and against statsmodels, bands, bad input."""
import numpy as np
import pytest

from tavkit.exceptions import ConvergenceWarning
from tavkit import kernreg
from tavkit.kernreg import KernelRegression

PROFILES = {
    "biweight": lambda d: np.where(d < 1, (1 - d) ** 2, 0.0),
    "epanechnikov": lambda d: np.where(d < 1, 1 - d, 0.0),
    "normal": lambda d: np.where(d < 20, np.exp(-d / 2), 0.0),
}


def sample(n=400, seed=2):
    rng = np.random.default_rng(seed)
    X = rng.uniform(-2, 2, size=(n, 2))
    y = np.sin(2 * X[:, 0]) + 0.5 * X[:, 1] ** 2 + 0.3 * rng.normal(size=n)
    return y, X


def brute_weights(X, Z, h, kernel):
    d = (((Z[:, None, :] - X[None, :, :]) / h) ** 2).sum(axis=2)
    return PROFILES[kernel](d)


@pytest.mark.parametrize("kernel", sorted(PROFILES))
def test_leave_one_out_fits_equal_a_plain_loop(kernel):
    rng = np.random.default_rng(7)
    X = rng.normal(size=(30, 2))
    X[0] = [8.0, 8.0]  # no neighbour at this bandwidth under any kernel
    y = rng.normal(size=30)
    h = np.array([0.7, 1.1])
    m = KernelRegression(y, X, bandwidth=h, kernel=kernel)
    want = np.empty(30)
    for i in range(30):
        w = PROFILES[kernel]((((X[i] - X) / h) ** 2).sum(axis=1))
        w[i] = 0.0
        want[i] = np.sum(w * y) / np.sum(w) if np.sum(w) > 0 else np.nan
    got = m.loo_fit(h)
    np.testing.assert_allclose(got, want, rtol=1e-12, atol=1e-14)
    assert np.isnan(got[0])
    # The criterion predicts the isolated observation by the mean of the others.
    e = np.where(np.isnan(want), y - (y.sum() - y) / 29, y - want)
    assert m.cv(h) == pytest.approx(np.mean(e ** 2), rel=1e-12)
    r = m.fit()
    w = brute_weights(X, X, h, kernel)
    np.testing.assert_allclose(r.fittedvalues, w @ y / w.sum(axis=1), rtol=1e-12)
    np.testing.assert_allclose(r.leverage, 1 / w.sum(axis=1), rtol=1e-12)
    Z = np.array([[0.1, -0.2], [30.0, 0.0]])
    wz = brute_weights(X, Z, h, kernel)
    np.testing.assert_allclose(r.predict(Z)[:1], wz[0] @ y / wz[0].sum(), rtol=1e-12)
    assert np.isnan(r.predict(Z)[1])


@pytest.mark.parametrize("kernel", ["normal", "epanechnikov"])
def test_the_chosen_bandwidth_minimises_the_criterion(kernel):
    y, X = sample()
    m = KernelRegression(y, X, kernel=kernel)
    r = m.fit()
    assert r.converged and not r.at_bound.any()
    assert r.cv == pytest.approx(m.cv(r.bandwidth), rel=1e-15)
    for a in (0.9, 0.98, 0.995, 1.0, 1.005, 1.02, 1.1):
        for b in (0.9, 0.98, 0.995, 1.0, 1.005, 1.02, 1.1):
            assert m.cv(r.bandwidth * [a, b]) >= r.cv * (1 - 1e-12), (a, b)


def test_same_bandwidth_as_statsmodels():
    kr = pytest.importorskip("statsmodels.nonparametric.kernel_regression")
    # The criterion tells bandwidths apart to about 1e-3 only (the normal kernel's
    # cut-off puts jumps into it, and statsmodels stops its own search about as
    # coarsely): a sample whose criterion is well curved at its minimum.
    y, X = sample(n=400, seed=5)
    m = KernelRegression(y, X, kernel="normal")
    ours = m.fit().bandwidth
    theirs = kr.KernelReg(y, X, var_type="cc", reg_type="lc", bw="cv_ls",
                          ckertype="gaussian").bw
    np.testing.assert_allclose(ours, theirs, rtol=1e-3)
    assert m.cv(ours) <= m.cv(theirs) * (1 + 1e-6)


def test_scaling_the_data_scales_the_bandwidth():
    y, X = sample(n=250, seed=5)
    r = KernelRegression(y, X).fit()
    r2 = KernelRegression(3.0 * y, X * [10.0, 0.1]).fit()
    np.testing.assert_allclose(r2.bandwidth, r.bandwidth * [10.0, 0.1], rtol=1e-5)
    # The search is equivariant up to rounding, which the criterion's jumps can
    # amplify: the bandwidths agree to 1e-5, the fits to 1e-4 of the scale of y.
    np.testing.assert_allclose(r2.fittedvalues, 3.0 * r.fittedvalues, rtol=0,
                               atol=1e-4 * np.std(3.0 * y))


def test_an_irrelevant_regressor_is_smoothed_out_and_reported():
    rng = np.random.default_rng(0)
    X = rng.uniform(size=(300, 2))
    y = np.cos(3 * X[:, 0]) + 0.3 * rng.normal(size=300)
    m = KernelRegression(y, X)
    # The criterion falls ever more slowly as the second bandwidth grows: its infimum
    # is at the bound of the search.
    values = [m.cv([0.02, h]) for h in (1.0, 10.0, 100.0)]
    assert values[0] > values[1] > values[2]
    with pytest.warns(ConvergenceWarning, match="bandwidth of x2 is at a bound"):
        r = m.fit()
    assert r.at_bound.tolist() == [False, True]
    assert r.smoothed_out.tolist() == [False, True]
    assert r.bandwidth[1] == pytest.approx(kernreg.SEARCH_RANGE * m.rule_of_thumb()[1],
                                           rel=1e-9)
    assert "at a bound" in str(r.summary())


def test_bands_use_the_sum_of_squared_weights():
    y, X = sample(n=200, seed=6)
    h = np.array([0.4, 0.6])
    Z = np.array([[0.0, 0.0], [1.0, -1.0], [-1.5, 1.5]])
    for kernel in ("normal", "epanechnikov"):
        r = KernelRegression(y, X, bandwidth=h, kernel=kernel).fit()
        e2 = (y - r.loo_fittedvalues) ** 2
        w = brute_weights(X, Z, h, kernel)
        s2 = w @ e2 / w.sum(axis=1)
        se = np.sqrt(s2 * (w ** 2).sum(axis=1)) / w.sum(axis=1)
        b = r.band(Z)
        # The normal kernel's squared weights are cut off at d = 10 rather than 20.
        np.testing.assert_allclose(b.se, se, rtol=1e-12 if kernel != "normal" else 1e-4)
        np.testing.assert_allclose(b.upper - b.fit, 1.959963984540054 * b.se, rtol=1e-12)
    with pytest.raises(ValueError, match="no pointwise standard errors"):
        KernelRegression(y, X, bandwidth=h, kernel="biweight").fit().band(Z)


def test_conditional_ranks_with_a_wide_bandwidth_are_the_sample_ranks():
    rng = np.random.default_rng(9)
    x = rng.uniform(size=40)
    y = np.round(rng.normal(size=40), 1)  # ties count half
    r = KernelRegression(y, x, bandwidth=1e4).fit()
    ranks, slope = r.conditional_ranks()
    below = (y[:, None] > y[None, :]).sum(axis=1)
    ties = (y[:, None] == y[None, :]).sum(axis=1) - 1
    np.testing.assert_allclose(ranks, (below + ties / 2) / 39, rtol=1e-8)
    assert np.all(np.abs(slope) < 1e-6)
    with pytest.raises(ValueError, match="single regressor"):
        KernelRegression(y, np.column_stack((x, x ** 2)), bandwidth=1.0).fit() \
            .conditional_ranks()


Y3, X3 = [1.0, 2.0, 3.0], [[1.0], [2.0], [3.0]]


@pytest.mark.parametrize("args,kwargs,match", [
    (([1.0, np.inf, 2.0], X3), {}, "'y' must be finite"),
    ((Y3, [[1.0], [np.nan], [3.0]]), {}, "'X' must be finite"),
    ((Y3, [[1.0], [2.0]]), {}, "'X' has 2 rows"),
    (([1.0], [[1.0]]), {}, "at least two"),
    ((Y3, [[1.0, 5.0], [2.0, 5.0], [3.0, 5.0]]), {}, "'x2' of 'X' is constant"),
    ((Y3, X3), {"bandwidth": 0.0}, "'bandwidth' must be pos"),
    ((Y3, X3), {"bandwidth": -1.0}, "'bandwidth' must be pos"),
    ((Y3, X3), {"bandwidth": [1.0, 2.0]}, "'bandwidth' must hold 1"),
    ((Y3, X3), {"bandwidth": "silverman"}, "'bandwidth' must be"),
    ((Y3, X3), {"kernel": "cosine"}, "'kernel' must be one"),
])
def test_bad_input_is_refused_naming_the_argument(args, kwargs, match):
    with pytest.raises(ValueError, match=match):
        KernelRegression(*args, **kwargs)


def test_points_of_the_wrong_width_are_refused_and_inputs_kept():
    y, X = sample(n=50)
    y0, X0 = y.copy(), X.copy()
    r = KernelRegression(y, X, bandwidth=0.5).fit()
    for bad in (np.zeros((3, 3)), np.zeros(4)):
        with pytest.raises(ValueError, match="'points' must have 2 columns"):
            r.predict(bad)
    with pytest.raises(ValueError, match="'points' must be finite"):
        r.predict([[0.0, np.nan]])
    np.testing.assert_array_equal(y, y0)
    np.testing.assert_array_equal(X, X0)


@pytest.mark.slow
def test_standard_errors_match_the_spread_over_samples():
    """At fixed bandwidths and a fixed design the band's SE is the spread of the fit
    over samples of the errors (heteroskedastic ones)."""
    rng = np.random.default_rng(10)
    h = np.array([0.2, 0.3])
    Z = np.array([[0.0, 0.0], [1.0, 1.0]])
    X = rng.uniform(-2, 2, size=(1000, 2))
    fits, ses = [], []
    for _ in range(300):
        y = np.sin(2 * X[:, 0]) + 0.5 * X[:, 1] ** 2 + (0.2 + 0.2 * X[:, 0] ** 2) \
            * rng.normal(size=1000)
        b = KernelRegression(y, X, bandwidth=h).fit().band(Z)
        fits.append(b.fit)
        ses.append(b.se)
    ratio = np.mean(ses, axis=0) / np.std(fits, axis=0, ddof=1)
    print(f"\nband SE / spread of the fit at (0, 0) and (1, 1): {ratio}")
    assert np.all(np.abs(ratio - 1) < 0.15), ratio


@pytest.mark.slow
def test_cross_validated_fits_recover_the_regression():
    """The cross-validated fit converges to the truth: its mean squared error over an
    interior grid falls faster than 1/sqrt(n) from n = 250 to n = 2000 (the rate is
    n^(-2/3) for two regressors), and the chosen bandwidths shrink."""
    rng = np.random.default_rng(12)
    g = np.linspace(-1.5, 1.5, 7)
    Z = np.array([[a, b] for a in g for b in g])
    truth = np.sin(2 * Z[:, 0]) + 0.5 * Z[:, 1] ** 2
    mse, bw = {}, {}
    for n in (250, 2000):
        errs, hs = [], []
        for _ in range(20):
            X = rng.uniform(-2, 2, size=(n, 2))
            y = np.sin(2 * X[:, 0]) + 0.5 * X[:, 1] ** 2 + 0.3 * rng.normal(size=n)
            r = KernelRegression(y, X).fit()
            assert r.converged and not r.at_bound.any()
            errs.append(np.mean((r.predict(Z) - truth) ** 2))
            hs.append(r.bandwidth)
        mse[n], bw[n] = np.mean(errs), np.median(hs, axis=0)
    print(f"\nmean squared error on the grid: {mse}; median bandwidths {bw}")
    assert mse[2000] < mse[250] / np.sqrt(8)
    assert np.all(bw[2000] < 0.8 * bw[250])
