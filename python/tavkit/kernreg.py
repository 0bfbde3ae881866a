"""Local-constant kernel regression with a bandwidth per regressor chosen by
least-squares cross-validation."""
import warnings
from collections import namedtuple

import numpy as np
from scipy import optimize, stats

from . import lib
from ._data import as_matrix, per_column, regression_inputs, unit_scales
from .exceptions import ConvergenceWarning
from .results import Text, _num

# Kernel names and the library's codes. Every kernel is a radial profile of the squared
# distance d of the bandwidth-scaled regressor rows: (1 - d)^2 and 1 - d on d < 1,
# exp(-d/2) on d < 20.
KERNELS = {"biweight": 1, "quartic": 1, "epanechnikov": 2, "normal": 3, "gaussian": 3}
KERNEL_NAMES = {1: "biweight", 2: "epanechnikov", 3: "normal"}

# The rule-of-thumb bandwidth of the normal kernel, 1.06 s n^(-1/(k+4)), is multiplied
# by the ratio of the kernels' canonical bandwidths for the compact profiles (support
# |u| < 1), so that every kernel starts the search at about the same smoothing.
CANONICAL_RATIO = {1: 2.623, 2: 2.214, 3: 1.0}

# The search works on log bandwidths within this factor of the rule of thumb.
SEARCH_RANGE = 1e3
# Nelder-Mead runs at most this often, each time from the best point so far.
RESTARTS = 4
# The search resolves log bandwidths to this (0.1% of the bandwidth), and differences
# its criterion over this step for the Newton steps of the normal kernel.
RESOLUTION = 1e-3
DIFFERENCE_STEP = 0.02
# The log criterion of a perfect leave-one-out fit (the log of the smallest double).
LOG_ZERO = -745.0
# A bandwidth above this multiple of its regressor's range smooths the regressor out:
# normal weights then differ by less than 0.13% across the data.
SMOOTHED_OUT = 20.0

Band = namedtuple("Band", "fit se lower upper")


