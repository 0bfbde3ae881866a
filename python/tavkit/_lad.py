"""The exact weighted LAD solver: the tableau it reads, one solve, the check loss and
the solver's exit words."""
import os

import numpy as np
from scipy import linalg

from . import lib
from ._data import crossprod
from ._progress import report

EXIT_WORDS = {
    1: "optimum, may not be unique",
    2: "unique optimum",
    3: "stopped: no observation could leave the basis",
}


class LadFit:
    """What one solve of the weighted LAD problem reports."""

    __slots__ = ("params", "resid", "code", "pivots", "rank", "route")

    def __init__(self, params, resid, code, pivots, rank, route="simplex"):
        self.params, self.resid, self.code = params, resid, code
        self.pivots, self.rank, self.route = pivots, rank, route

    @property
    def optimal(self):
        """Whether the solver reached an optimum (unique or not)."""
        return self.code in (1, 2)

    @property
    def exit(self):
        return EXIT_WORDS.get(self.code, f"exit code {self.code}")


def tableau(X):
    """The (k + 2)-by-(m + 2) array the solver reads: regressor j of observation i in
    row j, column i; the last two rows and columns are the solver's work space."""
    m, k = X.shape
    a = np.zeros((k + 2, m + 2))
    a[:k, :m] = X.T
    return a


SOLVERS = {"auto": "auto", "simplex": "simplex", "interior": "interior"}
"""The routes of the LAD solves: ``solver="auto"`` takes the interior-point route for
problems of n k^2 >= INTERIOR_SIZE (n rows, k coefficients), the simplex below."""

INTERIOR_SIZE = 4e7


def solve_lad(y, X, t, solver="auto"):
    """Minimise sum_i 2 t_i max(r_i, 0) + 2 (1 - t_i) max(-r_i, 0), r = y - X b, exactly.

    ``t`` is a vector of asymmetry levels or one level for every row. Inputs are
    validated arrays (float64, one row per observation); nothing is checked again.
    ``solver``: "simplex" (the library's exact simplex), "interior" (the interior-point
    route of :func:`interior_lad`, finished at an exact vertex; the simplex when the
    finish cannot confirm it) or "auto" (see :data:`SOLVERS`).
    """
    if _interior_first(X.shape, solver):
        fit = interior_lad(y, X, t)
        if fit is not None:
            return fit
    return solve_tableau(y, tableau(X), t)


def _interior_first(shape, solver):
    n, k = shape
    return solver == "interior" or (solver == "auto" and n * k * k >= INTERIOR_SIZE)


def solve_tableau(y, a, t):
    """:func:`solve_lad` on a tableau already laid out as the solver reads it (see
    :func:`tableau`). The solver overwrites ``a``."""
    m, n = len(y), a.shape[0] - 2
    tt = np.full(m, float(t)) if np.ndim(t) == 0 else np.ascontiguousarray(t, dtype=float)
    # The tableau is built for this solve alone: the solver rewrites it in place
    # rather than in a second copy of an (N + 2)-by-(M + 2) array.
    out = lib.tavladth(np.ascontiguousarray(y, dtype=float), a, tt, overwrite="A")
    tab = out.A
    # The solver's report sits in the last two rows, columns m and m + 1.
    pivots = int(tab[n + 1, m + 1])
    rank = int(tab[n + 1, m])
    return LadFit(out.x.copy(), out.e.copy(), out.code, pivots, rank)


def solve_pairs(prob, k, solver="auto"):
    """Solve the weighted LAD problem that a pair builder (``tavprep``, ``tavprep1b``,
    ``tavprep2``, ``tavprep2a``) wrote with the tableau's stride len(d) + 2: its k rows
    ``DX`` become the tableau's first k rows, ``d`` the responses, ``t`` the levels.
    ``solver`` as for :func:`solve_lad`."""
    if _interior_first((len(prob.d), k), solver):
        fit = interior_lad(prob.d, prob.DX[:, :len(prob.d)].T, prob.t)
        if fit is not None:
            return fit
    a = np.zeros((k + 2, len(prob.d) + 2))
    a[:k] = prob.DX
    return solve_tableau(prob.d, a, prob.t)


def pair_step(prob, k, solver="auto"):
    """The coefficients of :func:`solve_pairs`, or None when the solver stopped without
    reaching an optimum."""
    fit = solve_pairs(prob, k, solver)
    return fit.params if fit.optimal else None


