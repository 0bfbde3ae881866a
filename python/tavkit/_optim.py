"""The optimisers the estimators share: Newton's method with step halving, the
iterated LAD fit of pair differences, for objectives that are not convex a halving
line search, a direct search and the alternation of the two, and for convex objectives
known only through their gradient a Newton root of that gradient."""
import warnings

import numpy as np
from scipy import optimize

from . import _lad
from ._covariance import ROUNDING
from ._progress import report
from .exceptions import ConvergenceWarning

HALVINGS = 40
"""Step halvings tried before a Newton direction is given up."""


def halving(objective, b, f, step, tol=1e-10, slack=1e-12):
    """The longest of the points b + t step, t = 1, 1/2, 1/4, ..., whose objective is at
    most f + ``slack`` |f| (a rise within rounding is no rise): (that point, its value,
    False); (b, f, True) when the whole step is negligible beside b by ``tol`` (b is a
    fixed point of the update); (b, f, None) when no halving is accepted."""
    if np.max(np.abs(step)) <= tol * (1.0 + np.max(np.abs(b))):
        return b, f, True
    t = 1.0
    for _ in range(HALVINGS):
        trial = b + t * step
        ft = objective(trial)
        if ft <= f + slack * abs(f):
            return trial, ft, False
        t *= 0.5
    return b, f, None


def direct_search(objective, b, f, radius=0.01):
    """Nelder-Mead from b over a simplex of edges ``radius`` (1 + |b_c|), for objectives
    that are continuous but not convex, where a descent that refits a fixed set of
    terms can stop short of a point that changes the set: (the better point, its
    value), or (b, f) when the search finds nothing lower by more than rounding.
    Thresholds are relative to b and f."""
    k = len(b)
    simplex = np.vstack((b, b + np.diag(radius * (1.0 + np.abs(b)))))
    out = optimize.minimize(objective, b, method="Nelder-Mead", options={
        "initial_simplex": simplex, "xatol": 1e-10 * (1.0 + np.max(np.abs(b))),
        "fatol": 1e-13 * abs(f), "maxiter": 400 * k})
    return (out.x, float(out.fun)) if out.fun < f - 1e-12 * abs(f) else (b, f)


def refit_and_search(descend, objective, b, rounds=10):
    """Alternate ``descend(b)`` -> (b, f, iterations, converged, extra), a descent that
    refits a fixed set of terms to its end, with :func:`direct_search` from where it
    stopped, until the search finds nothing lower. Returns what the last descent
    returned, with the iterations of all of them."""
    b, f, it, ok, extra = descend(b)
    for _ in range(rounds):
        if not ok:
            break
        found, value = direct_search(objective, b, f)
        if not value < f:
            break
        b, f, more, ok, extra = descend(found)
        it += more
    return b, f, it, ok, extra


def middle_refits(objective, count, step, b, k, max_iter, what="pairs"):
    """A descent that refits the pairs of a trimmed loss's middle region: at each b,
    ``count(b)`` pairs lie in the region and ``step(b, pairs)`` fits the step to them
    (None when the fit has no optimum); the step is halved until the objective does
    not rise (:func:`halving`), and the descent ends when the step is negligible beside
    b. Fewer than k pairs cannot fit k coefficients: a ValueError naming ``what``.

    Returns (b, objective, iterations, converged, pairs in the region at b), the form
    :func:`refit_and_search` and :func:`lad_from_ls` take.
    """
    f = objective(b)
    pairs = count(b)
    for it in range(1, max_iter + 1):
        if pairs < k:
            raise ValueError(f"only {pairs} {what} lie in the middle region at the "
                             f"current coefficients; {k} cannot be fitted")
        d = step(b, pairs)
        if d is None:
            return b, f, it, False, pairs
        b, f, small = halving(objective, b, f, d)
        if small is None:
            return b, f, it, False, pairs
        if small:
            # The step is negligible, but the refit's own solution ends the descent
            # where it does not raise the objective: a halved step before it leaves
            # b off the solution by up to the tolerance.
            trial = b + d
            ft = objective(trial)
            if ft <= f:
                b, f = trial, ft
            return b, f, it, True, count(b)
        pairs = count(b)
    return b, f, max_iter, False, pairs


def finite_start(f):
    """Refuse to descend from a point whose objective is not finite: no step can be
    compared with it, and the start would be returned as if it were a fit."""
    if not np.isfinite(f):
        raise ValueError(f"the objective is {f!r} at the starting values (it overflows "
                         "at the data's magnitude): rescale y and X")
    return f


