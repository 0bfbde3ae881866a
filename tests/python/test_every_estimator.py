"""Rules every estimator keeps, checked over one table of models: rescaling y or a
regressor rescales the estimates as the model says, collinear regressors are refused
naming the column, the caller's arrays are never modified, a fit cut short says so, and
the covariance is named in the shared vocabulary. A new estimator is one row of
``MODELS``."""
import warnings
from dataclasses import dataclass, field
from typing import Callable, Optional

import numpy as np
import pytest

from conftest import rescaled
from tavkit import (
    CLAD, AverageDerivative, ConditionalLogit, KernelRegression, KernelWeightedCensored,
    MaximumScore, PairwiseCensored, PairwiseLogit, PairwiseTruncated, PanelCensored,
    PanelTruncated, ProductLimit, QuantReg, RankCorrelation, SymmetricallyTrimmed, simulate)
from tavkit._covariance import COV_TYPES
from tavkit.exceptions import ConvergenceWarning, SeparationWarning, TavkitWarning


def _sample(simulator, keys=(), slopes=False, **kwargs):
    """A data maker: (y, X, the other inputs by name) of one simulated sample, X without
    its intercept column for the models that difference it away."""
    def data():
        d = simulator(**kwargs)
        X = np.ascontiguousarray(d.X[:, 1:]) if slopes else d.X
        return d.y, X, {key: getattr(d, key) for key in keys}
    return data


_cross = _sample(simulate.censored_cross_section, n=300, seed=3)
_cross_slopes = _sample(simulate.censored_cross_section, slopes=True, n=300, seed=3)
_panel = _sample(simulate.censored_panel, ("groups",), n_units=120, periods=4, seed=4)
_binary_panel = _sample(simulate.binary_panel, ("groups",), n_groups=120, periods=4, seed=5)
_truncated = _sample(simulate.truncated_cross_section, n=250, seed=6)
_truncated_panel = _sample(simulate.truncated_panel, ("groups",), n_units=120, periods=3,
                           seed=7)
_linear = _sample(simulate.linear, n=300, seed=2)
_linear_slopes = _sample(simulate.linear, slopes=True, n=250, seed=8)
_choice = _sample(simulate.binary_choice, n=300, seed=9)
_partly_binary = _sample(simulate.partially_linear_binary, ("z",), n=300, seed=10)
_partly_censored = _sample(simulate.partially_linear_censored, ("z",), n=300, seed=11)


def _each_column(c, k, col):
    # The usual rule: the scaled regressor's coefficient changes by 1/c.
    f = np.ones(k)
    f[col] = 1.0 / c
    return f


def _density_weighted(c, k, col):
    # The density of x falls by 1/c with it and the bandwidth follows its spread: every
    # density-weighted derivative changes by 1/c, the scaled column's once more.
    f = np.full(k, 1.0 / c)
    f[col] /= c
    return f


ROBUST = {"robust": "robust"}
CLUSTER = {"cluster": "cluster", "robust": "robust"}


@dataclass
class Model:
    data: Callable
    fit: Callable  # (y, X, **extra, **fit options) -> results
    y_power: Optional[float] = 1.0  # coefficients scale as c**y_power; None: y fixed
    x_rule: Callable = _each_column
    scales: tuple = (1e-9, 1e9)
    iterative: bool = True  # takes max_iter and must say when it is cut short
    offers: dict = field(default_factory=lambda: ROBUST)  # cov_type -> its label's name


