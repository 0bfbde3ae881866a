"""Estimator fits at the sizes users bring, timed beside their peers in the same run.

    python3 bench/estimators.py [--quick] [--only NAME ...] [--br-seconds S] [--evaluations]

Each case runs our fit in a fresh interpreter (reporting its time and peak memory) and,
where a peer exists, the peer on the same data (written as raw doubles and read by
Rscript): survival's exact clogit for ConditionalLogit, quantreg's rq(method="fn")
(and method="br", given up after --br-seconds) for QuantReg, quantreg's crq(method =
"Powell") (given up after --powell-seconds) for CLAD. The times are the fit
alone, data loading excluded on both sides. Cases marked OpenBLAS run both sides on
Debian's OpenBLAS (libopenblas0-pthread, ``make openblas``) through LD_LIBRARY_PATH, with
the thread count shown; the others on whatever libblas.so.3 points to. Prints one
Markdown table row per case: the rows of the "estimators" table of
docs/performance.md. A benchmark, not a test.

``--evaluations`` times instead one evaluation of the panel objectives (value, gradient
and second-derivative matrix over every group) on one thread and on eight, alternating
the two and keeping the best of many, and prints the speed-ups with the load average.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

REPO = Path(__file__).resolve().parents[1]
PYTHON = sys.executable

# Our side: load the data, fit once to warm up imports on a small problem, then time.
OURS = r"""
import json, resource, sys, time
import numpy as np
import tavkit
spec = json.loads(sys.argv[1])
d = {k: np.fromfile(v).reshape(spec["shapes"][k]) for k, v in spec["files"].items()}
make = {
    "clogit": lambda: tavkit.ConditionalLogit(d["y"], d["X"], d["g"], n_jobs=spec["jobs"]),
    "panel_ls": lambda: tavkit.PanelCensored(d["y"], d["X"], d["g"], n_jobs=spec["jobs"]),
    "panel_lad": lambda: tavkit.PanelCensored(d["y"], d["X"], d["g"], loss="lad",
                                              n_jobs=spec["jobs"]),
    "panel_trunc": lambda: tavkit.PanelTruncated(d["y"], d["X"], d["g"], loss="lad",
                                                 n_jobs=spec["jobs"]),
    "quantreg": lambda: tavkit.QuantReg(d["y"], d["X"], q=0.5),
    "clad": lambda: tavkit.CLAD(d["y"], d["X"]),
    "pairwise_ls": lambda: tavkit.PairwiseCensored(d["y"], d["X"], loss="ls"),
    "pairwise_lad": lambda: tavkit.PairwiseCensored(d["y"], d["X"], loss="lad"),
    "truncated_lad": lambda: tavkit.PairwiseTruncated(d["y"], d["X"], loss="lad"),
}[spec["model"]]
fit_args = spec.get("fit", {})
# Warm up: the modules a fit imports on first use load before the clock starts.
import scipy.linalg, scipy.optimize, scipy.stats  # noqa: E401,F401
from tavkit import _covariance, _lad, _optim, _separation  # noqa: F401
for cls in ("ConditionalLogit", "PanelCensored", "PanelTruncated", "QuantReg",
            "PairwiseCensored", "PairwiseTruncated"):
    getattr(tavkit, cls)
t0 = time.perf_counter()
res = make().fit(**fit_args)
t = time.perf_counter() - t0
if spec.get("repeat") and t < 5.0:  # the best of a few more fits, for the small problems
    for _ in range(spec["repeat"]):
        t0 = time.perf_counter()
        make().fit(**fit_args)
        t = min(t, time.perf_counter() - t0)
