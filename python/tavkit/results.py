"""Results of an estimation, in the conventions of statsmodels."""
from functools import cached_property

import numpy as np
from scipy import stats

from ._data import Names, fraction


def as_pandas(values, names, shape, columns=None):
    """``values`` as the pandas object of ``shape`` when the caller used pandas, else
    unchanged: "vector" a Series over the coefficients, "square" a DataFrame with the
    coefficients as rows and columns, "rows" a DataFrame with the coefficients as rows
    and these ``columns``."""
    if not names.pandas:
        return values
    try:
        import pandas as pd
    except ImportError:
        return values
    index = list(names.exog)
    if shape == "vector":
        return pd.Series(values, index=index)
    if shape == "square":
        return pd.DataFrame(values, index=index, columns=index)
    return pd.DataFrame(values, index=index, columns=columns)


class EstimationResults:
    """Estimates, their covariance and the optimiser's report.

    The constructor takes keywords only; each model's results class adds its own.

    Attributes
    ----------
    model : object
        The model that was fitted (``results.model.fit()`` fits it again).
    title : str
        What was fitted, the first line of the summary.
    params : ndarray or pandas.Series
        The estimated coefficients (a Series named by column when the regressors came
        as a DataFrame and pandas is installed).
    bse, tvalues, pvalues : like ``params``
        Standard errors, z (or t) statistics and two-sided p-values.
    df : float or None
        Degrees of freedom of the Student-t reference distribution of ``tvalues``, or
        None for the standard normal.
    converged : bool
        Whether the optimiser met its stopping rule at an optimum.
    iterations : int
        Iterations (or solver pivots, as ``info`` says) the fit took.
    objective : float
        The criterion at the estimates (see ``objective_name``).
    objective_name : str
        What ``objective`` measures.
    cov_type : str
        The covariance estimator, in words.
    nobs : int
        Observations used.
    exog_names : list of str
        The coefficient names.
    info : dict
        Model-specific details shown in the summary.
    """

    def __init__(self, *, model, params, cov, nobs, converged, iterations, objective,
                 objective_name, cov_type, title, names=None, info=None, df=None):
        self.model = model
        self.title = str(title)
        self._params = np.asarray(params, dtype=float).copy()
        self._cov = np.asarray(cov, dtype=float).copy()
        if names is None:
            names = getattr(model, "names", None)
        if names is None:
            names = Names([f"x{j + 1}" for j in range(len(self._params))])
        self._names = names
        self.nobs = int(nobs)
        self.converged = bool(converged)
        self.iterations = int(iterations)
        self.objective = float(objective)
        self.objective_name = objective_name
        self.cov_type = cov_type
        self.info = dict(info or {})
        if df is not None and not (np.isfinite(df) and df > 0):
            raise ValueError(f"'df' must be a positive number or None, got {df!r}")
        self.df = None if df is None else float(df)

    @property
    def exog_names(self):
        return list(self._names.exog)

    @property
    def reference(self):
        """The reference distribution of ``tvalues``, in words."""
        return "normal" if self.df is None else f"Student t, {self.df:g} df"

    def _dist(self):
        return stats.norm if self.df is None else stats.t(self.df)

    @property
    def params(self):
        return as_pandas(self._params.copy(), self._names, "vector")

    def cov_params(self):
        """The estimated covariance matrix of ``params``."""
        return as_pandas(self._cov.copy(), self._names, "square")

    @cached_property
    def _bse(self):
        d = np.diag(self._cov)
        return np.sqrt(np.where(d >= 0, d, np.nan))

    @cached_property
    def _tvalues(self):
        with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
            return self._params / self._bse

    @property
    def bse(self):
        return as_pandas(self._bse.copy(), self._names, "vector")

    @property
    def tvalues(self):
        return as_pandas(self._tvalues.copy(), self._names, "vector")

    @property
    def pvalues(self):
        return as_pandas(2.0 * self._dist().sf(np.abs(self._tvalues)), self._names, "vector")

    def conf_int(self, alpha=0.05):
        """Confidence intervals from the reference distribution, one row (lower, upper)
        per coefficient."""
        alpha = fraction(alpha, "'alpha'")
        q = self._dist().ppf(1.0 - alpha / 2.0)
        ci = np.column_stack((self._params - q * self._bse, self._params + q * self._bse))
        return as_pandas(ci, self._names, "rows", [alpha / 2, 1 - alpha / 2])

    def summary(self, alpha=0.05):
        """The table of estimates with the fit's details."""
        return Summary(self, alpha)

    def __str__(self):
        return str(self.summary())

    def __repr__(self):
        return f"<{type(self).__name__} of {self.title}: {self.nobs} observations>"


