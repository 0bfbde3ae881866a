"""The cross-section pairwise-difference estimator of a regression truncated from below
at zero."""
import warnings

import numpy as np

from . import lib
from ._data import Names, as_matrix, as_vector, iteration_limit, same_rows, starting_values
from .exceptions import ConvergenceWarning
from .results import EstimationResults

LOSSES = {"lad": "lad", "ls": "ls", "lar": "lad", "lsq": "ls"}
LOSS_CODE = {"ls": 1, "lad": 2}
MAD_TO_SD = 1.4826
HALVINGS = 30
STEP = {"ls": 0.5, "lad": 1.0}
"""Central-difference step of the second-derivative matrix, in units of the residual
scale times the sample size to the -1/5: the gradient of the absolute pair loss is a
step function, and a wider difference averages over more of its jumps."""


def resolve_loss(loss):
    key = LOSSES.get(str(loss).lower())
    if key is None:
        raise ValueError(f"loss must be 'ls' or 'lad', got {loss!r}")
    return key


def truncated_pair_slope(loss):
    """The derivative in d = xb_i - xb_j of the truncated pair loss: only pairs in the
    middle region -y_j < d < y_i move with d (the loss is flat outside it)."""
    def slope(yi, yj, d):
        u = yi - yj - d
        mid = (-yj < d) & (d < yi)
        g = -2.0 * u if loss == "ls" else -np.sign(u)
        return np.where(mid, g, 0.0)
    return slope


def pair_scores(y, xb, X, slope, block=256):
    """Per-observation pair-score averages S_i = (1/(n-1)) sum_{j != i} s_ij (x_i - x_j),
    s_ij = slope(y_i, y_j, xb_i - xb_j), computed in blocks of rows so that memory stays
    proportional to n. Their mean is the gradient of the mean pair loss."""
    n, k = X.shape
    s = np.empty((n, k))
    for lo in range(0, n, block):
        hi = min(n, lo + block)
        g = slope(y[lo:hi, None], y[None, :], xb[lo:hi, None] - xb[None, :])
        s[lo:hi] = g.sum(axis=1)[:, None] * X[lo:hi] - g @ X
    return s / (n - 1)


def central_difference(gradient, b, steps):
    """The matrix whose column c is (g(b + h_c e_c) - g(b - h_c e_c)) / (2 h_c)."""
    k = len(b)
    h = np.empty((k, k))
    for c in range(k):
        e = np.zeros(k)
        e[c] = steps[c]
        h[:, c] = (gradient(b + e) - gradient(b - e)) / (2.0 * steps[c])
    return h


def sandwich(h, v, scale=1.0):
    """H^-1 V H^-1' * scale, or not-a-number where H cannot be inverted."""
    h = 0.5 * (h + h.T)
    try:
        hinv = np.linalg.inv(h)
    except np.linalg.LinAlgError:
        return np.full(h.shape, np.nan)
    return scale * (hinv @ v @ hinv.T)


def descend(objective, b, f, step, tol):
    """The longest of the steps t * ``step``, t = 1, 1/2, 1/4, ..., that does not raise
    the objective: (new b, its value, whether the step taken was negligible)."""
    t = 1.0
    for _ in range(HALVINGS):
        trial = b + t * step
        ft = objective(trial)
        if ft <= f:
            return trial, ft, bool(np.max(np.abs(t * step)) <= tol * (1.0 + np.max(np.abs(b))))
        t *= 0.5
    return b, f, None


def identified(X, names):
    """Columns that differences remove (constants) or that others span are refused."""
    flat = [names[j] for j in range(X.shape[1]) if np.ptp(X[:, j]) == 0]
    if flat:
        raise ValueError(f"X column {', '.join(flat)} is constant: pairwise differences "
                         "remove it (drop intercepts and constant columns)")
    dx = X - X.mean(axis=0)
    spanned, r = [], 0
    for j in range(X.shape[1]):
        rj = np.linalg.matrix_rank(dx[:, :j + 1])
        if rj == r:
            spanned.append(names[j])
        r = rj
    if spanned:
        raise ValueError(f"X columns {', '.join(spanned)} are collinear with the columns "
                         "before them: their coefficients are not identified")