class KernelRegression:
    """Local-constant (Nadaraya-Watson) regression of y on X.

    Parameters
    ----------
    y : array_like
        Responses, n finite values (n >= 2).
    X : array_like or pandas.DataFrame
        Regressors, n rows, k columns, none constant.
    bandwidth : "cv_ls", float or array_like
        "cv_ls" chooses one bandwidth per regressor by least-squares cross-validation;
        a positive number is used for every regressor; an array gives one positive
        bandwidth per regressor. Bandwidths are in the units of X.
    kernel : {"normal", "epanechnikov", "biweight"}
        The radial kernel profile of the squared distance d of the rows of X divided
        by the bandwidths: exp(-d/2) (cut off at d = 20, where it is below 5e-5),
        1 - d or (1 - d)^2 on d < 1. "gaussian" and "quartic" are other names for the
        normal and the biweight kernel.

    Notes
    -----
    Fits at the sample with the leverages (the diagonal of the smoothing matrix) come
    from ``tavnpr``, fits at new points from ``tavnpr1`` and leave-one-out fits from
    ``tavnpr2``. The cross-validation criterion is the mean of the squared
    leave-one-out errors, (1/n) sum (y_i - g_{-i}(x_i))^2, where an observation without
    any other in its neighbourhood is predicted by the mean of the others. It is
    minimised over the log bandwidths to 0.1% (Newton steps on central differences
    for the normal kernel, scipy.optimize's Nelder-Mead for the compact ones, see
    :func:`cv_search`), started from the
    rule-of-thumb bandwidth 1.06 min(sd, IQR/1.349) n^(-1/(k+4)) (times the ratio of
    canonical bandwidths for the compact kernels), and bounded to a factor of 1000
    around it. A criterion that still falls, however slowly, as a bandwidth widens has
    its infimum at the upper bound, which the search tries last: the regressor is then
    smoothed out (it may be irrelevant). A bandwidth at either bound is reported in
    ``results.at_bound`` and the summary, and warned about; ``results.smoothed_out``
    marks bandwidths wider than 20 times their regressor's range.
    """

    def __init__(self, y, X, bandwidth="cv_ls", kernel="normal"):
        self.y, self.X, names = regression_inputs(y, X)
        self.endog_name, self.exog_names = names.endog, names.exog
        n, k = self.X.shape
        if n < 2:
            raise ValueError(f"'y' must hold at least two observations, got {n}")
        spread = np.ptp(self.X, axis=0)
        if np.any(spread == 0):
            j = int(np.flatnonzero(spread == 0)[0])
            raise ValueError(f"column {self.exog_names[j]!r} of 'X' is constant: it has "
                             "no bandwidth")
        self.kernel_code = _kernel_code(kernel)
        self.kernel = KERNEL_NAMES[self.kernel_code]
        # Every computation runs on y and the columns of X divided by their unit
        # scales, so that no square or sum of the data leaves the double range;
        # bandwidths scale with their regressor and fits with y on the way back.
        self._sy, self._sx = unit_scales(self.y, self.X)
        self._yu = self.y / self._sy
        self._xu = np.ascontiguousarray(self.X / self._sx)
        self.bandwidth = _bandwidth(bandwidth, k)

    def __repr__(self):
        n, k = self.X.shape
        return f"KernelRegression(n={n}, k={k}, kernel={self.kernel!r})"

    # ------------------------------------------------------------------ criterion

    def rule_of_thumb(self):
        """The starting bandwidths of the search, one per regressor."""
        n, k = self.X.shape
        sd = np.std(self._xu, axis=0, ddof=1)
        iqr = stats.iqr(self._xu, axis=0) / 1.349
        scale = np.where(iqr > 0, np.minimum(sd, iqr), sd)
        return 1.06 * CANONICAL_RATIO[self.kernel_code] * scale * n ** (-1.0 / (k + 4)) \
            * self._sx

    def loo_fit(self, bandwidth):
        """Leave-one-out fits g_{-i}(x_i) at a bandwidth (NaN where an observation has
        no other in its neighbourhood)."""
        h = per_column(bandwidth, self.X.shape[1], "bandwidth")
        out = lib.tavnpr2(self._yu, self._scaled(h), self.kernel_code, 0)
        return np.where(out.ok == 1.0, out.fit * self._sy, np.nan)

    def cv(self, bandwidth):
        """The cross-validation criterion at a bandwidth: the mean squared
        leave-one-out error (an observation without neighbours predicted by the mean
        of the others)."""
        h = per_column(bandwidth, self.X.shape[1], "bandwidth")
        with np.errstate(over="ignore"):
            return _cv(self._yu, self._xu, h / self._sx, self.kernel_code) \
                * (self._sy * self._sy)

    def _scaled(self, h):
        """The regressor rows divided by the bandwidths h (in the units of X)."""
        return np.ascontiguousarray(self._xu / (h / self._sx))

    # ------------------------------------------------------------------------ fit

    def fit(self, max_evals=None):
        """Choose the bandwidth (if asked) and return :class:`KernelRegressionResults`.

        ``max_evals`` caps the criterion evaluations of the search (default 300 per
        regressor)."""
        n, k = self.X.shape
        if self.bandwidth is not None:
            h = self.bandwidth
            search = {"method": "fixed", "converged": True, "at_bound": np.zeros(k, bool),
                      "evaluations": 0}
        else:
            if max_evals is None:
                max_evals = 300 * k
            elif isinstance(max_evals, bool) or not isinstance(max_evals, (int, np.integer)) \
                    or max_evals < 1:
                raise ValueError(f"'max_evals' must be a positive integer, got {max_evals!r}")
            h, search = cv_search(self._yu, self._xu, self.kernel_code,
                                  self.rule_of_thumb() / self._sx, int(max_evals))
            h = h * self._sx
            with np.errstate(over="ignore"):
                search["value"] *= self._sy * self._sy
            if not search["converged"]:
                warnings.warn("the bandwidth search stopped before it converged (at its "
                              "evaluation limit, or where the criterion is not finite)",
                              ConvergenceWarning, stacklevel=2)
            if search["at_bound"].any():
                names = [self.exog_names[j] for j in np.flatnonzero(search["at_bound"])]
                warnings.warn(f"the bandwidth of {', '.join(names)} is at a bound of the "
                              "search (a factor 1000 from the rule of thumb); the "
                              "criterion may still fall beyond it", ConvergenceWarning,
                              stacklevel=2)
        return KernelRegressionResults(model=self, bandwidth=np.asarray(h, dtype=float),
                                       search=search)


def _cv(y, X, h, code):
    return _loo_criterion(y, lib.tavnpr2(y, np.ascontiguousarray(X / h), code, 0))


