"""Maximum score estimator of a binary-choice model."""
import warnings

import numpy as np

from . import lib
from ._covariance import cov_choice
from ._data import (
    fraction, independent_columns, option, regression_inputs, scaled_cov, unit_scales)
from .exceptions import ConvergenceWarning
from .results import EstimationResults, as_pandas

BATCH = 256
"""Candidates evaluated per call of the objective during the local refinement."""

STARTS = 5
"""Best candidates of the global stage that are refined."""

SUBSAMPLE = 1.25
"""Subsamples hold ceil(SUBSAMPLE n^(2/3)) observations."""

FLIPS = 0.05
"""Share of subsamples with the other sign of the first coefficient above which the fit
warns."""


class MaximumScoreResults(EstimationResults):
    """Results of :class:`MaximumScore`.

    The first coefficient is fixed at +1 or -1 (its sign estimated); its standard error
    is not a number. The estimator converges at the rate n^(1/3) to a non-normal limit;
    ``bse`` is the standard deviation of the subsample roots b^(1/3) (b_s - b_n)
    rescaled to n^(1/3). ``tvalues``, ``pvalues`` and ``conf_int()`` refer it to the
    normal, which in simulations covered better than the quantiles of the roots
    themselves: with subsamples of about a tenth of the sample the subsample estimates
    still centre between the estimate and the truth, so equal-tailed root intervals
    cover too little and symmetric ones too much. ``conf_int(method="subsampling")``
    gives the symmetric root intervals.

    Attributes
    ----------
    score : int
        Correct predictions at the estimate (the exact objective of ``tavms``).
    subsample_size : int
        Observations in each subsample.
    subsamples : ndarray
        The estimates of the subsamples, one row each (normalised like ``params``).
    seed : int or None
        The seed of the random search and the subsamples.
    """

    def __init__(self, *, score, subsample_size, subsamples, seed, **kwargs):
        super().__init__(**kwargs)
        self.score = score
        self.subsample_size = subsample_size
        self.subsamples = subsamples
        self.seed = seed

    def conf_int(self, alpha=0.05, method="normal"):
        """Intervals b -/+ z se (``method="normal"``), or the symmetric subsampling
        intervals b -/+ q / n^(1/3), q the 1 - alpha quantile of the subsample roots
        b_s^(1/3) |b_s - b| (``method="subsampling"``)."""
        kind = option(method, {"normal": "normal", "subsampling": "subsampling"}, "method")
        if kind == "normal":
            return super().conf_int(alpha)
        alpha = fraction(alpha, "'alpha'")
        roots = self.subsample_size ** (1.0 / 3.0) * np.abs(self.subsamples - self._params)
        q = np.quantile(roots, 1.0 - alpha, axis=0) / self.nobs ** (1.0 / 3.0)
        q[0] = np.nan
        ci = np.column_stack((self._params - q, self._params + q))
        return as_pandas(ci, self._names, "rows", [alpha / 2, 1 - alpha / 2])