class PairwiseTruncated:
    """Pairwise-difference estimator of a regression truncated from below at zero:
    y = x'b + e is observed only when it is positive.

    Parameters
    ----------
    y : array_like or pandas.Series
        Outcomes of a truncated sample: every y must be positive. Rows with y <= 0 are
        refused (they cannot occur in a truncated sample; data censored at zero need a
        censored estimator such as :class:`~tavkit.PairwiseCensored`).
    X : array_like or pandas.DataFrame
        Regressors without an intercept (differences remove it).
    loss : {"ls", "lad"}
        Trimmed squared ("ls") or trimmed absolute ("lad") pair loss.

    Notes
    -----
    Over all pairs i < j with d = x_i'b - x_j'b, the objective of ``tavtru`` is the
    mean pair loss of u = y_i - y_j - d in the middle region -y_j < d < y_i (u^2 or
    |u|) and y_i or y_j (squared for "ls") outside it, where it no longer depends on b.
    The objective is continuous but not convex, so the fit is a descent from the
    start (default zero, where every pair is in the middle region and the first step
    is the fit of all pair differences).

    Each iteration refits the pairs of the middle region at the current b: "ls" by
    least squares on the pair differences that ``tavtrpr`` writes, "lad" by the exact
    LAD fit (``tavladth``) of the problem that ``tavprep1b`` writes, sized by
    ``tavprep1a``. The step to that fit is halved until the objective does not rise;
    the iteration stops when the step is negligible beside b. y and the columns of X
    are scaled to unit size before the fit and the estimates mapped back, so the
    stopping rule does not depend on the units.

    Covariance ("robust"): the U-statistic sandwich H^-1 V H^-1 / n, V = (4/n)
    sum_i S_i S_i' from the per-observation averages S_i of the pair scores
    (computed in blocks, memory O(n)), H the central difference of the gradient of the
    mean pair loss with the step h_c = a s n^(-1/5) / sd_c (a = 1/2 for "ls", 1 for "lad"),
    s = sqrt(2) 1.4826 MAD of y - x'b and sd_c = sqrt(2) sd(x_c). The loss is flat outside the middle region, so
    H carries the density terms of the region's bounds; a central difference takes
    them in, the mean of the middle-region pairs' second derivatives would not.
    """

    def __init__(self, y, X, loss="ls"):
        self.y, yname, p1 = as_vector(y, "y")
        self.X, names, p2 = as_matrix(X, "X")
        same_rows(len(self.y), X=self.X)
        self.loss = resolve_loss(loss)
        self.names = Names(names, yname, p1 or p2)
        bad = np.flatnonzero(self.y <= 0)
        if bad.size:
            raise ValueError(f"y must be positive in a sample truncated at zero; "
                             f"{bad.size} rows are not (first: row {bad[0]}, y = "
                             f"{self.y[bad[0]]!r})")
        n, k = self.X.shape
        if n < k + 2:
            raise ValueError(f"{n} observations cannot fit {k} coefficients by pairs")
        identified(self.X, names)

    def fit(self, start=None, max_iter=200, tol=1e-10):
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
            # The LAD descent is local and each of its steps solves a large LP: the
            # least-squares fit, a few cheap refits from zero, starts it close.
            b = self.estimate(y, X, b, "ls", max_iter, tol)[0]
        b, f, it, ok, pairs = self.estimate(y, X, b, self.loss, max_iter, tol)
        cov, steps = self.covariance(y, X, b, self.loss)
        b_out = b * sy / sx
        cov = cov * (sy * sy) / np.outer(sx, sx)
        if not ok:
            warnings.warn("PairwiseTruncated: the iteration stopped before the step "
                          "became negligible; the estimates are not a minimum",
                          ConvergenceWarning, stacklevel=2)
        objective = lib.tavtru(self.y, self.X @ b_out, LOSS_CODE[self.loss])
        return EstimationResults(
            f"PairwiseTruncated: pairwise trimmed {self.loss.upper()}, truncated at 0",
            b_out, cov, self.names, n, ok, it, objective, "mean pair loss",
            "robust (U-statistic sandwich)",
            info={"Middle pairs": pairs, "Loss": self.loss},
            extra={"middle_pairs": pairs, "steps": steps * sy / sx})

    @staticmethod
    def estimate(y, X, b, loss, max_iter=200, tol=1e-10):
        """The descent on validated, scaled arrays: (b, objective, iterations, converged,
        middle-region pairs at b)."""
        k = X.shape[1]
        code = LOSS_CODE[loss]

        def objective(c):
            return lib.tavtru(y, X @ c, code)

        f = objective(b)
        for it in range(1, max_iter + 1):
            xb = X @ b
            pairs = lib.tavprep1a(y, xb)
            if pairs < k:
                raise ValueError(f"only {pairs} pairs lie in the middle region at the "
                                 f"current coefficients; {k} cannot be fitted")
            if loss == "ls":
                tp = lib.tavtrpr(y, X, b, cap=pairs)
                target = np.linalg.lstsq(tp.dx, tp.dy, rcond=None)[0]
                step = target - b
            else:
                step = PairwiseTruncated._lad_step(y, xb, X, b, pairs)
            if step is None:
                return b, f, it, False, pairs
            b, f, small = descend(objective, b, f, step, tol)
            if small is None:
                return b, f, it, False, pairs
            if small:
                return b, f, it, True, lib.tavprep1a(y, X @ b)
        return b, f, max_iter, False, lib.tavprep1a(y, X @ b)

    @staticmethod
    def _lad_step(y, xb, X, b, pairs):
        k = X.shape[1]
        # Pair rows written with the tableau's stride: DX becomes its first k rows.
        prob = lib.tavprep1b(y, xb, y, X, b, npairs=pairs, stride=pairs + 2)
        tableau = np.zeros((k + 2, pairs + 2))
        tableau[:k] = prob.DX
        out = lib.tavladth(prob.d.copy(), tableau, prob.t)
        return None if out.code == 3 else out.x.copy()

    @staticmethod
    def covariance(y, X, b, loss):
        """The U-statistic sandwich and the central-difference steps, scaled units."""
        n, k = X.shape
        xb = X @ b
        slope = truncated_pair_slope(loss)
        s = pair_scores(y, xb, X, slope)
        v = 4.0 * (s.T @ s) / n
        r = y - xb
        scale = np.sqrt(2.0) * MAD_TO_SD * np.median(np.abs(r - np.median(r)))
        if not scale > 0:
            scale = 1.0
        steps = STEP[loss] * scale * n ** (-0.2) / (np.sqrt(2.0) * X.std(axis=0))
        h = central_difference(lambda c: pair_scores(y, X @ c, X, slope).mean(axis=0),
                               b, steps)
        return sandwich(h, v, 1.0 / n), steps
