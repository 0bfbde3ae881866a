"""The results object: the relations between its statistics, the summary, and names
kept from the input."""
import numpy as np
import pytest
from scipy import stats

from tavkit import QuantReg, simulate
from tavkit._data import Names, as_matrix, as_vector
from tavkit._groups import group_codes, runs
from tavkit.results import EstimationResults


def make(params, cov, names=("a", "b"), pandas=False, df=None, converged=True):
    return EstimationResults(model=None, title="Model", params=params, cov=cov,
                             names=Names(names, "y", pandas), nobs=10, converged=converged,
                             iterations=3, objective=1.5, objective_name="criterion",
                             cov_type="test", info={"Extra": "value"}, df=df)


def test_statistics_follow_from_params_and_covariance():
    cov = np.array([[4.0, 1.0], [1.0, 0.25]])
    r = make([2.0, -1.0], cov)
    np.testing.assert_array_equal(r.bse, [2.0, 0.5])
    np.testing.assert_array_equal(r.tvalues, [1.0, -2.0])
    np.testing.assert_allclose(r.pvalues, 2 * stats.norm.sf([1.0, 2.0]))
    for alpha in (0.05, 0.1, 0.5):
        ci = r.conf_int(alpha)
        q = stats.norm.ppf(1 - alpha / 2)
        np.testing.assert_allclose(ci, np.column_stack(([2 - 2 * q, -1 - 0.5 * q],
                                                        [2 + 2 * q, -1 + 0.5 * q])))
    assert r.cov_params() is not r.cov_params()
    np.testing.assert_array_equal(r.cov_params(), cov)


def test_student_t_reference_changes_p_values_intervals_and_the_header():
    cov = np.array([[4.0, 1.0], [1.0, 0.25]])
    normal, t = make([2.0, -1.0], cov), make([2.0, -1.0], cov, df=9)
    np.testing.assert_array_equal(t.tvalues, normal.tvalues)
    np.testing.assert_allclose(t.pvalues, 2 * stats.t.sf([1.0, 2.0], 9), rtol=1e-14)
    q = stats.t.ppf(0.95, 9)
    np.testing.assert_allclose(t.conf_int(0.1)[:, 1], [2 + 2 * q, -1 + 0.5 * q], rtol=1e-14)
    assert np.all(t.pvalues > normal.pvalues)
    text, plain = str(t), str(normal)
    assert "Student t, 9 df" in text and "P>|t|" in text and "P>|z|" not in text
    assert "Reference:" in plain and "normal" in plain and "P>|z|" in plain
    with pytest.raises(ValueError, match="'df' must be a positive number"):
        make([1.0, 1.0], cov, df=0)
    with pytest.raises(ValueError, match="'alpha' must lie strictly between 0 and 1"):
        normal.conf_int(1.5)


@pytest.mark.parametrize("params,variances", [
    ([np.inf, -np.inf], [1.0, 1.0]),
    ([np.nan, 1.0], [np.nan, 0.0]),
    ([1.2345678e300, -9.87654321e250], [1e-300, 1e-290]),
    ([-123456.789, 1e-12], [1e-20, 1e30]),
])
def test_summary_columns_stay_apart_for_extreme_values(params, variances):
    r = make(params, np.diag(variances), names=("first", "second"))
    rows = [ln for ln in str(r).splitlines() if ln.startswith(("first", "second"))]
    assert len(rows) == 2
    for row in rows:
        assert len(row.split()) == 7, row


def test_long_details_do_not_run_into_the_other_column():
    r = EstimationResults(model=None, title="Model", params=[1.0], cov=[[1.0]], nobs=5,
                          converged=True, iterations=1, objective=0.5,
                          objective_name="a criterion with a long description",
                          cov_type="clustered by a long list of things", info={})
    row = next(ln for ln in str(r).splitlines() if ln.startswith("Criterion:"))
    assert row == ("Criterion: a criterion with a long description  "
                   "Covariance: clustered by a long list of things")


def test_model_and_title_are_kept_apart():
    d = simulate.linear(n=60, seed=70)
    model = QuantReg(d.y, d.X, q=0.25)
    res = model.fit()
    assert res.model is model
    assert str(res).splitlines()[0].strip() == res.title == "QuantReg: regression quantile q = 0.25"
    assert res.title in repr(res)


def test_summary_lists_every_coefficient_and_the_fit_details():
    r = make([2.0, -1.0], np.diag([4.0, 0.25]), names=("wage", "a_long_column_name"))
    text = str(r)
    assert text == str(r.summary())
    for word in ("Model", "wage", "a_long_column_name", "Converged:", "yes", "Extra:",
                 "value", "criterion", "[0.025", "0.975]"):
        assert word in text
    row = next(ln for ln in text.splitlines() if ln.startswith("wage"))
    assert row.split()[1:3] == ["2.0000", "2.0000"]


@pytest.mark.parametrize("df", [None, 9])
def test_a_fit_that_did_not_converge_says_so_first_and_holds_back_its_inference(df):
    # The same numbers with converged False: the note comes right after the title, the
    # rows keep coef and std err but not z, p or the interval, and the attributes are
    # those of the converged twin.
    cov = np.diag([4.0, 0.25])
    good, bad = make([2.0, -1.0], cov, df=df), make([2.0, -1.0], cov, df=df,
                                                      converged=False)
    lines = str(bad).splitlines()
    assert lines[1].startswith("NOT CONVERGED") and "NOT CONVERGED" not in str(good)
    rows = {ln.split()[0]: ln.split()[1:] for ln in lines if ln.startswith(("a ", "b "))}
    assert rows == {"a": ["2.0000", "2.0000", "--", "--", "--", "--"],
                    "b": ["-1.0000", "0.5000", "--", "--", "--", "--"]}
    assert "--" not in "".join(ln for ln in str(good).splitlines()
                               if ln.startswith(("a ", "b ")))
    for what in ("params", "bse", "tvalues", "pvalues"):
        np.testing.assert_array_equal(getattr(bad, what), getattr(good, what))
    np.testing.assert_array_equal(bad.conf_int(), good.conf_int())


