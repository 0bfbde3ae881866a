"""Progress reports of long fits: callbacks, the verbose stream and the command line."""
import io
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import tavkit
from tavkit import lib

if not lib.available("tavpt", "tavladth"):
    pytest.skip("the library is not built", allow_module_level=True)

REPO = Path(__file__).resolve().parents[2]


def panel(seed=4, G=200, T=3):
    rng = np.random.default_rng(seed)
    X = rng.standard_normal((G * T, 2))
    y = np.maximum(0.0, np.repeat(rng.standard_normal(G), T) + X @ [1.0, -0.5]
                   + rng.standard_normal(G * T))
    return y, X, np.repeat(np.arange(G), T)


@pytest.mark.parametrize("make, stage", [
    (lambda y, X, g: tavkit.PanelCensored(y, X, g).fit(), "Newton"),
    (lambda y, X, g: tavkit.PanelCensored(y, X, g, loss="lad").fit(), "LAD step"),
    (lambda y, X, g: tavkit.QuantReg(y, X).fit(solver="interior"), "interior point"),
])
def test_a_callback_sees_every_iteration(make, stage):
    y, X, g = panel()
    seen = []
    with tavkit.progress(callback=seen.append):
        res = make(y, X, g)
    ours = [s for s in seen if s["stage"] == stage]
    # Each solve counts from 1 (the interior-point route may solve several problems).
    assert ours and ours[0]["iteration"] == 1
    assert all(b["iteration"] in (a["iteration"] + 1, 1) for a, b in zip(ours, ours[1:]))
    assert all(s["elapsed"] >= 0 for s in seen)
    # Outside the block nothing is reported, and the fit is the same.
    seen.clear()
    again = make(y, X, g)
    assert not seen and np.array_equal(again.params, res.params)


def test_verbose_writes_lines_and_a_line_display_is_cleared():
    y, X, g = panel()
    out = io.StringIO()
    with tavkit.progress(verbose=True, after=0.0, every=0.0, stream=out):
        tavkit.PanelCensored(y, X, g).fit()
    lines = out.getvalue().splitlines()
    assert lines and all(line.startswith("tavkit: Newton, iteration") for line in lines)
    out = io.StringIO()
    with tavkit.progress(after=0.0, every=0.0, stream=out, line=True):
        tavkit.PanelCensored(y, X, g).fit()
    text = out.getvalue()
    assert "\n" not in text and text.startswith("\r") and text.endswith("\r")
    assert text.rstrip("\r").split("\r")[-1].strip() == ""  # cleared at the end
    out = io.StringIO()
    with tavkit.progress(stream=out):  # a fit shorter than two seconds shows nothing
        tavkit.PanelCensored(y, X, g).fit()
    assert out.getvalue() == ""


def test_the_command_line_shows_no_progress_when_stderr_is_not_a_terminal(tmp_path):
    y, X, g = panel()
    path = tmp_path / "d.csv"
    np.savetxt(path, np.column_stack((y, X, g)), delimiter=",", header="y,x1,x2,g",
               comments="")
    env = dict(os.environ, PYTHONPATH=str(REPO / "python"))
    out = subprocess.run([sys.executable, "-m", "tavkit", "fit", "panel", "--data", str(path),
                          "--y", "y", "--x", "x1,x2", "--group", "g"],
                         capture_output=True, text=True, env=env)
    assert out.returncode == 0, out.stderr
    assert "\r" not in out.stderr and "iteration" not in out.stderr
