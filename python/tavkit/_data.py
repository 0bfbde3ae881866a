"""The one input wrapper of the estimators: arrays, lists, Series or DataFrames in,
C-contiguous float64 arrays with their names out, rows checked across arguments."""
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np


class Names:
    """Column names of the regressors and the name of the outcome, and whether the
    caller used pandas (the results then return Series)."""

    def __init__(self, exog, endog="y", pandas=False):
        self.exog = list(exog)
        self.endog = endog
        self.pandas = pandas


def is_pandas(v):
    """Whether v is a Series or DataFrame (or has their interface)."""
    return hasattr(v, "to_numpy") and hasattr(v, "index")


def _fields(v):
    """The field names of a numpy structured or record array, else None."""
    names = getattr(getattr(v, "dtype", None), "names", None)
    return list(names) if names else None


def as_vector(v, name):
    """A float64 vector, its name, and whether it came from pandas."""
    pandas = is_pandas(v)
    label = getattr(v, "name", None) if pandas else None
    if pandas and hasattr(v, "columns"):
        if v.shape[1] != 1:
            raise ValueError(f"'{name}' must be one column, got {v.shape[1]}")
        label = v.columns[0]
        v = v.iloc[:, 0]
    arr = _numeric(v.to_numpy() if pandas else v, name)
    if arr.ndim == 2 and arr.shape[1] == 1:
        arr = arr[:, 0]
    if arr.ndim != 1:
        raise ValueError(f"'{name}' must be a vector, got shape {arr.shape}")
    return np.ascontiguousarray(arr), (str(label) if label is not None else name), pandas


def as_matrix(v, name):
    """A float64 matrix with one row per observation, its column names, pandas or not."""
    pandas = is_pandas(v)
    fields = _fields(v)
    if fields is not None:
        # A structured array: one named column per field.
        names = [str(f) for f in fields]
        arr = _numeric(np.column_stack([np.asarray(v[f]) for f in fields]).reshape(
            len(v), len(fields)), name)
    elif pandas and hasattr(v, "columns"):
        names = [str(c) for c in v.columns]
        arr = _numeric(v.to_numpy(), name)
    elif pandas:
        names = [str(v.name) if v.name is not None else "x1"]
        arr = _numeric(v.to_numpy(), name)[:, None]
    else:
        arr = _numeric(v, name)
        if arr.ndim == 1:
            arr = arr[:, None]
        names = None
    if arr.ndim != 2:
        raise ValueError(f"'{name}' must be a matrix (one row per observation), got shape "
                         f"{arr.shape}")
    if names is None:
        names = [f"x{j + 1}" for j in range(arr.shape[1])]
    if arr.shape[1] == 0:
        raise ValueError(f"'{name}' has no columns")
    return np.ascontiguousarray(arr), names, pandas


def _numeric(v, name):
    try:
        arr = np.asarray(v, dtype=np.float64)
    except OverflowError:
        raise ValueError(f"'{name}' holds an integer beyond the range of a double") from None
    except (TypeError, ValueError):
        raise TypeError(f"'{name}' must be numeric") from None
    if not np.all(np.isfinite(arr)):
        bad = np.flatnonzero(~np.isfinite(arr.ravel()))[0]
        raise ValueError(f"'{name}' must be finite; element {bad} is {arr.ravel()[bad]!r}")
    return arr


COLLINEAR_TOL = 1e-7
"""A column counts as collinear with the columns before it when what remains of it
after projecting on them has at most this share of its norm (the rule of R's lm)."""


def independent_columns(X, names=None, name="X", gram=None):
    """The one identification check of the regressors: at least as many rows as
    columns, and columns that are not collinear. Columns are taken in order; one whose
    residual on the columns kept before it is at most ``COLLINEAR_TOL`` of its own norm
    is collinear with them, and the ValueError names every such column. The decision
    does not depend on the units of any column (see :func:`collinear_columns`).
    ``gram``: X'X when the caller has it (see :func:`crossprod`)."""
    n, k = X.shape
    if n < k:
        raise ValueError(f"{n} observations cannot fit {k} coefficients")
    spanned = collinear_columns(X, gram)
    if spanned:
        names = names or [f"x{j + 1}" for j in range(k)]
        listed = ", ".join(names[j] for j in spanned)
        raise ValueError(f"'{name}' has rank {k - len(spanned)} with {k} columns: "
                         f"{listed} collinear with the columns before, so their "
                         "coefficients are not identified")


CROSS_BLOCKS = 8
"""Row blocks of the k-by-k products of many rows (:func:`crossprod`): their sums,
added in block order, run on as many threads; the block count does not depend on the
threads, so neither do the bits."""

CROSS_ROWS = 20_000
"""Below this many rows :func:`crossprod` is one product."""


