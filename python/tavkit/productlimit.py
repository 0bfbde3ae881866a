"""The product-limit estimate of a survival curve from right-censored durations."""
from collections import namedtuple

import numpy as np
from scipy import stats

from . import lib
from ._data import aligned, as_vector, same_rows
from .results import Text, _num

CONF_TYPES = {"log": "log", "log-log": "log-log", "loglog": "log-log", "plain": "plain"}

PartialMoments = namedtuple("PartialMoments", "upper_moment prob_at_least shortfall")
PartialMoments.__doc__ = """Partial moments of the estimated distribution at points s:
E[T 1{T >= s}], P(T >= s) and E[(s - T)+]."""


class ProductLimit:
    """Product-limit estimate of the survival function S(t) = P(T > t) from durations
    that may be censored from the right.

    Parameters
    ----------
    t : array_like
        Observed times: the event time, or the time of censoring (the event has not
        happened by then). Any finite reals.
    event : array_like, optional
        1 (or True) where the event was observed at ``t``, 0 (False) where ``t`` is a
        censoring time. Other values are refused. Default: every event observed.

    Notes
    -----
    The library's ``tavkapm`` runs the product over the sorted sample in reverse order:
    the risk set of the k-th smallest point is the k points at or below it, which is
    the risk set of censoring from the left. Right-censored durations are passed
    reflected, as -t: the points at or below -t_k are the durations at or above t_k,
    the risk set of censoring from the right. Within a tied time the censored points
    go first in the reflected order, so that the one-by-one product over the tie gives
    1 - d/r with d events among r at risk, censored durations counted at risk at their
    own time.

    The standard errors are Greenwood's, S(t) (sum over event times u <= t of
    d/(r(r - d)))^(1/2); the pointwise intervals are formed on the scale ``conf_type``
    of :meth:`fit`. Where the curve has reached 0 both are NaN.

    The masses put on the observations (``results.mass``) are the jumps of the
    estimated distribution; when the longest duration is censored the mass the curve
    has left at its end is put on that duration, so that the masses sum to 1 and the
    mean and the partial moments are those of a proper distribution.
    """

    def __init__(self, t, event=None):
        aligned(t=t, event=event)
        self.t, self.time_name, _ = as_vector(t, "t")
        n = len(self.t)
        if n < 2:
            raise ValueError(f"'t' must hold at least two observations, got {n}")
        if event is None:
            self.event = np.ones(n)
        else:
            e, _, _ = as_vector(event, "event")
            same_rows(n, event=e)
            bad = np.flatnonzero((e != 0) & (e != 1))
            if bad.size:
                raise ValueError(f"'event' must be 0 (censored) or 1 (event observed); "
                                 f"element {bad[0]} is {e[bad[0]]!r}")
            self.event = e.copy()

    def __repr__(self):
        return f"ProductLimit(n={len(self.t)}, events={int(self.event.sum())})"

    def fit(self, conf_type="log", alpha=0.05):
        """Estimate the curve and return :class:`ProductLimitResults`.

        Parameters
        ----------
        conf_type : {"log", "log-log", "plain"}
            Scale of the pointwise intervals: exp(log S +- z se(log S)) (the default),
            on log(-log S), or S +- z se(S); all are clipped to [0, 1].
        alpha : float
            1 - alpha is the pointwise coverage of the intervals.
        """
        kind = CONF_TYPES.get(str(conf_type).lower()) if isinstance(conf_type, str) else None
        if kind is None:
            raise ValueError(f"'conf_type' must be 'log', 'log-log' or 'plain', got "
                             f"{conf_type!r}")
        if not (isinstance(alpha, (int, float, np.floating)) and 0 < alpha < 1):
            raise ValueError(f"'alpha' must lie strictly between 0 and 1, got {alpha!r}")
        return ProductLimitResults(model=self, conf_type=kind, alpha=float(alpha))


