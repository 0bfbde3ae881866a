"""Reliability at the edges: arrays the library must not read as given, limits that keep
a call's time and memory bounded, and fits that must not pass off a failure as an
estimate."""
import csv
import os
import subprocess
import sys
import time
import warnings

import numpy as np
import pandas as pd
import pytest
from scipy import optimize

from conftest import REPO
from tavkit import (
    AverageDerivative, ConditionalLogit, PairwiseCensored, PanelCensored, QuantReg, cli, lib,
    simulate)
from tavkit.exceptions import ConvergenceWarning


def misaligned(a):
    """A read-only copy of a that starts one byte past an aligned address."""
    m = np.frombuffer(b"\0" + np.ascontiguousarray(a).tobytes(), offset=1).reshape(a.shape)
    assert not m.flags.aligned
    return m


RNG = np.random.default_rng(7)
Y6, XB6, X6 = RNG.random(6), RNG.random(6), RNG.random((6, 2))
LAD_A = np.zeros((4, 8))
LAD_A[:2, :6] = X6.T

# (export, its arguments, the position made misaligned). Under UndefinedBehaviorSanitizer
# (make sanitize) a misaligned array reaching the library is reported as a fault.
MISALIGNED = [
    ("tavcen", (Y6, XB6, 1), 0),
    ("tavdcen", (Y6, XB6, X6, 2), 2),
    ("tavpss1", (X6, X6, 3), 1),
    ("tavladth", (Y6, LAD_A, np.full(6, 0.5)), 1),  # an inout array: copied anyway
]


@pytest.mark.parametrize("name,args,pos", MISALIGNED, ids=[c[0] for c in MISALIGNED])
def test_misaligned_array_gives_the_aligned_call_bits(name, args, pos):
    bad = list(args)
    bad[pos] = misaligned(args[pos])
    before = bad[pos].copy()
    want, got = lib.TABLE[name](*args), lib.TABLE[name](*bad)
    want = want if isinstance(want, tuple) else (want,)
    got = got if isinstance(got, tuple) else (got,)
    for w, g in zip(want, got):
        assert np.array_equal(np.asarray(w), np.asarray(g), equal_nan=True)
    assert np.array_equal(bad[pos], before)


def polynomial_pair_sum(Y, X, nu):
    """The pair sum of tavpss1 written out: pairs j < i in order, the weight as nu
    successive products, each term added in the library's order."""
    n, m = Y.shape
    k = X.shape[1]
    s = [[0.0] * m for _ in range(k)]
    for i in range(1, n):
        for j in range(i):
            u = [float(X[i, r] - X[j, r]) for r in range(k)]
            q = 0.0
            for r in range(k):
                q += (u[r] * u[r]) / 7.0
            if not q < 1.0:
                w = 0.0
            else:
                w = 1.0
                for _ in range(nu):
                    w *= 1.0 - q
            for c in range(m):
                delta = float(Y[i, c] - Y[j, c])
                for r in range(k):
                    s[r][c] += (w * u[r]) * delta
    return np.array(s)


@pytest.mark.parametrize("nu", [1000, -1000, 0])
def test_power_at_its_limit_is_the_written_out_sum(nu):
    Y, X = RNG.random((8, 2)), RNG.random((8, 2))
    want = polynomial_pair_sum(Y, X, nu)
    assert np.array_equal(lib.tavpss1(Y, X, nu), want)
    assert np.array_equal(lib.tavpss2(Y, X, nu, 2), want)
    if nu == 1000:
        assert np.all(want != 0)  # 0.9^1000 is far above the underflow


def test_the_average_derivative_takes_powers_up_to_the_binding_limit():
    X = RNG.random((20, 1))
    y = X[:, 0] + RNG.normal(size=20)
    m = AverageDerivative(y, X, kernel="polynomial", bandwidth=3.0, power=1000)
    assert np.array_equal(m.pair_sum(), polynomial_pair_sum(y[:, None], X / 3.0, 1000))
    for bad in (1001, -1, 2.0):
        with pytest.raises(ValueError, match=r"'power' must be an integer in 0\.\.1000"):
            AverageDerivative(y, X, kernel="polynomial", power=bad)


def test_memory_budget_is_read_from_the_shapes_and_can_be_changed():
    y = np.ones(1000)
    x = np.ones((1000, 30))
    # Outputs grad (30) and hess (30 x 30) plus the scalars: small.
    assert lib.tavddpt(y, y, x, np.array([[1.0, 1000.0]]), 1).shape == (30, 30)
    old = lib.set_memory_budget(4096)
    try:
        assert lib.memory_budget() == 4096
        with pytest.raises(ValueError, match=r"'hess', has shape \(30, 30\).*4096 bytes"):
            lib.tavddpt(y, y, x, np.array([[1.0, 1000.0]]), 1)
        # Inputs passed as they are do not count; the scalars and the 30-vector do.
        assert lib.tavdcen(y, y, x, 1).shape == (30,)
    finally:
        lib.set_memory_budget(old)
    for bad in (0, -1, 1.5, "lots", True):
        with pytest.raises(ValueError, match="memory budget"):
            lib.set_memory_budget(bad)
    assert lib.memory_budget() == old