def check_loss(resid, q):
    """The quantile check function summed over the residuals."""
    return float(np.sum(np.where(resid > 0, q * resid, (q - 1.0) * resid)))


# ------------------------------------------------------------------ interior point

BETA = 0.99995
"""Fraction of the distance to the boundary an interior-point step may go."""


def _step_bound(v, dv):
    """The largest f with v + f dv >= 0 for v >= 0 (inf when no component falls): one
    over the largest fall dv / v, in one division and one pass (fmin passes over the
    0 / 0 of a component that neither is nor moves)."""
    if not len(v):
        return np.inf
    with np.errstate(divide="ignore", invalid="ignore"):
        fall = float(np.fmin.reduce(dv / v))
    return -1.0 / fall if fall < 0 else np.inf


def frisch_newton(y, X, t, max_iter=100, tol=1e-12, scale_rows=None, start=None):
    """The weighted LAD problem of :func:`solve_lad` by a primal-dual interior-point
    method (Frisch-Newton with Mehrotra's predictor and corrector) on its dual

        max y'a  subject to  X'a = X'(1 - t),  0 <= a <= 1,

    whose multipliers are the coefficients. y and the columns of X are scaled to unit
    size first (y by its first ``scale_rows`` rows when given), so the stopping rule, a
    duality gap below ``tol`` times the objective, is relative. The iteration starts
    from the coefficients ``start`` (in the units of y and X) when given, else from
    least squares. Returns (coefficients, a, iterations, converged); the coefficients
    are near an optimum, not at a vertex: :func:`interior_lad` finishes them.
    """
    sy = float(np.max(np.abs(y[:scale_rows]))) or 1.0
    sx = np.max(np.abs(X), axis=0)
    sx[sx == 0] = 1.0
    Xs = X / sx
    c = -(y / sy)
    lam = _least_squares(Xs, c) if start is None else -start * sx / sy
    rows = Rows(c, Xs, t, lam)
    with np.errstate(over="ignore", divide="ignore", invalid="ignore"):
        lam, it, converged = iterate(rows, lam, len(c), max_iter, tol)
    return -lam * sy / sx, rows.x, it, converged


def _least_squares(Xs, c):
    """The least-squares fit of c on Xs that starts the iteration (any start will do:
    the rows' slacks are set from its residuals): by the normal equations, one product
    on threads, or by an orthogonal factorisation where they are singular."""
    try:
        factor = linalg.cho_factor(crossprod(Xs), check_finite=False)
        lam = linalg.cho_solve(factor, Xs.T @ c, check_finite=False)
        if np.all(np.isfinite(lam)):
            return lam
    except linalg.LinAlgError:
        pass
    return np.linalg.lstsq(Xs, c, rcond=None)[0]


