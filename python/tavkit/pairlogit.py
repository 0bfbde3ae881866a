"""Kernel-weighted pairwise logit for a partially linear binary-choice model."""
import warnings

import numpy as np
from scipy.special import expit

from . import lib
from ._covariance import (
    central_difference, cov_choice, pair_score_variance, sandwich, sound)
from ._data import (
    as_vector, bandwidth_value, independent_columns, iteration_limit, regression_inputs,
    same_rows, scaled_cov, starting_values, unit_scales, window_pairs)
from ._groups import within_deviations
from ._optim import newton
from .exceptions import ConvergenceWarning, SeparationWarning
from .results import EstimationResults

EXP_LIMIT = 700.0
"""Largest centred index whose exponential is formed; beyond it exp overflows (or its
reciprocal underflows to 0) and the point is refused by the step halving."""

FLAT = 1e-8
"""A direction whose curvature at the estimate is below this share of its curvature at
b = 0 is one along which the likelihood keeps rising: the estimate is not finite."""


class PairwiseLogitResults(EstimationResults):
    """Results of :class:`PairwiseLogit`.

    Attributes
    ----------
    pairs : int
        Pairs with different outcomes and a nonzero kernel weight.
    bandwidth : float
        The bandwidth of z.
    separated : bool
        Whether some direction of the coefficients orders every weighted pair right
        (the likelihood has no maximum; standard errors are not numbers).
    """

    def __init__(self, *, pairs, bandwidth, separated, **kwargs):
        super().__init__(**kwargs)
        self.pairs = pairs
        self.bandwidth = bandwidth
        self.separated = separated


