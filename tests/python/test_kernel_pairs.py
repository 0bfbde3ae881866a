"""Kernel-weighted pair estimators (pairwise logit, censored pairwise): exported
objectives and gradients against brute force, the optimum against an independent
solver, separation, invariances, bad input, and standard errors against the spread of
the estimates over simulated samples."""

import numpy as np
import pytest
from scipy import optimize

from tavkit import KernelWeightedCensored, PairwiseLogit, lib, simulate
from tavkit._covariance import censored_smooth_slope, censored_sq_slope, pair_scores
from tavkit.exceptions import ConvergenceWarning, SeparationWarning
from tavkit.pairlogit import logit_slope

SQRT5 = 2.23606797749979


def kernel(t):
    return np.where(np.abs(t) <= SQRT5, 1.0 - 0.2 * t * t, 0.0)


def pairs(v):
    """Matrix of v_i - v_j and the mask of the pairs j < i."""
    return v[:, None] - v[None, :], np.tril(np.ones((len(v), len(v)), bool), -1)


def logit_loglike(y, X, z, b):
    """Sum over pairs with different outcomes of K(z_i - z_j) log P(observed order), by
    logaddexp so that no exponential overflows."""
    d, low = pairs(X @ b)
    s = np.sign(y[:, None] - y[None, :])
    w = kernel(pairs(z)[0])
    return np.sum(np.where(low & (s != 0), -w * np.logaddexp(0.0, -s * d), 0.0))


def smooth_abs(t):
    return np.where(np.abs(t) <= 1, t ** 6 - 5 * t ** 4 + 15 * t ** 2, 11 + 16 * (np.abs(t) - 1))


def smooth_sign(u, h):
    t = np.clip(u * h, -1, 1)
    return h * (30 * t - 20 * t ** 3 + 6 * t ** 5)


def censored_objective(y, X, z, b, loss, h=1.0):
    """Mean over pairs i < j of K(z_i - z_j) times the trimmed pair loss of
    (y_i, y_j, xb_i - xb_j): squared ("ls") or smoothed absolute ("lad")."""
    xb = X @ b
    d = xb[:, None] - xb[None, :]
    yi, yj = y[:, None], y[None, :]
    if loss == "ls":
        r = np.maximum(yi, d) - np.maximum(yj, -d) - d
        t = r * r + np.where(d > yi, 2 * yj * (d - yi), 0) + np.where(-d > yj, 2 * yi * (-d - yj), 0)
    else:
        mid = smooth_abs((yi - yj - d) * h)
        lower = smooth_abs(yi * h) - (d + yj) * smooth_sign(yi, h)
        upper = smooth_abs(yj * h) + (d - yi) * smooth_sign(yj, h)
        t = np.where(d < -yj, lower, np.where(d > yi, upper, mid))
        t = np.where((yi == 0) & (yj == 0), 0.0, t)
    n = len(y)
    upper_pairs = np.triu(np.ones((n, n), bool), 1)
    return 2.0 / (n * (n - 1)) * np.sum(np.where(upper_pairs, kernel(z[:, None] - z[None, :]) * t, 0))


def central(f, b, eps=1e-6):
    return np.array([(f(b + eps * e) - f(b - eps * e)) / (2 * eps) for e in np.eye(len(b))])


@pytest.fixture(scope="module")
def binary():
    return simulate.partially_linear_binary(120, seed=1)


@pytest.fixture(scope="module")
def censored():
    return simulate.partially_linear_censored(120, seed=2)


# ------------------------------------------------------------------ objectives

def test_logit_likelihood_matches_brute_force_where_exp_of_the_index_overflows(binary):
    d = binary
    zs = d.z / 0.2
    b = np.array([0.7, -0.2])
    m = PairwiseLogit(d.y, d.X, d.z, 0.2)
    assert m.loglike(b) == pytest.approx(logit_loglike(d.y, d.X, zs, b), rel=1e-12)
    np.testing.assert_allclose(m.score(b), central(m.loglike, b), rtol=1e-6)
    # Shifted regressors leave every pair difference as it was, but put the index near
    # 1000, where exp(x'b) alone is infinite.
    shifted = PairwiseLogit(d.y, d.X + 2000.0, d.z, 0.2)
    assert np.min((d.X + 2000.0) @ b) > 710
    assert shifted.loglike(b) == pytest.approx(m.loglike(b), rel=1e-9)
    np.testing.assert_allclose(shifted.score(b), m.score(b), rtol=1e-9)
    # An index range beyond what exp can span is refused, not mis-evaluated.
    assert m.loglike(np.array([400.0, 300.0])) == -np.inf


