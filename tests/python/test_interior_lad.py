"""The interior-point LAD route against the exact simplex: the same optimum (the
check-function value, and the solution where it is unique)."""
import numpy as np
import pytest

from tavkit import _lad, lib

if not lib.available("tavladth"):
    pytest.skip("the library is not built", allow_module_level=True)


def objective(y, X, t, b):
    r = y - X @ b
    return float(np.sum(np.where(r > 0, 2 * t * r, -2 * (1 - t) * r)))


def problem(seed, n, k, levels, ties):
    rng = np.random.default_rng(seed)
    X = np.column_stack([np.ones(n), rng.standard_normal((n, k - 1))])
    if ties:
        X[:, 1] = np.round(X[:, 1], 1)  # a discrete regressor
    y = X @ np.arange(1, k + 1) + rng.standard_t(3, n) * (1 + np.abs(X[:, -1]))
    if ties:
        y = np.round(y, 1)  # tied outcomes: degenerate, possibly non-unique optima
    t = {"median": np.full(n, 0.5), "quantile": np.full(n, 0.2),
         "mixed": rng.uniform(0.05, 0.95, n)}[levels]
    return y, X, t


# n large enough that the subsample and merged rows are used, and small enough that
# the whole problem is solved at once.
CASES = [(seed, n, k, levels, ties)
         for seed, (n, k, levels, ties) in enumerate([
             (300, 3, "median", False), (2000, 5, "quantile", False),
             (5000, 4, "mixed", False), (20000, 3, "median", False),
             (30000, 6, "quantile", False), (20000, 4, "mixed", False),
             (3000, 3, "median", True), (20000, 3, "quantile", True)])]


@pytest.mark.parametrize("seed, n, k, levels, ties", CASES)
def test_interior_route_reaches_the_simplex_optimum(seed, n, k, levels, ties):
    y, X, t = problem(seed, n, k, levels, ties)
    simplex = _lad.solve_lad(y, X, t, "simplex")
    interior = _lad.solve_lad(y, X, t, "interior")
    f_simplex = objective(y, X, t, simplex.params)
    assert objective(y, X, t, interior.params) <= f_simplex * (1 + 1e-9)
    assert interior.optimal
    if simplex.code == 2 and interior.route == "interior":
        np.testing.assert_allclose(interior.params, simplex.params, rtol=1e-9, atol=1e-9)
        # A vertex: k residuals exactly zero.
        assert np.sum(interior.resid == 0) >= k
    if not ties:
        assert interior.route == "interior"


def test_a_regressor_that_the_subsample_misses_still_reaches_the_optimum():
    # A dummy set in 5 of 20,000 rows is all zero in the subsample of about 1,900
    # rows: its normal equations are singular, and the subsample's fit says nothing
    # about that coefficient; the reduced problem and the finish must still find it.
    rng = np.random.default_rng(3)
    n = 20_000
    X = np.column_stack([np.ones(n), rng.standard_normal(n), np.zeros(n)])
    X[rng.choice(n, 5, replace=False), 2] = 1.0
    y = X @ [1.0, 2.0, 5.0] + rng.standard_t(3, n)
    t = np.full(n, 0.5)
    simplex = _lad.solve_lad(y, X, t, "simplex")
    interior = _lad.solve_lad(y, X, t, "interior")
    assert interior.route == "interior" and interior.optimal
    assert objective(y, X, t, interior.params) <= \
        objective(y, X, t, simplex.params) * (1 + 1e-9)
    if simplex.code == 2:
        np.testing.assert_allclose(interior.params, simplex.params, rtol=1e-9)


def test_a_finish_that_cannot_confirm_the_optimum_falls_back_to_the_simplex(monkeypatch):
    y, X, t = problem(5, 400, 3, "median", False)
    monkeypatch.setattr(_lad, "vertex", lambda *args: None)
    fit = _lad.solve_lad(y, X, t, "interior")
    assert fit.route == "simplex" and fit.optimal


def test_the_vertex_check_refuses_a_point_that_is_not_optimal():
    y, X, t = problem(6, 500, 3, "median", False)
    best = _lad.solve_lad(y, X, t, "simplex").params
    assert _lad.vertex(y, X, t, best) is not None
    assert _lad.vertex(y, X, t, best + np.array([0.5, -0.3, 0.2])) is None


def test_estimators_give_the_same_fit_by_either_route():
    import tavkit
    y, X, _ = problem(7, 3000, 3, "median", False)
    a = tavkit.QuantReg(y, X, q=0.3).fit(solver="simplex")
    b = tavkit.QuantReg(y, X, q=0.3).fit(solver="interior")
    np.testing.assert_allclose(b.params, a.params, rtol=1e-9)
    assert b.objective == pytest.approx(a.objective, rel=1e-9)
    rng = np.random.default_rng(8)
    G, T = 300, 4
    Xp = rng.standard_normal((G * T, 2))
    yp = np.maximum(0.0, np.repeat(rng.standard_normal(G), T) + Xp @ [1.0, -1.0]
                    + rng.standard_normal(G * T))
    g = np.repeat(np.arange(G), T)
    fits = [tavkit.PanelCensored(yp, Xp, g, loss="lad").fit(solver=s)
            for s in ("simplex", "interior")]
    np.testing.assert_allclose(fits[1].params, fits[0].params, rtol=1e-9)
    assert fits[1].objective == pytest.approx(fits[0].objective, rel=1e-9)
    with pytest.raises(ValueError, match="solver"):
        tavkit.QuantReg(y, X).fit(solver="fast")
