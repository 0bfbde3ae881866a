"""The command line end to end on temporary CSV files, its errors included."""
import csv
import os
import subprocess
import sys

import numpy as np
import pytest

from conftest import REPO
from tavkit import _loader, simulate
from tavkit.cli import main


def run(*args, cwd=None):
    env = dict(os.environ)
    env["PYTHONPATH"] = str(REPO / "python") + os.pathsep + env.get("PYTHONPATH", "")
    env["TAVKIT_LIBRARY"] = str(_loader.find_library())
    return subprocess.run([sys.executable, "-m", "tavkit", *args], capture_output=True,
                          text=True, env=env, cwd=cwd, timeout=120)


def write_csv(path, header, rows):
    with open(path, "w", newline="") as fh:
        w = csv.writer(fh)
        w.writerow(header)
        w.writerows(rows)
    return str(path)


@pytest.fixture
def panel_csv(tmp_path):
    d = simulate.censored_panel(n_units=60, periods=4, seed=61)
    rows = [[f"u{g}", f"{y!r}", f"{a!r}", f"{b!r}"] for g, y, (a, b) in zip(d.groups, d.y, d.X)]
    return write_csv(tmp_path / "panel.csv", ["firm", "hours", "wage", "age"], rows), d


@pytest.mark.parametrize("loss", ["ls", "lad", "LAD"])
def test_fit_panel_prints_the_summary_with_the_csv_column_names(panel_csv, loss):
    import tavkit

    path, d = panel_csv
    res = run("fit", "panel", "--data", path, "--y", "hours", "--x", "wage,age",
              "--group", "firm", "--loss", loss)
    assert res.returncode == 0, res.stderr
    assert res.stderr == ""
    want = tavkit.PanelCensored(d.y, d.X, d.groups, loss=loss).fit()
    lines = {ln.split()[0]: ln.split() for ln in res.stdout.splitlines() if ln.split()}
    for j, name in enumerate(["wage", "age"]):
        assert float(lines[name][1]) == pytest.approx(want.params[j], abs=5e-5)
        assert float(lines[name][2]) == pytest.approx(want.bse[j], abs=5e-5)
    assert "cluster by group, G/(G-1)" in res.stdout


@pytest.mark.parametrize("argv", [
    ["quantreg", "--q", "0.25", "--intercept"],
    ["clad", "--intercept"],
    ["pairwise", "--loss", "ls"],
    ["pairwise", "--route", "working"],
    ["pairwise", "--route", "all", "--solver", "simplex"],
    ["clogit", "--group", "g"],
    ["clogit", "--group", "g", "--method", "pairwise"],
])
def test_fit_every_model_from_a_csv(tmp_path, argv):
    rng = np.random.default_rng(62)
    n = 120
    x1, x2 = rng.standard_normal(n), rng.standard_normal(n)
    g = np.repeat(np.arange(30), 4)
    if argv[0] == "clogit":
        y = (rng.random(n) < 1 / (1 + np.exp(-(x1 - x2)))).astype(float)
    else:
        y = np.maximum(0.3 + x1 - x2 + rng.standard_normal(n), 0)
    path = write_csv(tmp_path / "d.csv", ["y", "x1", "x2", "g"],
                     [[a, b, c, d] for a, b, c, d in zip(y, x1, x2, g)])
    res = run("fit", argv[0], "--data", path, "--y", "y", "--x", "x1,x2", *argv[1:])
    assert res.returncode == 0, res.stderr
    assert "x1" in res.stdout and "x2" in res.stdout and "std err" in res.stdout


