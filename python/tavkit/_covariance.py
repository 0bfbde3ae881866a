"""Covariance pieces the estimators share: sandwiches, robust scales, kernel density
estimates of a regression quantile's covariance and their bandwidth rules, central
differences of a gradient, per-observation pair-score averages (the U-statistic
sandwich, in blocks, with or without kernel weights of a third variable), the pair
losses of a truncated sample with their slopes, the slopes of the censored pair
losses and the pair scores of a censored panel, the covariance names, and the rules of
clustered covariances (one group refused, few groups warned, the small-sample factor
and the t reference)."""
import warnings

import numpy as np
from scipy import stats

from ._data import KERNEL_REACH
from .exceptions import ConvergenceWarning, FewClustersWarning

FEW_CLUSTERS = 30
"""Below this many groups a clustered covariance is unreliable: a warning says so."""


def _zero(x, axis=None):
    return 0.0


def robust_scale(r, about_zero=False):
    """The median absolute deviation scaled to a standard deviation for normal data
    (about the median, or about zero for values symmetric about zero by construction);
    1 when there is nothing to measure."""
    r = np.asarray(r, dtype=float)
    if r.size == 0:
        return 1.0
    s = stats.median_abs_deviation(r, scale="normal",
                                   center=_zero if about_zero else np.median)
    return float(s) if s > 0 else 1.0


def sandwich(h, v, scale=1.0):
    """H^-1 V H^-1' * scale, or not-a-number where H cannot be inverted."""
    h = 0.5 * (h + h.T)
    try:
        hinv = np.linalg.inv(h)
    except np.linalg.LinAlgError:
        return np.full(h.shape, np.nan)
    return scale * (hinv @ v @ hinv.T)


ROUNDING = 1e6 * np.finfo(float).eps
"""Relative size of the errors below which a fit counts as exact: about 2.2e-10, beneath
the precision of data recorded to ten significant digits and far above the rounding that
an exact fit leaves (within a factor of about 1e4 of the machine epsilon)."""


def exact_fit_floor(y, X, b, gram=None):
    """Standard errors at rounding level for the fit b of y on X: those of a least-squares
    fit on X (for a pair estimator its centred columns, for a panel the within-group
    deviations, as those estimators hold them) whose errors were ROUNDING times the size of the data,
    rms(y) + sum_j |b_j| rms(x_j) (a bound on the root mean square of |y_i| + |x_i'b|).
    An exact fit (points on a line, pairs with zero residual differences) leaves
    variances of about the machine epsilon squared times these; ordinary data leave
    variances many orders of magnitude above them. Through the design's inverse Gram
    matrix the floor grows with collinearity and offsets as the rounding does; it
    scales with y and with each column as the standard errors do, so the verdict does
    not depend on the units. ``gram``: X'X where the caller has it (X itself is then
    factored only when X'X is too ill-conditioned to invert)."""
    y = np.asarray(y, dtype=float)
    X = np.asarray(X, dtype=float)
    with np.errstate(all="ignore"):
        rms = np.sqrt(np.einsum("ij,ij->j", X, X) / max(len(y), 1))
        size = float(np.sqrt(np.mean(y * y)) if y.size else 0.0) + \
            float(np.sum(np.abs(np.asarray(b, dtype=float)) * rms))
        d = X
        r = _gram_factor(d.T @ d if gram is None else np.asarray(gram, dtype=float))
        if r is None:
            # The squares lost the design's small directions: factor the design itself.
            s = np.sqrt(np.sum(d * d, axis=0))
            s = np.where(s > 0, s, 1.0)
            r = np.linalg.qr(d / s, mode="r") * s
    return rounding_floor(r, size)


def _gram_factor(gram):
    """The Cholesky factor r (r'r = gram) where the Gram matrix keeps about eight digits
    of its inverse (condition below 1e8 after unit-size columns), else None."""
    s = np.sqrt(np.diag(gram))
    if not np.all(np.isfinite(gram)) or not np.all(s > 0):
        return None
    try:
        low = np.linalg.cholesky(gram / np.outer(s, s))
    except np.linalg.LinAlgError:
        return None
    if np.min(np.diag(low)) ** 2 < 1e-8:
        return None
    return low.T * s


