"""The cross-section pairwise-difference estimator of a regression truncated from below
at zero."""
import numpy as np

from . import lib
from ._covariance import (
    PAIR_STEP, central_difference, cov_choice, exact_fit_floor, pair_score_variance,
    pair_scores, robust_scale, sandwich, sound, truncated_pair_slope)
from ._data import (
    LOSSES, UnitScale, varying_columns, independent_columns, iteration_limit, option,
    regression_inputs, starting_values, truncated_outcomes)
from ._groups import within_deviations
from ._lad import check_pair_lp, pair_step
from ._optim import lad_from_ls, middle_refits, refit_and_search
from ._pairset import ALL_PAIRS, CHUNK, ROUTES, pair_set_lad
from .results import EstimationResults

LOSS_CODE = {"ls": 1, "lad": 2}


class PairwiseTruncatedResults(EstimationResults):
    """Results of :class:`PairwiseTruncated`.

    Attributes
    ----------
    middle_pairs : int
        Pairs in the middle region at the estimates (those the loss depends on).
    steps : ndarray
        The central-difference steps of the second-derivative matrix, one per
        coefficient, in the units of the coefficients.
    """

    def __init__(self, *, middle_pairs, steps, **kwargs):
        super().__init__(**kwargs)
        self.middle_pairs = middle_pairs
        self.steps = steps


def middle_step(y, X, c):
    """The least-squares fit of the middle-region pairs at c (the outcome differences on
    the regressor differences), without holding the pairs: ``tavddpt`` over one group of
    all rows adds 2 (x_i - x_j)'(x_i - x_j) over exactly those pairs (-y_j < d < y_i,
    strict, at the index values given), and with y as one more column its last column
    holds 2 sum (x_i - x_j)(y_i - y_j). Memory O(n k); a ValueError when the pairs do not
    identify the coefficients."""
    n, k = X.shape
    m = lib.tavddpt(y, X @ c, np.column_stack((X, y)), np.array([[1.0, float(n)]]), 1)
    try:
        return np.linalg.solve(m[:k, :k], m[:k, k])
    except np.linalg.LinAlgError:
        raise ValueError("the middle-region pairs do not identify the coefficients (their "
                         "regressor differences are collinear)") from None


