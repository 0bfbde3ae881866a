"""Symmetrically trimmed least squares for a regression censored from below at zero."""
import warnings

import numpy as np

from . import lib
from ._covariance import cov_choice, exact_fit_floor, sound
from ._data import (
    UnitScale, independent_columns, iteration_limit, regression_inputs, starting_values)
from .exceptions import ConvergenceWarning
from .results import EstimationResults

HALVINGS = 30
"""Step lengths 1, 1/2, ... tried in one call of the objective before giving up."""
SLACK = 1e-12
"""A step may raise the objective by this much of it: rounding, not a rise."""


class SymmetricallyTrimmedResults(EstimationResults):
    """Results of :class:`SymmetricallyTrimmed`.

    Attributes
    ----------
    positive_index : int
        Observations with a positive index x'b at the estimates (those the objective
        fits; the others only add a constant).
    """

    def __init__(self, *, positive_index, **kwargs):
        super().__init__(**kwargs)
        self.positive_index = positive_index


class SymmetricallyTrimmed:
    """Symmetrically trimmed least squares for y = max(0, x'b + e), e symmetric about
    zero given x (heteroskedasticity allowed).

    Parameters
    ----------
    y : array_like or pandas.Series
        Outcomes censored from below at zero (non-negative).
    X : array_like or pandas.DataFrame
        Regressors; include a column of ones for an intercept.

    Notes
    -----
    The objective of ``tavstls`` is sum_i (y_i - x_i'b)^2 where y_i < 2 x_i'b, and
    y_i^2/2 - max(0, x_i'b)^2 elsewhere: observations with positive index keep the
    outcomes within x_i'b of it on both sides. Its stationary points are the fixed
    points of the self-consistency step

        b <- (sum_{x'b > 0} x x')^-1 sum_{x'b > 0} x min(y, 2 x'b),

    which is iterated from the least-squares fit; all step lengths 1, 1/2, 1/4, ...
    of each step are evaluated in one call of ``tavstls`` and the longest one that does
    not raise the objective is taken. The iteration stops when the step is negligible
    beside b; y and the columns of X are scaled to unit size first and the estimates
    mapped back. Where the observations with a positive index no longer span the
    regressors the objective is flat in some direction: the fit stops there with
    ``converged`` false and a warning.

    Covariance ("robust"): C^-1 D C^-1 / n with
    C = (1/n) sum_i [0 < y_i < 2 x_i'b] x_i x_i' and
    D = (1/n) sum_i [x_i'b > 0] min((y_i - x_i'b)^2, (x_i'b)^2) x_i x_i'.
    """

    def __init__(self, y, X):
        self.y, self.X, self.names = regression_inputs(y, X)
        names = self.names.exog
        bad = np.flatnonzero(self.y < 0)
        if bad.size:
            raise ValueError(f"'y' must be non-negative (censored from below at zero); "
                             f"{bad.size} rows are negative (first: row {bad[0]})")
        if not np.any(self.y > 0):
            raise ValueError("'y' has no positive value: every outcome is censored")
        independent_columns(self.X, names)

    def fit(self, start=None, max_iter=500, tol=1e-10, cov_type="robust"):
        """Fit and return :class:`SymmetricallyTrimmedResults`.

        Parameters
        ----------
        start : array_like, optional
            Starting coefficients (default: least squares on all observations).
        max_iter : int
            Self-consistency steps allowed.
        tol : float
            The step counts as negligible below ``tol`` (1 + max |b|), b in units of
            the scaled data.
        cov_type : {"robust"}
            The sandwich C^-1 D C^-1 / n of independent observations.
        """
        cov_choice(cov_type, ("robust",))
        n, k = self.X.shape
        max_iter = iteration_limit(max_iter)
        unit = UnitScale(self.y, self.X)
        y, X = unit.data(self.y, self.X)
        if start is None:
            b = np.linalg.lstsq(X, y, rcond=None)[0]
        else:
            b = unit.to_unit(starting_values(start, k))
        b, f, it, ok = self.estimate(y, X, b, max_iter, tol)
        cov, used = self.covariance(y, X, b)
        if not ok:
            warnings.warn("SymmetricallyTrimmed: the iteration stopped before the step "
                          "became negligible; the estimates are not a minimum",
                          ConvergenceWarning, stacklevel=2)
        b_out = unit.coef(b)
        cov = sound(unit.cov(cov), "SymmetricallyTrimmed", self.names.exog,
                    unit.coef(exact_fit_floor(y, X, b)))
        objective = float(lib.tavstls(self.y, self.X, np.ascontiguousarray(b_out[:, None]))[0])
        return SymmetricallyTrimmedResults(
            model=self, title="SymmetricallyTrimmed: symmetrically trimmed LS, censored "
            "at 0", params=b_out, cov=cov, nobs=n, converged=ok, iterations=it,
            objective=objective, objective_name="trimmed sum of squares",
            cov_type="robust", info={"Censored": int(np.sum(self.y == 0)),
                                     "Positive index": used},
            positive_index=used)

    @staticmethod
    def estimate(y, X, b, max_iter=500, tol=1e-10):
        """The iteration on validated, scaled arrays: (b, objective, iterations,
        converged)."""
        k = X.shape[1]
        lengths = 0.5 ** np.arange(HALVINGS)
        f = float(lib.tavstls(y, X, np.ascontiguousarray(b[:, None]))[0])
        for it in range(1, max_iter + 1):
            xb = X @ b
            pos = xb > 0
            xp = X[pos]
            if len(xp) < k or np.linalg.matrix_rank(xp) < k:
                # Too few observations with a positive index to fit the step: the
                # objective is flat in the directions they do not span.
                return b, f, it, False
            target = np.linalg.solve(xp.T @ xp, xp.T @ np.minimum(y[pos], 2.0 * xb[pos]))
            step = target - b
            if np.max(np.abs(step)) <= tol * (1.0 + np.max(np.abs(b))):
                return b, f, it, True
            cands = np.ascontiguousarray(b[:, None] + step[:, None] * lengths[None, :])
            values = lib.tavstls(y, X, cands)
            # Near the end the steps change the objective by less than its rounding.
            ok = np.flatnonzero(values <= f + SLACK * abs(f))
            if not ok.size:
                return b, f, it, False
            b, f = cands[:, ok[0]].copy(), float(values[ok[0]])
        return b, f, max_iter, False

    @staticmethod
    def covariance(y, X, b):
        """C^-1 D C^-1 / n in scaled units, and the number of rows with x'b > 0."""
        n, k = X.shape
        xb = X @ b
        pos = xb > 0
        inner = pos & (y > 0) & (y < 2.0 * xb)
        c = (X[inner].T @ X[inner]) / n
        w = np.where(pos, np.minimum((y - xb) ** 2, xb ** 2), 0.0)
        d = (X.T * w) @ X / n
        if np.linalg.matrix_rank(c) < k:
            # The trimmed observations do not span the regressors: C is singular.
            return np.full((k, k), np.nan), int(pos.sum())
        ci = np.linalg.inv(c)
        return ci @ d @ ci / n, int(pos.sum())
