"""Conditional (fixed-effects) logit for grouped 0/1 outcomes."""
import math

import numpy as np

from . import lib
from ._data import (
    Names, as_matrix, as_vector, group_codes, iteration_limit, runs, same_rows, starting_values)
from .results import EstimationResults

METHODS = {"full": "full", "pairwise": "pairwise", "pair": "pairwise"}
COVS = {"model": "model", "oim": "model", "cluster": "cluster", "robust": "cluster"}

MAX_SUBSETS = 100_000
"""Default limit on (T choose z), the subsets one group's denominator sums over."""


def _stationary(ll, g, h):
    """Has Newton-Raphson stopped at a maximum? The Newton decrement g'(-H)^-1 g, twice
    the gain in log-likelihood that one more step promises, must be finite and negligible.
    Where no maximum exists (outcomes separated by the regressors) the iteration stops
    because the likelihood flattens or its derivatives overflow, and this says no."""
    if not (np.isfinite(ll) and np.all(np.isfinite(g)) and np.all(np.isfinite(h))):
        return False
    try:
        decrement = float(g @ np.linalg.solve(-h, g))
    except np.linalg.LinAlgError:
        return False
    return abs(decrement) <= 1e-10 * (1.0 + abs(ll))


class ConditionalLogit:
    """Fixed-effects logit, P(y_t = 1) = 1 / (1 + exp(-(a_g + x_t'b))), estimated by
    the likelihood conditional on each group's number of ones.

    Parameters
    ----------
    y : array_like
        Outcomes coded 0 and 1.
    X : array_like or pandas.DataFrame
        Regressors that vary within groups (no intercept).
    groups : array_like
        Any group id per observation.
    method : {"full", "pairwise"}
        "full": the conditional likelihood over all subsets of size z of each group
        (``tavcz4``, group scores from ``tavcz5``). "pairwise": the pairwise conditional
        likelihood of the pairs with different outcomes (``tavcz1p``).
    max_subsets : int
        The most subsets, (T choose z), one group may need with method "full"
        (default 100000); a larger group raises ValueError naming it.

    Notes
    -----
    Groups whose outcomes are all equal carry no information and are dropped (counted
    in the summary). Newton-Raphson with step halving maximises the log-likelihood;
    before each call the index values are centred within each group, which leaves the
    conditional likelihood and its derivatives unchanged and keeps the exponentials in
    range. Covariances: "model", the inverse of minus the Hessian; "cluster", the
    sandwich H^-1 (sum_g s_g s_g') H^-1 from the group scores s_g.
    """

    def __init__(self, y, X, groups, method="full", max_subsets=MAX_SUBSETS):
        y, yname, p1 = as_vector(y, "y")
        X, names, p2 = as_matrix(X, "X")
        same_rows(len(y), X=X)
        self.method = METHODS.get(str(method).lower())
        if self.method is None:
            raise ValueError(f"method must be 'full' or 'pairwise', got {method!r}")
        if not np.all((y == 0) | (y == 1)):
            raise ValueError("y must be coded 0 and 1")
        self.names = Names(names, yname, p1 or p2)
        codes, labels = group_codes(groups)
        if len(codes) != len(y):
            raise ValueError(f"'groups' has {len(codes)} rows, the outcome has {len(y)}")
        order, spans = runs(codes)
        size = spans[:, 1] - spans[:, 0]
        ones = np.add.reduceat(y[order], spans[:, 0]) if len(spans) else np.zeros(0)
        keep = (ones > 0) & (ones < size)
        self.dropped = int(np.sum(~keep))
        self.dropped_obs = int(np.sum(size[~keep]))
        if not keep.any():
            raise ValueError("every group has outcomes all equal: nothing to estimate")
        if self.method == "full":
            for g in np.flatnonzero(keep):
                need = math.comb(int(size[g]), int(ones[g]))
                if need > max_subsets:
                    label = labels[codes[order[spans[g, 0]]]]
                    raise ValueError(
                        f"group {label!r} needs {need} subsets (T = {size[g]}, "
                        f"z = {int(ones[g])}), more than max_subsets = {max_subsets}; "
                        "use method='pairwise' or raise max_subsets")
        rows = np.concatenate([order[a:b] for a, b in spans[keep]])
        self.y = np.ascontiguousarray(y[rows])
        self.X = np.ascontiguousarray(X[rows])
        kept = size[keep]
        last = np.cumsum(kept)
        self.grouptab = np.ascontiguousarray(
            np.column_stack((last - kept + 1, last, ones[keep])).astype(np.float64))
        self.group_index = np.repeat(np.arange(len(kept)), kept)
        self.sizes = kept
        self.binom = lib.binomial_table(int(ones[keep].max()), int(kept.max()))
        dx = self.X - self._group_means(self.X)
        flat = [names[j] for j in range(X.shape[1]) if not np.any(np.abs(dx[:, j]) > 0)]
        if flat:
            raise ValueError(f"{', '.join(flat)} does not vary within any group: the "
                             "fixed effects absorb it")

    def _group_means(self, v):
        sums = np.zeros((len(self.sizes),) + v.shape[1:])
        np.add.at(sums, self.group_index, v)
        return (sums / self.sizes.reshape((-1,) + (1,) * (v.ndim - 1)))[self.group_index]

    def _centred(self, b):
        xb = self.X @ b
        return np.ascontiguousarray(xb - self._group_means(xb))

    def loglike(self, b):
        """Log-likelihood, score and Hessian at b."""
        xb = self._centred(np.asarray(b, dtype=float))
        if self.method == "full":
            out = lib.tavcz4(self.X, xb, self.grouptab, self.y, self.binom)
            return out.loglik, out.score, out.hess
        out = lib.tavcz1p(self.X, xb, self.grouptab, self.y)
        return out.loglik, out.group_scores.sum(axis=0), out.hess

    def group_scores(self, b):
        """One score row per group at b."""
        xb = self._centred(np.asarray(b, dtype=float))
        if self.method == "full":
            return lib.tavcz5(self.X, xb, self.grouptab, self.y, self.binom).group_scores
        return lib.tavcz1p(self.X, xb, self.grouptab, self.y).group_scores

    def fit(self, cov_type=None, start=None, max_iter=100, tol=1e-10):
        """Fit and return :class:`~tavkit.results.EstimationResults`.

        ``cov_type`` is "model" or "cluster"; by default "model" for the full likelihood
        and "cluster" for the pairwise one, whose Hessian alone understates the variance
        (the pairs of a group are not independent). Both matrices are kept in the
        results as ``cov_model`` and ``cov_cluster``.
        """
        if cov_type is None:
            cov_type = "model" if self.method == "full" else "cluster"
        kind = COVS.get(str(cov_type).lower())
        if kind is None:
            raise ValueError(f"cov_type must be 'model' or 'cluster', got {cov_type!r}")
        k = self.X.shape[1]
        b = starting_values(start, k)
        max_iter = iteration_limit(max_iter)
        ll, g, h = self.loglike(b)
        converged, it = False, 0
        for it in range(1, max_iter + 1):
            try:
                step = np.linalg.solve(-h, g)
            except np.linalg.LinAlgError:
                raise ValueError("the Hessian is singular: the regressors are collinear "
                                 "within groups") from None
            t = 1.0
            for _ in range(40):
                trial = b + t * step
                ll_t, g_t, h_t = self.loglike(trial)
                if ll_t >= ll - 1e-12 * abs(ll):
                    break
                t *= 0.5
            else:
                converged = _stationary(ll, g, h)
                break
            small = np.max(np.abs(t * step)) <= tol * (1.0 + np.max(np.abs(b)))
            b, ll_old, ll, g, h = trial, ll, ll_t, g_t, h_t
            if small or abs(ll - ll_old) <= 1e-14 * abs(ll_old):
                converged = _stationary(ll, g, h)
                break
        try:
            hinv = np.linalg.inv(-h)
        except np.linalg.LinAlgError:
            hinv = np.full((k, k), np.nan)
        s = self.group_scores(b)
        cov_cluster = hinv @ (s.T @ s) @ hinv
        cov = hinv if kind == "model" else cov_cluster
        return EstimationResults(
            f"ConditionalLogit: {self.method} conditional likelihood", b, cov, self.names,
            len(self.y), converged, it, ll, "log-likelihood",
            "model-based" if kind == "model" else "clustered by group",
            info={"Groups": len(self.sizes), "Groups dropped": self.dropped,
                  "Method": self.method},
            extra={"n_groups": len(self.sizes), "dropped_groups": self.dropped,
                   "cov_model": hinv, "cov_cluster": cov_cluster, "score": g})
