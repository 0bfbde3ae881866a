"""Exact order statistics over the partitions of a Dask cluster, and the truncated
panel fit that needs one for its covariance."""
import types

import numpy as np
import pytest

pytestmark = pytest.mark.filterwarnings(
    "ignore:make_current is deprecated:DeprecationWarning")


def _held(client, pieces):
    """A stand-in for a model whose partitions are the given arrays."""
    futures = client.scatter([np.asarray(p, dtype=float) for p in pieces], hash=False)
    return types.SimpleNamespace(client=client, _parts=futures, _gather=client.gather)


def _bits(v):
    return np.asarray(v, dtype=np.float64).view(np.int64)


def _cut(x, sizes):
    return np.split(x, np.cumsum(sizes)[:-1])


_RNG = np.random.default_rng(11)
VALUES = {
    # Few distinct values: most ranks fall on a run of equal values.
    "ties": _cut(_RNG.integers(0, 7, 3000).astype(float), [1000, 700, 1300]),
    # Zeros of both signs among other values, and some empty partitions.
    "signed zeros": _cut(np.where(_RNG.random(2500) < 0.6, np.where(
        _RNG.random(2500) < 0.5, -0.0, 0.0), _RNG.standard_normal(2500)),
        [0, 900, 0, 1600, 0]),
    "all equal": _cut(np.full(1200, 2.5), [400, 0, 800]),
    "continuous": _cut(_RNG.standard_normal(4000) * 1e-300, [100, 2000, 1, 1899]),
    "infinities": _cut(np.concatenate((_RNG.standard_normal(500), [np.inf] * 7,
                                       [-np.inf] * 3)), [5, 505]),
    "one value": [np.zeros(0), np.array([-3.0]), np.zeros(0)],
}