def _loo_criterion(y, loo):
    """The mean squared leave-one-out error from ``tavnpr2``'s output."""
    e = y - loo.fit
    if not np.all(loo.ok == 1.0):
        # An observation without neighbours is predicted by the mean of the others, the
        # fit of an infinite bandwidth: isolation is penalised, the criterion stays
        # finite and continuous in the bandwidth apart from the jumps where an
        # observation loses its last neighbour.
        n = len(y)
        e = np.where(loo.ok == 1.0, e, y - (np.sum(y) - y) / (n - 1))
    return float(np.dot(e, e) / len(y))


def cv_search(y, X, code, h0, max_evals):
    """Minimise the cross-validation criterion over the log bandwidths; returns the
    bandwidths and a report (value, converged, at_bound, evaluations).

    The search minimises the log of the criterion, so that its rules are relative to
    the criterion's value whatever the units of y, at log bandwidths clipped to the
    search range, so that it is flat beyond a bound. The criterion is not smooth on a
    fine scale: the normal kernel's cut-off puts jumps of about 1e-7 of its value
    where a pair crosses it, the compact kernels' supports put kinks where pairs enter
    or leave them, so gradients from small differences are noise and no gradient
    tolerance can be met. The bandwidths are therefore found to 0.1% (1e-3 in every
    log bandwidth), which is as finely as the criterion tells them apart.

    Normal kernel: Newton steps from the rule of thumb, with the gradient and the
    second-derivative matrix from central differences over steps of 0.02 in the log
    bandwidths (wide enough to average the jumps out; 2k + k(k-1)/2 evaluations a
    step), halved until the criterion falls; it stops when a step would move every log
    bandwidth by less than 1e-3. About 40 evaluations for two regressors, where
    scipy's quasi-Newton methods stall on the jumps and its trust-region solvers can
    loop on the noisy second derivatives. Compact kernels: Nelder-Mead
    (scipy.optimize) from the best of three multiples of the rule of thumb until its
    simplex spans less than 1e-3, restarted from its result while that improves (at
    most four runs)."""
    k = X.shape[1]
    calls = [0]
    t0 = np.log(h0)
    lo, hi = t0 - np.log(SEARCH_RANGE), t0 + np.log(SEARCH_RANGE)

    def crit(theta):
        calls[0] += 1
        value = _cv(y, X, np.exp(np.clip(theta, lo, hi)), code)
        if not np.isfinite(value):
            return np.inf
        return np.log(value) if value > 0 else LOG_ZERO

    def simplex_search(theta, value):
        ok = False
        for _ in range(RESTARTS):
            if calls[0] >= max_evals:
                break
            simplex = np.vstack([theta] + [theta + 0.2 * np.eye(k)[j] for j in range(k)])
            res = optimize.minimize(crit, theta, method="Nelder-Mead",
                                    options={"initial_simplex": simplex,
                                             "xatol": RESOLUTION, "fatol": np.inf,
                                             "maxfev": max_evals - calls[0]})
            ok = bool(res.success)
            improved = res.fun < value - 1e-8
            if res.fun <= value:
                theta, value = res.x, res.fun
            if not improved:
                break
        return theta, value, ok

    if code == 3:
        theta, value, ok = _newton_search(crit, t0, calls, max_evals)
    else:
        starts = [t0 + g for g in np.log([0.5, 1.0, 2.0])]
        values = [crit(t) for t in starts]
        best = int(np.argmin(values))
        theta, value, ok = simplex_search(starts[best], values[best])
    # A criterion still falling, however slowly, as a bandwidth grows wider has its
    # infimum at the upper bound, where the regressor is smoothed out; the stopping
    # rules above can halt on such a plateau, so each bandwidth is tried at the bound.
    theta = np.clip(theta, lo, hi)
    for j in range(k):
        if hi[j] - theta[j] < 1e-6 or calls[0] >= max_evals:
            continue
        wide = theta.copy()
        wide[j] = hi[j]
        v = crit(wide)
        if v <= value:
            theta, value = wide, v
    ok = ok and calls[0] <= max_evals
    at_bound = (theta - lo < 1e-6) | (hi - theta < 1e-6)
    return np.exp(theta), {"method": "cv_ls", "converged": ok, "at_bound": at_bound,
                           "evaluations": calls[0], "value": float(np.exp(value))}


