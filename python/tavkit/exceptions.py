"""Warnings of the package's own, so that callers can filter or escalate them."""


class TavkitWarning(UserWarning):
    """Base class of the package's warnings."""


class ConvergenceWarning(TavkitWarning):
    """A fit did not reach a true optimum (iteration limit, cycling, flat or singular
    problem); the results say ``converged = False``."""


class SeparationWarning(ConvergenceWarning):
    """Some coefficients have no finite estimate (outcomes separated by a direction of
    the regressors); their standard errors are not finite."""


class FewClustersWarning(TavkitWarning):
    """A clustered covariance from few groups: its standard errors are unreliable."""
