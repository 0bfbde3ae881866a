"""Detection of separated outcomes: a direction of the regressors along which a
likelihood keeps rising, so that some coefficients have no finite estimate.

For a binary outcome compared within groups (the conditional logit, full or pairwise),
a direction d separates when, in every group, x'd of each one is at least x'd of each
zero, and strictly so for some pair: the likelihood then rises without bound along d.
One linear program finds whether such a d exists, with a level t_g per group,

    maximise  sum over ones (x_i'd - t_g) + sum over zeros (t_g - x_j'd)
    subject to x_i'd >= t_g (ones), x_j'd <= t_g (zeros), -1 <= d <= 1,

whose optimum is zero exactly when no direction separates. With every row in one group
the level t plays the intercept, and this is the separation check of a plain binary
logit or probit. The coefficients named as
diverging are those that some separating direction moves (two more programs for each
coefficient: the largest and smallest d_c over the separating directions).

The program runs over every row, which costs far more than the fit on large samples.
A fit of a likelihood that has a finite maximum usually proves by itself that no
direction separates, and then no program is solved. Let D hold the differences
x_i - x_j over all pairs (i a one, j a zero) of the same group. Some d with D d >= 0,
D d != 0 exists (separation) exactly when there is no w > 0 with D'w = 0 (Stiemke's
lemma). A stationary point of the conditional likelihood gives such a w: with p_S the
probability of the subset S of the group's size, the score of a group is
sum_S p_S (x_ones - x_S) = sum_i a_i x_i - sum_j c_j x_j, with a_i = P(i not in S)
over the ones and c_j = P(j in S) over the zeros (both sums equal the expected number
of swaps), and that is D'w for the pair weights w_ij = a_i c_j / sum_j c_j, all
positive at a finite b. The pairwise conditional likelihood gives
w_ij = 1 - F(x_i'b - x_j'b) directly. At the computed fit the score g = D'w0 is small
but not zero; the least-norm correction delta = -D v, v = (D'D)^-1 g, gives
D'(w0 + delta) = 0, and delta_ij = s_j - s_i with s = X v, so min(w0 + delta) is at
least min(w0) - max over groups of (max of s over the ones - min over the zeros).
Rounding: what is left of D'(w0 + delta) when summed in floating point, rho, is
within |rho computed| + N eps (sum of |terms|) per column for N rows (the worst case of
any order of summation), and the exact correction of a residual rho moves each w_ij
by |d_ij'(D'D)^-1 rho| <= min(1 / sqrt(lambda), |d|max / lambda) |rho|, lambda the
least eigenvalue of D'D (a pair's leverage is at most 1). When min(w0 + delta)
exceeds that bound, times a safety factor of 4, some w > 0 solves D'w = 0 exactly and
the outcomes are not separated. Otherwise (separated data, a fit that stopped early,
weights that underflow) the program decides. Every sum here is over whole groups, so
the certificate also adds up over partitions of the groups."""
import numpy as np
from scipy import optimize, sparse
from scipy.special import expit

TOL = 1e-7
"""A margin above this (in units of the regressors scaled to unit root mean square)
counts as separation."""


def _program(X, y, group):
    """The constraint rows A z <= 0 over z = (d, t) and the objective weights."""
    n, k = X.shape
    n_groups = int(group.max()) + 1 if n else 0
    sign = np.where(y > 0, -1.0, 1.0)  # ones: t_g - x'd <= 0; zeros: x'd - t_g <= 0
    rows = np.arange(n)
    a_d = sparse.csr_matrix(X * sign[:, None])
    a_t = sparse.csr_matrix((-sign, (rows, group)), shape=(n, n_groups))
    A = sparse.hstack([a_d, a_t], format="csr")
    # The objective maximises the total slack, i.e. minimises sum of the rows of A.
    c = np.asarray(A.sum(axis=0)).ravel()
    bounds = [(-1.0, 1.0)] * k + [(None, None)] * n_groups
    return A, c, bounds


def separated_within_groups(X, y, group):
    """Coefficients (positions) of a binary outcome compared within groups that a
    separating direction moves; empty when the outcomes are not separated.

    ``X`` holds the regressors of the informative groups (each with both outcomes),
    ``y`` the 0/1 outcomes, ``group`` the 0-based group number of each row. The columns
    are scaled to unit root mean square here, so the margin does not depend on units."""
    X = np.asarray(X, dtype=float)
    rms = np.sqrt(np.mean(X * X, axis=0))
    X = X / np.where(rms > 0, rms, 1.0)
    n, k = X.shape
    A, c, bounds = _program(X, y, np.asarray(group, dtype=np.int64))
    b = np.zeros(A.shape[0])
    out = optimize.linprog(c, A_ub=A, b_ub=b, bounds=bounds, method="highs")
    if out.status != 0 or -out.fun <= TOL * max(1.0, np.sqrt(n)):
        return []
    moved = []
    for j in range(k):
        for direction in (-1.0, 1.0):
            e = np.zeros(A.shape[1])
            e[j] = -direction
            r = optimize.linprog(e, A_ub=A, b_ub=b, bounds=bounds, method="highs")
            if r.status == 0 and -r.fun > TOL:
                moved.append(j)
                break
    return moved


