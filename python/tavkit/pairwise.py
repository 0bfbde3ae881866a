"""The cross-section pairwise-difference estimator of a regression censored at zero."""
import numpy as np

from . import lib
from ._data import Names, as_matrix, as_vector, iteration_limit, same_rows, starting_values
from .quantreg import solve_tableau
from .results import EstimationResults

LOSSES = {"lad": "lad", "ls": "ls", "lar": "lad", "lsq": "ls"}
MAD_TO_SD = 1.4826


def resolve_loss(loss):
    key = LOSSES.get(str(loss).lower())
    if key is None:
        raise ValueError(f"loss must be 'ls' or 'lad', got {loss!r}")
    return key


def newton(objective, gradient, hessian, b, max_iter=100, tol=1e-10):
    """Minimise a convex objective by Newton steps with step halving.

    Returns (b, objective, iterations, converged)."""
    f = objective(b)
    for it in range(1, max_iter + 1):
        g, h = gradient(b), hessian(b)
        try:
            step = -np.linalg.solve(h, g)
        except np.linalg.LinAlgError:
            raise ValueError("the second-derivative matrix is singular: too few pairs in "
                             "the middle region to identify the coefficients") from None
        t, accepted = 1.0, False
        for _ in range(40):
            trial = b + t * step
            ft = objective(trial)
            if ft <= f:
                accepted = True
                break
            t *= 0.5
        if not accepted:
            return b, f, it, True
        small = np.max(np.abs(t * step)) <= tol * (1.0 + np.max(np.abs(b)))
        b, f_old, f = trial, f, ft
        if small or f_old - f <= 1e-15 * abs(f_old):
            return b, f, it, True
    return b, f, max_iter, False


def pair_sq_scores(y, xb, X, block=512):
    """Per-observation scores S_i = (1/(n-1)) sum_{j != i} phi_ij (x_i - x_j) of the
    trimmed squared pair loss, phi the derivative of the pair loss in d = xb_i - xb_j,
    computed in blocks of rows."""
    n, k = X.shape
    s = np.empty((n, k))
    for lo in range(0, n, block):
        hi = min(n, lo + block)
        d = xb[lo:hi, None] - xb[None, :]
        dp, dm = np.maximum(d, 0.0), np.maximum(-d, 0.0)
        yi, yj = y[lo:hi, None], y[None, :]
        psi = np.where(dp <= yi, yi - dp, 0.0) - np.where(dm <= yj, yj - dm, 0.0)
        phi = -2.0 * psi
        s[lo:hi] = phi.sum(axis=1)[:, None] * X[lo:hi] - phi @ X
    return s / (n - 1)


def sandwich(h, v, scale=1.0):
    """H^-1 V H^-1' * scale, or not-a-number where H cannot be inverted."""
    h = 0.5 * (h + h.T)
    try:
        hinv = np.linalg.inv(h)
    except np.linalg.LinAlgError:
        return np.full(h.shape, np.nan)
    return scale * (hinv @ v @ hinv.T)


