"""Maximum rank correlation and maximum score: the objectives they report against brute
force, optimality against an exhaustive search, invariances, bad input, and standard
errors (or subsampling intervals) against the spread of the estimates."""

import numpy as np
import pytest
from scipy import stats

from tavkit import MaximumScore, RankCorrelation, lib, simulate
from tavkit.exceptions import ConvergenceWarning
from tavkit._covariance import pair_scores
from tavkit.rankcorr import rank_slope, smoothed_gradient, smoothed_objective

BETA = np.array([1.0, -0.5, 0.5])


def censored_index(n, seed, beta=BETA):
    """y = max(0, x'b + e): an increasing transformation of the index, with ties at 0."""
    rng = np.random.default_rng(seed)
    X = rng.standard_normal((n, len(beta)))
    return np.maximum(X @ beta + rng.standard_normal(n), 0.0), X


def concordance(y, xb):
    """(concordant - discordant) / pairs by a double loop."""
    n, total = len(y), 0.0
    for i in range(n):
        for j in range(i):
            total += np.sign((y[i] - y[j]) * (xb[i] - xb[j]))
    return total / (n * (n - 1) / 2)


def biweight_cdf(u):
    u = np.clip(u, -1.0, 1.0)
    return 0.9375 * (u - 2.0 / 3.0 * u ** 3 + 0.2 * u ** 5)


# ------------------------------------------------------------------ rank correlation

def test_rank_correlation_recovers_the_index_and_reports_its_concordance():
    y, X = censored_index(600, 1)
    res = RankCorrelation(y, X).fit()
    assert res.converged
    assert res.params[0] == 1.0 and np.isnan(res.bse[0]) and np.isnan(res.tvalues[0])
    z = (res.params[1:] - BETA[1:]) / res.bse[1:]
    assert np.all(np.abs(z) < 4), (res.params, res.bse)
    assert res.objective == res.concordance == pytest.approx(
        concordance(y, X @ res.params), abs=1e-15)


def test_concordance_is_the_kendall_tau_of_a_peer_without_ties():
    rng = np.random.default_rng(13)
    X = rng.standard_normal((300, 3))
    y = X @ BETA + rng.standard_normal(300)
    res = RankCorrelation(y, X).fit()
    peer = stats.kendalltau(y, X @ res.params).statistic
    assert res.concordance == pytest.approx(peer, rel=1e-12)


def test_smoothed_objective_and_gradient_match_brute_force_and_central_differences():
    y, X = censored_index(40, 2)
    first, free = X[:, 0].copy(), np.ascontiguousarray(X[:, 1:])
    theta, h = np.array([-0.3, 0.8]), 0.7
    d = (first + free @ theta)[:, None] - (first + free @ theta)[None, :]
    brute = np.sum(np.tril(np.sign(y[:, None] - y[None, :]) * biweight_cdf(d / h), -1))
    npairs = 40 * 39 / 2
    assert smoothed_objective(y, first, free, theta, h) == pytest.approx(
        brute / npairs, rel=1e-12)
    eps = 1e-6
    numeric = [(smoothed_objective(y, first, free, theta + eps * e, h)
                - smoothed_objective(y, first, free, theta - eps * e, h)) / (2 * eps)
               for e in np.eye(2)]
    np.testing.assert_allclose(smoothed_gradient(y, first, free, theta, h), numeric,
                               rtol=1e-6)


def test_rank_correlation_reaches_the_exact_maximum_of_a_one_parameter_problem():
    # With two regressors the exact concordance is a step function of the one free
    # coefficient, constant between the values where a pair's index difference changes
    # sign: evaluating it between all of them finds its maximum.
    y, X = censored_index(150, 3, beta=np.array([1.0, -0.7]))
    res = RankCorrelation(y, X).fit()
    dx1 = X[:, 0][:, None] - X[:, 0][None, :]
    dx2 = X[:, 1][:, None] - X[:, 1][None, :]
    with np.errstate(divide="ignore", invalid="ignore"):
        cuts = np.unique((-dx1 / dx2)[np.isfinite(-dx1 / dx2)])
    mids = np.concatenate(([cuts[0] - 1], 0.5 * (cuts[1:] + cuts[:-1]), [cuts[-1] + 1]))
    near = mids[np.abs(mids - res.params[1]) < 1.0]
    best = max(lib.tav2lad(y, s * X[:, 0] + t * X[:, 1]) for s in (1.0, -1.0) for t in near)
    npairs = 150 * 149 / 2
    # The smoothed search stops within a small share of the pairs of the exact maximum.
    assert res.concordance >= best / npairs - 0.005
    assert res.concordance <= best / npairs


