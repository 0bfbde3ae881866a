"""The cross-section pairwise-difference estimator of a regression censored at zero."""
import warnings

import numpy as np

from . import lib
from ._covariance import (
    cov_choice, pair_sign_scores, pair_sq_scores, robust_scale, sandwich, sound)
from ._data import (
    LOSSES, Names, aligned, as_matrix, as_vector, varying_columns, independent_columns,
    iteration_limit, option, same_rows, starting_values, UnitScale)
from ._lad import SOLVERS, check_pair_lp
from ._optim import finite_fit, newton, pair_lad
from ._pairset import working_set_lad
from .exceptions import ConvergenceWarning
from .results import EstimationResults


ROUTES = {"auto": "auto", "all": "all", "working": "working"}
"""The routes of the LAD fit: see :meth:`PairwiseCensored.fit`."""

ALL_PAIRS = 200_000
"""Pairs up to which ``route="auto"`` solves the LP of all pairs at once; beyond it the
working-set route is faster (at n = 2,000, 0.06 s against 0.6 s)."""


class PairwiseCensoredResults(EstimationResults):
    """Results of :class:`PairwiseCensored`.

    Attributes
    ----------
    steps : ndarray or None
        With loss "lad", the central-difference steps of the second-derivative matrix
        in the covariance, one per coefficient; None with loss "ls".
    """

    def __init__(self, *, steps=None, **kwargs):
        super().__init__(**kwargs)
        self.steps = steps