def rounding_floor(r, size):
    """:func:`exact_fit_floor` from a triangular factor r of the design (r'r = D'D, as
    the R of its QR decomposition, also of designs gathered in parts) and the size of
    the data; zero where it cannot be formed. The inverse Gram diagonal is taken from r,
    not from D'D, whose condition is the square of the design's."""
    r = np.asarray(r, dtype=float)
    if r.shape[0] < r.shape[1]:
        return np.zeros(r.shape[1])
    with np.errstate(all="ignore"):
        s = np.sqrt(np.sum(r * r, axis=0))
        s = np.where(s > 0, s, 1.0)
        rn = r / s
        if not np.all(np.abs(np.diag(rn)) > 0):
            return np.zeros(r.shape[1])
        inv = np.linalg.inv(rn)
        floor = ROUNDING * size * np.sqrt(np.sum(inv * inv, axis=1)) / s
    return np.where(np.isfinite(floor), floor, 0.0)


def sound(cov, name, names=None, floor=None):
    """The covariance with the rows and columns of every variance that is not a positive
    finite number set to not-a-number, with a warning naming them: a zero variance from
    a degenerate sample (an exact fit, a single informative pair) is no estimate, and
    must not print a standard error of 0 and an infinite z. ``floor``: standard errors
    at rounding level (:func:`exact_fit_floor`, in the units of ``cov``); a standard
    error at or below its floor is rounding noise of an exact fit and is refused too."""
    cov = np.array(cov, dtype=float)
    d = np.diag(cov)
    bad = ~(np.isfinite(d) & (d > 0))
    exact = np.zeros(len(d), dtype=bool)
    if floor is not None:
        with np.errstate(invalid="ignore"):
            exact = ~bad & (np.sqrt(np.where(bad, 0.0, d)) <= np.asarray(floor, dtype=float))
    if bad.any() or exact.any():
        names = np.asarray(names or [f"x{j + 1}" for j in range(len(d))])
        gone = bad | exact
        cov[gone, :] = np.nan
        cov[:, gone] = np.nan
        why = []
        if bad.any():
            why.append(f"the variance of {', '.join(names[bad])} could not be estimated "
                       "(a degenerate sample or a singular second-derivative matrix)")
        if exact.any():
            why.append(f"the fit of {', '.join(names[exact])} is exact to rounding, so "
                       "the variance left is rounding noise")
        warnings.warn(f"{name}: {'; '.join(why)}; their standard errors are not-a-number",
                      ConvergenceWarning, stacklevel=3)
    return cov


COV_TYPES = {"cluster": "cluster", "clustered": "cluster", "robust": "robust",
             "sandwich": "robust", "kernel": "robust", "iid": "iid", "model": "model",
             "oim": "model", "subsampling": "subsampling"}
"""The covariance names every estimator shares, with the older spellings it accepts:
"cluster" (a sandwich from group scores, groups independent), "robust" (a sandwich
from independent observations), "iid" (independent, identically distributed errors)
"model" (the inverse of the information matrix), and for an estimator without a
sandwich of its own "subsampling" (the spread of the estimates over subsamples)."""

def cov_choice(cov_type, allowed, name="cov_type"):
    """The canonical name of ``cov_type`` (see ``COV_TYPES``), which must be one of
    ``allowed`` for this estimator; a ValueError listing those otherwise."""
    key = COV_TYPES.get(str(cov_type).lower())
    if key not in allowed:
        listed = ", ".join(f"'{c}'" for c in allowed)
        raise ValueError(f"'{name}' must be one of {listed}, got {cov_type!r}")
    return key


def cov_label(kind, small_sample=False, by="group"):
    """The summary's words for a covariance: its name, the correction applied."""
    if kind == "cluster":
        return f"cluster by {by}" + (", G/(G-1)" if small_sample else "")
    return kind


def central_difference(gradient, b, steps):
    """The matrix whose column c is (g(b + h_c e_c) - g(b - h_c e_c)) / (2 h_c)."""
    k = len(b)
    h = np.empty((k, k))
    for c in range(k):
        e = np.zeros(k)
        e[c] = steps[c]
        h[:, c] = (gradient(b + e) - gradient(b - e)) / (2.0 * steps[c])
    return h


def hall_sheather(n, q, alpha=0.05):
    """Hall-Sheather bandwidth, in probability units, halved until q -/+ h lies in (0, 1)."""
    x0 = stats.norm.ppf(q)
    f0 = stats.norm.pdf(x0)
    h = n ** (-1.0 / 3.0) * stats.norm.ppf(1.0 - alpha / 2.0) ** (2.0 / 3.0) * (
        (1.5 * f0 * f0) / (2.0 * x0 * x0 + 1.0)) ** (1.0 / 3.0)
    while q - h <= 0.0 or q + h >= 1.0:
        h /= 2.0
    return h


