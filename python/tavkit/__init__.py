"""tavkit: Python front end of the tavkit1 library.

Estimators (each returns a results object with ``params``, ``bse``, ``cov_params()``,
``tvalues``, ``pvalues``, ``conf_int()`` and ``summary()``):

- :class:`PanelCensored`: fixed-effects regression censored from below at zero, by
  within-group pairwise trimmed least squares or least absolute deviations.
- :class:`PairwiseCensored`: the cross-section pairwise estimator over all pairs.
- :class:`CLAD`: censored least absolute deviations.
- :class:`QuantReg`: quantile regression by the exact LAD solver.
- :class:`ConditionalLogit`: fixed-effects logit for grouped 0/1 outcomes.

The checked binding of every export is :mod:`tavkit.lib`; :mod:`tavkit.simulate` makes
the data sets of the demonstration and the tests.
"""
from . import lib, simulate
from .clad import CLAD
from .condlogit import ConditionalLogit
from .pairwise import PairwiseCensored
from .panel import PanelCensored
from .quantreg import QuantReg
from .results import EstimationResults

__version__ = "0.1.0"
__all__ = ["CLAD", "ConditionalLogit", "EstimationResults", "PairwiseCensored",
           "PanelCensored", "QuantReg", "lib", "simulate"]
