"""The exact LAD fit of the censored pairwise loss over all pairs, in memory of order n
plus a working set of pairs.

With e = y - X b, every pair that is not censored twice has a convex loss with one kink
at e_u = e_v: |e_u - e_v| when both outcomes are positive, max(e_u - e_v, 0) when only
y_u is. Sorted by their residuals at a point b0, the pairs whose residual difference is
above a band delta lie, for each observation, in a prefix of the sorted order, so their
linear pieces add up by prefix sums to one linear function, and the pairs inside the band
are a window of the sorted order. See :func:`working_set_lad`.
"""
import numpy as np

from . import _lad, lib
from ._progress import report


ROUTES = {"auto": "auto", "all": "all", "working": "working"}
"""The routes of the pairwise LAD fits: the LP of all pairs at once, or the working
set (see :meth:`tavkit.PairwiseCensored.fit`)."""

ALL_PAIRS = 200_000
"""Pairs up to which ``route="auto"`` solves the LP of all pairs at once; beyond it the
working-set route is faster (at n = 2,000, 0.06 s against 0.6 s)."""


class Sorted:
    """The observations in increasing order of their residuals at b0.

    ``e`` the residuals y - X b0 in that order, ``X`` the regressors, ``pos`` whether the
    outcome is positive, ``order`` the positions in the caller's order."""

    def __init__(self, y, X, b0):
        e = y - X @ b0
        self.order = np.argsort(e, kind="stable")
        self.e = e[self.order]
        self.X = np.ascontiguousarray(X[self.order])
        self.pos = y[self.order] > 0
        self.zero_e = self.e[~self.pos]

    def lower(self, delta):
        """For each observation b, the first observation a of its window: those before
        it have e_a < e_b - delta, the pairs outside the band."""
        return np.searchsorted(self.e, self.e - delta, side="left")

    def wider(self, delta):
        """A band twice as wide, and at least 1/1024 of the residuals' range (a band
        that holds only ties must still grow, and reach every pair in a few steps)."""
        return max(2.0 * delta, float(self.e[-1] - self.e[0]) / 1024.0)

    def count(self, delta):
        """Pairs in the band that are not censored twice."""
        n = len(self.e)
        every = int(np.sum(np.arange(n) - self.lower(delta)))
        z = self.zero_e
        both = int(np.sum(np.arange(len(z)) - np.searchsorted(z, z - delta, side="left")))
        return every - both


CHUNK = 1 << 22
"""Pairs enumerated at once when windows are expanded."""


def spans(b, first, stop, chunk=CHUNK):
    """The pairs (a, b) with first_i <= a < stop_i for each b = b_i, in pieces of about
    ``chunk`` pairs (at least one observation b each): a generator of (a, b) arrays."""
    size = np.maximum(stop - first, 0)
    cum = np.cumsum(size)
    i, done = 0, 0
    while i < len(b):
        j = max(int(np.searchsorted(cum, done + chunk, side="right")), i + 1)
        m = size[i:j]
        start = np.cumsum(m) - m
        bb = np.repeat(b[i:j], m)
        aa = np.repeat(first[i:j], m) + (np.arange(len(bb)) - np.repeat(start, m))
        yield aa, bb
        done = int(cum[j - 1])
        i = j


def window_pairs(s, lo):
    """The pairs (a, b) inside the band, lo_b <= a < b, without those censored twice."""
    b = np.arange(len(lo))
    parts = [(a[s.pos[a] | s.pos[bb]], bb[s.pos[a] | s.pos[bb]])
             for a, bb in spans(b, lo, b)]
    if not parts:
        return np.zeros(0, dtype=np.intp), np.zeros(0, dtype=np.intp)
    return np.concatenate([p[0] for p in parts]), np.concatenate([p[1] for p in parts])


def pair_rows(e, X, pos, a, b):
    """The LAD rows of the pairs (a, b) for a step from the point of the residuals e:
    responses, regressor rows and levels, such that 2 t max(r, 0) + 2 (1 - t) max(-r, 0),
    r = d - DX step, is the pair's loss after the step. With u = e_b - e_a that is |u|
    when both outcomes are positive (t one half), max(u, 0) when only y_b is and
    max(-u, 0) when only y_a is (t = 1 or 0, the row at half scale)."""
    both = pos[a] & pos[b]
    g = np.where(both, 1.0, 0.5)
    t = np.where(both, 0.5, np.where(pos[b], 1.0, 0.0))
    return g * (e[b] - e[a]), g[:, None] * (X[b] - X[a]), t


