"""Fixed-effects regression truncated from below at zero, by within-group pairwise
trimmed least squares or least absolute deviations."""
import numpy as np

from . import lib
from ._covariance import (
    PAIR_STEP, central_difference, clustered_rules, cov_choice, cov_label, exact_fit_floor,
    pair_score_outer, robust_scale, sandwich, sound, truncated_pair_loss,
    truncated_pair_slope, within_pair_scores)
from ._data import (
    LOSSES, UnitScale, varying_columns, independent_columns, iteration_limit, option,
    regression_inputs, starting_values, truncated_outcomes)
from ._groups import (
    Groups, chunk_bounds, chunk_list, chunk_sum, group_index, n_jobs_option, run_chunks,
    stacked_problem, within_deviations, within_pairs)
from ._lad import pair_step
from ._optim import lad_from_ls, least_squares, middle_refits, refit_and_search
from .results import EstimationResults


class PanelTruncatedResults(EstimationResults):
    """Results of :class:`PanelTruncated`.

    Attributes
    ----------
    n_groups : int
        Groups used (those with two or more observations).
    dropped_groups : int
        One-observation groups dropped (they have no pairs).
    middle_pairs : int
        Within-group pairs in the middle region at the estimates.
    steps : ndarray
        The central-difference steps of the second-derivative matrix, one per
        coefficient, in the units of the coefficients.
    small_sample : bool
        Whether the covariance carries the factor G/(G-1) and the reference
        distribution is Student's t with G-1 degrees of freedom (clustered only).
    """

    def __init__(self, *, n_groups, dropped_groups, middle_pairs, steps, small_sample,
                 **kwargs):
        super().__init__(**kwargs)
        self.n_groups = n_groups
        self.dropped_groups = dropped_groups
        self.middle_pairs = middle_pairs
        self.steps = steps
        self.small_sample = small_sample


class _Chunk:
    """A run of whole groups with its within-group pairs (row numbers local to the
    chunk) and the lean caller of the middle-region pair builder."""

    def __init__(self, y, X, groups, g0, g1, r0, r1):
        self.y = y = np.ascontiguousarray(y[r0:r1])
        self.X = X = np.ascontiguousarray(X[r0:r1])
        glist = chunk_list(groups, g0, g1)
        self.index = group_index(glist)
        self.left, self.right = within_pairs(glist)
        self.pair_group = self.index[self.left]
        self.yi, self.yj = y[self.left], y[self.right]
        self.n_groups = len(glist)
        self.code = self.index.astype(np.float64)

    def objective(self, b, loss):
        xb = self.X @ b
        d = xb[self.left] - xb[self.right]
        return float(np.sum(truncated_pair_loss(self.yi, self.yj, d, loss)))

    def middle(self, xb):
        # The comparisons of tavprep2a: earlier member j, later member i.
        j, i = self.left, self.right
        return (self.y[j] > xb[j] - xb[i]) & (xb[i] - xb[j] < self.y[i])

    def count(self, b):
        return int(np.sum(self.middle(self.X @ b)))

    def problem(self, b):
        """The chunk's rows of the LAD problem of its middle-region pairs at b: (DX
        rows, d, t)."""
        xb = self.X @ b
        pairs = int(np.sum(self.middle(xb)))
        if pairs == 0:
            return np.zeros((len(b), 0)), np.zeros(0), np.zeros(0)
        prob = lib.tavprep2a(self.y, xb, self.code, self.y, self.X, b, npairs=pairs,
                             stride=pairs + 2)
        return prob.DX[:, :pairs], prob.d, prob.t

    def group_scores(self, b, loss):
        """Each of the chunk's groups' sum of its pair scores at b, the pairs of a
        group added in order."""
        p = within_pair_scores(self.y, self.X, b, self.left, self.right,
                               truncated_pair_slope(loss))
        return np.column_stack([np.bincount(self.pair_group, weights=p[:, c],
                                            minlength=self.n_groups)
                                for c in range(p.shape[1])]).reshape(self.n_groups, -1)