def bad_inputs(tmp_path):
    good = write_csv(tmp_path / "good.csv", ["y", "x", "g"],
                     [[1.0, 0.5, "a"], [0.0, 1.5, "a"], [2.0, 0.1, "b"], [1.0, 0.2, "b"]])
    nonnum = write_csv(tmp_path / "nonnum.csv", ["y", "x", "g"],
                       [[1.0, 0.5, "a"], [0.0, "abc", "a"]])
    blank = write_csv(tmp_path / "blank.csv", ["y", "x", "g"], [[1.0, "", "a"]])
    twice = write_csv(tmp_path / "twice.csv", ["y", "x", "x", "g"], [[1.0, 0.5, 2.0, "a"]])
    empty = tmp_path / "empty.csv"
    empty.write_text("")
    header_only = write_csv(tmp_path / "header.csv", ["y", "x", "g"], [])
    flat = write_csv(tmp_path / "flat.csv", ["y", "x", "g"],
                     [[1.0, 3.0, "a"], [0.0, 3.0, "a"], [2.0, 4.0, "b"], [1.0, 4.0, "b"]])
    collinear = write_csv(tmp_path / "collinear.csv", ["y", "x", "twice"],
                          [[1.0, 0.5, 1.0], [0.0, 1.5, 3.0], [2.0, 0.1, 0.2]])
    missing = str(tmp_path / "nothere.csv")
    fit = ["fit", "panel", "--y", "y", "--x", "x", "--group", "g", "--data"]
    return [
        (fit + [missing], "cannot read"),
        (fit + [str(empty)], "is empty"),
        (fit + [header_only], "no data rows"),
        (fit + [nonnum], "line 3: column 'x' has the non-numeric value 'abc'"),
        (fit + [blank], "line 2: column 'x' has no value (--dropna leaves such rows out)"),
        (fit + [twice], "names the column 'x' more than once in its header"),
        (fit + [good, "--cov-type", "iid"], "'cov_type' must be one of 'cluster', 'robust'"),
        (["fit", "kernel", "--y", "y", "--x", "x", "--cov-type", "robust", "--data", good],
         "kernel takes no --cov-type"),
        (["fit", "quantreg", "--y", "y", "--x", "x", "--no-small-sample", "--data", good],
         "quantreg takes no --no-small-sample"),
        (["fit", "panel", "--y", "y", "--x", "x,z", "--group", "g", "--data", good],
         "column 'z' is not in"),
        (fit + [flat], "does not vary within any group"),
        (["fit", "quantreg", "--y", "y", "--x", "x,twice", "--data", collinear],
         "'X' has rank 1 with 2 columns: twice collinear"),
        (["fit", "quantreg", "--y", "y", "--x", "x,x", "--data", good],
         "--x names a column twice"),
        (["fit", "clad", "--y", "y", "--x", "x", "--loss", "lad", "--data", good],
         "clad takes no --loss"),
        (["fit", "quantreg", "--y", "y", "--x", "x", "--route", "all", "--data", good],
         "quantreg takes no --route"),
        (["fit", "pairwise", "--y", "y", "--x", "x", "--route", "some", "--data", good],
         "route must be 'auto', 'all' or 'working'"),
        (["fit", "pairwise", "--y", "y", "--x", "x", "--group", "g", "--q", "0.3",
          "--data", good], "pairwise takes no --group, --q"),
        (["fit", "panel", "--y", "y", "--x", "x", "--data", good], "PanelCensored needs --group"),
        (["fit", "tobit", "--y", "y", "--x", "x", "--data", good], "unknown model 'tobit'"),
        (["fit", "quantreg", "--y", "y", "--x", "x", "--q", "1.5", "--data", good],
         "q must lie strictly between 0 and 1"),
        (["fit", "panel", "--y", "y", "--x", "x", "--group", "g", "--loss", "l1",
          "--data", good], "loss must be 'ls' or 'lad'"),
        (["fit", "panel", "--data", good], "the following arguments are required"),
        (["frobnicate"], "invalid choice"),
        ([], "give a command"),
    ]


def test_errors_give_one_line_on_stderr_and_exit_code_2(tmp_path, capsys):
    for argv, message in bad_inputs(tmp_path):
        code = main(argv)
        out, err = capsys.readouterr()
        assert code == 2, (argv, out, err)
        lines = err.strip().splitlines()
        assert len(lines) == 1, (argv, err)
        assert message in lines[0], (argv, lines[0])
        assert lines[0].startswith("tavkit: error: ") and out == ""


@pytest.mark.parametrize("error, message", [
    (MemoryError(), "out of memory"),
    (KeyError("lost"), "KeyError: 'lost'"),
    (ZeroDivisionError("a\nb"), "ZeroDivisionError: a b"),
])
def test_any_failure_of_a_fit_is_one_line_and_exit_code_2(panel_csv, capsys, monkeypatch,
                                                           error, message):
    import tavkit

    def fail(self, **kwargs):
        raise error
    monkeypatch.setattr(tavkit.PanelCensored, "fit", fail)
    code = main(["fit", "panel", "--data", panel_csv[0], "--y", "hours", "--x", "wage",
                 "--group", "firm"])
    out, err = capsys.readouterr()
    assert code == 2 and out == ""
    assert err.strip().splitlines() == [err.strip()] and message in err