@pytest.mark.parametrize("loss,h", [("ls", 1.0), ("lad", 2.5)])
def test_censored_score_is_the_gradient_of_the_brute_force_objective(censored, loss, h):
    d = censored
    m = KernelWeightedCensored(d.y, d.X, d.z, 0.3, loss)
    zs, b = d.z / 0.3, np.array([0.8, -0.4])
    np.testing.assert_allclose(
        m.score(b, loss, h), central(lambda c: censored_objective(d.y, d.X, zs, c, loss, h), b),
        rtol=1e-6, atol=1e-9)


@pytest.mark.parametrize("case", ["logit", "ls", "lad"])
def test_per_observation_scores_average_to_the_exported_gradient(binary, censored, case):
    # Mean of S_i = (1/(n-1)) sum_j s_ij K_ij (x_i - x_j) is the mean pair gradient: the
    # numpy pair slopes of the sandwich agree with the exports' kernels.
    h, b = 1.7, np.array([0.8, -0.4])
    d = binary if case == "logit" else censored
    n, zs = len(d.y), d.z / 0.3
    xb = d.X @ b
    if case == "logit":
        slope = logit_slope
        export = lib.tavdlogi(d.y, d.X, np.exp(xb), zs) / (n * (n - 1) / 2)
    else:
        slope = censored_sq_slope if case == "ls" else censored_smooth_slope(h)
        export = lib.tavdtobi(d.y, xb, d.X, zs, 1 if case == "ls" else 3, h)
    s = pair_scores(d.y, xb, d.X, slope, block=17, z=zs)
    np.testing.assert_allclose(s.mean(axis=0), export, rtol=1e-11, atol=1e-15)


# -------------------------------------------------------------------- optimum

def test_pairwise_logit_reaches_the_optimum_an_independent_solver_finds(binary):
    d = binary
    res = PairwiseLogit(d.y, d.X, d.z, 0.2).fit()
    assert res.converged and not res.separated
    zs = d.z / 0.2
    other = optimize.minimize(lambda c: -logit_loglike(d.y, d.X, zs, c), np.zeros(2),
                              method="Nelder-Mead",
                              options={"xatol": 1e-10, "fatol": 1e-12, "maxiter": 4000})
    np.testing.assert_allclose(res.params, other.x, atol=1e-6)
    assert res.objective == pytest.approx(-other.fun, rel=1e-10)


@pytest.mark.parametrize("loss", ["ls", "lad"])
def test_censored_estimate_minimises_the_brute_force_objective(censored, loss):
    d = censored
    res = KernelWeightedCensored(d.y, d.X, d.z, 0.3, loss).fit()
    assert res.converged
    h = 1.0 if loss == "ls" else 1.0 / res.smoothing
    zs = d.z / 0.3
    other = optimize.minimize(lambda c: censored_objective(d.y, d.X, zs, c, loss, h),
                              res.params + 0.2, method="Nelder-Mead",
                              options={"xatol": 1e-10, "fatol": 1e-14, "maxiter": 4000})
    np.testing.assert_allclose(res.params, other.x, atol=1e-6)
    assert np.max(np.abs(res.gradient)) < 1e-10 * np.max(np.abs(
        KernelWeightedCensored(d.y, d.X, d.z, 0.3, loss).score(np.zeros(2), loss, h)))


# ---------------------------------------------------------- fits and invariances

def test_fits_recover_the_truth_on_one_sample():
    b = simulate.partially_linear_binary(1000, seed=3)
    c = simulate.partially_linear_censored(1000, seed=4)
    fits = [(PairwiseLogit(b.y, b.X, b.z, 0.1).fit(), b.beta)] + [
        (KernelWeightedCensored(c.y, c.X, c.z, 0.1, loss).fit(), c.beta)
        for loss in ("ls", "lad")]
    for res, truth in fits:
        assert res.converged
        assert np.all(np.abs(res.params - truth) < 4 * res.bse), (res.params, res.bse)
        assert res.model.X.shape == (1000, 2) and res.nobs == 1000


@pytest.mark.parametrize("loss", ["ls", "lad"])
def test_censored_estimates_follow_the_units_of_y_and_x(censored, loss):
    d = censored
    base = KernelWeightedCensored(d.y, d.X, d.z, 0.3, loss).fit()
    c, s = 3.0, np.array([10.0, 0.1])
    scaled = KernelWeightedCensored(c * d.y, d.X * s, d.z, 0.3, loss).fit()
    np.testing.assert_allclose(scaled.params, c * base.params / s, rtol=1e-7)
    np.testing.assert_allclose(scaled.bse, c * base.bse / s, rtol=1e-5)


