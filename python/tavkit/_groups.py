"""Group bookkeeping: integer codes for any group ids, observations sorted into runs of
one group, the (first, last) group lists the exports read, and within-group pairs.

Group lists hold 1-based observation numbers of the sorted order, first and last
inclusive; everything else here is 0-based."""
import itertools
import os
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from ._data import is_pandas


def group_codes(groups, name="groups"):
    """Integer codes 0..G-1 for any vector of group ids, and the ids in code order."""
    if is_pandas(groups):
        groups = groups.to_numpy()
    ids = np.asarray(groups)
    if ids.ndim == 2 and ids.shape[1] == 1:
        ids = ids[:, 0]
    if ids.ndim != 1:
        raise ValueError(f"'{name}' must be a vector, got shape {ids.shape}")
    if ids.dtype.kind == "f" and not np.all(np.isfinite(ids)):
        raise ValueError(f"'{name}' must be finite")
    if ids.dtype.kind in "mM" and np.any(np.isnat(ids)):
        raise ValueError(f"'{name}' has a missing id (NaT) at row "
                         f"{int(np.flatnonzero(np.isnat(ids))[0])}")
    listed = ids.dtype.kind in "US" and not isinstance(groups, np.ndarray)
    if ids.dtype.kind == "O" or listed:
        # A missing id would otherwise become one more group of its own (a list of
        # strings and None or NaN reads as strings, "None" and "nan", as an array).
        items = ids.tolist() if ids.dtype.kind == "O" else np.asarray(
            groups, dtype=object).reshape(-1).tolist()
        for row, g in enumerate(items):
            if _missing(g):
                raise ValueError(f"'{name}' has a missing id ({g!r}) at row {row}; every "
                                 "observation needs a group")
    if ids.dtype.kind in "biuf" and _ascending(ids):
        # Ids already in order (the usual panel layout): the codes count the changes,
        # with no sort, and the labels are those np.unique would give.
        change = ids[1:] != ids[:-1]
        codes = np.concatenate(([0], np.cumsum(change, dtype=np.int64)))
        return codes, ids[np.concatenate(([True], change))] if ids.size else ids[:0]
    try:
        labels, codes = np.unique(ids, return_inverse=True)
    except TypeError:
        # Ids of mixed types that cannot be ordered: codes in order of appearance.
        lookup = {}
        codes = np.array([lookup.setdefault(g, len(lookup)) for g in ids.tolist()],
                         dtype=np.int64)
        labels = np.array(list(lookup), dtype=object)
    return codes.reshape(-1), labels


def runs(codes):
    """Stable order that sorts the observations by group, and the (start, stop) of each
    run of equal codes in that order (stop exclusive). Codes are non-negative integers."""
    codes = np.asarray(codes, dtype=np.int64)
    # A stable sort of codes already in order is the identity.
    order = np.arange(len(codes)) if _ascending(codes) else np.argsort(codes, kind="stable")
    sizes = np.bincount(codes) if codes.size else np.zeros(0, dtype=np.int64)
    sizes = sizes[sizes > 0]
    stops = np.cumsum(sizes)
    return order, np.column_stack((stops - sizes, stops)).astype(np.int64)


def _ascending(v):
    """Whether a vector is in non-decreasing order."""
    return bool(np.all(v[1:] >= v[:-1]))


class Groups:
    """Observations sorted by group (stably), with each group's run.

    Attributes
    ----------
    codes : ndarray of int
        The group code of each observation, in the caller's row order.
    labels : ndarray
        The group ids, one per code.
    order : ndarray of int
        The rows in sorted order.
    spans : ndarray of int, shape (G, 2)
        (start, stop) of each group's run in ``order``.
    sizes : ndarray of int
        Observations per group.
    """

    def __init__(self, groups, n, name="groups"):
        self.codes, self.labels = group_codes(groups, name)
        if len(self.codes) != n:
            raise ValueError(f"'{name}' has {len(self.codes)} rows, the outcome has {n}")
        self.order, self.spans = runs(self.codes)
        self.sizes = self.spans[:, 1] - self.spans[:, 0]

    def sums(self, v):
        """The sum of v over each group's observations (v in the caller's row order)."""
        return np.add.reduceat(v[self.order], self.spans[:, 0]) if len(self.spans) else \
            np.zeros(0)

    def label(self, g):
        """The id of group number g."""
        return self.labels[self.codes[self.order[self.spans[g, 0]]]]

    def select(self, keep):
        """The rows of the groups with ``keep`` (a boolean per group) true, sorted by group, and their group
        list; the kept groups' ids."""
        spans = self.spans[keep]
        keep = np.asarray(keep, dtype=bool)
        rows = self.order if keep.all() else self.order[np.repeat(keep, self.sizes)]
        labels = self.labels[self.codes[self.order[spans[:, 0]]]] if len(spans) else \
            self.labels[:0]
        return rows, group_list(self.sizes[keep]), labels