def row_losses(r, t):
    """The losses 2 t max(r, 0) + 2 (1 - t) max(-r, 0) of LAD rows at residuals r."""
    return np.where(r > 0, 2.0 * t * r, -2.0 * (1.0 - t) * r)


def far_sum(s, lo, extra):
    """The pairs outside the band (a < lo_b), less the ``extra`` pairs the working set
    holds, on their linear pieces at b0: e_b - e_a when y_b > 0, zero when y_b is zero
    (there the pair is flat or censored twice). Returns (A, G), the sum being
    A - G'step at b0 + step, by prefix sums of e and X."""
    ce = np.concatenate(([0.0], np.cumsum(s.e)))
    cx = np.vstack((np.zeros(s.X.shape[1]), np.cumsum(s.X, axis=0)))
    p = s.pos
    A = float(np.sum(lo[p] * s.e[p] - ce[lo[p]]))
    G = np.sum(lo[p][:, None] * s.X[p] - cx[lo[p]], axis=0)
    ea, eb = extra
    if len(ea):
        on = s.pos[eb]
        A -= float(np.sum(s.e[eb[on]] - s.e[ea[on]]))
        G = G - np.sum(s.X[eb[on]] - s.X[ea[on]], axis=0)
    return A, G


def flipped(s, lo, v, extra, limit):
    """The pairs outside the band, not among ``extra``, whose residual difference at the
    residuals v (sorted order) has changed sign: v_a > v_b for a < lo_b, beyond rounding
    (1e-12 of the magnitudes |v_a| + |v_b| + |e_a| + |e_b|). None when more than
    ``limit`` have (the search stops there)."""
    n = len(v)
    top = np.maximum.accumulate(v)
    prior = np.concatenate(([-np.inf], top))[lo]
    rows = np.flatnonzero(prior > v)
    if not len(rows):
        return np.zeros(0, dtype=np.intp), np.zeros(0, dtype=np.intp)
    shift = float(np.max(v - s.e))
    # v_a > v_b needs e_a = v_a - (v_a - e_a) > v_b - shift.
    first = np.minimum(np.searchsorted(s.e, v[rows] - shift, side="left"), lo[rows])
    held = np.sort(extra[0] * n + extra[1])
    out_a, out_b = [np.zeros(0, dtype=np.intp)], [np.zeros(0, dtype=np.intp)]
    found = 0
    for a, b in spans(rows, first, lo[rows]):
        tol = 1e-12 * (np.abs(v[a]) + np.abs(v[b]) + np.abs(s.e[a]) + np.abs(s.e[b]))
        hit = (v[a] - v[b] > tol) & (s.pos[a] | s.pos[b])
        a, b = a[hit], b[hit]
        if len(held) and len(a):
            known = np.isin(a * n + b, held, assume_unique=False)
            a, b = a[~known], b[~known]
        out_a.append(a)
        out_b.append(b)
        found += len(a)
        if found > limit:
            return None
    return np.concatenate(out_a), np.concatenate(out_b)


def sample_start(y, X, size, rng, solver="auto"):
    """The exact LAD fit of about ``size`` pairs drawn at random (with replacement) from
    those not censored twice: a consistent start whose distance from the fit of all
    pairs shrinks like size^(-1/2)."""
    n = len(y)
    pos = y > 0
    a = rng.integers(n, size=size)
    b = rng.integers(n, size=size)
    keep = (a != b) & (pos[a] | pos[b])
    d, DX, t = pair_rows(y, X, pos, a[keep], b[keep])
    fit = _lad.solve_lad(d, DX, t, solver)
    return fit.params if fit.optimal else None


def band(s, target):
    """The band delta whose window holds about ``target`` pairs (by bisection on the
    count, which grows with delta)."""
    lo, hi = 0.0, float(s.e[-1] - s.e[0])
    if s.count(hi) <= target:
        return hi
    for _ in range(60):
        mid = 0.5 * (lo + hi)
        c = s.count(mid)
        if c > target:
            hi = mid
        else:
            lo = mid
        if 0.9 * target <= c <= target:
            break
    return lo