def test_pairwise_logit_follows_the_units_of_x_and_z(binary):
    d = binary
    base = PairwiseLogit(d.y, d.X, d.z, 0.2).fit()
    s = np.array([10.0, 0.1])
    scaled = PairwiseLogit(d.y, d.X * s, 5.0 * d.z, 1.0).fit()
    np.testing.assert_allclose(scaled.params, base.params / s, rtol=1e-7)
    np.testing.assert_allclose(scaled.bse, base.bse / s, rtol=1e-5)


def test_inputs_are_not_modified(binary):
    d = binary
    y, X, z = d.y.copy(), d.X.copy(), d.z.copy()
    PairwiseLogit(y, X, z, 0.2).fit()
    KernelWeightedCensored(np.abs(X[:, 0]), X, z, 0.2, "lad").fit()
    np.testing.assert_array_equal(X, d.X)
    np.testing.assert_array_equal(z, d.z)


def test_separated_outcomes_give_no_finite_estimate():
    # Within every window of z the outcome is 1 exactly when x_1 > 0: the likelihood
    # rises without bound as the first coefficient grows.
    rng = np.random.default_rng(5)
    X = rng.standard_normal((200, 2))
    z = rng.uniform(0, 1, 200)
    y = (X[:, 0] > 0).astype(float)
    with pytest.warns(SeparationWarning):
        res = PairwiseLogit(y, X, z, 0.1).fit()
    assert not res.converged and res.separated
    assert np.all(np.isnan(res.bse)) and np.all(np.isnan(res.tvalues))
    assert issubclass(SeparationWarning, ConvergenceWarning)


# ------------------------------------------------------------------- bad input

def _bad_inputs():
    d = simulate.partially_linear_censored(40, seed=6)
    y, X, z = d.y, d.X, d.z
    yb = (y > 0).astype(float)
    Xc = np.column_stack((X, X[:, 0] - X[:, 1]))
    flat = np.column_stack((X, np.ones(40)))
    rows = []
    for cls, yy, extra in ((PairwiseLogit, yb, ()), (KernelWeightedCensored, y, ("ls",))):
        rows += [
            (cls, (yy, X, z[:-1], 0.2) + extra, "'z' has 39 rows"),
            (cls, (yy, X, z, 0.0) + extra, "'bandwidth' must be one positive number"),
            (cls, (yy, X, z, np.nan) + extra, "'bandwidth' must be one positive number"),
            (cls, (yy, X, z, True) + extra, "'bandwidth' must be one positive number"),
            (cls, (yy, X, 1e9 * np.arange(40.0), 1.0) + extra, "widen 'bandwidth'"),
            (cls, (yy, Xc, z, 0.2) + extra, "x3 collinear"),
            (cls, (yy, flat, z, 0.2) + extra, "x3 collinear"),
            (cls, (yy, X, np.where(np.arange(40) == 3, np.inf, z), 0.2) + extra,
             "'z' must be finite"),
        ]
    rows += [
        (PairwiseLogit, (y, X, z, 0.2), "'y' must be 0 or 1"),
        (KernelWeightedCensored, (y - 1.0, X, z, 0.2), "non-negative"),
        (KernelWeightedCensored, (y, X, z, 0.2, "l1"), "loss must be"),
        # All positive outcomes sit where z is far from every other z.
        (KernelWeightedCensored, (np.where(np.arange(40) < 38, 0.0, 1.0), X,
                                  np.where(np.arange(40) < 38, 0.0, 100.0 * np.arange(40)),
                                  0.2), "uncensored member"),
    ]
    return rows


@pytest.mark.parametrize("cls,args,message", _bad_inputs())
def test_bad_input_is_refused_at_the_front_door(cls, args, message):
    with pytest.raises(ValueError, match=message):
        cls(*args)


# ----------------------------------------------------------------- Monte Carlo

def _monte_carlo(fit, draw, reps):
    est, se, cover = [], [], []
    for r in range(reps):
        d = draw(r)
        res = fit(d)
        ci = res.conf_int()
        est.append(res.params)
        se.append(res.bse)
        cover.append((ci[:, 0] <= d.beta) & (d.beta <= ci[:, 1]))
    est, se = np.array(est), np.array(se)
    out = {"bias": est.mean(axis=0) - d.beta, "ratio": se.mean(axis=0) / est.std(axis=0),
           "cover": np.mean(cover, axis=0)}
    print(out)
    assert np.all(np.abs(out["bias"]) < 0.05)
    assert np.all(np.abs(out["ratio"] - 1) < 0.15)
    assert np.all((0.92 <= out["cover"]) & (out["cover"] <= 0.98))


@pytest.mark.slow
def test_pairwise_logit_standard_errors_match_the_monte_carlo_spread():
    _monte_carlo(lambda d: PairwiseLogit(d.y, d.X, d.z, 0.1).fit(),
                 lambda r: simulate.partially_linear_binary(500, seed=3000 + r), 200)


