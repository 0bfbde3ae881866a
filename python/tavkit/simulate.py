"""Simulated data sets with known coefficients, for the demonstration and the tests."""
from collections import namedtuple

import numpy as np
from scipy import stats

Dataset = namedtuple("Dataset", "y X groups beta")
Dataset.__doc__ = """Outcomes y, regressors X (one row per observation), group ids (None
for a cross-section) and the true coefficients beta."""


def censored_panel(n_units=500, periods=4, beta=(1.0, -0.5), censored=0.4, seed=0):
    """y_it = max(0, c + a_i + x_it'beta + e_it) with fixed effects a_i correlated with
    the first regressor, standard normal errors, and c set so that the expected share
    of censored outcomes is ``censored``."""
    rng = np.random.default_rng(seed)
    beta = np.asarray(beta, dtype=float)
    k = len(beta)
    n = n_units * periods
    groups = np.repeat(np.arange(n_units), periods)
    a = rng.standard_normal(n_units)
    X = rng.standard_normal((n, k))
    X[:, 0] += 0.5 * a[groups]
    # Var(a + x'beta + e) = (1 + 0.5 beta_1)^2 + sum beta^2 + 1.
    sd = np.sqrt((1.0 + 0.5 * beta[0]) ** 2 + np.sum(beta ** 2) + 1.0)
    c = -stats.norm.ppf(censored) * sd
    ystar = c + a[groups] + X @ beta + rng.standard_normal(n)
    return Dataset(np.maximum(ystar, 0.0), X, groups, beta)


def censored_cross_section(n=400, beta=(0.5, 1.0, -1.0), censored=0.3, intercept=True,
                           seed=0, errors="normal"):
    """y = max(0, x'beta + e) with standard normal (or Laplace) errors. With
    ``intercept`` the first column of X is ones and beta[0] its coefficient, shifted so
    that the expected censored share is about ``censored``."""
    rng = np.random.default_rng(seed)
    beta = np.asarray(beta, dtype=float).copy()
    k = len(beta)
    if intercept:
        X = np.column_stack((np.ones(n), rng.standard_normal((n, k - 1))))
        sd = np.sqrt(np.sum(beta[1:] ** 2) + 1.0)
        beta[0] = -stats.norm.ppf(censored) * sd
    else:
        X = rng.standard_normal((n, k))
    e = rng.standard_normal(n) if errors == "normal" else rng.laplace(size=n)
    shift = 0.0 if intercept else -stats.norm.ppf(censored) * np.sqrt(np.sum(beta ** 2) + 1)
    y = np.maximum(shift + X @ beta + e, 0.0)
    return Dataset(y, X, None, beta)


def binary_panel(n_groups=300, periods=4, beta=(1.0, -0.5), seed=0):
    """Logit outcomes with group effects correlated with the first regressor."""
    rng = np.random.default_rng(seed)
    beta = np.asarray(beta, dtype=float)
    n = n_groups * periods
    groups = np.repeat(np.arange(n_groups), periods)
    a = rng.standard_normal(n_groups)
    X = rng.standard_normal((n, len(beta)))
    X[:, 0] += 0.5 * a[groups]
    p = 1.0 / (1.0 + np.exp(-(a[groups] + X @ beta)))
    y = (rng.random(n) < p).astype(float)
    return Dataset(y, X, groups, beta)


def linear(n=500, beta=(1.0, 2.0, -1.0), seed=0, heteroskedastic=False):
    """y = x'beta + e, the first column of X ones, e with median zero (normal errors,
    scaled by 1 + |x_2| / 2 when ``heteroskedastic``)."""
    rng = np.random.default_rng(seed)
    beta = np.asarray(beta, dtype=float)
    X = np.column_stack((np.ones(n), rng.standard_normal((n, len(beta) - 1))))
    e = rng.standard_normal(n)
    if heteroskedastic:
        e *= 1.0 + 0.5 * np.abs(X[:, 1])
    return Dataset(X @ beta + e, X, None, beta)


