"""The product-limit estimate: the empirical distribution without censoring, the product
over risk sets with it, Greenwood's standard errors, the partial moments."""
import shutil
import subprocess

import numpy as np
import pytest

from tavkit.productlimit import ProductLimit

# Eight durations with ties of events and censorings at 2 and 4, the longest censored.
T8 = np.array([3.0, 1.0, 2.0, 2.0, 5.0, 4.0, 4.0, 6.0])
E8 = np.array([1.0, 1.0, 0.0, 1.0, 1.0, 0.0, 1.0, 0.0])


def risk_set_product(t, e):
    """S at each distinct time: the product over event times u <= time of 1 - d/r, with
    r the durations >= u (censored ones at risk at their own time)."""
    times = np.unique(t)
    out, s = [], 1.0
    for u in times:
        r = np.sum(t >= u)
        d = np.sum((t == u) & (e == 1))
        s *= 1.0 - d / r
        out.append(s)
    return times, np.array(out)


def test_without_censoring_it_is_the_empirical_distribution():
    rng = np.random.default_rng(3)
    t = rng.integers(0, 15, size=40).astype(float)  # many ties
    r = ProductLimit(t).fit()
    ecdf = np.array([np.mean(t <= u) for u in r.time])
    np.testing.assert_allclose(r.distribution, ecdf, rtol=0, atol=1e-14)
    np.testing.assert_allclose(r.mass, np.full(40, 1 / 40), rtol=1e-13)
    assert r.mean == pytest.approx(t.mean(), rel=1e-13)
    assert r.survival[-1] == 0.0


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_with_censoring_it_is_the_product_over_risk_sets(seed):
    rng = np.random.default_rng(seed)
    t = rng.integers(1, 12, size=60).astype(float)
    e = (rng.uniform(size=60) < 0.6).astype(float)
    r = ProductLimit(t, e).fit()
    times, s = risk_set_product(t, e)
    np.testing.assert_array_equal(r.time, times)
    np.testing.assert_allclose(r.survival, s, rtol=1e-12, atol=1e-15)
    assert np.all(r.at_risk == [np.sum(t >= u) for u in times])
    # The masses are the jumps of the curve, and the rest sits on the longest duration.
    jumps = -np.diff(np.r_[1.0, s])
    by_time = np.array([r.mass[r.sorted_time == u].sum() for u in times])
    np.testing.assert_allclose(by_time[:-1], jumps[:-1], atol=1e-15)
    assert r.mass.sum() == pytest.approx(1.0, abs=1e-14)
    assert np.all(r.mass[np.isin(r.sorted_time, t[e == 0]) & (r.mass > 0)] >= 0)


def test_greenwood_standard_errors_against_a_hand_computation():
    r = ProductLimit(T8, E8).fit()
    ev = r.n_events > 0
    # time at risk events   S                          sum d/(r(r-d))
    #  1      8      1     7/8                          1/56
    #  2      7      1     7/8 * 6/7 = 3/4              1/56 + 1/42
    #  3      5      1     3/4 * 4/5 = 3/5              ... + 1/20
    #  4      4      1     3/5 * 3/4 = 9/20             ... + 1/12
    #  5      2      1     9/20 * 1/2 = 9/40            ... + 1/2
    s = np.array([7 / 8, 3 / 4, 3 / 5, 9 / 20, 9 / 40])
    g = np.cumsum([1 / 56, 1 / 42, 1 / 20, 1 / 12, 1 / 2])
    np.testing.assert_allclose(r.survival[ev], s, rtol=1e-15)
    np.testing.assert_allclose(r.std_err[ev], s * np.sqrt(g), rtol=1e-14)
    np.testing.assert_array_equal(r.at_risk[ev], [8, 7, 5, 4, 2])
    # The censored longest duration keeps the curve at 9/40 and carries that mass.
    assert r.survival[-1] == pytest.approx(9 / 40, rel=1e-15)
    assert r.mass[-1] == pytest.approx(9 / 40, rel=1e-15)
    assert r.median == 4.0
    lo, hi = np.exp(np.log(s) - 1.959963984540054 * np.sqrt(g)), 1.0
    np.testing.assert_allclose(r.lower[ev], lo, rtol=1e-12)
    assert np.all(r.upper[ev] == hi)


def test_partial_moments_are_sums_over_the_masses():
    rng = np.random.default_rng(5)
    t = np.round(rng.exponential(2.0, size=25), 1)
    e = (rng.uniform(size=25) < 0.7).astype(float)
    r = ProductLimit(t, e).fit()
    # More points than observations, some at sample points (>= includes them).
    s = np.r_[np.linspace(-1, 12, 30), t[:5]]
    pm = r.partial_moments(s)
    tk, p = r.sorted_time, r.mass
    np.testing.assert_allclose(pm.upper_moment, [np.sum(tk * p * (tk >= v)) for v in s],
                               rtol=1e-12, atol=1e-15)
    np.testing.assert_allclose(pm.prob_at_least, [np.sum(p * (tk >= v)) for v in s],
                               rtol=1e-12, atol=1e-15)
    np.testing.assert_allclose(pm.shortfall, [np.sum((v - tk) * p * (tk < v)) for v in s],
                               rtol=1e-12, atol=1e-15)
    np.testing.assert_allclose(r.survival_at(r.time), r.survival, rtol=0)
    assert r.survival_at(t.min() - 1)[0] == 1.0