def take(v, rows):
    """A copy of the rows of v in the order ``rows`` gives (a plain copy when that is
    every row in order, as for data already sorted by group)."""
    if len(rows) == len(v) and (not len(rows) or (rows[0] == 0 and _ascending(rows)
                                                  and rows[-1] == len(v) - 1)):
        return np.array(v, order="C")
    return np.ascontiguousarray(v[rows])


def group_list(sizes):
    """The (first, last) list, as float64, of consecutive groups of these sizes."""
    sizes = np.asarray(sizes, dtype=np.int64)
    last = np.cumsum(sizes)
    return np.ascontiguousarray(np.column_stack((last - sizes + 1, last)).astype(np.float64))


def group_index(glist):
    """The group number (0-based) of each observation of a group list."""
    sizes = (glist[:, 1] - glist[:, 0] + 1).astype(np.int64)
    return np.repeat(np.arange(len(sizes)), sizes)


def within_pairs(glist):
    """All within-group pairs (i, j), i < j, as 0-based row numbers."""
    first = glist[:, 0].astype(np.int64) - 1
    size = (glist[:, 1] - glist[:, 0] + 1).astype(np.int64)
    left, right = [], []
    for t in np.unique(size):
        a, b = np.triu_indices(int(t), 1)
        f = first[size == t]
        left.append((f[:, None] + a[None, :]).ravel())
        right.append((f[:, None] + b[None, :]).ravel())
    if not left:
        return np.zeros(0, dtype=np.int64), np.zeros(0, dtype=np.int64)
    return np.concatenate(left), np.concatenate(right)


def within_deviations(X, glist=None):
    """The rows of X (sorted into the groups of a group list; ``None``: all rows one
    group) less their group's column means, as a new C-contiguous array.

    For a model that sees the regressors only through differences within a group this
    changes nothing but the rounding: without it, group levels far above the variation
    within groups swamp that variation in x'b and in the weighted sums of the
    derivatives. The differences from each group's first row come first: they are exact
    for close values, so the mean taken of them keeps the within-group digits, and a
    column constant within a group gives exact zeros."""
    X = np.asarray(X, dtype=float)
    n = len(X)
    if glist is None:
        glist = np.array([[1.0, float(n)]]) if n else np.zeros((0, 2))
    if len(glist) == 0:
        return np.array(X, order="C")
    starts = (glist[:, 0] - 1).astype(np.int64)
    sizes = (glist[:, 1] - glist[:, 0] + 1).astype(np.int64)
    d = X - np.repeat(X[starts], sizes, axis=0)
    means = np.add.reduceat(d, starts, axis=0) / sizes.reshape((-1,) + (1,) * (X.ndim - 1))
    return np.ascontiguousarray(d - np.repeat(means, sizes, axis=0))


CHUNKS = 16
"""Work that splits by group is cut into at most this many chunks of whole groups, of
about CHUNK_ROWS observations or more. The cut depends on the data only, and chunk
results are added in chunk order, so a fit gives the same bits whatever the number of
threads that runs the chunks."""
CHUNK_ROWS = 4096


def n_jobs_option(n_jobs):
    """The number of threads a fit may use: a positive integer, or -1 for every core."""
    if n_jobs is None:
        return 1
    if isinstance(n_jobs, bool) or not isinstance(n_jobs, (int, np.integer)) or \
            not (n_jobs >= 1 or n_jobs == -1):
        raise ValueError(f"n_jobs must be a positive integer or -1, got {n_jobs!r}")
    return (os.cpu_count() or 1) if n_jobs == -1 else int(n_jobs)


