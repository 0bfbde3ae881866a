"""The nonparametric models on the command line, their pictures, and the demo's PNGs."""
import csv
import os
import subprocess
import sys

import numpy as np
import pytest

from conftest import REPO
from tavkit import AverageDerivative, KernelRegression, ProductLimit, _loader
from tavkit.cli import main, nonparametric_demo


def png_size(path):
    """(width, height) from a PNG file's header."""
    with open(path, "rb") as fh:
        head = fh.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


@pytest.fixture
def data_csv(tmp_path):
    rng = np.random.default_rng(70)
    n = 150
    x1, x2 = rng.uniform(-2, 2, n), rng.normal(size=n)
    y = np.sin(x1) + 0.5 * x2 + 0.2 * rng.normal(size=n)
    t = np.round(rng.exponential(3.0, n), 2)
    e = (rng.uniform(size=n) < 0.7).astype(int)
    path = tmp_path / "d.csv"
    with open(path, "w", newline="") as fh:
        w = csv.writer(fh)
        w.writerow(["y", "x1", "x2", "t", "died"])
        w.writerows(zip(y, x1, x2, t, e))
    return str(path), y, np.column_stack((x1, x2)), t, e


def test_fit_each_model_with_its_options_and_picture(data_csv, tmp_path, capsys):
    path, y, X, t, e = data_csv
    pic = tmp_path / "kernel.png"
    assert main(["fit", "kernel", "--data", path, "--y", "y", "--x", "x1,x2",
                 "--kernel", "epanechnikov", "--bandwidth", "0.8,1.2",
                 "--plot", str(pic)]) == 0
    out = capsys.readouterr().out
    want = KernelRegression(y, X, bandwidth=[0.8, 1.2], kernel="epanechnikov").fit()
    assert f"{want.cv:.4f}" in out and "x2" in out
    assert png_size(pic) == (800, 500)

    assert main(["fit", "adderiv", "--data", path, "--y", "y", "--x", "x1,x2"]) == 0
    out = capsys.readouterr().out
    want = AverageDerivative(y, X).fit()
    rows = {}
    for ln in out.splitlines():  # the first table: the average derivatives
        rows.setdefault(ln.split()[0] if ln.split() else "", ln.split())
    assert float(rows["x2"][1]) == pytest.approx(want.params[1], abs=5e-5)
    assert float(rows["x2"][2]) == pytest.approx(want.bse[1], abs=5e-5)

    pic = tmp_path / "survival.png"
    assert main(["fit", "productlimit", "--data", path, "--time", "t", "--event", "died",
                 "--plot", str(pic)]) == 0
    out = capsys.readouterr().out
    want = ProductLimit(t, e).fit()
    assert f"{want.median:.4f}" in out and "Greenwood" in out
    assert png_size(pic) == (800, 500)


@pytest.mark.parametrize("argv,message", [
    (["productlimit", "--event", "died"], "the following arguments are required: --time"),
    (["productlimit", "--time", "t", "--event", "died", "--y", "y"],
     "productlimit takes no --y"),
    (["kernel", "--y", "y", "--x", "x1", "--bandwidth", "wide"], "--bandwidth must be cv_ls"),
    (["kernel", "--y", "y", "--x", "x1", "--bandwidth", "-1"], "'bandwidth' must be positive"),
    (["kernel", "--y", "y", "--x", "x1", "--kernel", "cosine"], "'kernel' must be one of"),
    (["adderiv", "--y", "y", "--x", "x1", "--plot", "a.png"], "adderiv takes no --plot"),
    (["productlimit", "--time", "t", "--event", "y"], "'event' must be 0"),
    (["kernel", "--y", "y", "--x", "x1", "--plot", "/nonexistent/dir/a.png"],
     "cannot write the picture"),
])
def test_errors_are_one_line_with_exit_code_2(data_csv, argv, message, capsys):
    path = data_csv[0]
    assert main(["fit", argv[0], "--data", path, *argv[1:]]) == 2
    err = capsys.readouterr().err.strip().splitlines()
    assert len(err) == 1 and message in err[0], err


def test_the_demo_writes_its_pictures(tmp_path):
    import io
    out = io.StringIO()
    nonparametric_demo(plots=str(tmp_path / "pics"), out=out)
    for name in ("kernel_regression.png", "product_limit.png"):
        f = tmp_path / "pics" / name
        assert f.stat().st_size > 10_000, name
        assert png_size(f) == (800, 500)
    assert "index coefficient" in out.getvalue()


def test_plots_draw_on_given_axes_and_check_their_arguments():
    from matplotlib.figure import Figure
    rng = np.random.default_rng(71)
    x = rng.uniform(size=(80, 2))
    r = KernelRegression(x[:, 0] + rng.normal(size=80), x, bandwidth=0.3).fit()
    fig = Figure()
    ax = fig.add_subplot()
    assert r.plot(column="x2", ax=ax) is fig
    assert len(ax.collections) >= 2  # the data and the band
    with pytest.raises(ValueError, match="'column'"):
        r.plot(column=2)
    pl = ProductLimit(rng.exponential(size=30), rng.integers(0, 2, 30)).fit()
    fig = pl.plot(what="distribution")
    assert fig.axes[0].get_ylabel() == "P(T <= t)"
    with pytest.raises(ValueError, match="'what'"):
        pl.plot(what="hazard")


def test_matplotlib_is_imported_only_for_a_picture():
    code = ("import sys, numpy as np, tavkit\n"
            "x = np.linspace(0, 1, 50)\n"
            "r = tavkit.KernelRegression(np.sin(6 * x), x).fit()\n"
            "print(tavkit.ProductLimit(x + 1).fit().summary(), r.summary())\n"
            "assert 'matplotlib' not in sys.modules\n"
            "r.plot()\n"
            "assert 'matplotlib' in sys.modules\n")
    env = dict(os.environ, PYTHONPATH=str(REPO / "python"),
               TAVKIT_LIBRARY=str(_loader.find_library()))
    res = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env=env, timeout=120)
    assert res.returncode == 0, res.stderr