def quantile_cov(X, resid, q, kind="sandwich", index=None, xtx=None):
    """Covariance of a regression quantile and the residual bandwidth it used.

    The bandwidth in residual units is c = kappa (Phi^-1(q + h) - Phi^-1(q - h)) with h
    the Hall-Sheather bandwidth and kappa = min(sd, IQR / 1.34) of the residuals.
    ``sandwich``: q (1 - q) H^-1 X'X H^-1 with H = sum_i [|e_i| <= c] x_i x_i' / (2c)
    (Powell's kernel estimate, robust to heteroskedasticity). ``iid``:
    q (1 - q) (X'X)^-1 / f^2 with f = #{|e_i| <= c} / (2 c n) the density of the
    errors at the quantile.

    ``index``: the index values x_i'b > 0 of a regression censored from below at zero
    (CLAD on its selected rows). A censored row's residual is -x_i'b, not an error, so
    it never counts inside the band; and an error of row i is observed only above
    -x_i'b, so the row's window is the part of [-c, c] above it, of length
    c + min(c, x_i'b), in place of 2c. Counting censored residuals would bias H upwards
    however small c becomes (standard errors some 40% too small in the intercept).

    ``xtx``: X'X from a caller that has checked X for full column rank (the front
    door's collinearity check); it saves a pass over X and the rank check of all rows.
    """
    n = X.shape[0]
    if n <= X.shape[1]:
        # As many coefficients as rows (or more) leave no residual to measure.
        return np.full((X.shape[1],) * 2, np.nan), 0.0
    c = quantile_band(resid, q)
    full_rank = xtx is not None
    if xtx is None:
        xtx = X.T @ X
    inside = np.abs(resid) <= c
    if index is not None:
        index = np.asarray(index, dtype=float)
        inside &= (index > 0) & (resid + index > 0)
    xi = X[inside]
    # The kernel estimate of the density-weighted matrix needs rows inside the band that
    # span the regressors; with fewer the covariance is not estimable.
    need = xi if kind == "sandwich" else None if full_rank else X
    if c <= 0 or not inside.any() or (
            need is not None and np.linalg.matrix_rank(need) < X.shape[1]):
        return np.full((X.shape[1],) * 2, np.nan), c
    if index is None:
        w = np.full(len(xi), 1.0 / (2.0 * c))
    else:
        w = 1.0 / (c + np.minimum(c, index[inside]))
    return quantile_sandwich(xtx, (xi * w[:, None]).T @ xi, np.sum(w), n, q, kind), c


def quantile_band(resid, q):
    """The residual bandwidth c of :func:`quantile_cov`."""
    n = len(resid)
    sd = np.std(resid, ddof=1) if n > 1 else 0.0
    return spread_band(n, q, stats.iqr(resid), sd)


def spread_band(n, q, iqr, sd):
    """:func:`quantile_band` from the count, interquartile range and standard deviation
    of the residuals."""
    h = hall_sheather(n, q)
    kappa = min(sd, iqr / 1.34) if iqr > 0 else sd
    return kappa * (stats.norm.ppf(q + h) - stats.norm.ppf(q - h))


def quantile_sandwich(xtx, hmat, wsum, n, q, kind):
    """The covariance of :func:`quantile_cov` from its sums: X'X, the kernel matrix
    H = sum_i w_i x_i x_i' and sum_i w_i over the rows inside the band."""
    if kind == "iid":
        f = wsum / n
        return q * (1.0 - q) / (f * f) * np.linalg.inv(xtx)
    hinv = np.linalg.inv(hmat)
    return q * (1.0 - q) * hinv @ xtx @ hinv


def pair_scores(y, xb, X, slope, block=512, z=None):
    """Per-observation pair-score averages S_i = (1/(n-1)) sum_{j != i} s_ij (x_i - x_j)
    over all pairs, s_ij = slope(y_i, y_j, xb_i - xb_j) the derivative of a pair loss in
    d = xb_i - xb_j, computed in blocks of rows so that memory stays O(n). Their mean
    is the gradient of the mean pair loss; (4/n) sum_i S_i S_i' is the middle matrix of
    the U-statistic sandwich. With ``z`` (already divided by its bandwidth) each pair
    is weighted by :func:`pair_kernel` (z_i - z_j), as in the kernel-weighted exports."""
    n, k = X.shape
    s = np.empty((n, k))
    for lo in range(0, n, block):
        hi = min(n, lo + block)
        g = slope(y[lo:hi, None], y[None, :], xb[lo:hi, None] - xb[None, :])
        if z is not None:
            g = g * pair_kernel(z[lo:hi, None] - z[None, :])
        s[lo:hi] = g.sum(axis=1)[:, None] * X[lo:hi] - g @ X
    return s / (n - 1)


