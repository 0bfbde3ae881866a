"""The density-weighted average derivative of a regression, with U-statistic standard
errors, and the index coefficients it identifies in a single-index model."""
import math

import numpy as np
from scipy import stats

from . import lib
from ._covariance import cov_choice
from ._data import (
    as_matrix, independent_columns, per_column, regression_inputs, same_rows, scaled_cov,
    unit_scales)
from .results import EstimationResults, Text, _num

KERNELS = {"normal": 1, "gaussian": 1, "polynomial": 2}

# Pairs per block of the per-observation terms: a block holds rows x n x k doubles.
BLOCK_ELEMENTS = 1 << 21

MAX_POWER = 1000
"""The largest polynomial power; the binding takes |nu| <= 1000."""


def kernel_constants(code, k, power):
    """(a, c) such that the density kernel is K(u) = c kappa w(u) with gradient
    -a c kappa w(u) u, kappa the constant the library applies: the standard normal
    density (a = 1, c = 1), or c (1 - |u|^2/7)^(power + 1) on |u|^2 < 7 with c making
    it integrate to 1 (a = 2 (power + 1)/7)."""
    if code == 1:
        return 1.0, 1.0
    p = power + 1
    c = math.exp(math.lgamma(p + 1 + k / 2) - math.lgamma(p + 1)) / (7 * math.pi) ** (k / 2)
    return 2.0 * p / 7.0, c


def pair_terms(y, X, h, code, power, rows):
    """For the observations ``rows``: the sums over every other observation j of
    t_ij = w(u_ij) u_ij (y_i - y_j), u_ij = (x_i - x_j)/h, with the library's weight
    (the normal one times kappa = (2 pi)^(-k/2), or the polynomial one), a
    len(rows)-by-k array (the pair sum of the library split by observation), and the
    k-by-k sum of t_ij t_ij' over the same pairs."""
    u = (X[rows, None, :] - X[None, :, :]) / h
    if code == 1:
        w = np.exp(-0.5 * np.einsum("ijk,ijk->ij", u, u)) * 0.398942280401 ** X.shape[1]
    else:
        q7 = np.sum(u * u / 7.0, axis=2)  # each square divided by 7, as the library does
        w = np.where(q7 < 1.0, (1.0 - np.minimum(q7, 1.0)) ** power, 0.0)
    wd = w * (y[rows, None] - y[None, :])
    return np.einsum("ij,ijk->ik", wd, u), np.einsum("ij,ijk,ijl->kl", wd * wd, u, u)


class AverageDerivativeResults(EstimationResults):
    """Results of :class:`AverageDerivative`. ``params`` is the average derivative
    E[f(x) dg/dx] (one entry per regressor), ``cov_params()`` its U-statistic
    covariance.

    Attributes
    ----------
    bandwidth : ndarray
        One bandwidth per regressor, in the units of X.
    kernel : str
        "normal" or "polynomial" (with ``power``).
    power : int or None
        The polynomial kernel's power.
    index_params, index_bse : ndarray
        The index coefficients normalised by the first regressor's, delta_j/delta_1 (in a
        single-index model y = G(x b) + e they estimate b_j/b_1), and their delta-method
        standard errors (0 for the first).
    index_cov : ndarray
        The delta-method covariance of ``index_params``.
    terms : ndarray
        The per-observation terms r_i (n-by-k) whose mean is ``params`` and whose
        spread gives the covariance.
    """

    def __init__(self, *, bandwidth, kernel, power, index_params, index_cov, terms,
                 **kwargs):
        super().__init__(**kwargs)
        self.bandwidth = bandwidth
        self.kernel = kernel
        self.power = power
        self.index_params = index_params
        self.index_cov = index_cov
        d = np.diag(index_cov)
        self.index_bse = np.sqrt(np.where(d >= 0, d, np.nan))
        self.terms = terms

    def summary(self, alpha=0.05):
        """The table of average derivatives, then the index coefficients."""
        q = stats.norm.ppf(1 - alpha / 2)
        names = self.exog_names
        nw = max(10, max(len(n) for n in names) + 2)
        lines = [str(super().summary(alpha)),
                 f"Index coefficients, normalised by {names[0]} (delta-method errors)",
                 f"{'':<{nw}}{'coef':>11}{'std err':>11}{f'[{alpha / 2:.3f}':>12}"
                 f"{f'{1 - alpha / 2:.3f}]':>11}"]
        for j, name in enumerate(names):
            b, se = self.index_params[j], self.index_bse[j]
            band = (f"{_num(b - q * se):>12}{_num(b + q * se):>11}" if j else
                    f"{'(fixed)':>12}")
            lines.append(f"{name:<{nw}}{_num(b):>11}{_num(se):>11}{band}")
        return Text("\n".join(lines))


