"""Fixed-effects regression censored from below at zero, by within-group pairwise
trimmed least squares or least absolute deviations."""
import numpy as np

from . import lib
from ._data import (
    Names, as_matrix, as_vector, group_codes, iteration_limit, runs, same_rows, starting_values)
from .pairwise import MAD_TO_SD, newton, resolve_loss, sandwich
from .quantreg import solve_tableau
from .results import EstimationResults


def group_list(groups, n):
    """Sort by group (stably), keep groups of two or more observations.

    Returns the row order of the kept observations, the (first, last) group list in
    1-based observation numbers of that order, the group labels kept and the number of
    one-observation groups dropped."""
    codes, labels = group_codes(groups)
    if len(codes) != n:
        raise ValueError(f"'groups' has {len(codes)} rows, the outcome has {n}")
    order, spans = runs(codes)
    size = spans[:, 1] - spans[:, 0]
    keep = size >= 2
    rows = np.concatenate([order[a:b] for a, b in spans[keep]]) if keep.any() else \
        np.zeros(0, dtype=np.int64)
    kept = size[keep]
    last = np.cumsum(kept)
    glist = np.column_stack((last - kept + 1, last)).astype(np.float64)
    first_rows = order[spans[keep, 0]] if keep.any() else np.zeros(0, dtype=np.int64)
    return rows, np.ascontiguousarray(glist), labels[codes[first_rows]], int(np.sum(~keep))


def within_pairs(glist):
    """All within-group pairs (i, j), i < j, as 0-based row numbers."""
    first = glist[:, 0].astype(np.int64) - 1
    size = (glist[:, 1] - glist[:, 0] + 1).astype(np.int64)
    left, right = [], []
    for t in np.unique(size):
        a, b = np.triu_indices(int(t), 1)
        f = first[size == t]
        left.append((f[:, None] + a[None, :]).ravel())
        right.append((f[:, None] + b[None, :]).ravel())
    if not left:
        return np.zeros(0, dtype=np.int64), np.zeros(0, dtype=np.int64)
    return np.concatenate(left), np.concatenate(right)