class Rows:
    """The rows of an interior-point problem in the units of the solve (c = -y / sy,
    Xs = X / sx) with their iterate: the sums over rows that :func:`iterate` asks for,
    and its steps applied to them. A partition of the rows does the same on its own
    rows; the iteration adds the partitions' sums."""

    def __init__(self, c, Xs, t, lam):
        self.c, self.Xs = c, Xs
        self.x = 1.0 - t
        self.s = 1.0 - self.x
        r = c - Xs @ lam
        r = r + 0.001 * (r == 0)
        self.z = np.where(r > 0, r, 0.0)
        self.w = self.z - r

    def dual(self):
        """X'a at the start, which the steps keep."""
        return self.Xs.T @ self.x

    def gap(self):
        """c'a and the sum of w, the parts of the duality gap that are sums over rows."""
        return self.c @ self.x, self.w.sum()

    def normal(self):
        """The normal matrix X'QX and X'Q(z - w) of the predictor."""
        x, s, z, w = self.x, self.s, self.z, self.w
        self.q = q = 1.0 / (z / x + w / s)
        self.r = r = z - w
        self.rhs = q * r
        return crossprod(self.Xs, np.sqrt(q)), self.Xs.T @ self.rhs

    def predict(self, dlam):
        """The affine step for dlam; its bounds (x, s, w, z) as :func:`_step_bound`."""
        x, s, z, w, q = self.x, self.s, self.z, self.w, self.q
        dx = q * (self.Xs @ dlam - self.r)
        ds = -dx
        dz = -z * (dx / x + 1.0)
        dw = -w * (ds / s + 1.0)
        self.step = dx, ds, dz, dw
        return self._bounds()

    def _bounds(self):
        dx, ds, dz, dw = self.step
        return (_step_bound(self.x, dx), _step_bound(self.s, ds),
                _step_bound(self.w, dw), _step_bound(self.z, dz))

    def centre(self, fp, fd):
        """The complementarity now and after the affine step of lengths fp, fd."""
        x, s, z, w = self.x, self.s, self.z, self.w
        dx, ds, dz, dw = self.step
        return (float(z @ x + w @ s),
                float((z + fd * dz) @ (x + fp * dx) + (w + fd * dw) @ (s + fp * ds)))

    def correct(self, mu):
        """X' times the right side of the corrector with centring mu."""
        dx, ds, dz, dw = self.step
        self.dxdz = dx * dz
        self.dsdw = ds * dw
        self.xinv = 1.0 / self.x
        self.sinv = 1.0 / self.s
        self.xi = mu * (self.xinv - self.sinv)
        self.mu = mu
        self.rhs = self.rhs + self.q * (self.dxdz - self.dsdw - self.xi)
        return self.Xs.T @ self.rhs

    def corrected(self, dlam):
        """The corrected step for dlam; its bounds as :meth:`predict`'s."""
        mu, xinv, sinv = self.mu, self.xinv, self.sinv
        dx = self.q * (self.Xs @ dlam + self.xi - self.r - self.dxdz + self.dsdw)
        ds = -dx
        dz = mu * xinv - self.z - xinv * self.z * dx - self.dxdz
        dw = mu * sinv - self.w - sinv * self.w * ds - self.dsdw
        self.step = dx, ds, dz, dw
        return self._bounds()

    def move(self, fp, fd):
        """Take the step: fp on the primal, fd on the dual."""
        dx, ds, dz, dw = self.step
        self.x = self.x + fp * dx
        self.s = self.s + fp * ds
        self.w = self.w + fd * dw
        self.z = self.z + fd * dz


def _lengths(bounds):
    bx, bs, bw, bz = bounds
    return min(BETA * min(bx, bs), 1.0), min(BETA * min(bw, bz), 1.0)


def iterate(rows, lam, n, max_iter, tol):
    """The predictor-corrector iterations of :func:`frisch_newton` on ``rows`` (a
    :class:`Rows` or anything with its methods) of n rows from a feasible start lam;
    an iterate that is no longer finite ends them at the last one that was. Returns
    (lam, iterations, converged)."""
    b = rows.dual()
    converged = False
    it = 0
    for it in range(1, max_iter + 1):
        cx, wsum = rows.gap()
        gap = float(cx - lam @ b + wsum)
        scale = abs(float(cx)) + abs(float(lam @ b)) + 1.0
        report("interior point", it, gap / scale)
        if gap <= tol * scale:
            converged = True
            break
        normal, xr = rows.normal()
        try:
            factor = (linalg.cholesky(normal, lower=False, check_finite=False), False)
        except linalg.LinAlgError:
            break
        dlam = linalg.cho_solve(factor, xr, check_finite=False)
        fp, fd = _lengths(rows.predict(dlam))
        if min(fp, fd) < 1.0:
            mu, g = rows.centre(fp, fd)
            mu = mu * (g / mu) ** 3 / (2.0 * n)
            dlam = linalg.cho_solve(factor, rows.correct(mu), check_finite=False)
            fp, fd = _lengths(rows.corrected(dlam))
        if not (np.isfinite(fp) and np.isfinite(fd) and np.all(np.isfinite(dlam))):
            break
        rows.move(fp, fd)
        lam = lam + fd * dlam
    return lam, it, converged


def vertex(y, X, t, b):
    """The exact optimum next to a near-optimal b, or None.

    The k rows with the smallest residuals at b that have independent regressors make
    a basis; its fit b_h (those residuals exactly zero) is optimal when the dual
    weights it implies lie within the levels: with d_i = t_i for a positive
    residual and t_i - 1 for a negative one outside the basis, X_h'd_h = -X_N'd_N
    must give t_h - 1 <= d_h <= t_h. That is the simplex's own optimality condition,
    so an accepted b_h is a vertex the simplex could stop at: the same solution where
    the optimum is unique. Returns (b_h, resid, unique) or None when the check fails.
    """
    n, k = X.shape
    near = nearest(y - X @ b, candidates(n, k))
    fit = basis_fit(X[near], y[near], k)
    if fit is None:
        return None
    pick, bh = fit
    basis = near[pick]
    resid = y - X @ bh
    resid[basis] = 0.0
    d, ties = duals(resid, t, basis)
    if ties:
        return None
    unique = dual_check(X[basis], t[basis], X.T @ d)
    return None if unique is None else (bh, resid, unique)