def crossprod(A, scale=None):
    """A'A, symmetric, for a C-contiguous A of many rows and few columns; with
    ``scale`` (one number per row) that of the rows multiplied by it, A'diag(scale^2)A.
    numpy's symmetric product (np.dot of a matrix's transpose and itself) releases the
    interpreter lock, so the CROSS_BLOCKS row blocks, scaled in their thread, run on
    as many threads."""
    def block(ab):
        a, b = ab
        w = A[a:b] if scale is None else A[a:b] * scale[a:b, None]
        return np.dot(w.T, w)
    m = len(A)
    if m < CROSS_ROWS:
        return block((0, m))
    cuts = np.linspace(0, m, CROSS_BLOCKS + 1).astype(int)
    parts = list(_cross_pool().map(block, list(zip(cuts[:-1], cuts[1:]))))
    out = parts[0]
    for part in parts[1:]:
        out = out + part
    return out


_CROSS_POOL = []
_CROSS_LOCK = threading.Lock()


def _cross_pool():
    """The threads of :func:`crossprod`, its own: a product asked for inside a task of
    the fits' group pools (``n_jobs``) never waits for a thread of the pool it holds."""
    with _CROSS_LOCK:
        if not _CROSS_POOL:
            _CROSS_POOL.append(ThreadPoolExecutor(CROSS_BLOCKS,
                                                  thread_name_prefix="tavkit-cross"))
        return _CROSS_POOL[0]


GRAM_RANGE = (1e-200, 1e300)
"""Squared column norms within which X'X of the raw columns holds their residuals to
rounding: no square overflows, and squares that underflow weigh nothing."""


def gram_norms(gram):
    """The column norms sqrt(diag X'X), or None when X'X cannot stand for the columns
    (a square beyond the double range, a zero or vanishing column)."""
    d = np.diag(gram)
    lo, hi = GRAM_RANGE
    if not (np.all(np.isfinite(gram)) and np.all((d > lo) & (d < hi))):
        return None
    return np.sqrt(d)


def collinear_columns(X, gram=None):
    """The positions of the columns of X that the columns kept before them span to
    within ``COLLINEAR_TOL`` of their norm (a zero column is always among them).
    ``gram``: X'X when the caller has it."""
    n, k = X.shape
    if n >= 50 * k and k > 1:
        # For many rows the Cholesky factor of X'X settles the clear case at the cost
        # of one symmetric product: no copy of X, and the product can be shared.
        gram = crossprod(X) if gram is None else gram
        norms = gram_norms(gram)
        if norms is not None and _gram_residuals_clear(gram, norms):
            return []
    # Unit-size columns first: the decision must not depend on any column's units, and
    # the squares of very large or very small entries must not overflow or vanish.
    top = np.max(np.abs(X), axis=0) if X.shape[0] else np.zeros(X.shape[1])
    Xs = X / np.where(top > 0, top, 1.0)
    if n >= k > 1:
        # One QR gives each column's residual on all the columns before it; when every
        # one is clearly above the threshold no column is dropped, and the rule below
        # projects on those same columns: nothing is collinear. Otherwise the rule runs.
        norms = np.linalg.norm(Xs, axis=0)
        if not np.all(norms > 0):
            return _collinear_in_order(Xs)
        rest = np.abs(np.diag(np.linalg.qr(Xs, mode="r")))
        if np.all(rest[1:] > 10.0 * COLLINEAR_TOL * norms[1:]):
            return []
    return _collinear_in_order(Xs)


def _gram_residuals_clear(gram, norms):
    """The Cholesky factor of X'X with unit diagonal gives each column's residual on
    the columns before it as a share of its norm, with rounding of about k eps in the
    squares; when every share is above 1e-5 (squares of 1e-10, far above that rounding
    and a hundred times the threshold) nothing is collinear."""
    from scipy import linalg
    try:
        factor = linalg.cholesky(gram / np.outer(norms, norms), lower=False,
                                 check_finite=False)
    except linalg.LinAlgError:
        return False
    return bool(np.all(np.abs(np.diag(factor))[1:] > 1e-5))


def _collinear_in_order(Xs):
    """The rule of :func:`collinear_columns` column by column, on unit-size columns."""
    kept, spanned = [], []
    for j in range(Xs.shape[1]):
        col = Xs[:, j]
        norm = np.linalg.norm(col)
        if kept and norm > 0:
            basis = Xs[:, kept]
            coef = np.linalg.lstsq(basis, col, rcond=None)[0]
            rest = np.linalg.norm(col - basis @ coef)
        else:
            rest = norm
        if not rest > COLLINEAR_TOL * norm or norm == 0:
            spanned.append(j)
        else:
            kept.append(j)
    return spanned


