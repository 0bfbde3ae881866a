"""The cross-section pairwise-difference estimator of a regression censored at zero."""
import warnings

import numpy as np

from . import lib
from ._covariance import (
    cov_choice, exact_fit_floor, pair_sign_scores, robust_scale, sandwich, sound)
from ._data import (
    LOSSES, Names, aligned, as_matrix, as_vector, varying_columns, independent_columns,
    iteration_limit, option, same_rows, starting_values, UnitScale)
from ._groups import within_deviations
from ._lad import SOLVERS, check_pair_lp
from ._optim import finite_fit, newton, pair_lad
from ._covariance import _residual_sign
from ._pairset import ALL_PAIRS, ROUTES, spans, working_set_lad
from .exceptions import ConvergenceWarning
from .results import EstimationResults


def sq_scores(y, xb, X):
    """The per-observation scores of the trimmed squared pair loss (those of
    :func:`tavkit._covariance.pair_sq_scores`) by prefix sums in O(n log n) time and
    O(n k) memory, for outcomes y >= 0.

    With d = xb_i - xb_j the pair's slope is -2 (T(i, j) - T(j, i)),
    T(i, j) = [max(d, 0) <= y_i] (y_i - max(d, 0)). As a function of xb_j, T(i, j) is
    y_i above xb_i, y_i - xb_i + xb_j down to xb_i - y_i and zero below; T(j, i) is
    y_j where xb_j <= xb_i, and xb_i - u_j where xb_j > xb_i >= u_j = xb_j - y_j. As
    u_j <= xb_j, that last set is {u_j <= xb_i} less {xb_j <= xb_i}, so every sum over
    j is a difference of prefix sums, in the order of xb or of u. The columns and the
    index are centred first (only differences enter), so the prefix sums do not carry
    the data's location.
    """
    n, k = X.shape
    X = X - X.mean(axis=0)
    xb = xb - xb.mean()
    u = xb - y

    def prefix(order, w):
        """Prefix sums, in the given order, of 1, w, x and w x."""
        xs = X[order]
        ws = w[order]
        zero = np.zeros((1, k))
        return (np.concatenate(([0.0], np.cumsum(ws))),
                np.vstack((zero, np.cumsum(xs, axis=0))),
                np.vstack((zero, np.cumsum(ws[:, None] * xs, axis=0))))

    def between(sums, lo, hi, a):
        """sum over the range [lo, hi) of (a_i + w_j) (x_i - x_j)."""
        sw, sx, swx = sums
        cnt = (hi - lo)[:, None]
        w = (sw[hi] - sw[lo])[:, None]
        return a[:, None] * (cnt * X - (sx[hi] - sx[lo])) + (w * X - (swx[hi] - swx[lo]))

    oz = np.argsort(xb, kind="stable")
    zs = xb[oz]
    ou = np.argsort(u, kind="stable")
    us = u[ou]
    pz, pu = prefix(oz, xb), prefix(ou, u)
    below = np.searchsorted(zs, xb, side="left")
    upto = np.searchsorted(zs, xb, side="right")
    floor = np.searchsorted(zs, xb - y, side="left")
    ufloor = np.searchsorted(us, xb, side="right")
    top = np.full(n, n)
    none = np.zeros(n, dtype=np.intp)
    # T(i, j) (x_i - x_j) over j: y_i above xb_i, y_i - xb_i + xb_j in [xb_i - y_i, xb_i).
    p1 = y[:, None] * (((n - below)[:, None]) * X - (pz[1][top] - pz[1][below])) + \
        between(pz, floor, below, y - xb)
    # T(j, i) (x_i - x_j) over j: (xb_j - xb_i) where xb_j <= xb_i (y_j + xb_i - u_j,
    # less the xb_i - u_j the next sum counts there), xb_i - u_j where u_j <= xb_i.
    p2 = between(pz, none, upto, -xb) - between(pu, none, ufloor, -xb)
    return 2.0 * (p2 - p1) / (n - 1)


LS_SAMPLE = 4000
"""Rows of the subsample whose fit starts the "ls" fit of a larger sample."""

SCORE_BLOCK = 1 << 20
"""Pairs per block of the LAD scores where :func:`sign_scores` leaves them to the exact
rule over all pairs (rows of a block times n): the block's arrays stay within a few MB
whatever n."""