def _newton_search(crit, theta, calls, max_evals):
    """Newton steps on central differences of ``crit`` (see :func:`cv_search`):
    (theta, value, converged)."""
    k = len(theta)
    e = np.eye(k) * DIFFERENCE_STEP
    per_step = 2 * k + k * (k - 1) // 2 + 1
    f = crit(theta)
    while calls[0] + per_step <= max_evals:
        up = np.array([crit(theta + e[i]) for i in range(k)])
        down = np.array([crit(theta - e[i]) for i in range(k)])
        g = (up - down) / (2.0 * DIFFERENCE_STEP)
        h = np.diag((up - 2.0 * f + down) / DIFFERENCE_STEP ** 2)
        for i in range(k):
            for j in range(i + 1, k):
                h[i, j] = h[j, i] = (crit(theta + e[i] + e[j]) - up[i] - up[j] + f) \
                    / DIFFERENCE_STEP ** 2
        if not (np.all(np.isfinite(g)) and np.all(np.isfinite(h))):
            # The criterion is not finite around theta: no step can be measured.
            return theta, f, False
        # The second-derivative matrix made positive definite (eigenvalues by their
        # magnitudes, floored at 1% of the largest), so that the step descends where
        # the criterion is not convex too; at most a factor e in a bandwidth per step.
        w, v = np.linalg.eigh(h)
        w = np.maximum(np.abs(w), 1e-2 * max(float(np.max(np.abs(w))), 1e-300))
        step = -v @ ((v.T @ g) / w)
        size = float(np.max(np.abs(step)))
        if size < RESOLUTION:
            # Converged: the last, small Newton step is taken if it lowers the criterion.
            ft = crit(theta + step)
            return (theta + step, ft, True) if ft < f else (theta, f, True)
        step *= min(1.0, 1.0 / size)
        while True:
            trial = theta + step
            ft = crit(trial)
            if ft < f:
                break
            step = step / 2.0
            if np.max(np.abs(step)) < RESOLUTION:
                # Nothing lower along the step down to the resolution: a minimum, as
                # far as the criterion's jumps let it be told.
                return theta, f, True
        moved = float(np.max(np.abs(step)))
        theta, f = trial, ft
        if moved < RESOLUTION:
            return theta, f, True
    return theta, f, False


