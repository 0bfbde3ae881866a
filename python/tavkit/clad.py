"""Censored least absolute deviations by the iterative linear-programming algorithm."""
import warnings

import numpy as np

from . import lib
from ._covariance import cov_choice, exact_fit_floor, quantile_cov, sound
from ._data import (
    Names, aligned, as_matrix, as_vector, independent_columns, iteration_limit, option,
    same_rows, starting_values, UnitScale)
from ._lad import SOLVERS, solve_lad
from .exceptions import ConvergenceWarning
from .results import EstimationResults

ZERO_INDEX = 1e-10
"""A row is selected when its index x'b exceeds this share of sum_j |x_j b_j|, the
size of the terms it adds up: an index that is zero to within the rounding of its
terms counts as zero, whatever the units of y and X."""


class CLADResults(EstimationResults):
    """Results of :class:`CLAD`.

    Attributes
    ----------
    selected : int
        Rows with a positive index in the final selection.
    selected_rows : ndarray of bool
        Which rows (in the caller's order) have a positive index at the estimates.
    exit : str
        The LAD solver's exit of the final fit, in words.
    cycle : int
        Length of the cycle of selections the iteration ended in (0: none).
    start : str
        Which start gave the reported fit ("given", "median regression", "least
        squares", "least squares, y > 0", or "local search").
    """

    def __init__(self, *, selected, selected_rows, exit, cycle, start, **kwargs):
        super().__init__(**kwargs)
        self.start = start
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
    The iterative linear-programming algorithm: from a start b, keep the rows with a
    positive index x'b (selected by ``tavselif``; a row counts as positive when x'b
    exceeds ``ZERO_INDEX`` times sum_j |x_j b_j|, a rule free of units) and refit the
    median regression on them (``tavladth``), until the selection stops changing. The
    objective sum |y - max(0, x'b)| (``tavclad``) is not convex, and the iteration can
    stop at a local minimum, so it runs from several starts: the caller's ``start``
    if given, the median regression on all rows, least squares on all rows and least
    squares on the rows with y > 0. The fit with the lowest objective is kept, and
    exact line searches along the edges of the objective's pieces from it
    (:func:`line_searches`), with the iteration again from any lower point they reach,
    look for a better one nearby. A start whose selections cycle ends at the cycle's
    best fit (the summary says so). The reported fit is converged when no edge leads
    lower from it (a local minimum of the objective), its LAD fits reached an optimum
    and the iteration that gave it passed its exit test (a repeated selection or a
    cycle) within ``max_iter``; otherwise it warns.

    y and each column of X are divided by their magnitude before any solve and the
    solution is mapped back, so the fit is equivariant in the units of y and of each
    regressor. Standard errors (``cov_type="robust"``) are those of the median
    regression on the rows the estimates select (kernel sandwich, Hall-Sheather),
    which is the censored LAD covariance estimate restricted to the observations with
    positive index; the density estimate counts only uncensored rows, each in the part
    of the band where its error can be observed (see
    :func:`tavkit._covariance.quantile_cov`).
    """

    def __init__(self, y, X):
        aligned(y=y, X=X)
        self.y, yname, p1 = as_vector(y, "y")
        self.X, names, p2 = as_matrix(X, "X")
        same_rows(len(self.y), X=self.X)
        if np.any(self.y < 0):
            raise ValueError("y must be non-negative (censored from below at zero)")
        self.names = Names(names, yname, p1 or p2)
        independent_columns(self.X, names)

    def fit(self, start=None, max_iter=100, cov_type="robust", solver="auto"):
        """Fit and return :class:`CLADResults`. ``start``: coefficients to start one of
        the iterations from (in the units of the data). ``solver``: the route of the
        median regressions, "simplex", "interior" or "auto" (see
        :func:`tavkit._lad.solve_lad`)."""
        cov_choice(cov_type, ("robust",))
        solver = option(solver, SOLVERS, "solver")
        n, k = self.X.shape
        max_iter = iteration_limit(max_iter)
        unit = UnitScale(self.y, self.X)
        y, X = unit.data(self.y, self.X)
        data = np.ascontiguousarray(np.column_stack((y, X)))

        def objective(b):
            return float(lib.tavclad(y, X, np.ascontiguousarray(np.reshape(b, (k, 1))))[0])

        starts = []
        if start is not None:
            starts.append(("given", unit.to_unit(starting_values(start, k))))
        starts.append(("median regression", solve_lad(y, X, 0.5, solver).params))
        starts.append(("least squares", np.linalg.lstsq(X, y, rcond=None)[0]))
        pos = y > 0
        if np.sum(pos) >= k and not collinear_rows(X[pos]):
            starts.append(("least squares, y > 0",
                           np.linalg.lstsq(X[pos], y[pos], rcond=None)[0]))
        best, total, converged = search(
            starts, lambda b0: _iterate(y, X, data, b0, max_iter, solver), objective,
            lambda b0, f: line_searches(y, X, b0, f), max_iter)
        cycled, exit_words = best["cycle"], best["exit"]
        bs = best["b"]
        b = unit.coef(bs)
        ind = selection(X, bs)
        sel = lib.tavselif(data, ind, cap=int(ind.sum()))
        ys, xs = sel[:, 0], np.ascontiguousarray(sel[:, 1:])
        if len(ys) < k:
            # As the iteration refuses such a selection: no fit on the rows it keeps.
            raise ValueError(f"only {len(ys)} observations have a positive index at the "
                             f"estimates; {k} coefficients cannot be fitted")
        cov, _ = quantile_cov(xs, ys - xs @ bs, 0.5, index=xs @ bs)
        cov = sound(unit.cov(cov), "CLAD", self.names.exog,
                    unit.coef(exact_fit_floor(ys, xs, bs)))
        objective_value = float(lib.tavclad(self.y, self.X,
                                            np.ascontiguousarray(b[:, None]))[0])
        info = {"Selected rows": len(ys), "Censored": int(np.sum(self.y == 0)),
                "Solver": exit_words, "Start": best["start"]}
        if cycled:
            info["Selection"] = f"cycle of {cycled}, best kept"
        return CLADResults(
            model=self, title="CLAD: censored least absolute deviations", params=b,
            cov=cov, nobs=n, converged=converged, iterations=total,
            objective=objective_value, objective_name="sum |y - max(0, xb)|",
            cov_type="robust (LAD kernel sandwich, selected rows)", info=info,
            selected=int(len(ys)), selected_rows=ind == 1.0, exit=exit_words,
            cycle=cycled, start=best["start"])


def search(starts, iterate, objective, descend, max_iter):
    """The search of :meth:`CLAD.fit`, whatever holds the rows: the iteration
    ``iterate(b)`` (a dict as :func:`_iterate` returns) from each (label, b) of
    ``starts``, the lowest objective kept, then up to 10 rounds of ``descend(b, f)``
    (the exact line searches, -> (b, f)) with the iteration again from any lower point
    they reach. Returns (the best run, the iterations taken, converged), with a
    ConvergenceWarning when not converged."""
    best, total, errors = None, 0, []
    for label, b0 in starts:
        try:
            run = iterate(b0)
        except ValueError as exc:
            errors.append(str(exc))
            continue
        total += run["iterations"]
        run["start"] = label
        run["objective"] = objective(run["b"])
        if best is None or run["objective"] < best["objective"]:
            best = run
    if best is None:
        raise ValueError(errors[0])
    # The objective is piecewise linear, and the iteration's fixed points (or cycles)
    # need not be local minima: exact line searches along the edges from the best
    # point, and the iteration again from any lower point they reach.
    settled = False
    for _ in range(10):
        found, value = descend(best["b"], best["objective"])
        if not value < best["objective"]:
            # No edge leads lower: the point is a local minimum, also where the
            # iteration that reached it cycled.
            settled = True
            break
        # A point reached from an iteration cut off by its limit inherits that.
        best = dict(best, b=found, objective=value, start="local search", cycle=0,
                    stopped=False)
        try:
            run = iterate(found)
        except ValueError:
            continue
        total += run["iterations"]
        run["start"], run["objective"] = "local search", objective(run["b"])
        if run["objective"] <= value:
            best = run
    # The objective is not convex: a local minimum that the line searches confirm
    # below an iteration cut off by max_iter need not be the one the iteration
    # reaches, so the fit converged only where the iteration passed its exit test.
    converged = settled and not best["stopped"] and not best["limit"]
    if not converged:
        why = "the LAD solver stopped without an optimum" if best["stopped"] else \
            "the local search was still descending after 10 rounds" if not settled \
            else f"the iteration reached max_iter = {max_iter} before its selection " \
            "of rows settled"
        warnings.warn(f"CLAD: {why}; the estimates are the lowest objective found, "
                      "not a converged fit", ConvergenceWarning, stacklevel=3)
    return best, total, converged


CANDIDATES = 512
"""Break points nearest the current point that a line search evaluates."""


def edge_directions(y, X, b):
    """Directions along the edges of the objective's pieces at b: the k rows nearest a
    break (residual y - x'b or index x'b zero to within ``ZERO_INDEX`` of the size of
    their terms) that are linearly independent form a matrix B, and column m of B^-1
    moves away from row m's break while keeping the others at theirs. Where fewer than
    k rows sit at a break, unit vectors complete the set."""
    k = X.shape[1]
    a = X @ b
    size = np.abs(X) @ np.abs(b) + np.abs(y)
    gap = np.minimum(np.abs(y - a), np.abs(a)) / np.where(size > 0, size, 1.0)
    rows = []
    for i in np.argsort(gap, kind="stable")[:4 * k]:
        if gap[i] > 1e-8:
            break
        if np.linalg.matrix_rank(X[rows + [i]], tol=1e-9) == len(rows) + 1:
            rows.append(int(i))
            if len(rows) == k:
                break
    m = [X[r] for r in rows]
    for e in np.eye(k):
        # Unit vectors complete the basis where too few rows sit at a break.
        if len(m) == k:
            break
        if np.linalg.matrix_rank(np.vstack(m + [e]), tol=1e-9) == len(m) + 1:
            m.append(e)
    basis = np.vstack(m)
    try:
        return np.linalg.inv(basis).T
    except np.linalg.LinAlgError:
        return np.eye(k)


def line_searches(y, X, b, f, sweeps=20):
    """Descent with exact line searches on sum |y - max(0, Xb)| along the edge
    directions at the current point (:func:`edge_directions`). Along a direction the
    objective is piecewise linear with its breaks where a row's index crosses 0 or y,
    so its minimum over the ``CANDIDATES`` breaks nearest the current point is found by
    evaluating them all. Returns (the point, its objective)."""
    b = np.array(b, dtype=float)
    n = len(y)
    block = max(1, 2_000_000 // max(n, 1))
    for _ in range(sweeps):
        improved = False
        for d in edge_directions(y, X, b):
            a, c = X @ b, X @ d
            nz = c != 0
            t = np.concatenate((-a[nz] / c[nz], (y[nz] - a[nz]) / c[nz]))
            t = t[np.isfinite(t) & (t != 0)]
            if t.size > CANDIDATES:
                t = t[np.argpartition(np.abs(t), CANDIDATES)[:CANDIDATES]]
            best_t, best_f = 0.0, f
            for lo in range(0, t.size, block):
                tt = t[lo:lo + block]
                v = np.abs(y[:, None] - np.maximum(0.0, a[:, None] + c[:, None] * tt))
                vals = v.sum(axis=0)
                i = int(np.argmin(vals))
                if vals[i] < best_f:
                    best_t, best_f = tt[i], float(vals[i])
            if best_f < f - 1e-12 * abs(f):
                b = b + best_t * d
                f = float(np.sum(np.abs(y - np.maximum(0.0, X @ b))))
                improved = True
                break
        if not improved:
            break
    return b, f


def collinear_rows(X):
    """Whether the rows of X fail to identify a least-squares fit."""
    return np.linalg.matrix_rank(X) < X.shape[1]


def selection(X, b):
    """1.0 for the rows whose index is positive beyond the rounding of its terms
    (see ``ZERO_INDEX``), else 0.0."""
    terms = np.abs(X) @ np.abs(b)
    return (X @ b > ZERO_INDEX * terms).astype(np.float64)


def _iterate(y, X, data, b, max_iter, solver="auto"):
    """The iteration from b on scaled data: a dict with the coefficients of the last LAD
    fit (the best of a cycle), the solver's exit in words and whether it stopped short
    of an optimum, the iterations, and the length of a cycle it ended in (0: none)."""
    k = X.shape[1]
    history = {}  # selection -> the LAD fit on its rows
    trail = []
    cycled, fit = 0, None
    iterations = 0
    limit = True
    for iterations in range(1, max_iter + 1):
        ind = selection(X, b)
        key = ind.tobytes()
        if trail and key == trail[-1]:
            limit = False
            break
        if key in history:
            # The selections repeat in a cycle: keep the cycle's fit with the lowest
            # objective; the iteration has no fixed point from here.
            cycle = trail[trail.index(key):]
            cands = np.column_stack([history[c].params for c in cycle])
            values = lib.tavclad(y, X, np.ascontiguousarray(cands))
            fit = history[cycle[int(np.argmin(values))]]
            cycled, limit = len(cycle), False
            break
        count = int(ind.sum())
        if count < k:
            raise ValueError(f"only {count} observations have a positive index; "
                             f"{k} coefficients cannot be fitted")
        sel = lib.tavselif(data, ind, cap=count)
        fit = solve_lad(sel[:, 0].copy(), np.ascontiguousarray(sel[:, 1:]), 0.5, solver)
        history[key] = fit
        trail.append(key)
        b = fit.params
    if limit:
        # The last fit's own selection is the exit test the loop had no turn left for.
        limit = selection(X, b).tobytes() != trail[-1]
    return {"b": fit.params, "exit": fit.exit, "stopped": not fit.optimal,
            "iterations": iterations, "cycle": cycled, "limit": limit}
