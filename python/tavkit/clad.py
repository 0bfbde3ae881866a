"""Censored least absolute deviations by the iterative linear-programming algorithm."""
import numpy as np

from . import lib
from ._covariance import quantile_cov
from ._data import Names, as_matrix, as_vector, enough_rows, iteration_limit, same_rows
from ._lad import solve_lad
from .results import EstimationResults


class CLADResults(EstimationResults):
    """Results of :class:`CLAD`.

    Attributes
    ----------
    selected : int
        Rows with a positive index in the final selection.
    selected_rows : ndarray of bool
        Which rows (in the caller's order) the final median regression used.
    exit : str
        The LAD solver's exit of the final fit, in words.
    cycle : int
        Length of the cycle of selections the iteration ended in (0: none).
    """

    def __init__(self, *, selected, selected_rows, exit, cycle, **kwargs):
        super().__init__(**kwargs)
        self.selected = selected
        self.selected_rows = selected_rows
        self.exit = exit
        self.cycle = cycle


class CLAD:
    """Regression censored from below at zero, y = max(0, x'b + e), median(e | x) = 0.

    Parameters
    ----------
    y : array_like or pandas.Series
        Outcomes, censored from below at zero (non-negative).
    X : array_like or pandas.DataFrame
        Regressors; include a column of ones for an intercept.

    Notes
    -----
    Starting from the median regression on all rows, each iteration keeps the rows
    with a positive index x'b (selected by ``tavselif``) and refits the median
    regression on them (``tavladth``), until the selection stops changing. The
    objective sum |y - max(0, x'b)| is evaluated by ``tavclad``. When the selections
    repeat in a cycle (a row that a fit puts exactly at index zero can flip in and out
    without changing the objective), the fit of the cycle with the lowest objective is
    kept and the summary says so. Standard errors
    are those of the final median regression on the selected rows (kernel sandwich
    with the Hall-Sheather bandwidth), which is the censored LAD covariance estimate
    restricted to the observations with positive index; the density estimate counts
    only uncensored rows, each in the part of the band where its error can be observed
    (see :func:`tavkit._covariance.quantile_cov`).
    """

    def __init__(self, y, X):
        self.y, yname, p1 = as_vector(y, "y")
        self.X, names, p2 = as_matrix(X, "X")
        same_rows(len(self.y), X=self.X)
        if np.any(self.y < 0):
            raise ValueError("y must be non-negative (censored from below at zero)")
        self.names = Names(names, yname, p1 or p2)
        enough_rows(self.X, names)

    def fit(self, max_iter=100):
        """Fit and return :class:`CLADResults`."""
        y, X = self.y, self.X
        n, k = X.shape
        max_iter = iteration_limit(max_iter)
        fit = solve_lad(y, X, 0.5)
        data = np.ascontiguousarray(np.column_stack((y, X)))
        history = {}  # selection -> (fit on it, its rows, its indicator)
        trail = []
        converged, cycled, iterations = False, 0, 0
        for iterations in range(1, max_iter + 1):
            ind = (X @ fit.params > 0).astype(np.float64)
            key = ind.tobytes()
            if trail and key == trail[-1]:
                converged = True
                break
            if key in history:
                # The selections repeat in a cycle: keep the cycle's fit with the lowest
                # objective (a row whose index the fit puts exactly at zero can flip the
                # selection back and forth without changing the objective).
                cycle = trail[trail.index(key):]
                cands = np.column_stack([history[c][0].params for c in cycle])
                values = lib.tavclad(y, X, np.ascontiguousarray(cands))
                best = cycle[int(np.argmin(values))]
                fit, sel, used = history[best]
                converged, cycled = True, len(cycle)
                break
            count = int(ind.sum())
            if count < k:
                raise ValueError(f"only {count} observations have a positive index; "
                                 f"{k} coefficients cannot be fitted")
            sel = lib.tavselif(data, ind, cap=count)
            fit = solve_lad(sel[:, 0].copy(), np.ascontiguousarray(sel[:, 1:]), 0.5)
            history[key] = (fit, sel, ind)
            trail.append(key)
            used = ind
        # A selection that no longer changes is the answer only if its LAD fit is optimal.
        converged = converged and fit.code != 3
        b = fit.params
        sel_rows = used == 1.0
        objective = float(lib.tavclad(y, X, np.ascontiguousarray(b[:, None]))[0])
        ys, xs = sel[:, 0], np.ascontiguousarray(sel[:, 1:])
        cov, _ = quantile_cov(xs, ys - xs @ b, 0.5, index=xs @ b)
        info = {"Selected rows": len(ys), "Censored": int(np.sum(y == 0)),
                "Solver": fit.exit}
        if cycled:
            info["Selection"] = f"cycle of {cycled}, best kept"
        return CLADResults(
            model=self, title="CLAD: censored least absolute deviations", params=b,
            cov=cov, nobs=n, converged=converged, iterations=iterations,
            objective=objective, objective_name="sum |y - max(0, xb)|",
            cov_type="LAD sandwich, selected", info=info,
            selected=int(len(ys)), selected_rows=sel_rows, exit=fit.exit, cycle=cycled)