class KernelRegressionResults:
    """A fitted kernel regression.

    Attributes
    ----------
    model : KernelRegression
        The model that was fitted.
    bandwidth : ndarray
        One bandwidth per regressor, in the units of X.
    bandwidth_method : str
        "cv_ls" (chosen by cross-validation) or "fixed" (given).
    cv : float
        The cross-validation criterion (mean squared leave-one-out error) at
        ``bandwidth``.
    converged : bool
        Whether the search met its stopping rule (True for a given bandwidth).
    at_bound : ndarray of bool
        Per regressor: the search stopped at a bound of its range.
    smoothed_out : ndarray of bool
        Per regressor: the bandwidth exceeds 20 times the regressor's range, so the fit
        hardly depends on it (the regressor may be irrelevant).
    evaluations : int
        Criterion evaluations of the search.
    fittedvalues, leverage : ndarray
        Fits at the sample, each observation's own response included, and the weight
        of that response in its fit (the diagonal of the smoothing matrix).
    loo_fittedvalues : ndarray
        Leave-one-out fits (NaN for an observation without neighbours).
    resid : ndarray
        y - fittedvalues.
    kernel : str
        The kernel's name.
    nobs : int
    has_se : bool
        Whether the kernel gives pointwise standard errors (normal, Epanechnikov).
    """

    def __init__(self, *, model, bandwidth, search):
        self.model = model
        self.bandwidth = bandwidth
        self.bandwidth_method = search["method"]
        self.converged = bool(search["converged"])
        self.at_bound = np.asarray(search["at_bound"], dtype=bool)
        self.evaluations = int(search["evaluations"])
        self.smoothed_out = bandwidth > SMOOTHED_OUT * np.ptp(model.X, axis=0)
        self.kernel = model.kernel
        self.nobs = len(model.y)
        # Computed on the unit-scale responses, mapped back by the scale of y.
        y, code, sy = model._yu, model.kernel_code, model._sy
        xs = model._scaled(bandwidth)
        full = lib.tavnpr(y, xs, code)
        self.fittedvalues = full.fit * sy
        self.leverage = full.leverage
        self.resid = model.y - self.fittedvalues
        loo = lib.tavnpr2(y, xs, code, 0)
        self.loo_fittedvalues = np.where(loo.ok == 1.0, loo.fit * sy, np.nan)
        ok = loo.ok == 1.0
        with np.errstate(over="ignore"):
            self.cv = _loo_criterion(y, loo) * (sy * sy)
        self.has_se = code in (2, 3)
        # Squared residuals for the local variance: leave-one-out where defined.
        e = np.where(ok, y - loo.fit, y - full.fit)
        self._e2 = np.ascontiguousarray(e * e)

    # ---------------------------------------------------------------- prediction

    def predict(self, points):
        """Fits at new points (an m-by-k array, or m values when k = 1); NaN where no
        observation lies within the kernel's support."""
        z = self._points(points)
        out = lib.tavnpr1(self.model._yu, self.model._scaled(self.bandwidth),
                          self._scale(z), self.model.kernel_code)
        return np.where(out.ok == 1.0, out.fit * self.model._sy, np.nan)

    def band(self, points, alpha=0.05):
        """Fits at new points with pointwise standard errors and 1 - alpha bands.

        The variance of a local average at x is estimated as s2(x) sum w_j^2 /
        (sum w_j)^2, with s2(x) the same local average of the squared leave-one-out
        errors. It is the variability of the fit about its expectation; the bias of
        the smoothing is not in it. The sum of squared weights is the sum of the
        biweight profile for the Epanechnikov kernel (exactly) and of the normal
        profile at the bandwidths divided by sqrt(2) for the normal kernel (whose
        cut-off then falls at d = 10 instead of 20, below 5e-5 either way). The
        biweight kernel's square is no kernel of the library: it has no bands."""
        if not self.has_se:
            raise ValueError(f"the {self.kernel} kernel gives no pointwise standard "
                             "errors; use kernel='normal' or 'epanechnikov'")
        if not (isinstance(alpha, (float, int)) and 0 < alpha < 1):
            raise ValueError(f"'alpha' must lie strictly between 0 and 1, got {alpha!r}")
        m = self.model
        z = self._scale(self._points(points))
        xs = m._scaled(self.bandwidth)
        code = m.kernel_code
        fit = lib.tavnpr1(m._yu, xs, z, code)
        var = lib.tavnpr1(self._e2, xs, z, code)
        if code == 2:
            sq = lib.tavnpr1(m._yu, xs, z, 1)
        else:
            root2 = np.sqrt(2.0)
            sq = lib.tavnpr1(m._yu, np.ascontiguousarray(xs * root2),
                             np.ascontiguousarray(z * root2), 3)
        ok = fit.ok == 1.0
        d = fit.work[:, 1]
        with np.errstate(divide="ignore", invalid="ignore"):
            se = np.sqrt(var.fit * sq.work[:, 1]) / d * m._sy
        f = np.where(ok, fit.fit * m._sy, np.nan)
        se = np.where(ok, se, np.nan)
        q = stats.norm.ppf(1 - alpha / 2)
        return Band(f, se, f - q * se, f + q * se)

    def conditional_ranks(self):
        """For one regressor: (g + 1)/2 and its derivative in x, where g is ``tavnpr4``'s
        leave-one-out normal-kernel average of sign(y_i - y_j) around x_i at this
        bandwidth. (g + 1)/2 estimates P(Y < y_i | x = x_i), ties counting half: the
        conditional rank of each response, uniform on (0, 1) for a continuous
        conditional distribution whatever its location and scale, so a model-free
        standardised residual. NaN where an observation has no neighbour."""
        m = self.model
        if m.X.shape[1] != 1:
            raise ValueError("conditional_ranks() needs a single regressor")
        h = self.bandwidth[0]
        out = lib.tavnpr4(m._yu, np.ascontiguousarray(m._xu[:, 0] / (h / m._sx[0])))
        ok = out.ok == 1.0
        return (np.where(ok, (out.g + 1.0) / 2.0, np.nan),
                np.where(ok, out.dg / (2.0 * h), np.nan))

    def _points(self, points):
        k = self.model.X.shape[1]
        z = np.asarray(points, dtype=float) if not hasattr(points, "to_numpy") \
            else points.to_numpy(dtype=float)
        if z.ndim <= 1 and k == 1:
            z = z.reshape(-1, 1)
        z, _, _ = as_matrix(z, "points")
        if z.shape[1] != k:
            raise ValueError(f"'points' must have {k} columns, one per regressor, got "
                             f"{z.shape[1]}")
        return z

    def _scale(self, z):
        m = self.model
        return np.ascontiguousarray((z / m._sx) / (self.bandwidth / m._sx))

    # ------------------------------------------------------------------ display

    def plot(self, column=0, ax=None, band=True, grid=200):
        """The fit along one regressor, the others held at their medians, over the
        data, with its pointwise 95% band when the kernel gives one; returns the
        matplotlib Figure (never shows it)."""
        from ._plot import axes
        m = self.model
        k = m.X.shape[1]
        if isinstance(column, str):
            if column not in m.exog_names:
                raise ValueError(f"'column' {column!r} is not one of {m.exog_names}")
            column = m.exog_names.index(column)
        if isinstance(column, bool) or not isinstance(column, (int, np.integer)) \
                or not 0 <= column < k:
            raise ValueError(f"'column' must name a regressor or be in 0..{k - 1}, got "
                             f"{column!r}")
        fig, ax = axes(ax)
        x = m.X[:, column]
        z = np.tile(np.median(m.X, axis=0), (grid, 1))
        z[:, column] = np.linspace(x.min(), x.max(), grid)
        ax.scatter(x, m.y, s=8, color="0.6", alpha=0.6, linewidths=0, label="data")
        if band and self.has_se:
            b = self.band(z)
            ax.fill_between(z[:, column], b.lower, b.upper, color="C0", alpha=0.25,
                            linewidth=0, label="pointwise 95% band")
            fit = b.fit
        else:
            fit = self.predict(z)
        ax.plot(z[:, column], fit, color="C0", label="kernel fit")
        others = " (others at their medians)" if k > 1 else ""
        ax.set_xlabel(m.exog_names[column])
        ax.set_ylabel(m.endog_name)
        ax.set_title(f"Kernel regression, {self.kernel} kernel, bandwidth "
                     f"{self.bandwidth[column]:.3g}{others}")
        ax.legend(loc="best", frameon=False)
        return fig

    def summary(self):
        """The bandwidths and the fit's details as text."""
        return Text(self._summary())

    def _summary(self):
        w = 78
        m = self.model
        r2 = 1.0 - np.sum((self.resid / m._sy) ** 2) / np.sum((m._yu - m._yu.mean()) ** 2)
        lines = ["Kernel regression (local constant)".center(w), "=" * w,
                 f"{'Observations:':<20}{self.nobs:>10d}    {'Kernel:':<20}"
                 f"{self.kernel:>14}",
                 f"{'CV criterion:':<20}{_num(self.cv):>10}    {'Bandwidth:':<20}"
                 f"{self.bandwidth_method:>14}",
                 f"{'R-squared (fit):':<20}{_num(r2):>10}    {'Converged:':<20}"
                 f"{'yes' if self.converged else 'no':>14}",
                 f"{'Pointwise SEs:':<20}{'yes' if self.has_se else 'no':>10}    "
                 f"{'Evaluations:':<20}{self.evaluations:>14d}",
                 "=" * w, f"{'regressor':<24}{'bandwidth':>14}{'':>6}note", "-" * w]
        for j, name in enumerate(m.exog_names):
            note = ("at a bound of the search" if self.at_bound[j] else
                    "smoothed out (irrelevant?)" if self.smoothed_out[j] else "")
            lines.append(f"{name:<24}{_num(self.bandwidth[j]):>14}{'':>6}{note}".rstrip())
        lines.append("=" * w)
        return "\n".join(lines)

    def __str__(self):
        return self._summary()

    def __repr__(self):
        return (f"<KernelRegressionResults: {self.nobs} observations, bandwidth "
                f"{np.array2string(self.bandwidth, precision=4)}>")



def _kernel_code(kernel):
    code = KERNELS.get(kernel.lower()) if isinstance(kernel, str) else None
    if code is None:
        raise ValueError(f"'kernel' must be one of {', '.join(sorted(KERNELS))}, got "
                         f"{kernel!r}")
    return code


def _bandwidth(bandwidth, k):
    """None for a search, else k positive finite bandwidths."""
    if isinstance(bandwidth, str):
        if bandwidth.lower() != "cv_ls":
            raise ValueError(f"'bandwidth' must be 'cv_ls', a positive number or {k} "
                             f"positive numbers, got {bandwidth!r}")
        return None
    return per_column(bandwidth, k, "bandwidth")