class MaximumScore:
    """Maximum score estimator of P(y = 1 | x) with y = 1[x'b + e >= 0] and a
    conditional median of e equal to zero (any form of heteroskedasticity).

    The coefficients are identified up to scale: the first coefficient is fixed at +1
    or -1, so the first column should be a continuous regressor with a nonzero effect.
    Include a column of ones for an intercept.

    Parameters
    ----------
    y : array_like or pandas.Series
        Outcomes, 0 or 1.
    X : array_like or pandas.DataFrame
        Regressors, at least two, the normalised one first.

    Notes
    -----
    The estimate maximises the number of correct predictions 1[x'b >= 0] = y, counted
    by ``tavms`` for a batch of candidates per call. The columns are scaled to unit
    root mean square; the search draws random directions on the unit sphere (with the
    least-squares direction among them), refines the best few by batches of random
    perturbations whose radius halves whenever a batch brings no improvement, down to
    ``tol``, and keeps the best; the result is normalised by the absolute value of its
    first coefficient.

    Inference by subsampling: ``subsamples`` estimates from random subsamples of
    b = ceil(1.25 n^(2/3)) observations drawn without replacement, each by the same
    search. The distribution of b^(1/3) (b_s - b_n) stands for that of
    n^(1/3) (b_n - b); ``bse`` is its standard deviation over n^(1/3) (see
    :class:`MaximumScoreResults` for the intervals). The search and the subsamples use
    ``seed``, so a fit is reproducible. ``iterations`` counts the candidates whose
    score was evaluated (for the full sample).
    """

    def __init__(self, y, X):
        self.y, self.X, self.names = regression_inputs(y, X)
        names = self.names.exog
        n, k = self.X.shape
        if not np.all((self.y == 0) | (self.y == 1)):
            raise ValueError("'y' must be 0 or 1")
        if k < 2:
            raise ValueError("'X' needs at least two columns: the first coefficient is "
                             "fixed at +1 or -1 and the others are estimated relative "
                             "to it")
        if self.y.min() == self.y.max():
            raise ValueError("'y' takes one value: the score cannot tell directions apart")
        independent_columns(self.X, names)
        if np.ptp(self.X[:, 0]) == 0:
            raise ValueError(f"{names[0]} is constant: the normalised first regressor "
                             "must vary")

    def fit(self, subsamples=200, seed=0, tol=1e-4, candidates=None, cov_type="subsampling"):
        """Fit and return :class:`MaximumScoreResults`.

        Parameters
        ----------
        subsamples : int
            Subsample estimates for the inference (0: no standard errors).
        seed : int or None
            Seed of the random search and of the subsamples.
        tol : float
            Smallest radius of the refinement, on the unit sphere of the scaled
            coefficients.
        candidates : int, optional
            Random directions of the global stage; by default max(2000, 400 k).
        cov_type : {"subsampling"}
            The one covariance: the score has no sandwich, only subsample spreads.
        """
        cov_choice(cov_type, ("subsampling",))
        if isinstance(subsamples, bool) or not isinstance(subsamples, (int, np.integer)) \
                or subsamples < 0 or subsamples == 1:
            raise ValueError(f"'subsamples' must be 0 or an integer of at least 2, got "
                             f"{subsamples!r}")
        if not (np.isscalar(tol) and 0 < tol < 1):
            raise ValueError(f"'tol' must lie strictly between 0 and 1, got {tol!r}")
        y, X = self.y, self.X
        n, k = X.shape
        if candidates is None:
            candidates = max(2000, 400 * k)
        elif isinstance(candidates, bool) or not isinstance(candidates, (int, np.integer)) \
                or candidates < 1:
            raise ValueError(f"'candidates' must be a positive integer, got {candidates!r}")
        rng = np.random.default_rng(seed)
        # Root mean squares computed safely over the whole double range.
        rms = unit_scales(y, X)[1]
        xs = np.ascontiguousarray(X / rms)
        start = np.linalg.lstsq(xs, y - 0.5, rcond=None)[0]
        g, score, evaluations = search(y, xs, rng, start, candidates, tol)
        # The spread of the subsample estimates is measured on the scaled columns and
        # mapped back by ratio (b_j = g_j rms_0 / (|g_0| rms_j)), so that its squares
        # stay within the double range whatever the units of X.
        ratio = rms[0] / rms
        unit = _normalise(g)
        with np.errstate(all="ignore"):
            params = unit * ratio
        size = int(np.ceil(SUBSAMPLE * n ** (2.0 / 3.0)))
        reps = np.empty((subsamples, k))
        flipped = 0
        for r in range(subsamples):
            idx = rng.choice(n, size, replace=False)
            gs, _, _ = search(y[idx], np.ascontiguousarray(xs[idx]), rng, g, candidates,
                              tol)
            reps[r] = _normalise(gs)
            flipped += reps[r, 0] != unit[0]
        if subsamples:
            roots = size ** (1.0 / 3.0) * (reps - unit)
            var = np.diag(scaled_cov(np.diag(np.var(roots, axis=0, ddof=1)), ratio)) \
                / n ** (2.0 / 3.0)
        else:
            var = np.full(k, np.nan)
        var[0] = np.nan
        with np.errstate(all="ignore"):
            reps = reps * ratio
        if flipped > FLIPS * subsamples:
            warnings.warn(f"MaximumScore: {flipped} of {subsamples} subsamples give the "
                          f"first coefficient the other sign: the effect of "
                          f"{self.names.exog[0]}, by which the others are normalised, is "
                          "not clearly signed, and the standard errors are unreliable",
                          ConvergenceWarning, stacklevel=2)
        return MaximumScoreResults(
            model=self, title="MaximumScore: binary choice, median zero errors",
            params=params, cov=np.diag(var), nobs=n, converged=True,
            iterations=evaluations, objective=score / n,
            objective_name="share predicted right", cov_type="subsampling",
            info={"Normalised": f"{self.names.exog[0]} = {params[0]:+g}",
                  "Subsamples": f"{subsamples} of {size}"},
            score=int(score), subsample_size=size, subsamples=reps, seed=seed)


def _normalise(b):
    return b / abs(b[0]) if b[0] != 0 else b


def _unit(v):
    return v / np.linalg.norm(v, axis=-1, keepdims=True)


def _score(y, x, cands):
    return lib.tavms(y, x, np.ascontiguousarray(cands.T)).values


def search(y, x, rng, start, candidates, tol):
    """The direction on the unit sphere with the most correct predictions found by
    ``candidates`` random directions (and ``start``), of which the best few are refined
    by random perturbations of halving radius down to ``tol``: (direction, score,
    candidates evaluated). Ties keep the point found first."""
    n, k = x.shape
    c = np.vstack((_unit(start)[None, :], _unit(rng.standard_normal((candidates, k)))))
    v = _score(y, x, c)
    evaluations = len(c)
    best_b, best_v = None, -1.0
    for i in np.argsort(-v, kind="stable")[:STARTS]:
        b, f, radius = c[i], v[i], 0.5
        while radius > tol:
            cand = _unit(b + radius * rng.standard_normal((BATCH, k)))
            cv = _score(y, x, cand)
            evaluations += BATCH
            j = int(np.argmax(cv))
            if cv[j] > f:
                b, f = cand[j], cv[j]
            else:
                radius *= 0.5
        if f > best_v:
            best_b, best_v = b, f
    return best_b, best_v, evaluations