def working_set_lad(y, X, b0=None, solver="auto", sample=None, target=None,
                    budget=None, max_rounds=30, seed=0):
    """Minimise the censored pairwise LAD objective over all pairs exactly, holding a
    working set of pairs instead of all of them.

    Why the answer is exact: every pair loss rho_p is convex and piecewise linear in b,
    so each of its linear pieces l_p is a lower bound, l_p <= rho_p everywhere. Keep the
    pairs whose residual difference at b0 lies within a band delta (and those added
    since) as rows of an LP, and replace every other pair by the piece it is on at b0;
    the pieces add up to one linear function, one merged row of the LP whose residual
    stays positive while those pairs keep their pieces. The reduced objective R is then
    <= F, the objective of all pairs, everywhere. Let b* minimise the LP. If no replaced
    pair has changed sides at b*, R = F at b* and R equals the LP's objective near b*
    (the merged row's residual is positive there), so b* is a local, hence by convexity
    a global, minimum of R, and F(b) >= R(b) >= R(b*) = F(b*) for every b: b* minimises
    F. A side change is a sign change of e_b - e_a (e the residuals), tested for every
    replaced pair after each solve; one beyond rounding (1e-12 of the residuals'
    magnitudes) sends the pair into the working set and the LP is solved again. The
    working set only grows (and the band widens when pairs keep changing sides), so
    the loop ends; a loop that runs out of rounds or of its memory budget returns
    certified = False. As a guard F(b*) from ``tavcen`` must also equal R(b*) within
    the rounding bound of a sum of that many positive terms.

    Sorted by the residuals at b0, the pairs outside the band of observation b are the
    observations before a prefix bound, so their merged row comes from prefix sums and
    the band's pairs are windows of the sorted order: the memory is that of n
    observations and the working set, never of all pairs.

    ``b0``: the point the band is placed around; by default the exact LAD fit of
    ``sample`` random pairs. ``target``: pairs in the first band. ``budget``: the largest
    working set; beyond it the band is placed afresh around the last solution.

    Returns (b, rounds, certified).
    """
    n, k = X.shape
    rng = np.random.default_rng(seed)
    pos = y > 0
    n0 = int(np.sum(~pos))
    every = n * (n - 1) // 2 - n0 * (n0 - 1) // 2
    size = min(max((k * every) ** (2.0 / 3.0), 50_000.0), 2e6)
    sample = sample or int(size)
    target = target or int(2 * size)
    budget = budget or working_budget(k, size)
    if b0 is None:
        b0 = sample_start(y, X, min(sample, 2 * every), rng, solver)
        if b0 is None:
            b0 = np.zeros(k)
    s = Sorted(y, X, b0)
    delta = band(s, target)
    none = np.zeros(0, dtype=np.intp)
    extra = (none, none)
    best, failures = b0, 0

    def objective(c):
        return lib.tavcen(y, X @ c, 2)

    for rounds in range(1, max_rounds + 1):
        lo = s.lower(delta)
        keep = extra[0] < lo[extra[1]]
        extra = (extra[0][keep], extra[1][keep])
        wa, wb = window_pairs(s, lo)
        a = np.concatenate((wa, extra[0]))
        b = np.concatenate((wb, extra[1]))
        del wa, wb
        d, DX, t = pair_rows(s.e, s.X, s.pos, a, b)
        A, G = far_sum(s, lo, extra)
        merged = bool(np.any(lo[s.pos] > 0))
        d, DX, t, fit = solve_reduced(d, DX, t, (A, G) if merged else None, rounds,
                                      solver)
        flips = None
        if fit.optimal:
            step = fit.params
            v = s.e - s.X @ step
            limit = int(min(0.1 * len(a), budget - len(a)))
            flips = flipped(s, lo, v, extra, limit)
            if flips is not None and not len(flips[0]) and (not merged or A - G @ step >= 0):
                coef = b0 + step
                n = len(y)
                full = lib.tavcen(y, X @ coef, 2) * (n * (n - 1.0) / 2.0)
                reduced = (float(np.sum(row_losses(d[:len(a)] - DX[:len(a)] @ step,
                                                   t[:len(a)])))
                           + (A - G @ step if merged else 0.0))
                if same_sum(full, reduced, every):
                    return coef, rounds, True
            best = b0 + step
        del d, DX, t, fit
        if flips is not None and len(flips[0]):
            # A few pairs changed sides: they join the working set (widening the band
            # too when that keeps happening).
            failures += 1
            extra = (np.concatenate((extra[0], flips[0])),
                     np.concatenate((extra[1], flips[1])))
            if failures < 2 or s.count(s.wider(delta)) + len(extra[0]) > budget:
                continue
        # Far more pairs changed sides than the working set holds (the band is too
        # narrow for the distance from b0 to the optimum), or the solve failed: widen
        # the band; once it would outgrow the budget, place it afresh around the last
        # solution.
        if s.count(s.wider(delta)) + len(extra[0]) <= budget:
            delta = s.wider(delta)
        elif best is not b0 and objective(best) < objective(b0):
            b0 = best
            s = Sorted(y, X, b0)
            extra = (none, none)
            delta = band(s, target)
        else:
            break
    return min((best, b0), key=objective), rounds, False