def pair_score_variance(y, xb, X, slope, z=None):
    """The middle matrix V = (4/n) sum_i S_i S_i' of a U-statistic sandwich over all
    pairs, S_i the per-observation averages of :func:`pair_scores`; the covariance is
    H^-1 V H^-1 / n."""
    s = pair_scores(y, xb, X, slope, z=z)
    return 4.0 * (s.T @ s) / len(y)


def pair_kernel(t):
    """The pair weight 1 - (0.2 t) t for |t| <= sqrt 5 (bound included), else 0."""
    return np.where(np.abs(t) <= KERNEL_REACH, 1.0 - (0.2 * t) * t, 0.0)


def smooth_sign(u, h):
    """h S(u h), S(t) = 30 t - 20 t^3 + 6 t^5 on [-1, 1] and +/-16 outside: the smooth
    substitute for the sign of the smoothed pair loss, with scale factor h."""
    t = np.clip(u * h, -1.0, 1.0)
    return h * (((6.0 * t * t - 20.0) * t * t + 30.0) * t)


def censored_smooth_slope(h):
    """The derivative in d of the smoothed trimmed absolute pair loss of a censored
    sample with scale factor h, as a function of (y_i, y_j, d)."""
    def slope(yi, yj, d):
        mid = -smooth_sign(yi - yj - d, h)
        out = np.where(d < -yj, -smooth_sign(yi, h) + 0.0 * d,
                       np.where(d > yi, smooth_sign(yj, h) + 0.0 * d, mid))
        return np.where((yi == 0) & (yj == 0), 0.0, out)
    return slope


def censored_sq_slope(yi, yj, d):
    """The derivative in d of the trimmed squared pair loss of a censored sample."""
    dp, dm = np.maximum(d, 0.0), np.maximum(-d, 0.0)
    psi = np.where(dp <= yi, yi - dp, 0.0) - np.where(dm <= yj, yj - dm, 0.0)
    return -2.0 * psi


ZERO_RESIDUAL = 1e-12
"""A pair residual within this fraction of the pair's magnitude counts as zero: an exact
LAD fit puts some pairs there, and their sign would otherwise be rounding noise that
changes with the units."""


def sign_beyond_ties(u, size):
    """sign(u), and 0 where |u| <= ZERO_RESIDUAL * size."""
    return np.where(np.abs(u) <= ZERO_RESIDUAL * size, 0.0, np.sign(u))


def censored_pair_slope(loss):
    """The derivative in d of the trimmed pair loss of a sample censored at zero, as a
    function of (y_i, y_j, d): "ls" -2 psi (see :func:`pair_scores`), "lad" the sign
    rule, -sign(y_i - y_j - d) for -y_j <= d <= y_i, -[y_i > 0] below, [y_j > 0] above,
    and 0 for a pair of two zeros. A residual difference within 1e-12 (|y_i| + |y_j| +
    |d|) of zero counts as zero: an exact LAD fit puts some pairs there, and their sign
    would otherwise be rounding noise that changes with the units."""
    if loss == "ls":
        return censored_sq_slope

    def slope(yi, yj, d):
        u = yi - yj - d
        mid = sign_beyond_ties(-u, np.abs(yi) + np.abs(yj) + np.abs(d))
        middle = (-yj <= d) & (d <= yi)
        lower = ~middle & (d < -yj)
        g = np.where(middle, mid, np.where(lower, -1.0 * (yi > 0.0), 1.0 * (yj > 0.0)))
        return np.where((yi == 0) & (yj == 0), 0.0, g)
    return slope


def within_pair_scores(y, X, b, left, right, slope):
    """The score of each within-group pair (i, j) = (left, right) at b:
    slope(y_i, y_j, xb_i - xb_j) (x_i - x_j), one row per pair."""
    xb = X @ b
    g = slope(y[left], y[right], xb[left] - xb[right])
    return g[:, None] * (X[left] - X[right])