@pytest.mark.parametrize("value,outcome", [("100", "memory budget of 100 bytes"),
                                           ("ten", "TAVKIT_MEMORY_BUDGET must be")])
def test_memory_budget_from_the_environment(value, outcome):
    code = ("import numpy as np\n"
            "try:\n"
            "    from tavkit import lib\n"
            "    lib.tavdcen(np.ones(3), np.ones(3), np.ones((3, 20)), 1)\n"
            "except ValueError as exc:\n"
            "    print(exc)\n")
    env = dict(os.environ, TAVKIT_MEMORY_BUDGET=value,
               PYTHONPATH=os.pathsep.join([str(REPO / "python"),
                                           os.environ.get("PYTHONPATH", "")]))
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                         text=True, check=True)
    assert outcome in out.stdout


def test_bound_calls_pass_misaligned_arrays_as_aligned_copies():
    want = lib.tavdcen(Y6, XB6, X6, 2)
    call = lib.tavdcen.bind(y=misaligned(Y6), x=misaligned(X6), loss=2)
    for _ in range(3):  # the first call is the checked one, later ones the lean path
        assert np.array_equal(call(misaligned(XB6)), want)


# ------------------------------------------------------------------ fits at the edges

PANEL = simulate.censored_panel(n_units=25, periods=3, seed=3)
CROSS = simulate.censored_cross_section(n=40, seed=4)
QR_X = np.column_stack((np.ones(30), RNG.normal(size=30)))
QR_SIGNS = np.where(RNG.random(30) < 0.5, 1.0, -1.0)
QR_Y = QR_SIGNS * RNG.random(30)

# Data whose objective overflows a double (at the starting values, at the estimates, or
# both), with the factor c applied to y: (id, the model of y times c, c).
EXTREME = [
    ("panel ls", lambda c: PanelCensored(PANEL.y * c, PANEL.X, PANEL.groups, loss="ls"),
     1e154),
    ("panel ls", lambda c: PanelCensored(PANEL.y * c, PANEL.X, PANEL.groups, loss="ls"),
     1e200),
    ("pairwise ls", lambda c: PairwiseCensored(CROSS.y * c, CROSS.X[:, 1:], loss="ls"),
     1e154),
    ("quantreg signs", lambda c: QuantReg(QR_SIGNS * c, QR_X), 1.7e308),
    ("quantreg", lambda c: QuantReg(QR_Y * c, QR_X), 1e308),
]


@pytest.mark.parametrize("make,c", [c[1:] for c in EXTREME],
                         ids=[f"{c[0]} {c[2]:g}" for c in EXTREME])
def test_an_overflowing_objective_is_refused_or_scaled_away(make, c):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        base = make(1.0).fit()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            res = make(c).fit()
        except ValueError as exc:
            assert "objective" in str(exc) and "magnitude" in str(exc)
            return
    params = np.asarray(res.params)
    if res.converged:
        # The fit of the same data in ordinary units, scaled: not the starting values.
        np.testing.assert_allclose(params / c, np.asarray(base.params), rtol=1e-9)
    else:
        assert any(issubclass(w.category, ConvergenceWarning) for w in caught)
    se = np.asarray(res.bse)
    assert not np.any(np.isfinite(np.asarray(res.tvalues)) & ~(np.isfinite(se) & (se > 0)))


def test_descent_from_a_point_whose_objective_is_not_finite_is_refused():
    from tavkit import _optim
    inf = lambda b: np.inf  # noqa: E731
    with pytest.raises(ValueError, match="objective is inf at the starting values"):
        _optim.newton(inf, lambda b: (np.ones(1), np.ones((1, 1))), np.zeros(1))
    with pytest.raises(ValueError, match="objective is inf at the starting values"):
        _optim.pair_lad(inf, None, np.zeros(1), 1, 10)
    for b, f in [(np.array([1.0, np.nan]), 1.0), (np.array([1.0, np.inf]), 1.0),
                 (np.ones(2), np.inf)]:
        with pytest.warns(ConvergenceWarning, match="Model: .* not finite"):
            assert not _optim.finite_fit("Model", b, f)


DEGENERATE = [
    # Three observations, one uncensored: the LAD fit reported a standard error of 0.
    ("pairwise n=3", lambda: PairwiseCensored(
        np.array([2.2699336522014946, 0.0, 0.0]),
        np.array([1.3664634705496859, -0.6651946734866135, 0.3515100700930197]),
        loss="lad")),
    # Three groups of two: the same with the within-group pairs.
    ("panel 3x2", lambda: PanelCensored(
        np.array([0.0, 1.2, 0.0, 0.0, 0.4, 0.0]),
        np.array([0.3, 1.1, -0.7, 0.2, 0.9, -1.4]), np.repeat([0, 1, 2], 2), loss="lad")),
]


