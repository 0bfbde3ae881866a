"""The fits on a Dask cluster against the single-machine fits on the same data.

The distributed sums are the single-machine sums taken in another order (within each
partition, then across partitions in partition order), so the comparisons are to
relative 1e-10, not bit for bit."""
import os
import re
import signal
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import tavkit
from tavkit import simulate

from conftest import fit_or_lost, kill_on_gather, local_cluster
from tavkit.exceptions import ConvergenceWarning, SeparationWarning

pytestmark = pytest.mark.filterwarnings(
    "ignore:make_current is deprecated:DeprecationWarning")

REPO = Path(__file__).resolve().parents[2]
RTOL = 1e-10


def _panel(seed=3, n=120):
    p = simulate.censored_panel(n_units=n, periods=4, beta=(1.0, -0.5), censored=0.4,
                                seed=seed)
    # Units of 1, 2 and 4 rows: singletons are dropped, the rest kept.
    keep = np.ones(len(p.y), dtype=bool)
    keep[(p.groups == 0) & (np.arange(len(p.y)) % 4 > 0)] = False
    keep[(p.groups == 1) & (np.arange(len(p.y)) % 4 > 1)] = False
    return p.y[keep], p.X[keep], p.groups[keep]


def _binary(seed=4, n=150):
    b = simulate.binary_panel(n_groups=n, periods=4, beta=(1.0, -0.5), seed=seed)
    return b.y, b.X, b.groups


MODELS = {
    "panel ls": (_panel, "PanelCensored", {"loss": "ls"}, {}),
    "clogit full": (_binary, "ConditionalLogit", {"method": "full"}, {}),
    "clogit pairwise": (_binary, "ConditionalLogit", {"method": "pairwise"}, {}),
    "panel ls, robust": (_panel, "PanelCensored", {"loss": "ls"}, {"cov_type": "robust"}),
    "clogit full, clustered": (_binary, "ConditionalLogit", {"method": "full"},
                               {"cov_type": "cluster"}),
    "clogit pairwise, normal": (_binary, "ConditionalLogit", {"method": "pairwise"},
                                {"small_sample": False}),
}


def _same_fit(dist, single):
    np.testing.assert_allclose(dist.params, single.params, rtol=RTOL, atol=0)
    cov = np.asarray(single.cov_params())
    np.testing.assert_allclose(dist.cov_params(), cov, rtol=RTOL,
                               atol=1e-14 * np.max(np.abs(cov)))
    np.testing.assert_allclose(dist.bse, single.bse, rtol=RTOL, atol=0)
    assert (dist.nobs, dist.n_groups, dist.converged, dist.cov_type, dist.df) == (
        single.nobs, single.n_groups, single.converged, single.cov_type, single.df)
    assert dist.iterations == single.iterations
    assert type(dist) is type(single)


@pytest.mark.parametrize("case", list(MODELS))
@pytest.mark.parametrize("npartitions", [2, 7])
def test_the_distributed_fit_is_the_single_machine_fit(client, case, npartitions):
    from tavkit import distributed as tkd

    make, name, options, fit = MODELS[case]
    y, X, g = make()
    # Shuffled rows: the groups are interleaved, so each partition of the input holds
    # pieces of many groups until the fit brings them together.
    order = np.random.default_rng(0).permutation(len(y))
    y, X, g = y[order], X[order], g[order]
    single = getattr(tavkit, name)(y, X, g, **options).fit(**fit)
    dist = getattr(tkd, name)(y, X, g, client=client, npartitions=npartitions,
                              **options).fit(**fit)
    _same_fit(dist, single)


def test_partitions_without_usable_groups_contribute_nothing(client):
    from tavkit import distributed as tkd

    # 35 units of 4 rows and 300 of one row in 40 partitions: at least 5 partitions
    # hold no unit with a pair (only singletons, or no rows at all).
    p = simulate.censored_panel(n_units=35, periods=4, beta=(1.0, -0.5), seed=10)
    rng = np.random.default_rng(10)
    y = np.concatenate((p.y, rng.uniform(0, 2, 300)))
    X = np.vstack((p.X, rng.standard_normal((300, 2))))
    g = np.concatenate((p.groups, 1000 + np.arange(300)))
    single = tavkit.PanelCensored(y, X, g).fit()
    model = tkd.PanelCensored(y, X, g, client=client, npartitions=40)
    used = client.gather([client.submit(lambda q: q.ngroups, q) for q in model._parts])
    assert len(used) == 40 and used.count(0) >= 5
    _same_fit(model.fit(), single)


