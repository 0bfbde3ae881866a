"""Group bookkeeping: integer codes for any group ids, observations sorted into runs of
one group, the (first, last) group lists the exports read, and within-group pairs.

Group lists hold 1-based observation numbers of the sorted order, first and last
inclusive; everything else here is 0-based."""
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
    order = np.argsort(codes, kind="stable")
    sizes = np.bincount(codes) if codes.size else np.zeros(0, dtype=np.int64)
    sizes = sizes[sizes > 0]
    stops = np.cumsum(sizes)
    return order, np.column_stack((stops - sizes, stops)).astype(np.int64)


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
        """The rows of the groups with ``keep`` true, sorted by group, and their group
        list; the kept groups' ids."""
        spans = self.spans[keep]
        rows = np.concatenate([self.order[a:b] for a, b in spans]) if len(spans) else \
            np.zeros(0, dtype=np.int64)
        labels = self.labels[self.codes[self.order[spans[:, 0]]]] if len(spans) else \
            self.labels[:0]
        return rows, group_list(self.sizes[keep]), labels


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


def group_means(v, index, sizes):
    """Each observation's group mean of v (a vector or a matrix with one row per
    observation), for observations sorted into the groups ``index`` of these sizes."""
    sums = np.zeros((len(sizes),) + v.shape[1:])
    np.add.at(sums, index, v)
    return (sums / np.reshape(sizes, (-1,) + (1,) * (v.ndim - 1)))[index]
