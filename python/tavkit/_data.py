"""The one input wrapper of the estimators: arrays, lists, Series or DataFrames in,
C-contiguous float64 arrays with their names out, rows checked across arguments."""
import numpy as np


class Names:
    """Column names of the regressors and the name of the outcome, and whether the
    caller used pandas (the results then return Series)."""

    def __init__(self, exog, endog="y", pandas=False):
        self.exog = list(exog)
        self.endog = endog
        self.pandas = pandas


def _is_pandas(v):
    return hasattr(v, "to_numpy") and hasattr(v, "index")


def as_vector(v, name):
    """A float64 vector, its name, and whether it came from pandas."""
    pandas = _is_pandas(v)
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
    pandas = _is_pandas(v)
    if pandas and hasattr(v, "columns"):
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
    except (TypeError, ValueError):
        raise TypeError(f"'{name}' must be numeric") from None
    if not np.all(np.isfinite(arr)):
        bad = np.flatnonzero(~np.isfinite(arr.ravel()))[0]
        raise ValueError(f"'{name}' must be finite; element {bad} is {arr.ravel()[bad]!r}")
    return arr


def enough_rows(X, name="X"):
    """At least as many rows as columns, and columns that are not collinear: otherwise
    some coefficients are not identified."""
    n, k = X.shape
    if n < k:
        raise ValueError(f"{n} observations cannot fit {k} coefficients")
    rank = np.linalg.matrix_rank(X)
    if rank < k:
        raise ValueError(f"'{name}' has rank {rank} with {k} columns: some columns are "
                         "collinear, so their coefficients are not identified")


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


def group_codes(groups, name="groups"):
    """Integer codes 0..G-1 for any vector of group ids, and the ids in code order."""
    if _is_pandas(groups):
        groups = groups.to_numpy()
    ids = np.asarray(groups)
    if ids.ndim == 2 and ids.shape[1] == 1:
        ids = ids[:, 0]
    if ids.ndim != 1:
        raise ValueError(f"'{name}' must be a vector, got shape {ids.shape}")
    if ids.dtype.kind == "f" and not np.all(np.isfinite(ids)):
        raise ValueError(f"'{name}' must be finite")
    try:
        labels, codes = np.unique(ids, return_inverse=True)
    except TypeError:
        lookup = {}
        codes = np.array([lookup.setdefault(g, len(lookup)) for g in ids.tolist()])
        labels = np.array(list(lookup), dtype=object)
    return codes.reshape(-1), labels


def runs(codes):
    """Stable order that sorts the observations by group, and the (start, stop) of each
    run of equal codes in that order (0-based, stop exclusive)."""
    order = np.argsort(codes, kind="stable")
    sorted_codes = codes[order]
    if sorted_codes.size == 0:
        return order, np.zeros((0, 2), dtype=np.int64)
    edges = np.flatnonzero(np.diff(sorted_codes)) + 1
    starts = np.concatenate(([0], edges))
    stops = np.concatenate((edges, [sorted_codes.size]))
    return order, np.column_stack((starts, stops))
