"""Vectorised numpy versions of the pair objectives, timed the way a user of numpy would
write them (all pairs at once, in blocks of rows to bound memory). Prints one JSON object:
{name: {n: seconds_per_call}}; the per-pair figures are formed by bench/report.py."""
import json
import sys
import time

import numpy as np

BLOCK = 512


def censored_data(n, k, seed=1):
    rng = np.random.default_rng(seed)
    x = rng.standard_normal((n, k))
    xb = x @ (1.0 / np.arange(1, k + 1))
    y = np.maximum(0.0, xb - 0.43 + rng.standard_normal(n))
    return y, x, xb


def upper_pairs(n, fn):
    """Sum fn(i_rows, j_cols) over i < j, a block of rows i at a time."""
    total = 0.0
    for start in range(0, n - 1, BLOCK):
        rows = np.arange(start, min(n - 1, start + BLOCK))
        cols = np.arange(n)
        mask = cols[None, :] > rows[:, None]
        total = total + fn(rows, mask)
    return total


def tavcen(y, xb, loss):
    n = len(y)

    def block(rows, mask):
        yi, yj = y[rows][:, None], y[None, :]
        d = xb[rows][:, None] - xb[None, :]
        if loss == 2:
            middle = np.abs(yi - yj - d)
            lower = yi - (d + yj) * (yi > 0)
            upper = yj + (d - yi) * (yj > 0)
            t = np.where(
                (yi == 0) & (yj == 0), 0.0,
                np.where((-yj <= d) & (d <= yi), middle, np.where(d < -yj, lower, upper)))
        else:
            r = np.maximum(yi, d) - np.maximum(yj, -d) - d
            t = r * r + np.where(d > yi, 2 * yj * (d - yi), 0.0) + np.where(-d > yj, 2 * yi * (-d - yj), 0.0)
        return t[mask].sum()

    return 2.0 * upper_pairs(n, block) / (n * (n - 1.0))


def tavdcen(y, xb, x, loss):
    n, k = x.shape

    def block(rows, mask):
        yi, yj = y[rows][:, None], y[None, :]
        d = xb[rows][:, None] - xb[None, :]
        if loss == 2:
            r = yi - yj - d
            middle = np.where(r < 0, 1.0, np.where(r > 0, -1.0, 0.0))
            s = np.where((yi == 0) & (yj == 0), 0.0,
                         np.where((-yj <= d) & (d <= yi), middle,
                                  np.where(d < -yj, -1.0 * (yi > 0), 1.0 * (yj > 0))))
        else:
            dp, dm = np.maximum(d, 0), np.maximum(-d, 0)
            s = -((dp <= yi) * (yi - dp) - (dm <= yj) * (yj - dm))
        s = np.where(mask, s, 0.0)
        # sum over pairs of s_ij (x_i - x_j)
        return s.sum(axis=1) @ x[rows] - s.sum(axis=0) @ x

    g = upper_pairs(n, block)
    return g * (2.0 if loss == 2 else 4.0) / (n * (n - 1.0))


CASES = {
    "tavcen/loss:1": lambda n: (lambda d: lambda: tavcen(d[0], d[2], 1))(censored_data(n, 1)),
    "tavcen/loss:2": lambda n: (lambda d: lambda: tavcen(d[0], d[2], 2))(censored_data(n, 1)),
    "tavdcen/loss:1": lambda n: (lambda d: lambda: tavdcen(d[0], d[2], d[1], 1))(censored_data(n, 4)),
    "tavdcen/loss:2": lambda n: (lambda d: lambda: tavdcen(d[0], d[2], d[1], 2))(censored_data(n, 4)),
}


def best_time(fn, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    sizes = [int(s) for s in sys.argv[1].split(",")] if len(sys.argv) > 1 else [2000, 8000]
    out = {}
    for name, make in CASES.items():
        out[name] = {}
        for n in sizes:
            fn = make(n)
            fn()  # warm
            out[name][n] = best_time(fn, 3 if n <= 2000 else 1)
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
