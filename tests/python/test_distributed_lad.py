"""The LAD fits on a Dask cluster (CLAD, PanelCensored with loss "lad", QuantReg)
against the single-machine fits on the same data.

The LAD solutions are vertices: where the optimum is unique both fits reach the same
one, so the estimates agree to rounding (1e-10 relative) and the objectives, sums in
another order, to 1e-9."""
import numpy as np
import pytest

import tavkit
from tavkit import simulate

from conftest import fit_or_lost, kill_on_gather

pytestmark = pytest.mark.filterwarnings(
    "ignore:make_current is deprecated:DeprecationWarning")

RTOL = 1e-10


def _censored(n=800, seed=5):
    c = simulate.censored_cross_section(n=n, beta=(0.5, 1.0, -1.0), censored=0.3,
                                        seed=seed)
    return c.y, c.X


def _panel(n=120, seed=3):
    p = simulate.censored_panel(n_units=n, periods=4, beta=(1.0, -0.5), censored=0.4,
                                seed=seed)
    order = np.random.default_rng(seed).permutation(len(p.y))
    return p.y[order], p.X[order], p.groups[order]


def _with_empty_partitions(frame, cuts):
    """A dask frame whose partitions are the row ranges between ``cuts`` (some empty)."""
    import dask.dataframe as dd
    from dask import delayed

    pieces = [delayed(frame.iloc[a:b].copy)() for a, b in zip(cuts[:-1], cuts[1:])]
    return dd.from_delayed(pieces, meta=frame.iloc[:0])


def _same(dist, single):
    np.testing.assert_allclose(dist.params, single.params, rtol=RTOL, atol=0)
    np.testing.assert_allclose(dist.bse, single.bse, rtol=RTOL, atol=0)
    np.testing.assert_allclose(dist.objective, single.objective, rtol=1e-9)
    assert (dist.nobs, dist.converged, dist.cov_type, dist.df) == (
        single.nobs, single.converged, single.cov_type, single.df)
    assert type(dist) is type(single)


@pytest.mark.parametrize("start", [None, [0.4, 1.1, -0.9]])
@pytest.mark.parametrize("npartitions", [2, 5])
def test_distributed_clad_is_the_single_machine_fit(client, start, npartitions):
    from tavkit import distributed as tkd

    y, X = _censored()
    single = tavkit.CLAD(y, X).fit(start=start)
    dist = tkd.CLAD(y, X, client=client, npartitions=npartitions).fit(start=start)
    _same(dist, single)
    assert (dist.selected, dist.start, dist.cycle) == \
        (single.selected, single.start, single.cycle)
    np.testing.assert_array_equal(dist.selected_rows, single.selected_rows)
    assert dist.info["Censored"] == single.info["Censored"]


def test_distributed_clad_reads_a_frame_with_empty_partitions(client):
    import pandas as pd
    from tavkit import distributed as tkd

    y, X = _censored(n=500, seed=8)
    frame = pd.DataFrame({"y": y, "one": X[:, 0], "a": X[:, 1], "b": X[:, 2]})
    data = _with_empty_partitions(frame, [0, 0, 180, 180, 181, 500])
    single = tavkit.CLAD(frame.y, frame[["one", "a", "b"]]).fit()
    dist = tkd.CLAD("y", ["one", "a", "b"], data=data, client=client).fit()
    _same(dist, single)
    assert dist.exog_names == ["one", "a", "b"] and dist.info["Partitions"] == 5


@pytest.mark.parametrize("cov_type", ["cluster", "robust"])
@pytest.mark.parametrize("npartitions", [2, 5])
def test_distributed_lad_panel_is_the_single_machine_fit(client, cov_type, npartitions):
    from tavkit import distributed as tkd

    y, X, g = _panel()
    single = tavkit.PanelCensored(y, X, g, loss="lad").fit(cov_type=cov_type)
    dist = tkd.PanelCensored(y, X, g, loss="lad", client=client,
                             npartitions=npartitions).fit(cov_type=cov_type)
    _same(dist, single)
    assert dist.iterations == single.iterations and dist.n_groups == single.n_groups
    np.testing.assert_allclose(dist.steps, single.steps, rtol=RTOL)
    np.testing.assert_allclose(dist.hessian, single.hessian, rtol=1e-9,
                               atol=1e-12 * np.max(np.abs(single.hessian)))