def starting_values(start, k):
    """The optimiser's starting coefficients: zeros, or k finite numbers."""
    if start is None:
        return np.zeros(k)
    b = _numeric(start, "start").reshape(-1).copy()
    if b.shape != (k,):
        raise ValueError(f"'start' must hold {k} values, one per coefficient, got {b.size}")
    return b


def iteration_limit(max_iter):
    """The most iterations an optimiser may take: a positive integer."""
    if isinstance(max_iter, bool) or not isinstance(max_iter, (int, np.integer)) \
            or max_iter < 1:
        raise ValueError(f"'max_iter' must be a positive integer, got {max_iter!r}")
    return int(max_iter)


def same_rows(n, **arrays):
    for name, a in arrays.items():
        if len(a) != n:
            raise ValueError(f"'{name}' has {len(a)} rows, the outcome has {n}")


LOSSES = {"ls": "ls", "lad": "lad", "lsq": "ls", "lar": "lad"}
"""Names of the pair losses: trimmed least squares and least absolute deviations."""


def option(value, table, name):
    """The canonical value of an option named in any of the table's spellings, case
    ignored; a ValueError listing the choices otherwise."""
    key = table.get(str(value).lower())
    if key is None:
        choices = list(dict.fromkeys(table.values()))
        listed = ", ".join(f"'{c}'" for c in choices[:-1]) + f" or '{choices[-1]}'" \
            if len(choices) > 1 else f"'{choices[0]}'"
        raise ValueError(f"{name} must be {listed}, got {value!r}")
    return key


def constant_columns(dx, names):
    """Names of the columns of dx (differences of the regressors) that are all zero."""
    return [names[j] for j in range(dx.shape[1]) if not np.any(dx[:, j] != 0)]


def varying_columns(diffs, names, within_groups=False):
    """Refuse, naming them, the columns that every pair difference in ``diffs`` removes:
    constant columns (an intercept) of a pairwise model or, ``within_groups``, the
    columns the fixed effects absorb."""
    flat = constant_columns(diffs, names)
    if not flat:
        return
    listed = ", ".join(flat)
    if within_groups:
        raise ValueError(f"{listed} does not vary within any group: the fixed effects "
                         "absorb it")
    raise ValueError(f"{listed} constant in the sample: pairwise differences remove it "
                     "(drop intercepts and constant columns)")


def per_column(value, k, name, what="regressor"):
    """k positive finite numbers (one per column of the regressors) from one number
    for every column or k of them, e.g. bandwidths."""
    try:
        v = np.asarray(value, dtype=float).reshape(-1)
    except (TypeError, ValueError, OverflowError):
        raise ValueError(f"'{name}' must be a positive number or {k} positive numbers, "
                         f"got {value!r}") from None
    if v.size == 1:
        v = np.full(k, v[0])
    if v.size != k:
        raise ValueError(f"'{name}' must hold {k} values, one per {what}, got {v.size}")
    if not np.all(np.isfinite(v) & (v > 0)):
        raise ValueError(f"'{name}' must be positive and finite, got {v.tolist()}")
    return v


def truncated_outcomes(y):
    """Refuse outcomes that a sample truncated from below at zero cannot hold: rows
    with y <= 0 are an error, not dropped (data censored at zero need a censored
    estimator)."""
    bad = np.flatnonzero(y <= 0)
    if bad.size:
        raise ValueError(f"'y' must be positive in a sample truncated at zero; {bad.size} "
                         f"rows are not (first: row {bad[0]}, y = {y[bad[0]]!r}); data "
                         "censored at zero need a censored estimator")


def _magnitude(v):
    """The root mean square of each column; where the plain sum of squares overflows or
    loses precision to underflow, computed on the column divided by its largest
    magnitude (the same value, over the whole double range)."""
    with np.errstate(over="ignore", under="ignore"):
        rms = np.sqrt(np.mean(v * v, axis=0))
    bad = ~(np.isfinite(rms) & (rms > 1e-140))
    if np.any(bad):
        w = v[:, bad]
        top = np.max(np.abs(w), axis=0)
        top = np.where(top > 0, top, 1.0)
        rms[bad] = top * np.sqrt(np.mean((w / top) ** 2, axis=0))
    return rms


def unit_scales(y, X):
    """Positive scales of y (mean absolute value) and of each column of X (root mean
    square), by which the estimators divide their data before a solver with absolute
    thresholds; coefficients map back as b * sy / sx. Valid over the whole double range;
    1 for an all-zero vector or column."""
    y = np.asarray(y, dtype=float)
    with np.errstate(over="ignore"):
        sy = float(np.mean(np.abs(y)))
    if not np.isfinite(sy):
        top = float(np.max(np.abs(y)))
        sy = top * float(np.mean(np.abs(y) / top))
    sx = _magnitude(np.asarray(X, dtype=float))
    return (sy if sy > 0 else 1.0), np.where(sx > 0, sx, 1.0)