def truncated_cross_section(n=500, beta=(1.0, -0.5), const=0.5, seed=0):
    """n draws of (y, x) kept only when y = const + x'beta + e > 0, standard normal x
    and e (rows drawn until n are kept). X has no intercept column."""
    rng = np.random.default_rng(seed)
    beta = np.asarray(beta, dtype=float)
    ys, xs, kept = [], [], 0
    while kept < n:
        X = rng.standard_normal((2 * n, len(beta)))
        y = const + X @ beta + rng.standard_normal(2 * n)
        keep = y > 0
        ys.append(y[keep])
        xs.append(X[keep])
        kept += int(keep.sum())
    return Dataset(np.concatenate(ys)[:n], np.concatenate(xs)[:n], None, beta)


def truncated_panel(n_units=500, periods=3, beta=(1.0, -0.5), seed=0):
    """y_it = a_i + x_it'beta + e_it observed only when positive, fixed effects a_i
    correlated with the first regressor, standard normal errors; unbalanced after the
    truncation (units may keep fewer than ``periods`` rows, or none)."""
    rng = np.random.default_rng(seed)
    beta = np.asarray(beta, dtype=float)
    groups = np.repeat(np.arange(n_units), periods)
    a = rng.standard_normal(n_units)
    X = rng.standard_normal((n_units * periods, len(beta)))
    X[:, 0] += 0.5 * a[groups]
    y = a[groups] + X @ beta + rng.standard_normal(n_units * periods)
    keep = y > 0
    return Dataset(y[keep], X[keep], groups[keep], beta)


KernelDataset = namedtuple("KernelDataset", "y X z beta")
KernelDataset.__doc__ = """Outcomes y, regressors X, the variable z of an unknown
function g(z) in the index, and the true coefficients beta."""


def _partially_linear(rng, n, beta):
    # x_1 depends on z, so that ignoring g(z) = 1.5 sin(2 z) would bias its coefficient.
    z = rng.uniform(-1.5, 1.5, n)
    X = rng.standard_normal((n, len(beta)))
    X[:, 0] += 0.5 * z
    return X, z, X @ beta + 1.5 * np.sin(2.0 * z)


def partially_linear_binary(n=1000, beta=(1.0, -0.5), seed=0):
    """y = 1[x'beta + g(z) + e >= 0], e logistic, g(z) = 1.5 sin(2 z), z uniform on
    (-1.5, 1.5) and correlated with the first regressor; X has no intercept."""
    rng = np.random.default_rng(seed)
    beta = np.asarray(beta, dtype=float)
    X, z, index = _partially_linear(rng, n, beta)
    y = (index + rng.logistic(size=n) >= 0).astype(float)
    return KernelDataset(y, X, z, beta)


def partially_linear_censored(n=1000, beta=(1.0, -0.5), shift=0.5, seed=0):
    """y = max(0, shift + x'beta + g(z) + e), e standard normal, g and z as in
    :func:`partially_linear_binary`."""
    rng = np.random.default_rng(seed)
    beta = np.asarray(beta, dtype=float)
    X, z, index = _partially_linear(rng, n, beta)
    y = np.maximum(shift + index + rng.standard_normal(n), 0.0)
    return KernelDataset(y, X, z, beta)


def binary_choice(n=1000, beta=(1.0, 0.5, -1.0), seed=0):
    """y = 1[x'beta + e >= 0] with X = (x_1, 1, x_2), standard normal x's and errors of
    median zero scaled by (1 + |x_2|) / 2 (heteroskedastic)."""
    rng = np.random.default_rng(seed)
    beta = np.asarray(beta, dtype=float)
    X = np.column_stack((rng.standard_normal(n), np.ones(n),
                         rng.standard_normal((n, len(beta) - 2))))
    e = rng.standard_normal(n) * 0.5 * (1.0 + np.abs(X[:, -1]))
    return Dataset((X @ beta + e >= 0).astype(float), X, None, beta)