def identified(X, names, where):
    flat = [names[j] for j in range(X.shape[1]) if np.ptp(X[:, j]) == 0]
    if flat:
        raise ValueError(f"{', '.join(flat)} constant {where}: pairwise differences remove "
                         "it (drop intercepts and constant columns)")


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
    reaches the minimum and the second confirms it. The covariance is
    H^-1 V H^-1 / n from ``tavpo1_v``: V the outer product of the per-observation
    scores, H the central-difference derivative of the mean pair score with the step
    h_c = s n^(-1/5) / sd(x_c), where s is the robust scale (1.4826 MAD, times sqrt 2
    for a difference of two) of the residuals of the uncensored observations. The step
    moves a typical pair's index difference by about s n^(-1/5): the n^(-1/5) rate
    balances the O(h^2) bias of a central difference against the O(1/(n h)) noise of
    differencing a step function.

    "ls": Newton steps on the objective of ``tavcen`` with the gradient of ``tavdcen``
    and the second-derivative matrix of ``tavddpt`` over one group of all rows. The
    covariance is the same U-statistic sandwich H^-1 V H^-1 / n, with H that
    second-derivative matrix and V = (4/n) sum_i S_i S_i' from the per-observation
    scores S_i of the trimmed squared pair loss, computed here in blocks of rows.
    """

    def __init__(self, y, X, loss="lad"):
        self.y, yname, p1 = as_vector(y, "y")
        self.X, names, p2 = as_matrix(X, "X")
        same_rows(len(self.y), X=self.X)
        self.loss = resolve_loss(loss)
        self.names = Names(names, yname, p1 or p2)
        if np.any(self.y < 0):
            raise ValueError("y must be non-negative (censored from below at zero)")
        if len(self.y) < 3:
            raise ValueError("at least three observations are needed")
        identified(self.X, names, "in the sample")

    def fit(self, start=None, max_iter=100):
        """Fit and return :class:`~tavkit.results.EstimationResults`."""
        y, X = self.y, self.X
        n, k = X.shape
        b = starting_values(start, k)
        max_iter = iteration_limit(max_iter)
        if self.loss == "lad":
            b, f, it, ok = self._fit_lad(b, max_iter)
            cov, steps = self._cov_lad(b)
            label, code, extra = "trimmed LAD", 2, {"steps": steps}
        else:
            b, f, it, ok = self._fit_ls(b, max_iter)
            cov = self._cov_ls(b)
            label, code, extra = "trimmed LS", 1, {}
        objective = lib.tavcen(y, X @ b, code)
        return EstimationResults(
            f"PairwiseCensored: pairwise {label}, censored from below at 0", b, cov,
            self.names, n, ok, it, objective, "mean pair loss",
            "pairwise sandwich", info={"Censored": int(np.sum(y == 0)), "Loss": self.loss},
            extra=extra)

    def _fit_lad(self, b, max_iter):
        y, X = self.y, self.X
        n, k = X.shape
        n0 = int(np.sum(y == 0))
        npairs = n * (n - 1) // 2 - n0 * (n0 - 1) // 2
        if npairs < k:
            raise ValueError("too few pairs with an uncensored member")
        f = lib.tavcen(y, X @ b, 2)
        for it in range(1, max_iter + 1):
            # Pair rows written with the tableau's stride: DX becomes its first k rows.
            prob = lib.tavprep(X, y, b, npairs=npairs, stride=npairs + 2)
            tableau = np.zeros((k + 2, npairs + 2))
            tableau[:k] = prob.DX
            fit = solve_tableau(prob.d, tableau, prob.t)
            trial = b + fit.params
            ft = lib.tavcen(y, X @ trial, 2)
            if not ft < f - 1e-13 * abs(f):
                # No better point: b is the minimum if the solver reached an optimum.
                return b, f, it, fit.code != 3
            b, f = trial, ft
        return b, f, max_iter, False

    def _fit_ls(self, b, max_iter):
        y, X = self.y, self.X
        n = len(y)
        scale = 2.0 / (n * (n - 1.0))
        whole = np.array([[1.0, float(n)]])
        return newton(lambda c: lib.tavcen(y, X @ c, 1),
                      lambda c: lib.tavdcen(y, X @ c, X, 1),
                      lambda c: scale * lib.tavddpt(y, X @ c, X, whole, 1),
                      b, max_iter)

    def _cov_lad(self, b):
        y, X = self.y, self.X
        n = len(y)
        xb = X @ b
        r = (y - xb)[y > 0]
        s = np.sqrt(2.0) * MAD_TO_SD * np.median(np.abs(r - np.median(r))) if r.size else 1.0
        if not s > 0:
            s = 1.0
        sd = np.sqrt(2.0) * X.std(axis=0)
        steps = s * n ** (-0.2) / sd
        out = lib.tavpo1_v(y, xb, X, steps)
        return sandwich(out.H, out.V, 1.0 / n), steps

    def _cov_ls(self, b):
        y, X = self.y, self.X
        n = len(y)
        xb = X @ b
        s = pair_sq_scores(y, xb, X)
        v = 4.0 * (s.T @ s) / n
        h = 2.0 / (n * (n - 1.0)) * lib.tavddpt(y, xb, X, np.array([[1.0, float(n)]]), 1)
        return sandwich(h, v, 1.0 / n)