PAIR_BYTES = 240
"""Bytes that one pair of the working set takes at the peak of a round (indices, the
LAD rows and their temporaries, the solver's tableau), beyond 48 per regressor."""


def working_budget(k, size):
    """The largest working set: ten times the first band's size, at most what a quarter
    of the memory still available holds."""
    free = _lad.available_memory()
    cap = int(10 * size)
    if free is not None:
        cap = min(cap, int(0.25 * free / (PAIR_BYTES + 48 * k)))
    return max(cap, int(2 * size))


def merged_row(d, DX, t, A, G):
    """The LAD rows (d, DX, t) with one more row for the replaced pairs, whose linear
    pieces sum to A - G'step. Its response is pushed up by A + 1 so that its residual
    stays positive wherever those pairs keep their pieces (their sum is then >= 0):
    there the row's loss is that sum plus the constant A + 1."""
    return (np.concatenate((d, [2.0 * A + 1.0])), np.vstack((DX, G)),
            np.concatenate((t, [0.5])))


def solve_reduced(d, DX, t, far, rounds, solver):
    """Solve the working set's LAD rows, with the merged row of the replaced pairs'
    pieces far = (A, G) when there are any (None otherwise). Returns the rows solved
    and the fit."""
    if far is not None:
        d, DX, t = merged_row(d, DX, t, *far)
    report("working set", rounds, len(d))
    return d, DX, t, _lad.solve_lad(d, DX, t, solver)


def same_sum(full, reduced, pairs):
    """Whether the objective over all pairs (``full``, a sum of ``pairs`` positive
    terms) equals the reduced objective, within the rounding bound of such a sum."""
    return abs(full - reduced) <= (1e-9 + pairs * np.finfo(float).eps) * abs(full)


# ------------------------------------------------------------- a fixed set of pairs

def near_far(e, X, blocks, delta):
    """One pass over the pairs of ``blocks()``: those with |e_b - e_a| <= delta as index
    arrays (a, b), the others on their linear pieces s (u - DX'step), s the sign of
    u = e_b - e_a, summed as (A, G), the sum being A - G'step."""
    A, G = 0.0, np.zeros(X.shape[1])
    near_a, near_b = [np.zeros(0, dtype=np.intp)], [np.zeros(0, dtype=np.intp)]
    for lo, hi, member in blocks():
        u = e[lo:hi, None] - e[None, :hi]
        near = member & (np.abs(u) <= delta)
        s = np.where(member & ~near, np.sign(u), 0.0)
        A += float(np.sum(s * u))
        # sum_p s_p (X_b - X_a), by the row and column sums of the signs.
        G += s.sum(axis=1) @ X[lo:hi] - s.sum(axis=0) @ X[:hi]
        b, a = np.nonzero(near)
        near_a.append(a)
        near_b.append(b + lo)
    return np.concatenate(near_a), np.concatenate(near_b), A, G


def crossings(e, v, blocks, delta, held, limit):
    """One pass over the pairs of ``blocks()`` at the residuals v: the sum of their
    losses |v_b - v_a|, and the pairs with |e_b - e_a| > delta, not among ``held``,
    whose difference changed sign beyond rounding (1e-12 of |v_a| + |v_b| + |e_a| +
    |e_b|). The pairs are None when more than ``limit`` have (the pass stops there)."""
    n = len(e)
    keys = np.sort(held[1] * n + held[0])
    mag = 1e-12 * (np.abs(v) + np.abs(e))
    full, found = 0.0, 0
    out_a, out_b = [np.zeros(0, dtype=np.intp)], [np.zeros(0, dtype=np.intp)]
    for lo, hi, member in blocks():
        u = e[lo:hi, None] - e[None, :hi]
        w = v[lo:hi, None] - v[None, :hi]
        full += float(np.sum(np.abs(w), where=member))
        # Only pairs whose differences have opposite signs can have changed sides:
        # the exact test runs on those alone.
        w *= np.sign(u)
        b, a = np.nonzero(member & (w < 0.0))
        b = b + lo
        ub, wb = e[b] - e[a], v[b] - v[a]
        hit = (np.abs(ub) > delta) & (np.sign(ub) * wb < -(mag[b] + mag[a]))
        a, b = a[hit], b[hit]
        if len(keys) and len(a):
            known = np.isin(b * n + a, keys)
            a, b = a[~known], b[~known]
        out_a.append(a)
        out_b.append(b)
        found += len(a)
        if found > limit:
            return full, None
    return full, (np.concatenate(out_a), np.concatenate(out_b))