class PairwiseLogit:
    """Kernel-weighted pairwise logit of P(y = 1 | x, z) = F(x'b + g(z)), F logistic
    and g unknown.

    For a pair with y_i != y_j and z_i = z_j, P(y_i = 1 | y_i + y_j = 1) is the logit of
    (x_i - x_j)'b, free of g. Pairs are weighted by K((z_i - z_j) / bandwidth), K the
    quadratic kernel 1 - t^2/5 on |t| <= sqrt(5), so that only pairs with close z count.

    Parameters
    ----------
    y : array_like or pandas.Series
        Outcomes, 0 or 1.
    X : array_like or pandas.DataFrame
        Regressors without an intercept (differences remove it).
    z : array_like or pandas.Series
        The variable of the unknown function g, one value per observation.
    bandwidth : float
        The kernel bandwidth, in the units of z.

    Notes
    -----
    Newton steps with step halving maximise the weighted pair log-likelihood of
    ``tavlogi`` with the gradient of ``tavdlogi`` and its central-difference
    derivative. The exponentials e_i = exp(x_i'b - c) are centred at
    c = (max + min) / 2 of the index, which leaves their ratios unchanged and keeps
    them finite for index ranges below 1400.

    A direction along which the likelihood keeps rising (outcomes separated by the
    regressors within the windows of z) leaves the maximum at infinity: Newton then
    runs off and the curvature along that direction vanishes. When the curvature at the
    end falls below 1e-8 of its value at b = 0, the fit warns (SeparationWarning), says
    converged = False and reports no standard errors.

    The covariance is the U-statistic sandwich H^-1 V H^-1 / n: H the derivative of the
    mean pair score, V = (4/n) sum_i S_i S_i' from the per-observation scores
    S_i = (1/(n-1)) sum_j K_ij (y_i - P_ij) (x_i - x_j) over pairs with y_i != y_j.
    """

    def __init__(self, y, X, z, bandwidth):
        self.y, self.X, self.names = regression_inputs(y, X, z=z)
        names = self.names.exog
        self.z, _, _ = as_vector(z, "z")
        same_rows(len(self.y), z=self.z)
        self.bandwidth = bandwidth_value(bandwidth)
        if not np.all((self.y == 0) | (self.y == 1)):
            raise ValueError("'y' must be 0 or 1")
        if len(self.y) < 3:
            raise ValueError("at least three observations are needed")
        # The pair likelihood depends on the regressors only through differences: the
        # column means are removed once, so that levels far above the variation cost
        # no digits in x'b nor in the units of the fit.
        self.X = within_deviations(self.X)
        independent_columns(self.X, names)
        self.zs = self.z / self.bandwidth
        ones = self.y == 1
        self.pairs = window_pairs(self.zs[ones], self.zs[~ones])
        if self.pairs < self.X.shape[1]:
            raise ValueError(f"only {self.pairs} pairs with different outcomes lie within "
                             f"the kernel window of z: widen 'bandwidth'")

    def _exp(self, xb):
        c = 0.5 * (xb.max() + xb.min())
        if 0.5 * (xb.max() - xb.min()) > EXP_LIMIT:
            return None
        return np.exp(xb - c)

    def loglike(self, b):
        """The weighted pair log-likelihood of ``tavlogi`` at b (-inf beyond the range
        of the exponential)."""
        return self._loglike(self.X, b)

    def score(self, b):
        """Its gradient, from ``tavdlogi``."""
        return self._score(self.X, b)

    def _loglike(self, X, b):
        xb = X @ b
        e = self._exp(xb)
        if e is None:
            return -np.inf
        return lib.tavlogi(self.y, xb, e, self.zs)

    def _score(self, X, b):
        e = self._exp(X @ b)
        if e is None:
            return np.full(len(b), np.nan)
        return lib.tavdlogi(self.y, X, e, self.zs)

    def fit(self, start=None, max_iter=100, cov_type="robust"):
        """Fit and return :class:`PairwiseLogitResults`; ``cov_type`` "robust" (the
        pairwise U-statistic sandwich) is the one covariance."""
        cov_choice(cov_type, ("robust",))
        y = self.y
        n, k = self.X.shape
        max_iter = iteration_limit(max_iter)
        # The fit runs on the columns of X divided by their unit scales (coefficients
        # times them), so that steps and stopping rules do not depend on the units of X.
        sx = unit_scales(y, self.X)[1]
        X = np.ascontiguousarray(self.X / sx)
        b = starting_values(start, k) * sx
        npairs = n * (n - 1) / 2.0
        steps = 1e-4 / X.std(axis=0)

        def objective(c):
            return -self._loglike(X, c) / npairs

        def gradient(c):
            return -self._score(X, c) / npairs

        def derivatives(c):
            return gradient(c), _symmetric(central_difference(gradient, c, steps))

        try:
            b, f, it, ok = newton(objective, derivatives, b, max_iter, ftol=1e-14,
                                  unit=1.0)
        except ValueError:
            f, it, ok = objective(b), max_iter, False
        hess = derivatives(b)[1] if np.isfinite(f) else np.full((k, k), np.nan)
        separated = _flat(hess, derivatives(np.zeros(k))[1])
        if separated:
            ok = False
            cov = np.full((k, k), np.nan)
            warnings.warn("PairwiseLogit: the outcomes are separated within the windows "
                          "of z (the likelihood rises without bound along some "
                          "direction); the coefficients have no finite estimate",
                          SeparationWarning, stacklevel=2)
        else:
            if not ok:
                warnings.warn("PairwiseLogit: the Newton iteration stopped before its "
                              "step became negligible; the estimates are not a maximum",
                              ConvergenceWarning, stacklevel=2)
            xb = X @ b
            v = pair_score_variance(y, xb, X, logit_slope, z=self.zs)
            cov = sandwich(hess, v, 1.0 / n)
            if ok:
                cov = sound(cov, "PairwiseLogit", self.names.exog)
        with np.errstate(all="ignore"):
            b, cov = b / sx, scaled_cov(cov, 1.0 / sx)
        return PairwiseLogitResults(
            model=self, title="PairwiseLogit: kernel-weighted pairwise logit",
            params=b, cov=cov, nobs=n, converged=ok, iterations=it,
            objective=-f * npairs, objective_name="weighted pair log-lik",
            cov_type="robust (pairwise U-statistic sandwich)",
            info={"Pairs": self.pairs, "Bandwidth": f"{self.bandwidth:.4g}"},
            pairs=self.pairs, bandwidth=self.bandwidth, separated=separated)


def _symmetric(h):
    return 0.5 * (h + h.T)


def logit_slope(yi, yj, d):
    # d(log P of the pair's order)/d(d) is y_i - P(d) when the outcomes differ.
    return np.where(yi != yj, yi - expit(d), 0.0)


def _flat(h, h0):
    """Whether some direction's curvature in h is a negligible share of that in h0 (or
    h is not finite)."""
    if not np.all(np.isfinite(h)):
        return True
    try:
        ratio = np.linalg.eigvals(np.linalg.solve(h0, h)).real
    except np.linalg.LinAlgError:
        return True
    return bool(np.min(ratio) < FLAT)