class PanelCensored:
    """Fixed-effects regression censored from below at zero,
    y_it = max(0, a_i + x_it'b + e_it), by pairwise differences within groups.

    Parameters
    ----------
    y : array_like or pandas.Series
        Outcomes, censored from below at zero.
    X : array_like or pandas.DataFrame
        Regressors that vary within groups (no intercept: the fixed effects remove it).
    groups : array_like
        Any group id per observation (unit of the fixed effect and of clustering).
    loss : {"ls", "lad"}
        Within-group pairwise trimmed least squares ("ls") or least absolute
        deviations ("lad").

    Notes
    -----
    The observations are sorted by group (stably) and one-observation groups, which
    have no pairs, are dropped, so the group list never holds a row that ends a scan.

    "ls": Newton steps with the gradient of ``tavdpt`` and the second-derivative matrix
    of ``tavddpt`` (loss 1), halving a step until the objective of ``tavpt`` falls.
    "lad": at the current b, ``tavprep2`` writes the weighted LAD problem of the
    within-group pairs that are not both censored and ``tavladth`` solves it for the
    step; a step is kept only if it lowers the objective of ``tavpt`` (loss 2). The
    problem holds the exact pair losses of b plus the step, so the first solve reaches
    the minimum and the second confirms it.

    Covariance, clustered by group: H^-1 V H^-1 with V = sum_g s_g s_g' the outer
    product of the group scores from ``tavcalv``. For "ls", H is the matrix of
    ``tavddpt``. For "lad", H is the central difference of the gradient of ``tavdpt``
    (loss 2), column c with the step h_c = s G^(-1/5) / sd_c, where G is the number of
    groups, s the robust scale (1.4826 times the median absolute value) of the
    residual differences of the
    within-group pairs with both members uncensored, and sd_c the root mean square of
    the within-group differences of x_c. The step moves a typical pair's index
    difference by about s G^(-1/5); the fifth-root rate balances the O(h^2) bias of a
    central difference against the O(1/(G h)) noise of differencing the step function
    that the gradient of an absolute loss is.
    """

    def __init__(self, y, X, groups, loss="ls"):
        y, yname, p1 = as_vector(y, "y")
        X, names, p2 = as_matrix(X, "X")
        same_rows(len(y), X=X)
        self.loss = resolve_loss(loss)
        if np.any(y < 0):
            raise ValueError("y must be non-negative (censored from below at zero)")
        rows, self.groups, self.labels, self.dropped = group_list(groups, len(y))
        if len(self.groups) == 0:
            raise ValueError("no group has two or more observations")
        self.y = np.ascontiguousarray(y[rows])
        self.X = np.ascontiguousarray(X[rows])
        self.rows = rows
        self.names = Names(names, yname, p1 or p2)
        self.left, self.right = within_pairs(self.groups)
        dx = self.X[self.left] - self.X[self.right]
        flat = [names[j] for j in range(dx.shape[1]) if not np.any(dx[:, j] != 0)]
        if flat:
            raise ValueError(f"{', '.join(flat)} does not vary within any group: the "
                             "fixed effects absorb it")

    def fit(self, start=None, max_iter=100):
        """Fit and return :class:`~tavkit.results.EstimationResults`."""
        k = self.X.shape[1]
        b = starting_values(start, k)
        max_iter = iteration_limit(max_iter)
        if self.loss == "ls":
            b, f, it, ok = self._fit_ls(b, max_iter)
            h = lib.tavddpt(self.y, self.X @ b, self.X, self.groups, 1)
            extra = {}
            label = "trimmed LS"
        else:
            b, f, it, ok = self._fit_lad(b, max_iter)
            h, steps = self._hessian_lad(b)
            extra = {"steps": steps}
            label = "trimmed LAD"
        code = 1 if self.loss == "ls" else 2
        v = lib.tavcalv(self.y, self.X @ b, self.X, self.groups, code).score_outer
        cov = sandwich(h, v)
        return EstimationResults(
            f"PanelCensored: within-group pairwise {label}, censored from below at 0",
            b, cov, self.names, len(self.y), ok, it, f, "sum of pair losses",
            "clustered by group",
            info={"Groups": len(self.groups), "Censored": int(np.sum(self.y == 0)),
                  "Singleton groups": self.dropped, "Loss": self.loss},
            extra=dict(extra, n_groups=len(self.groups), hessian=h, score_outer=v))

    def _fit_ls(self, b, max_iter):
        y, X, g = self.y, self.X, self.groups
        return newton(lambda c: lib.tavpt(y, X @ c, g, 1),
                      lambda c: lib.tavdpt(y, X @ c, X, g, 1),
                      lambda c: lib.tavddpt(y, X @ c, X, g, 1), b, max_iter)

    def _fit_lad(self, b, max_iter):
        y, X, g = self.y, self.X, self.groups
        k = X.shape[1]
        code = np.repeat(np.arange(len(g), dtype=np.float64),
                         (g[:, 1] - g[:, 0] + 1).astype(np.int64))
        both_zero = (y[self.left] == 0) & (y[self.right] == 0)
        npairs = int(np.sum(~both_zero))
        if npairs < k:
            raise ValueError("too few within-group pairs with an uncensored member")
        f = lib.tavpt(y, X @ b, g, 2)
        for it in range(1, max_iter + 1):
            # Pair rows written with the tableau's stride: DX becomes its first k rows.
            prob = lib.tavprep2(X, y, code, b, npairs=npairs, stride=npairs + 2)
            tableau = np.zeros((k + 2, npairs + 2))
            tableau[:k] = prob.DX
            fit = solve_tableau(prob.d, tableau, prob.t)
            trial = b + fit.params
            ft = lib.tavpt(y, X @ trial, g, 2)
            if not ft < f - 1e-13 * abs(f):
                # No better point: b is the minimum if the solver reached an optimum.
                return b, f, it, fit.code != 3
            b, f = trial, ft
        return b, f, max_iter, False

    def steps(self, b):
        """Central-difference steps of the LAD second-derivative matrix at b."""
        y, X = self.y, self.X
        i, j = self.left, self.right
        r = (y[i] - y[j]) - (X[i] - X[j]) @ b
        r = r[(y[i] > 0) & (y[j] > 0)]
        # Pair differences are symmetric about zero whichever member comes first, so the
        # scale is taken about zero: it does not depend on the order within a group.
        s = MAD_TO_SD * np.median(np.abs(r)) if r.size else 1.0
        if not s > 0:
            s = 1.0
        sd = np.sqrt(np.mean((X[i] - X[j]) ** 2, axis=0))
        return s * len(self.groups) ** (-0.2) / sd

    def _hessian_lad(self, b):
        y, X, g = self.y, self.X, self.groups
        k = X.shape[1]
        steps = self.steps(b)
        h = np.empty((k, k))
        for c in range(k):
            e = np.zeros(k)
            e[c] = steps[c]
            up = lib.tavdpt(y, X @ (b + e), X, g, 2)
            down = lib.tavdpt(y, X @ (b - e), X, g, 2)
            h[:, c] = (up - down) / (2.0 * steps[c])
        return h, steps
