"""Vectorised numpy versions of the pair computations, timed the way a user of numpy would
write them (all pairs at once, in blocks of rows to bound memory). Prints one JSON object:
{name: {n: seconds_per_call}}; the per-pair figures are formed by bench/report.py. Names
match the C++ benchmarks: <export>/<other args>.

usage: numpy_reference.py [SIZES, e.g. 2000,8000] [NAME_PREFIX]"""
import json
import sys
import time

import numpy as np

BLOCK = 512
SQRT5 = 2.23606797749979


def censored_data(n, k, seed=1):
    rng = np.random.default_rng(seed)
    x = rng.standard_normal((n, k))
    xb = x @ (1.0 / np.arange(1, k + 1))
    y = np.maximum(0.0, xb - 0.43 + rng.standard_normal(n))
    return y, x, xb


def truncated_data(n, k, seed=1):
    y, x, xb = censored_data(3 * n, k, seed)
    keep = np.flatnonzero(y > 0)[:n]
    return y[keep], x[keep], xb[keep]


def binary_data(n, k, seed=2):
    rng = np.random.default_rng(seed)
    x = rng.standard_normal((n, k))
    xb = x @ (1.0 / np.arange(1, k + 1))
    y = (xb + rng.standard_normal(n) > 0).astype(float)
    return y, x, xb, np.exp(xb), rng.standard_normal(n)


def upper_pairs(n, fn):
    """Sum fn(rows, mask) over blocks of rows; mask marks the columns j > i of each row i."""
    total = 0.0
    cols = np.arange(n)
    for start in range(0, n - 1, BLOCK):
        rows = np.arange(start, min(n - 1, start + BLOCK))
        mask = cols[None, :] > rows[:, None]
        total = total + fn(rows, mask)
    return total


def pair_gradient(x, rows, s):
    """Sum over the block's pairs of s_ij (x_i - x_j), s zero off the pairs."""
    return s.sum(axis=1) @ x[rows] - s.sum(axis=0) @ x


# ---- censored pair kernels: i the row, j the column, d = xb_i - xb_j ----

def smooth_sign(u, h):
    t = u * h
    inner = h * (30 * t - 20 * t**3 + 6 * t**5)
    return np.where(np.abs(t) <= 1, inner, h * np.where(t > 1, 16.0, -16.0))


def smooth_abs(u, h):
    t = u * h
    inner = t**6 - 5 * t**4 + 15 * t**2
    return np.where(np.abs(t) <= 1, inner, 11 + 16 * (np.abs(t) - 1))


def regions(yi, yj, d):
    return (yi == 0) & (yj == 0), (-yj <= d) & (d <= yi), d < -yj


def censored_loss(yi, yj, d, loss, h=2.0):
    if loss == 1:
        r = np.maximum(yi, d) - np.maximum(yj, -d) - d
        return r * r + np.where(d > yi, 2 * yj * (d - yi), 0.0) + np.where(-d > yj, 2 * yi * (-d - yj), 0.0)
    zero, middle, lower = regions(yi, yj, d)
    if loss == 2:
        mid, low, up = np.abs(yi - yj - d), yi - (d + yj) * (yi > 0), yj + (d - yi) * (yj > 0)
    else:
        mid = smooth_abs(yi - yj - d, h)
        low = smooth_abs(yi, h) - (d + yj) * smooth_sign(yi, h)
        up = smooth_abs(yj, h) + (d - yi) * smooth_sign(yj, h)
    return np.where(zero, 0.0, np.where(middle, mid, np.where(lower, low, up)))


def censored_score(yi, yj, d, loss, h=2.0):
    """Derivative in d: sign for loss 2, -2 psi for loss 1, the smoothed score for loss 3."""
    if loss == 1:
        dp, dm = np.maximum(d, 0), np.maximum(-d, 0)
        return -2.0 * ((dp <= yi) * (yi - dp) - (dm <= yj) * (yj - dm))
    zero, middle, lower = regions(yi, yj, d)
    if loss == 2:
        r = yi - yj - d
        mid, low, up = np.sign(-r), -1.0 * (yi > 0), 1.0 * (yj > 0)
    else:
        mid, low, up = -smooth_sign(yi - yj - d, h), -smooth_sign(yi, h), -smooth_sign(-yj, h)
    return np.where(zero, 0.0, np.where(middle, mid, np.where(lower, low, up)))