@pytest.mark.parametrize("name", list(VALUES))
@pytest.mark.parametrize("gather, sample", [(None, None), (40, 4)])
def test_order_statistics_are_numpys_bit_for_bit(client, monkeypatch, name, gather,
                                                 sample):
    from tavkit import distributed as tkd

    # Small gather and sample sizes make every rank go through many narrowing rounds.
    if gather:
        monkeypatch.setattr(tkd, "ORDER_GATHER", gather)
        monkeypatch.setattr(tkd, "ORDER_SAMPLE", sample)
    pieces = VALUES[name]
    x = np.concatenate(pieces)
    n = len(x)
    ranks = sorted({0, n - 1, n // 2, (n - 1) // 2, *range(0, n, max(1, n // 37))})
    with tkd.Ordered(_held(client, pieces), np.asarray) as values:
        got = values.at(ranks)
        median = values.median()
        quart = values.quantile(np.array([0.25, 0.75, 0.0, 1.0, 0.1, 0.999]))
    stable = np.sort(x, kind="stable")
    np.testing.assert_array_equal(_bits(got), _bits(stable[ranks]))
    np.testing.assert_array_equal(got, [np.partition(x, r)[r] for r in ranks])
    with np.errstate(invalid="ignore"):
        expected = np.quantile(x, [0.25, 0.75, 0.0, 1.0, 0.1, 0.999])
    if name == "signed zeros":
        # np.partition does not keep the order of equal values: its zeros may carry
        # either sign.
        assert median == np.median(x)
        np.testing.assert_array_equal(quart, expected)
    else:
        assert _bits(median) == _bits(np.median(x))
        np.testing.assert_array_equal(_bits(quart), _bits(expected))


def test_order_statistics_of_random_layouts(client, monkeypatch):
    from tavkit import distributed as tkd

    # Random values (runs of ties, both zeros, wide ranges), random cuts into
    # partitions (some empty) and small samples and gathers: the brackets the samples
    # prove must hold every rank, whatever the layout.
    rng = np.random.default_rng(23)
    for trial in range(12):
        n = int(rng.integers(1, 3000))
        kind = trial % 3
        x = rng.integers(-3, 4, n).astype(float) if kind == 0 else \
            rng.standard_normal(n) * 10.0 ** rng.integers(-5, 5, n) if kind == 1 else \
            np.where(rng.random(n) < 0.5, np.where(rng.random(n) < 0.5, -0.0, 0.0),
                     np.round(rng.standard_normal(n), 1))
        cuts = np.sort(rng.integers(0, n + 1, int(rng.integers(0, 9))))
        monkeypatch.setattr(tkd, "ORDER_SAMPLE", int(rng.integers(2, 17)))
        monkeypatch.setattr(tkd, "ORDER_GATHER", int(rng.integers(1, 60)))
        ranks = rng.integers(0, n, 6)
        with tkd.Ordered(_held(client, np.split(x, cuts)), np.asarray) as values:
            got = values.at(ranks)
        np.testing.assert_array_equal(_bits(got), _bits(np.sort(x, kind="stable")[ranks]),
                                      err_msg=f"trial {trial}")


def test_order_statistics_put_not_a_number_last(client):
    from tavkit import distributed as tkd

    pieces = [np.array([3.0, np.nan, 1.0]), np.zeros(0), np.array([np.nan, 2.0])]
    x = np.concatenate(pieces)
    with tkd.Ordered(_held(client, pieces), np.asarray) as values:
        np.testing.assert_array_equal(values.at(range(5)), np.sort(x))
        assert np.isnan(values.median()) and np.isnan(values.quantile([0.5]))[0]
        with pytest.raises(ValueError, match="rank 5 lies outside the 5 values"):
            values.at([5])


def test_order_statistics_of_no_values_are_not_a_number(client):
    from tavkit import distributed as tkd

    with tkd.Ordered(_held(client, [np.zeros(0), np.zeros(0)]), np.asarray) as values:
        assert np.isnan(values.median()) and np.isnan(values.quantile([0.25]))[0]


def test_quantreg_errors_need_no_residuals_gathered(client, monkeypatch):
    import tavkit
    from tavkit import distributed as tkd

    rng = np.random.default_rng(5)
    X = np.column_stack((np.ones(900), rng.standard_normal((900, 2))))
    y = X @ [1.0, 2.0, -1.0] + rng.standard_t(3, 900)
    single = tavkit.QuantReg(y, X, 0.3).fit(solver="interior")
    # Nothing gathered for the bandwidth's quartiles: they are narrowed over the
    # partitions in many rounds here, and only the results' residuals are left out.
    monkeypatch.setattr(tkd, "RESIDUAL_ROWS", 0)
    monkeypatch.setattr(tkd, "ORDER_GATHER", 30)
    monkeypatch.setattr(tkd, "ORDER_SAMPLE", 8)
    dist = tkd.QuantReg(y, X, 0.3, client=client, npartitions=4).fit()
    assert dist.resid is None and dist.converged
    # The quartiles are exact; the standard deviation's sums run in another order.
    np.testing.assert_allclose(dist.bandwidth, single.bandwidth, rtol=1e-12)
    np.testing.assert_allclose(dist.bse, single.bse, rtol=1e-10)


def _truncated(seed=1, n=300):
    from tavkit import simulate

    p = simulate.truncated_panel(n_units=n, periods=3, seed=seed)
    # Shuffled rows: each partition of the input holds pieces of many groups until the
    # fit brings them together.
    order = np.random.default_rng(seed).permutation(len(p.y))
    return p.y[order], p.X[order], p.groups[order]


def _same_truncated_fit(dist, single):
    # The sums are the single-machine sums taken in another order (within each
    # partition, then across partitions), so the estimates agree to rounding; the
    # median behind the covariance's steps is exact.
    for name in ("params", "bse", "steps"):
        np.testing.assert_allclose(getattr(dist, name), getattr(single, name),
                                   rtol=1e-10, atol=0, err_msg=name)
    np.testing.assert_allclose(dist.objective, single.objective, rtol=1e-12)
    assert type(dist) is type(single)
    assert (dist.nobs, dist.n_groups, dist.dropped_groups, dist.middle_pairs,
            dist.converged, dist.iterations, dist.cov_type, dist.df) == (
        single.nobs, single.n_groups, single.dropped_groups, single.middle_pairs,
        single.converged, single.iterations, single.cov_type, single.df)


@pytest.mark.parametrize("loss, fit, npartitions", [
    ("ls", {}, 2),
    ("lad", {}, 7),
    ("lad", {"cov_type": "robust"}, 2),
    ("ls", {"small_sample": False, "start": [0.5, 0.0]}, 7),
])
def test_distributed_panel_truncated_is_the_single_machine_fit(client, loss, fit,
                                                               npartitions):
    import tavkit
    from tavkit import distributed as tkd

    y, X, g = _truncated()
    single = tavkit.PanelTruncated(y, X, g, loss=loss).fit(**fit)
    dist = tkd.PanelTruncated(y, X, g, loss=loss, client=client,
                              npartitions=npartitions).fit(**fit)
    _same_truncated_fit(dist, single)
    assert dist.info["Partitions"] == npartitions


@pytest.mark.parametrize("loss, message", [
    # The LS sandwich is rounding noise, refused by the floor summed over the
    # partitions as on one machine; the LAD pair signs are all zero.
    ("ls", "exact to rounding"),
    ("lad", "not-a-number"),
])
def test_an_exact_truncated_panel_leaves_no_standard_error_as_on_one_machine(
        client, loss, message):
    # Outcomes without errors (all above the truncation point): every pair difference is
    # fitted exactly.
    import tavkit
    from tavkit import distributed as tkd
    from tavkit.exceptions import ConvergenceWarning

    rng = np.random.default_rng(9)
    n = 80
    g = np.repeat(np.arange(n), 3)
    X = rng.normal(size=(3 * n, 2))
    y = rng.uniform(5.0, 9.0, n)[g] + X @ [1.0, -0.5]
    with pytest.warns(ConvergenceWarning, match=message):
        single = tavkit.PanelTruncated(y, X, g, loss=loss).fit()
    with pytest.warns(ConvergenceWarning, match=message):
        dist = tkd.PanelTruncated(y, X, g, loss=loss, client=client, npartitions=3).fit()
    assert np.all(np.isnan(single.bse)) and np.all(np.isnan(dist.bse))
    assert dist.converged == single.converged
    np.testing.assert_allclose(dist.params, single.params, rtol=1e-9)


def test_truncated_partitions_without_pairs_contribute_nothing(client):
    import pandas as pd
    import tavkit
    from tavkit import distributed as tkd

    # 40 units (some with pairs) and 300 one-row units in 16 partitions of a data
    # frame: several partitions hold no pair.
    y, X, g = _truncated(seed=4, n=40)
    rng = np.random.default_rng(4)
    frame = pd.DataFrame({"y": np.concatenate((y, rng.uniform(0.1, 2, 300))),
                          "a": np.concatenate((X[:, 0], rng.standard_normal(300))),
                          "b": np.concatenate((X[:, 1], rng.standard_normal(300))),
                          "unit": np.concatenate((g, 1000 + np.arange(300)))})
    single = tavkit.PanelTruncated(frame.y, frame[["a", "b"]], frame.unit).fit(
        cov_type="robust")
    model = tkd.PanelTruncated("y", ["a", "b"], "unit", data=frame, client=client,
                               npartitions=16)
    used = client.gather([client.submit(lambda q: q.ngroups, q) for q in model._parts])
    assert used.count(0) >= 2, used
    dist = model.fit(cov_type="robust")
    _same_truncated_fit(dist, single)
    assert dist.exog_names == ["a", "b"]


class _NoWork:
    """A client that refuses every task: input refused at the front door never gets
    one."""

    def scheduler_info(self):
        return {"workers": {"a": {}, "b": {}}}

    def _refuse(self, *args, **kwargs):
        raise AssertionError("work was sent to the cluster")

    submit = compute = gather = scatter = _refuse


@pytest.mark.parametrize("y, X, g, options, message", [
    ("zero y", None, None, {}, "'y' must be positive"),
    (None, "short X", None, {}, "'X'"),
    (None, None, None, {"loss": "huber"}, "^loss must"),
    (None, None, None, {"npartitions": 0}, "'npartitions'"),
    (None, None, "short groups", {}, "'groups'"),
])
def test_truncated_bad_input_is_refused_before_any_work_is_sent(y, X, g, options,
                                                                message):
    from tavkit import distributed as tkd

    y0, X0, g0 = _truncated(n=40)
    y = y0 if y is None else np.where(np.arange(len(y0)) == 3, 0.0, y0)
    X = X0 if X is None else X0[:-1]
    g = g0 if g is None else g0[:-1]
    with pytest.raises(ValueError, match=message):
        tkd.PanelTruncated(y, X, g, client=_NoWork(), **options)


@pytest.mark.parametrize("fit, message", [
    ({"cov_type": "iid"}, "cov_type"),
    ({"max_iter": 0}, "max_iter"),
    ({"start": [1.0]}, "start"),
])
def test_truncated_bad_fit_options_are_refused_before_any_evaluation(client, monkeypatch,
                                                                     fit, message):
    from tavkit import distributed as tkd

    y, X, g = _truncated(n=40)
    model = tkd.PanelTruncated(y, X, g, client=client)
    monkeypatch.setattr(model, "_sum", _NoWork()._refuse)
    with pytest.raises(ValueError, match=message):
        model.fit(**fit)


def test_truncated_data_refused_where_it_lies(client):
    import pandas as pd
    from tavkit import distributed as tkd

    y, X, g = _truncated(n=40)
    frame = pd.DataFrame({"y": -y, "a": X[:, 0], "b": X[:, 1], "unit": g})
    with pytest.raises(ValueError, match="'y' must be positive"):
        tkd.PanelTruncated("y", ["a", "b"], "unit", data=frame, client=client)
    frame = pd.DataFrame({"y": y, "a": X[:, 0], "b": g * 1.0, "unit": g})
    with pytest.raises(ValueError, match="b does not vary within any group"):
        tkd.PanelTruncated("y", ["a", "b"], "unit", data=frame, client=client)


def test_truncated_lad_refits_past_the_gather_bound_run_on_the_workers(client,
                                                                      monkeypatch):
    import tavkit
    from tavkit import distributed as tkd
    from tavkit.exceptions import ConvergenceWarning

    y, X, g = _truncated(seed=2, n=200)
    single = tavkit.PanelTruncated(y, X, g).fit()
    # No pair may be gathered: every LAD refit is the interior-point route over the
    # partitions' pairs, finished at the vertex the simplex reaches on one machine.
    monkeypatch.setattr(tkd, "GATHER_BYTES", 0)
    model = tkd.PanelTruncated(y, X, g, client=client, npartitions=3)
    _same_truncated_fit(model.fit(), single)
    # A vertex that cannot be confirmed (a degenerate optimum) stops the descent.
    monkeypatch.setattr(tkd._lad, "dual_check", lambda *args: None)
    with pytest.warns(ConvergenceWarning, match="could not confirm its vertex"):
        res = model.fit()
    assert not res.converged


@pytest.mark.parametrize("loss", ["lad", "ls"])
def test_the_command_line_fits_a_truncated_panel_on_a_cluster(client, tmp_path, capsys,
                                                              loss):
    import pandas as pd
    from tavkit import cli

    y, X, g = _truncated(seed=6, n=120)
    frame = pd.DataFrame({"y": y, "a": X[:, 0], "b": X[:, 1], "unit": g})
    frame.to_csv(tmp_path / "all.csv", index=False)
    for i, (lo, hi) in enumerate([(0, 90), (90, 200), (200, len(y))]):
        frame.iloc[lo:hi].to_csv(tmp_path / f"part-{i}.csv", index=False)
    common = ["fit", "paneltruncated", "--y", "y", "--x", "a,b", "--group", "unit",
              "--loss", loss]
    assert cli.main(common + ["--data", str(tmp_path / "all.csv")]) == 0
    single = capsys.readouterr().out
    assert cli.main(common + ["--data", str(tmp_path / "part-*.csv"), "--scheduler",
                              client.scheduler.address]) == 0
    dist = capsys.readouterr().out

    def table(text):
        return [line for line in text.splitlines() if line.startswith(("a ", "b "))]

    assert table(dist) == table(single) and len(table(single)) == 2
    assert "Partitions:" in dist

