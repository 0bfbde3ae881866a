"""Quantile regression by the library's exact weighted LAD solver."""
import numpy as np
from scipy import stats

from . import lib
from ._data import Names, as_matrix, as_vector, enough_rows, same_rows
from .results import EstimationResults

EXIT_WORDS = {
    1: "optimum, may not be unique",
    2: "unique optimum",
    3: "stopped: no observation could leave the basis",
}


class LadFit:
    """What one solve of the weighted LAD problem reports."""

    __slots__ = ("params", "resid", "code", "pivots", "rank")

    def __init__(self, params, resid, code, pivots, rank):
        self.params, self.resid, self.code = params, resid, code
        self.pivots, self.rank = pivots, rank

    @property
    def exit(self):
        return EXIT_WORDS.get(self.code, f"exit code {self.code}")


def solve_lad(y, X, t):
    """Minimise sum_i 2 t_i max(r_i, 0) + 2 (1 - t_i) max(-r_i, 0), r = y - X b, exactly.

    ``t`` is a vector of asymmetry levels or one level for every row. Inputs are
    validated arrays (float64, one row per observation); nothing is checked again.
    """
    m, n = X.shape
    a = np.zeros((n + 2, m + 2))
    a[:n, :m] = X.T
    return solve_tableau(y, a, t)


def solve_tableau(y, a, t):
    """:func:`solve_lad` on a tableau already laid out as the solver reads it: regressor
    j of observation i in row j, column i of the (N + 2)-by-(M + 2) array ``a``."""
    m, n = len(y), a.shape[0] - 2
    tt = np.full(m, float(t)) if np.ndim(t) == 0 else np.ascontiguousarray(t, dtype=float)
    out = lib.tavladth(np.ascontiguousarray(y, dtype=float), a, tt)
    tab = out.A
    # The solver's report sits in the last two rows, columns m and m + 1.
    pivots = int(tab[n + 1, m + 1])
    rank = int(tab[n + 1, m])
    return LadFit(out.x.copy(), out.e.copy(), out.code, pivots, rank)


def check_loss(resid, q):
    """The quantile check function summed over the residuals."""
    return float(np.sum(np.where(resid > 0, q * resid, (q - 1.0) * resid)))


def hall_sheather(n, q, alpha=0.05):
    """Hall-Sheather bandwidth, in probability units, halved until q -/+ h lies in (0, 1)."""
    x0 = stats.norm.ppf(q)
    f0 = stats.norm.pdf(x0)
    h = n ** (-1.0 / 3.0) * stats.norm.ppf(1.0 - alpha / 2.0) ** (2.0 / 3.0) * (
        (1.5 * f0 * f0) / (2.0 * x0 * x0 + 1.0)) ** (1.0 / 3.0)
    while q - h <= 0.0 or q + h >= 1.0:
        h /= 2.0
    return h