EPS = np.finfo(float).eps
SAFETY = 4.0
"""Factor on the rounding bound that the certificate's least pair weight must pass."""
PAIR_BLOCK = 1 << 22
"""Pair weights (of the pairwise likelihood) formed at once, at most."""


def _classes(y, sizes):
    """The groups (consecutive runs of rows of these sizes) by (size, ones): for each,
    the group numbers, the (groups, size) matrix of their rows with the ones first,
    and the number of ones."""
    starts = np.cumsum(sizes) - sizes
    ones = np.add.reduceat(y, starts).astype(np.int64)
    key = sizes * (int(sizes.max()) + 1) + ones
    for cls in np.unique(key):
        gs = np.flatnonzero(key == cls)
        rows = starts[gs][:, None] + np.arange(int(sizes[gs[0]]))
        order = np.argsort(-y[rows], axis=1, kind="stable")
        yield gs, np.take_along_axis(rows, order, axis=1), int(ones[gs[0]])


def _subset_probabilities(eta, z):
    """For each row of a (groups, T) index matrix, P(t in S) and P(t not in S) of a
    subset S of size z drawn with probability proportional to exp(sum of its index):
    ratios of elementary symmetric sums of u = exp(index), all of positive terms (no
    cancellation, so a probability near 0 keeps its digits)."""
    G, T = eta.shape
    u = np.exp(eta - eta.max(axis=1, keepdims=True))
    # before[k][:, t] = e_k(u_0 .. u_t-1) and after[k][:, t] = e_k(u_t .. u_T-1), each
    # order k one cumulative sum over the positions.
    before, after = [np.ones((G, T + 1))], [np.ones((G, T + 1))]
    for _ in range(z):
        p = np.zeros((G, T + 1))
        p[:, 1:] = np.cumsum(u * before[-1][:, :-1], axis=1)
        a = np.zeros((G, T + 1))
        a[:, :-1] = np.cumsum((u * after[-1][:, 1:])[:, ::-1], axis=1)[:, ::-1]
        before.append(p)
        after.append(a)

    def without(k):  # e_k of the group without position t
        return sum(before[m][:, :-1] * after[k - m][:, 1:] for m in range(k + 1))

    total = before[z][:, T:]
    return u * without(z - 1) / total, without(z) / total