class PairwiseCensored:
    """Pairwise-difference estimator of y = max(0, x'b + e) over all pairs.

    Parameters
    ----------
    y : array_like or pandas.Series
        Outcomes censored from below at zero.
    X : array_like or pandas.DataFrame
        Regressors without an intercept (differences remove it).
    loss : {"lad", "ls"}
        Trimmed absolute ("lad") or trimmed squared ("ls") pair loss.

    Notes
    -----
    "lad": at the current b, ``tavprep`` writes the weighted LAD problem of all pairs
    that are not both censored, ``tavladth`` solves it for the step, and the iteration
    stops when the step no longer lowers the objective of ``tavcen``. The problem
    written at any b holds the exact pair losses of b plus the step, so the first solve
    reaches the minimum and the second confirms it. Beyond ALL_PAIRS pairs (see
    ``route`` of :meth:`fit`) the same minimum is found with memory of order n: the
    pairs near their kinks at a start are LP rows, the others one merged linear row,
    and the solution is certified on all pairs (a fit that cannot be certified says
    converged = False). The covariance is
    H^-1 V H^-1 / n: V the outer product of the per-observation scores of
    ``tavpo1_v`` (a pair at a zero residual counted as zero, by a rule relative to the
    pair's magnitudes), H that export's central-difference derivative of the mean pair
    score with the step
    h_c = s n^(-1/5) / sd(x_c), where s is the robust scale (the normal-scaled MAD,
    times sqrt 2 for a difference of two) of the residuals of the uncensored
    observations. The step moves a typical pair's index difference by about
    s n^(-1/5): the n^(-1/5) rate balances the O(h^2) bias of a central difference
    against the O(1/(n h)) noise of differencing a step function.

    y and each regressor are divided by their magnitude (the regressor by that of its
    deviations from the mean) before the fit and the solution is mapped back, so the
    fit is equivariant in their units. The covariance (``cov_type="robust"``, the one
    that applies: observations independent) is not-a-number with a warning where the
    sample is too small to estimate it (a zero variance is no estimate).

    "ls": Newton steps on the objective of ``tavcen`` with the gradient of ``tavdcen``
    and the second-derivative matrix of ``tavddpt`` over one group of all rows. The
    covariance is the same U-statistic sandwich H^-1 V H^-1 / n, with H that
    second-derivative matrix and V = (4/n) sum_i S_i S_i' from the per-observation
    scores S_i of the trimmed squared pair loss, computed here in blocks of rows.
    """

    def __init__(self, y, X, loss="lad"):
        aligned(y=y, X=X)
        self.y, yname, p1 = as_vector(y, "y")
        self.X, names, p2 = as_matrix(X, "X")
        same_rows(len(self.y), X=self.X)
        self.loss = option(loss, LOSSES, "loss")
        self.names = Names(names, yname, p1 or p2)
        if np.any(self.y < 0):
            raise ValueError("y must be non-negative (censored from below at zero)")
        if len(self.y) < 3:
            raise ValueError("at least three observations are needed")
        varying_columns(self.X - self.X[:1], names)
        centred = self.X - self.X.mean(axis=0)
        independent_columns(centred, names)
        self.unit = UnitScale(self.y, centred)

    def fit(self, start=None, max_iter=100, cov_type="robust", solver="auto",
            route="auto"):
        """Fit and return :class:`PairwiseCensoredResults`. ``solver``: the route of the
        LAD solves, "simplex", "interior" or "auto" (see :func:`tavkit._lad.solve_lad`).
        ``route`` (loss "lad"): "all" solves the LP of all pairs at once (memory of
        about 100 bytes per pair; refused when it cannot fit), "working" the exact
        working-set route of :func:`tavkit._pairset.working_set_lad` (memory of order
        n plus a working set of a few million pairs at most), "auto" the first up to
        ALL_PAIRS pairs and the second beyond. Both reach the same minimum. With
        ``start``, the working set is placed around it instead of around the fit of a
        random sample of pairs; ``max_iter`` bounds its rounds."""
        cov_choice(cov_type, ("robust",))
        solver = option(solver, SOLVERS, "solver")
        route = option(route, ROUTES, "route")
        n, k = self.X.shape
        unit = self.unit
        y, X = unit.data(self.y, self.X)
        b = unit.to_unit(starting_values(start, k))
        max_iter = iteration_limit(max_iter)
        steps = None
        if self.loss == "lad":
            b, f, it, ok = self._fit_lad(y, X, None if start is None else b, max_iter,
                                         solver, route)
            cov, steps = self._cov_lad(y, X, b)
            steps = unit.coef(steps)
            label, code = "trimmed LAD", 2
        else:
            b, f, it, ok = self._fit_ls(y, X, b, max_iter)
            cov = self._cov_ls(y, X, b)
            label, code = "trimmed LS", 1
        if not finite_fit("PairwiseCensored", unit.coef(b), f):
            ok = False
        elif not ok:
            warnings.warn("PairwiseCensored: the iteration stopped before its step became "
                          "negligible or its minimum was certified on all pairs; the "
                          "estimates are not a minimum",
                          ConvergenceWarning, stacklevel=2)
        b = unit.coef(b)
        cov = sound(unit.cov(cov), "PairwiseCensored",
                    self.names.exog)
        objective = lib.tavcen(self.y, self.X @ b, code)
        return PairwiseCensoredResults(
            model=self, title=f"PairwiseCensored: pairwise {label}, censored from below at 0",
            params=b, cov=cov, nobs=n, converged=ok, iterations=it, objective=objective,
            objective_name="mean pair loss", cov_type="robust (pairwise U-statistic)",
            info={"Censored": int(np.sum(self.y == 0)), "Loss": self.loss}, steps=steps)

    def _fit_lad(self, y, X, b, max_iter, solver="auto", route="auto"):
        n, k = X.shape
        n0 = int(np.sum(y == 0))
        npairs = n * (n - 1) // 2 - n0 * (n0 - 1) // 2
        if npairs < k:
            raise ValueError("too few pairs with an uncensored member")
        if route == "working" or (route == "auto" and npairs > ALL_PAIRS):
            b, it, ok = working_set_lad(y, X, b, solver, max_rounds=max_iter)
            return b, lib.tavcen(y, X @ b, 2), it, ok
        b = np.zeros(k) if b is None else b
        check_pair_lp(npairs, k, "PairwiseCensored(loss='lad')",
                      "use route='working' (memory of order n)")
        # Pair rows written with the tableau's stride: DX becomes its first k rows.
        return pair_lad(lambda c: lib.tavcen(y, X @ c, 2),
                        lambda c: lib.tavprep(X, y, c, npairs=npairs, stride=npairs + 2),
                        b, k, max_iter, solver)

    def _fit_ls(self, y, X, b, max_iter):
        n = len(y)
        scale = 2.0 / (n * (n - 1.0))
        whole = np.array([[1.0, float(n)]])
        return newton(lambda c: lib.tavcen(y, X @ c, 1),
                      lambda c: (lib.tavdcen(y, X @ c, X, 1),
                                 scale * lib.tavddpt(y, X @ c, X, whole, 1)),
                      b, max_iter,
                      singular="the second-derivative matrix is singular: too few pairs "
                               "in the middle region to identify the coefficients")

    def _cov_lad(self, y, X, b):
        n = len(y)
        xb = X @ b
        s = np.sqrt(2.0) * robust_scale((y - xb)[y > 0])
        sd = np.sqrt(2.0) * X.std(axis=0)
        steps = s * n ** (-0.2) / sd
        out = lib.tavpo1_v(y, xb, X, steps)
        # V from the scores with the pairs at a zero residual counted as zero.
        s = pair_sign_scores(y, xb, X)
        return sandwich(out.H, 4.0 * (s.T @ s) / n, 1.0 / n), steps

    def _cov_ls(self, y, X, b):
        n = len(y)
        xb = X @ b
        s = pair_sq_scores(y, xb, X)
        v = 4.0 * (s.T @ s) / n
        h = 2.0 / (n * (n - 1.0)) * lib.tavddpt(y, xb, X, np.array([[1.0, float(n)]]), 1)
        return sandwich(h, v, 1.0 / n)