class Summary:
    """A rendered results table; ``str()`` gives the text."""

    WIDTH = 78
    # Widths of the columns after the name; every cell keeps at least one blank before it.
    COLUMNS = (11, 11, 9, 9, 12, 11)

    def __init__(self, res, alpha):
        self.res = res
        self.alpha = alpha

    def __str__(self):
        r, w = self.res, self.WIDTH
        left = [("Observations", str(r.nobs)),
                ("Objective", _num(r.objective)),
                ("Criterion", r.objective_name)]
        right = [("Converged", "yes" if r.converged else "no"),
                 ("Iterations", str(r.iterations)),
                 ("Covariance", r.cov_type),
                 ("Reference", r.reference)]
        extra = list(r.info.items())
        for i, item in enumerate(extra):
            (left if i % 2 == 0 else right).append((item[0], str(item[1])))
        while len(left) < len(right):
            left.append(("", ""))
        while len(right) < len(left):
            right.append(("", ""))
        lines = [r.title.center(w)]
        if not r.converged:
            # statsmodels prints its inference for a fit that failed to converge beside
            # "converged: False"; here it is held back, as in the R package, since a z
            # at a point that is not an optimum means nothing. The attributes keep it.
            lines += ["NOT CONVERGED: the estimates are not an optimum; their z, p-values "
                      "and", "intervals are not shown."]
        lines.append("=" * w)
        # Each side is label then value, right-aligned; a long value widens its side
        # rather than running into the other.
        lw = max([w // 2 - 2] + [len(k) + 2 + len(v) for k, v in left if k])
        rw = max([w - w // 2] + [len(k) + 2 + len(v) for k, v in right if k])
        for (lk, lv), (rk, rv) in zip(left, right):
            a = f"{lk + ':'}{lv:>{lw - len(lk) - 1}}" if lk else " " * lw
            b = f"{rk + ':'}{rv:>{rw - len(rk) - 1}}" if rk else ""
            lines.append((a + "  " + b).rstrip())
        lines.append("=" * w)
        lo, hi = self.alpha / 2, 1 - self.alpha / 2
        names = r.exog_names
        nw = max(10, max(len(n) for n in names) + 2)
        stat = "z" if r.df is None else "t"
        head = f"{'':<{nw}}" + _cells(("coef", "std err", stat, f"P>|{stat}|",
                                        f"[{lo:.3f}", f"{hi:.3f}]"), self.COLUMNS)
        lines.append(head)
        lines.append("-" * max(w, len(head)))
        ci = np.asarray(r.conf_int(self.alpha))
        p = np.asarray(r.pvalues)
        t = r._tvalues
        for j, name in enumerate(names):
            cells = (_num(r._params[j]), _num(r._bse[j]), _stat(t[j]), _stat(p[j]),
                     _num(ci[j, 0]), _num(ci[j, 1]))
            if not r.converged:
                cells = cells[:2] + (HELD_BACK,) * 4
            lines.append(f"{name:<{nw}}" + _cells(cells, self.COLUMNS))
        lines.append("=" * max(w, len(head)))
        return "\n".join(lines)

    def __repr__(self):
        return str(self)

    def as_text(self):
        return str(self)


HELD_BACK = "--"
"""The summary's cell for a statistic held back from a fit that did not converge."""


def _cells(texts, widths):
    return "".join(" " + s.rjust(wd - 1) for s, wd in zip(texts, widths))


def _num(v):
    v = float(v)
    if not np.isfinite(v):
        return str(v)
    if v != 0 and (abs(v) >= 1e6 or abs(v) < 1e-4):
        return f"{v:.4g}"
    return f"{v:.4f}"


def _stat(v):
    v = float(v)
    if not np.isfinite(v):
        return str(v)
    return f"{v:.3f}" if abs(v) < 1e4 else f"{v:.3g}"


class Text(str):
    """A rendered summary of results without a coefficient table: ``str()`` and
    ``repr()`` give the text."""

    def __repr__(self):
        return str(self)