def chunk_bounds(glist, count=None):
    """Cut the groups of a group list into at most ``count`` runs of whole groups with
    about equal numbers of observations: a list of (first group, stop group, first row,
    stop row), 0-based, stops exclusive."""
    ng = len(glist)
    if ng == 0:
        return []
    count = CHUNKS if count is None else count
    stops = glist[:, 1].astype(np.int64)
    n = int(stops[-1])
    parts = max(1, min(count, ng, -(-n // CHUNK_ROWS)))
    # The group that ends at or after each equal share of the rows closes a chunk.
    cuts = np.searchsorted(stops, np.ceil(n * np.arange(1, parts) / parts), side="left") + 1
    cuts = np.unique(np.concatenate(([0], np.minimum(cuts, ng), [ng])))
    rows = np.concatenate(([0], stops))
    return [(int(a), int(b), int(rows[a]), int(rows[b])) for a, b in zip(cuts[:-1], cuts[1:])
            if b > a]


def chunk_list(glist, a, b):
    """Rows a..b-1 of a group list renumbered to start at observation 1 (the columns
    after the first two are kept)."""
    part = np.array(glist[a:b], dtype=np.float64)
    shift = part[0, 0] - 1.0
    part[:, :2] -= shift
    return np.ascontiguousarray(part)


_POOLS = {}
_POOL_LOCK = threading.Lock()


def run_chunks(task, items, n_jobs):
    """[task(item) for item in items], on ``n_jobs`` threads when more than one; the
    results come back in the order of ``items``. The calling thread works too, and each
    thread takes the next item left until none is, so an evaluation wakes n_jobs - 1
    pool threads, not one per item. The exports, and numpy's large array operations,
    release the interpreter lock while they run."""
    workers = min(n_jobs, len(items))
    if workers <= 1:
        return [task(item) for item in items]
    with _POOL_LOCK:
        pool = _POOLS.get(workers)
        if pool is None:
            pool = _POOLS[workers] = ThreadPoolExecutor(workers - 1,
                                                        thread_name_prefix="tavkit")
    out = [None] * len(items)
    # next() of a count is atomic under the interpreter lock: each item is taken once.
    taken = itertools.count()
    last = len(items)

    def work():
        for i in taken:
            if i >= last:
                return
            out[i] = task(items[i])

    futures = [pool.submit(work) for _ in range(workers - 1)]
    try:
        work()
    finally:
        for f in futures:
            f.result()
    return out


class PairProblem:
    """A weighted LAD problem of pair rows in the layout of the pair builders: ``DX``
    holds the k regressor rows with stride len(d) + 2, ``d`` the responses and ``t``
    the asymmetry levels."""

    def __init__(self, DX, d, t):
        self.DX, self.d, self.t = DX, d, t


def stacked_problem(pieces, k):
    """The problem whose pair rows are those of ``pieces``, (DX rows, d, t) of runs of
    whole groups, one after the other. The builders visit the pairs of each group in
    turn, so the chunks' rows in chunk order are the rows one call over all the
    groups writes, in the same order."""
    m = sum(len(d) for _, d, _ in pieces)
    DX = np.zeros((k, m + 2))
    at = 0
    for dx, d, _ in pieces:
        DX[:, at:at + len(d)] = dx
        at += len(d)
    cat = (lambda i: np.concatenate([piece[i] for piece in pieces])) if pieces else \
        (lambda i: np.zeros(0))
    return PairProblem(DX, cat(1), cat(2))


def varying_within(X, glist):
    """For each column of X (rows sorted into the groups of a group list), whether it
    takes two different values in some group: exactly whether some within-group pair
    has a non-zero difference, without forming the pairs."""
    if len(X) < 2:
        return np.zeros(X.shape[1], dtype=bool)
    same_group = group_index(glist)
    same_group = same_group[1:] == same_group[:-1]
    return np.any((X[1:] != X[:-1]) & same_group[:, None], axis=0)


def chunk_sum(parts):
    """The sum of a list of equal-shaped results (numbers, arrays or tuples of them)
    added in list order."""
    total = parts[0]
    for part in parts[1:]:
        total = tuple(a + b for a, b in zip(total, part)) if isinstance(total, tuple) \
            else total + part
    return total


def _missing(g):
    """None, a float NaN or infinity, or a pandas missing value (NA, NaT)."""
    if g is None:
        return True
    if isinstance(g, (float, np.floating)):
        return not np.isfinite(g)
    if isinstance(g, (np.datetime64, np.timedelta64)):
        return bool(np.isnat(g))
    return type(g).__name__ in ("NAType", "NaTType")
