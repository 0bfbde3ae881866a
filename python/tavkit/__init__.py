"""tavkit: Python front end of the tavkit1 library.

Estimators (each returns a results object with ``params``, ``bse``, ``cov_params()``,
``tvalues``, ``pvalues``, ``conf_int()`` and ``summary()``):

- :class:`PanelCensored`: fixed-effects regression censored from below at zero, by
  within-group pairwise trimmed least squares or least absolute deviations.
- :class:`PairwiseCensored`: the cross-section pairwise estimator over all pairs.
- :class:`CLAD`: censored least absolute deviations.
- :class:`QuantReg`: quantile regression by the exact LAD solver.
- :class:`ConditionalLogit`: fixed-effects logit for grouped 0/1 outcomes.
- :class:`AverageDerivative`: the density-weighted average derivative of a regression.
- :class:`PairwiseTruncated`: regression truncated from below at zero, all pairs.
- :class:`PanelTruncated`: fixed-effects regression truncated from below at zero, by
  within-group pairwise trimmed least absolute deviations or least squares.
- :class:`SymmetricallyTrimmed`: symmetrically trimmed least squares for a regression
  censored from below at zero.
- :class:`RankCorrelation`: maximum rank correlation for a single-index model.
- :class:`MaximumScore`: maximum score for binary choice, subsampling inference.
- :class:`PairwiseLogit`: kernel-weighted pairwise logit of a partially linear model.
- :class:`KernelWeightedCensored`: kernel-weighted pairwise estimator of a partially
  linear regression censored from below at zero.

Nonparametric fits with results of their own (``summary()``, ``plot()``):

- :class:`KernelRegression`: local-constant regression, cross-validated bandwidths.
- :class:`ProductLimit`: the survival curve of right-censored durations.

The checked binding of every export is :mod:`tavkit.lib`; :mod:`tavkit.simulate` makes
the data sets of the demonstration and the tests; :mod:`tavkit.rowpairs` splits or
differences matrices of paired rows.

Layout: each estimator module (one model and its results class) builds only on the
shared modules ``_data`` (the input wrapper), ``_groups`` (group codes, sorted runs,
group lists, within-group pairs), ``_optim`` (Newton with step halving, the iterated
pair LAD fit), ``_covariance`` (sandwiches, robust scales, kernel density rules),
``_lad`` (the exact LAD solve), ``_plot`` (figures; imports matplotlib when a plot is
drawn), ``results``, ``exceptions`` and ``lib``, never on another estimator. A new model is a row of ``_LAZY`` below and an entry of ``cli.MODELS``.
"""
import importlib

__version__ = "0.1.0"

# Loaded on first use, so that the command line can report a missing numpy or scipy
# in one line.
_LAZY = {
    "CLAD": "clad", "ConditionalLogit": "condlogit", "PairwiseCensored": "pairwise",
    "PanelCensored": "panel", "QuantReg": "quantreg", "EstimationResults": "results",
    "KernelRegression": "kernreg", "AverageDerivative": "adderiv",
    "ProductLimit": "productlimit",
    "PairwiseTruncated": "truncated", "PanelTruncated": "panel_truncated",
    "SymmetricallyTrimmed": "stls",
    "RankCorrelation": "rankcorr", "MaximumScore": "maxscore",
    "PairwiseLogit": "pairlogit", "KernelWeightedCensored": "kwcensored",
    "progress": "_progress",
}
_MODULES = ("lib", "simulate")

__all__ = sorted(_LAZY) + list(_MODULES)


def __getattr__(name):
    if name in _LAZY:
        value = getattr(importlib.import_module(f".{_LAZY[name]}", __name__), name)
    elif name in _MODULES:
        value = importlib.import_module(f".{name}", __name__)
    else:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(__all__))
