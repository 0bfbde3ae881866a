"""Quantile regression by the library's exact weighted LAD solver."""
import numpy as np

from ._covariance import cov_choice, exact_fit_floor, quantile_cov, sound
from ._data import (
    Names, UnitScale, aligned, as_matrix, as_vector, crossprod, fraction,
    gram_norms, independent_columns, option, same_rows)
from ._lad import SOLVERS, check_loss, solve_lad
from ._optim import finite_fit
from .results import EstimationResults


class QuantRegResults(EstimationResults):
    """Results of :class:`QuantReg`.

    Attributes
    ----------
    resid : ndarray
        Residuals y - X b.
    exit_code, exit : int, str
        The solver's exit code and its meaning: 2 unique optimum, 1 optimum that may
        not be unique, 3 stopped.
    pivots : int
        Simplex pivots the solve took (also ``iterations``).
    rank : int
        The rank of the regressors as the solver found it.
    bandwidth : float
        The residual bandwidth of the density estimate in the covariance.
    """

    def __init__(self, *, resid, exit_code, exit, pivots, rank, bandwidth, **kwargs):
        super().__init__(**kwargs)
        self.resid = resid
        self.exit_code = exit_code
        self.exit = exit
        self.pivots = pivots
        self.rank = rank
        self.bandwidth = bandwidth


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
    number of pivots. Standard errors are the kernel sandwich with the Hall-Sheather
    bandwidth (``cov_type="robust"``, also spelt "sandwich") or the iid formula
    (``cov_type="iid"``); see :func:`tavkit._covariance.quantile_cov`.

    The solver's thresholds are absolute, so y and each column of X are divided by their
    magnitude (``unit_scales``) before the solve and the solution is mapped back: the fit
    is equivariant, y times c > 0 scales coefficients and standard errors by c, a column
    times c scales its coefficient and standard error by 1/c.
    """

    def __init__(self, y, X, q=0.5):
        aligned(y=y, X=X)
        self.y, yname, p1 = as_vector(y, "y")
        self.X, names, p2 = as_matrix(X, "X")
        same_rows(len(self.y), X=self.X)
        self.q = fraction(q, "q")
        self.names = Names(names, yname, p1 or p2)
        # X'X once: the collinearity check and the covariance share it.
        self._gram = crossprod(self.X)
        independent_columns(self.X, names, gram=self._gram)

    def fit(self, cov_type="robust", solver="auto"):
        """Fit and return :class:`QuantRegResults`.

        ``solver``: "simplex", "interior" (interior point, finished at the exact
        vertex) or "auto" (interior for large problems); see
        :func:`tavkit._lad.solve_lad`."""
        kind = cov_choice(cov_type, ("robust", "iid"))
        solver = option(solver, SOLVERS, "solver")
        unit = UnitScale(self.y, self.X)
        y, X = unit.data(self.y, self.X)
        fit = solve_lad(y, X, self.q, solver)
        params = unit.coef(fit.params)
        # Estimates beyond the double range once mapped back are no optimum.
        resid_unit = y - X @ fit.params
        optimal = finite_fit("QuantReg", params, check_loss(resid_unit, self.q)) \
            and fit.optimal
        # X'X of the unit-size columns from the shared one, where its squares kept
        # their precision.
        xtx = None if gram_norms(self._gram) is None else \
            self._gram / np.outer(unit.x, unit.x)
        cov, c = quantile_cov(X, resid_unit, self.q,
                              "sandwich" if kind == "robust" else "iid", xtx=xtx)
        cov = sound(unit.cov(cov), "QuantReg", self.names.exog,
                    unit.coef(exact_fit_floor(y, X, fit.params, gram=xtx)))
        resid = self.y - self.X @ params
        return QuantRegResults(
            model=self, title=f"QuantReg: regression quantile q = {self.q:g}",
            params=params, cov=cov, nobs=len(self.y), converged=optimal,
            iterations=fit.pivots, objective=check_loss(resid, self.q),
            objective_name="check-function sum",
            cov_type="robust (kernel sandwich, Hall-Sheather)" if kind == "robust" else "iid",
            info={"Solver": fit.exit, "Bandwidth": f"{c * unit.y:.4g}", "Rank": fit.rank},
            resid=resid, exit_code=fit.code, exit=fit.exit, pivots=fit.pivots,
            rank=fit.rank, bandwidth=c * unit.y)