def test_dropna_leaves_out_rows_with_a_missing_value(tmp_path, capsys):
    import tavkit
    d = simulate.linear(n=60, seed=3)
    rows = [[f"{y!r}", f"{a!r}", f"{b!r}"] for y, (_, a, b) in zip(d.y, d.X)]
    rows[4][1], rows[9][2], rows[20][0] = "", "NA", "."
    path = write_csv(tmp_path / "gaps.csv", ["y", "a", "b"], rows)
    argv = ["fit", "quantreg", "--data", path, "--y", "y", "--x", "a,b", "--intercept"]
    assert main(argv) == 2
    assert "line 6: column 'a' has no value" in capsys.readouterr().err
    assert main(argv + ["--dropna", "--cov-type", "iid"]) == 0
    out, err = capsys.readouterr()
    assert "3 rows with a missing value left out" in err
    keep = np.setdiff1d(np.arange(60), [4, 9, 20])
    want = tavkit.QuantReg(d.y[keep], d.X[keep]).fit(cov_type="iid")
    assert "Covariance:" in out and "iid" in out
    line = [ln.split() for ln in out.splitlines() if ln.startswith("a ")][0]
    assert float(line[1]) == pytest.approx(want.params[1], abs=5e-5)
    assert float(line[2]) == pytest.approx(want.bse[1], abs=5e-5)


def test_a_warning_of_a_fit_is_one_line(tmp_path):
    # Few groups: the clustered covariance warns, in one line.
    d = simulate.censored_panel(n_units=8, periods=4, seed=5)
    rows = [[g, f"{y!r}", f"{a!r}"] for g, y, (a, _) in zip(d.groups, d.y, d.X)]
    path = write_csv(tmp_path / "few.csv", ["g", "y", "x"], rows)
    argv = ["fit", "panel", "--data", path, "--y", "y", "--x", "x", "--group", "g"]
    res = run(*argv)
    err = res.stderr.strip().splitlines()
    assert res.returncode == 0 and len(err) == 1
    assert err[0].startswith("tavkit: warning: PanelCensored: 8 groups")
    res = run(*argv, "--no-small-sample", "--cov-type", "robust")
    assert res.returncode == 0 and res.stderr == ""
    assert "Reference:" in res.stdout and "normal" in res.stdout


def test_a_failing_process_prints_no_traceback(tmp_path):
    # The same errors from a separate interpreter: exit status 2 and one line.
    cases = bad_inputs(tmp_path)
    for argv, message in (cases[0], cases[3], cases[6]):
        res = run(*argv)
        assert res.returncode == 2 and res.stdout == ""
        assert res.stderr.strip().splitlines() == [f"tavkit: error: {res.stderr.strip()[15:]}"]
        assert message in res.stderr and "Traceback" not in res.stderr


def test_demo_prints_estimates_beside_the_truth():
    res = run("demo")
    assert res.returncode == 0, res.stderr
    out = res.stdout
    assert "500 units x 4 periods" in out and "Conditional logit" in out
    assert "Median regression" in out
    rows = [ln.split() for ln in out.splitlines() if ln.startswith(("x1 ", "x2 "))]
    # true value, then estimate and standard error for each fit: within 4 standard errors.
    for r in rows:
        true = float(r[1])
        pairs = [(float(r[i]), float(r[i + 1].strip("()"))) for i in range(2, len(r), 2)]
        for est, se in pairs:
            assert abs(est - true) < 4 * se, r


def test_jobs_and_solver_options_give_the_same_fit(panel_csv, capsys, tmp_path):
    path, _ = panel_csv
    base = ["fit", "panel", "--data", path, "--y", "hours", "--x", "wage,age",
            "--group", "firm"]
    outs = []
    for extra in ([], ["--jobs", "4"], ["--loss", "lad", "--solver", "simplex"],
                  ["--loss", "lad", "--solver", "interior"]):
        assert main(base + extra) == 0
        outs.append(capsys.readouterr().out)
    assert outs[0] == outs[1] and outs[2] == outs[3]
    d = simulate.truncated_panel(n_units=60, periods=4, seed=62)
    rows = [[f"u{g}", f"{y!r}", f"{a!r}", f"{b!r}"] for g, y, (a, b) in zip(d.groups, d.y, d.X)]
    trunc = ["fit", "paneltruncated", "--data",
             write_csv(tmp_path / "trunc.csv", ["firm", "hours", "wage", "age"], rows),
             "--y", "hours", "--x", "wage,age", "--group", "firm"]
    assert main(trunc) == 0
    one = capsys.readouterr().out
    assert main(trunc + ["--jobs", "3"]) == 0 and capsys.readouterr().out == one
    assert main(base + ["--solver", "fast", "--loss", "lad"]) == 2
    assert "solver" in capsys.readouterr().err
    assert main(["fit", "kernel", "--data", path, "--y", "hours", "--x", "wage",
                 "--jobs", "2"]) == 2
    assert "jobs" in capsys.readouterr().err