@pytest.mark.parametrize("make", [c[1] for c in DEGENERATE], ids=[c[0] for c in DEGENERATE])
def test_a_degenerate_sample_gives_no_zero_standard_error(make):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        res = make().fit()
    se = np.asarray(res.bse)
    assert np.all(np.isnan(se))
    assert any("degenerate" in str(w.message) for w in caught)
    assert not np.any(np.isfinite(np.asarray(res.tvalues)))


@pytest.mark.parametrize("ids,row", [
    ([1, None, 2, 2], 1),
    (["a", "b", float("nan"), "a"], 2),
    (np.array(["a", None, "b", "b"], dtype=object), 1),
    (pd.Series([1, 2, pd.NA, 1], dtype="Int64"), 2),
    (pd.Series(["a", "b", None, "a"]), 2),
    (pd.Categorical(["a", None, "b", "a"]), 1),
])
def test_missing_group_ids_are_refused(ids, row):
    y, x = np.array([1.0, 0.0, 2.0, 3.0]), np.array([0.5, 1.0, 1.5, 2.5])
    for make in (lambda: PanelCensored(y, x, ids),
                 lambda: ConditionalLogit((y > 0.5).astype(float), x, ids)):
        with pytest.raises(ValueError, match=rf"'groups' has a missing id .* at row {row}"):
            make()


def one_big_group(T=1100, seed=5):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(T, 1))
    y = (x[:, 0] + rng.logistic(size=T) > 0).astype(float)
    return y, x, np.zeros(T)


def test_conditional_logit_with_one_group_of_1100():
    y, x, g = one_big_group()
    start = time.perf_counter()
    res = ConditionalLogit(y, x, g, method="pairwise").fit(cov_type="model")
    assert time.perf_counter() - start < 5.0
    assert res.converged and np.isfinite(res.params[0])
    # The pairwise likelihood's maximiser by an independent method.
    ones, zeros = x[y == 1, 0], x[y == 0, 0]
    diff = ones[:, None] - zeros[None, :]

    def minus_loglik(b):
        return np.sum(np.logaddexp(0.0, -b[0] * diff))
    best = optimize.minimize_scalar(lambda b: minus_loglik([b]), bracket=(0.0, 2.0),
                                    tol=1e-12)
    assert res.params[0] == pytest.approx(best.x, rel=1e-6)
    with pytest.raises(ValueError, match=r"needs about 1e3\d\d subsets \(T = 1100, z = \d+\)"):
        ConditionalLogit(y, x, g, method="full")
    for bad in (0, 2**31, 1.5, True):
        with pytest.raises(ValueError, match="'max_subsets' must be an integer"):
            ConditionalLogit(y, x, g, method="full", max_subsets=bad)


def test_the_command_line_reports_any_failure_in_one_line(tmp_path, monkeypatch, capsys):
    # One group of 1,100 among 40 groups of 4 (the clustered covariance needs groups).
    y, x, g = one_big_group()
    sy, sx, _ = one_big_group(160, seed=6)
    y, x = np.concatenate((y, sy)), np.vstack((x, sx))
    g = np.concatenate((g, 1 + np.arange(160) // 4))
    path = tmp_path / "big.csv"
    with open(path, "w", newline="") as fh:
        w = csv.writer(fh)
        w.writerow(["y", "x", "g"])
        w.writerows(zip(y, x[:, 0], g))
    common = ["fit", "clogit", "--data", str(path), "--y", "y", "--x", "x", "--group", "g"]
    assert cli.main(common + ["--method", "pairwise"]) == 0
    capsys.readouterr()
    assert cli.main(common + ["--method", "full"]) == 2
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and "T = 1100" in err

    def broken(args):
        raise OverflowError("int too large to convert to float")
    monkeypatch.setattr(cli, "fit_command", broken)
    assert cli.main(common) == 2
    err = capsys.readouterr().err
    assert err == "tavkit: error: OverflowError: int too large to convert to float\n"


HUGE = 10**400
FRONT_DOOR = [
    (lambda: QuantReg([HUGE] + [1.0] * 39, CROSS.X), "'y' holds an integer beyond"),
    (lambda: QuantReg(CROSS.y, CROSS.X, q=HUGE), "q must lie strictly between 0 and 1"),
    (lambda: QuantReg(CROSS.y, CROSS.X, q="half"), "q must lie strictly between 0 and 1"),
    (lambda: PairwiseCensored(CROSS.y, CROSS.X[:, 1:], loss="ls").fit(start=[HUGE, 1.0]),
     "'start' holds an integer beyond"),
    (lambda: AverageDerivative(CROSS.y, CROSS.X[:, 1:], bandwidth=HUGE),
     "'bandwidth' must be a positive number"),
    (lambda: QuantReg(CROSS.y, CROSS.X).fit().conf_int(HUGE),
     "'alpha' must lie strictly between 0 and 1"),
]


@pytest.mark.parametrize("call,message", FRONT_DOOR)
def test_numbers_beyond_the_double_range_are_value_errors(call, message):
    # Before, each raised OverflowError from a float conversion.
    with pytest.raises(ValueError, match=message):
        call()