def candidates(n, k):
    """How many rows of smallest residual the basis of :func:`vertex` is sought in."""
    return min(n, max(4 * k, k + 10))


def nearest(r, size):
    """The ``size`` rows of smallest |r|, in increasing |r|."""
    n = len(r)
    near = np.argpartition(np.abs(r), size - 1)[:size] if size < n else np.arange(n)
    return near[np.argsort(np.abs(r[near]), kind="stable")]


def basis_fit(Xc, yc, k):
    """The first k of the candidate rows (Xc, yc, in order) with independent
    regressors and the fit through them: (their positions, coefficients) or None."""
    pick = _independent_rows(Xc, range(len(Xc)), k)
    if pick is None:
        return None
    try:
        return pick, np.linalg.solve(Xc[pick], yc[pick])
    except np.linalg.LinAlgError:
        return None


def duals(resid, t, basis):
    """The dual weights of the rows outside the basis (zero in it) and whether some
    of them have a residual exactly zero (a degenerate optimum that :func:`vertex`
    cannot settle; the simplex does)."""
    d = np.where(resid > 0, t, t - 1.0)
    d[basis] = 0.0
    ties = resid == 0
    ties[basis] = False
    return d, bool(ties.any())


def dual_check(Xh, th, xd):
    """Given X'd of the rows outside the basis, whether the basis weights
    X_h'd_h = -X'd lie within the levels: None when not (no optimum), else whether
    strictly (the optimum is unique)."""
    try:
        dh = np.linalg.solve(Xh.T, -xd)
    except np.linalg.LinAlgError:
        return None
    slack = 1e-9
    if np.any(dh < th - 1.0 - slack) or np.any(dh > th + slack):
        return None
    return bool(np.all((dh > th - 1.0 + slack) & (dh < th - slack)))


def _independent_rows(X, candidates, k):
    """The first k of ``candidates`` (in order) whose rows of X are linearly
    independent, by Gram-Schmidt on the rows scaled to unit length; None if fewer."""
    chosen, basis = [], []
    for i in candidates:
        v = X[i] / (np.linalg.norm(X[i]) or 1.0)
        for u in basis:
            v = v - (u @ v) * u
        size = np.linalg.norm(v)
        if size > 1e-8:
            basis.append(v / size)
            chosen.append(int(i))
            if len(chosen) == k:
                return np.array(chosen)
    return None


def interior_lad(y, X, t, seed=0):
    """:func:`solve_lad` by the interior-point route, finished at an exact vertex: a
    :class:`LadFit` (``pivots`` counts interior-point iterations), or None when the
    finish cannot confirm an optimum (the caller then runs the simplex).

    Large problems are first solved on a subsample of m = ((k + 1) n)^(2/3) rows; the
    rows whose residuals from that fit lie far below (above) the band of the m
    residuals around the level are merged into one row each, which the reduced
    problem keeps on its side, and the reduced problem of about m rows is solved
    again, from the subsample's fit. Merged rows that end on the wrong side join the
    reduced problem and it is solved again (the subsample doubles when too many do).
    The final vertex is checked for optimality on all the rows.
    """
    n, k = X.shape
    t = np.full(n, float(t)) if np.ndim(t) == 0 else np.asarray(t, dtype=float)
    if not np.all((t > 0) & (t < 1)):
        return None
    iterations = 0
    m = int(((k + 1) * n) ** (2.0 / 3.0))
    b = None
    if 2 * m < n:
        b, iterations = _reduced_solve(y, X, t, m, np.random.default_rng(seed))
    if b is None:
        b, _, more, _ = frisch_newton(y, X, t)
        iterations += more
    if not np.all(np.isfinite(b)):
        return None
    out = vertex(y, X, t, b)
    if out is None:
        return None
    params, resid, unique = out
    return LadFit(params, resid, 2 if unique else 1, iterations, k, "interior")


