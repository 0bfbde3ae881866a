"""Quantile regression and censored LAD: the exact optimum, recovery of the truth, and
the selection fixed point of the iterative algorithm."""
import warnings

import numpy as np
import pytest
from scipy import optimize, stats

from tavkit import CLAD, QuantReg, lib, simulate
from tavkit._covariance import hall_sheather, quantile_cov
from tavkit._lad import check_loss, solve_lad
from tavkit.exceptions import ConvergenceWarning


def linprog_quantile(y, X, q):
    """min sum q u+ + (1 - q) u-  s.t.  X b + u+ - u- = y, u >= 0, by scipy's HiGHS."""
    n, k = X.shape
    c = np.concatenate((np.zeros(2 * k), q * np.ones(n), (1 - q) * np.ones(n)))
    a = np.hstack((X, -X, np.eye(n), -np.eye(n)))
    res = optimize.linprog(c, A_eq=a, b_eq=y, bounds=(0, None), method="highs")
    assert res.status == 0
    return res.fun


@pytest.mark.parametrize("q,seed,n", [(0.5, 1, 60), (0.25, 2, 80), (0.9, 3, 50), (0.5, 4, 7)])
def test_quantreg_reaches_the_linear_programming_optimum(q, seed, n):
    d = simulate.linear(n=n, seed=seed, heteroskedastic=True)
    res = QuantReg(d.y, d.X, q=q).fit()
    assert res.converged
    best = linprog_quantile(d.y, d.X, q)
    assert res.objective == pytest.approx(best, rel=1e-9, abs=1e-9)
    assert res.objective == pytest.approx(check_loss(d.y - d.X @ res.params, q), rel=1e-12)


def test_quantreg_recovers_the_truth_and_reports_the_exit():
    d = simulate.linear(n=2000, seed=7, heteroskedastic=True)
    for cov in ("sandwich", "iid"):
        res = QuantReg(d.y, d.X, q=0.5).fit(cov_type=cov)
        z = (res.params - d.beta) / res.bse
        assert np.all(np.abs(z) < 4), (cov, res.params, res.bse)
    assert res.exit in ("unique optimum", "optimum, may not be unique")
    assert res.info["Rank"] == 3


def test_quantreg_sandwich_tracks_heteroskedasticity():
    # Errors scaled by 1 + |x1|/2: the sandwich standard error of the x1 slope exceeds
    # the iid one, which assumes one error density for every row.
    d = simulate.linear(n=3000, seed=11, heteroskedastic=True)
    m = QuantReg(d.y, d.X)
    sand, iid = m.fit().bse, m.fit(cov_type="iid").bse
    assert sand[1] > 1.05 * iid[1]


def test_collinear_column_is_reported_as_not_unique():
    d = simulate.linear(n=50, seed=5)
    X = np.column_stack((d.X, d.X[:, 1]))
    fit = solve_lad(d.y, X, 0.5)
    assert fit.rank == 3 and fit.code == 1 and fit.exit == "optimum, may not be unique"


@pytest.mark.parametrize("kwargs,error,match", [
    ({"q": 1.0}, ValueError, "q must lie strictly between 0 and 1"),
    ({"q": 0.0}, ValueError, "q must lie strictly between 0 and 1"),
    ({"X": np.ones((4, 2))}, ValueError, "'X' has 4 rows, the outcome has 5"),
    ({"y": np.array([1.0, np.nan, 2, 3, 4])}, ValueError, "'y' must be finite"),
    ({"y": ["a", "b", "c", "d", "e"]}, TypeError, "'y' must be numeric"),
])
def test_quantreg_rejects_bad_input(kwargs, error, match):
    args = {"y": np.arange(5.0), "X": np.ones((5, 1)), "q": 0.5}
    args.update(kwargs)
    with pytest.raises(error, match=match):
        QuantReg(**args)


@pytest.mark.parametrize("model", [QuantReg, CLAD])
def test_collinear_regressors_are_rejected(model):
    # A repeated column leaves its coefficients unidentified: no standard errors exist.
    d = simulate.linear(n=40, seed=6)
    X = np.column_stack((d.X, 2.0 * d.X[:, 1]))
    with pytest.raises(ValueError, match=r"'X' has rank 3 with 4 columns"):
        model(np.abs(d.y), X)