print(json.dumps({"time": t, "params": list(map(float, res.params)),
                  "rss_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024}))
"""

# quantreg and the outcome and regressors of the two quantreg peers.
QUANTREG_DATA = r"""
suppressMessages(library(quantreg))
a <- commandArgs(TRUE); n <- as.integer(a[3]); k <- as.integer(a[4])
y <- readBin(a[1], "double", n); X <- matrix(readBin(a[2], "double", n * k), n, k, byrow = TRUE)
"""

PEERS = {
    "clogit": r"""
suppressMessages(library(survival))
a <- commandArgs(TRUE); n <- as.integer(a[4]); k <- as.integer(a[5])
y <- readBin(a[1], "double", n); X <- matrix(readBin(a[2], "double", n * k), n, k, byrow = TRUE)
g <- readBin(a[3], "double", n)
t <- system.time(f <- clogit(y ~ X + strata(g), method = "exact"))[["elapsed"]]
cat(t, coef(f), "\n")
message(sessionInfo()$BLAS)
""",
    "quantreg": QUANTREG_DATA + r"""
t <- system.time(f <- rq.fit(X, y, tau = 0.5, method = a[5]))[["elapsed"]]
cat(t, coef(f), "\n")
message(sessionInfo()$BLAS)
""",
    "clad": QUANTREG_DATA + r"""
yc <- rep(0, n)
t <- system.time(f <- suppressWarnings(crq(Curv(y, yc, ctype = "left") ~ X[, -1],
                                           tau = 0.5, method = "Powell")))[["elapsed"]]
cat(t, format(coef(f), digits = 17), "\n")
message(sessionInfo()$BLAS)
""",
}


def data(model, size, seed=1):
    rng = np.random.default_rng(seed)
    if model in ("clogit", "panel_ls", "panel_lad", "panel_trunc"):
        G, T, k = size, 4, 3
        n = G * T
        X = rng.standard_normal((n, k))
        a = np.repeat(rng.standard_normal(G), T)
        g = np.repeat(np.arange(G, dtype=float), T)
        if model == "clogit":
            y = (a + X @ np.ones(k) + rng.logistic(size=n) > 0).astype(float)
        elif model == "panel_trunc":  # the rows with a positive outcome
            y = 1.0 + a + X @ np.ones(k) + rng.standard_normal(n)
            return {"y": y[y > 0], "X": X[y > 0], "g": g[y > 0]}
        else:
            y = np.maximum(0.0, a + X @ np.ones(k) + rng.standard_normal(n))
        return {"y": y, "X": X, "g": g}
    if model == "quantreg":
        n, k = size
        X = np.column_stack([np.ones(n), rng.standard_normal((n, k - 1))])
        return {"y": X @ np.arange(1.0, k + 1) + rng.standard_t(3, n), "X": X}
    if model == "clad":
        n, k = size
        X = np.column_stack([np.ones(n), rng.standard_normal((n, k - 1))])
        return {"y": np.maximum(0.0, X @ np.full(k, 0.5) + rng.standard_t(3, n)), "X": X}
    n, k = size, 3
    X = rng.standard_normal((n, k))
    if model == "truncated_lad":  # the first n rows with a positive outcome
        X = rng.standard_normal((3 * n, k))
        y = X @ np.ones(k) + rng.standard_normal(3 * n)
        return {"y": y[y > 0][:n], "X": X[y > 0][:n]}
    return {"y": np.maximum(0.0, X @ np.ones(k) + rng.standard_normal(n)), "X": X}


OPENBLAS_DIR = Path("/usr/lib") / (
    subprocess.run(["gcc", "-print-multiarch"], capture_output=True, text=True).stdout.strip()
    or "x86_64-linux-gnu") / "openblas-pthread"


def blas_env(threads):
    """The environment of a run on OpenBLAS with ``threads`` threads (None: the
    system's libblas.so.3 as it is). R's start-up script puts its own library path
    (R_LD_LIBRARY_PATH, which holds the system's libblas.so.3) before LD_LIBRARY_PATH,
    so OpenBLAS's directory goes first in both."""
    if threads is None:
        return dict(os.environ)
    old = os.environ.get("LD_LIBRARY_PATH")
    return dict(os.environ, OPENBLAS_NUM_THREADS=str(threads),
                LD_LIBRARY_PATH=str(OPENBLAS_DIR) + (":" + old if old else ""),
                R_LD_LIBRARY_PATH=f"{OPENBLAS_DIR}:/usr/lib/R/lib:{OPENBLAS_DIR.parent}")


def run_ours(model, files, shapes, jobs=1, fit=None, blas=None):
    spec = {"model": model, "files": files, "shapes": shapes, "jobs": jobs, "fit": fit or {},
            "repeat": 4}
    env = dict(blas_env(blas), PYTHONPATH=str(REPO / "python"))
    out = subprocess.run([PYTHON, "-c", OURS, json.dumps(spec)], capture_output=True,
                         text=True, env=env, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def run_peer(model, files, shapes, method=None, blas=None, timeout=None):
    """The peer's time in seconds and its coefficients; (None, None) when it failed,
    (inf, None) when it ran out of time."""
    if model not in PEERS:
        return None, None
    n, k = shapes["X"]
    args = [files["y"], files["X"]] + ([files["g"]] if model == "clogit" else []) + [n, k]
    args += [method] if method else []
    try:
        out = subprocess.run(["Rscript", "-e", PEERS[model]] + [str(a) for a in args],
                             capture_output=True, text=True, check=True, env=blas_env(blas),
                             timeout=timeout)
    except subprocess.TimeoutExpired:
        return np.inf, None
    except (OSError, subprocess.CalledProcessError):
        return None, None
    if blas is not None and "openblas" not in out.stderr:
        raise RuntimeError(f"R did not load OpenBLAS: {out.stderr.strip()}")
    values = [float(v) for v in out.stdout.split()]
    return values[0], np.array(values[1:])


FN, BR = ("rq fn", "fn"), ("rq br", "br")
# quantreg has no CLAD: crq's "Powell" method fits the same censored median regression.
POWELL = [("crq Powell", "powell")]
CLOGIT = [("clogit exact", None)]
CASES = [
    # (name, model, size, our fit options, jobs, peers (label, method), OpenBLAS threads)
    ("ConditionalLogit full, 1,000 groups x 4", "clogit", 1000, None, 1, CLOGIT, None),
    ("ConditionalLogit full, 100,000 groups x 4", "clogit", 100_000, None, 1, CLOGIT, None),
    ("ConditionalLogit full, 100,000 groups x 4, n_jobs=8", "clogit", 100_000, None, 8,
     CLOGIT, None),
    ("PanelCensored ls, 100,000 units x 4", "panel_ls", 100_000, None, 1, [], None),
    ("PanelCensored ls, 100,000 units x 4, n_jobs=8", "panel_ls", 100_000, None, 8, [],
     None),
    ("PanelCensored lad, 100,000 units x 4", "panel_lad", 100_000, None, 1, [], None),
    ("PanelCensored lad, 100,000 units x 4, n_jobs=8", "panel_lad", 100_000, None, 8, [],
     None),
    ("PanelTruncated lad, 100,000 units x 4", "panel_trunc", 100_000, None, 1, [], None),
    ("PanelTruncated lad, 100,000 units x 4, n_jobs=8", "panel_trunc", 100_000, None, 8,
     [], None),
    ("QuantReg n = 100,000, k = 20, auto", "quantreg", (100_000, 20), None, 1, [FN], None),
    ("QuantReg n = 1,000,000, k = 20, auto (interior)", "quantreg", (1_000_000, 20), None,
     1, [FN, BR], None),
    ("QuantReg n = 1,000,000, k = 20, auto (interior), OpenBLAS 1 thread", "quantreg",
     (1_000_000, 20), None, 1, [FN], 1),
    ("QuantReg n = 1,000,000, k = 20, auto (interior), OpenBLAS 8 threads", "quantreg",
     (1_000_000, 20), None, 1, [FN], 8),
    ("QuantReg n = 1,000,000, k = 20, simplex", "quantreg", (1_000_000, 20),
     {"solver": "simplex"}, 1, [FN], None),
    ("CLAD n = 10,000, k = 4", "clad", (10_000, 4), None, 1, POWELL, None),
    ("CLAD n = 10,000, k = 20", "clad", (10_000, 20), None, 1, POWELL, None),
    ("CLAD n = 100,000, k = 4", "clad", (100_000, 4), None, 1, POWELL, None),
    ("CLAD n = 100,000, k = 20", "clad", (100_000, 20), None, 1, [], None),
    ("CLAD n = 1,000,000, k = 4", "clad", (1_000_000, 4), None, 1, [], None),
    ("CLAD n = 1,000,000, k = 20", "clad", (1_000_000, 20), None, 1, [], None),
    ("PairwiseCensored ls, n = 20,000", "pairwise_ls", 20_000, None, 1, [], None),
    ("PairwiseCensored ls, n = 50,000", "pairwise_ls", 50_000, None, 1, [], None),
    ("PairwiseCensored lad, n = 5,000, all pairs", "pairwise_lad", 5_000, {"route": "all"},
     1, [], None),
    ("PairwiseCensored lad, n = 5,000 (working set)", "pairwise_lad", 5_000, None, 1, [],
     None),
    ("PairwiseCensored lad, n = 10,000 (working set)", "pairwise_lad", 10_000, None, 1, [],
     None),
    ("PairwiseCensored lad, n = 20,000 (working set)", "pairwise_lad", 20_000, None, 1, [],
     None),
    ("PairwiseTruncated lad, n = 2,000, all pairs", "truncated_lad", 2_000,
     {"route": "all"}, 1, [], None),
    ("PairwiseTruncated lad, n = 2,000 (working set)", "truncated_lad", 2_000,
     {"route": "working"}, 1, [], None),
    ("PairwiseTruncated lad, n = 5,000 (working set)", "truncated_lad", 5_000, None, 1,
     [], None),
    ("PairwiseTruncated lad, n = 10,000 (working set)", "truncated_lad", 10_000, None, 1,
     [], None),
]

QUICK = {"ConditionalLogit full, 1,000 groups x 4", "PanelCensored ls, 100,000 units x 4",
         "QuantReg n = 100,000, k = 20, auto"}


# One evaluation over every group: the chunks a fit makes, each thread taking the next.
EVALUATIONS = r"""
import json, os, sys, time
import numpy as np
import tavkit
from tavkit import _groups, panel
spec = json.loads(sys.argv[1])
d = {k: np.fromfile(v).reshape(spec["shapes"][k]) for k, v in spec["files"].items()}
b = np.full(d["X"].shape[1], 0.5)
if spec["model"] == "clogit":
    m = tavkit.ConditionalLogit(d["y"], d["X"], d["g"])
    X = np.ascontiguousarray(m.X / m.scales)
    evaluate = lambda: m._loglike(X, b)
else:
    m = tavkit.PanelCensored(d["y"], d["X"], d["g"])
    sy, sx = m.scales
    parts = [panel._Chunk(m.y / sy, np.ascontiguousarray(m.X / sx), m.groups, *c)
             for c in _groups.chunk_bounds(m.groups)]
    evaluate = lambda: m._total(parts, "all", b)
best = {1: np.inf, 8: np.inf}
for _ in range(spec["rounds"]):
    for jobs in best:
        m.n_jobs = jobs
        t0 = time.perf_counter()
        evaluate()
        best[jobs] = min(best[jobs], time.perf_counter() - t0)
print(json.dumps({"one": best[1], "eight": best[8], "load": os.getloadavg()[0]}))
"""


def evaluations(tmp, rounds=40):
    print("| evaluation, 100,000 units x 4 | 1 thread (ms) | 8 threads (ms) | speed-up | "
          "load average |")
    print("|---|---:|---:|---:|---:|")
    env = dict(os.environ, PYTHONPATH=str(REPO / "python"))
    for name, model in (("ConditionalLogit full: value, score, Hessian", "clogit"),
                        ("PanelCensored ls: value, gradient, Hessian", "panel_ls")):
        files, shapes = _write(tmp, data(model, 100_000))
        spec = {"model": model, "files": files, "shapes": shapes, "rounds": rounds}
        out = subprocess.run([PYTHON, "-c", EVALUATIONS, json.dumps(spec)],
                             capture_output=True, text=True, env=env, check=True)
        r = json.loads(out.stdout.strip().splitlines()[-1])
        print(f"| {name} | {r['one'] * 1e3:.2f} | {r['eight'] * 1e3:.2f} | "
              f"{r['one'] / r['eight']:.2f} | {r['load']:.1f} |", flush=True)


def _write(tmp, arrays):
    files, shapes = {}, {}
    for key, v in arrays.items():
        path = os.path.join(tmp, f"{key}.bin")
        np.ascontiguousarray(v).tofile(path)
        files[key], shapes[key] = path, list(v.shape)
    return files, shapes


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quick", action="store_true", help="only the quick cases")
    ap.add_argument("--only", nargs="*", help="cases whose name contains one of these")
    ap.add_argument("--br-seconds", type=float, default=300.0,
                    help="give rq(method='br') up after this long (0: do not run it)")
    ap.add_argument("--powell-seconds", type=float, default=600.0,
                    help="give crq(method='Powell') up after this long (0: do not run it)")
    ap.add_argument("--evaluations", action="store_true",
                    help="per-evaluation thread speed-ups instead of the fits")
    opts = ap.parse_args(argv)
    if opts.evaluations:
        with tempfile.TemporaryDirectory() as tmp:
            evaluations(tmp)
        return
    print("| fit | ours (s) | peer | peer (s) | ratio | our peak memory (MB) |")
    print("|---|---:|---|---:|---:|---:|")
    with tempfile.TemporaryDirectory() as tmp:
        for name, model, size, fit, jobs, peers, blas in CASES:
            if opts.quick and name not in QUICK:
                continue
            if opts.only and not any(s in name for s in opts.only):
                continue
            if blas is not None and not (OPENBLAS_DIR / "libblas.so.3").exists():
                print(f"| {name} | (OpenBLAS not installed: make openblas) | | | | |")
                continue
            files, shapes = _write(tmp, data(model, size))
            ours = run_ours(model, files, shapes, jobs, fit, blas)
            for label, method in peers or [(None, None)]:
                limit = {"br": opts.br_seconds, "powell": opts.powell_seconds}.get(method)
                if limit == 0:
                    continue
                theirs, coef = run_peer(model, files, shapes, method, blas, limit) \
                    if label else (None, None)
                if theirs is None:
                    shown = ratio = ""
                elif np.isinf(theirs):  # gave up: above the limit
                    shown, ratio = f"> {limit:.0f}", f"< {ours['time'] / limit:.3f}"
                else:
                    r = ours["time"] / theirs
                    shown, ratio = f"{theirs:.3f}", f"{r:.2f}" if r >= 0.1 else f"{r:.2g}"
                if model == "clad" and coef is not None and len(coef):
                    # Both are local minima of a non-convex objective: how far apart.
                    gap = np.max(np.abs(np.array(ours["params"]) - coef))
                    label += f" (largest coefficient difference {gap:.1e})"
                print(f"| {name} | {ours['time']:.3f} | {label or ''} | {shown} | {ratio} "
                      f"| {ours['rss_mb']:.0f} |", flush=True)


if __name__ == "__main__":
    main()
