"""Conditional (fixed-effects) logit for grouped 0/1 outcomes."""
import math
import warnings

import numpy as np

from . import lib
from ._covariance import COV_TYPES, clustered_rules, cov_choice, cov_label, sound
from ._data import (
    Names, aligned, as_matrix, as_vector, varying_columns, independent_columns,
    iteration_limit, option, same_rows, starting_values, unit_scales)
from ._groups import (
    Groups, chunk_bounds, chunk_list, chunk_sum, n_jobs_option, run_chunks,
    within_deviations)
from ._optim import newton
from ._separation import not_separated, separated_within_groups
from .exceptions import ConvergenceWarning, SeparationWarning
from .results import EstimationResults

METHODS = {"full": "full", "pairwise": "pairwise", "pair": "pairwise"}

REACH = 300.0
"""Largest exponent the likelihood's index (a group's largest subset sum) is left at:
with the at most 2^31 subsets of a group, its denominator's square stays in range."""

MAX_SUBSETS = 100_000
"""Default limit on (T choose z), the subsets one group's denominator sums over."""


def check_subsets(grouped, keep, ones, max_subsets):
    """A ValueError naming the first kept group whose (T choose z) subsets pass
    ``max_subsets``."""
    whole = isinstance(max_subsets, (int, np.integer)) and not isinstance(max_subsets, bool)
    if not (whole and 1 <= max_subsets <= lib.INT32_MAX):
        raise ValueError(f"'max_subsets' must be an integer in 1..{lib.INT32_MAX} (the "
                         f"library counts subsets in 32 bits), got {max_subsets!r}")
    size = grouped.sizes
    # Groups share few (T, z) pairs: each distinct one is counted once.
    pairs, first = np.unique(np.column_stack((size, ones.astype(np.int64)))[keep],
                             axis=0, return_index=True)
    kept = np.flatnonzero(keep)
    for (t, z), at in sorted(zip(pairs.tolist(), first), key=lambda p: p[1]):
        g = kept[at]
        need = math.comb(int(t), int(z))
        if need > max_subsets:
            count = f"{need}" if need < 10**15 else f"about 1e{len(str(need)) - 1}"
            raise ValueError(
                f"group {grouped.label(g)!r} needs {count} subsets (T = {size[g]}, "
                f"z = {int(ones[g])}), more than max_subsets = {max_subsets}; "
                "use method='pairwise' or raise max_subsets")


STILL_MOVING = 1e-5
"""A Newton step at the end longer than this share of a coefficient (at least 1 in the
units of the fit) means the iteration stopped while the estimate was still moving."""


def still_moving(score, hess, b):
    """Which coefficients the Newton step from b still moves by more than STILL_MOVING
    of their size: the likelihood can flatten (its change per step falls below the
    stopping rule) while its maximum lies far out along a nearly separating direction,
    and b is then no maximum. None of them for a singular Hessian, which the
    covariance reports."""
    try:
        step = np.linalg.solve(hess, score)
    except np.linalg.LinAlgError:
        return np.zeros(len(b), dtype=bool)
    return ~(np.abs(step) <= STILL_MOVING * np.maximum(np.abs(b), 1.0))


def covariances(hinv, outer, G, kind, small_sample, sx):
    """The model-based and clustered covariances in the data's units from the inverse
    information ``hinv`` and ``outer`` = sum_g s_g s_g' of a fit in the units of the
    regressors divided by ``sx``, and the degrees of freedom of the reference."""
    cov_cluster = hinv @ outer @ hinv
    df = None
    if kind == "cluster":
        factor, df = clustered_rules(G, small_sample, "ConditionalLogit")
        cov_cluster = cov_cluster * factor
    elif small_sample and G >= 2:
        cov_cluster = cov_cluster * (G / (G - 1.0))
    unit = np.outer(sx, sx)
    return hinv / unit, cov_cluster / unit, df