class ProductLimitResults:
    """The estimated survival curve.

    Attributes
    ----------
    model : ProductLimit
        The model that was fitted.
    nobs, events : int
        Observations, and how many of them are events.
    time : ndarray
        The distinct observed times, ascending.
    at_risk, n_events, n_censored : ndarray of int
        At each of ``time``: durations at or above it, events at it, censorings at it.
    survival : ndarray
        S(t) = P(T > t) just after each of ``time``; ``distribution`` is 1 - S.
    std_err : ndarray
        Greenwood standard errors of ``survival``.
    lower, upper : ndarray
        Pointwise 1 - alpha intervals for ``survival`` (``conf_type`` scale).
    sorted_time, mass : ndarray
        All durations ascending (censored ones after events at a tie) and the mass of
        the estimated distribution on each.
    mean : float
        The mean of the estimated distribution (sum of time x mass).
    median : float
        The smallest time at which S falls to 0.5 or below (NaN if it never does).
    conf_type, alpha
        Scale and level of the intervals.
    """

    def __init__(self, *, model, conf_type, alpha):
        self.model = model
        self.conf_type = conf_type
        self.alpha = alpha
        t, e = model.t, model.event
        n = len(t)
        self.nobs = n
        self.events = int(e.sum())
        # Reflected order: -t ascending, censored before events within a tie.
        order = np.lexsort((e, -t))
        u = np.ascontiguousarray(-t[order])
        d = np.ascontiguousarray(e[order])
        out = lib.tavkapm(u, d, u, 0)
        self.sorted_time = -u[::-1]
        self.mass = out.delta[::-1].copy()
        self._reflected = (u, d)
        # Distinct times ascending. The reflected block of a time runs from position a
        # to b - 1 (0-based), and S just after the time is F_before[a]: the product
        # over the block and every earlier time. At the longest duration the export
        # sets F_before to 0 (it puts the mass left there); the curve itself drops to
        # 0 only if that last point is an event.
        times, inverse, size = np.unique(t, return_inverse=True, return_counts=True)
        self.time = times
        start = np.searchsorted(u, -times, side="left")
        surv = out.F_before[start].copy()
        surv[-1] = out.F_at[0] * (1.0 - d[0])
        self.survival = surv
        self.distribution = 1.0 - surv
        events = np.bincount(inverse.reshape(-1), weights=e, minlength=len(times))
        self.n_events = events.astype(np.int64)
        self.n_censored = size - self.n_events
        # The durations at or above a time: all but those below it.
        self.at_risk = n - np.r_[0, np.cumsum(size)[:-1]]
        r = self.at_risk.astype(float)
        with np.errstate(divide="ignore", invalid="ignore"):
            terms = np.where(self.n_events > 0, self.n_events / (r * (r - self.n_events)),
                             0.0)
        green = np.cumsum(terms)
        dead = self.survival <= 0
        with np.errstate(invalid="ignore", over="ignore"):
            self.std_err = np.where(dead, np.nan, self.survival * np.sqrt(green))
        self.lower, self.upper = _intervals(self.survival, green, conf_type, alpha)
        self.mean = float(np.sum(self.sorted_time * self.mass))
        below = np.flatnonzero(self.survival <= 0.5)
        self.median = float(self.time[below[0]]) if below.size else float("nan")

    def survival_at(self, points):
        """S(s) = P(T > s) of the estimated curve at any points (a right-continuous
        step function, 1 before the first time)."""
        s = _points(points)
        i = np.searchsorted(self.time, s, side="right")
        return np.where(i > 0, self.survival[np.maximum(i - 1, 0)], 1.0)

    def partial_moments(self, points):
        """Partial moments of the estimated distribution at points s, from the
        library's two moment codes on the reflected durations:
        E[T 1{T >= s}] and P(T >= s) (code 1), and E[(s - T)+] (code 2).
        s - E[(s - T)+] is the mean of min(T, s), the mean restricted to s."""
        s = _points(points)
        u, d = self._reflected
        n = len(u)
        up, prob, short = (np.empty(len(s)) for _ in range(3))
        # The export evaluates exactly n points per call.
        for start in range(0, len(s), n):
            chunk = -s[start:start + n]
            m = len(chunk)
            pts = np.ascontiguousarray(np.r_[chunk, np.full(n - m, chunk[-1])])
            one = lib.tavkapm(u, d, pts, 1)
            two = lib.tavkapm(u, d, pts, 2)
            up[start:start + m] = 0.0 - one.moment[:m]
            prob[start:start + m] = one.cdf[:m]
            short[start:start + m] = two.moment[:m]
        return PartialMoments(up, prob, short)

    def table(self):
        """The survival and distribution table as a pandas DataFrame (needs pandas)."""
        import pandas as pd
        return pd.DataFrame({"time": self.time, "at_risk": self.at_risk,
                             "events": self.n_events, "censored": self.n_censored,
                             "survival": self.survival, "distribution": self.distribution,
                             "std_err": self.std_err,
                             "lower": self.lower, "upper": self.upper})

    def plot(self, ax=None, what="survival", band=True, censored=True):
        """A step curve of the estimate with its pointwise band and the censored
        durations marked; returns the matplotlib Figure (never shows it).

        ``what`` is "survival" (S) or "distribution" (1 - S)."""
        from ._plot import axes
        if what not in ("survival", "distribution"):
            raise ValueError(f"'what' must be 'survival' or 'distribution', got {what!r}")
        fig, ax = axes(ax)
        flip = what == "distribution"
        x = np.r_[min(self.time[0], 0.0), self.time]
        y = np.r_[1.0, self.survival]
        lo, hi = np.r_[1.0, self.lower], np.r_[1.0, self.upper]
        if flip:
            y, lo, hi = 1.0 - y, 1.0 - hi, 1.0 - lo
        ax.step(x, y, where="post", color="C0", label="product-limit estimate")
        if band:
            ax.fill_between(x, lo, hi, step="post", color="C0", alpha=0.2, linewidth=0,
                            label=f"pointwise {100 * (1 - self.alpha):.0f}% band "
                                  f"({self.conf_type})")
        if censored and np.any(self.n_censored):
            c = self.model.event == 0
            tc = self.model.t[c]
            yc = self.survival_at(tc)
            ax.plot(tc, 1.0 - yc if flip else yc, "+", color="k", markersize=7,
                    label="censored")
        ax.set_xlabel(self.model.time_name)
        ax.set_ylabel("P(T > t)" if not flip else "P(T <= t)")
        ax.set_ylim(-0.02, 1.02)
        ax.set_title(f"Product-limit estimate: {self.nobs} observations, "
                     f"{self.nobs - self.events} censored")
        ax.legend(loc="best", frameon=False)
        return fig

    def summary(self, rows=20):
        """The survival table at the event times (at most ``rows`` of them, evenly
        spread) with the fit's details."""
        return Text(self._summary(rows))

    def _summary(self, rows):
        w = 78
        lo, hi = self.alpha / 2, 1 - self.alpha / 2
        lines = ["Product-limit estimate of the survival function".center(w), "=" * w,
                 f"{'Observations:':<20}{self.nobs:>10d}    {'Events:':<20}"
                 f"{self.events:>10d}",
                 f"{'Censored:':<20}{self.nobs - self.events:>10d}    "
                 f"{'Median time:':<20}{_num(self.median):>10}",
                 f"{'Mean (tail mass':<20}{'':>10}    {'Std. errors:':<20}"
                 f"{'Greenwood':>10}",
                 f"{' on the last time):':<20}{_num(self.mean):>10}    "
                 f"{'Interval scale:':<20}{self.conf_type:>10}",
                 "=" * w,
                 f"{'time':>12}{'at risk':>9}{'events':>8}{'censored':>9}"
                 f"{'survival':>11}{'std err':>10}{f'[{lo:.3f}':>10}{f'{hi:.3f}]':>9}",
                 "-" * w]
        idx = np.flatnonzero(self.n_events > 0)
        if len(idx) > rows:
            idx = idx[np.unique(np.linspace(0, len(idx) - 1, rows).round().astype(int))]
        for g in idx:
            lines.append(f"{_num(self.time[g]):>12}{self.at_risk[g]:>9d}"
                         f"{self.n_events[g]:>8d}{self.n_censored[g]:>9d}"
                         f"{_num(self.survival[g]):>11}{_num(self.std_err[g]):>10}"
                         f"{_num(self.lower[g]):>10}{_num(self.upper[g]):>9}")
        lines.append("=" * w)
        return "\n".join(lines)

    def __str__(self):
        return self._summary(20)

    def __repr__(self):
        return f"<ProductLimitResults: {self.nobs} observations, {self.events} events>"



def _intervals(s, green, kind, alpha):
    z = stats.norm.ppf(1 - alpha / 2)
    se = np.sqrt(green)
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        if kind == "log":
            lo = s * np.exp(-z * se)
            hi = s * np.exp(z * se)
        elif kind == "log-log":
            # The interval of log(-log S) mapped back; the bounds swap under the map.
            ls = np.log(s)
            lo = s ** np.exp(-z * se / ls)
            hi = s ** np.exp(z * se / ls)
            one = s >= 1
            lo = np.where(one, 1.0, lo)
            hi = np.where(one, 1.0, hi)
        else:
            lo = s - z * s * se
            hi = s + z * s * se
    dead = s <= 0
    lo = np.where(dead, np.nan, np.clip(lo, 0.0, 1.0))
    hi = np.where(dead, np.nan, np.clip(hi, 0.0, 1.0))
    return lo, hi


def _points(points):
    if np.ndim(points) == 0 and not hasattr(points, "to_numpy"):
        points = [points]
    return as_vector(points, "points")[0]