def _group_weights(eta, z, method):
    """Margins of the pair weights of a (groups, T) index matrix, ones first: each
    one's sum of weights over the zeros and each zero's over the ones, and each
    group's least pair weight."""
    G, T = eta.shape
    if method == "pairwise":
        # w_ij = 1 - F(eta_i - eta_j), the probability of the pair ordered wrong.
        rows, cols = np.zeros((G, z)), np.zeros((G, T - z))
        step = max(1, PAIR_BLOCK // max(1, z * (T - z)))
        for a in range(0, G, step):
            e = eta[a:a + step]
            w = expit(e[:, None, z:] - e[:, :z, None])
            rows[a:a + step] = w.sum(axis=2)
            cols[a:a + step] = w.sum(axis=1)
        least = expit(eta[:, z:].min(axis=1) - eta[:, :z].max(axis=1))
        return np.hstack((rows, cols)), least
    # A subset of size z and its complement have the same probability: the smaller
    # of z and T - z sets the work.
    if 2 * z <= T:
        inside, outside = _subset_probabilities(eta, z)
    else:
        outside, inside = _subset_probabilities(-eta, T - z)
    a, c = outside[:, :z], inside[:, z:]
    total_a, total_c = a.sum(axis=1), c.sum(axis=1)
    # w_ij = a_i c_j / sum c: the ones' margins are a_i, the zeros' c_j sum(a) / sum(c).
    least = a.min(axis=1) * c.min(axis=1) / total_c
    return np.hstack((a, c * (total_a / total_c)[:, None])), least


def _within(X, y, sizes):
    """X less its group means (pair differences are unchanged and the sums below lose
    no digits to a group's level), and the group sums over the ones and the zeros."""
    starts = np.cumsum(sizes) - sizes
    index = np.repeat(np.arange(len(sizes)), sizes)
    X = X - (np.add.reduceat(X, starts, axis=0) / sizes[:, None])[index]
    ones = (y > 0)[:, None]
    s1 = np.add.reduceat(np.where(ones, X, 0.0), starts, axis=0)
    s0 = np.add.reduceat(np.where(ones, 0.0, X), starts, axis=0)
    counts = np.add.reduceat(y, starts)
    opposite = np.where(y > 0, (sizes - counts)[index], counts[index])
    return X, starts, index, s1, s0, opposite


def certificate_sums(X, y, sizes, b, method):
    """The first pass of the certificate over whole groups (consecutive runs of rows of
    these sizes, each with both outcomes) at the estimate b: D'D, the score D'w0, the
    sum of its terms' sizes, the least pair weight and the largest |d|. Add the passes
    of several parts with :func:`add`."""
    X = np.asarray(X, dtype=float)
    y = np.asarray(y, dtype=float)
    sizes = np.asarray(sizes, dtype=np.int64)
    Xc, starts, index, s1, s0, opposite = _within(X, y, sizes)
    eta = X @ np.asarray(b, dtype=float)
    weight = np.zeros(len(y))
    least = np.inf
    with np.errstate(all="ignore"):
        for gs, rows, z in _classes(y, sizes):
            w, m = _group_weights(eta[rows], z, method)
            weight[rows] = w
            least = min(least, float(np.min(m)))
    if not (np.all(np.isfinite(weight)) and np.isfinite(least)):
        least = 0.0
    sign = np.where(y > 0, 1.0, -1.0)
    ax = np.abs(Xc)
    dtd = Xc.T @ (opposite[:, None] * Xc) - s1.T @ s0 - s0.T @ s1
    dtd_size = ax.T @ (opposite[:, None] * ax) + 2.0 * np.abs(s1).T @ np.abs(s0)
    return dict(n=len(y), dtd=dtd, dtd_size=dtd_size, score=(sign * weight) @ Xc,
                score_size=weight @ ax, least=least,
                reach=2.0 * float(np.sqrt(np.max(np.sum(Xc * Xc, axis=1)))))


def certificate_residual(X, y, sizes, v):
    """The second pass over the same groups for the correction v = (D'D)^-1 D'w0: D'
    times the correction's pair terms s_i - s_j (s = X v), the sum of their sizes, and
    the largest spread of s over a group's pairs (max over its ones less min over its
    zeros)."""
    X = np.asarray(X, dtype=float)
    y = np.asarray(y, dtype=float)
    sizes = np.asarray(sizes, dtype=np.int64)
    Xc, starts, index, s1, s0, opposite = _within(X, y, sizes)
    s = Xc @ v
    ones = y > 0
    t1 = np.add.reduceat(np.where(ones, s, 0.0), starts)
    t0 = np.add.reduceat(np.where(ones, 0.0, s), starts)
    # sum over pairs of (s_i - s_j)(x_i - x_j), group by group.
    moved = (opposite * s) @ Xc - t1 @ s0 - t0 @ s1
    a = np.abs(s)
    a1 = np.add.reduceat(np.where(ones, a, 0.0), starts)
    a0 = np.add.reduceat(np.where(ones, 0.0, a), starts)
    ax = np.abs(Xc)
    x1 = np.add.reduceat(np.where(ones[:, None], ax, 0.0), starts, axis=0)
    x0 = np.add.reduceat(np.where(ones[:, None], 0.0, ax), starts, axis=0)
    high = np.maximum.reduceat(np.where(ones, s, -np.inf), starts)
    low = np.minimum.reduceat(np.where(ones, np.inf, s), starts)
    return dict(n=len(y), moved=moved, moved_size=(opposite * a) @ ax + a1 @ x0 + a0 @ x1,
                spread=float(np.max(high - low)))


def add(parts):
    """The passes of parts of the groups (in order) as one: sums, and the least
    weight, the largest reach and spread."""
    parts = [p for p in parts if p is not None]
    out = {}
    for key in parts[0]:
        values = [p[key] for p in parts]
        out[key] = (min(values) if key == "least" else
                    max(values) if key in ("reach", "spread") else sum(values[1:], values[0]))
    return out


def correction(first):
    """The correction v = (D'D)^-1 D'w0 of the first pass, or None when D'D is not
    positive definite to within its rounding (then nothing is certified)."""
    try:
        v = np.linalg.solve(first["dtd"], first["score"])
    except np.linalg.LinAlgError:
        return None
    return v if np.all(np.isfinite(v)) else None


def certified(first, second):
    """Whether the two passes prove that no direction separates the outcomes: the
    corrected pair weights pass SAFETY times the bound of what rounding can leave."""
    n = first["n"]
    if not (first["least"] > 0 and np.isfinite(second["spread"])):
        return False
    # Each term passes through fewer than 3 (n + 2) roundings on its way into a sum.
    gamma = 3.0 * (n + 2) * EPS
    lam = np.linalg.eigvalsh(first["dtd"])[0] - gamma * np.linalg.norm(first["dtd_size"])
    if not lam > 0:
        return False
    rho = np.abs(first["score"] - second["moved"]) + \
        gamma * (first["score_size"] + second["moved_size"] + np.abs(first["score"]))
    r = float(np.linalg.norm(rho))
    bound = min(r / np.sqrt(lam), first["reach"] * r / lam)
    least = first["least"] * (1.0 - 8.0 * EPS) - second["spread"]
    return bool(least > SAFETY * bound)


def not_separated(X, y, sizes, b, method="full"):
    """Whether the fit b of the conditional likelihood (``method`` "full" or
    "pairwise") on groups of consecutive rows of these sizes proves that no direction
    separates the outcomes (False: not proved, the linear program must decide)."""
    first = certificate_sums(X, y, sizes, b, method)
    v = correction(first)
    return v is not None and certified(first, certificate_residual(X, y, sizes, v))
