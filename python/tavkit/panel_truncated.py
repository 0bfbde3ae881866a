"""Fixed-effects regression truncated from below at zero, by within-group pairwise
trimmed least squares or least absolute deviations."""
import numpy as np

from . import lib
from ._covariance import (
    PAIR_STEP, central_difference, clustered_rules, cov_choice, cov_label,
    pair_score_outer, robust_scale, sandwich, sound, truncated_pair_loss,
    truncated_pair_slope, within_pair_scores)
from ._data import (
    LOSSES, UnitScale, varying_columns, independent_columns, iteration_limit, option,
    regression_inputs, starting_values, truncated_outcomes)
from ._groups import Groups, group_index, within_pairs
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

    def __init__(self, y, X, groups, loss="lad"):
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
        self.X = np.ascontiguousarray(X[rows])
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
        cov = sound(unit.cov(cov * factor), "PanelTruncated", self.names.exog)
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

    def estimate(self, y, X, b, loss, max_iter=200):
        """The fit on the sorted data scaled to unit size: (b, objective, iterations,
        converged, middle-region pairs at b)."""
        def objective(c):
            return self._objective(y, X, c, loss)

        k = X.shape[1]

        def count(c):
            return int(np.sum(self.middle(y, X @ c)))

        def step(c, pairs):
            # Pair rows written with the tableau's stride: DX becomes the tableau's
            # first k rows, and the solution is the step.
            prob = lib.tavprep2a(y, X @ c, self.code, y, X, c, npairs=pairs,
                                 stride=pairs + 2)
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
        out = np.zeros((self.n_groups, X.shape[1]))
        np.add.at(out, self.pair_group, self.pair_scores(y, X, b, loss))
        return out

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
