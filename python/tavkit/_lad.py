"""The exact weighted LAD solver: the tableau it reads, one solve, the check loss and
the solver's exit words."""
import numpy as np

from . import lib

EXIT_WORDS = {
    1: "optimum, may not be unique",
    2: "unique optimum",
    3: "stopped: no observation could leave the basis",
}


class LadFit:
    """What one solve of the weighted LAD problem reports."""

    __slots__ = ("params", "resid", "code", "pivots", "rank")

    def __init__(self, params, resid, code, pivots, rank):
        self.params, self.resid, self.code = params, resid, code
        self.pivots, self.rank = pivots, rank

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


def solve_lad(y, X, t):
    """Minimise sum_i 2 t_i max(r_i, 0) + 2 (1 - t_i) max(-r_i, 0), r = y - X b, exactly.

    ``t`` is a vector of asymmetry levels or one level for every row. Inputs are
    validated arrays (float64, one row per observation); nothing is checked again.
    """
    return solve_tableau(y, tableau(X), t)


def solve_tableau(y, a, t):
    """:func:`solve_lad` on a tableau already laid out as the solver reads it (see
    :func:`tableau`)."""
    m, n = len(y), a.shape[0] - 2
    tt = np.full(m, float(t)) if np.ndim(t) == 0 else np.ascontiguousarray(t, dtype=float)
    out = lib.tavladth(np.ascontiguousarray(y, dtype=float), a, tt)
    tab = out.A
    # The solver's report sits in the last two rows, columns m and m + 1.
    pivots = int(tab[n + 1, m + 1])
    rank = int(tab[n + 1, m])
    return LadFit(out.x.copy(), out.e.copy(), out.code, pivots, rank)


def solve_pairs(prob, k):
    """Solve the weighted LAD problem that a pair builder (``tavprep``, ``tavprep1b``,
    ``tavprep2``, ``tavprep2a``) wrote with the tableau's stride len(d) + 2: its k rows
    ``DX`` become the tableau's first k rows, ``d`` the responses, ``t`` the levels."""
    a = np.zeros((k + 2, len(prob.d) + 2))
    a[:k] = prob.DX
    return solve_tableau(prob.d, a, prob.t)


def pair_step(prob, k):
    """The coefficients of :func:`solve_pairs`, or None when the solver stopped without
    reaching an optimum."""
    fit = solve_pairs(prob, k)
    return fit.params if fit.optimal else None


def check_loss(resid, q):
    """The quantile check function summed over the residuals."""
    return float(np.sum(np.where(resid > 0, q * resid, (q - 1.0) * resid)))