def test_distributed_lad_panel_with_partitions_without_pairs(client):
    from tavkit import distributed as tkd

    # 40 units of 4 rows and 300 single rows in 30 partitions: some partitions hold
    # no pair at all, others only pairs of two censored outcomes.
    p = simulate.censored_panel(n_units=40, periods=4, beta=(1.0, -0.5), seed=11)
    rng = np.random.default_rng(11)
    y = np.concatenate((p.y, rng.uniform(0, 2, 300), np.zeros(8)))
    X = np.vstack((p.X, rng.standard_normal((308, 2))))
    g = np.concatenate((p.groups, 1000 + np.arange(300), 2000 + np.arange(8) // 2))
    single = tavkit.PanelCensored(y, X, g, loss="lad").fit()
    model = tkd.PanelCensored(y, X, g, loss="lad", client=client, npartitions=30)
    assert model._npairs.count(0) >= 5
    _same(model.fit(), single)


class _NoWork:
    """A client that refuses every piece of work: what reaches it was sent too early."""

    def scheduler_info(self):
        return {"workers": {"a": {}, "b": {}}}

    def __getattr__(self, name):
        raise AssertionError(f"work sent to the cluster ({name})")


@pytest.mark.parametrize("build, message", [
    (lambda tkd, c, y, X: tkd.CLAD(y - 1.0, X, client=c, npartitions=2), "non-negative"),
    (lambda tkd, c, y, X: tkd.CLAD(y[:-1], X, client=c, npartitions=2), "'X'"),
    (lambda tkd, c, y, X: tkd.CLAD(y, X, client=c, npartitions=0), "'npartitions'"),
    (lambda tkd, c, y, X: tkd.QuantReg(y, X, 0.0, client=c, npartitions=2), "^q must"),
    (lambda tkd, c, y, X: tkd.PanelCensored(y, X[:, 1:], X[:, 0], client=c,
                                            loss="median", npartitions=2), "^loss must"),
])
def test_bad_input_is_refused_before_any_work_is_sent(build, message):
    from tavkit import distributed as tkd

    y, X = _censored(n=50)
    with pytest.raises(ValueError, match=message):
        build(tkd, _NoWork(), y, X)


@pytest.mark.parametrize("model, options, message", [
    ("clad", {"start": [1.0]}, "'start'"),
    ("clad", {"max_iter": 0}, "'max_iter'"),
    ("clad", {"cov_type": "iid"}, "cov_type"),
    ("panel", {"start": [1.0, 2.0, 3.0]}, "'start'"),
    ("panel", {"cov_type": "model"}, "cov_type"),
])
def test_bad_fit_options_are_refused_before_any_work_is_sent(client, model, options,
                                                             message):
    from tavkit import distributed as tkd

    if model == "clad":
        fitted = tkd.CLAD(*_censored(n=100), client=client, npartitions=2)
    else:
        fitted = tkd.PanelCensored(*_panel(n=30), loss="lad", client=client,
                                   npartitions=2)
    fitted.client = _NoWork()
    with pytest.raises(ValueError, match=message):
        fitted.fit(**options)


def test_a_frame_with_a_negative_outcome_is_refused(client):
    import pandas as pd
    from tavkit import distributed as tkd

    frame = pd.DataFrame({"y": [1.0, -2.0, 3.0], "x": [0.0, 1.0, 2.0]})
    with pytest.raises(ValueError, match="non-negative"):
        tkd.CLAD("y", ["x"], data=frame, client=client, npartitions=2)


@pytest.mark.parametrize("n, parts", [(60, 2), (60, 5), (20_000, 3), (20_000, 8)])
def test_distributed_quantreg_with_and_without_the_subsample(client, n, parts):
    from tavkit import distributed as tkd

    # 60 rows: the interior-point iteration over all rows. 20,000 rows, k = 4: the
    # reduced solve, which gathers about ((k + 1) n)^(2/3) = 2,200 rows of a subsample
    # drawn on the workers, then those of the band it finds.
    rng = np.random.default_rng(4)
    X = np.column_stack([np.ones(n), rng.normal(size=(n, 3))])
    y = X @ [1.0, 2.0, -1.0, 0.5] + rng.standard_t(3, n)
    single = tavkit.QuantReg(y, X, 0.3).fit(solver="interior")
    simplex = tavkit.QuantReg(y, X, 0.3).fit(solver="simplex")
    dist = tkd.QuantReg(y, X, 0.3, client=client, npartitions=parts).fit()
    assert dist.converged and dist.exit_code == 2
    np.testing.assert_allclose(dist.params, simplex.params, rtol=RTOL, atol=0)
    np.testing.assert_allclose(dist.bse, single.bse, rtol=RTOL, atol=0)
    np.testing.assert_allclose(dist.objective, simplex.objective, rtol=1e-9)


@pytest.fixture(scope="module")
def csv_parts(tmp_path_factory):
    """Censored outcomes of a cross-section and of a panel, in one file and in three
    files cut inside units."""
    import pandas as pd

    d = tmp_path_factory.mktemp("ladparts")
    (y, X), (yp, Xp, g) = _censored(n=480, seed=6), _panel(n=120, seed=7)
    frame = pd.DataFrame({"y": y, "a": X[:, 1], "b": X[:, 2], "w": yp, "c": Xp[:, 0],
                          "e": Xp[:, 1], "unit": g})
    frame.to_csv(d / "all.csv", index=False)
    for i, (lo, hi) in enumerate([(0, 101), (101, 250), (250, len(y))]):
        frame.iloc[lo:hi].to_csv(d / f"part-{i}.csv", index=False)
    return d


@pytest.mark.parametrize("options", [
    ["quantreg", "--y", "y", "--x", "a,b", "--intercept", "--q", "0.4"],
    ["quantreg", "--y", "y", "--x", "a,b", "--intercept", "--cov-type", "iid"],
    ["clad", "--y", "y", "--x", "a,b", "--intercept"],
    ["panel", "--y", "w", "--x", "c,e", "--group", "unit", "--loss", "lad"],
])
def test_the_command_line_fits_the_lad_models_on_local_workers(csv_parts, capsys,
                                                                options):
    from tavkit import cli

    assert cli.main(["fit", *options, "--data", str(csv_parts / "all.csv")]) == 0
    single = capsys.readouterr().out
    assert cli.main(["fit", *options, "--data", str(csv_parts / "part-*.csv"),
                     "--workers", "2"]) == 0
    dist = capsys.readouterr().out

    def table(text):
        return [line for line in text.splitlines()
                if line.startswith(("const ", "a ", "b ", "c ", "e "))]

    assert table(dist) == table(single) and len(table(single)) in (2, 3)
    assert "Partitions:" in dist


@pytest.mark.parametrize("model", ["clad", "panel"])
def test_a_worker_killed_mid_lad_fit_gives_the_fit_or_a_clear_error(model, fresh_client):
    from tavkit import distributed as tkd

    # The selected rows, the pair problems and the subsample's band are futures made
    # from the partitions, never changed in place: a lost one is recomputed from them.
    if model == "clad":
        data = _censored(n=600, seed=9)
        single = tavkit.CLAD(*data).fit()
        fitted = tkd.CLAD(*data, client=fresh_client, npartitions=4)
    else:
        data = _panel(n=150, seed=9)
        single = tavkit.PanelCensored(*data, loss="lad").fit()
        fitted = tkd.PanelCensored(*data, loss="lad", client=fresh_client, npartitions=4)
    calls = kill_on_gather(fitted, fresh_client, 6)
    res = fit_or_lost(fitted)
    if res is not None:
        _same(res, single)
    assert calls[0] > 6


def _exact_line(n=300, seed=12, offset=0.0):
    # Outcomes on a plane (censored at zero below it with an offset): an exact fit.
    rng = np.random.default_rng(seed)
    X = np.column_stack([np.ones(n), rng.normal(size=(n, 2))])
    y = X @ [3.0 + offset, 1.0, -0.5]
    return (np.maximum(y, 0.0) if offset else y), X


def _exact_panel(n=60, seed=13):
    p = simulate.censored_panel(n_units=n, periods=4, beta=(1.0, -0.5), seed=seed)
    # Outcomes without errors: every uncensored pair difference is fitted exactly.
    effects = np.repeat(np.random.default_rng(seed).normal(2.0, 1.0, n), 4)
    return np.maximum(0.0, effects + p.X @ [1.0, -0.5]), p.X, p.groups


@pytest.mark.parametrize("name, make, options, fit, message", [
    ("QuantReg", _exact_line, {"q": 0.5}, {}, "exact to rounding"),
    ("CLAD", lambda: _exact_line(offset=-2.5), {}, {}, "exact to rounding"),
    ("CLAD", lambda: _censored(n=400, seed=14), {}, {"max_iter": 1}, "max_iter = 1"),
    ("PanelCensored", _exact_panel, {"loss": "lad"}, {}, "not-a-number"),
    ("PanelCensored", _exact_panel, {"loss": "ls"}, {}, "exact to rounding"),
])
def test_fits_without_a_sound_variance_say_so_as_on_one_machine(
        client, name, make, options, fit, message):
    from tavkit import distributed as tkd
    from tavkit.exceptions import ConvergenceWarning

    args = make()
    single_fit = dict(fit, solver="interior") if name == "QuantReg" else fit
    with pytest.warns(ConvergenceWarning, match=message):
        single = getattr(tavkit, name)(*args, **options).fit(**single_fit)
    with pytest.warns(ConvergenceWarning, match=message):
        dist = getattr(tkd, name)(*args, client=client, npartitions=3, **options).fit(
            **fit)
    assert dist.converged == single.converged
    np.testing.assert_array_equal(np.isnan(dist.bse), np.isnan(single.bse))
    np.testing.assert_allclose(dist.params, single.params, rtol=1e-9,
                               atol=1e-12 * np.max(np.abs(single.params)))