def test_negative_variance_gives_a_missing_standard_error():
    r = make([1.0, 1.0], np.diag([-1.0, 1.0]))
    assert np.isnan(r.bse[0]) and r.bse[1] == 1.0


def test_input_wrapper_converts_and_checks():
    v, name, pandas = as_vector([1, 2, 3], "y")
    assert v.dtype == np.float64 and name == "y" and not pandas
    m, names, _ = as_matrix(np.arange(6).reshape(3, 2)[:, ::-1], "X")
    assert m.flags.c_contiguous and names == ["x1", "x2"]
    m, names, _ = as_matrix([1.0, 2.0], "X")
    assert m.shape == (2, 1)
    with pytest.raises(ValueError, match="'X' must be a matrix"):
        as_matrix(np.ones((2, 2, 2)), "X")
    with pytest.raises(ValueError, match="'X' has no columns"):
        as_matrix(np.ones((2, 0)), "X")
    rec = np.rec.fromarrays([np.array([1.0, 2.0, 3.0]), np.array([4, 5, 6])],
                            names=["price", "age"])
    m, names, pandas = as_matrix(rec, "X")
    assert names == ["price", "age"] and not pandas
    np.testing.assert_array_equal(m, [[1, 4], [2, 5], [3, 6]])


def test_group_codes_accept_any_ids_and_runs_sort_stably():
    codes, labels = group_codes(np.array(["b", "a", "b", "c", "a"]))
    assert labels.tolist() == ["a", "b", "c"] and codes.tolist() == [1, 0, 1, 2, 0]
    codes, labels = group_codes(np.array([3, "x", 3], dtype=object))
    assert codes.tolist() == [0, 1, 0]
    order, spans = runs(np.array([1, 0, 1, 2, 0]))
    assert order.tolist() == [1, 4, 0, 2, 3]
    assert spans.tolist() == [[0, 2], [2, 4], [4, 5]]


def test_pandas_input_keeps_the_column_names():
    pd = pytest.importorskip("pandas")
    d = simulate.linear(n=200, seed=71)
    X = pd.DataFrame(d.X, columns=["const", "price", "income"])
    res = QuantReg(pd.Series(d.y, name="demand"), X).fit()
    assert list(res.params.index) == ["const", "price", "income"]
    assert list(res.cov_params().columns) == ["const", "price", "income"]
    for table in (res.bse, res.tvalues, res.pvalues):
        assert list(table.index) == ["const", "price", "income"]
    ci = res.conf_int(0.1)
    assert list(ci.index) == ["const", "price", "income"]
    assert list(ci.columns) == [0.05, 0.95]
    np.testing.assert_array_equal(ci.to_numpy()[:, 0] < res.params.to_numpy(), True)
    assert "income" in str(res.summary())


class _Columns:
    """The parts of a data frame's interface the input wrapper reads."""

    def __init__(self, values, columns):
        self._v, self.columns, self.index = values, columns, range(len(values))
        self.shape = values.shape

    def to_numpy(self):
        return self._v


class _Column:
    def __init__(self, values, name):
        self._v, self.name, self.index = values, name, range(len(values))

    def to_numpy(self):
        return self._v


def test_named_columns_reach_the_summary_without_pandas():
    d = simulate.linear(n=200, seed=72)
    res = QuantReg(_Column(d.y, "demand"), _Columns(d.X, ["const", "price", "income"])).fit()
    assert res.exog_names == ["const", "price", "income"]
    table = str(res.summary())
    for name in ("const", "price", "income"):
        assert any(line.startswith(name) for line in table.splitlines())


def _models():
    from tavkit import CLAD, ConditionalLogit, PairwiseCensored, PanelCensored
    d = simulate.censored_cross_section(n=50, seed=1)
    p = simulate.censored_panel(n_units=20, periods=3, seed=1)
    b = simulate.binary_panel(n_groups=30, seed=1)
    return {
        "panel-ls": PanelCensored(p.y, p.X, p.groups, loss="ls"),
        "panel-lad": PanelCensored(p.y, p.X, p.groups, loss="lad"),
        "pairwise-ls": PairwiseCensored(d.y, d.X[:, 1:], loss="ls"),
        "pairwise-lad": PairwiseCensored(d.y, d.X[:, 1:], loss="lad"),
        "clogit": ConditionalLogit(b.y, b.X, b.groups),
        "clad": CLAD(d.y, d.X),
    }


@pytest.mark.parametrize("options,match", [
    ({"start": [1.0]}, "'start' must hold 2 values"),
    ({"start": [np.nan, 0.0]}, "'start' must be finite"),
    ({"start": ["a", "b"]}, "'start' must be numeric"),
    ({"max_iter": 0}, "'max_iter' must be a positive integer"),
    ({"max_iter": 2.5}, "'max_iter' must be a positive integer"),
])
def test_fit_options_are_checked_by_every_estimator(options, match):
    for name, model in _models().items():
        if name == "clad" and "start" in options:
            continue
        with pytest.raises((ValueError, TypeError), match=match):
            model.fit(**options)