def finite_fit(name, b, f):
    """Whether a fit's coefficients and objective are finite; a warning
    (ConvergenceWarning) when they are not: such a fit is no minimum, whatever the
    optimiser's stopping rule said."""
    if np.isfinite(f) and np.all(np.isfinite(b)):
        return True
    warnings.warn(f"{name}: the objective ({f!r}) or some estimates are not finite; the "
                  "data's magnitude overflows the fit and the estimates are not a minimum",
                  ConvergenceWarning, stacklevel=3)
    return False


def newton_decrement(f, g, h, unit):
    """Has Newton's method stopped at a minimum? The decrement g'H^-1 g, twice the fall
    in the objective that one more step promises, must be finite and negligible beside
    |f| + ``unit`` (``unit`` = 0 for an objective in the data's units, 1 for a
    log-likelihood). Where no minimum exists (a direction along which the objective
    keeps falling) the iteration stops because the objective flattens or its
    derivatives overflow, and this says no."""
    if not (np.isfinite(f) and np.all(np.isfinite(g)) and np.all(np.isfinite(h))):
        return False
    try:
        decrement = float(g @ np.linalg.solve(h, g))
    except np.linalg.LinAlgError:
        return False
    return abs(decrement) <= 1e-10 * (abs(f) + unit)


EXACT = ROUNDING * ROUNDING
"""An objective at most this fraction of a reference value (at the start, or at zero
coefficients) is an exact fit: squared errors of ROUNDING relative size."""


def exact_minimum(f, references):
    """Is f, where Newton's method stopped, the objective of an exact fit? Zero, or at
    most EXACT times the largest finite reference value. The relative decrement rule
    cannot be met there: at a minimum of zero the decrement is of the size of f itself
    (rounding in the residuals), however far the iteration goes. ``references`` is
    iterated lazily, so a reference that costs an evaluation is only computed when the
    ones before it do not settle the question."""
    if not np.isfinite(f):
        return False
    if f == 0.0:
        return True
    for ref in references:
        ref = ref() if callable(ref) else ref
        if np.isfinite(ref) and abs(f) <= EXACT * abs(ref):
            return True
    return False


def newton(objective, derivatives, b, max_iter=100, tol=1e-10, slack=0.0, ftol=1e-15,
           unit=0.0, singular="the second-derivative matrix is singular"):
    """Minimise a convex objective by Newton steps with step halving.

    ``objective(b)`` gives the value; ``derivatives(b)`` the gradient and the
    second-derivative matrix, and is called only at an accepted point right after
    ``objective`` was called at that same array (a caller whose export computes all
    three at once can keep them from that call). A trial point is accepted when its
    value is at most f + ``slack`` |f| (see :func:`halving`). The iteration stops when
    the Newton step is negligible beside b (``tol``), the objective falls by at most
    ``ftol`` |f|, or no halving of the step is accepted; it has converged when it stopped
    so before ``max_iter`` and the Newton decrement at the end is negligible
    (:func:`newton_decrement`), or the objective there is that of an exact fit
    (:func:`exact_minimum`: zero, or at rounding level beside its value at the start
    or at zero coefficients). A second-derivative matrix singular at the start raises
    ValueError with the message ``singular``; one that becomes singular later ends the
    iteration unconverged.

    An objective that is not finite at the start raises ValueError
    (:func:`finite_start`).

    Returns (b, objective, iterations, converged).
    """
    f = finite_start(objective(b))
    g, h = derivatives(b)
    start = f

    def stopped(f, g, h):
        # The value at zero coefficients costs an evaluation: taken only when the rest
        # fail (a start already at the exact fit, e.g. from a subsample's fit).
        return newton_decrement(f, g, h, unit) or exact_minimum(
            f, (start, lambda: objective(np.zeros_like(b))))

    for it in range(1, max_iter + 1):
        try:
            step = -np.linalg.solve(h, g)
        except np.linalg.LinAlgError:
            if it == 1:
                raise ValueError(singular) from None
            # Singular only after some steps: the objective flattens along a direction
            # (no finite optimum), which is a failure to converge, not bad input.
            return b, f, it, False
        trial, ft, small = halving(objective, b, f, step, tol, slack)
        if small is None or small:
            return b, f, it, stopped(f, g, h)
        b, f_old, f = trial, f, ft
        report("Newton", it, f)
        g, h = derivatives(b)
        if abs(f_old - f) <= ftol * abs(f_old):
            return b, f, it, stopped(f, g, h)
    return b, f, max_iter, False


