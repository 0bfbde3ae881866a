"""Maximum rank correlation for a single-index model."""
import warnings

import numpy as np
from scipy import optimize, stats

from . import lib
from ._covariance import (
    central_difference, cov_choice, pair_score_variance, sandwich, sound)
from ._data import (
    independent_columns, iteration_limit, regression_inputs, scaled_cov, unit_scales)
from .exceptions import ConvergenceWarning
from .results import EstimationResults

BANDWIDTHS = (1.0, 0.5, 0.25, 0.1)
"""Smoothing bandwidths of the search, in units of the standard deviation of the index
at the start: each stage starts where the wider one ended."""

VARIANCE_RATE = 0.2
"""The covariance smooths the pair signs with the bandwidth sd(index) n^(-1/5)."""

GTOL = 1e-8
"""Stopping rule of the last search stage: the largest element of the gradient of the
mean smoothed concordance with respect to the standardised coefficients (the wider
stages, which only find the start of the next, stop at 1000 GTOL)."""


class RankCorrelationResults(EstimationResults):
    """Results of :class:`RankCorrelation`.

    The first coefficient is fixed at +1 or -1 (its sign estimated); its standard error
    is not a number.

    Attributes
    ----------
    concordance : float
        Kendall's tau of y and the fitted index: concordant minus discordant pairs over
        all pairs, from the exact count of ``tav2lad``.
    smoothed : float
        The smoothed concordance (``tavmrc``) at the estimate and the last bandwidth,
        per pair.
    bandwidth : float
        The last smoothing bandwidth of the search, in units of the index.
    cov_bandwidth : float
        The smoothing bandwidth of the covariance, in units of the index.
    """

    def __init__(self, *, concordance, smoothed, bandwidth, cov_bandwidth, **kwargs):
        super().__init__(**kwargs)
        self.concordance = concordance
        self.smoothed = smoothed
        self.bandwidth = bandwidth
        self.cov_bandwidth = cov_bandwidth