@pytest.mark.parametrize("kwargs,match", [
    ({"t": [1.0, 2.0, np.nan], "event": [1, 1, 1]}, "'t' must be finite"),
    ({"t": [1.0, 2.0, 3.0], "event": [1, 2, 0]}, "'event' must be 0"),
    ({"t": [1.0, 2.0, 3.0], "event": [1, 0.5, 0]}, "'event' must be 0"),
    ({"t": [1.0, 2.0, 3.0], "event": [1, 0]}, "'event' has 2 rows"),
    ({"t": [1.0], "event": [1]}, "'t' must hold at least two"),
])
def test_bad_input_is_refused_naming_the_argument(kwargs, match):
    with pytest.raises(ValueError, match=match):
        ProductLimit(**kwargs)


def test_fit_options_are_checked_and_inputs_left_alone():
    t, e = T8.copy(), E8.copy()
    m = ProductLimit(t, e.astype(bool))
    with pytest.raises(ValueError, match="'conf_type'"):
        m.fit(conf_type="arcsine")
    with pytest.raises(ValueError, match="'alpha'"):
        m.fit(alpha=1.5)
    for kind in ("log", "log-log", "plain"):
        r = m.fit(conf_type=kind)
        ok = r.n_events > 0
        assert np.all((r.lower[ok] <= r.survival[ok]) & (r.survival[ok] <= r.upper[ok]))
    np.testing.assert_array_equal(t, T8)
    np.testing.assert_array_equal(e, E8)
    assert "Greenwood" in str(r.summary())


@pytest.mark.skipif(shutil.which("Rscript") is None, reason="R is not installed")
@pytest.mark.parametrize("conf_type", ["log", "log-log", "plain"])
def test_same_table_as_r_survival(conf_type):
    rng = np.random.default_rng(11)
    t = np.round(rng.weibull(1.5, size=50) * 3, 1)
    e = (rng.uniform(size=50) < 0.75).astype(int)
    script = ("suppressMessages(library(survival)); t <- c({}); e <- c({}); "
              "s <- summary(survfit(Surv(t, e) ~ 1, conf.type='{}')); "
              "write.table(cbind(s$time, s$n.risk, s$surv, s$std.err, s$lower, s$upper), "
              "row.names=FALSE, col.names=FALSE)").format(
        ",".join(map(repr, t.tolist())), ",".join(map(str, e.tolist())), conf_type)
    try:
        out = subprocess.run(["Rscript", "-e", script], capture_output=True, text=True,
                             timeout=60, check=True).stdout
    except subprocess.CalledProcessError:
        pytest.skip("R's survival package is not available")
    ref = np.loadtxt([line.replace("NA", "nan") for line in out.splitlines()])
    r = ProductLimit(t, e).fit(conf_type=conf_type)
    ev = r.n_events > 0
    np.testing.assert_allclose(r.time[ev], ref[:, 0], rtol=1e-12)
    np.testing.assert_array_equal(r.at_risk[ev], ref[:, 1])
    for got, col in ((r.survival, 2), (r.std_err, 3), (r.lower, 4), (r.upper, 5)):
        np.testing.assert_allclose(got[ev], ref[:, col], rtol=1e-6, atol=1e-12)


@pytest.mark.slow
def test_monte_carlo_of_the_curve_and_its_greenwood_errors():
    """Weibull durations censored by independent uniform times: at three times the
    estimate centres on the true survival, Greenwood's errors match its spread and the
    log-scale intervals cover."""
    rng = np.random.default_rng(30)
    n, reps = 300, 1000
    at = np.array([3.0, 8.0, 14.0])
    truth = np.exp(-(at / 10.0) ** 1.5)
    est, se, cover = [], [], []
    for _ in range(reps):
        t = rng.weibull(1.5, n) * 10.0
        c = rng.uniform(0.0, 25.0, n)
        r = ProductLimit(np.minimum(t, c), (t <= c).astype(float)).fit()
        i = np.searchsorted(r.time, at, side="right") - 1
        est.append(r.survival[i])
        se.append(r.std_err[i])
        cover.append((r.lower[i] <= truth) & (truth <= r.upper[i]))
    est, se = np.array(est), np.array(se)
    bias = est.mean(axis=0) - truth
    ratio = se.mean(axis=0) / est.std(axis=0, ddof=1)
    cover = np.mean(cover, axis=0)
    print(f"\nS at {at}: truth {truth}, bias {bias}, SE/spread {ratio}, coverage {cover}")
    assert np.all(np.abs(bias) < 0.01)
    assert np.all(np.abs(ratio - 1) < 0.1)
    assert np.all((cover >= 0.93) & (cover <= 0.97))
