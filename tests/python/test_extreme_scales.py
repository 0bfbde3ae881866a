"""Fits at the edges of the double range: y, X (and z with its bandwidth) multiplied by
1e-300, 1e-35, 1e40 or 1e299 give the unit-scale fit mapped back, in a bounded time.

Each estimator divides its data by their unit scales before any solver or search, so the
scaled problem it solves differs from the unit one only by the rounding of that division;
the comparisons allow for that (RTOL), and for the kernel regression's bandwidth search,
which resolves log bandwidths to 1e-3, by its resolution (its fits are then compared at the
found bandwidths)."""
import signal
import warnings

import numpy as np
import pytest

import tavkit
from tavkit.exceptions import ConvergenceWarning

SCALES = (1e-300, 1e-35, 1e40, 1e299)
RTOL = 1e-9
# Seconds a case may take: the unit fits take well under one.
TIME_LIMIT = 20


class TookTooLong(Exception):
    pass


def bounded(call):
    """call() under an alarm: a fit that loops fails instead of hanging the run."""
    def alarm(signum, frame):
        raise TookTooLong(f"no result within {TIME_LIMIT} s")
    old = signal.signal(signal.SIGALRM, alarm)
    signal.alarm(TIME_LIMIT)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("error", RuntimeWarning)
            return call()
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, old)


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(11)
    n = 40
    X = rng.standard_normal((n, 2))
    z = rng.uniform(0.0, 1.0, n)
    index = X[:, 0] - 0.5 * X[:, 1]
    e = rng.standard_normal(n)
    return {"X": X, "z": z,
            "y": np.sin(X[:, 0]) + 0.5 * X[:, 1] ** 2 + 0.3 * e,
            "binary": (index + 0.8 * e >= 0).astype(float),
            "censored": np.maximum(0.0, 1.0 + index + np.sin(3 * z) + 0.5 * e),
            "t": np.exp(0.5 * index + e), "event": (rng.uniform(size=n) < 0.7) * 1.0}


def close(a, b, rtol=RTOL):
    np.testing.assert_allclose(np.asarray(a, dtype=float), np.asarray(b, dtype=float),
                               rtol=rtol, atol=0)


# Each case: (estimator, what is scaled, fit(data, c), check(unit fit, scaled fit, c)).

def kernreg_fit(d, cy=1.0, cx=1.0):
    return tavkit.KernelRegression(d["y"] * cy, d["X"] * cx).fit()


def kernreg_check_y(u, s, c):
    close(s.bandwidth, u.bandwidth, 1e-3)
    close(s.fittedvalues, c * u.fittedvalues)
    close(s.loo_fittedvalues, c * u.loo_fittedvalues)
    close(s.leverage, u.leverage)
    close(s.band(u.model.X).se, c * u.band(u.model.X).se)


def kernreg_check_x(u, s, c):
    close(s.bandwidth, c * u.bandwidth, 1e-3)
    close(s.fittedvalues, u.fittedvalues)
    # At the unit fit's bandwidths the scaled model gives the same fits.
    at = tavkit.KernelRegression(s.model.y, s.model.X, bandwidth=c * u.bandwidth).fit()
    close(at.fittedvalues, u.fittedvalues)
    close(at.predict(c * u.model.X[:5]), u.predict(u.model.X[:5]))


def single_index_check(u, s, c):
    close(s.params, u.params)
    close(np.asarray(s.bse)[1:], np.asarray(u.bse)[1:])


def close_bse(scaled, unit, factor):
    """Standard errors that scale by factor: the results hold the covariance, which
    scales by factor^2, beyond the double range at the extremes, where it is infinite,
    or not-a-number below it (never a standard error of 0)."""
    scaled, unit = np.asarray(scaled), np.asarray(unit)
    if abs(2 * np.log10(factor)) < 300:
        close(scaled, factor * unit)
    elif factor < 1:
        assert np.all(np.isnan(scaled))
    else:
        assert np.all(np.isinf(scaled))


