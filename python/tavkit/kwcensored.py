"""Kernel-weighted pairwise estimator of a partially linear regression censored at 0."""
import warnings

import numpy as np

from . import lib
from ._covariance import (
    censored_smooth_slope, censored_sq_slope, central_difference, pair_score_variance,
    cov_choice, exact_fit_floor, robust_scale, sandwich, sound)
from ._data import (
    LOSSES, as_vector, bandwidth_value, independent_columns, iteration_limit, option,
    regression_inputs, same_rows, starting_values, UnitScale, window_pairs)
from ._groups import within_deviations
from ._optim import gradient_root
from .exceptions import ConvergenceWarning
from .results import EstimationResults

SMOOTHING_RATE = 0.2
"""The smoothed absolute loss is quadratic within s n^(-1/5) of zero, s the robust
scale of a difference of two residuals."""


class KernelWeightedCensoredResults(EstimationResults):
    """Results of :class:`KernelWeightedCensored`.

    Attributes
    ----------
    pairs : int
        Pairs within the kernel window of z that are not both censored.
    bandwidth : float
        The bandwidth of z.
    smoothing : float or None
        With loss "lad", the half-width of the quadratic part of the smoothed absolute
        loss, in the units of y; None with loss "ls".
    gradient : ndarray
        The mean weighted pair score (``tavdtobi``) at the estimate.
    """

    def __init__(self, *, pairs, bandwidth, smoothing, gradient, **kwargs):
        super().__init__(**kwargs)
        self.pairs = pairs
        self.bandwidth = bandwidth
        self.smoothing = smoothing
        self.gradient = gradient