def test_rank_correlation_uses_only_the_order_of_y_and_follows_the_units_of_x():
    y, X = censored_index(300, 4)
    base = RankCorrelation(y, X).fit()
    same = RankCorrelation(np.exp(2.0 * y) - 7.0, X).fit()
    np.testing.assert_array_equal(same.params, base.params)
    np.testing.assert_array_equal(same.bse, base.bse)
    c = np.array([1.0, 4.0, 0.25])
    scaled = RankCorrelation(y, X * c).fit()
    np.testing.assert_allclose(scaled.params, base.params / c, rtol=1e-6)
    np.testing.assert_allclose(scaled.bse[1:], base.bse[1:] / c[1:], rtol=1e-6)


def test_rank_correlation_estimates_the_sign_of_the_first_coefficient():
    y, X = censored_index(300, 5)
    flipped = X.copy()
    flipped[:, 0] *= -1.0
    res = RankCorrelation(y, flipped).fit()
    assert res.params[0] == -1.0
    assert np.all(np.abs(res.params[1:] - BETA[1:]) < 4 * res.bse[1:])


def test_per_observation_rank_scores_average_to_the_exported_gradient():
    y, X = censored_index(60, 6)
    xb, h = X @ BETA, 0.6
    s = pair_scores(y, xb, X, rank_slope(h), block=7)
    np.testing.assert_allclose(s.mean(axis=0), lib.tavdmrc(y, X / h, xb / h) / (60 * 59 / 2),
                               rtol=1e-12)


# --------------------------------------------------------------------- maximum score

def test_maximum_score_reports_its_exact_count_and_subsampling_intervals():
    d = simulate.binary_choice(800, seed=7)
    res = MaximumScore(d.y, d.X).fit(subsamples=60, seed=1)
    b = res.params
    assert res.score == np.sum((d.X @ b >= 0) == (d.y == 1))
    assert res.objective == res.score / 800
    assert b[0] == 1.0 and np.isnan(res.bse[0]) and np.isnan(res.pvalues[0])
    ci = np.asarray(res.conf_int())
    assert np.all((ci[1:, 0] < d.beta[1:]) & (d.beta[1:] < ci[1:, 1])), ci
    assert res.subsamples.shape == (60, 3) and res.subsample_size == 108
    sub = np.asarray(res.conf_int(method="subsampling"))
    np.testing.assert_allclose(sub.mean(axis=1)[1:], b[1:], rtol=1e-12)
    assert np.all((sub[1:, 0] < d.beta[1:]) & (d.beta[1:] < sub[1:, 1])), sub
    assert "subsampling" in str(res.summary())


def test_maximum_score_finds_the_global_maximum_of_a_one_parameter_problem():
    # X = (x, 1): the score of b = (+-1, t) changes only where t crosses -+x_i, so the
    # midpoints between those values (for both signs) hold every attainable score.
    rng = np.random.default_rng(8)
    x = rng.standard_normal(200)
    y = (x + 0.3 + rng.standard_normal(200) >= 0).astype(float)
    X = np.column_stack((x, np.ones(200)))
    res = MaximumScore(y, X).fit(subsamples=0, seed=2)
    best = 0
    for s in (1.0, -1.0):
        cuts = np.sort(-s * x)
        ts = np.concatenate(([cuts[0] - 1], 0.5 * (cuts[1:] + cuts[:-1]), [cuts[-1] + 1]))
        pred = (s * x[None, :] + ts[:, None]) >= 0
        best = max(best, int(np.max(np.sum(pred == (y == 1), axis=1))))
    assert res.score == best


def test_maximum_score_is_reproducible_and_follows_the_units_of_x():
    d = simulate.binary_choice(400, seed=9)
    a = MaximumScore(d.y, d.X).fit(subsamples=20, seed=3)
    b = MaximumScore(d.y, d.X).fit(subsamples=20, seed=3)
    np.testing.assert_array_equal(a.params, b.params)
    np.testing.assert_array_equal(a.subsamples, b.subsamples)
    c = np.array([2.0, 1.0, 10.0])
    scaled = MaximumScore(d.y, d.X * c).fit(subsamples=20, seed=3)
    assert scaled.score == a.score
    np.testing.assert_allclose(scaled.params, a.params / c * c[0], rtol=1e-9)


# ------------------------------------------------------------------------- bad input

def _bad_inputs():
    y, X = censored_index(30, 10)
    yb = (y > 0).astype(float)
    Xc = X.copy()
    Xc[:, 2] = 2.0 * Xc[:, 1]
    nan = X.copy()
    nan[3, 1] = np.nan
    return [
        (RankCorrelation, (y, X[:, :1]), "at least two columns"),
        (RankCorrelation, (y[:-1], X), "rows"),
        (RankCorrelation, (np.ones(30), X), "one value"),
        (RankCorrelation, (y, Xc), "x3 collinear"),
        (RankCorrelation, (y, nan), "'X' must be finite"),
        (MaximumScore, (y, X), "'y' must be 0 or 1"),
        (MaximumScore, (np.ones(30), X), "one value"),
        (MaximumScore, (yb, np.column_stack((np.ones(30), X))), "constant"),
        (MaximumScore, (yb, Xc), "x3 collinear"),
        (MaximumScore, (yb, X[:, :1]), "at least two columns"),
    ]