def second_column_check(u, s, c, params="params", bse="bse"):
    # The second regressor times c: its coefficient (relative to the first's, for the
    # single-index models) over c, the first's unchanged.
    close(getattr(s, params), np.array([1.0, 1.0 / c]) * np.asarray(getattr(u, params)))
    close_bse(np.asarray(getattr(s, bse))[1:], np.asarray(getattr(u, bse))[1:], 1.0 / c)
    close_bse(np.asarray(getattr(s, bse))[:1], np.asarray(getattr(u, bse))[:1], 1.0)


def second_column(X, c):
    return X * np.array([1.0, c])


def scaled_params(power):
    def check(u, s, c):
        close(s.params, c ** power * np.asarray(u.params))
        close_bse(s.bse, u.bse, c ** power)
    return check


def adderiv_check_x(u, s, c):
    # The average derivative itself scales by c^-(k+1), beyond the double range at the
    # extremes; its ratios, the index coefficients, do not move.
    close(s.index_params, u.index_params)
    close(np.sqrt(np.diag(s.index_cov))[1:], np.sqrt(np.diag(u.index_cov))[1:])


def productlimit_check(u, s, c):
    close(s.time, c * u.time)
    close(s.survival, u.survival)
    close(s.std_err[np.isfinite(u.std_err)], u.std_err[np.isfinite(u.std_err)])
    close(s.mean, c * u.mean)


CASES = {
    "KernelRegression-y": (lambda d, c: kernreg_fit(d, cy=c), kernreg_check_y),
    "KernelRegression-X": (lambda d, c: kernreg_fit(d, cx=c), kernreg_check_x),
    "MaximumScore-X": (
        lambda d, c: tavkit.MaximumScore(d["binary"], d["X"] * c).fit(subsamples=10),
        single_index_check),
    "MaximumScore-x2": (
        lambda d, c: tavkit.MaximumScore(d["binary"], second_column(d["X"], c))
        .fit(subsamples=10), second_column_check),
    "RankCorrelation-x2": (
        lambda d, c: tavkit.RankCorrelation(d["y"], second_column(d["X"], c)).fit(),
        second_column_check),
    "RankCorrelation-y": (
        lambda d, c: tavkit.RankCorrelation(d["y"] * c, d["X"]).fit(), single_index_check),
    "RankCorrelation-X": (
        lambda d, c: tavkit.RankCorrelation(d["y"], d["X"] * c).fit(), single_index_check),
    "AverageDerivative-y": (
        lambda d, c: tavkit.AverageDerivative(d["y"] * c, d["X"]).fit(), scaled_params(1)),
    "AverageDerivative-x2": (
        lambda d, c: tavkit.AverageDerivative(d["y"], second_column(d["X"], c)).fit(),
        lambda u, s, c: second_column_check(u, s, c, "index_params", "index_bse")),
    "AverageDerivative-X": (
        lambda d, c: tavkit.AverageDerivative(d["y"], d["X"] * c).fit(), adderiv_check_x),
    "ProductLimit-t": (
        lambda d, c: tavkit.ProductLimit(d["t"] * c, d["event"]).fit(), productlimit_check),
    "PairwiseLogit-X": (
        lambda d, c: tavkit.PairwiseLogit(d["binary"], d["X"] * c, d["z"], 0.3).fit(),
        scaled_params(-1)),
    "PairwiseLogit-x2": (
        lambda d, c: tavkit.PairwiseLogit(d["binary"], second_column(d["X"], c), d["z"],
                                          0.3).fit(), second_column_check),
    "PairwiseLogit-z": (
        lambda d, c: tavkit.PairwiseLogit(d["binary"], d["X"], d["z"] * c, 0.3 * c).fit(),
        scaled_params(0)),
    "KernelWeightedCensored-y": (
        lambda d, c: tavkit.KernelWeightedCensored(d["censored"] * c, d["X"], d["z"],
                                                   0.3, loss="lad").fit(),
        scaled_params(1)),
    "KernelWeightedCensored-X": (
        lambda d, c: tavkit.KernelWeightedCensored(d["censored"], d["X"] * c, d["z"],
                                                   0.3, loss="lad").fit(),
        scaled_params(-1)),
    "KernelWeightedCensored-x2": (
        lambda d, c: tavkit.KernelWeightedCensored(d["censored"], second_column(d["X"], c),
                                                   d["z"], 0.3, loss="lad").fit(),
        second_column_check),
    "KernelWeightedCensored-z": (
        lambda d, c: tavkit.KernelWeightedCensored(d["censored"], d["X"], d["z"] * c,
                                                   0.3 * c, loss="lad").fit(),
        scaled_params(0)),
}