MODELS = {
    "quantreg": Model(_linear, lambda y, X, **kw: QuantReg(y, X, q=0.3).fit(**kw),
                      iterative=False, offers={"robust": "robust", "iid": "iid"}),
    # A line search certifies the end point of any run as a local minimum.
    "clad": Model(_cross, lambda y, X, **kw: CLAD(y, X).fit(**kw), iterative=False),
    "pairwise-ls": Model(_cross_slopes,
                         lambda y, X, **kw: PairwiseCensored(y, X, loss="ls").fit(**kw)),
    "pairwise-lad": Model(_cross_slopes,
                          lambda y, X, **kw: PairwiseCensored(y, X, loss="lad").fit(**kw)),
    "panel-ls": Model(_panel, lambda y, X, groups, **kw:
                      PanelCensored(y, X, groups, loss="ls").fit(**kw), offers=CLUSTER),
    "panel-lad": Model(_panel, lambda y, X, groups, **kw:
                       PanelCensored(y, X, groups, loss="lad").fit(**kw), offers=CLUSTER),
    # Groups are the independent units here: "robust" is the clustered form.
    "clogit": Model(_binary_panel, lambda y, X, groups, **kw:
                    ConditionalLogit(y, X, groups).fit(**kw), y_power=None,
                    offers={"model": "model", "cluster": "cluster", "robust": "cluster"}),
    "truncated-ls": Model(_truncated, lambda y, X, **kw:
                          PairwiseTruncated(y, X, loss="ls").fit(**kw)),
    "truncated-lad": Model(_truncated, lambda y, X, **kw:
                           PairwiseTruncated(y, X, loss="lad").fit(**kw)),
    "panel-truncated": Model(_truncated_panel, lambda y, X, groups, **kw:
                             PanelTruncated(y, X, groups).fit(**kw), offers=CLUSTER),
    "stls": Model(_cross, lambda y, X, **kw: SymmetricallyTrimmed(y, X).fit(**kw)),
    # Normalised by the first coefficient and depending on y only through its order.
    "rankcorr": Model(_linear_slopes, lambda y, X, **kw: RankCorrelation(y, X).fit(**kw),
                      y_power=0.0),
    # A search over directions: exact powers of two keep the scaled data bit for bit.
    "maxscore": Model(_choice, lambda y, X, **kw: MaximumScore(y, X).fit(subsamples=20, **kw),
                      y_power=None, scales=(2.0 ** -30, 2.0 ** 30), iterative=False,
                      offers={"subsampling": "subsampling"}),
    "pairlogit": Model(_partly_binary, lambda y, X, z, **kw:
                       PairwiseLogit(y, X, z, bandwidth=0.3).fit(**kw), y_power=None),
    "kwcensored-ls": Model(_partly_censored, lambda y, X, z, **kw:
                           KernelWeightedCensored(y, X, z, 0.3, loss="ls").fit(**kw)),
    "kwcensored-lad": Model(_partly_censored, lambda y, X, z, **kw:
                            KernelWeightedCensored(y, X, z, 0.3, loss="lad").fit(**kw)),
    "adderiv": Model(_linear_slopes, lambda y, X, **kw: AverageDerivative(y, X).fit(**kw),
                     x_rule=_density_weighted, iterative=False),
}


