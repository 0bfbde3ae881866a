"""Fixed-effects regression censored from below at zero, by within-group pairwise
trimmed least squares or least absolute deviations."""
import warnings

import numpy as np

from . import lib
from ._covariance import (
    censored_pair_slope, central_difference, clustered_rules, cov_choice, cov_label,
    exact_fit_floor, pair_score_outer, robust_scale, sandwich, sound, within_pair_scores)
from ._data import (
    LOSSES, Names, aligned, as_matrix, as_vector, varying_columns, independent_columns,
    iteration_limit, option, same_rows, starting_values, unit_scales)
from ._groups import (
    Groups, chunk_bounds, chunk_list, chunk_sum, group_index, n_jobs_option, run_chunks,
    stacked_problem, take, varying_within, within_deviations, within_pairs)
from ._lad import SOLVERS
from ._optim import finite_fit, newton, pair_lad
from .exceptions import ConvergenceWarning
from .results import EstimationResults


class PanelCensoredResults(EstimationResults):
    """Results of :class:`PanelCensored`.

    Attributes
    ----------
    n_groups : int
        Groups used (those with two or more observations).
    hessian : ndarray
        The second-derivative matrix H of the sandwich.
    score_outer : ndarray
        The middle matrix V of the sandwich: sum_g s_g s_g', the outer product of the
        group scores ("cluster"), or its form for independent observations ("robust").
    steps : ndarray or None
        With loss "lad", the central-difference steps of H, one per coefficient; None
        with loss "ls".
    """

    def __init__(self, *, n_groups, hessian, score_outer, steps=None, **kwargs):
        super().__init__(**kwargs)
        self.n_groups = n_groups
        self.hessian = hessian
        self.score_outer = score_outer
        self.steps = steps


def _per_row(v, sizes):
    """Each column of v (one per group) repeated for the group's rows; by broadcasting
    when every group has the same size (a balanced panel), which is faster."""
    if sizes.size and sizes[0] == sizes[-1] and np.all(sizes == sizes[0]):
        return np.broadcast_to(v[:, :, None], v.shape + (int(sizes[0]),)).reshape(
            len(v), -1)
    return np.repeat(v, sizes, axis=1)