def quantile_cov(X, resid, q, kind="sandwich", index=None):
    """Covariance of a regression quantile and the residual bandwidth it used.

    The bandwidth in residual units is c = kappa (Phi^-1(q + h) - Phi^-1(q - h)) with h
    the Hall-Sheather bandwidth and kappa = min(sd, IQR / 1.34) of the residuals.
    ``sandwich``: q (1 - q) H^-1 X'X H^-1 with H = sum_i [|e_i| <= c] x_i x_i' / (2c)
    (Powell's kernel estimate, robust to heteroskedasticity). ``iid``:
    q (1 - q) (X'X)^-1 / f^2 with f = #{|e_i| <= c} / (2 c n) the density of the
    errors at the quantile.

    ``index``: the index values x_i'b > 0 of a regression censored from below at zero
    (CLAD on its selected rows). A censored row's residual is -x_i'b, not an error, so
    it never counts inside the band; and an error of row i is observed only above
    -x_i'b, so the row's window is the part of [-c, c] above it, of length
    c + min(c, x_i'b), in place of 2c. Counting censored residuals would bias H upwards
    however small c becomes (standard errors some 40% too small in the intercept).
    """
    n = X.shape[0]
    h = hall_sheather(n, q)
    iqr = np.subtract(*np.percentile(resid, [75, 25]))
    sd = np.std(resid, ddof=1) if n > 1 else 0.0
    kappa = min(sd, iqr / 1.34) if iqr > 0 else sd
    c = kappa * (stats.norm.ppf(q + h) - stats.norm.ppf(q - h))
    xtx = X.T @ X
    inside = np.abs(resid) <= c
    width = np.full(n, 2.0 * c)
    if index is not None:
        index = np.asarray(index, dtype=float)
        inside &= (index > 0) & (resid + index > 0)
        width = c + np.minimum(c, index)
    xi = X[inside]
    # The kernel estimate of the density-weighted matrix needs rows inside the band that
    # span the regressors; with fewer the covariance is not estimable.
    need = xi if kind == "sandwich" else X
    if c <= 0 or not inside.any() or np.linalg.matrix_rank(need) < X.shape[1]:
        return np.full((X.shape[1],) * 2, np.nan), c
    w = 1.0 / width[inside]
    if kind == "iid":
        f = np.sum(w) / n
        return q * (1.0 - q) / (f * f) * np.linalg.inv(xtx), c
    hmat = (xi * w[:, None]).T @ xi
    hinv = np.linalg.inv(hmat)
    return q * (1.0 - q) * hinv @ xtx @ hinv, c


_COV = {"sandwich": "sandwich", "robust": "sandwich", "kernel": "sandwich", "iid": "iid"}


class QuantReg:
    """Linear quantile regression, fitted exactly by the simplex LAD solver.

    Parameters
    ----------
    y : array_like or pandas.Series
        Outcomes.
    X : array_like or pandas.DataFrame
        Regressors, one row per observation; include a column of ones for an intercept.
    q : float
        The quantile, in (0, 1); 0.5 is median (least absolute deviations) regression.

    Notes
    -----
    Every observation gets the asymmetry level q, so the solver minimises twice the
    check-function sum. Its exit code is reported in words (``results.info['Solver']``):
    unique optimum, optimum that may not be unique, or stopped; ``iterations`` is its
    number of pivots. Standard errors are the
    kernel sandwich with the Hall-Sheather bandwidth (``cov_type="sandwich"``) or the
    iid formula (``cov_type="iid"``); see :func:`quantile_cov`.
    """

    def __init__(self, y, X, q=0.5):
        self.y, yname, p1 = as_vector(y, "y")
        self.X, names, p2 = as_matrix(X, "X")
        same_rows(len(self.y), X=self.X)
        if not 0.0 < float(q) < 1.0:
            raise ValueError(f"q must lie strictly between 0 and 1, got {q}")
        self.q = float(q)
        self.names = Names(names, yname, p1 or p2)
        enough_rows(self.X)

    def fit(self, cov_type="sandwich"):
        """Fit and return :class:`~tavkit.results.EstimationResults`."""
        kind = _COV.get(str(cov_type).lower())
        if kind is None:
            raise ValueError(f"cov_type must be 'sandwich' or 'iid', got {cov_type!r}")
        fit = solve_lad(self.y, self.X, self.q)
        resid = self.y - self.X @ fit.params
        cov, c = quantile_cov(self.X, resid, self.q, kind)
        return EstimationResults(
            f"QuantReg: regression quantile q = {self.q:g}", fit.params, cov, self.names,
            len(self.y), fit.code in (1, 2), fit.pivots, check_loss(resid, self.q),
            "check-function sum", "sandwich, Hall-Sheather" if kind == "sandwich" else "iid",
            info={"Solver": fit.exit, "Bandwidth": f"{c:.4g}", "Rank": fit.rank},
            extra={"resid": resid, "exit_code": fit.code, "exit": fit.exit,
                   "pivots": fit.pivots, "rank": fit.rank})