class UnitScale:
    """The scales of :func:`unit_scales` and the maps between the caller's units and the
    unit-size problem a solver sees: data divided by them, coefficients b * sy / sx on
    the way back and covariances by (sy / sx)(sy / sx)'."""

    def __init__(self, y, X):
        self.y, self.x = unit_scales(y, X)

    def data(self, y, X):
        """y and X in unit size (X C-contiguous)."""
        return y / self.y, np.ascontiguousarray(X / self.x)

    def to_unit(self, b):
        """Coefficients in the caller's units as the unit-size problem's."""
        return b * self.x / self.y

    def coef(self, b):
        """Coefficients (or steps) of the unit-size problem in the caller's units."""
        return b * self.y / self.x

    def cov(self, cov):
        """A covariance of the unit-size coefficients in the caller's units."""
        return scaled_cov(cov, self.y / self.x)


def scaled_cov(cov, r):
    """The covariance cov r r' of coefficients multiplied by r. A positive variance that
    falls below the normal double range on the way (a standard error below 1.5e-154) is
    not-a-number with its row and column, never a standard error of 0 and an infinite z;
    one above the range is infinite."""
    with np.errstate(all="ignore"):
        out = cov * np.outer(r, r)
    lost = (np.diag(cov) > 0) & (np.diag(out) < np.finfo(float).tiny)
    out[lost, :] = np.nan
    out[:, lost] = np.nan
    return out


KERNEL_REACH = 2.23606797749979
"""Half-width of the pair kernel 1 - t^2/5 of the kernel-weighted exports, in
bandwidths (sqrt 5, the bound the exports test)."""


def bandwidth_value(bandwidth, name="bandwidth"):
    """A kernel bandwidth: one finite positive number."""
    try:
        v = np.asarray(bandwidth, dtype=float).reshape(-1)
    except (TypeError, ValueError, OverflowError):
        v = np.zeros(0)
    if isinstance(bandwidth, bool) or v.size != 1 or not (np.isfinite(v[0]) and v[0] > 0):
        raise ValueError(f"'{name}' must be one positive number, got {bandwidth!r}")
    return float(v[0])


def window_pairs(a, b=None):
    """Pairs whose values lie within KERNEL_REACH of each other (bound included): one
    member from a and one from b, or, without b, unordered pairs of a."""
    a = np.sort(np.asarray(a, dtype=float))
    if b is None:
        upto = np.searchsorted(a, a + KERNEL_REACH, side="right")
        return int(np.sum(upto - np.arange(1, len(a) + 1)))
    b = np.sort(np.asarray(b, dtype=float))
    hi = np.searchsorted(b, a + KERNEL_REACH, side="right")
    lo = np.searchsorted(b, a - KERNEL_REACH, side="left")
    return int(np.sum(hi - lo))


def regression_inputs(y, X, **others):
    """The front door of a regression: pandas inputs aligned (:func:`aligned`, over y, X
    and the ``others`` given by name, e.g. groups or z), y a vector and X a matrix of as
    many rows: (y, X, :class:`Names`). The others are converted by their model."""
    aligned(y=y, X=X, **others)
    yv, yname, p1 = as_vector(y, "y")
    Xm, names, p2 = as_matrix(X, "X")
    same_rows(len(yv), X=Xm)
    return yv, Xm, Names(names, yname, p1 or p2)


def aligned(**inputs):
    """Refuse pandas inputs whose indexes differ (a y and X ordered differently would be
    matched by position, a silently wrong fit); plain arrays are matched by position."""
    indexed = [(name, v.index) for name, v in inputs.items() if is_pandas(v)]
    for name, index in indexed[1:]:
        first, ref = indexed[0]
        same = index.equals(ref) if hasattr(index, "equals") else \
            np.array_equal(np.asarray(index), np.asarray(ref))
        if len(index) == len(ref) and not same:
            raise ValueError(f"the indexes of '{first}' and '{name}' differ: align them "
                             f"first (e.g. {name}.loc[{first}.index]) or pass arrays")


def fraction(value, name):
    """A number strictly between 0 and 1 (a quantile, a level); a ValueError naming
    ``name`` for anything else, a string that is no number or an int beyond the double
    range included."""
    try:
        v = float(value)
    except (TypeError, ValueError, OverflowError):
        v = float("nan")
    if isinstance(value, bool) or not 0.0 < v < 1.0:
        shown = repr(value) if len(repr(value)) <= 40 else repr(value)[:40] + "..."
        raise ValueError(f"{name} must lie strictly between 0 and 1, got {shown}")
    return v

