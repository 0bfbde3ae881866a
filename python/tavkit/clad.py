"""Censored least absolute deviations by the iterative linear-programming algorithm."""
import numpy as np

from . import lib
from ._data import Names, as_matrix, as_vector, same_rows
from .quantreg import quantile_cov, solve_lad
from .results import EstimationResults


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
    objective sum |y - max(0, x'b)| is evaluated by ``tavclad``. A selection that
    returns to an earlier one ends the iterations without convergence. Standard errors
    are those of the final median regression on the selected rows (kernel sandwich
    with the Hall-Sheather bandwidth), which is the censored LAD covariance estimate
    restricted to the observations with positive index.
    """

    def __init__(self, y, X):
        self.y, yname, p1 = as_vector(y, "y")
        self.X, names, p2 = as_matrix(X, "X")
        same_rows(len(self.y), X=self.X)
        if np.any(self.y < 0):
            raise ValueError("y must be non-negative (censored from below at zero)")
        self.names = Names(names, yname, p1 or p2)

    def fit(self, max_iter=100):
        """Fit and return :class:`~tavkit.results.EstimationResults`."""
        y, X = self.y, self.X
        n, k = X.shape
        if n < k:
            raise ValueError(f"{n} observations cannot fit {k} coefficients")
        fit = solve_lad(y, X, 0.5)
        data = np.ascontiguousarray(np.column_stack((y, X)))
        seen, previous = set(), None
        converged, iterations = False, 0
        sel = None
        for iterations in range(1, max_iter + 1):
            ind = (X @ fit.params > 0).astype(np.float64)
            key = ind.tobytes()
            if key == previous:
                converged = True
                break
            if key in seen:
                break
            seen.add(key)
            previous = key
            count = int(ind.sum())
            if count < k:
                raise ValueError(f"only {count} observations have a positive index; "
                                 f"{k} coefficients cannot be fitted")
            sel = lib.tavselif(data, ind, cap=count)
            fit = solve_lad(sel[:, 0].copy(), np.ascontiguousarray(sel[:, 1:]), 0.5)
        b = fit.params
        objective = float(lib.tavclad(y, X, np.ascontiguousarray(b[:, None]))[0])
        ys, xs = sel[:, 0], np.ascontiguousarray(sel[:, 1:])
        cov, _ = quantile_cov(xs, ys - xs @ b, 0.5)
        return EstimationResults(
            "CLAD: censored least absolute deviations", b, cov, self.names, n, converged,
            iterations, objective, "sum |y - max(0, xb)|",
            "LAD sandwich on selected rows",
            info={"Selected rows": len(ys), "Censored": int(np.sum(y == 0)),
                  "Solver": fit.exit},
            extra={"selected": int(len(ys)), "exit": fit.exit})