def objective(y, xb, loss, h=2.0):
    def block(rows, mask):
        t = censored_loss(y[rows][:, None], y[None, :], xb[rows][:, None] - xb[None, :], loss, h)
        return t[mask].sum()
    return upper_pairs(len(y), block)


def gradient(y, xb, x, loss, h=2.0, z=None):
    def block(rows, mask):
        d = xb[rows][:, None] - xb[None, :]
        s = censored_score(y[rows][:, None], y[None, :], d, loss, h)
        if z is not None:
            u = z[rows][:, None] - z[None, :]
            s = s * np.where(np.abs(u) <= SQRT5, 1 - 0.2 * u * u, 0.0)
        return pair_gradient(x, rows, np.where(mask, s, 0.0))
    return upper_pairs(len(y), block)


def group_score_outer(y, xb, x, loss, h=0.5):
    g = gradient(y, xb, x, loss, h)
    return np.outer(g, g)


# ---- truncated ----

def truncated(y, xb, loss):
    def block(rows, mask):
        yi, yj = y[rows][:, None], y[None, :]
        d = xb[rows][:, None] - xb[None, :]
        u = yi - yj - d
        p = (lambda v: v * v) if loss == 1 else (lambda v: v)
        r = (lambda v: v * v) if loss == 1 else np.abs
        t = (d <= -yj) * p(yi) + ((-yj < d) & (d < yi)) * r(u) + (d >= yi) * p(yj)
        return t[mask].sum()
    return upper_pairs(len(y), block)


def truncated_candidates(y, x, bmat):
    values = []
    for c in range(bmat.shape[1]):
        v = x @ bmat[:, c]

        def block(rows, mask):
            yi, yj = y[rows][:, None], y[None, :]
            d = v[rows][:, None] - v[None, :]
            u = yi - yj - d
            return (((-yj < d) & (d < yi)) * u * u)[mask].sum()
        values.append(upper_pairs(len(y), block))
    return values


# ---- binary: the pair is (later, earlier); symmetric sums are taken over i < j with the
# signs of the differences kept ----

def concordance(a, b):
    def block(rows, mask):
        s = np.sign(a[rows][:, None] - a[None, :]) * np.sign(b[rows][:, None] - b[None, :])
        return s[mask].sum()
    return upper_pairs(len(a), block)


def biweight_cdf(u):
    poly = 15 * 0.0625 * (u - 0.666666666667 * u**3 + 0.2 * u**5)
    return np.where(u <= -1, -0.5, np.where(u >= 1, 0.5, poly))


def biweight(u):
    return np.where(np.abs(u) <= 1, 0.9375 * (1 - u * u) ** 2, 0.0)


def rank_correlation(y, xb):
    def block(rows, mask):
        s = np.sign(y[rows][:, None] - y[None, :]) * biweight_cdf(xb[rows][:, None] - xb[None, :])
        return s[mask].sum()
    return upper_pairs(len(y), block)


def rank_correlation_gradient(y, xb, x):
    def block(rows, mask):
        s = np.sign(y[rows][:, None] - y[None, :]) * biweight(xb[rows][:, None] - xb[None, :])
        return pair_gradient(x, rows, np.where(mask, s, 0.0))
    return upper_pairs(len(y), block)


def epanechnikov(u):
    return np.where(np.abs(u) <= SQRT5, 1 - 0.2 * u * u, 0.0)