class _Chunk:
    """A run of whole groups with the lean callers of the objective (loss 1, LS, or 2,
    LAD) and its derivatives bound to it."""

    def __init__(self, y, X, groups, g0, g1, r0, r1, loss=1):
        self.y = y = np.ascontiguousarray(y[r0:r1])
        self.X = X = np.ascontiguousarray(X[r0:r1])
        self.groups = g = chunk_list(groups, g0, g1)
        self.tavpt = lib.tavpt.bind(y=y, groups=g, loss=loss)
        self.tavdpt = lib.tavdpt.bind(y=y, x=X, groups=g, loss=loss)
        self.tavddpt = lib.tavddpt.bind(y=y, x=X, groups=g, loss=loss)
        self.tavcalv = lib.tavcalv.bind(y=y, x=X, groups=g, loss=loss)
        self._prep = None

    def value(self, b):
        return self.tavpt(self.X @ b)

    def gradient(self, b):
        return self.tavdpt(self.X @ b)

    def derivatives(self, b):
        xb = self.X @ b
        return self.tavdpt(xb), self.tavddpt(xb)

    def all(self, b):
        """The objective, gradient and second-derivative matrix at b."""
        xb = self.X @ b
        return self.tavpt(xb), self.tavdpt(xb), self.tavddpt(xb)

    def score_outer(self, b):
        """sum_g s_g s_g' over the chunk's group scores at b."""
        return self.tavcalv(self.X @ b).score_outer

    def lad_pairs(self):
        """The chunk's within-group pairs that are not both censored: per group, all
        T(T - 1)/2 pairs but those of two zeros."""
        sizes = (self.groups[:, 1] - self.groups[:, 0] + 1).astype(np.int64)
        zeros = np.add.reduceat((self.y == 0).astype(np.int64),
                                (self.groups[:, 0] - 1).astype(np.int64))
        return int(np.sum(sizes * (sizes - 1) // 2 - zeros * (zeros - 1) // 2))

    def lad_problem(self, b):
        """The chunk's rows of the weighted LAD problem of the pairs at b: (DX rows,
        d, t)."""
        if self._prep is None:
            npairs = self.lad_pairs()
            code = group_index(self.groups).astype(np.float64)
            self._prep = npairs, lib.tavprep2.bind(
                X=self.X, y=self.y, group=code, npairs=npairs, stride=npairs + 2) \
                if npairs else None
        npairs, prep = self._prep
        if prep is None:
            return np.zeros((len(b), 0)), np.zeros(0), np.zeros(0)
        prob = prep(b)
        return prob.DX[:, :npairs], prob.d, prob.t


class PanelCensored:
    """Fixed-effects regression censored from below at zero,
    y_it = max(0, a_i + x_it'b + e_it), by pairwise differences within groups.

    Parameters
    ----------
    y : array_like or pandas.Series
        Outcomes, censored from below at zero.
    X : array_like or pandas.DataFrame
        Regressors that vary within groups (no intercept: the fixed effects remove it).
    groups : array_like
        Any group id per observation (unit of the fixed effect and of clustering).
    loss : {"ls", "lad"}
        Within-group pairwise trimmed least squares ("ls") or least absolute
        deviations ("lad").
    n_jobs : int
        Threads that evaluate the objective and its derivatives and write the pair
        rows of the LAD steps, one chunk of groups each at a time (-1: every core). The chunks do not depend on ``n_jobs``
        and their sums are added in chunk order: the same bits for any ``n_jobs``.

    Notes
    -----
    The observations are sorted by group (stably) and one-observation groups, which
    have no pairs, are dropped, so the group list never holds a row that ends a scan.
    The objective depends on the regressors only through differences within groups, so
    they are taken as deviations from their group means (once, before the fit): group
    levels far above the variation within groups cost no digits.

    "ls": Newton steps with the gradient of ``tavdpt`` and the second-derivative matrix
    of ``tavddpt`` (loss 1), halving a step until the objective of ``tavpt`` falls.
    "lad": at the current b, ``tavprep2`` writes the weighted LAD problem of the
    within-group pairs that are not both censored and ``tavladth`` solves it for the
    step; a step is kept only if it lowers the objective of ``tavpt`` (loss 2). The
    problem holds the exact pair losses of b plus the step, so the first solve reaches
    the minimum and the second confirms it.

    y and each regressor are divided by their magnitude (the regressor by that of its
    within-group differences) before the fit and the solution is mapped back, so the
    fit is equivariant in their units.

    Covariance H^-1 V H^-1. ``cov_type="cluster"`` (the default): V = sum_g s_g s_g',
    the outer product of the group scores, groups independent; with ``small_sample``
    (the default) times G/(G-1), with Student's t on G-1 degrees of freedom; one group
    is refused and fewer than ``FEW_CLUSTERS`` warn. ``cov_type="robust"``: the form for
    observations independent given the fixed effects (see
    :func:`tavkit._covariance.pair_score_outer`). The pair scores are those of
    ``tavcalv``, with a pair at zero residual difference counted as zero by a rule
    relative to the pair's magnitudes. For "ls", H is the matrix of
    ``tavddpt``. For "lad", H is the central difference of the gradient of ``tavdpt``
    (loss 2), column c with the step h_c = s G^(-1/5) / sd_c, where G is the number of
    groups, s the robust scale (the normal-scaled median absolute value) of the
    residual differences of the within-group pairs with both members uncensored, and
    sd_c the root mean square of the within-group differences of x_c. The step moves a
    typical pair's index difference by about s G^(-1/5); the fifth-root rate balances
    the O(h^2) bias of a central difference against the O(1/(G h)) noise of
    differencing the step function that the gradient of an absolute loss is.
    """

    def __init__(self, y, X, groups, loss="ls", n_jobs=1):
        self.n_jobs = n_jobs_option(n_jobs)
        aligned(y=y, X=X, groups=groups)
        y, yname, p1 = as_vector(y, "y")
        X, names, p2 = as_matrix(X, "X")
        same_rows(len(y), X=X)
        self.loss = option(loss, LOSSES, "loss")
        if np.any(y < 0):
            raise ValueError("y must be non-negative (censored from below at zero)")
        grouped = Groups(groups, len(y))
        keep = grouped.sizes >= 2
        rows, self.groups, self.labels = grouped.select(keep)
        self.dropped = int(np.sum(~keep))
        if len(self.groups) == 0:
            raise ValueError("no group has two or more observations")
        self.y = take(y, rows)
        Xs = take(X, rows)
        varying_columns(varying_within(Xs, self.groups)[None, :], names,
                        within_groups=True)
        # The objective depends on the regressors only through differences within
        # groups: each group's means are removed once, so that group levels far above
        # the variation within groups cost no digits in x'b.
        self.X = within_deviations(Xs, self.groups)
        self.rows = rows
        self.names = Names(names, yname, p1 or p2)
        self._pairs = None
        # Identification and units from the within-group deviations, without forming
        # the pairs: sum over a group's pairs of (x_i - x_j)(x_i - x_j)' is T times the
        # group's scatter about its mean, so deviations weighted by sqrt(T) have the
        # pair differences' cross-products, and the rows of both give the same
        # collinearity decision. The further factor makes their root mean square over
        # the rows that of the pair differences over the pairs.
        sizes = (self.groups[:, 1] - self.groups[:, 0] + 1).astype(np.int64)
        npairs = float(np.sum(sizes * (sizes - 1) // 2))
        weight = np.sqrt(sizes * (len(self.y) / npairs))
        dev = self.X * _per_row(weight[None, :], sizes).T
        independent_columns(dev, names)
        # Units of the solve: y by its magnitude, each regressor by that of its
        # within-group differences.
        self.scales = unit_scales(self.y, dev)

    def _pair_lists(self):
        """The within-group pairs (left, right members) and each pair's group."""
        if self._pairs is None:
            left, right = within_pairs(self.groups)
            self._pairs = left, right, group_index(self.groups)[left]
        return self._pairs

    left = property(lambda self: self._pair_lists()[0])
    right = property(lambda self: self._pair_lists()[1])
    pair_group = property(lambda self: self._pair_lists()[2])

    def fit(self, start=None, max_iter=100, cov_type="cluster", small_sample=True,
            solver="auto"):
        """Fit and return :class:`PanelCensoredResults`.

        ``cov_type``: "cluster" (by group, the default) or "robust" (independent
        observations given the fixed effects). ``small_sample``: for "cluster", the
        factor G/(G-1) and Student's t with G-1 degrees of freedom (the normal
        otherwise). ``solver``: the route of the LAD steps, "simplex", "interior" or
        "auto" (see :func:`tavkit._lad.solve_lad`)."""
        kind = cov_choice(cov_type, ("cluster", "robust"))
        solver = option(solver, SOLVERS, "solver")
        k = self.X.shape[1]
        b = starting_values(start, k)
        max_iter = iteration_limit(max_iter)
        sy, sx = self.scales
        y, X = self.y / sy, np.ascontiguousarray(self.X / sx)
        b = b * sx / sy
        steps = parts = None
        if self.loss == "ls":
            parts = [_Chunk(y, X, self.groups, *bounds)
                     for bounds in chunk_bounds(self.groups)]
            b, f, it, ok, h = self._fit_ls(parts, b, max_iter)
            label = "trimmed LS"
        else:
            parts = [_Chunk(y, X, self.groups, *bounds, loss=2)
                     for bounds in chunk_bounds(self.groups)]
            b, f, it, ok = self._fit_lad(parts, b, max_iter, solver)
            steps = self._steps(y, X, b)
            h = central_difference(lambda c: self._total(parts, "gradient", c), b, steps)
            label = "trimmed LAD"
        if not finite_fit("PanelCensored", b * sy / sx, f):
            ok = False
        elif not ok:
            warnings.warn("PanelCensored: the iteration stopped before its step became "
                          "negligible; the estimates are not a minimum",
                          ConvergenceWarning, stacklevel=2)
        if self.loss == "ls" and kind == "cluster":
            v = self._total(parts, "score_outer", b)
        else:
            scores = within_pair_scores(y, X, b, self.left, self.right,
                                        censored_pair_slope(self.loss))
            v = pair_score_outer(scores, self.left, self.right, self.pair_group,
                                 len(self.groups), len(y))[kind]
        cov, df = sandwich(h, v), None
        if kind == "cluster":
            factor, df = clustered_rules(len(self.groups), small_sample, "PanelCensored")
            cov = cov * factor
        unit, ls = np.outer(sx, sx), self.loss == "ls"
        floor = exact_fit_floor(y, X, b) * sy / sx
        cov = sound(cov * (sy * sy) / unit, "PanelCensored", self.names.exog, floor)
        return PanelCensoredResults(
            model=self,
            title=f"PanelCensored: within-group pairwise {label}, censored from below at 0",
            params=b * sy / sx, cov=cov, nobs=len(self.y), converged=ok, iterations=it,
            objective=f * (sy * sy if ls else sy),
            objective_name="sum of pair losses",
            cov_type=cov_label(kind, small_sample and kind == "cluster"), df=df,
            info={"Groups": len(self.groups), "Censored": int(np.sum(self.y == 0)),
                  "Singleton groups": self.dropped, "Loss": self.loss},
            n_groups=len(self.groups), hessian=h * unit / (1.0 if ls else sy),
            score_outer=v * unit * (sy * sy if ls else 1.0),
            steps=None if steps is None else steps * sy / sx)

    def _total(self, parts, what, b):
        """A chunk method's results at b added over the chunks in chunk order."""
        return chunk_sum(run_chunks(lambda p: getattr(p, what)(b), parts, self.n_jobs))

    def _fit_ls(self, parts, b, max_iter):
        """Newton's method over the chunks of groups: (b, objective, iterations,
        converged, the second-derivative matrix at b)."""
        # On threads, one pass over the chunks gives the value and both derivatives at
        # a trial point (a step is usually accepted, and the pass is what costs); on
        # one thread the derivatives wait for an accepted point. The sums are the same
        # either way.
        fused = self.n_jobs > 1
        seen, kept = {}, {}

        def objective(c):
            if not fused:
                return self._total(parts, "value", c)
            f, g, h = self._total(parts, "all", c)
            seen.update(b=c, g=g, h=h)
            return f

        def derivatives(c):
            g, h = (seen["g"], seen["h"]) if seen.get("b") is c else \
                self._total(parts, "derivatives", c)
            kept.update(b=c, h=h)
            return g, h

        b, f, it, ok = newton(
            objective, derivatives, b, max_iter,
            singular="the second-derivative matrix is singular: too few pairs in the "
                     "middle region to identify the coefficients")
        # Newton's last derivatives are those at the b it returns.
        h = kept["h"] if kept.get("b") is b else self._total(parts, "derivatives", b)[1]
        return b, f, it, ok, h

    def _fit_lad(self, parts, b, max_iter, solver="auto"):
        k = len(b)
        if sum(p.lad_pairs() for p in parts) < k:
            raise ValueError("too few within-group pairs with an uncensored member")
        return pair_lad(lambda c: self._total(parts, "value", c),
                        lambda c: stacked_problem(
                            run_chunks(lambda p: p.lad_problem(c), parts, self.n_jobs), k),
                        b, k, max_iter, solver)

    def steps(self, b):
        """Central-difference steps of the LAD second-derivative matrix at b (in the
        units of the data)."""
        sy, sx = self.scales
        return self._steps(self.y / sy, self.X / sx, np.asarray(b) * sx / sy) * sy / sx

    def _steps(self, y, X, b):
        i, j = self.left, self.right
        r = (y[i] - y[j]) - (X[i] - X[j]) @ b
        # Pair differences are symmetric about zero whichever member comes first, so the
        # scale is taken about zero: it does not depend on the order within a group.
        s = robust_scale(r[(y[i] > 0) & (y[j] > 0)], about_zero=True)
        sd = np.sqrt(np.mean((X[i] - X[j]) ** 2, axis=0))
        return s * len(self.groups) ** (-0.2) / sd
