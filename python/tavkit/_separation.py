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
coefficient: the largest and smallest d_c over the separating directions)."""
import numpy as np
from scipy import optimize, sparse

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