def pair_score_outer(scores, left, right, pair_group, n_groups, n):
    """The middle matrices of a sandwich for a sum of within-group pair scores:
    "cluster", sum_g s_g s_g' over the group sums s_g (groups independent); "robust",
    the variance of the sum when all observations are independent (given the fixed
    effects): pairs without a common member are then uncorrelated, so it is
    sum_i S_i S_i' - sum_pairs p p' with S_i the sum of the scores p of the pairs that
    hold observation i (for two observations per group both are the same)."""
    # bincount adds in index order, as the unbuffered add.at would, and much faster.
    def sums(index, size, copies=1):
        out = np.empty((size, scores.shape[1]))
        for c in range(scores.shape[1]):
            out[:, c] = np.bincount(index, weights=np.tile(scores[:, c], copies),
                                    minlength=size)
        return out

    sg = sums(pair_group, n_groups)
    # Each observation's sum over the pairs it is the left member of, then the right.
    si = sums(np.concatenate((left, right)), n, 2)
    return {"cluster": sg.T @ sg, "robust": si.T @ si - scores.T @ scores}


def _residual_sign(yi, yj, d):
    r = np.maximum(yi, d) - np.maximum(yj, -d) - d
    return sign_beyond_ties(r, np.abs(yi) + np.abs(yj) + np.abs(d))


def pair_sign_scores(y, xb, X, block=512):
    """:func:`pair_scores` of the sign of the trimmed pair residual
    max(y_i, d) - max(y_j, -d) - d, those of ``tavpo1_v``, with a residual within
    1e-12 (|y_i| + |y_j| + |d|) of zero counted as zero (an exact LAD fit puts pairs
    there, and their sign would be rounding noise that changes with the units)."""
    return pair_scores(y, xb, X, _residual_sign, block)


def pair_sq_scores(y, xb, X, block=512):
    """:func:`pair_scores` of the trimmed squared pair loss of a censored sample."""
    return pair_scores(y, xb, X, censored_sq_slope, block)


PAIR_STEP = {"ls": 0.5, "lad": 1.0}
"""Central-difference step of the second-derivative matrix of a truncated pairwise
estimator, in units of the residual scale times n^(-1/5) (G^(-1/5) for groups): the
gradient of the absolute pair loss is a step function, and a wider difference averages
over more of its jumps."""


def truncated_pair_loss(yi, yj, d, loss):
    """The pair loss of a sample truncated at zero, d = xb_i - xb_j and
    u = y_i - y_j - d: u^2 ("ls") or |u| ("lad") in the middle region -y_j < d < y_i,
    and y_i below it, y_j above it (squared for "ls"), where it no longer depends on d."""
    u = yi - yj - d
    if loss == "ls":
        inner, low, high = u * u, yi * yi, yj * yj
    else:
        inner, low, high = np.abs(u), yi, yj
    return np.where(d <= -yj, low, 0.0) + np.where((-yj < d) & (d < yi), inner, 0.0) + \
        np.where(d >= yi, high, 0.0)


def truncated_pair_slope(loss):
    """The derivative in d of :func:`truncated_pair_loss`, as a function of
    (y_i, y_j, d): -2u ("ls") or -sign(u) ("lad") in the middle region, 0 outside. A
    residual difference within 1e-12 (|y_i| + |y_j|) of zero counts as zero: an exact
    LAD fit puts some pairs there, and their sign would otherwise be rounding noise."""
    def slope(yi, yj, d):
        u = yi - yj - d
        if loss == "ls":
            g = -2.0 * u
        else:
            g = sign_beyond_ties(-u, np.abs(yi) + np.abs(yj))
        return np.where((-yj < d) & (d < yi), g, 0.0)
    return slope


def clustered_rules(n_groups, small_sample, name):
    """The rules of a covariance clustered by group: refused with fewer than two groups
    (ValueError), a :class:`FewClustersWarning` below :data:`FEW_CLUSTERS`, and with
    ``small_sample`` the factor G/(G-1) and Student's t with G-1 degrees of freedom.
    Returns (factor, df), df None for the normal."""
    if n_groups < 2:
        raise ValueError(f"'groups': a covariance clustered by group needs two or more "
                         f"groups, there is {n_groups}")
    if n_groups < FEW_CLUSTERS:
        warnings.warn(f"{name}: {n_groups} groups (fewer than {FEW_CLUSTERS}): the "
                      "clustered standard errors are unreliable", FewClustersWarning,
                      stacklevel=3)
    if not small_sample:
        return 1.0, None
    return n_groups / (n_groups - 1.0), n_groups - 1