class ConditionalLogitResults(EstimationResults):
    """Results of :class:`ConditionalLogit`.

    Attributes
    ----------
    n_groups : int
        Groups used (those whose outcomes are not all equal).
    dropped_groups : int
        Groups dropped because their outcomes are all equal.
    cov_model, cov_cluster : ndarray
        The model-based covariance (inverse of minus the Hessian) and the sandwich
        clustered by group; ``cov_params()`` is the one ``cov_type`` chose.
    score : ndarray
        The score (gradient of the log-likelihood) at the estimates.
    separated : list of str
        The coefficients that a separating direction of the regressors moves (no finite
        estimate; their standard errors are not-a-number); empty when none.
    """

    def __init__(self, *, n_groups, dropped_groups, cov_model, cov_cluster, score,
                 separated, **kwargs):
        super().__init__(**kwargs)
        self.separated = separated
        self.n_groups = n_groups
        self.dropped_groups = dropped_groups
        self.cov_model = cov_model
        self.cov_cluster = cov_cluster
        self.score = score


class _Chunk:
    """A run of whole groups of a conditional logit with its own group table and the
    lean callers of the exports bound to it."""

    def __init__(self, model, X, g0, g1, r0, r1):
        X = np.ascontiguousarray(X[r0:r1])
        y = np.ascontiguousarray(model.y[r0:r1])
        tab = chunk_list(model.grouptab, g0, g1)
        sizes = model.sizes[g0:g1]
        # Regressors centred within each group, once: their index is centred too, which
        # leaves the conditional likelihood and its derivatives unchanged and keeps the
        # exponentials in range. The derivatives are taken in the given regressors.
        starts = (tab[:, 0] - 1).astype(np.int64)
        self.Xc = X - np.repeat(np.add.reduceat(X, starts, axis=0) / sizes[:, None],
                                sizes, axis=0)
        self.starts, self.sizes, self.cases = starts, sizes, tab[:, 2]
        self.full = model.method == "full"
        if self.full:
            self.value = lib.tavcz4.bind(x=X, grouptab=tab, y=y, binom=model.binom)
            self.scores = lib.tavcz5.bind(x=X, grouptab=tab, y=y, binom=model.binom)
        else:
            self.value = self.scores = lib.tavcz1p.bind(x=X, grouptab=tab, y=y)

    def centred(self, b):
        # Each group's index less a constant of its own, which leaves the conditional
        # likelihood and its derivatives unchanged. The index is centred already; a
        # group whose index spreads so far that the exponential of its largest subset
        # sum (of z values, at most z times the group's largest) or its square in the
        # Hessian would pass the double range is moved down so that its largest value
        # is REACH / z. The full likelihood's largest subset sum then lies in
        # [0, REACH] (its denominator is at least 1): one-case groups stay in range
        # however far the index spreads. The pairwise likelihood moves such a group
        # to the midpoint of its range where that is lower, the most its pairs keep
        # in range at both ends.
        v = self.Xc @ b
        top = np.maximum.reduceat(v, self.starts)
        if self.full:
            shift = np.maximum(0.0, top - REACH / self.cases)
        else:
            low = np.minimum.reduceat(v, self.starts)
            shift = np.where((top > REACH) | (low < -REACH),
                             np.maximum(0.5 * (top + low), top - REACH), 0.0)
        if not shift.any():
            return v
        return v - np.repeat(shift, self.sizes)

    def loglike(self, b):
        out = self.value(self.centred(b))
        if self.full:
            return out.loglik, out.score, out.hess
        return out.loglik, out.group_scores.sum(axis=0), out.hess

    def group_scores(self, b):
        return self.scores(self.centred(b)).group_scores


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
    n_jobs : int
        Threads that evaluate the likelihood, one chunk of groups each at a time (-1:
        every core). The groups are cut into chunks that do not depend on ``n_jobs``
        and the chunk sums are added in chunk order, so the estimates are the same bits
        for any ``n_jobs``.

    Notes
    -----
    Groups whose outcomes are all equal carry no information and are dropped (counted
    in the summary). The likelihood depends on the regressors only through their
    differences within groups, so they are taken as deviations from their group means
    (once, before the fit): group levels far above the variation within groups cost
    no digits. Newton-Raphson with step halving maximises the log-likelihood;
    before each call the index values are centred within each group, and a group
    whose index spreads beyond the range of the exponential is moved down so that its
    largest subset sum stays in range (for the full likelihood, at any spread): a
    constant per group leaves the conditional likelihood and its derivatives
    unchanged. So a nearly separated fit reaches its maximum however far out it lies.
    Covariances: "model", the inverse of minus the Hessian; "cluster", the
    sandwich H^-1 (sum_g s_g s_g') H^-1 from the group scores s_g, by default with
    the factor G/(G-1) and Student's t on G-1 degrees of freedom (``small_sample``);
    one group is refused for it and fewer than ``FEW_CLUSTERS`` warn. Each regressor is
    divided by the magnitude of its within-group deviations before the fit and the
    solution mapped back, so the stopping rules are relative to the problem's scale
    and the fit is equivariant in the units of each regressor.

    Separation: after the fit, its pair weights prove that no direction of the
    regressors orders every informative group's ones above its zeros, or, where that
    proof fails, a linear program looks for one (see :mod:`tavkit._separation`).
    Where one exists the likelihood has no maximum: the
    fit says ``converged = False``, warns (SeparationWarning) naming the coefficients
    that diverge, and gives them not-a-number standard errors (never a finite z).
    """

    def __init__(self, y, X, groups, method="full", max_subsets=MAX_SUBSETS, n_jobs=1):
        self.n_jobs = n_jobs_option(n_jobs)
        self._chunks = None
        aligned(y=y, X=X, groups=groups)
        y, yname, p1 = as_vector(y, "y")
        X, names, p2 = as_matrix(X, "X")
        same_rows(len(y), X=X)
        self.method = option(method, METHODS, "method")
        if not np.all((y == 0) | (y == 1)):
            raise ValueError("y must be coded 0 and 1")
        self.names = Names(names, yname, p1 or p2)
        grouped = Groups(groups, len(y))
        size = grouped.sizes
        ones = grouped.sums(y)
        keep = (ones > 0) & (ones < size)
        self.dropped = int(np.sum(~keep))
        self.dropped_obs = int(np.sum(size[~keep]))
        if not keep.any():
            raise ValueError("every group has outcomes all equal: nothing to estimate")
        if self.method == "full":
            check_subsets(grouped, keep, ones, max_subsets)
        rows, glist, _ = grouped.select(keep)
        self.y = np.ascontiguousarray(y[rows])
        # The conditional likelihood depends on the regressors only through their
        # differences within groups: each group's means are removed once, so that
        # group levels far above the variation within groups cost no digits.
        self.X = within_deviations(X[rows], glist)
        kept = size[keep]
        self.grouptab = np.ascontiguousarray(np.column_stack((glist, ones[keep])))
        self.group_index = np.repeat(np.arange(len(kept)), kept)
        self.sizes = kept
        # Only the full likelihood counts subsets; the pairwise one needs no table (whose
        # entries would pass the double range for groups of about 1,030 and more).
        self.binom = lib.binomial_table(int(ones[keep].max()), int(kept.max())) \
            if self.method == "full" else None
        varying_columns(self.X, names, within_groups=True)
        independent_columns(self.X, names)
        self.scales = unit_scales(self.y, self.X)[1]
        self._separated = None

    def loglike(self, b):
        """Log-likelihood, score and Hessian at b."""
        return self._loglike(self.X, np.asarray(b, dtype=float))

    def _parts(self, X):
        """The chunks of groups that evaluations at regressors X (self.X or a scaled
        copy) run on, each with its lean callers; kept for the last X."""
        if self._chunks is None or self._chunks[0] is not X:
            self._chunks = (X, [_Chunk(self, X, *bounds)
                                for bounds in chunk_bounds(self.grouptab)])
        return self._chunks[1]

    def _loglike(self, X, b):
        # Sums over the chunks of groups, in chunk order.
        return chunk_sum(run_chunks(lambda c: c.loglike(b), self._parts(X), self.n_jobs))

    def group_scores(self, b):
        """One score row per group at b."""
        return self._group_scores(self.X, np.asarray(b, dtype=float))

    def _group_scores(self, X, b):
        return np.concatenate(
            run_chunks(lambda c: c.group_scores(b), self._parts(X), self.n_jobs))

    def separated(self):
        """The names of the coefficients that a direction separating the outcomes
        within groups moves (computed once); empty when the outcomes overlap."""
        if self._separated is None:
            cols = separated_within_groups(self.X, self.y, self.group_index)
            self._separated = [self.names.exog[j] for j in cols]
        return list(self._separated)

    def fit(self, cov_type=None, start=None, max_iter=100, tol=1e-10, small_sample=True):
        """Fit and return :class:`ConditionalLogitResults`.

        ``cov_type`` is "model" or "cluster"; by default "model" for the full likelihood
        and "cluster" for the pairwise one, whose Hessian alone understates the variance
        (the pairs of a group are not independent). Both matrices are kept in the
        results as ``cov_model`` and ``cov_cluster`` (that one with the small-sample
        factor when ``small_sample``; "robust" names it too, groups being the
        independent units).
        """
        if cov_type is None:
            cov_type = "model" if self.method == "full" else "cluster"
        kind = cov_choice("cluster" if COV_TYPES.get(str(cov_type).lower()) == "robust"
                          else cov_type, ("model", "cluster"))
        k = self.X.shape[1]
        sx = self.scales
        X = np.ascontiguousarray(self.X / sx)
        b = starting_values(start, k) * sx
        max_iter = iteration_limit(max_iter)
        # Newton minimises minus the log-likelihood; the export gives the value and
        # both derivatives at once, so those of the last evaluation are kept.
        last = {}

        def objective(c):
            ll, g, h = self._loglike(X, c)
            last.update(b=c, g=-g, h=-h)
            return -ll

        def derivatives(c):
            if last.get("b") is not c:
                objective(c)
            return last["g"], last["h"]

        b, f, it, converged = newton(
            objective, derivatives, b, max_iter, tol=tol, slack=1e-12, ftol=1e-14, unit=1.0,
            singular="the Hessian is singular: the regressors are collinear within groups")
        ll, g, h = (-f, -last["g"], -last["h"]) if last["b"] is b else self._loglike(X, b)
        moving = still_moving(g, h, b) if converged else np.zeros(k, dtype=bool)
        converged = converged and not moving.any()
        # A fit at a finite maximum proves that no direction separates the outcomes;
        # the linear program looks for one only when that proof fails.
        if self._separated is None and not_separated(X, self.y, self.sizes, b, self.method):
            self._separated = []
        separated = self.separated()
        try:
            hinv = np.linalg.inv(-h)
        except np.linalg.LinAlgError:
            hinv = np.full((k, k), np.nan)
        s = self._group_scores(X, b)
        G = len(self.sizes)
        hinv, cov_cluster, df = covariances(hinv, s.T @ s, G, kind, small_sample, sx)
        if separated:
            converged = False
            warnings.warn(f"ConditionalLogit: the outcomes are separated within groups "
                          f"along {', '.join(separated)}: their coefficients have no "
                          "finite estimate (the likelihood rises without bound); their "
                          "standard errors are not-a-number", SeparationWarning,
                          stacklevel=2)
            out = [self.names.exog.index(c) for c in separated]
            for m in (hinv, cov_cluster):
                m[out, :] = np.nan
                m[:, out] = np.nan
        elif moving.any():
            out = np.flatnonzero(moving)
            warnings.warn(f"ConditionalLogit: the likelihood stopped changing while "
                          f"{', '.join(self.names.exog[j] for j in out)} still moved (a "
                          "maximum far out along a nearly separating direction, or "
                          "none): no maximum is assured and their standard errors are "
                          "not-a-number", ConvergenceWarning, stacklevel=2)
            for m in (hinv, cov_cluster):
                m[out, :] = np.nan
                m[:, out] = np.nan
        elif not converged:
            warnings.warn("ConditionalLogit: Newton's method stopped before the "
                          "likelihood reached its maximum", ConvergenceWarning, stacklevel=2)
        cov = hinv if kind == "model" else cov_cluster
        if not separated:
            cov = sound(cov, "ConditionalLogit", self.names.exog)
        return ConditionalLogitResults(
            model=self, title=f"ConditionalLogit: {self.method} conditional likelihood",
            params=b / sx, cov=cov, nobs=len(self.y), converged=converged, iterations=it,
            objective=ll, objective_name="log-likelihood",
            cov_type="model (inverse information)" if kind == "model" else
            cov_label(kind, small_sample), df=df,
            info={"Groups": G, "Groups dropped": self.dropped, "Method": self.method},
            n_groups=G, dropped_groups=self.dropped, cov_model=hinv,
            cov_cluster=cov_cluster, score=g * sx, separated=separated)