@pytest.mark.slow
@pytest.mark.parametrize("loss", ["ls", "lad"])
def test_censored_standard_errors_match_the_monte_carlo_spread(loss):
    _monte_carlo(lambda d: KernelWeightedCensored(d.y, d.X, d.z, 0.1, loss).fit(),
                 lambda r: simulate.partially_linear_censored(500, seed=4000 + r), 200)


# --------------------------------------------------------------- command line

def _csv(tmp_path):
    d = simulate.partially_linear_censored(150, seed=7)
    path = tmp_path / "kw.csv"
    rows = ["y,yb,a,b,z"] + [f"{y!r},{float(y > 0)!r},{a!r},{b!r},{z!r}"
                             for y, (a, b), z in zip(d.y, d.X, d.z)]
    path.write_text("\n".join(rows) + "\n")
    return str(path), d


@pytest.mark.parametrize("argv,fit", [
    (["pairlogit", "--y", "yb", "--bandwidth", "0.3"],
     lambda d: PairwiseLogit((d.y > 0).astype(float), d.X, d.z, 0.3).fit()),
    (["kwcensored", "--y", "y", "--bandwidth", "0.3", "--loss", "lad"],
     lambda d: KernelWeightedCensored(d.y, d.X, d.z, 0.3, "lad").fit()),
])
def test_command_line_fits_the_kernel_weighted_models(tmp_path, capsys, argv, fit):
    from tavkit.cli import main

    path, d = _csv(tmp_path)
    assert main(["fit", argv[0], "--data", path, "--x", "a,b", "--z", "z", *argv[1:]]) == 0
    out = capsys.readouterr().out
    want = fit(d)
    row = next(ln.split() for ln in out.splitlines() if ln.startswith("b "))
    assert float(row[1]) == pytest.approx(want.params[1], abs=5e-5)
    assert float(row[2]) == pytest.approx(want.bse[1], abs=5e-5)


@pytest.mark.parametrize("argv,message", [
    (["pairlogit", "--y", "yb", "--z", "z"], "PairwiseLogit needs --bandwidth"),
    (["kwcensored", "--y", "y", "--bandwidth", "0.3"], "KernelWeightedCensored needs --z"),
    (["pairlogit", "--y", "y", "--z", "z", "--bandwidth", "0.3"], "'y' must be 0 or 1"),
    (["kwcensored", "--y", "y", "--z", "z", "--bandwidth", "-1"], "'bandwidth' must be"),
    (["kwcensored", "--y", "y", "--z", "nothere", "--bandwidth", "1"], "column 'nothere'"),
    (["pairwise", "--y", "y", "--z", "z"], "pairwise takes no --z"),
])
def test_command_line_errors_are_one_line_and_exit_code_2(tmp_path, capsys, argv, message):
    from tavkit.cli import main

    path, _ = _csv(tmp_path)
    assert main(["fit", argv[0], "--data", path, "--x", "a,b", *argv[1:]]) == 2
    captured = capsys.readouterr()
    lines = captured.err.strip().splitlines()
    assert len(lines) == 1 and message in lines[0] and captured.out == ""


# ------------------------------------------------------------------------ peers

def test_with_equal_z_the_pairwise_logit_is_a_logit_of_pair_differences(binary):
    # Every pair then has weight 1, and the likelihood is that of a logit without a
    # constant of 1[y_i > y_j] on x_i - x_j over the pairs with different outcomes.
    sm = pytest.importorskip("statsmodels.api")
    d = binary
    res = PairwiseLogit(d.y, d.X, np.zeros(len(d.y)), 1.0).fit()
    i, j = np.nonzero(np.tril(d.y[:, None] != d.y[None, :], -1))
    peer = sm.Logit((d.y[i] > d.y[j]).astype(float), d.X[i] - d.X[j]).fit(disp=0, tol=1e-12)
    np.testing.assert_allclose(res.params, peer.params, rtol=1e-7)
    assert res.objective == pytest.approx(peer.llf, rel=1e-10)


def test_with_equal_z_the_censored_fit_is_the_all_pairs_estimator(censored):
    from tavkit import PairwiseCensored

    d = censored
    res = KernelWeightedCensored(d.y, d.X, np.zeros(len(d.y)), 1.0, "ls").fit()
    other = PairwiseCensored(d.y, d.X, loss="ls").fit()
    np.testing.assert_allclose(res.params, other.params, rtol=1e-9)
    # The same sandwich, with H here the central difference of the piecewise linear
    # score and there its exact derivative.
    np.testing.assert_allclose(res.bse, other.bse, rtol=5e-3)