def middle_blocks(y, xb, chunk=CHUNK):
    """The pairs (j, i), j < i, of the middle region -y_j < xb_i - xb_j < y_i (strict,
    the pairs ``tavprep1b`` writes for these index values) in blocks of rows i: a
    generator of (lo, hi, member), member[i - lo, j] telling whether (j, i) is in the
    region, about ``chunk`` cells a block."""
    n = len(y)
    rows = max(1, chunk // n)
    for lo in range(1, n, rows):
        hi = min(n, lo + rows)
        d = xb[lo:hi, None] - xb[None, :hi]
        yield lo, hi, ((d < y[lo:hi, None]) & (-d < y[None, :hi])
                       & (np.arange(hi)[None, :] < np.arange(lo, hi)[:, None]))


def working_step(y, X, c, pairs, anchor, solver="auto", **options):
    """The LAD fit of the middle-region pairs at c (those of ``tavprep1b``), minus c,
    by the working-set route of :func:`tavkit._pairset.pair_set_lad`: memory of order n
    times a block plus the working set, the band placed around ``anchor``. The set of
    pairs stays that of c; only the residuals move. None when the minimum could not
    be certified."""
    xb = X @ c

    def member(a, b):
        d = xb[b] - xb[a]
        return (d < y[b]) & (-d < y[a])

    fit, _, certified = pair_set_lad(y - X @ anchor, X, lambda: middle_blocks(y, xb),
                                     member, pairs, solver, **options)
    return anchor + fit - c if certified else None


class PairwiseTruncated:
    """Pairwise-difference estimator of a regression truncated from below at zero:
    y = x'b + e is observed only when it is positive.

    Parameters
    ----------
    y : array_like or pandas.Series
        Outcomes of a truncated sample: every y must be positive. Rows with y <= 0 are
        refused, not dropped (a truncated sample cannot hold them; data censored at
        zero need a censored estimator such as :class:`~tavkit.PairwiseCensored`).
    X : array_like or pandas.DataFrame
        Regressors without an intercept (differences remove it).
    loss : {"ls", "lad"}
        Trimmed squared ("ls") or trimmed absolute ("lad") pair loss.

    Notes
    -----
    Over all pairs i < j with d = x_i'b - x_j'b, the objective of ``tavtru`` is the
    mean pair loss: u^2 or |u|, u = y_i - y_j - d, in the middle region
    -y_j < d < y_i, and y_i or y_j (squared for "ls") outside it, where the loss no
    longer depends on b. The objective is continuous but not convex, so the fit is a
    descent from the start: by default zero, where every pair is in the middle region
    and the first step is the fit of all pair differences; "lad" starts from the "ls"
    fit.

    Each iteration refits the pairs of the middle region at the current b: "ls" by
    least squares on the pair differences, from the sums ``tavddpt`` forms over them
    (memory of order n, see :func:`middle_step`), "lad" by the exact LAD fit
    (``tavladth``) of the problem that ``tavprep1b`` writes, sized by ``tavprep1a``
    (refused before it is built when it cannot fit in memory), or beyond ALL_PAIRS
    pairs by the exact working-set route of :func:`working_step`, whose memory is of
    order n (see ``route`` of :meth:`fit`). The step to that fit is
    halved until the objective does not rise; the iteration stops when the step is
    negligible beside b. A pair that enters the
    middle region lowers its loss (the loss has concave kinks at the region's bounds),
    which a refit of the current pairs cannot see: a Nelder-Mead search on the
    objective from the end point follows, and the refits resume from any lower point
    it finds. y and the columns of X
    are scaled to unit size before the fit and the estimates mapped back, so neither
    the stopping rule nor the solver's thresholds depend on the units.

    Covariance ("robust"): the U-statistic sandwich H^-1 V H^-1 / n with
    V = (4/n) sum_i S_i S_i' from the per-observation averages S_i of the pair scores
    (computed in blocks, memory O(n)) and H the central difference of the gradient of
    the objective, column c with the step h_c = a s n^(-1/5) / sd_c (a = 1/2 for "ls",
    1 for "lad"), s = sqrt(2) times the robust scale of y - x'b and sd_c = sqrt(2)
    sd(x_c). The loss is flat outside the middle region, so H holds density terms at
    the region's bounds; the central difference takes them in, an average of the
    middle-region pairs' second derivatives would miss them.
    """

    def __init__(self, y, X, loss="ls"):
        self.y, self.X, self.names = regression_inputs(y, X)
        names = self.names.exog
        self.loss = option(loss, LOSSES, "loss")
        truncated_outcomes(self.y)
        n, k = self.X.shape
        if n < k + 2:
            raise ValueError(f"'y' has {n} observations: too few pairs for {k} "
                             "coefficients")
        varying_columns(self.X - self.X[:1], names)
        # The pair losses depend on the regressors only through differences: the
        # column means are removed once, so that levels far above the variation cost
        # no digits in x'b nor in the units of the fit.
        self.X = within_deviations(self.X)
        independent_columns(self.X, names)

    def fit(self, start=None, max_iter=200, cov_type="robust", route="auto"):
        """Fit and return :class:`PairwiseTruncatedResults`.

        Parameters
        ----------
        start : array_like, optional
            Starting coefficients (default zero; "lad" then starts from the "ls" fit).
        max_iter : int
            Refits allowed in each descent.
        cov_type : {"robust"}
            The U-statistic sandwich of independent observations.
        route : {"auto", "all", "working"}
            How "lad" refits the middle-region pairs: "all" solves the LP of all of
            them at once (memory of about 100 bytes per pair; refused when it cannot
            fit), "working" by the exact working-set route of :func:`working_step`
            (memory of order n plus a working set of a few million pairs at most),
            "auto" the first up to ALL_PAIRS pairs and the second beyond. Both reach
            the same refit.
        """
        cov_choice(cov_type, ("robust",))
        route = option(route, ROUTES, "route")
        n, k = self.X.shape
        b = starting_values(start, k)
        max_iter = iteration_limit(max_iter)
        unit = UnitScale(self.y, self.X)
        y, X = unit.data(self.y, self.X)
        b = unit.to_unit(b)
        b, f, it, ok, pairs = lad_from_ls(
            lambda c, loss, m: self.estimate(y, X, c, loss, m, route), b, self.loss,
            start is not None, "PairwiseTruncated", max_iter)
        cov, steps = self.covariance(y, X, b, self.loss)
        b_out = unit.coef(b)
        cov = sound(unit.cov(cov), "PairwiseTruncated", self.names.exog,
                    unit.coef(exact_fit_floor(y, X, b)))
        return PairwiseTruncatedResults(
            model=self, title=f"PairwiseTruncated: pairwise trimmed {self.loss.upper()}, "
            "truncated at 0", params=b_out, cov=cov,
            nobs=n, converged=ok, iterations=it,
            objective=lib.tavtru(self.y, self.X @ b_out, LOSS_CODE[self.loss]),
            objective_name="mean pair loss",
            cov_type="robust (pairwise U-statistic sandwich)",
            info={"Middle pairs": pairs, "Loss": self.loss},
            middle_pairs=pairs, steps=unit.coef(steps))

    @staticmethod
    def estimate(y, X, b, loss, max_iter=200, route="auto"):
        """The fit on validated arrays scaled to unit size: (b, objective, iterations,
        converged, middle-region pairs at b)."""
        code = LOSS_CODE[loss]

        def objective(c):
            return lib.tavtru(y, X @ c, code)

        k = X.shape[1]

        def count(c):
            return lib.tavprep1a(y, X @ c)

        # The working set of each refit is placed around the previous refit's
        # solution: the refits move less and less, and so does the set.
        last = [None]

        def step(c, pairs):
            if loss == "ls":
                return middle_step(y, X, c) - c
            if route == "working" or (route == "auto" and pairs > ALL_PAIRS):
                d = working_step(y, X, c, pairs, c if last[0] is None else last[0])
                if d is not None:
                    last[0] = c + d
                return d
            check_pair_lp(pairs, k, "PairwiseTruncated(loss='lad')",
                          "use route='working' (memory of order n)")
            # Pair rows written with the tableau's stride: DX becomes its first k rows,
            # and the solution is the step.
            prob = lib.tavprep1b(y, X @ c, y, X, c, npairs=pairs, stride=pairs + 2)
            return pair_step(prob, k)

        return refit_and_search(
            lambda c: middle_refits(objective, count, step, c, k, max_iter), objective, b)

    @staticmethod
    def covariance(y, X, b, loss):
        """The U-statistic sandwich and the central-difference steps, in scaled units."""
        n = X.shape[0]
        slope = truncated_pair_slope(loss)
        v = pair_score_variance(y, X @ b, X, slope)
        scale = np.sqrt(2.0) * robust_scale(y - X @ b)
        steps = PAIR_STEP[loss] * scale * n ** (-0.2) / (np.sqrt(2.0) * X.std(axis=0))
        h = central_difference(lambda c: pair_scores(y, X @ c, X, slope).mean(axis=0),
                               b, steps)
        return sandwich(h, v, 1.0 / n), steps