def pair_lad(objective, problem, b, k, max_iter, solver="auto", solve=None):
    """Minimise a sum of absolute pair losses by repeated exact LAD fits of the step.

    ``problem(b)`` writes the weighted LAD problem of the pairs at b (an object with
    ``DX``, the k pair-difference rows laid out with the tableau's stride len(d) + 2,
    the outcomes ``d`` and the asymmetry levels ``t``); its solution is the step. A
    step is kept only while it lowers ``objective``. The problem holds the exact pair
    losses of b plus the step, so the first solve reaches the minimum and the second
    confirms it. ``solver`` names the LAD route (see :func:`tavkit._lad.solve_lad`);
    ``solve``, when given, solves what ``problem`` returns in its place (a LadFit).

    An objective that is not finite at the start raises ValueError
    (:func:`finite_start`).

    Returns (b, objective, iterations, converged).
    """
    f = finite_start(objective(b))
    for it in range(1, max_iter + 1):
        prob = problem(b)
        fit = _lad.solve_pairs(prob, k, solver) if solve is None else solve(prob)
        trial = b + fit.params
        ft = objective(trial)
        if not ft < f - 1e-13 * abs(f):
            # No better point: b is the minimum if the solver reached an optimum.
            return b, f, it, fit.code != 3 and bool(np.all(np.isfinite(fit.params)))
        b, f = trial, ft
        report("LAD step", it, f)
    return b, f, max_iter, False


def lad_from_ls(estimate, b, loss, start_given, name, max_iter):
    """Run ``estimate(b, loss, max_iter)`` -> (b, f, iterations, converged, extra), for
    "lad" without a start of the caller's from the end of the "ls" fit (a LAD descent is
    local and each of its steps solves a large LP), and warn when it did not converge."""
    if loss == "lad" and not start_given:
        b = estimate(b, "ls", max_iter)[0]
    out = estimate(b, loss, max_iter)
    if not out[3]:
        warnings.warn(f"{name}: the iteration stopped before its step became negligible; "
                      "the estimates are not a minimum", ConvergenceWarning, stacklevel=3)
    return out


def least_squares(dx, dy, what="the pairs"):
    """argmin |dy - dx c| by the k-by-k normal equations (one pass over the rows; the
    columns are expected scaled to unit size); a ValueError naming ``what`` when they do
    not identify c."""
    return normal_solve(dx.T @ dx, dx.T @ dy, what)


def normal_solve(xtx, xty, what="the pairs"):
    """The solution of the normal equations X'X c = X'y of :func:`least_squares`."""
    try:
        return np.linalg.solve(xtx, xty)
    except np.linalg.LinAlgError:
        raise ValueError(f"{what} do not identify the coefficients (their regressor "
                         "differences are collinear)") from None


def gradient_root(gradient, jacobian, b, units, max_iter=100, tol=1e-10):
    """Minimise a convex objective known only through its gradient: Newton directions
    from ``jacobian`` (the gradient's derivative), each followed along the line to
    where the directional derivative, monotone for a convex objective, is near zero
    (the full step when it is still negative there, else regula falsi on the bracket).

    The iteration stops when a step moves every coefficient by at most ``tol`` in the
    units ``units`` (|step_c| units_c, so that the rule does not depend on the data's
    units); it has converged when it stopped so before ``max_iter``.

    Returns (b, iterations, converged).
    """
    g = gradient(b)
    for it in range(1, max_iter + 1):
        try:
            step = -np.linalg.solve(jacobian(b), g)
        except np.linalg.LinAlgError:
            return b, it, False
        s0 = float(g @ step)
        if not np.isfinite(s0):
            return b, it, False
        if s0 >= 0:
            # Not a descent direction: b is a root if the step is negligible.
            return b, it, bool(np.max(np.abs(step) * units) <= tol)
        t, gt = 1.0, gradient(b + step)
        st = float(gt @ step)
        if st > 0:
            # Illinois: the end kept twice in a row has its value halved.
            lo, slo, hi, shi, side = 0.0, s0, 1.0, st, 0
            for _ in range(60):
                t = (lo * shi - hi * slo) / (shi - slo)
                gt = gradient(b + t * step)
                st = float(gt @ step)
                if abs(st) <= 0.1 * abs(s0) or hi - lo <= 1e-12:
                    break
                if st < 0:
                    lo, slo = t, st
                    shi *= 0.5 if side < 0 else 1.0
                    side = -1
                else:
                    hi, shi = t, st
                    slo *= 0.5 if side > 0 else 1.0
                    side = 1
        b, g = b + t * step, gt
        if np.max(np.abs(t * step) * units) <= tol:
            return b, it, True
    return b, max_iter, False
