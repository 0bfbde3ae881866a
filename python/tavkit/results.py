"""Results of an estimation, in the conventions of statsmodels."""
from functools import cached_property

import numpy as np
from scipy import stats


class EstimationResults:
    """Estimates, their covariance and the optimiser's report.

    Attributes
    ----------
    params : ndarray or pandas.Series
        The estimated coefficients (a Series named by column when the regressors came
        as a DataFrame and pandas is installed).
    bse, tvalues, pvalues : like ``params``
        Standard errors, z statistics and two-sided normal p-values.
    converged : bool
        Whether the optimiser met its stopping rule.
    iterations : int
        Iterations (or solver pivots, as ``info`` says) the fit took.
    objective : float
        The criterion at the estimates (see ``objective_name``).
    nobs : int
        Observations used.
    info : dict
        Model-specific details shown in the summary.
    """

    def __init__(self, model, params, cov, names, nobs, converged, iterations, objective,
                 objective_name, cov_type, info=None, extra=None):
        self.model = model
        self._params = np.asarray(params, dtype=float)
        self._cov = np.asarray(cov, dtype=float)
        self._names = names
        self.nobs = int(nobs)
        self.converged = bool(converged)
        self.iterations = int(iterations)
        self.objective = float(objective)
        self.objective_name = objective_name
        self.cov_type = cov_type
        self.info = dict(info or {})
        for key, value in (extra or {}).items():
            setattr(self, key, value)

    @property
    def exog_names(self):
        return list(self._names.exog)

    def _wrap(self, values):
        if self._names.pandas:
            try:
                import pandas as pd
            except ImportError:
                return values
            return pd.Series(values, index=self._names.exog)
        return values

    @property
    def params(self):
        return self._wrap(self._params.copy())

    def cov_params(self):
        """The estimated covariance matrix of ``params``."""
        if self._names.pandas:
            try:
                import pandas as pd
            except ImportError:
                return self._cov.copy()
            return pd.DataFrame(self._cov, index=self._names.exog, columns=self._names.exog)
        return self._cov.copy()

    @cached_property
    def _bse(self):
        d = np.diag(self._cov)
        return np.sqrt(np.where(d >= 0, d, np.nan))

    @property
    def bse(self):
        return self._wrap(self._bse.copy())

    @property
    def tvalues(self):
        with np.errstate(divide="ignore", invalid="ignore"):
            return self._wrap(self._params / self._bse)

    @property
    def pvalues(self):
        with np.errstate(divide="ignore", invalid="ignore"):
            z = self._params / self._bse
        return self._wrap(2.0 * stats.norm.sf(np.abs(z)))

    def conf_int(self, alpha=0.05):
        """Normal confidence intervals, one row (lower, upper) per coefficient."""
        q = stats.norm.ppf(1.0 - alpha / 2.0)
        ci = np.column_stack((self._params - q * self._bse, self._params + q * self._bse))
        if self._names.pandas:
            try:
                import pandas as pd
            except ImportError:
                return ci
            return pd.DataFrame(ci, index=self._names.exog, columns=[alpha / 2, 1 - alpha / 2])
        return ci

    def summary(self, alpha=0.05):
        """The table of estimates with the fit's details."""
        return Summary(self, alpha)

    def __str__(self):
        return str(self.summary())

    def __repr__(self):
        return f"<{type(self).__name__} of {self.model}: {self.nobs} observations>"


class Summary:
    """A rendered results table; ``str()`` gives the text."""

    WIDTH = 78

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
                 ("Covariance", r.cov_type)]
        extra = list(r.info.items())
        for i, item in enumerate(extra):
            (left if i % 2 == 0 else right).append((item[0], str(item[1])))
        while len(left) < len(right):
            left.append(("", ""))
        while len(right) < len(left):
            right.append(("", ""))
        lines = [r.model.center(w), "=" * w]
        half = w // 2
        for (lk, lv), (rk, rv) in zip(left, right):
            a = f"{lk + ':':<20}{lv:>{half - 22}}  " if lk else " " * half
            b = f"{rk + ':':<20}{rv:>{w - half - 20}}" if rk else ""
            lines.append((a + b).rstrip())
        lines.append("=" * w)
        lo, hi = self.alpha / 2, 1 - self.alpha / 2
        names = r.exog_names
        nw = max(10, max(len(n) for n in names) + 2)
        head = (f"{'':<{nw}}{'coef':>11}{'std err':>11}{'z':>9}{'P>|z|':>9}"
                f"{f'[{lo:.3f}':>12}{f'{hi:.3f}]':>11}")
        lines.append(head)
        lines.append("-" * max(w, len(head)))
        ci = r.conf_int(self.alpha)
        ci = np.asarray(ci)
        p = np.asarray(r.pvalues)
        t = np.asarray(r.tvalues)
        for j, name in enumerate(names):
            lines.append(f"{name:<{nw}}{_num(r._params[j]):>11}{_num(r._bse[j]):>11}"
                         f"{t[j]:>9.3f}{p[j]:>9.3f}{_num(ci[j, 0]):>12}{_num(ci[j, 1]):>11}")
        lines.append("=" * max(w, len(head)))
        return "\n".join(lines)

    def __repr__(self):
        return str(self)

    def as_text(self):
        return str(self)


def _num(v):
    v = float(v)
    if not np.isfinite(v):
        return str(v)
    if v != 0 and (abs(v) >= 1e6 or abs(v) < 1e-4):
        return f"{v:.4g}"
    return f"{v:.4f}"