@pytest.mark.parametrize("resid,finite", [
    # Only the row with a zero residual lies inside the band: its x alone cannot
    # estimate a 2-by-2 density-weighted matrix.
    (np.array([1.0, 0.0, 2.0, 1.0]), False),
    (np.array([0.1, 0.0, -0.2, 1.0]), True),
])
def test_sandwich_needs_the_rows_inside_the_band_to_span_the_regressors(resid, finite):
    X = np.column_stack((np.ones(4), [0.5, 1.5, 0.1, 0.2]))
    cov, c = quantile_cov(X, resid, 0.5)
    assert c > 0
    if finite:
        assert np.allclose(cov, cov.T) and np.all(np.linalg.eigvalsh(cov) > 0)
    else:
        assert np.all(np.isnan(cov))


def test_hall_sheather_bandwidth_stays_inside_the_unit_interval():
    for n in (5, 50, 5000):
        for q in (0.01, 0.1, 0.5, 0.99):
            h = hall_sheather(n, q)
            assert 0 < q - h and q + h < 1
    assert hall_sheather(1000, 0.5) < hall_sheather(100, 0.5)


def test_clad_recovers_the_truth():
    d = simulate.censored_cross_section(n=1500, beta=(0.5, 1.0, -1.0), censored=0.35,
                                        seed=21, errors="laplace")
    res = CLAD(d.y, d.X).fit()
    assert res.converged
    z = (res.params - d.beta) / res.bse
    assert np.all(np.abs(z) < 4), (res.params, res.bse, d.beta)


def test_clad_standard_errors_approach_the_asymptotic_ones():
    # Normal errors: the asymptotic covariance is (X+'X+)^-1 / (4 phi(0)^2), X+ the rows
    # with a positive true index. Censored residuals counted as errors near the bound
    # put the intercept's standard error some 40% below it at any sample size.
    d = simulate.censored_cross_section(n=60000, censored=0.4, seed=26)
    res = CLAD(d.y, d.X).fit()
    xp = d.X[d.X @ d.beta > 0]
    asymptotic = np.sqrt(np.diag(np.linalg.inv(xp.T @ xp))) / (2.0 * stats.norm.pdf(0.0))
    np.testing.assert_allclose(res.bse, asymptotic, rtol=0.08)


@pytest.mark.slow
def test_clad_standard_errors_match_the_spread_of_the_estimates():
    est, se = [], []
    for r in range(150):
        d = simulate.censored_cross_section(n=3000, censored=0.4, seed=3000 + r)
        res = CLAD(d.y, d.X).fit()
        est.append(res.params)
        se.append(res.bse)
    np.testing.assert_allclose(np.mean(se, axis=0), np.std(est, axis=0, ddof=1), rtol=0.15)


@pytest.mark.parametrize("seed", [22, 24, 25])
def test_clad_is_a_fixed_point_of_its_selection_or_lower(seed):
    # An estimate of the iteration is the median regression on the rows it selected,
    # those its index makes positive, unless it ended in a cycle or the line searches
    # found a lower point; converged in all cases, since no edge leads lower.
    d = simulate.censored_cross_section(n=400, seed=seed)
    res = CLAD(d.y, d.X).fit()
    assert res.converged
    b, rows = res.params, res.selected_rows
    xb = d.X @ b
    assert np.array_equal(rows, xb > 1e-10 * (np.abs(d.X) @ np.abs(b)))
    assert res.objective == pytest.approx(np.sum(np.abs(d.y - np.maximum(0, xb))), rel=1e-12)
    again = solve_lad(d.y[rows], np.ascontiguousarray(d.X[rows]), 0.5)
    fixed = check_loss(d.y[rows] - d.X[rows] @ again.params, 0.5) == pytest.approx(
        check_loss(d.y[rows] - d.X[rows] @ b, 0.5), rel=1e-12)
    assert fixed or res.start == "local search" or res.cycle


def _heavy_tails(seed):
    # Censored regressions with t(2) errors, of random size, regressors and intercept.
    rng = np.random.default_rng(seed)
    n, k = int(rng.choice([30, 60, 200])), int(rng.choice([2, 4]))
    X = np.column_stack([np.ones(n), rng.normal(size=(n, k - 1))])
    b = rng.normal(size=k)
    b[0] = rng.choice([-1.0, 0.0, 0.5])
    return np.maximum(0.0, X @ b + rng.standard_t(2, size=n)), X