class AverageDerivative:
    """Density-weighted average derivative delta = E[f(x) dg(x)/dx] of the regression
    g(x) = E[y | x], with f the density of the continuous regressors x.

    Parameters
    ----------
    y : array_like
        Responses (n >= 2).
    X : array_like or pandas.DataFrame
        Continuously distributed regressors, n-by-k, none constant; no intercept.
    kernel : {"normal", "polynomial"}
        The density kernel: the k-variate standard normal density, or the radial
        polynomial c (1 - |u|^2/7)^(power + 1) on |u|^2 < 7.
    bandwidth : None, float or array_like
        One bandwidth per regressor in the units of X, or one number for all. None
        (the default) takes 0.8 sd n^(-1/(k+4)) per regressor.
    power : int
        The polynomial kernel's power, 0..1000 (the library applies it as one product
        per unit).

    Notes
    -----
    With u_ij = H^-1 (x_i - x_j), H the diagonal of the bandwidths, the estimate is

        delta_r = 2/(n(n-1)) sum_{i>j} -(1/(|H| h_r)) dK(u_ij)/du_r (y_i - y_j),

    minus twice the average of y times the derivative of the leave-one-out kernel
    density estimate. The library sums w(u) u (y_i - y_j) over all pairs (``tavpss2``:
    code 1 the normal weight with its constant, code 2 the polynomial one), and
    -dK/du = a c w(u) u turns that sum into the estimate. Its standard errors are
    those of a U-statistic: with q_ij the pair's term and r_i = 1/(n-1) sum_{j != i}
    q_ij, whose mean is delta,

        cov = (4/n) (1/n) sum (r_i - delta)(r_i - delta)' - 2/(n(n-1)) zeta2,

    zeta2 = mean over pairs of q_ij q_ij' - delta delta'. The first term alone counts
    the pairs' own variance zeta2 twice, which with the few pairs inside a bandwidth
    overstates the errors by 10 to 20% at n = 1000; where too few pairs fall inside the
    bandwidth for the difference to stay positive definite, the first term alone is
    reported (cov_type "robust (U-statistic, uncorrected)"). The r_i and the sum of the q q'
    are computed in blocks of rows (memory O(n)).

    In a single-index model y = G(x b) + e the average derivative is proportional to
    b: ``results.index_params`` are delta_j/delta_1 with delta-method errors.
    """

    def __init__(self, y, X, kernel="normal", bandwidth=None, power=2):
        self.y, self.X, self.names = regression_inputs(y, X)
        names = self.names.exog
        n, k = self.X.shape
        if n < 2:
            raise ValueError(f"'y' must hold at least two observations, got {n}")
        # The computations run on y and the columns of X divided by their unit scales,
        # so that no square of the data leaves the double range (see fit).
        self._sy, self._sx = unit_scales(self.y, self.X)
        sd = np.std(self.X / self._sx, axis=0, ddof=1) * self._sx
        if np.any(sd == 0):
            j = int(np.flatnonzero(sd == 0)[0])
            raise ValueError(f"column {names[j]!r} of 'X' is constant: its derivative is "
                             "not identified")
        # Collinear columns leave x without a density in k dimensions.
        independent_columns(self.X - self.X.mean(axis=0), names)
        code = KERNELS.get(kernel.lower()) if isinstance(kernel, str) else None
        if code is None:
            raise ValueError(f"'kernel' must be 'normal' or 'polynomial', got {kernel!r}")
        self.kernel_code = code
        self.kernel = "normal" if code == 1 else "polynomial"
        if isinstance(power, bool) or not isinstance(power, (int, np.integer)) or \
                not 0 <= power <= MAX_POWER:
            raise ValueError(f"'power' must be an integer in 0..{MAX_POWER}, got {power!r}")
        self.power = int(power)
        if bandwidth is None:
            self.bandwidth = 0.8 * sd * n ** (-1.0 / (k + 4))
        else:
            self.bandwidth = per_column(bandwidth, k, "bandwidth")

    def __repr__(self):
        n, k = self.X.shape
        return f"AverageDerivative(n={n}, k={k}, kernel={self.kernel!r})"

    def pair_sum(self, Y=None):
        """The library's pair sum S (k-by-m) of w(u) u (Y_i - Y_j) over all pairs, for
        the columns of Y (default y): several responses in one pass over the pairs."""
        Y = self.y[:, None] if Y is None else as_matrix(Y, "Y")[0]
        same_rows(len(self.y), Y=Y)
        xs = np.ascontiguousarray(self.X / self.bandwidth)
        return lib.tavpss2(Y, xs, self.power, self.kernel_code)

    def _scale(self):
        """The factor per regressor from the pair sum to the estimate."""
        n, k = self.X.shape
        a, c = kernel_constants(self.kernel_code, k, self.power)
        h = self.bandwidth
        return a * c / (np.prod(h) * h)

    def fit(self, cov_type="robust"):
        """Estimate and return :class:`AverageDerivativeResults`; ``cov_type``
        "robust" (the U-statistic variance) is the one covariance."""
        cov_choice(cov_type, ("robust",))
        n, k = self.X.shape
        # The estimate of the unit-scale data (y / sy, X / sx at the bandwidths h / sx)
        # times sy / (prod(sx) sx_r) is the estimate in the caller's units.
        sy, sx = self._sy, self._sx
        y, X, h = self.y / sy, np.ascontiguousarray(self.X / sx), self.bandwidth / sx
        a, c = kernel_constants(self.kernel_code, k, self.power)
        scale = a * c / (np.prod(h) * h)
        pairs = lib.tavpss2(y[:, None], np.ascontiguousarray(X / h), self.power,
                            self.kernel_code)
        delta = 2.0 / (n * (n - 1.0)) * scale * pairs[:, 0]
        terms = np.empty((n, k))
        squares = np.zeros((k, k))
        step = max(1, BLOCK_ELEMENTS // (n * k))
        for start in range(0, n, step):
            rows = np.arange(start, min(n, start + step))
            terms[rows], sq = pair_terms(y, X, h, self.kernel_code, self.power, rows)
            squares += sq
        terms *= scale / (n - 1.0)
        dev = terms - delta
        # The spread of the r_i holds the pairs' own variance zeta2 twice over
        # (4 zeta2/(n(n-1))) where the U-statistic's variance has it once.
        zeta2 = np.outer(scale, scale) * squares / (n * (n - 1.0)) - np.outer(delta, delta)
        spread = 4.0 / n * (dev.T @ dev) / n
        cov = spread - 2.0 / (n * (n - 1.0)) * zeta2
        cov_type = "robust (U-statistic)"
        if np.any(np.linalg.eigvalsh(0.5 * (cov + cov.T)) <= 0):
            # Too few pairs inside the bandwidth for the correction: the spread alone,
            # which overstates the variance.
            cov, cov_type = spread, "robust (U-statistic, uncorrected)"
        first = delta[0]
        with np.errstate(divide="ignore", invalid="ignore"):
            index = delta / first
            jac = np.eye(k) / first
            jac[:, 0] -= delta / first ** 2
        jac[0] = 0.0
        index_cov = jac @ cov @ jac.T
        # Back to the caller's units; a derivative beyond the double range is infinite.
        ratio = sx[0] / sx
        index, index_cov = index * ratio, scaled_cov(index_cov, ratio)
        with np.errstate(all="ignore"):
            back = sy / (np.prod(sx) * sx)
            delta, terms = delta * back, terms * back
        cov = scaled_cov(cov, back)
        info = {"Kernel": self.kernel if self.kernel_code == 1
                else f"polynomial, power {self.power}",
                "Bandwidths": ", ".join(f"{v:.3g}" for v in self.bandwidth)}
        return AverageDerivativeResults(
            model=self, params=delta, cov=cov, nobs=n, converged=True, iterations=0,
            objective=float("nan"), objective_name="none, closed form",
            cov_type=cov_type, title="Density-weighted average derivative",
            names=self.names, info=info, bandwidth=self.bandwidth.copy(),
            kernel=self.kernel, power=self.power if self.kernel_code == 2 else None,
            index_params=index, index_cov=index_cov, terms=terms)