class RankCorrelation:
    """Maximum rank correlation estimator of y = D(x'b, e), D increasing in its first
    argument and unknown.

    The coefficients are identified up to scale: the first coefficient is fixed at +1
    or -1, so the first column should be a regressor with a nonzero effect (a
    continuous one serves best), and the others are estimated relative to it. There is
    no intercept (pair differences remove it).

    Parameters
    ----------
    y : array_like or pandas.Series
        Outcomes; only their order matters (ties contribute nothing).
    X : array_like or pandas.DataFrame
        Regressors, at least two, the normalised one first.

    Notes
    -----
    The estimate maximises the number of pairs ordered alike by y and by x'b. The
    columns are standardised, and for each sign of the first coefficient BFGS
    maximises the smoothed concordance ``tavmrc`` (the sign of an index difference
    replaced by the integrated biweight kernel at bandwidth h) with its gradient
    ``tavdmrc``, for h = 1, 0.5, 0.25 and 0.1 times the standard deviation of the index,
    each stage starting at the last; only the sign whose first stage ends ordering more
    pairs continues. The exact concordance ``tav2lad`` then picks, among the start and
    the stages' ends, the point that orders the most pairs correctly.

    The covariance is the U-statistic sandwich H^-1 V H^-1 / n of the smoothed
    objective at the bandwidth h_v = sd(index) n^(-1/5): H the central difference of
    the gradient of ``tavdmrc`` per pair, V = (4/n) sum_i S_i S_i' from the
    per-observation scores S_i = (1/(n-1)) sum_j sign(y_i - y_j) K'(d_ij / h_v) / h_v
    (x_i - x_j), computed in blocks of rows.
    """

    def __init__(self, y, X):
        self.y, self.X, self.names = regression_inputs(y, X)
        names = self.names.exog
        n, k = self.X.shape
        if k < 2:
            raise ValueError("'X' needs at least two columns: the first coefficient is "
                             "fixed at +1 or -1 and the others are estimated relative "
                             "to it")
        if n < 3:
            raise ValueError("at least three observations are needed")
        independent_columns(self.X - self.X.mean(axis=0), names)
        if np.ptp(self.y) == 0:
            raise ValueError("'y' takes one value: no pair of observations is ordered")

    def fit(self, max_iter=200, cov_type="robust"):
        """Fit and return :class:`RankCorrelationResults`; ``cov_type`` "robust" (the
        pairwise U-statistic sandwich) is the one covariance."""
        cov_choice(cov_type, ("robust",))
        max_iter = iteration_limit(max_iter)
        y, X = self.y, self.X
        n, k = X.shape
        # Standard deviations of the columns brought to unit size first, so that
        # their squares stay within the double range.
        unit = unit_scales(y, X)[1]
        sd = (X / unit).std(axis=0) * unit
        xs = X / sd
        first, free = np.ascontiguousarray(xs[:, 0]), np.ascontiguousarray(xs[:, 1:])
        npairs = n * (n - 1) / 2.0
        # Start: least squares slopes of the ranks of y (so that the fit depends on y
        # only through its order), scaled to a unit first coefficient.
        ranks = stats.rankdata(y)
        ls = np.linalg.lstsq(np.column_stack((np.ones(n), xs)), ranks, rcond=None)[0][1:]
        ratio = ls[1:] / ls[0] if ls[0] != 0 else np.zeros(k - 1)
        # The widest stage runs for both signs of the first coefficient; the rest only
        # for the sign whose end orders more pairs.
        starts, iterations = [], 0
        for sign in (1.0, -1.0):
            theta = sign * ratio
            sigma = np.std(sign * first + free @ theta)
            sigma = sigma if sigma > 0 else 1.0
            end, its, ok = _smoothed_max(y, sign * first, free, theta,
                                         BANDWIDTHS[0] * sigma, max_iter, 1e3 * GTOL)
            iterations += its
            starts.append((lib.tav2lad(y, sign * first + free @ end), sign, sigma,
                           [theta, end], ok))
        _, sign, sigma, points, ok = max(starts, key=lambda s: s[0])
        for c in BANDWIDTHS[1:]:
            gtol = GTOL if c == BANDWIDTHS[-1] else 1e3 * GTOL
            end, its, ok = _smoothed_max(y, sign * first, free, points[-1], c * sigma,
                                         max_iter, gtol)
            points.append(end)
            iterations += its
        h = BANDWIDTHS[-1] * sigma
        # The exact count picks the point; the search has converged when the last
        # stage met its rule.
        counts = [lib.tav2lad(y, sign * first + free @ p) for p in points]
        best = int(np.argmax(counts))
        count, theta = counts[best], points[best]
        smoothed = smoothed_objective(y, sign * first, free, theta, h)
        cov, hv = self._cov(sign, theta, first, free)
        if not np.all(np.isfinite(cov)):
            ok = False
        if not ok:
            warnings.warn("RankCorrelation: the smoothed search did not meet its stopping "
                          "rule or its second-derivative matrix is not negative "
                          "definite; the estimate may not maximise the concordance",
                          ConvergenceWarning, stacklevel=2)
        else:
            cov = sound(cov, "RankCorrelation", self.names.exog[1:])
        # Back to the caller's units: b_c = gamma_c sd_1 / sd_c.
        scale = sd[0] / sd[1:]
        params = np.concatenate(([sign], theta * scale))
        full = np.full((k, k), np.nan)
        full[1:, 1:] = scaled_cov(cov, scale)
        return RankCorrelationResults(
            model=self, title="RankCorrelation: maximum rank correlation, single index",
            params=params, cov=full, nobs=n, converged=ok, iterations=iterations,
            objective=count / npairs, objective_name="Kendall tau of y, x'b",
            cov_type="robust (pairwise U-statistic sandwich)",
            info={"Normalised": f"{self.names.exog[0]} = {sign:+g}"},
            concordance=count / npairs, smoothed=smoothed, bandwidth=h * sd[0],
            cov_bandwidth=hv * sd[0])

    def _cov(self, sign, theta, first, free):
        y = self.y
        n, m = free.shape
        index = sign * first + free @ theta
        hv = np.std(index) * n ** (-VARIANCE_RATE)

        def gradient(t):
            return smoothed_gradient(y, sign * first, free, t, hv)

        hess = central_difference(gradient, theta, np.full(m, 1e-3 * hv))

        v = pair_score_variance(y, index, free, rank_slope(hv))
        hess = 0.5 * (hess + hess.T)
        if not np.all(np.linalg.eigvalsh(hess) < 0):
            return np.full((m, m), np.nan), hv
        return sandwich(hess, v, 1.0 / n), hv


def rank_slope(h):
    """The derivative in d of a pair's smoothed concordance sign(y_i - y_j) L(d / h),
    L the integrated biweight kernel, as a function of (y_i, y_j, d)."""
    def slope(yi, yj, d):
        u = d / h
        return np.sign(yi - yj) * np.where(np.abs(u) <= 1.0,
                                           0.9375 * (1.0 - u * u) ** 2, 0.0) / h
    return slope


def smoothed_objective(y, first, free, theta, h):
    """The smoothed concordance of ``tavmrc`` per pair, at the index
    first + free theta and the bandwidth h."""
    n = len(y)
    return lib.tavmrc(y, (first + free @ theta) / h) / (n * (n - 1) / 2.0)


def smoothed_gradient(y, first, free, theta, h):
    """Its gradient with respect to theta, from ``tavdmrc``."""
    n = len(y)
    return lib.tavdmrc(y, np.ascontiguousarray(free / h), (first + free @ theta) / h) / (
        n * (n - 1) / 2.0)


def _smoothed_max(y, first, free, theta, h, max_iter, gtol):
    """BFGS on minus the smoothed concordance at bandwidth h, from theta:
    (maximiser, iterations, whether the gradient rule was met)."""
    def f(t):
        return -smoothed_objective(y, first, free, t, h)

    def g(t):
        return -smoothed_gradient(y, first, free, t, h)

    r = optimize.minimize(f, theta, jac=g, method="BFGS",
                          options={"gtol": gtol, "maxiter": max_iter})
    # BFGS may stop on lost precision in the line search near a flat maximum; the
    # gradient there says whether it is one.
    ok = bool(r.success) or float(np.max(np.abs(g(r.x)))) <= 1e3 * gtol
    return r.x, int(r.nit), ok