def test_groups_split_across_files_are_brought_together(client, tmp_path):
    import dask.dataframe as dd
    import pandas as pd
    from tavkit import distributed as tkd

    y, X, g = _panel(seed=5)
    frame = pd.DataFrame({"y": y, "a": X[:, 0], "b": X[:, 1], "unit": g})
    # Three files cut inside units: the units at the cuts lie in two files.
    inside = np.flatnonzero(g[1:] == g[:-1]) + 1
    cuts = [0, inside[len(inside) // 3], inside[2 * len(inside) // 3], len(y)]
    for i in range(3):
        frame.iloc[cuts[i]:cuts[i + 1]].to_csv(tmp_path / f"part-{i}.csv", index=False)
    data = dd.read_csv(str(tmp_path / "part-*.csv"))
    single = tavkit.PanelCensored(frame.y, frame[["a", "b"]], frame.unit).fit()
    dist = tkd.PanelCensored("y", ["a", "b"], "unit", data=data, client=client).fit()
    _same_fit(dist, single)
    assert dist.exog_names == ["a", "b"]


@pytest.mark.parametrize("build, message", [
    (lambda tkd, c, y, X, g: tkd.PanelCensored(y, X, g, client=c, loss="l1"), "loss must"),
    (lambda tkd, c, y, X, g: tkd.PanelCensored(-y - 1, X, g, client=c), "non-negative"),
    (lambda tkd, c, y, X, g: tkd.ConditionalLogit(y, X, g, client=c), "coded 0 and 1"),
    (lambda tkd, c, y, X, g: tkd.PanelCensored(y, np.column_stack((X, g)), g, client=c),
     "x3 does not vary within any group"),
    (lambda tkd, c, y, X, g: tkd.PanelCensored(y, np.column_stack((X, X @ [1, 2])), g,
                                               client=c), "x3 collinear"),
    (lambda tkd, c, y, X, g: tkd.ConditionalLogit(
        (y > 1).astype(float), np.column_stack((X[:, :1], 3 * X[:, :1])), g, client=c),
     "x2 collinear"),
    (lambda tkd, c, y, X, g: tkd.PanelCensored(y, X[:-1], g, client=c), "'X'"),
    (lambda tkd, c, y, X, g: tkd.PanelCensored(y, X, g, client=c, npartitions=0),
     "'npartitions'"),
    (lambda tkd, c, y, X, g: tkd.PanelCensored("y", ["x"], "g", client=c, data=[1]),
     "'data'"),
])
def test_bad_input_is_refused_naming_it(client, build, message):
    from tavkit import distributed as tkd

    y, X, g = _panel()
    with pytest.raises(ValueError, match=message):
        build(tkd, client, y, X, g)


def _separated():
    y, X, g = _binary(seed=9, n=100)
    X = X.copy()
    X[:, 1] = y  # x2 puts every one above every zero of its group
    return y, X, g


@pytest.mark.parametrize("make, name, options, fit, warning, named", [
    (_separated, "ConditionalLogit", {"method": "full"}, {},
     SeparationWarning, "x2"),
    (_separated, "ConditionalLogit", {"method": "pairwise"}, {},
     SeparationWarning, "x2"),
    (_panel, "PanelCensored", {}, {"max_iter": 1}, ConvergenceWarning, None),
])
def test_a_fit_without_an_optimum_says_so(client, make, name, options, fit, warning,
                                          named):
    from tavkit import distributed as tkd

    y, X, g = make()
    with pytest.warns(warning, match=named or "stopped"):
        res = getattr(tkd, name)(y, X, g, client=client, **options).fit(**fit)
    assert not res.converged
    if named:
        # Never a finite z for a coefficient without a finite estimate.
        assert named in res.separated and np.all(np.isnan(res.bse))


def test_a_fit_that_proves_nothing_claims_no_maximum(client, monkeypatch):
    # Overlapping outcomes, but with the proof and the direction tests both failing
    # (as on a likelihood whose maximum lies too far out for either): no finite
    # maximum is claimed.
    from tavkit import _separation, distributed as tkd

    y, X, g = _binary()
    model = tkd.ConditionalLogit(y, X, g, client=client)
    assert model.fit().converged
    monkeypatch.setattr(_separation, "certified", lambda first, second: False)
    monkeypatch.setattr(tkd, "_separating", lambda margins: False)
    with pytest.warns(ConvergenceWarning, match="neither prove"):
        res = model.fit()
    assert not res.converged and res.separated == [] and np.all(np.isnan(res.bse))


def test_a_missing_column_is_named(client):
    import pandas as pd
    from tavkit import distributed as tkd

    frame = pd.DataFrame({"y": [1.0, 2.0], "x": [0.0, 1.0], "g": [1, 1]})
    with pytest.raises(ValueError, match="no column z"):
        tkd.PanelCensored("y", ["x", "z"], "g", data=frame, client=client)


def _truncated_panel(seed, n):
    p = simulate.truncated_panel(n_units=n, periods=3, beta=(1.0, -0.5), seed=seed)
    return p.y, p.X, p.groups


@pytest.mark.parametrize("make, name, options", [
    (_panel, "PanelCensored", {}),
    (_truncated_panel, "PanelTruncated", {"loss": "ls"}),
])
def test_a_worker_killed_mid_fit_gives_the_fit_or_a_clear_error(make, name, options):
    from tavkit import distributed as tkd

    cluster, client = local_cluster()
    try:
        y, X, g = make(seed=6, n=400)
        single = getattr(tavkit, name)(y, X, g, **options).fit()
        model = getattr(tkd, name)(y, X, g, client=client, npartitions=4, **options)
        holders = client.who_has(model._parts)
        victim = next(iter(holders[model._parts[0].key]))
        pid = client.run(os.getpid, workers=[victim])[victim]
        calls, plain = [0], model._sum

        def killing(fn, b, *args):
            calls[0] += 1
            if calls[0] == 2:
                os.kill(pid, signal.SIGKILL)
            return plain(fn, b, *args)

        model._sum = killing
        res = fit_or_lost(model)
        if res is not None:
            _same_fit(res, single)
        assert calls[0] > 2
    finally:
        client.close()
        cluster.close()


def test_a_worker_lost_with_its_source_gone_stops_the_fit(tmp_path):
    # The files are removed after the preparation: a lost partition cannot be
    # recomputed, and the fit must stop with the error, not fit what is left.
    import dask.dataframe as dd
    import pandas as pd
    from tavkit import distributed as tkd

    cluster, client = local_cluster()
    try:
        y, X, g = _panel(seed=7, n=400)
        frame = pd.DataFrame({"y": y, "a": X[:, 0], "b": X[:, 1], "unit": g})
        for i, rows in enumerate(np.array_split(np.arange(len(y)), 4)):
            frame.iloc[rows].to_csv(tmp_path / f"part-{i}.csv", index=False)
        model = tkd.PanelCensored("y", ["a", "b"], "unit", client=client,
                                  data=dd.read_csv(str(tmp_path / "part-*.csv")))
        for f in tmp_path.glob("part-*.csv"):
            f.unlink()
        victim = next(iter(client.who_has(model._parts)[model._parts[0].key]))
        os.kill(client.run(os.getpid, workers=[victim])[victim], signal.SIGKILL)
        with pytest.raises(RuntimeError, match="worker was lost"):
            model.fit()
    finally:
        client.close()
        cluster.close()


def test_panel_sums_are_the_chunks_own_bit_for_bit():
    # The worker's evaluation forms each chunk's index once for the value and both
    # derivatives, and the objective alone is asked for at halved steps: both must
    # give the bits of the chunks' own calls.
    import pandas as pd
    from tavkit import distributed as tkd
    from tavkit._groups import chunk_sum

    p = simulate.censored_panel(n_units=2500, periods=4, beta=(1.0, -0.5), censored=0.4,
                                seed=11)
    frame = pd.DataFrame({"y": p.y, "a": p.X[:, 0], "b": p.X[:, 1], "g": p.groups})
    part = tkd._prepare_panel(frame, "y", ["a", "b"], "g")
    part = tkd._scaled(part, np.mean(part.y), np.array([1.3, 0.7]), tkd._panel_chunk)
    chunks = tkd._chunks(part, tkd._panel_chunk)
    assert len(chunks) > 1
    for b in ([0.0, 0.0], [1.3, -0.35], [5.0, -5.0], [-40.0, 3.0]):
        b = np.array(b)
        f, g, h = tkd._panel_sums(part, b)
        plain_g, plain_h = chunk_sum([c.derivatives(b) for c in chunks])
        assert f == chunk_sum([c.value(b) for c in chunks]) == tkd._panel_value(part, b)
        assert np.array_equal(g, plain_g) and np.array_equal(h, plain_h)


def test_halved_steps_bring_the_objective_alone(client):
    # From a far start the first steps are halved: those trials evaluate the objective
    # alone, and the fit is the one that evaluates everything at every trial.
    from tavkit import distributed as tkd

    y, X, g = _panel()
    fits, called = [], []
    for alone in (True, False):
        model = tkd.PanelCensored(y, X, g, client=client, npartitions=3)
        plain_sum, plain_newton = model._sum, model._newton

        def counted(fn, b, *args, alone=alone, plain_sum=plain_sum):
            called.append((alone, fn.__name__))
            return plain_sum(fn, b, *args)

        model._sum = counted
        if not alone:
            model._newton = lambda *args, value=None, plain=plain_newton, **kw: plain(
                *args, **kw)
        fits.append(model.fit(start=[5.0, -5.0]))
    assert (True, "_panel_value") in called and (False, "_panel_value") not in called
    assert np.array_equal(fits[0].params, fits[1].params)
    assert np.array_equal(fits[0].bse, fits[1].bse)
    assert fits[0].iterations == fits[1].iterations
    _same_fit(fits[0], tavkit.PanelCensored(y, X, g).fit(start=[5.0, -5.0]))


def test_the_package_imports_without_dask():
    # A finder that refuses dask: the package and its single-machine fits work, and the
    # distributed fit says what to install.
    code = (
        "import sys\n"
        "class Block:\n"
        "    def find_spec(self, name, path=None, target=None):\n"
        "        if name.split('.')[0] in ('dask', 'distributed'):\n"
        "            raise ImportError('blocked ' + name)\n"
        "sys.meta_path.insert(0, Block())\n"
        "import tavkit\n"
        "from tavkit import simulate, distributed\n"
        "p = simulate.censored_panel(n_units=50, seed=1)\n"
        "tavkit.PanelCensored(p.y, p.X, p.groups).fit()\n"
        "try:\n"
        "    distributed.PanelCensored(p.y, p.X, p.groups)\n"
        "except ImportError as exc:\n"
        "    print(exc)\n")
    env = dict(os.environ, PYTHONPATH=str(REPO / "python"))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env=env, timeout=60)
    assert out.returncode == 0, out.stderr
    assert "python3-dask python3-distributed" in out.stdout


@pytest.fixture(scope="module")
def csv_parts(tmp_path_factory):
    """A panel and a binary panel, each in one file and in three files cut inside
    groups."""
    import pandas as pd

    d = tmp_path_factory.mktemp("parts")
    (y, X, g), (d_, Xb, gb) = _panel(seed=7), _binary(seed=8)
    frame = pd.DataFrame({"y": y, "a": X[:, 0], "b": X[:, 1], "unit": g,
                          "d": np.resize(d_, len(y)), "c": np.resize(Xb[:, 0], len(y)),
                          "e": np.resize(Xb[:, 1], len(y))})
    frame.to_csv(d / "all.csv", index=False)
    for i, (a, b) in enumerate([(0, 101), (101, 250), (250, len(y))]):
        frame.iloc[a:b].to_csv(d / f"part-{i}.csv", index=False)
    return d


@pytest.mark.parametrize("model, options", [
    ("panel", ["--y", "y", "--x", "a,b"]),
    ("panel", ["--y", "y", "--x", "a,b", "--cov-type", "robust"]),
    ("clogit", ["--y", "d", "--x", "c,e", "--method", "pairwise"]),
])
@pytest.mark.parametrize("where", ["workers", "scheduler"])
def test_the_command_line_fits_file_patterns_on_a_cluster(client, csv_parts, capsys,
                                                          model, options, where):
    from tavkit import cli

    common = ["fit", model, "--group", "unit", *options]
    assert cli.main(common + ["--data", str(csv_parts / "all.csv")]) == 0
    single = capsys.readouterr().out
    place = ["--workers", "2"] if where == "workers" else \
        ["--scheduler", client.scheduler.address]
    assert cli.main(common + ["--data", str(csv_parts / "part-*.csv"), *place]) == 0
    dist = capsys.readouterr().out

    def table(text):
        return [line for line in text.splitlines() if line.startswith(("a ", "b ", "c ",
                                                                      "e "))]

    assert table(dist) == table(single) and len(table(single)) == 2
    assert re.search(r"Partitions:\s+3\b", dist)


@pytest.mark.parametrize("argv, message", [
    (["fit", "stls", "--y", "y", "--x", "a", "--workers", "2"], "clad only"),
    (["fit", "panel", "--y", "y", "--x", "a", "--group", "unit", "--loss", "lad",
      "--solver", "simplex", "--workers", "2"], "interior-point route only"),
    (["fit", "panel", "--y", "y", "--x", "a", "--group", "unit", "--workers", "2",
      "--scheduler", "tcp://127.0.0.1:1"], "not both"),
    (["fit", "panel", "--y", "y", "--x", "a", "--group", "unit", "--workers", "0"],
     "1 or more"),
])
def test_the_command_line_refuses_what_it_cannot_distribute(csv_parts, capsys, argv,
                                                            message):
    from tavkit import cli

    assert cli.main(argv[:2] + ["--data", str(csv_parts / "part-*.csv")] + argv[2:]) == 2
    assert message in capsys.readouterr().err


def _quantile_data(seed=1, n=600, k=3, ties=False):
    rng = np.random.default_rng(seed)
    X = np.column_stack([np.ones(n), rng.normal(size=(n, k - 1))])
    y = X @ np.arange(1.0, k + 1) + rng.standard_t(3, n) * (1 + 0.5 * np.abs(X[:, 1]))
    if ties:
        # Integer outcomes on two dummies: many residuals tie at zero, a degenerate
        # optimum that the interior-point finish cannot confirm.
        X = np.column_stack([np.ones(n), rng.integers(0, 2, n)])
        y = np.round(2 * X[:, 1] + rng.normal(size=n))
    return y, X


@pytest.mark.parametrize("q, cov_type", [(0.5, "robust"), (0.3, "iid"), (0.8, "robust")])
@pytest.mark.parametrize("npartitions", [2, 5])
def test_distributed_quantreg_is_the_single_machine_interior_fit(client, q, cov_type,
                                                                 npartitions):
    from tavkit import distributed as tkd

    y, X = _quantile_data()
    single = tavkit.QuantReg(y, X, q).fit(cov_type=cov_type, solver="interior")
    simplex = tavkit.QuantReg(y, X, q).fit(cov_type=cov_type, solver="simplex")
    dist = tkd.QuantReg(y, X, q, client=client, npartitions=npartitions).fit(
        cov_type=cov_type)
    assert type(dist) is type(single)
    assert dist.converged and dist.exit_code == single.exit_code == 2
    # The same vertex: the same k residuals are zero (to rounding) in both fits.
    k = X.shape[1]
    assert set(np.argsort(np.abs(dist.resid))[:k]) == \
        set(np.argsort(np.abs(single.resid))[:k])
    np.testing.assert_allclose(dist.params, single.params, rtol=RTOL, atol=0)
    np.testing.assert_allclose(dist.bse, single.bse, rtol=RTOL, atol=0)
    np.testing.assert_allclose(dist.bandwidth, single.bandwidth, rtol=RTOL)
    np.testing.assert_allclose(dist.objective, simplex.objective, rtol=RTOL)
    np.testing.assert_allclose(dist.resid, single.resid, rtol=0,
                               atol=1e-12 * np.max(np.abs(y)))
    assert dist.cov_type == single.cov_type


def test_distributed_quantreg_reads_a_dask_frame(client, tmp_path):
    import dask.dataframe as dd
    import pandas as pd
    from tavkit import distributed as tkd

    y, X = _quantile_data(seed=2, n=400)
    frame = pd.DataFrame({"y": y, "one": X[:, 0], "a": X[:, 1], "b": X[:, 2]})
    for i, (lo, hi) in enumerate([(0, 150), (150, 151), (151, 400)]):
        frame.iloc[lo:hi].to_csv(tmp_path / f"q-{i}.csv", index=False)
    data = dd.read_csv(str(tmp_path / "q-*.csv"))
    single = tavkit.QuantReg(frame.y, frame[["one", "a", "b"]], 0.4).fit(
        solver="interior")
    dist = tkd.QuantReg("y", ["one", "a", "b"], 0.4, data=data, client=client).fit()
    np.testing.assert_allclose(dist.params, single.params, rtol=RTOL, atol=0)
    np.testing.assert_allclose(dist.bse, single.bse, rtol=RTOL, atol=0)
    assert dist.exog_names == ["one", "a", "b"]


def test_distributed_quantreg_falls_back_to_the_simplex_or_says_it_stopped(
        client, monkeypatch):
    from tavkit import distributed as tkd

    y, X = _quantile_data(seed=3, n=300, ties=True)
    simplex = tavkit.QuantReg(y, X, 0.5).fit(solver="simplex")
    model = tkd.QuantReg(y, X, 0.5, client=client, npartitions=3)
    # The rows fit in the gathering bound: the simplex on the driver, the same fit as
    # the single-machine simplex bit for bit.
    dist = model.fit()
    assert dist.converged and dist.exit == simplex.exit
    np.testing.assert_array_equal(dist.params, simplex.params)
    np.testing.assert_allclose(dist.bse, simplex.bse, rtol=RTOL)
    # Too many rows to gather: an unconverged fit that warns and reports no errors.
    monkeypatch.setattr(tkd, "GATHER_BYTES", 0)
    with pytest.warns(ConvergenceWarning, match="could not confirm"):
        stopped = model.fit()
    assert not stopped.converged and stopped.exit_code == 3
    assert np.all(np.isnan(stopped.bse))


@pytest.mark.parametrize("build, message", [
    (lambda tkd, c, y, X: tkd.QuantReg(y, X, 1.0, client=c), "^q must lie"),
    (lambda tkd, c, y, X: tkd.QuantReg(y, np.column_stack((X, X[:, 1] * 2)), client=c),
     "x4 collinear"),
    (lambda tkd, c, y, X: tkd.QuantReg(y[:-1], X, client=c), "'X'"),
    (lambda tkd, c, y, X: tkd.QuantReg(y, X, client=c, npartitions=0), "'npartitions'"),
])
def test_distributed_quantreg_refuses_bad_input(client, build, message):
    from tavkit import distributed as tkd

    y, X = _quantile_data(n=50)
    with pytest.raises(ValueError, match=message):
        build(tkd, client, y, X)


def test_distributed_quantreg_survives_a_worker_killed_mid_iteration(fresh_client):
    from tavkit import distributed as tkd

    # The rows' iterate lives on the workers; each step makes a new copy of it, so a
    # lost copy is recomputed from its lineage, never continued from a half-done step.
    y, X = _quantile_data(seed=7, n=2000)
    single = tavkit.QuantReg(y, X, 0.5).fit(solver="interior")
    model = tkd.QuantReg(y, X, 0.5, client=fresh_client, npartitions=4)
    calls = kill_on_gather(model, fresh_client, 8)
    res = fit_or_lost(model)
    if res is not None:
        np.testing.assert_allclose(res.params, single.params, rtol=RTOL, atol=0)
        np.testing.assert_allclose(res.bse, single.bse, rtol=RTOL, atol=0)
    assert calls[0] > 8