class PanelTruncated:
    """Fixed-effects regression truncated from below at zero: y_it = a_i + x_it'b + e_it
    is observed only when it is positive.

    Parameters
    ----------
    y : array_like or pandas.Series
        Outcomes of a truncated sample: every y must be positive (rows with y <= 0 are
        refused, not dropped).
    X : array_like or pandas.DataFrame
        Regressors that vary within groups (no intercept: the fixed effects remove it).
    groups : array_like
        Any group id per observation (unit of the fixed effect and of clustering).
        Groups with one observation have no pairs and are dropped.
    loss : {"lad", "ls"}
        Within-group trimmed absolute ("lad") or squared ("ls") pair loss.
    n_jobs : int
        Threads that evaluate the objective, write the middle-region pairs and sum the
        group scores, one chunk of groups each at a time (-1: every core). The chunks
        do not depend on ``n_jobs`` and their results are combined in chunk order: the
        same bits for any ``n_jobs``.

    Notes
    -----
    The objective is the sum over the pairs within each group of the truncated pair
    loss (see :class:`~tavkit.PairwiseTruncated`); no export evaluates it within
    groups, so it is summed here over the within-group pairs. Each iteration writes
    the middle-region pairs of every group at the current b with ``tavprep2a`` (the
    rows sorted into runs of one group, the group numbers as codes) and fits the step
    to them: "lad" by the exact LAD solve of ``tavladth`` on that problem, "ls" by
    least squares on the same residual and regressor differences. The step is halved
    until the objective does not rise, and the iteration stops when the step is
    negligible beside b; a Nelder-Mead search on the objective follows, and the
    refits resume from any lower point it finds (pairs that enter the middle region
    lower their loss, which a refit of the current pairs cannot see). "lad" starts
    from the "ls" fit. y and the columns of X are scaled to unit size before the fit
    and the estimates mapped back.

    Covariance ("cluster"): H^-1 V H^-1 with V = G/(G-1) sum_g s_g s_g' from the
    group sums s_g of the pair scores, H the central difference of the gradient of the
    objective, column c with the step h_c = a s G^(-1/5) / sd_c (a = 1/2 for "ls", 1
    for "lad"), s the robust scale about zero of the residual differences of the
    middle-region pairs and sd_c the root mean square of the within-group differences
    of x_c. p-values and intervals use Student's t with G-1 degrees of freedom;
    ``small_sample=False`` drops the factor and uses the normal distribution. One
    group is refused; fewer than 30 give a :class:`~tavkit.exceptions.FewClustersWarning`
    (``_covariance.FEW_CLUSTERS``). ``cov_type="robust"``: V for observations that are
    independent given the fixed effects (``_covariance.pair_score_outer``), with the
    normal reference.
    """

    def __init__(self, y, X, groups, loss="lad", n_jobs=1):
        self.n_jobs = n_jobs_option(n_jobs)
        self._chunks = None
        y, X, self.names = regression_inputs(y, X, groups=groups)
        names = self.names.exog
        self.loss = option(loss, LOSSES, "loss")
        truncated_outcomes(y)
        grouped = Groups(groups, len(y))
        keep = grouped.sizes >= 2
        rows, self.groups, self.labels = grouped.select(keep)
        self.dropped = int(np.sum(~keep))
        if len(self.groups) == 0:
            raise ValueError("'groups': no group has two or more observations, so there "
                             "are no within-group pairs")
        self.rows = rows
        self.y = np.ascontiguousarray(y[rows])
        # The objective depends on the regressors only through differences within
        # groups: each group's means are removed once, so that group levels far above
        # the variation within groups cost no digits in x'b nor in the units of the fit.
        self.X = within_deviations(X[rows], self.groups)
        self.index = group_index(self.groups)
        self.code = self.index.astype(np.float64)
        self.left, self.right = within_pairs(self.groups)
        self.pair_group = self.index[self.left]
        dx = self.X[self.left] - self.X[self.right]
        varying_columns(dx, names, within_groups=True)
        independent_columns(dx, names)

    @property
    def n_groups(self):
        return len(self.groups)

    def fit(self, start=None, max_iter=200, cov_type="cluster", small_sample=True):
        """Fit and return :class:`PanelTruncatedResults`.

        Parameters
        ----------
        start : array_like, optional
            Starting coefficients (default zero; "lad" then starts from the "ls" fit).
        max_iter : int
            Refits allowed in each descent.
        cov_type : {"cluster", "robust"}
            Clustered by group (default), or for observations independent given the
            fixed effects.
        small_sample : bool
            Scale the clustered covariance by G/(G-1) and refer the t statistics to
            Student's t with G-1 degrees of freedom (default), or neither.
        """
        kind = cov_choice(cov_type, ("cluster", "robust"))
        n, k = self.X.shape
        b = starting_values(start, k)
        max_iter = iteration_limit(max_iter)
        G = self.n_groups
        factor, df = clustered_rules(G, small_sample, "PanelTruncated") \
            if kind == "cluster" else (1.0, None)
        unit = UnitScale(self.y, self.X)
        y, X = unit.data(self.y, self.X)
        b = unit.to_unit(b)
        b, f, it, ok, pairs = lad_from_ls(
            lambda c, loss, m: self.estimate(y, X, c, loss, m), b, self.loss,
            start is not None, "PanelTruncated", max_iter)
        cov, steps = self.covariance(y, X, b, self.loss, kind)
        b_out = unit.coef(b)
        floor = exact_fit_floor(y, X, b)
        cov = sound(unit.cov(cov * factor), "PanelTruncated", self.names.exog,
                    unit.coef(floor))
        return PanelTruncatedResults(
            model=self, title=f"PanelTruncated: within-group pairwise trimmed "
            f"{self.loss.upper()}, truncated at 0", params=b_out,
            cov=cov, nobs=n, converged=ok, iterations=it,
            objective=self.objective(b_out), objective_name="sum of pair losses",
            cov_type=cov_label(kind, small_sample and kind == "cluster"),
            df=df,
            info={"Groups": G, "Middle pairs": pairs, "Singleton groups": self.dropped,
                  "Loss": self.loss},
            n_groups=G, dropped_groups=self.dropped, middle_pairs=pairs,
            steps=unit.coef(steps), small_sample=bool(small_sample) and kind == "cluster")

    def objective(self, b, loss=None):
        """The sum of the within-group truncated pair losses at b."""
        return self._objective(self.y, self.X, b, loss or self.loss)

    def _objective(self, y, X, b, loss):
        xb = X @ b
        i, j = self.left, self.right
        return float(np.sum(truncated_pair_loss(y[i], y[j], xb[i] - xb[j], loss)))

    def middle(self, y, xb):
        """The within-group pairs in the middle region, by the comparisons that
        ``tavprep2a`` makes (earlier member j, later member i), so that the count sizes
        its problem exactly."""
        j, i = self.left, self.right
        return (y[j] > xb[j] - xb[i]) & (xb[i] - xb[j] < y[i])

    def _parts(self, y, X):
        """The chunks of groups of data y, X (self's or a scaled copy), kept for the
        last X."""
        if self._chunks is None or self._chunks[0] is not X:
            self._chunks = (X, [_Chunk(y, X, self.groups, *bounds)
                                for bounds in chunk_bounds(self.groups)])
        return self._chunks[1]

    def _each(self, y, X, task):
        return run_chunks(task, self._parts(y, X), self.n_jobs)

    def estimate(self, y, X, b, loss, max_iter=200):
        """The fit on the sorted data scaled to unit size: (b, objective, iterations,
        converged, middle-region pairs at b)."""
        def objective(c):
            # Chunk sums added in chunk order.
            return chunk_sum(self._each(y, X, lambda p: p.objective(c, loss)))

        k = X.shape[1]

        def count(c):
            return chunk_sum(self._each(y, X, lambda p: p.count(c)))

        def step(c, pairs):
            # The chunks' middle-region pairs, stacked into one problem whose DX
            # becomes the tableau's first k rows; the solution is the step.
            prob = stacked_problem(self._each(y, X, lambda p: p.problem(c)), k)
            if loss == "ls":
                return least_squares(prob.DX[:, :pairs].T, prob.d, "the middle-region pairs")
            return pair_step(prob, k)

        return refit_and_search(
            lambda c: middle_refits(objective, count, step, c, k, max_iter,
                                    "within-group pairs"), objective, b)

    def pair_scores(self, y, X, b, loss):
        """The score s_ij (x_i - x_j) of each within-group pair at b."""
        return within_pair_scores(y, X, b, self.left, self.right,
                                  truncated_pair_slope(loss))

    def group_scores(self, y, X, b, loss):
        """Each group's sum of the pair scores at b."""
        return np.concatenate(self._each(y, X, lambda p: p.group_scores(b, loss)))

    def covariance(self, y, X, b, loss, kind="cluster"):
        """H^-1 V H^-1 without the small-sample factor ("cluster" or "robust"), and
        the central-difference steps, in scaled units."""
        i, j = self.left, self.right
        v = pair_score_outer(self.pair_scores(y, X, b, loss), i, j, self.pair_group,
                             self.n_groups, len(y))[kind]
        xb = X @ b
        r = ((y[i] - y[j]) - (xb[i] - xb[j]))[self.middle(y, xb)]
        # Residual differences are symmetric about zero whichever member comes first.
        s = robust_scale(r, about_zero=True)
        sd = np.sqrt(np.mean((X[i] - X[j]) ** 2, axis=0))
        steps = PAIR_STEP[loss] * s * self.n_groups ** (-0.2) / sd
        h = central_difference(lambda c: self.group_scores(y, X, c, loss).sum(axis=0),
                               b, steps)
        return sandwich(h, v), steps