PILOT_TOL = 1e-6
"""Relative duality gap at which the subsample's solve stops: its fit only sorts the
rows into the band and the sides, so it needs to be accurate to well within its own
sampling error (about (f m^(1/2))^-1 for a density f at the quantile), not to the
rounding that the final solve goes to. Near the optimum the loss grows with the
square of the distance, so a relative gap of 1e-6 leaves an error of the order of 1e-3
residual scales, a fraction of that sampling error for subsamples up to about a million
rows; a fit that sorts rows to the wrong side only costs another round."""


def _reduced_solve(y, X, t, m, rng):
    """The coefficients of the reduced problems of :func:`interior_lad`, or None when
    the subsample grows to half the rows (the whole problem is then solved at once)."""
    n, k = X.shape
    iterations = 0
    while 2 * m < n:
        s = np.sort(rng.choice(n, m, replace=False))
        b0, _, it, _ = frisch_newton(y[s], X[s], t[s], tol=PILOT_TOL)
        iterations += it
        if not np.all(np.isfinite(b0)):
            return None, iterations
        r = y - X @ b0
        level = float(np.mean(t))
        lo, hi = np.quantile(r, [max(level - m / (2.0 * n), 0.0),
                                 min(level + m / (2.0 * n), 1.0)])
        low, high = r < lo, r > hi
        for _ in range(5):
            rows = np.flatnonzero(~(low | high))
            # The merged rows' weights, zero outside them: one product over all rows
            # in place of a copy of the rows of each side.
            w = np.zeros((2, n))
            np.divide(1.0 - t, 0.5, out=w[0], where=low)
            np.divide(t, 0.5, out=w[1], where=high)
            (xl, xh), wy, wr = w @ X, w @ y, w @ np.abs(r)
            # Each merged row carries its rows' losses, pushed far to its side: its
            # outcome is its rows' weighted outcome moved by twice their residuals.
            yl = float(wy[0]) - 2.0 * float(wr[0]) - 1.0
            yh = float(wy[1]) + 2.0 * float(wr[1]) + 1.0
            Xr = np.vstack((X[rows], xl, xh))
            yr = np.concatenate((y[rows], [yl, yh]))
            tr = np.concatenate((t[rows], [0.5, 0.5]))
            b1, _, it, _ = frisch_newton(yr, Xr, tr, scale_rows=len(rows), start=b0)
            iterations += it
            if not np.all(np.isfinite(b1)):
                return None, iterations
            r1 = y - X @ b1
            wrong = (low & (r1 >= 0)) | (high & (r1 <= 0))
            count = int(wrong.sum())
            if count == 0:
                return b1, iterations
            if count > 0.1 * m:
                break
            low &= ~wrong
            high &= ~wrong
            b0 = b1
        m *= 2
    return None, iterations


PAIR_LP_BYTES = 8 * 8
"""Bytes per pair that a pair LP of k regressors holds at its peak, beyond 3 k doubles:
the pair rows as the builder writes them, the solver's tableau and its copy, the
responses, levels and residuals."""


def available_memory():
    """Bytes of memory the process can still get: the system's MemAvailable, at most the
    process's address-space limit; None if unknown."""
    free = _system_available()
    try:
        import resource
        limit = resource.getrlimit(resource.RLIMIT_AS)[0]
    except (ImportError, OSError, ValueError):
        limit = -1
    if limit not in (-1, getattr(resource, "RLIM_INFINITY", -1)) and limit > 0:
        free = limit if free is None else min(free, limit)
    return free


def _system_available():
    try:
        with open("/proc/meminfo", encoding="ascii") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    try:
        return os.sysconf("SC_AVPHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (OSError, ValueError, AttributeError):
        return None


def check_pair_lp(npairs, k, name, advice):
    """Refuse, before it is built, a pair LP that cannot fit in the memory still
    available (a ValueError saying what it needs), instead of a fit that runs for
    minutes and then dies."""
    need = npairs * (3 * k * 8 + PAIR_LP_BYTES)
    free = available_memory()
    if free is not None and need > free:
        raise ValueError(
            f"{name}: the exact LAD problem has {npairs:,} pairs and needs about "
            f"{_size(need)}, more than the {_size(free)} available; {advice}")


def _size(nbytes):
    return f"{nbytes / 2**30:.1f} GB" if nbytes >= 2**30 else f"{nbytes / 2**20:.0f} MB"