def pairwise_logit(y, xb, e, z):
    # The later observation of a pair is the column here.
    def block(rows, mask):
        w = epanechnikov(z[None, :] - z[rows][:, None])
        yi, yj = y[None, :], y[rows][:, None]
        log1r = np.log(1.0 + e[None, :] / e[rows][:, None])
        d = xb[None, :] - xb[rows][:, None]
        t = np.where(yi > yj, w * (d - log1r), np.where(yi < yj, -w * log1r, 0.0))
        return t[mask].sum()
    return upper_pairs(len(y), block)


def pairwise_logit_gradient(y, x, e, z):
    def block(rows, mask):
        w = epanechnikov(z[rows][:, None] - z[None, :])
        yi, yj = y[rows][:, None], y[None, :]
        p = e[rows][:, None] / (e[rows][:, None] + e[None, :])
        g = np.where(yi > yj, w * (1 - p), np.where(yi < yj, -w * p, 0.0))
        return pair_gradient(x, rows, np.where(mask, g, 0.0))
    return upper_pairs(len(y), block)


def middle_pair_count(y, xb):
    def block(rows, mask):
        d = xb[rows][:, None] - xb[None, :]
        return (((-y[None, :] < d) & (d < y[rows][:, None])) & mask).sum()
    return upper_pairs(len(y), block)


def cases(n):
    """(name, callable) for size n; the data are built before the timing."""
    out = []
    y, x, xb = censored_data(n, 8)
    x4 = np.ascontiguousarray(x[:, :4])
    for loss in (1, 2):
        out.append((f"tavcen/loss:{loss}", lambda loss=loss: objective(y, xb, loss)))
        for k, xk in ((4, x4), (8, x)):
            out.append((f"tavdcen/loss:{loss}/k:{k}", lambda loss=loss, xk=xk: gradient(y, xb, xk, loss)))
    for loss in (1, 2, 3):
        out.append((f"tavpt/T:{n}/loss:{loss}", lambda loss=loss: objective(y, xb, loss)))
        out.append((f"tavpt1/T:{n}/loss:{loss}", lambda loss=loss: objective(y, xb, loss) / n))
        out.append((f"tavdpt/T:{n}/loss:{loss}/k:4", lambda loss=loss: gradient(y, xb, x4, loss)))
        out.append((f"tavdpt1/T:{n}/loss:{loss}/k:4", lambda loss=loss: gradient(y, xb, x4, loss) / n))
        out.append((f"tavcalv/T:0/loss:{loss}", lambda loss=loss: group_score_outer(y, xb, x4, loss)))
        z = np.random.default_rng(7).standard_normal(n)
        out.append((f"tavdtobi/loss:{loss}", lambda loss=loss, z=z: gradient(y, xb, x4, loss, 0.5, z)))
    out.append(("tavprep1a", lambda: middle_pair_count(y, xb)))
    ty, tx, txb = truncated_data(n, 4)
    for loss in (1, 2):
        out.append((f"tavtru/loss:{loss}", lambda loss=loss: truncated(ty, txb, loss)))
    bmat = 1.0 / np.arange(1, 5)[:, None] + 0.01 * np.arange(10)[None, :]
    out.append(("tavtru1/m:1", lambda: truncated_candidates(ty, tx, bmat[:, :1])))
    by, bx, bxb, be, bz = binary_data(n, 4)
    out.append(("tav2lad", lambda: concordance(by, bxb)))
    out.append(("tavmrc", lambda: rank_correlation(by, bxb)))
    out.append(("tavdmrc", lambda: rank_correlation_gradient(by, bxb, bx)))
    out.append(("tavlogi", lambda: pairwise_logit(by, bxb, be, bz)))
    out.append(("tavdlogi", lambda: pairwise_logit_gradient(by, bx, be, bz)))
    return out


def best_time(fn, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    sizes = [int(s) for s in sys.argv[1].split(",")] if len(sys.argv) > 1 else [2000, 8000]
    prefix = sys.argv[2] if len(sys.argv) > 2 else ""
    out = {}
    for n in sizes:
        for name, fn in cases(n):
            if not name.startswith(prefix):
                continue
            fn()  # warm
            out.setdefault(name, {})[n] = best_time(fn, 3 if n <= 2000 else 1)
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