def test_clad_cut_off_by_max_iter_is_not_converged():
    # Censored heavy-tailed data where one pass of the iteration, completed by the line
    # searches, ends at a local minimum above the one the full iteration reaches (the
    # objective is not convex): a fit stopped by max_iter before its selection settled
    # is not converged, whatever the line searches confirm.
    y, X = _heavy_tails(0)
    full = CLAD(y, X).fit()
    with pytest.warns(ConvergenceWarning, match="max_iter = 1 before its selection"):
        short = CLAD(y, X).fit(max_iter=1)
    assert full.converged and not short.converged
    assert short.objective > full.objective


def test_clad_whose_first_fit_is_its_fixed_point_converges_in_one_iteration():
    # Nothing censored: the median regression selects every row and is its own fixed
    # point, which the one iteration allowed can confirm without a second fit.
    d = simulate.linear(n=200, seed=8)
    y = d.y - d.y.min() + 1.0
    one = CLAD(y, d.X).fit(max_iter=1)
    full = CLAD(y, d.X).fit()
    assert one.converged and full.converged
    np.testing.assert_array_equal(one.params, full.params)


@pytest.mark.parametrize("max_iter", [1, 100])
def test_clad_with_no_positive_index_is_refused_at_any_iteration_limit(max_iter):
    # Mostly censored data whose fits drive every index to zero or below: the same
    # refusal whether the iteration stops early or not (one iteration once crashed
    # in the bandwidth of an empty selection).
    y, X = _heavy_tails(3)
    with warnings.catch_warnings(), \
            pytest.raises(ValueError, match="0 observations have a positive index"):
        warnings.simplefilter("ignore", ConvergenceWarning)
        CLAD(y, X).fit(max_iter=max_iter)


def test_clad_objective_is_no_worse_than_its_start():
    d = simulate.censored_cross_section(n=300, seed=23)
    res = CLAD(d.y, d.X).fit()
    start = solve_lad(d.y, d.X, 0.5).params
    objective = lib.tavclad(d.y, d.X, np.column_stack((start, res.params)))
    assert objective[1] <= objective[0] + 1e-9


def test_clad_rejects_negative_outcomes():
    with pytest.raises(ValueError, match="non-negative"):
        CLAD(np.array([1.0, -1.0, 2.0]), np.ones((3, 1)))


MROZ_CRQ = r"""
suppressMessages({library(AER); library(quantreg)})
data(PSID1976)
d <- PSID1976
d$nwincome <- (d$fincome - d$hours * d$wage) / 1000
d$expersq <- d$experience^2
d$yc <- 0
f <- crq(Curv(hours, yc, ctype = "left") ~ nwincome + education + experience + expersq +
         age + youngkids + oldkids, data = d, tau = 0.5, method = "Powell")
X <- cbind(1, d$nwincome, d$education, d$experience, d$expersq, d$age, d$youngkids,
           d$oldkids)
write.csv(data.frame(hours = d$hours, X), commandArgs(TRUE)[1], row.names = FALSE)
cat(format(coef(f), digits = 17), "\n")
"""


def test_clad_is_no_worse_than_powells_fit_of_the_hours_data(tmp_path):
    # The married women's hours data: the iteration from the median regression alone
    # ends in a cycle at 392,538; crq's Powell fit reaches 392,413.7.
    import shutil
    import subprocess
    if shutil.which("Rscript") is None:
        pytest.skip("R is not installed")
    script, data = tmp_path / "crq.R", tmp_path / "mroz.csv"
    script.write_text(MROZ_CRQ)
    out = subprocess.run(["Rscript", str(script), str(data)], capture_output=True,
                         text=True, timeout=120)
    if out.returncode != 0:
        pytest.skip(f"R's AER or quantreg is missing: {out.stderr.strip()[-200:]}")
    crq = np.array([float(v) for v in out.stdout.split()])
    d = np.loadtxt(data, delimiter=",", skiprows=1)
    y, X = d[:, 0].copy(), np.ascontiguousarray(d[:, 1:])
    powell = lib.tavclad(y, X, crq[:, None])[0]
    res = CLAD(y, X).fit()
    assert res.converged
    assert res.objective <= powell
    # A start at Powell's fit is kept as a start and ends no higher.
    again = CLAD(y, X).fit(start=crq)
    assert again.objective <= powell and again.converged