def sample_band(e, member, npairs, target, rng, size=200_000):
    """The band delta whose near pairs number about ``target`` of the ``npairs`` pairs
    that ``member(a, b)`` accepts: a quantile of |e_b - e_a| over random pairs of the
    set (inf when the target holds them all)."""
    if target >= npairs:
        return np.inf
    n = len(e)
    a = rng.integers(n, size=size)
    b = rng.integers(n, size=size)
    keep = (a != b) & member(a, b)
    u = np.abs(e[b[keep]] - e[a[keep]])
    if not len(u):
        u = np.abs(e[b] - e[a])
    return float(np.quantile(u, target / npairs))


def pair_set_lad(e, X, blocks, member, npairs, solver="auto", target=None,
                 budget=None, max_rounds=30, seed=0):
    """Minimise sum_p |(e_b - e_a) - (X_b - X_a)'step| over a fixed set of pairs
    exactly, holding a working set of them instead of all.

    The set is given twice: ``blocks()`` yields (lo, hi, member), member the boolean
    (hi - lo)-by-hi matrix of the pairs (a, b) = (column, lo + row) with a < b in the
    set, and ``member(a, b)`` tests index arrays of pairs; ``npairs`` pairs in all.
    Memory: a block and the working set, never all pairs.

    Exact by the certificate of :func:`working_set_lad`: every pair loss is convex and
    piecewise linear, the pairs whose difference u = e_b - e_a lies within a band delta
    are LP rows and every other pair is replaced by the piece it is on (one merged
    row); a solution at which no replaced pair changed sides minimises the sum over
    all pairs, checked once more against that sum itself. A few pairs that changed
    sides join the working set; many widen the band, and past ``budget`` pairs the
    band is placed afresh around the last solution (e then being the residuals
    there). Each round is one pass over the set for the test (and one more when the
    band moves).

    Returns (step, rounds, certified); step is None when no solve reached an optimum.
    """
    n, k = X.shape
    size = min(max((k * npairs) ** (2.0 / 3.0), 50_000.0), 2e6)
    target = target or int(2 * size)
    budget = budget or working_budget(k, size)
    rng = np.random.default_rng(seed)
    base = np.zeros(k)
    none = np.zeros(0, dtype=np.intp)
    delta, build, best = sample_band(e, member, npairs, target, rng), True, None
    for rounds in range(1, max_rounds + 1):
        if build:
            wa, wb, A, G = near_far(e, X, blocks, delta)
            extra, build = (none, none), False
        a = np.concatenate((wa, extra[0]))
        b = np.concatenate((wb, extra[1]))
        d, DX = e[b] - e[a], X[b] - X[a]
        # The pairs that joined the working set leave the merged row.
        s = np.sign(d[len(wa):])
        far_a = A - float(np.sum(s * d[len(wa):]))
        far_g = G - s @ DX[len(wa):]
        merged = len(a) < npairs
        d, DX, t, fit = solve_reduced(d, DX, np.full(len(d), 0.5),
                                      (far_a, far_g) if merged else None, rounds, solver)
        flips = None
        if fit.optimal:
            step = fit.params
            best = base + step
            limit = int(min(0.1 * len(a) + 1000, budget - len(a)))
            full, flips = crossings(e, e - X @ step, blocks, delta, extra, limit)
            if flips is not None and not len(flips[0]):
                reduced = float(np.sum(np.abs(d[:len(a)] - DX[:len(a)] @ step)))
                if merged:
                    reduced += far_a - far_g @ step
                if same_sum(full, reduced, npairs):
                    return best, rounds, True
                break
        del d, DX, t, fit
        if flips is not None and len(flips[0]):
            extra = (np.concatenate((extra[0], flips[0])),
                     np.concatenate((extra[1], flips[1])))
            if len(a) + len(flips[0]) <= budget:
                continue
        # Many pairs changed sides (the band is narrow for the distance to the
        # minimum) or the solve failed: widen the band while the budget allows,
        # else place it afresh around the last solution.
        build = True
        if 4 * len(wa) <= budget and delta < np.inf:
            delta = max(2.0 * delta, float(np.ptp(e)) / 1024.0)
        elif best is not None:
            e = e - X @ (best - base)
            base = best
            delta = sample_band(e, member, npairs, target, rng)
        else:
            break
    return best, rounds, False
