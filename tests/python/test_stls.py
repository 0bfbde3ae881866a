"""Symmetrically trimmed least squares for a regression censored from below at zero."""
import warnings
from concurrent.futures import ProcessPoolExecutor

import numpy as np
import pytest
from scipy import optimize

from conftest import rescaled
from tavkit import SymmetricallyTrimmed, lib, simulate
from tavkit.cli import main
from tavkit.exceptions import ConvergenceWarning


def brute_stls(y, X, b):
    """The trimmed sum of squares term by term, in the order of the observations."""
    total = 0.0
    for yi, xi in zip(y, X):
        xb = 0.0
        for x, c in zip(xi, b):
            xb += x * c
        total += (yi - xb) ** 2 if 2.0 * xb > yi else 0.5 * yi * yi - max(xb, 0.0) ** 2
    return total


@pytest.fixture(scope="module")
def sample():
    return simulate.censored_cross_section(n=400, beta=(0.5, 1.0, -1.0), censored=0.3,
                                           seed=7)


@pytest.fixture(scope="module")
def fitted(sample):
    return SymmetricallyTrimmed(sample.y, sample.X).fit()


def test_objective_equals_a_term_by_term_sum_for_every_candidate(sample):
    y, X = sample.y[:40], sample.X[:40]
    rng = np.random.default_rng(0)
    bmat = rng.normal(size=(3, 6))
    bmat[:, 0] = 0.0  # every index zero: the sum of y^2 / 2
    values = lib.tavstls(y, X, np.ascontiguousarray(bmat))
    for c in range(bmat.shape[1]):
        assert values[c] == brute_stls(y, X, bmat[:, c])


def test_fit_is_a_stationary_point_and_the_minimum(sample, fitted):
    y, X = sample.y, sample.X
    b = np.asarray(fitted.params)
    assert fitted.converged
    # The self-consistency equation holds at the estimates.
    xb = X @ b
    pos = xb > 0
    resid = np.minimum(y[pos], 2 * xb[pos]) - xb[pos]
    assert np.max(np.abs(X[pos].T @ resid)) <= 1e-9 * np.sum(np.abs(y))

    def f(c):
        return lib.tavstls(y, X, np.ascontiguousarray(c[:, None]))[0]

    # An independent direct search from the truth and from zero finds nothing lower.
    for start in (sample.beta, np.array([0.1, 0.1, 0.1])):
        out = optimize.minimize(f, start, method="Nelder-Mead",
                                options={"xatol": 1e-10, "fatol": 1e-12, "maxiter": 5000})
        assert out.fun >= fitted.objective * (1 - 1e-10)
        np.testing.assert_allclose(out.x, b, atol=1e-5)


def test_fixed_sample_fit(sample, fitted):
    se = np.asarray(fitted.bse)
    assert np.all(np.isfinite(se)) and np.all(se > 0)
    assert np.all(np.abs(np.asarray(fitted.params) - sample.beta) < 4 * se)
    assert fitted.positive_index == int(np.sum(sample.X @ fitted.params > 0))
    assert "robust" in str(fitted.summary())


SCALES = [("y", 1e-35), ("y", 1e40), ("x2", 1e-32), ("x3", 1e30)]


@pytest.mark.parametrize("what,c", SCALES)
def test_estimates_follow_the_units(sample, fitted, what, c):
    y, X, factor = rescaled(sample.y, sample.X, what, c)
    res = SymmetricallyTrimmed(y, X).fit()
    assert res.converged
    np.testing.assert_allclose(res.params, np.asarray(fitted.params) * factor, rtol=1e-8)
    np.testing.assert_allclose(res.bse, np.asarray(fitted.bse) * factor, rtol=1e-8)


def test_a_start_where_no_index_is_positive_is_not_reported_as_converged(sample):
    with pytest.warns(ConvergenceWarning):
        res = SymmetricallyTrimmed(sample.y, sample.X).fit(start=[-100.0, 0.0, 0.0])
    assert not res.converged
    with pytest.warns(ConvergenceWarning, match="not a minimum"):
        assert not SymmetricallyTrimmed(sample.y, sample.X).fit(max_iter=2).converged


BAD = [
    (lambda y, X: (np.where(np.arange(len(y)) == 5, -0.1, y), X), "'y' must be non-negative"),
    (lambda y, X: (np.zeros_like(y), X), "'y' has no positive value"),
    (lambda y, X: (np.where(np.arange(len(y)) == 5, np.nan, y), X), "'y' must be finite"),
    (lambda y, X: (y, X[:-2]), "'X' has"),
    (lambda y, X: (y, np.column_stack((X, 2 * X[:, 1] - X[:, 2]))), "x4"),
    (lambda y, X: (y, np.column_stack((X, 1e-20 * X[:, 1]))), "x4"),
]


@pytest.mark.parametrize("edit,match", BAD)
def test_bad_input_is_refused_naming_the_argument(sample, edit, match):
    y, X = edit(sample.y, sample.X)
    with pytest.raises(ValueError, match=match):
        SymmetricallyTrimmed(y, X)


def test_command_line_fits_with_an_intercept(tmp_path, capsys, sample, fitted):
    rows = [f"{a!r},{b!r},{c!r}" for a, b, c in zip(sample.y, sample.X[:, 1], sample.X[:, 2])]
    path = tmp_path / "d.csv"
    path.write_text("hours,wage,age\n" + "\n".join(rows) + "\n")
    argv = ["fit", "stls", "--data", str(path), "--y", "hours", "--x", "wage,age"]
    assert main(argv + ["--intercept"]) == 0
    out = {ln.split()[0]: ln.split() for ln in capsys.readouterr().out.splitlines()
           if ln.split()}
    for j, name in enumerate(["const", "wage", "age"]):
        assert float(out[name][1]) == pytest.approx(fitted.params[j], abs=5e-5)
    assert main(argv + ["--loss", "ls"]) == 2
    assert "stls takes no --loss" in capsys.readouterr().err


def _replicate(seed):
    d = simulate.censored_cross_section(n=4000, beta=(0.5, 1.0, -1.0), censored=0.3,
                                        seed=seed)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        res = SymmetricallyTrimmed(d.y, d.X).fit()
    b, se = np.asarray(res.params), np.asarray(res.bse)
    return b - d.beta, se, res.converged


@pytest.mark.slow
def test_monte_carlo():
    with ProcessPoolExecutor(4) as pool:
        out = list(pool.map(_replicate, range(2000, 3000)))
    err = np.array([o[0] for o in out])
    se = np.array([o[1] for o in out])
    bias, ratio = err.mean(axis=0), se.mean(axis=0) / err.std(axis=0)
    cover = (np.abs(err) <= 1.959964 * se).mean(axis=0)
    print(f"\nSTLS n=4000 R=1000: bias {np.round(bias, 4)} SE/sd {np.round(ratio, 3)} "
          f"coverage {np.round(cover, 3)}")
    assert all(o[2] for o in out)
    assert np.all(np.abs(bias) < 0.05)
    assert np.all(np.abs(ratio - 1) < 0.15)
    assert np.all((cover >= 0.92) & (cover <= 0.98))