@pytest.mark.parametrize("cls,args,message", _bad_inputs())
def test_bad_input_is_refused_at_the_front_door(cls, args, message):
    with pytest.raises(ValueError, match=message):
        cls(*args)


@pytest.mark.parametrize("kwargs,message", [
    ({"subsamples": 1}, "subsamples"), ({"subsamples": -3}, "subsamples"),
    ({"tol": 0.0}, "tol"), ({"candidates": 0}, "candidates")])
def test_maximum_score_refuses_bad_options(kwargs, message):
    d = simulate.binary_choice(50, seed=11)
    with pytest.raises(ValueError, match=message):
        MaximumScore(d.y, d.X).fit(**kwargs)


# ---------------------------------------------------------------------- Monte Carlo

def _summary(est, se, truth, covered):
    return {"bias": est.mean(axis=0) - truth, "ratio": se.mean(axis=0) / est.std(axis=0),
            "cover": covered.mean(axis=0)}


@pytest.mark.slow
def test_rank_correlation_standard_errors_match_the_monte_carlo_spread():
    est, se, cover = [], [], []
    for r in range(200):
        y, X = censored_index(1000, 1000 + r)
        res = RankCorrelation(y, X).fit()
        ci = res.conf_int()
        est.append(res.params[1:])
        se.append(res.bse[1:])
        cover.append((ci[1:, 0] <= BETA[1:]) & (BETA[1:] <= ci[1:, 1]))
    s = _summary(np.array(est), np.array(se), BETA[1:], np.array(cover))
    print(s)
    assert np.all(np.abs(s["bias"]) < 0.05)
    assert np.all(np.abs(s["ratio"] - 1) < 0.15)
    assert np.all((0.92 <= s["cover"]) & (s["cover"] <= 0.98))


@pytest.mark.slow
def test_maximum_score_subsampling_matches_the_monte_carlo_spread():
    # n = 1000 and subsamples of ceil(1.25 n^(2/3)) = 125; the estimator converges at
    # n^(1/3), so its spread here is still 0.12 to 0.18.
    truth = np.array([1.0, 0.5, -1.0])
    est, se, cover = [], [], []
    for r in range(200):
        d = simulate.binary_choice(1000, beta=truth, seed=2000 + r)
        res = MaximumScore(d.y, d.X).fit(subsamples=100, seed=r)
        ci = res.conf_int()
        est.append(res.params[1:])
        se.append(res.bse[1:])
        cover.append((ci[1:, 0] <= truth[1:]) & (truth[1:] <= ci[1:, 1]))
    s = _summary(np.array(est), np.array(se), truth[1:], np.array(cover))
    print(s)
    assert np.all(np.abs(s["bias"]) < 0.05)
    assert np.all(np.abs(s["ratio"] - 1) < 0.15)
    assert np.all((0.92 <= s["cover"]) & (s["cover"] <= 0.98))


# -------------------------------------------------------------- command line

def test_command_line_fits_rank_correlation_and_maximum_score(tmp_path, capsys):
    from tavkit.cli import main

    d = simulate.binary_choice(300, seed=12)
    y, X = censored_index(300, 12)
    path = tmp_path / "d.csv"
    rows = ["y,yb,a,b,p,c"] + [",".join(repr(float(v)) for v in row) for row in np.column_stack(
        (y, d.y, X[:, :2], d.X[:, 0], d.X[:, 2]))]
    path.write_text("\n".join(rows) + "\n")
    assert main(["fit", "rankcorr", "--data", str(path), "--y", "y", "--x", "a,b"]) == 0
    out = capsys.readouterr().out
    want = RankCorrelation(y, X[:, :2]).fit()
    row = next(ln.split() for ln in out.splitlines() if ln.startswith("b "))
    assert float(row[1]) == pytest.approx(want.params[1], abs=5e-5)
    # The constant goes after the regressors: the first one carries the normalisation.
    assert main(["fit", "maxscore", "--data", str(path), "--y", "yb", "--x", "p,c",
                 "--intercept"]) == 0
    out = capsys.readouterr().out
    names = [ln.split()[0] for ln in out.splitlines()
             if ln.split() and ln.split()[0] in ("p", "c", "const")]
    assert names == ["p", "c", "const"]
    assert main(["fit", "rankcorr", "--data", str(path), "--y", "y", "--x", "a"]) == 2
    assert "at least two columns" in capsys.readouterr().err


def test_maximum_score_warns_when_the_normalised_regressor_has_no_clear_sign():
    rng = np.random.default_rng(14)
    X = np.column_stack((rng.standard_normal(300), np.ones(300), rng.standard_normal(300)))
    y = (X[:, 2] + rng.standard_normal(300) >= 0).astype(float)
    with pytest.warns(ConvergenceWarning, match="not clearly signed"):
        MaximumScore(y, X).fit(subsamples=40, seed=4)