def sign_scores(y, xb, X, suspects=None):
    """The per-observation LAD pair scores of :func:`tavkit._covariance.pair_sign_scores`
    (the sign of the trimmed pair residual, zero within 1e-12 of the pair's magnitude)
    by sorted sums in O(n log n), for outcomes y >= 0; None when the pairs that need
    the exact rule are more than ``suspects`` (default 20 n), as with heavily tied data.

    With e = y - xb the trimmed residual has the sign of e_i - e_j when both outcomes
    are positive; it is positive when only y_i is and e_j < e_i (zero otherwise), and
    negative when only y_j is and e_j > e_i; zero for two zeros. Each of these is a
    count and a sum of x over the observations below or above e_i in the sorted order.
    The rounding of the exact rule can differ from that only for pairs whose residuals
    lie within about 1e-12 of their magnitude of each other, or with a positive outcome
    that small: those pairs are taken again by the exact rule and the difference added.
    """
    n, k = X.shape
    X = X - X.mean(axis=0)
    e = y - xb
    pos = y > 0

    def ranked(rows):
        """Sorted residuals of the rows and the prefix sums of their x."""
        order = np.flatnonzero(rows)[np.argsort(e[rows], kind="stable")]
        return e[order], np.vstack((np.zeros((1, k)), np.cumsum(X[order], axis=0)))

    ep, cp = ranked(pos)
    ez, cz = ranked(~pos)
    below = np.searchsorted(ep, e, side="left")
    above = np.searchsorted(ep, e, side="right")
    zbelow = np.searchsorted(ez, e, side="left")
    m = len(ep)
    # Positive partners: +1 below e_i and -1 above it for a positive i, -1 above for a zero.
    low = below[:, None] * X - cp[below]
    high = (m - above)[:, None] * X - (cp[m] - cp[above])
    out = np.where(pos[:, None], low - high + (zbelow[:, None] * X - cz[zbelow]), -high)
    size = 2.0 * np.max(np.abs(y)) + 2.0 * np.max(np.abs(xb))
    tie = 3e-12 * size
    order = np.argsort(e, kind="stable")
    es = e[order]
    first = np.searchsorted(es, es - tie, side="left")
    tiny = np.flatnonzero(pos & (y <= tie))
    count = int(np.sum(np.arange(n) - first)) + len(tiny) * n
    if count > (20 * n if suspects is None else suspects):
        return None
    small = np.zeros(n, dtype=bool)
    small[tiny] = True
    parts = [(order[a][keep], order[b][keep])
             for a, b in spans(np.arange(n), first, np.arange(n))
             for keep in [~(small[order[a]] | small[order[b]])]]
    for t in tiny:
        # Every pair of a tiny positive outcome once: with the others, and with the
        # tiny ones after it.
        others = np.flatnonzero(~small | (np.arange(n) > t))
        parts.append((np.full(len(others), t), others))
    for i, j in parts:
        if not len(i):
            continue
        exact = _residual_sign(y[i], y[j], xb[i] - xb[j])
        both, only_i, only_j = pos[i] & pos[j], pos[i] & ~pos[j], ~pos[i] & pos[j]
        quick = np.where(both, np.sign(e[i] - e[j]),
                         np.where(only_i, (e[j] < e[i]) * 1.0,
                                  np.where(only_j, -1.0 * (e[j] > e[i]), 0.0)))
        c = (exact - quick)[:, None] * (X[i] - X[j])
        # The pair's term is the same vector in the scores of both its members.
        for col in range(k):
            out[:, col] += np.bincount(i, c[:, col], n) + np.bincount(j, c[:, col], n)
    return out / (n - 1)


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
    and the second-derivative matrix of ``tavddpt`` over one group of all rows (beyond
    LS_SAMPLE rows and without ``start``, from the fit of a random subsample of that
    many rows: each step over all pairs costs O(n^2)). The covariance is the same
    U-statistic sandwich H^-1 V H^-1 / n, with H that second-derivative matrix and
    V = (4/n) sum_i S_i S_i' from the per-observation scores S_i of the trimmed squared
    pair loss, by prefix sums (:func:`sq_scores`, memory O(n)).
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
        # The pair losses depend on the regressors only through differences: the
        # column means are removed once, so that levels far above the variation cost
        # no digits in x'b.
        self.X = within_deviations(self.X)
        independent_columns(self.X, names)
        self.unit = UnitScale(self.y, self.X)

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
            b, f, it, ok = self._fit_ls(y, X, b, max_iter, start is not None)
            cov = self._cov_ls(y, X, b)
            label, code = "trimmed LS", 1
        if not finite_fit("PairwiseCensored", unit.coef(b), f):
            ok = False
        elif not ok:
            warnings.warn("PairwiseCensored: the iteration stopped before its step became "
                          "negligible or its minimum was certified on all pairs; the "
                          "estimates are not a minimum",
                          ConvergenceWarning, stacklevel=2)
        floor = unit.coef(exact_fit_floor(y, X, b))
        b = unit.coef(b)
        cov = sound(unit.cov(cov), "PairwiseCensored", self.names.exog, floor)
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

    def _fit_ls(self, y, X, b, max_iter, start_given=True):
        n = len(y)
        if not start_given and n > LS_SAMPLE:
            # Every Newton step over all pairs costs O(n^2): start from the fit of a
            # random subsample of rows, a few steps from the minimum.
            rows = np.sort(np.random.default_rng(0).choice(n, LS_SAMPLE, replace=False))
            sub = self._ls_newton(y[rows], X[rows], b, max_iter)
            if sub[3]:
                b = sub[0]
        return self._ls_newton(y, X, b, max_iter)

    @staticmethod
    def _ls_newton(y, X, b, max_iter):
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
        s = sign_scores(y, xb, X)
        if s is None:
            s = pair_sign_scores(y, xb, X, block=max(8, SCORE_BLOCK // n))
        return sandwich(out.H, 4.0 * (s.T @ s) / n, 1.0 / n), steps

    def _cov_ls(self, y, X, b):
        n = len(y)
        xb = X @ b
        s = sq_scores(y, xb, X)
        v = 4.0 * (s.T @ s) / n
        h = 2.0 / (n * (n - 1.0)) * lib.tavddpt(y, xb, X, np.array([[1.0, float(n)]]), 1)
        return sandwich(h, v, 1.0 / n)
