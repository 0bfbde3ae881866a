"""Times the cross-validated bandwidth search of tavkit.KernelRegression beside
statsmodels' KernelReg (local constant, normal kernel, least-squares cross-validation)
on the same data in the same run, and prints a table.

usage: kernel_cv.py [--sizes 500,5000] [--peer-sizes 500,5000] [--repeats 3]

The data: n rows of two uniform regressors on (-2, 2), y = sin(2 x1) + x2^2/2 + 0.3 e.
tavkit's time is the best of the repeats; statsmodels' is one run (sizes not in
--peer-sizes are not run for it). The library is found as the package finds it
(TAVKIT_LIBRARY, or the build tree)."""
import argparse
import os
import sys
import time
import warnings

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))

from tavkit import KernelRegression  # noqa: E402


def data(n, seed=1):
    rng = np.random.default_rng(seed)
    X = rng.uniform(-2, 2, size=(n, 2))
    return np.sin(2 * X[:, 0]) + 0.5 * X[:, 1] ** 2 + 0.3 * rng.normal(size=n), X


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--sizes", default="500,5000")
    ap.add_argument("--peer-sizes", default="500,5000")
    ap.add_argument("--repeats", type=int, default=3)
    a = ap.parse_args()
    sizes = [int(s) for s in a.sizes.split(",") if s]
    peer = {int(s) for s in a.peer_sizes.split(",") if s}
    try:
        from statsmodels.nonparametric.kernel_regression import KernelReg
    except ImportError:
        KernelReg = None
        print("statsmodels is not installed: its column stays empty")
    head = (f"{'n':>6} {'k':>2} | {'tavkit s':>9} {'evals':>5} {'bandwidths':>19} | "
            f"{'statsmodels s':>13} {'bandwidths':>19} | {'speed-up':>8} {'max rel diff':>12}")
    print(head)
    print("-" * len(head))
    for n in sizes:
        y, X = data(n)
        best = np.inf
        for _ in range(a.repeats):
            t = time.perf_counter()
            r = KernelRegression(y, X, kernel="normal").fit()
            best = min(best, time.perf_counter() - t)
        ours = np.array2string(r.bandwidth, precision=5, separator=",")
        line = f"{n:>6} {2:>2} | {best:>9.4f} {r.evaluations:>5d} {ours:>19} | "
        if KernelReg is not None and n in peer:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                t = time.perf_counter()
                kr = KernelReg(y, X, var_type="cc", reg_type="lc", bw="cv_ls",
                               ckertype="gaussian")
                theirs = time.perf_counter() - t
            diff = np.max(np.abs(r.bandwidth / kr.bw - 1))
            line += (f"{theirs:>13.3f} {np.array2string(kr.bw, precision=5, separator=','):>19}"
                     f" | {theirs / best:>7.0f}x {diff:>12.2e}")
        else:
            line += f"{'':>13} {'':>19} | {'':>8} {'':>12}"
        print(line, flush=True)


if __name__ == "__main__":
    main()