def _quiet(fit, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", TavkitWarning)
        return fit(*args, **kwargs)


def _scale_cases():
    for name, m in MODELS.items():
        for what in (["y"] if m.y_power is not None else []) + ["x2"]:
            for c in m.scales:
                yield pytest.param(name, what, c, id=f"{name}-{what}-{c:g}")


@pytest.mark.parametrize("name, what, c", list(_scale_cases()))
def test_rescaling_y_or_a_regressor_rescales_the_estimates(name, what, c):
    m = MODELS[name]
    y, X, extra = m.data()
    base = _quiet(m.fit, y, X, **extra)
    ys, Xs, _ = rescaled(y, X, what, c)
    res = _quiet(m.fit, ys, Xs, **extra)
    k = X.shape[1]
    factor = np.full(k, c ** m.y_power) if what == "y" else m.x_rule(c, k, 1)
    assert res.converged == base.converged
    np.testing.assert_allclose(np.asarray(res.params), np.asarray(base.params) * factor,
                               rtol=1e-7, atol=0)
    np.testing.assert_allclose(np.asarray(res.bse), np.asarray(base.bse) * factor,
                               rtol=1e-5, atol=0)


@pytest.mark.parametrize("name", list(MODELS))
def test_collinear_regressors_are_refused_naming_the_column(name):
    m = MODELS[name]
    y, X, extra = m.data()
    k = X.shape[1]
    # A multiple of the first column plus rounding-sized noise, in other units: the
    # decision must not depend on the column's size.
    noise = 1e-13 * np.random.default_rng(0).standard_normal(len(y))
    bad = np.column_stack((X, (3.0 * X[:, -1] + noise) * 1e20))
    with pytest.raises(ValueError, match=f"x{k + 1} collinear"):
        m.fit(y, bad, **extra)


@pytest.mark.parametrize("name", list(MODELS))
def test_the_callers_arrays_are_left_as_they_were(name):
    m = MODELS[name]
    y, X, extra = m.data()
    # C-contiguous float64 arrays: the front door passes them through without a copy,
    # so any work in place on the model's arrays would show here.
    inputs = (y, X, *extra.values())
    assert all(a.flags.c_contiguous and a.dtype == np.float64 for a in (y, X))
    kept = [a.copy() for a in inputs]
    _quiet(m.fit, y, X, **extra)
    for before, after in zip(kept, inputs):
        np.testing.assert_array_equal(after, before)


@pytest.mark.parametrize("name", list(MODELS))
def test_pandas_inputs_are_matched_by_index_or_refused(name):
    pd = pytest.importorskip("pandas")
    m = MODELS[name]
    y, X, extra = m.data()
    idx = np.arange(len(y))
    Xd = pd.DataFrame(X, index=idx, columns=[f"x{j + 1}" for j in range(X.shape[1])])
    # y in another row order would be matched by position: a silently wrong fit.
    with pytest.raises(ValueError, match="indexes of 'y' and 'X' differ"):
        m.fit(pd.Series(y, index=idx[::-1]), Xd, **extra)
    # The same for the model's other per-row inputs (groups, z).
    for key, v in extra.items():
        moved = dict(extra, **{key: pd.Series(v, index=idx[::-1])})
        with pytest.raises(ValueError, match=f"indexes of 'y' and '{key}' differ"):
            m.fit(pd.Series(y, index=idx), Xd, **moved)
    # Equal indexes give the fit of the arrays.
    res = _quiet(m.fit, pd.Series(y, index=idx), Xd, **extra)
    np.testing.assert_array_equal(np.asarray(res.params),
                                  np.asarray(_quiet(m.fit, y, X, **extra).params))


@pytest.mark.parametrize("make", [
    lambda x, y, e: KernelRegression(y, x, bandwidth=[0.5]).fit(),
    lambda x, y, e: ProductLimit(np.abs(y) + 0.1, e).fit(),
], ids=["kernel-regression", "product-limit"])
def test_the_nonparametric_fits_leave_and_align_their_inputs(make):
    pd = pytest.importorskip("pandas")
    rng = np.random.default_rng(12)
    x = rng.standard_normal((80, 1))
    y = np.sin(x[:, 0]) + 0.3 * rng.standard_normal(80)
    e = (rng.uniform(size=80) < 0.7).astype(float)
    kept = [a.copy() for a in (x, y, e)]
    make(x, y, e)
    for before, after in zip(kept, (x, y, e)):
        np.testing.assert_array_equal(after, before)
    idx = np.arange(80)
    with pytest.raises(ValueError, match="indexes of .* differ"):
        make(pd.DataFrame(x, index=idx), pd.Series(y, index=idx[::-1]),
             pd.Series(e, index=idx))


@pytest.mark.parametrize("name", [n for n, m in MODELS.items() if m.iterative])
def test_a_fit_cut_short_says_it_did_not_converge(name):
    m = MODELS[name]
    y, X, extra = m.data()
    with pytest.warns((ConvergenceWarning, SeparationWarning)):
        res = m.fit(y, X, max_iter=1, **extra)
    assert not res.converged


@pytest.mark.parametrize("name", list(MODELS))
def test_covariances_are_chosen_and_named_in_one_vocabulary(name):
    # Every fit takes cov_type, labels its result with the shared name of what it
    # computed, and refuses a shared name it does not offer rather than ignore it.
    m = MODELS[name]
    y, X, extra = m.data()
    for cov_type in sorted(set(COV_TYPES.values())):
        if cov_type in m.offers:
            res = _quiet(m.fit, y, X, cov_type=cov_type, **extra)
            assert res.cov_type.split()[0].rstrip(",") == m.offers[cov_type]
        else:
            with pytest.raises(ValueError, match="'cov_type' must be one of"):
                m.fit(y, X, cov_type=cov_type, **extra)
