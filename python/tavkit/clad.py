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
    # The rows at a break in order of their gap (ties in row order), without sorting
    # all n gaps.
    near = np.flatnonzero(gap <= 1e-8)
    for i in near[np.argsort(gap[near], kind="stable")][:4 * k]:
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


def line_searches(y, X, b, f, sweeps=20, step=None):
    """Descent with exact line searches on sum |y - max(0, Xb)| along the edge
    directions at the current point (:func:`edge_directions`). Along a direction the
    objective is piecewise linear with its breaks where a row's index crosses 0 or y,
    so its minimum over the ``CANDIDATES`` breaks nearest the current point is found by
    evaluating them all (:func:`_step`, which gives the bits of the direct evaluation
    :func:`_plain_step` at the cost of a few passes over the data). Returns (the point,
    its objective)."""
    step = _step if step is None else step
    b = np.array(b, dtype=float)
    for _ in range(sweeps):
        improved = False
        a = X @ b
        for d in edge_directions(y, X, b):
            t = step(y, a, X @ d, f)
            if t is not None:
                b = b + t * d
                f = float(np.sum(np.abs(y - np.maximum(0.0, X @ b))))
                improved = True
                break
        if not improved:
            break
    return b, f


def _candidates(y, a, c):
    """The breaks of t -> sum |y - max(0, a + c t)| (where a row's index a + c t
    crosses 0 or y) that a line search evaluates: the ``CANDIDATES`` nonzero finite
    ones nearest 0, with the change of slope at each (-|c_i| where the index crosses
    0, +2|c_i| where it crosses y_i), and the breaks of all rows (t at 0, t at y)."""
    nz = c != 0
    at0, aty = -a[nz] / c[nz], (y[nz] - a[nz]) / c[nz]
    t = np.concatenate((at0, aty))
    keep = np.isfinite(t) & (t != 0)
    t = t[keep]
    pick = None
    if t.size > CANDIDATES:
        pick = np.argpartition(np.abs(t), CANDIDATES)[:CANDIDATES]
        t = t[pick]
    return t, pick, keep, (at0, aty, np.abs(c[nz]))


def _block(n):
    """Candidates evaluated together by the direct evaluation (an n x block array)."""
    return max(1, 2_000_000 // max(n, 1))


def _direct_values(y, a, c, t):
    """sum |y - max(0, a + c t)| at each t: the n x m array's column sums, which add
    each column's rows in order when m > 1 (a running sum gives the same bits) and
    sum a single column pairwise (as a sum over a vector does)."""
    v = np.abs(y[:, None] - np.maximum(0.0, a[:, None] + c[:, None] * t))
    return v.sum(axis=0)


def _direct_value(y, a, c, t, pairwise, work):
    """One of :func:`_direct_values`' sums, at t, in the vector ``work``: pairwise
    (a block of one column) or row by row."""
    np.multiply(c, t, out=work)
    np.add(a, work, out=work)
    np.maximum(0.0, work, out=work)
    np.subtract(y, work, out=work)
    np.abs(work, out=work)
    return np.sum(work) if pairwise else np.cumsum(work, out=work)[-1]


def _plain_step(y, a, c, f):
    """The step along c from the point with index a and objective f by direct
    evaluation at every candidate break (:func:`_candidates`), ``_block(n)`` of them
    per pass over the data: the first candidate of least value if that value is below
    f by more than a relative 1e-12, else None. The reference :func:`_step` follows."""
    t = _candidates(y, a, c)[0]
    block = _block(len(y))
    best_t, best_f = 0.0, f
    for lo in range(0, t.size, block):
        tt = t[lo:lo + block]
        vals = _direct_values(y, a, c, tt)
        i = int(np.argmin(vals))
        if vals[i] < best_f:
            best_t, best_f = tt[i], float(vals[i])
    return best_t if best_f < f - 1e-12 * abs(f) else None


def _step(y, a, c, f):
    """:func:`_plain_step`'s step, bit for bit, from a sweep over the sorted candidates.

    Each term |y_i - max(0, a_i + c_i t)| is piecewise linear in t, so on either side
    of 0 the objective at the j-th candidate is F(0) + t_j (s + sum of the slope
    changes up to t_j) - sum of (slope change x break) up to t_j, s its slope at 0 on
    that side; every break between 0 and a candidate is itself a candidate (they are
    the breaks nearest 0). These swept values V_j differ from the direct sums P_j by
    less than B_j = eps ((n + m + 10) (2.2 F(0) + 11 |t_j| sum|c|) + 3.3 (sum|y| +
    sum|a|)): this covers the rounding of the direct sums of n non-negative terms in
    any order (at most n u times the sum, the sum at most F(0) + |t_j| sum|c|, plus
    each term's own), of the sweep's sums and of the computed break positions, with
    a factor 2 to spare. So a candidate with V_j - B_j at or above the acceptance
    level f - 1e-12 |f|, or above the least V_i + B_i, cannot be the step; the others
    are summed directly as the plain search sums them (row by row, or pairwise where the plain search's block
    holds only that candidate), lowest V_j - B_j first until that exceeds the least
    sum found, and the first least of those is the plain search's choice."""
    n = len(y)
    t, pick, keep, (at0, aty, ac) = _candidates(y, a, c)
    m = t.size
    level = f - 1e-12 * abs(f)
    if m == 0 or not level > 0:
        return None
    delta = np.concatenate((-ac, 2.0 * ac))[keep]
    if pick is not None:
        delta = delta[pick]
    # Slopes at 0 from the left and right: min(c, 0) as t -> -inf, plus the changes
    # of the breaks passed.
    floor = np.sum(np.minimum(c, 0.0))
    left = (floor + np.sum(np.where(at0 < 0, -ac, 0.0))
            + np.sum(np.where(aty < 0, 2.0 * ac, 0.0)))
    right = (floor + np.sum(np.where(at0 <= 0, -ac, 0.0))
             + np.sum(np.where(aty <= 0, 2.0 * ac, 0.0)))
    f0 = float(np.sum(np.abs(y - np.maximum(0.0, a))))
    values = np.empty(m)
    for side, slope in ((t > 0, right), (t < 0, -left)):
        # The left side as the right one of the mirrored line: breaks at -t, same
        # changes of slope, slope -left at 0.
        idx = np.flatnonzero(side)
        ts = np.abs(t[idx])
        order = np.argsort(ts, kind="stable")
        idx, ts, ds = idx[order], ts[order], delta[idx[order]]
        values[idx] = f0 + ts * (slope + np.cumsum(ds)) - np.cumsum(ds * ts)
    eps = np.finfo(float).eps
    bound = eps * ((n + m + 10) * (2.2 * f0 + 11.0 * np.abs(t) * np.sum(np.abs(c)))
                   + 3.3 * (np.sum(np.abs(y)) + np.sum(np.abs(a))))
    low = values - bound
    alive = np.flatnonzero((low < level) & (low <= np.min(values + bound)))
    # Most hopeful first; a candidate whose lower bound exceeds the least direct sum
    # found so far cannot be the step.
    alive = alive[np.argsort(low[alive], kind="stable")]
    block = _block(n)
    # Candidates the plain search sums alone (a block of one column) are summed
    # pairwise, the others row by row.
    alone = np.minimum(block, m - alive // block * block) == 1
    best_i, best_v = m, np.inf
    work = np.empty(n)
    for i, single in zip(alive, alone):
        if low[i] > best_v:
            break
        value = _direct_value(y, a, c, t[i], single, work)
        if value < best_v or (value == best_v and i < best_i):
            best_i, best_v = int(i), value
    return t[best_i] if best_v < f and best_v < level else None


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