@pytest.fixture(scope="module")
def unit_fits(data):
    return {}


@pytest.mark.parametrize("scale", SCALES)
@pytest.mark.parametrize("case", sorted(CASES))
def test_scaled_fit_is_the_unit_fit_mapped_back(case, scale, data, unit_fits):
    fit, check = CASES[case]
    if case not in unit_fits:
        unit_fits[case] = bounded(lambda: fit(data, 1.0))
    unit = unit_fits[case]
    scaled = bounded(lambda: fit(data, scale))
    assert getattr(scaled, "converged", True) == getattr(unit, "converged", True)
    check(unit, scaled, scale)


# Small samples on which the fits once hung (the bandwidth search on y of 1e299), or let
# LinAlgError or SystemError escape (X near 1e-300), here in unit size.
SMALL_X3 = [[-0.4977, -1.0872, 1.3079], [1.0932, -0.2193, -0.4199],
            [1.8131, -1.3315, -0.2259]]
SMALL_X12 = [[0.8793, 1.0466], [1.4008, -0.0216], [-0.1357, 0.1574], [-0.0598, 0.5180],
             [-0.5457, -0.6768], [-1.3189, 0.0333], [-1.8897, -0.1408], [-0.3713, 2.4549],
             [1.3748, -0.2502], [1.0331, 0.4332], [-0.0719, -1.0334], [0.2157, -1.9368]]
SMALL_Y12 = [0.0338, 0.2460, 0.0604, 0.5167, 0.4968, 0.5109, 0.4316, 1.9885, 0.5231,
             0.6296, 0.2519, 0.0175]
SMALL_X5 = [[-0.1364, -1.3419, 0.8389], [-1.6167, -2.6568, 0.4075],
            [-0.8975, 1.7257, 0.1636], [0.0177, -1.3649, 0.5212], [2.6594, -0.2250, -0.3535]]

SMALL = {
    "KernelRegression-3-rows": (
        lambda c: tavkit.KernelRegression([1.9414, 1.0035, 0.5856], np.multiply(SMALL_X3, c))
        .fit(), kernreg_check_x),
    "KernelRegression-12-rows": (
        lambda c: tavkit.KernelRegression(np.multiply(SMALL_Y12, c), SMALL_X12).fit(),
        kernreg_check_y),
    "MaximumScore-3-rows": (
        lambda c: tavkit.MaximumScore(
            [1.0, 0.0, 1.0], np.multiply([[0.0199, 0.7266], [-0.7220, 0.0796],
                                          [0.8714, 3.3727]], c)).fit(subsamples=0),
        lambda u, s, c: close(s.params, u.params)),
    "RankCorrelation-5-rows": (
        lambda c: tavkit.RankCorrelation([0.0, 0.0, -1.0, 0.0, -1.0],
                                         np.multiply(SMALL_X5, c)).fit(),
        single_index_check),
}


@pytest.mark.parametrize("scale", SCALES)
@pytest.mark.parametrize("case", sorted(SMALL))
def test_small_samples_fit_or_warn_at_every_scale(case, scale):
    fit, check = SMALL[case]

    def quiet(c):
        # Too few rows for these fits to converge: a ConvergenceWarning is expected,
        # any other error is a fault.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ConvergenceWarning)
            return fit(c)
    unit = bounded(lambda: quiet(1.0))
    scaled = bounded(lambda: quiet(scale))
    assert scaled.converged == unit.converged
    check(unit, scaled, scale)