class KernelWeightedCensored:
    """Pairwise-difference estimator of y = max(0, x'b + g(z) + e), g unknown, with
    pairs weighted by the closeness of z.

    For a pair with z_i = z_j the trimmed pair loss of the censored pairwise estimator
    removes g(z); pairs are weighted by K((z_i - z_j) / bandwidth), K the quadratic
    kernel 1 - t^2/5 on |t| <= sqrt(5).

    Parameters
    ----------
    y : array_like or pandas.Series
        Outcomes censored from below at zero.
    X : array_like or pandas.DataFrame
        Regressors without an intercept (differences remove it).
    z : array_like or pandas.Series
        The variable of the unknown function g, one value per observation.
    bandwidth : float
        The kernel bandwidth, in the units of z.
    loss : {"ls", "lad"}
        Trimmed squared ("ls") or smoothed trimmed absolute ("lad") pair loss.

    Notes
    -----
    Both losses are convex with a continuous gradient, so the estimate is the root of
    the weighted mean pair score of ``tavdtobi``: Newton directions from its
    central-difference derivative, each followed to the zero of the directional
    derivative. "lad" uses the smoothed absolute loss, quadratic within c = s n^(-1/5)
    of zero, s the robust scale of the differences of the "ls" fit's residuals between
    neighbours in z among the uncensored rows (the fit starts at the "ls" estimate).
    Like the absolute loss it belongs to the family of convex trimmed pair losses whose
    minimiser is consistent whatever the smoothing, and it gives the estimate a
    continuous score and a well-defined derivative.

    The covariance is the U-statistic sandwich H^-1 V H^-1 / n: H the central
    difference of the mean pair score, V = (4/n) sum_i S_i S_i' from the
    per-observation kernel-weighted pair scores S_i, computed in blocks of rows.
    """

    def __init__(self, y, X, z, bandwidth, loss="ls"):
        self.y, self.X, self.names = regression_inputs(y, X, z=z)
        names = self.names.exog
        self.z, _, _ = as_vector(z, "z")
        same_rows(len(self.y), z=self.z)
        self.bandwidth = bandwidth_value(bandwidth)
        self.loss = option(loss, LOSSES, "loss")
        if np.any(self.y < 0):
            raise ValueError("'y' must be non-negative (censored from below at zero)")
        if len(self.y) < 3:
            raise ValueError("at least three observations are needed")
        # The pair scores depend on the regressors only through differences: the
        # column means are removed once, so that levels far above the variation cost
        # no digits in x'b nor in the units of the fit.
        self.X = within_deviations(self.X)
        independent_columns(self.X, names)
        self.zs = self.z / self.bandwidth
        zero = self.y == 0
        self.pairs = window_pairs(self.zs) - window_pairs(self.zs[zero])
        if self.pairs < self.X.shape[1]:
            raise ValueError(f"only {self.pairs} pairs within the kernel window of z have "
                             "an uncensored member: widen 'bandwidth'")

    def score(self, b, loss="ls", h=1.0):
        """The weighted mean pair score of ``tavdtobi`` at b (loss "ls", or "lad" with
        the smoothing scale factor h)."""
        return self._score(self.y, self.X, b, loss, h)

    def _score(self, y, X, b, loss, h):
        code = 1 if loss == "ls" else 3
        return lib.tavdtobi(y, X @ b, X, self.zs, code, h)

    def fit(self, start=None, max_iter=100, tol=1e-10, cov_type="robust"):
        """Fit and return :class:`KernelWeightedCensoredResults`; ``cov_type``
        "robust" (the pairwise U-statistic sandwich) is the one covariance."""
        cov_choice(cov_type, ("robust",))
        n, k = self.X.shape
        max_iter = iteration_limit(max_iter)
        # The fit runs on y and the columns of X divided by their unit scales, so that
        # no pair score or square leaves the double range; coefficients, covariance,
        # smoothing and score are mapped back at the end.
        unit = UnitScale(self.y, self.X)
        y, X = unit.data(self.y, self.X)
        b = unit.to_unit(starting_values(start, k))

        def score(c, loss, h):
            return self._score(y, X, c, loss, h)

        sx = X.std(axis=0)
        sy = robust_scale(y[y > 0])
        units = sx / sy
        b, it, ok = _solve(score, b, "ls", 1.0, units, max_iter, tol)
        smoothing, h = None, 1.0
        if self.loss == "lad":
            # Residuals of neighbours in z differ by about a difference of two errors:
            # g(z) nearly cancels in them, as it does in the weighted pairs.
            up = y > 0
            r = (y - X @ b)[up][np.argsort(self.z[up], kind="stable")]
            s = robust_scale(np.diff(r))
            smoothing = s * n ** (-SMOOTHING_RATE)
            h = 1.0 / smoothing
            b, it2, ok = _solve(score, b, "lad", h, units, max_iter, tol)
            it += it2
        g = score(b, self.loss, h)
        hess = _jacobian(score, b, self.loss, h, sy / sx)
        xb = X @ b
        slope = censored_sq_slope if self.loss == "ls" else censored_smooth_slope(h)
        cov = sandwich(hess, pair_score_variance(y, xb, X, slope, z=self.zs), 1.0 / n)
        if not np.all(np.isfinite(np.diag(cov))) or np.any(np.diag(cov) < 0):
            ok = False
        if not ok:
            warnings.warn("KernelWeightedCensored: the root of the pair score was not "
                          "found (iteration limit, or too few weighted pairs in the "
                          "middle region to identify the coefficients)",
                          ConvergenceWarning, stacklevel=2)
            cov = np.full((k, k), np.nan)
        else:
            cov = sound(cov, "KernelWeightedCensored", self.names.exog,
                        exact_fit_floor(y, X, b))
        # With the smoothing in the units of y, the mean pair score of the squared loss
        # scales by sy sx, that of the smoothed absolute loss by sx / sy.
        with np.errstate(all="ignore"):
            b, cov = unit.coef(b), unit.cov(cov)
            g = g * unit.x * (unit.y if self.loss == "ls" else 1.0 / unit.y)
            if smoothing is not None:
                smoothing = smoothing * unit.y
        label = "trimmed LS" if self.loss == "ls" else "smoothed trimmed LAD"
        return KernelWeightedCensoredResults(
            model=self, title=f"KernelWeightedCensored: kernel-weighted pairwise {label}",
            params=b, cov=cov, nobs=n, converged=ok, iterations=it,
            objective=float(np.max(np.abs(g))), objective_name="max |mean pair score|",
            cov_type="robust (pairwise U-statistic sandwich)",
            info={"Censored": int(np.sum(y == 0)), "Loss": self.loss, "Pairs": self.pairs,
                  "Bandwidth": f"{self.bandwidth:.4g}"},
            pairs=self.pairs, bandwidth=self.bandwidth, smoothing=smoothing, gradient=g)


def _jacobian(score, b, loss, h, scale):
    # Steps move a typical index by 1e-4 of the scale of y.
    return central_difference(lambda c: score(c, loss, h), b, 1e-4 * scale)


def _solve(score, b, loss, h, units, max_iter, tol):
    scale = 1.0 / units
    return gradient_root(lambda c: score(c, loss, h),
                         lambda c: _symmetric(_jacobian(score, c, loss, h, scale)),
                         b, units, max_iter, tol)


def _symmetric(a):
    return 0.5 * (a + a.T)
