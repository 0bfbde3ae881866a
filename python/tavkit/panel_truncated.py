"""Fixed-effects regression truncated from below at zero, by within-group pairwise
trimmed least squares or least absolute deviations."""
import warnings

import numpy as np

from . import lib
from ._data import (
    Names, as_matrix, as_vector, group_codes, iteration_limit, runs, same_rows, starting_values)
from .exceptions import ConvergenceWarning, FewClustersWarning
from .results import EstimationResults
from .truncated import (
    MAD_TO_SD, STEP, central_difference, descend, resolve_loss, sandwich,
    truncated_pair_slope)

FEW_GROUPS = 30
"""Below this many groups a clustered covariance is unreliable and a warning says so."""


def truncated_pair_loss(yi, yj, d, loss):
    """The truncated pair loss of each pair: u^2 or |u| in the middle region
    -y_j < d < y_i, u = y_i - y_j - d, and y_i (below) or y_j (above) outside it,
    squared for "ls"."""
    u = yi - yj - d
    if loss == "ls":
        inner, low, high = u * u, yi * yi, yj * yj
    else:
        inner, low, high = np.abs(u), yi, yj
    return np.where(d <= -yj, low, 0.0) + np.where((-yj < d) & (d < yi), inner, 0.0) + \
        np.where(d >= yi, high, 0.0)


class PanelTruncated:
    """Fixed-effects regression truncated from below at zero: y_it = a_i + x_it'b + e_it
    is observed only when it is positive.

    Parameters
    ----------
    y : array_like or pandas.Series
        Outcomes of a truncated sample: every y must be positive (rows with y <= 0 are
        refused, not dropped).
    X : array_like or pandas.DataFrame
        Regressors that vary within groups (no intercept: the fixed effects remove it).
    groups : array_like
        Any group id per observation (unit of the fixed effect and of clustering).
        Groups with one observation have no pairs and are dropped.
    loss : {"lad", "ls"}
        Within-group trimmed absolute ("lad") or squared ("ls") pair loss.

    Notes
    -----
    The objective is the sum over within-group pairs of the truncated pair loss (see
    :class:`~tavkit.PairwiseTruncated`). Each iteration writes the middle-region
    pairs of every group at the current b with ``tavprep2a`` (the rows sorted into
    runs of one group, the group codes as reals) and fits the step to them: "lad" by
    the exact LAD solve of ``tavladth`` on that problem, "ls" by least squares on the
    same pair differences and residual differences (no export evaluates the
    within-group truncated objective or its gradient, so the objective is summed here
    over the within-group pairs). The step is halved until the objective does not
    rise; the iteration stops when the step is negligible beside b. y and the columns
    of X are scaled to unit size before the fit and the estimates mapped back.

    Covariance ("cluster"): H^-1 V H^-1 with V = G/(G-1) sum_g s_g s_g' from the
    group sums s_g of the pair scores, H the central difference of the gradient with
    the step h_c = a s G^(-1/5) / sd_c (a = 1/2 for "ls", 1 for "lad"), s the robust scale (1.4826 times the median
    absolute value) of the residual differences of the middle-region pairs and sd_c
    the root mean square of the within-group differences of x_c. p-values and
    intervals use Student's t with G-1 degrees of freedom. ``small_sample=False``
    drops the factor and uses the normal distribution.
    """

    def __init__(self, y, X, groups, loss="lad"):
        y, yname, p1 = as_vector(y, "y")
        X, names, p2 = as_matrix(X, "X")
        same_rows(len(y), X=X)
        self.loss = resolve_loss(loss)
        bad = np.flatnonzero(y <= 0)
        if bad.size:
            raise ValueError(f"y must be positive in a sample truncated at zero; "
                             f"{bad.size} rows are not (first: row {bad[0]}, y = "
                             f"{y[bad[0]]!r})")
        codes, labels = group_codes(groups)
        if len(codes) != len(y):
            raise ValueError(f"'groups' has {len(codes)} rows, the outcome has {len(y)}")
        order, spans = runs(codes)
        size = spans[:, 1] - spans[:, 0]
        keep = size >= 2
        if not keep.any():
            raise ValueError("'groups': no group has two or more observations, so there "
                             "are no within-group pairs")
        self.rows = np.concatenate([order[a:b] for a, b in spans[keep]])
        self.dropped = int(np.sum(~keep))
        self.labels = labels[codes[order[spans[keep, 0]]]]
        kept = size[keep]
        self.n_groups = len(kept)
        self.code = np.repeat(np.arange(self.n_groups, dtype=np.float64), kept)
        self.y = np.ascontiguousarray(y[self.rows])
        self.X = np.ascontiguousarray(X[self.rows])
        self.names = Names(names, yname, p1 or p2)
        first = np.cumsum(kept) - kept
        left, right = [], []
        for t in np.unique(kept):
            a, b = np.triu_indices(int(t), 1)
            f = first[kept == t]
            left.append((f[:, None] + a[None, :]).ravel())
            right.append((f[:, None] + b[None, :]).ravel())
        self.left, self.right = np.concatenate(left), np.concatenate(right)
        self.pair_group = self.code[self.left].astype(np.int64)
        dx = self.X[self.left] - self.X[self.right]
        flat = [names[j] for j in range(dx.shape[1]) if not np.any(dx[:, j] != 0)]
        if flat:
            raise ValueError(f"X column {', '.join(flat)} does not vary within any group: "
                             "the fixed effects absorb it")
        spanned, r = [], 0
        for j in range(dx.shape[1]):
            rj = np.linalg.matrix_rank(dx[:, :j + 1])
            if rj == r:
                spanned.append(names[j])
            r = rj
        if spanned:
            raise ValueError(f"X columns {', '.join(spanned)} are collinear within groups "
                             "with the columns before them: their coefficients are not "
                             "identified")

    def fit(self, start=None, max_iter=200, tol=1e-10, small_sample=True):
        """Fit and return :class:`~tavkit.results.EstimationResults`."""
        n, k = self.X.shape
        b0 = starting_values(start, k)
        max_iter = iteration_limit(max_iter)
        sy = float(np.mean(self.y))
        sx = np.sqrt(np.mean(self.X ** 2, axis=0))
        y = self.y / sy
        X = np.ascontiguousarray(self.X / sx)
        b = b0 * sx / sy
        if start is None and self.loss == "lad":
            # The LAD descent is local: the least-squares fit starts it close.
            b = self._estimate(y, X, b, "ls", max_iter, tol)[0]
        b, f, it, ok, pairs = self._estimate(y, X, b, self.loss, max_iter, tol)
        if not ok:
            warnings.warn("PanelTruncated: the iteration stopped before the step became "
                          "negligible; the estimates are not a minimum",
                          ConvergenceWarning, stacklevel=2)
        G = self.n_groups
        if G < 2:
            raise ValueError("a covariance clustered by group needs at least two groups; "
                             "'groups' has one group with pairs")
        if G < FEW_GROUPS:
            warnings.warn(f"PanelTruncated: {G} groups (fewer than {FEW_GROUPS}): the "
                          "clustered standard errors are unreliable",
                          FewClustersWarning, stacklevel=2)
        cov, steps = self._covariance(y, X, b, self.loss)
        if small_sample:
            cov = cov * (G / (G - 1.0))
        b_out = b * sy / sx
        cov = cov * (sy * sy) / np.outer(sx, sx)
        objective = self.objective(b_out)
        return EstimationResults(
            f"PanelTruncated: within-group pairwise trimmed {self.loss.upper()}, "
            "truncated at 0", b_out, cov, self.names, n, ok, it, objective,
            "sum of pair losses", "cluster" + (" (G/(G-1), t(G-1))" if small_sample else ""),
            info={"Groups": G, "Middle pairs": pairs, "Singleton groups": self.dropped,
                  "Loss": self.loss},
            extra={"n_groups": G, "middle_pairs": pairs, "steps": steps * sy / sx,
                   "df": G - 1 if small_sample else None})

    def objective(self, b, loss=None):
        """The sum of the within-group truncated pair losses at b (original units)."""
        xb = self.X @ b
        i, j = self.left, self.right
        return float(np.sum(truncated_pair_loss(self.y[i], self.y[j], xb[i] - xb[j],
                                                loss or self.loss)))

    def _middle(self, y, xb):
        """Pairs in the middle region, by the comparison ``tavprep2a`` makes."""
        j, i = self.left, self.right
        return (y[j] > xb[j] - xb[i]) & (xb[i] - xb[j] < y[i])

    def _estimate(self, y, X, b, loss, max_iter, tol):
        k = X.shape[1]
        li, ri = self.left, self.right

        def objective(c):
            xb = X @ c
            return float(np.sum(truncated_pair_loss(y[li], y[ri], xb[li] - xb[ri], loss)))

        f = objective(b)
        pairs = 0
        for it in range(1, max_iter + 1):
            xb = X @ b
            pairs = int(np.sum(self._middle(y, xb)))
            if pairs < k:
                raise ValueError(f"only {pairs} within-group pairs lie in the middle "
                                 f"region at the current coefficients; {k} cannot be "
                                 "fitted")
            # Pair rows written with the tableau's stride: DX becomes its first k rows.
            prob = lib.tavprep2a(y, xb, self.code, y, X, b, npairs=pairs,
                                 stride=pairs + 2)
            if loss == "ls":
                step = np.linalg.lstsq(prob.DX[:, :pairs].T, prob.d, rcond=None)[0]
            else:
                tableau = np.zeros((k + 2, pairs + 2))
                tableau[:k] = prob.DX
                out = lib.tavladth(prob.d.copy(), tableau, prob.t)
                if out.code == 3:
                    return b, f, it, False, pairs
                step = out.x.copy()
            b, f, small = descend(objective, b, f, step, tol)
            if small is None:
                return b, f, it, False, pairs
            if small:
                return b, f, it, True, int(np.sum(self._middle(y, X @ b)))
        return b, f, max_iter, False, pairs

    def group_scores(self, y, X, b, loss):
        """Each group's sum of the pair scores s_ij (x_i - x_j) at b."""
        xb = X @ b
        i, j = self.left, self.right
        s = truncated_pair_slope(loss)(y[i], y[j], xb[i] - xb[j])
        out = np.zeros((self.n_groups, X.shape[1]))
        np.add.at(out, self.pair_group, s[:, None] * (X[i] - X[j]))
        return out

    def _covariance(self, y, X, b, loss):
        i, j = self.left, self.right
        sg = self.group_scores(y, X, b, loss)
        v = sg.T @ sg
        xb = X @ b
        mid = self._middle(y, xb)
        r = ((y[i] - y[j]) - (xb[i] - xb[j]))[mid]
        # Residual differences are symmetric about zero whichever member comes first.
        s = MAD_TO_SD * np.median(np.abs(r)) if r.size else 1.0
        if not s > 0:
            s = 1.0
        sd = np.sqrt(np.mean((X[i] - X[j]) ** 2, axis=0))
        steps = STEP[loss] * s * self.n_groups ** (-0.2) / sd
        h = central_difference(lambda c: self.group_scores(y, X, c, loss).sum(axis=0),
                               b, steps)
        return sandwich(h, v), steps

