"""Group-separable and sum-separable fits on data held by a Dask cluster.

The models take the same options as the single-machine models of the same names and
return the same results classes, with the same covariances:

- :class:`PanelCensored`, loss "ls" by Newton's method over sums of the groups'
  objective and derivatives, loss "lad" by the single-machine descent;
- :class:`ConditionalLogit`, methods "full" and "pairwise", by Newton's method over
  sums over groups;
- :class:`PanelTruncated`, losses "lad" and "ls", by the single-machine descent on
  sums over groups;
- :class:`QuantReg` and :class:`CLAD`, rows without groups, by the interior-point
  route with every pass over the rows on the workers.

Each worker evaluates the sums of the groups or rows it holds and the driver adds
them. The medians and quartiles that the covariances need are exact order statistics
over the partitions (:class:`Ordered`; CLAD gathers its selected rows' residuals).
The LAD fits, :class:`QuantReg`, :class:`CLAD` and :class:`PanelCensored` with loss
"lad", solve their weighted LAD problems over the partitions by the interior-point
route (:func:`_lad_solve`: a subsample drawn on the workers, the band of rows near its
fit, the exact vertex checked by sums), each problem's rows kept on the workers that
hold them.

Usage::

    from distributed import Client
    import dask.dataframe as dd
    from tavkit import distributed as tkd

    client = Client("tcp://scheduler:8786")          # or Client(LocalCluster(...))
    data = dd.read_csv("part-*.csv")
    res = tkd.PanelCensored("y", ["x1", "x2"], "firm", data=data, client=client).fit()

``data`` is a dask or pandas DataFrame, with ``y`` and ``groups`` naming columns and
``X`` a list of columns; without ``data``, ``y``, ``X`` and ``groups`` are arrays (as for
the single-machine models), checked on the driver and scattered in ``npartitions``
pieces (default: one per worker). ``client`` defaults to the current Dask client.

How a fit runs:

1. The rows are shuffled by group once, so that every group lies in one partition (a
   group split across input files is brought together, never fitted as two groups).
2. Each worker prepares each of its partitions once (sorts it by group, drops the
   groups that carry no information, keeps contiguous arrays and the group table) and
   keeps it in memory for the whole fit.
3. Each Newton evaluation sends the k coefficients to an actor on every worker, which
   holds that worker's partitions, and gets back each partition's objective, gradient
   (k) and second-derivative matrix (k by k); the driver adds them in partition order
   and takes the step with the package's Newton iteration, the same code as the
   single-machine fit. A partition without usable groups contributes nothing.

The sums are those of the single-machine fit taken in another order (within each
partition, then across partitions), so estimates and covariances agree with it to
rounding, not bit for bit: to 1e-10 relative on samples of hundreds of groups; on large
samples the last Newton step is kept or refused by objective values that differ in
their last bits, and the estimates agree to the solver's precision (about 1e-9).

A worker lost during a fit: Dask recomputes its partitions from their source on the
remaining workers, the actors are made again and the evaluation is repeated; if that is
impossible the fit stops with a RuntimeError saying so, never with a partial sum.

Dask is optional: this module imports it on use, and ``import tavkit`` never does.
"""
import copy
import hashlib
import time
import warnings

import numpy as np
from scipy import linalg

from . import _lad, lib
from ._covariance import (
    COV_TYPES, PAIR_STEP, quantile_sandwich, censored_pair_slope, central_difference,
    clustered_rules, cov_choice, cov_label, pair_score_outer, robust_scale, rounding_floor,
    sandwich, sound, spread_band, truncated_pair_loss, truncated_pair_slope,
    within_pair_scores)
from ._data import (
    COLLINEAR_TOL, LOSSES, Names, UnitScale, aligned, fraction, as_matrix, as_vector, iteration_limit, option,
    same_rows, starting_values, truncated_outcomes)
from ._groups import (
    Groups, chunk_bounds, chunk_sum, group_index, stacked_problem, within_deviations,
    within_pairs)
from ._optim import (
    finite_fit, lad_from_ls, middle_refits, newton, normal_solve, pair_lad, refit_and_search)
from . import _separation
from .clad import CANDIDATES, CLADResults, edge_directions
from .clad import search as clad_search
from .clad import selection as clad_selection
from ._separation import TOL as SEPARATION_TOL
from .condlogit import _Chunk as ClogitChunk
from .condlogit import (
    MAX_SUBSETS, METHODS, ConditionalLogitResults, check_subsets, covariances,
    still_moving)
from .exceptions import ConvergenceWarning, SeparationWarning
from .panel import _Chunk as PanelChunk
from .panel import PanelCensoredResults
from .panel_truncated import _Chunk as TruncatedChunk
from .panel_truncated import PanelTruncatedResults
from .quantreg import QuantRegResults


def _dask():
    try:
        import dask.dataframe as dd
        import distributed
    except ImportError:
        raise ImportError("tavkit.distributed needs dask and distributed (Debian: "
                          "apt-get install python3-dask python3-distributed)") from None
    return dd, distributed


MMAP_THRESHOLD = 32 * 2 ** 20
"""Allocations below this size come from the worker's heap (see :func:`_heap_arrays`):
the largest threshold glibc's own sliding rule reaches, above one evaluation's arrays
of a chunk of groups."""


def _heap_arrays():
    """Give a worker the allocator that one process has. Dask's nanny starts workers
    with MALLOC_TRIM_THRESHOLD_ set, and a threshold set by hand stops glibc from
    raising its mmap threshold as large blocks are freed: every array above 128 kB is
    then a fresh mapping whose pages fault in one by one, at every evaluation (a third
    of an evaluation's time measured at 10 million rows). Fixing the mmap threshold at
    the sliding rule's ceiling (and the trim threshold at twice it, as that rule does)
    lets the arrays of one evaluation reuse the pages of the last. A worker whose
    environment sets MALLOC_MMAP_THRESHOLD_, or none of the two, is left alone; so is
    an allocator other than glibc's. The setting holds for the worker process from
    then on. Returns whether it changed anything."""
    import ctypes
    import os

    if "MALLOC_TRIM_THRESHOLD_" not in os.environ or "MALLOC_MMAP_THRESHOLD_" in os.environ:
        return False
    try:
        mallopt = ctypes.CDLL(None).mallopt
    except (OSError, AttributeError):
        return False
    # M_TRIM_THRESHOLD is -1, M_MMAP_THRESHOLD -3 in glibc's malloc.h.
    return bool(mallopt(-3, MMAP_THRESHOLD)) and bool(mallopt(-1, 2 * MMAP_THRESHOLD))


class _Part:
    """One partition as a worker keeps it: rows sorted by group (usable groups only),
    and the sums over it that the driver needs before the fit. Its chunks of groups
    with their bound callers of the exports are made on the worker on first use and
    never leave it (a copy sent to another worker makes its own)."""

    def __init__(self, **fields):
        self.__dict__.update(fields)

    def __getstate__(self):
        state = dict(self.__dict__)
        state.pop("chunks", None)
        return state

    def __setstate__(self, state):
        self.__dict__.update(state)


class _Holder:
    """The prepared partitions of one worker, held by a Dask actor there so that an
    evaluation is one message to the worker and one back, without the scheduler.
    It refers to the partitions' own objects in the worker's memory (no copy); their
    futures keep the lineage from which Dask recomputes a lost one."""

    def __init__(self, *parts):
        self.parts = parts
        # After the preparation, whose memory the nanny's allocator settings return to
        # the system promptly; the evaluations reuse their pages instead.
        _heap_arrays()

    def run(self, call):
        """For ``call``, the pickled (fn, b, args): fn(part, b, *args) for each
        partition in order and the seconds they took, pickled. One bytes object each
        way is one frame of Dask's messages, where arrays would be a frame each."""
        import pickle

        fn, b, args = pickle.loads(call)
        start = time.perf_counter()
        out = [fn(p, b, *args) for p in self.parts]
        return pickle.dumps((out, time.perf_counter() - start), protocol=5)


def _chunks(part, make):
    """The partition's chunks of whole groups, as the single-machine fit cuts them."""
    chunks = part.__dict__.get("chunks")
    if chunks is None:
        table = part.groups if hasattr(part, "groups") else part.grouptab
        chunks = part.chunks = [make(part, *bounds) for bounds in chunk_bounds(table)]
    return chunks


def _panel_chunk(part, *bounds):
    return PanelChunk(part.y, part.X, part.groups, *bounds)


def _clogit_chunk(part, *bounds):
    return ClogitChunk(part, part.X, *bounds)


def _columns(frame, y, x, groups):
    yv = frame[y].to_numpy(dtype=np.float64)
    X = np.ascontiguousarray(frame[list(x)].to_numpy(dtype=np.float64)).reshape(
        len(yv), len(x))
    g = None if groups is None else frame[groups].to_numpy()
    bad = ~np.isfinite(yv)
    if bad.any():
        raise ValueError(f"'y' has a missing or non-finite value ({y} = {yv[bad][0]})")
    cols = np.flatnonzero(~np.all(np.isfinite(X), axis=0))
    if len(cols):
        raise ValueError(f"'X' has a missing or non-finite value in column {x[cols[0]]}")
    if groups is not None and frame[groups].isna().any():
        raise ValueError(f"'groups' has a missing value ({groups})")
    return yv, X, g


def _summary(d, k):
    """Sums of a partition's within-group variation d (pair differences or deviations
    from group means): per column, whether it varies, its sum of squares, and the R
    factor of its QR decomposition (R factors of row blocks stack into that of all
    rows)."""
    r = np.linalg.qr(d, mode="r") if len(d) else np.zeros((0, k))
    return dict(varies=np.any(d != 0, axis=0), squares=np.sum(d * d, axis=0),
                count=len(d), r=r)


def _prepare_panel(frame, y, x, groups):
    yv, X, g = _columns(frame, y, x, groups)
    if np.any(yv < 0):
        raise ValueError("y must be non-negative (censored from below at zero)")
    k = len(x)
    if len(yv) == 0:
        return _Part(n=0, ngroups=0, groups=np.zeros((0, 2)), dropped=0, censored=0,
                     X=np.zeros((0, k)), y=np.zeros(0), absy=0.0, **_summary(
                         np.zeros((0, k)), k))
    grouped = Groups(g, len(yv))
    keep = grouped.sizes >= 2
    rows, glist, _ = grouped.select(keep)
    ys = np.ascontiguousarray(yv[rows])
    # Groups are whole within a partition: each removes its own groups' means, as the
    # single-machine fit does.
    Xs = within_deviations(X[rows], glist)
    left, right = within_pairs(glist)
    return _Part(n=len(ys), ngroups=len(glist), y=ys, X=Xs, groups=glist,
                 left=left, right=right, pair_group=group_index(glist)[left],
                 dropped=int(np.sum(~keep)), censored=int(np.sum(ys == 0)),
                 absy=float(np.sum(np.abs(ys))), **_summary(Xs[left] - Xs[right], k))


def _scaled(part, sy, sx, make):
    """The partition in the units of the solve, y / sy and each regressor / its scale,
    with its chunks made."""
    out = _Part(**part.__getstate__())
    out.y = part.y / sy
    out.X = np.ascontiguousarray(part.X / sx)
    if out.ngroups:
        _chunks(out, make)
    return out


def _panel_sums(part, b):
    """Objective, gradient and second-derivative matrix of the partition's groups,
    added over its chunks in chunk order. Each chunk's index X b is formed once for
    the three (the value is that of the chunk's own ``value``, bit for bit)."""
    if part.ngroups == 0:
        return None
    out = []
    for c in _chunks(part, _panel_chunk):
        xb = c.X @ b
        out.append((c.tavpt(xb), c.tavdpt(xb), c.tavddpt(xb)))
    return chunk_sum(out)


def _panel_value(part, b):
    """The objective alone of the partition's groups, added in chunk order."""
    if part.ngroups == 0:
        return None
    return chunk_sum([c.value(b) for c in _chunks(part, _panel_chunk)])


def _pair_outer(part, y, X, b, slope, kind):
    """The middle matrix of the sandwich (``kind``: "cluster" or "robust") from the
    within-group pair scores of the partition's groups."""
    scores = within_pair_scores(y, X, b, part.left, part.right, slope)
    return pair_score_outer(scores, part.left, part.right, part.pair_group,
                            part.ngroups, part.n)[kind]


def _panel_outer(part, b, kind, loss="ls"):
    """The middle matrix of the sandwich over the partition's groups."""
    if part.ngroups == 0:
        return None
    return _pair_outer(part, part.y, part.X, b, censored_pair_slope(loss), kind)


def _pair_part(part, sy, sx):
    """The partition in the units of the solve for loss "lad": y / sy, x_c / sx_c, the
    group number of each row and the count of pairs with an uncensored member."""
    out = _Part(**part.__getstate__())
    out.y = part.y / sy
    out.X = np.ascontiguousarray(part.X / sx)
    out.code = group_index(part.groups).astype(np.float64)
    both = (out.y[part.left] == 0) & (out.y[part.right] == 0) if part.ngroups else []
    out.npairs = int(np.sum(~np.asarray(both, dtype=bool)))
    return out


def _pair_rows(part, b):
    """The weighted LAD problem of the partition's pairs at b, written by ``tavprep2``,
    as rows: outcomes d, regressors DX' and levels t."""
    k = len(b)
    if part.npairs == 0:
        return _Part(n=0, yu=np.zeros(0), Xu=np.zeros((0, k)), t=np.zeros(0))
    prob = lib.tavprep2(part.X, part.y, part.code, b, npairs=part.npairs,
                        stride=part.npairs + 2)
    return _Part(n=part.npairs, yu=np.array(prob.d),
                 Xu=np.ascontiguousarray(prob.DX[:, :part.npairs].T), t=np.array(prob.t))


def _pair_loss(part, b):
    if part.ngroups == 0:
        return None
    return float(lib.tavpt(part.y, part.X @ b, part.groups, 2))


def _pair_gradients(part, points):
    """The LAD gradient of ``tavdpt`` of the partition's groups at each point."""
    if part.ngroups == 0:
        return None
    return np.array([lib.tavdpt(part.y, part.X @ c, part.X, part.groups, 2)
                     for c in points])


def _pair_spread(part, b):
    """The sum of squares of the partition's pairs' regressor differences, and their
    count."""
    if part.ngroups == 0:
        return None
    dx = part.X[part.left] - part.X[part.right]
    return np.sum(dx * dx, axis=0), len(dx)


def _uncensored_gaps(part, b):
    """|residual difference| at b of the partition's pairs with both members
    uncensored."""
    if part.ngroups == 0:
        return np.zeros(0)
    i, j = part.left, part.right
    r = (part.y[i] - part.y[j]) - (part.X[i] - part.X[j]) @ b
    return np.abs(r[(part.y[i] > 0) & (part.y[j] > 0)])


def _prepare_clogit(frame, y, x, groups, method, max_subsets):
    yv, X, g = _columns(frame, y, x, groups)
    if not np.all((yv == 0) | (yv == 1)):
        raise ValueError("y must be coded 0 and 1")
    k = len(x)
    empty = dict(n=0, ngroups=0, grouptab=np.zeros((0, 3)), dropped=0, dropped_obs=0,
                 X=np.zeros((0, k)), y=np.zeros(0), **_summary(np.zeros((0, k)), k))
    if len(yv) == 0:
        return _Part(**empty)
    grouped = Groups(g, len(yv))
    size = grouped.sizes
    ones = grouped.sums(yv)
    keep = (ones > 0) & (ones < size)
    dropped, dropped_obs = int(np.sum(~keep)), int(np.sum(size[~keep]))
    if not keep.any():
        return _Part(**dict(empty, dropped=dropped, dropped_obs=dropped_obs))
    if method == "full":
        check_subsets(grouped, keep, ones, max_subsets)
    rows, glist, _ = grouped.select(keep)
    kept = size[keep]
    Xs = within_deviations(X[rows], glist)
    index = np.repeat(np.arange(len(kept)), kept)
    return _Part(
        n=len(rows), ngroups=len(kept), y=np.ascontiguousarray(yv[rows]), X=Xs,
        grouptab=np.ascontiguousarray(np.column_stack((glist, ones[keep]))),
        index=index, sizes=kept, method=method,
        binom=lib.binomial_table(int(ones[keep].max()), int(kept.max())),
        dropped=dropped, dropped_obs=dropped_obs,
        **_summary(Xs, k))


def _clogit_sums(part, b):
    """Log-likelihood, score and Hessian of the partition's groups, added over its
    chunks in chunk order."""
    if part.ngroups == 0:
        return None
    return chunk_sum([c.loglike(b) for c in _chunks(part, _clogit_chunk)])


def _clogit_outer(part, b):
    if part.ngroups == 0:
        return None
    s = np.concatenate([c.group_scores(b) for c in _chunks(part, _clogit_chunk)])
    return s.T @ s


def _margins(part, d):
    """For the direction d: (the least, the largest) over the partition's groups of
    the smallest x'd of a one less the largest x'd of a zero; None without groups."""
    if part.ngroups == 0:
        return None
    v = part.X @ d
    starts = (part.grouptab[:, 0] - 1).astype(np.int64)
    ones = part.y > 0
    low = np.minimum.reduceat(np.where(ones, v, np.inf), starts)
    high = np.maximum.reduceat(np.where(ones, -np.inf, v), starts)
    m = low - high
    return float(m.min()), float(m.max())


def _certificate_pass(part, arg, second):
    """One pass of the proof that no direction separates, over the partition's groups
    (at the estimates b, or for the correction v in the second pass); None without
    groups."""
    if part.ngroups == 0:
        return None
    if second:
        return _separation.certificate_residual(part.X, part.y, part.sizes, arg)
    return _separation.certificate_sums(part.X, part.y, part.sizes, arg, part.method)


def _floor_sums(part, panel=False):
    """The sums :func:`tavkit._covariance.exact_fit_floor` takes of the partition's rows
    in unit size: sum y^2, each regressor's sum of squares, the R factor of the design
    (the regressors, or with ``panel`` their within-group deviations) and the count."""
    y, X = (part.y, part.X) if panel else (part.yu, part.Xu)
    if len(y) == 0:
        return None
    d = within_deviations(X, part.groups) if panel else X
    return float(y @ y), np.einsum("ij,ij->j", X, X), np.linalg.qr(d, mode="r"), len(y)


def _fit_floor(sums, b):
    """:func:`tavkit._covariance.exact_fit_floor` at the unit-size fit b from the
    partitions' :func:`_floor_sums`: R factors of row blocks stack into that of all
    rows."""
    sums = [v for v in sums if v is not None]
    k = len(b)
    if not sums:
        return np.zeros(k)
    n = sum(v[3] for v in sums)
    rms = np.sqrt(chunk_sum([v[1] for v in sums]) / n)
    size = float(np.sqrt(sum(v[0] for v in sums) / n)) + float(np.sum(np.abs(b) * rms))
    stacked = np.vstack([v[2] for v in sums])
    r = np.linalg.qr(stacked, mode="r") if len(stacked) >= k else stacked
    return rounding_floor(r, size)


def _stats(part, names):
    return tuple(getattr(part, s) for s in names)


def _collinear(r):
    """The columns that the columns before them span to within ``COLLINEAR_TOL`` of
    their norm, from the R factor of the rows: |R_jj| is what remains of column j after
    its projection on the columns before it."""
    norms = np.sqrt(np.sum(r * r, axis=0))
    rest = np.zeros(r.shape[1])
    rest[:min(r.shape)] = np.abs(np.diag(r))
    return [j for j in range(r.shape[1])
            if norms[j] == 0 or not rest[j] > COLLINEAR_TOL * norms[j]]


LOSS_RETRIES = 3
"""Evaluations repeated after a worker was lost, before the fit gives up."""

LOSS_POLL = 0.2
"""Seconds between the checks, while an evaluation runs, that its workers are alive."""


def _lost_worker(exc):
    return RuntimeError(f"a Dask worker was lost during the fit and its data could not "
                        f"be recomputed ({type(exc).__name__}: {exc}); no estimate was "
                        "made")


class _Distributed:
    """Shared machinery: the client, the prepared partitions, the summed evaluations."""

    def __init__(self, y, X, groups, data, client, npartitions):
        dd = self._connect(client, npartitions)
        n = self._npartitions
        if data is None:
            frame, ycol, xcols, gcol = self._frame(y, X, groups)
            data = dd.from_pandas(frame, npartitions=n, sort=False)
        else:
            ycol, gcol = y, groups
            xcols = [X] if isinstance(X, str) else list(X)
            if not xcols:
                raise ValueError("'X' names no column")
            if not hasattr(data, "to_delayed"):
                if not (hasattr(data, "columns") and hasattr(data, "index")):
                    raise ValueError("'data' must be a dask or pandas DataFrame, got "
                                     f"{type(data).__name__}")
                data = dd.from_pandas(data, npartitions=n, sort=False)
            wanted = [ycol, *xcols] + ([] if gcol is None else [gcol])
            missing = [str(c) for c in wanted if c not in data.columns]
            if missing:
                raise ValueError(f"'data' has no column {', '.join(missing)}")
            self.names = Names([str(c) for c in xcols], str(ycol), True)
        self.k = len(xcols)
        self._cols = (ycol, xcols, gcol)
        if gcol is None:
            self._data = data[[ycol, *xcols]]
        else:
            # Every group into one partition: a group split across files is one group.
            self._data = data[[ycol, *xcols, gcol]].shuffle(on=gcol)
        self._parts = []
        self._held = None
        # The slowest worker's seconds of computing in the last evaluation.
        self._compute = None

    def _connect(self, client, npartitions):
        dd, distributed = _dask()
        from distributed.comm import CommClosedError

        self._lost = (distributed.KilledWorker, CommClosedError, OSError)
        if client is None:
            try:
                client = distributed.get_client()
            except ValueError:
                raise ValueError("'client': no Dask client is running; pass client= "
                                 "(a distributed.Client)") from None
        self.client = client
        if npartitions is not None and not (
                isinstance(npartitions, (int, np.integer)) and npartitions >= 1):
            raise ValueError(f"'npartitions' must be a positive integer, got "
                             f"{npartitions!r}")
        self._npartitions = int(
            npartitions or max(1, len(client.scheduler_info()["workers"])))
        return dd

    def _frame(self, y, X, groups):
        import pandas as pd
        if groups is None:
            aligned(y=y, X=X)
        else:
            aligned(y=y, X=X, groups=groups)
        y, yname, p1 = as_vector(y, "y")
        X, names, p2 = as_matrix(X, "X")
        same_rows(len(y), X=X)
        self.names = Names(names, yname, p1 or p2)
        cols = [f"x{j}" for j in range(X.shape[1])]
        frame = pd.DataFrame(X, columns=cols)
        frame.insert(0, "y", y)
        if groups is None:
            return frame, "y", cols, None
        frame["g"] = Groups(groups, len(y)).codes
        return frame, "y", cols, "g"

    def _prepare(self, fn, empty, stats, *args):
        """Prepare every partition on its worker with fn and keep it there; check the
        totals (``empty``: the message when no usable group is left) and return the
        partitions' ``stats``, one list each."""
        from dask import delayed

        parts = [delayed(fn)(p, *self._cols, *args) for p in self._data.to_delayed()]
        self._parts = self.client.compute(parts)
        names = ("n", "ngroups", "dropped", "varies", "squares", "count", "r") + stats
        values = self._gather([self.client.submit(_stats, p, names, pure=False)
                               for p in self._parts])
        out = {s: [v[i] for v in values] for i, s in enumerate(names)}
        self.nobs = int(sum(out["n"]))
        self.n_groups = int(sum(out["ngroups"]))
        self.dropped = int(sum(out["dropped"]))
        if self.nobs == 0:
            raise ValueError(empty)
        varies = np.any(np.vstack(out["varies"]), axis=0)
        flat = [self.names.exog[j] for j in range(self.k) if not varies[j]]
        if flat:
            raise ValueError(f"{', '.join(flat)} does not vary within any group: the "
                             "fixed effects absorb it")
        rs = [r for r in out["r"] if len(r)]
        r = np.linalg.qr(np.vstack(rs), mode="r")
        spanned = _collinear(r)
        if spanned:
            listed = ", ".join(self.names.exog[j] for j in spanned)
            raise ValueError(f"'X' has rank {self.k - len(spanned)} with {self.k} "
                             f"columns: {listed} collinear with the columns before, so "
                             "their coefficients are not identified")
        # The root mean square of each column's within-group variation.
        squares = out["squares"][0]
        for sq in out["squares"][1:]:
            squares = squares + sq
        sx = np.sqrt(squares / sum(out["count"]))
        return out, np.where(sx > 0, sx, 1.0)

    def _rescale(self, sy, sx, make):
        """Keep the partitions in the units of the solve (y / sy, x_c / sx_c), cut into
        chunks by ``make``."""
        old = self._parts
        self._parts = [self.client.submit(_scaled, p, sy, sx, make, pure=False)
                       for p in old]
        for p in old:
            p.release()
        # The actors that the evaluations call, made now: the iteration pays no setup.
        self._holders()

    def _gather(self, futures):
        try:
            return self.client.gather(futures)
        except self._lost as exc:
            raise _lost_worker(exc) from exc

    def _holders(self):
        """The actors holding the current partitions, one per worker that holds some,
        each with the indices of its partitions (made again when the partitions change
        or a worker was lost)."""
        from distributed import wait

        keys = [p.key for p in self._parts]
        if self._held is not None and self._held[0] == keys:
            return self._held[1]
        self._drop_holders()
        wait(self._parts)
        failed = [p for p in self._parts if p.status != "finished"]
        if failed:
            self._gather(failed[:1])
        who = self.client.who_has(self._parts)
        places = {}
        for i, p in enumerate(self._parts):
            held = sorted(who.get(p.key, ()))
            places.setdefault(held[0] if held else None, []).append(i)
        # A preference, not a pin: an actor pinned to a worker that dies would wait for
        # it for ever.
        made = [(index, self.client.submit(
            _Holder, *[self._parts[i] for i in index], actor=True, pure=False,
            workers=None if w is None else [w], allow_other_workers=True))
            for w, index in places.items()]
        self._held = (keys, [(index, f, f.result()) for index, f in made])
        return self._held[1]

    def _drop_holders(self):
        if self._held is not None:
            for _, f, _ in self._held[1]:
                f.release()
        self._held = None

    def _results(self, calls, places):
        """The results of the actors' calls, awaited together; OSError as soon as the
        scheduler no longer lists one of their workers (a call to a dead worker would
        otherwise retry its connection for Dask's connect timeout)."""
        import asyncio

        async def every():
            return await asyncio.gather(*calls)

        while True:
            try:
                return self.client.sync(every, callback_timeout=LOSS_POLL)
            except (TimeoutError, asyncio.TimeoutError):
                live = self.client.scheduler_info()["workers"]
                gone = [w for w in places if w not in live]
                if gone:
                    raise OSError(f"the worker {gone[0]} left the cluster") from None

    def _sum(self, fn, b, *args):
        """fn(part, b, *args) on every partition, added in partition order (partitions
        that return None hold no usable group). Each worker runs its partitions in one
        call of its actor; a worker lost on the way makes the actors again from the
        partitions, which Dask recomputes from their source on the workers left, and
        the evaluation is repeated (the same bits: nothing of a lost call is kept)."""
        import pickle

        import cloudpickle

        call = cloudpickle.dumps((fn, np.ascontiguousarray(b, dtype=np.float64), args),
                                 protocol=5)
        for attempt in range(LOSS_RETRIES + 1):
            try:
                holders = self._holders()
                results = self._results([h.run(call) for _, _, h in holders],
                                        [h._address for _, _, h in holders])
                break
            except self._lost as exc:
                self._drop_holders()
                if attempt == LOSS_RETRIES:
                    raise _lost_worker(exc) from exc
        results = [pickle.loads(r) for r in results]
        out = [None] * len(self._parts)
        for (index, _, _), (values, _) in zip(holders, results):
            for i, v in zip(index, values):
                out[i] = v
        self._compute = max(took for _, took in results)
        return chunk_sum([o for o in out if o is not None])

    def _newton(self, b, max_iter, fn, args, sign, value=None, **options):
        """Newton's method over the partitions' sums of fn -> (f, g, h); ``value``, a
        function of the same arguments giving f alone, lets a trial point whose
        derivatives are probably not needed skip them.

        Each evaluation is a round trip to every partition, so the first trial of a
        step (accepted in most iterations) brings the value and both derivatives at
        once; a halved trial, which follows a refused one, brings only the value, and
        when it is accepted its derivatives cost one more round trip. Without
        ``value`` every evaluation brings all three."""
        last = {}
        first = [True]

        def full(c):
            f, g, h = self._sum(fn, c, *args)
            last.update(b=c, g=sign * g, h=sign * h)
            return sign * f

        def objective(c):
            if first[0] or value is None:
                first[0] = False
                return full(c)
            return sign * self._sum(value, c, *args)

        def derivatives(c):
            accepted.append(c)
            first[0] = True
            if last.get("b") is not c:
                full(c)
            return last["g"], last["h"]

        accepted = []
        b, f, it, ok = newton(objective, derivatives, b, max_iter, **options)
        if last.get("b") is not b:
            full(b)
        self._accepted = accepted
        return b, f, it, ok, last["g"], last["h"]

    def close(self):
        """Release the prepared partitions held by the workers."""
        self._drop_holders()
        for p in self._parts:
            p.release()
        self._parts = []


def _separating(margins):
    """Whether the partitions' margins of a unit direction show separation: no group
    out of order beyond rounding, and some group strictly in order."""
    margins = [m for m in margins if m is not None]
    return bool(margins) and min(m[0] for m in margins) >= -SEPARATION_TOL and \
        max(m[1] for m in margins) > SEPARATION_TOL


class PanelCensored(_Distributed):
    """:class:`tavkit.PanelCensored` on data held by Dask workers.

    Parameters
    ----------
    y, X, groups
        With ``data``: the outcome column, a list of regressor columns and the group
        column; without: arrays as for :class:`tavkit.PanelCensored`.
    data : dask.dataframe.DataFrame or pandas.DataFrame, optional
    client : distributed.Client, optional
        Default: the current client.
    loss : {"ls", "lad"}
        Within-group pairwise trimmed least squares, or least absolute deviations:
        each LAD step's pair problem is written by the partitions and solved over
        them by the interior-point route (:func:`_lad_solve`).
    npartitions : int, optional
        Pieces the array or pandas input is scattered in (default: one per worker).
    """

    def __init__(self, y, X, groups, data=None, client=None, loss="ls", npartitions=None):
        self.loss = option(loss, LOSSES, "loss")
        super().__init__(y, X, groups, data, client, npartitions)
        out, sx = self._prepare(_prepare_panel, "no group has two or more observations",
                                ("censored", "absy"))
        self.censored = int(sum(out["censored"]))
        sy = sum(out["absy"]) / self.nobs
        self.scales = (sy if sy > 0 else 1.0), sx
        if self.loss == "ls":
            self._rescale(*self.scales, _panel_chunk)
            return
        old = self._parts
        self._parts = [self.client.submit(_pair_part, p, *self.scales, pure=False)
                       for p in old]
        self._npairs = [v[0] for v in self._gather([
            self.client.submit(_stats, p, ("npairs",), pure=False) for p in self._parts])]
        for p in old:
            p.release()

    def fit(self, start=None, max_iter=100, cov_type="cluster", small_sample=True):
        """Fit and return :class:`tavkit.panel.PanelCensoredResults` (options as for
        :meth:`tavkit.PanelCensored.fit`)."""
        kind = cov_choice(cov_type, ("cluster", "robust"))
        sy, sx = self.scales
        b = starting_values(start, self.k) * sx / sy
        max_iter = iteration_limit(max_iter)
        ls, steps = self.loss == "ls", None
        if ls:
            b, f, it, ok, _, h = self._newton(
                b, max_iter, _panel_sums, (), 1.0, value=_panel_value,
                singular="the second-derivative matrix is singular: too few pairs in "
                         "the middle region to identify the coefficients")
        else:
            if sum(self._npairs) < self.k:
                raise ValueError("too few within-group pairs with an uncensored member")
            b, f, it, ok = self._lad_descent(b, max_iter)
        if not finite_fit("PanelCensored", b * sy / sx, f):
            ok = False
        elif not ok:
            warnings.warn("PanelCensored: the iteration stopped before its step "
                          "became negligible; the estimates are not a minimum",
                          ConvergenceWarning, stacklevel=2)
        if not ls:
            steps, h = self._lad_hessian(b)
        v = self._sum(_panel_outer, b, kind, self.loss)
        cov, df = sandwich(h, v), None
        if kind == "cluster":
            factor, df = clustered_rules(self.n_groups, small_sample, "PanelCensored")
            cov = cov * factor
        unit = np.outer(sx, sx)
        floor = _fit_floor(self._each_part(_floor_sums, True), b) * sy / sx
        cov = sound(cov * (sy * sy) / unit, "PanelCensored", self.names.exog, floor)
        return PanelCensoredResults(
            model=self,
            title=f"PanelCensored: within-group pairwise trimmed {'LS' if ls else 'LAD'}, "
                  "censored from below at 0",
            params=b * sy / sx, cov=cov, nobs=self.nobs, converged=ok, iterations=it,
            objective=f * (sy * sy if ls else sy), objective_name="sum of pair losses",
            cov_type=cov_label(kind, small_sample and kind == "cluster"), df=df,
            info={"Groups": self.n_groups, "Censored": self.censored,
                  "Singleton groups": self.dropped, "Loss": self.loss,
                  "Partitions": len(self._parts)},
            n_groups=self.n_groups, hessian=h * unit / (1.0 if ls else sy),
            score_outer=v * unit * (sy * sy if ls else 1.0),
            steps=None if steps is None else steps * sy / sx)

    def _lad_descent(self, b, max_iter):
        """The LAD descent of the single-machine fit: at b each partition writes the
        weighted LAD problem of its pairs, the problem over all partitions is solved
        by the interior-point route for the step, and a step is kept only while it
        lowers the objective. Returns (b, objective, iterations, converged)."""
        def objective(c):
            return chunk_sum([v for v in self._each_part(_pair_loss, c) if v is not None])

        def problem(c):
            return [self.client.submit(_pair_rows, p, c, pure=False) for p in self._parts]

        def solve(probs):
            try:
                return _lad_solve(_RowSet(self, probs, self._npairs, None), self.k)
            finally:
                for p in probs:
                    p.release()

        return pair_lad(objective, problem, b, self.k, max_iter, solve=solve)

    def _each_part(self, fn, *args):
        return self._gather([self.client.submit(fn, p, *args, pure=False)
                             for p in self._parts])

    def _lad_hessian(self, b):
        """The central-difference steps and second-derivative matrix of the LAD fit,
        as :meth:`tavkit.PanelCensored._steps` takes them: the median absolute
        residual difference of the uncensored pairs is an exact order statistic over
        the partitions (:class:`Ordered`), the rest sums over groups."""
        k = self.k
        with Ordered(self, _uncensored_gaps, (b,)) as gaps:
            mad = gaps.median() if gaps.total else 0.0
        # The scale of the single-machine fit from its median, bit for bit.
        s = robust_scale(np.array([mad]), about_zero=True)
        spread = [v for v in self._each_part(_pair_spread, b) if v is not None]
        sd = np.sqrt(chunk_sum([v[0] for v in spread]) / sum(v[1] for v in spread))
        steps = s * self.n_groups ** (-0.2) / sd
        points = []
        for c in range(k):
            e = np.zeros(k)
            e[c] = steps[c]
            points += [b + e, b - e]
        grads = iter(chunk_sum([v for v in self._each_part(_pair_gradients, points)
                                if v is not None]))
        return steps, central_difference(lambda c: next(grads), b, steps)


class ConditionalLogit(_Distributed):
    """:class:`tavkit.ConditionalLogit` on data held by Dask workers.

    Parameters are those of :class:`PanelCensored` here, with ``method`` and
    ``max_subsets`` as for :class:`tavkit.ConditionalLogit`. As there, the pair
    weights of the fit prove that no direction separates the outcomes within groups,
    their sums added over the partitions on the workers. Where the proof fails, the
    workers test whether the direction of the estimates or of the last Newton step
    separates them (the directions in which a likelihood without a maximum sends the
    iteration); no linear program over all the data is solved here. When a direction
    separates, when neither settles the question, or when the iteration does not
    converge, the fit says ``converged = False``, warns and gives not-a-number
    standard errors.
    """

    def __init__(self, y, X, groups, data=None, client=None, method="full",
                 max_subsets=MAX_SUBSETS, npartitions=None):
        self.method = option(method, METHODS, "method")
        super().__init__(y, X, groups, data, client, npartitions)
        out, sx = self._prepare(
            _prepare_clogit, "every group has outcomes all equal: nothing to estimate",
            ("dropped_obs",), self.method, max_subsets)
        self.dropped_obs = int(sum(out["dropped_obs"]))
        self.scales = sx
        self._rescale(1.0, sx, _clogit_chunk)

    def _separated(self, b):
        """[] when the pair weights of the fit prove that no direction separates the
        outcomes (both passes add up over the partitions, see
        :mod:`tavkit._separation`); else the coefficients that a separating direction
        moves, tried along the last estimates and the last Newton step (where a
        likelihood that rises without bound sends them); None when neither settles
        it. In the units of the solve, where each column's within-group variation has
        unit root mean square."""
        def passes(arg, second):
            return _separation.add(self._gather([
                self.client.submit(_certificate_pass, p, arg, second, pure=False)
                for p in self._parts]))

        if np.all(np.isfinite(b)):
            first = passes(b, False)
            v = _separation.correction(first)
            if v is not None and _separation.certified(first, passes(v, True)):
                return []
        tries = [b]
        if len(self._accepted) >= 2:
            tries.append(self._accepted[-1] - self._accepted[-2])
        for d in tries:
            size = np.max(np.abs(d))
            if not (np.isfinite(size) and size > 0):
                continue
            d = d / size
            margins = self._gather([self.client.submit(_margins, p, d, pure=False)
                                    for p in self._parts])
            if _separating(margins):
                return [self.names.exog[j] for j in np.flatnonzero(np.abs(d) > 1e-6)]
        return None

    def fit(self, cov_type=None, start=None, max_iter=100, tol=1e-10, small_sample=True):
        """Fit and return :class:`tavkit.condlogit.ConditionalLogitResults` (options
        as for :meth:`tavkit.ConditionalLogit.fit`)."""
        if cov_type is None:
            cov_type = "model" if self.method == "full" else "cluster"
        kind = cov_choice("cluster" if COV_TYPES.get(str(cov_type).lower()) == "robust"
                          else cov_type, ("model", "cluster"))
        k, sx = self.k, self.scales
        b = starting_values(start, k) * sx
        max_iter = iteration_limit(max_iter)
        b, f, it, converged, g, h = self._newton(
            b, max_iter, _clogit_sums, (), -1.0, tol=tol, slack=1e-12,
            ftol=1e-14, unit=1.0,
            singular="the Hessian is singular: the regressors are collinear within groups")
        ll, g, h = -f, -g, -h
        converged = converged and not still_moving(g, h, b).any()
        separated = self._separated(b)
        unsettled = separated is None and converged
        if separated is None:
            separated = []
            if unsettled:
                converged = False
                warnings.warn("ConditionalLogit: the fit could neither prove that the "
                              "outcomes are not separated within groups nor find a "
                              "direction that separates them, so a finite maximum is "
                              "not assured; the standard errors are not-a-number (the "
                              "single-machine fit settles it with a linear program)",
                              ConvergenceWarning, stacklevel=2)
        if separated:
            converged = False
        try:
            hinv = np.linalg.inv(-h)
        except np.linalg.LinAlgError:
            hinv = np.full((k, k), np.nan)
        G = self.n_groups
        hinv, cov_cluster, df = covariances(
            hinv, self._sum(_clogit_outer, b), G, kind, small_sample, sx)
        if separated:
            warnings.warn(f"ConditionalLogit: the outcomes are separated within groups "
                          f"along {', '.join(separated)}: their coefficients have no "
                          "finite estimate (the likelihood rises without bound); the "
                          "standard errors are not-a-number", SeparationWarning,
                          stacklevel=2)
            hinv = np.full((k, k), np.nan)
            cov_cluster = hinv.copy()
        elif not converged:
            if not unsettled:
                warnings.warn("ConditionalLogit: Newton's method stopped before the "
                              "likelihood reached its maximum (outcomes separated "
                              "within groups have none); the standard errors are "
                              "not-a-number", ConvergenceWarning, stacklevel=2)
            hinv = np.full((k, k), np.nan)
            cov_cluster = hinv.copy()
        cov = hinv if kind == "model" else cov_cluster
        if converged:
            cov = sound(cov, "ConditionalLogit", self.names.exog)
        return ConditionalLogitResults(
            model=self, title=f"ConditionalLogit: {self.method} conditional likelihood",
            params=b / sx, cov=cov, nobs=self.nobs, converged=converged, iterations=it,
            objective=ll, objective_name="log-likelihood",
            cov_type="model (inverse information)" if kind == "model" else
            cov_label(kind, small_sample), df=df,
            info={"Groups": G, "Groups dropped": self.dropped, "Method": self.method,
                  "Partitions": len(self._parts)},
            n_groups=G, dropped_groups=self.dropped, cov_model=hinv,
            cov_cluster=cov_cluster, score=g * sx, separated=separated)


# ------------------------------------------------------------------ order statistics

ORDER_SAMPLE = 512
"""Values each partition sends per bracket and round of an exact order statistic: the
bracket's count shrinks about ORDER_SAMPLE / 3 times a round."""

ORDER_GATHER = 100_000
"""The most values strictly inside a bracket that are gathered on the driver to take
the order statistic among them exactly."""

ORDER_ROUNDS = 64


def _sorted_values(part, fn, args):
    """fn(part, *args) as a sorted vector (stable, so that equal values keep their
    order in the partition; not-a-number last)."""
    v = np.asarray(fn(part, *args), dtype=np.float64).ravel()
    return np.sort(v, kind="stable")


def _strided(n, m):
    """The positions of an m-point sample evenly spaced over n sorted values."""
    return (np.arange(m, dtype=np.int64) * n) // m


def _probe(v, brackets, size):
    """For each closed bracket [lo, hi]: the counts of values < lo, <= lo, < hi and
    <= hi, and a sample of at most ``size`` of the values strictly inside, evenly
    spaced in sorted order."""
    out = []
    for lo, hi in brackets:
        a0, a1 = np.searchsorted(v, lo, "left"), np.searchsorted(v, lo, "right")
        b0, b1 = np.searchsorted(v, hi, "left"), np.searchsorted(v, hi, "right")
        inside = v[a1:max(a1, b0)]
        sample = inside[_strided(len(inside), min(size, len(inside)))]
        out.append((int(a0), int(a1), int(b0), int(b1), sample))
    return len(v), out


def _slice(v, lo, hi):
    """The sorted values strictly between lo and hi."""
    return v[np.searchsorted(v, lo, "right"):np.searchsorted(v, hi, "left")]


def _value_at(v, i):
    return v[i]


class _Bracket:
    """What the driver knows of one closed bracket [lo, hi]: each partition's counts of
    values below and at its ends and its sample of the values strictly inside."""

    def __init__(self, lo, hi, probes):
        self.lo, self.hi = lo, hi
        counts = np.array([p[:4] for p in probes], dtype=np.int64).reshape(-1, 4)
        self.counts = counts
        self.below_lo, self.upto_lo, self.below_hi, self.upto_hi = counts.sum(axis=0)
        self.samples = [p[4] for p in probes]

    def inside(self):
        return int(self.below_hi - self.upto_lo)

    def narrower(self, t):
        """A closed bracket inside (lo, hi) sure to hold the value of rank t among the
        values strictly inside, from the samples: sample point j of a partition with n
        values inside lies at position (j n) // m of its sorted values, so the count of
        its values below any x is known to within one sample spacing. Returns the ends;
        an end the samples cannot move stays."""
        points = [s for s in self.samples if len(s)]
        if not points:
            return self.lo, self.hi
        cand = np.unique(np.concatenate(points))
        below_max = np.zeros(len(cand), dtype=np.int64)
        upto_min = np.zeros(len(cand), dtype=np.int64)
        for (_, a1, b0, _), s in zip(self.counts, self.samples):
            n = int(b0 - a1)
            if n == 0:
                continue
            pos = np.append(_strided(n, len(s)), n)
            # At most pos[c] values lie below x when c sample points do; at least
            # pos[c - 1] + 1 lie at or below x when c sample points do.
            below_max += pos[np.searchsorted(s, cand, "left")]
            c = np.searchsorted(s, cand, "right")
            upto_min += np.where(c > 0, pos[np.maximum(c - 1, 0)] + 1, 0)
        ok_lo = np.flatnonzero(below_max <= t)
        ok_hi = np.flatnonzero(upto_min >= t + 1)
        lo = float(cand[ok_lo[-1]]) if len(ok_lo) else self.lo
        hi = float(cand[ok_hi[0]]) if len(ok_hi) else self.hi
        return lo, hi


class Ordered:
    """The values fn(part, *args) of all partitions of ``owner`` (a model of this
    module), sorted where they lie, for exact order statistics: :meth:`at`,
    :meth:`median` and :meth:`quantile` give ``np.sort(all, kind="stable")``'s values
    and those ``np.median`` and ``np.quantile`` (linear rule) compute from them, bit for
    bit, with all the values gathered in partition order. ``np.partition`` finds the
    same values; being unstable, it may differ in the sign of a zero. Not-a-number
    values sort last, as there.

    Only counts and a few values cross the network. Each round the driver sends a
    closed bracket per rank (at first the whole line); each partition returns its
    counts of values below and at the bracket's ends and :data:`ORDER_SAMPLE` values
    evenly spaced among those strictly inside, and the driver narrows the bracket to
    one the samples prove to hold the rank. A rank at an end is found; once at most
    :data:`ORDER_GATHER` values lie strictly inside, they are gathered and the rank
    taken among them. Use as a context manager (the sorted values are released at its
    end).
    """

    def __init__(self, owner, fn, args=()):
        self.owner = owner
        self.vals = [owner.client.submit(_sorted_values, p, fn, args, pure=False)
                     for p in owner._parts]
        self.rounds = 0
        try:
            self.total, (self.whole,) = self._probe([(-np.inf, np.inf)])
        except BaseException:
            self.release()
            raise
        # Values that are not not-a-number.
        self.count = int(self.whole.upto_hi)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.release()

    def release(self):
        for v in self.vals:
            v.release()
        self.vals = []

    def _each(self, fn, *args):
        client = self.owner.client
        return self.owner._gather([client.submit(fn, v, *args, pure=False)
                                   for v in self.vals])

    def _probe(self, brackets):
        self.rounds += 1
        out = self._each(_probe, brackets, ORDER_SAMPLE)
        total = sum(o[0] for o in out)
        return total, [_Bracket(lo, hi, [o[1][i] for o in out])
                       for i, (lo, hi) in enumerate(brackets)]

    def _end(self, bracket, j, end):
        """The value of rank j among those equal to an end of the bracket: the end
        itself, fetched from its partition when it is a zero (the order of the values
        decides its sign)."""
        value = bracket.lo if end == "lo" else bracket.hi
        if value != 0.0:
            return value
        first, last = (0, 1) if end == "lo" else (2, 3)
        equal = bracket.counts[:, last] - bracket.counts[:, first]
        p = int(np.searchsorted(np.cumsum(equal), j, "right"))
        i = int(bracket.counts[p, first] + j - np.sum(equal[:p]))
        client = self.owner.client
        return float(self.owner._gather(client.submit(_value_at, self.vals[p], i,
                                                      pure=False)))

    def at(self, ranks):
        """The values of the given ranks (0-based) in the sorted values."""
        ranks = [int(r) for r in ranks]
        result, pending = {}, {}
        for r in sorted(set(ranks)):
            if not 0 <= r < self.total:
                raise ValueError(f"rank {r} lies outside the {self.total} values")
            if r >= self.count:
                result[r] = np.nan
            else:
                pending[r] = self.whole
        for _ in range(ORDER_ROUNDS):
            gather, proposals = {}, {}
            for r, br in pending.items():
                if r < br.upto_lo:
                    result[r] = self._end(br, r - int(br.below_lo), "lo")
                elif r >= br.below_hi:
                    result[r] = self._end(br, r - int(br.below_hi), "hi")
                elif br.inside() <= ORDER_GATHER:
                    gather.setdefault(id(br), (br, []))[1].append(r)
                else:
                    proposals[r] = br.narrower(r - int(br.upto_lo))
            for br, rs in gather.values():
                inside = np.sort(np.concatenate(self._each(_slice, br.lo, br.hi)),
                                 kind="stable")
                for r in rs:
                    result[r] = float(inside[r - int(br.upto_lo)])
            if not proposals:
                break
            ends = sorted(set(proposals.values()))
            where = dict(zip(ends, self._probe(ends)[1]))
            pending = {r: where[proposals[r]] for r in proposals}
        else:
            raise RuntimeError("the order statistic did not narrow its bracket")
        return np.array([result[r] for r in ranks], dtype=np.float64)

    def median(self):
        """``np.median`` of the values: the mean of the two middle values (the middle
        one for an odd count); not-a-number when some value is or there is none."""
        n = self.total
        if self.count < n or n == 0:
            return np.nan
        lo, hi = (n - 1) // 2, n // 2
        values = self.at([lo, hi])
        return float(values[0]) if lo == hi else float(np.mean(values))

    def quantile(self, q):
        """``np.quantile(values, q)`` by its default (linear) rule, q an array: the
        virtual index (n - 1) q, the order statistics at its floor and the next, and
        numpy's interpolation between them; not-a-number when some value is or there
        is none."""
        q = np.asanyarray(q, dtype=np.float64)
        n = self.total
        if self.count < n or n == 0:
            return np.full(q.shape, np.nan)
        virtual = np.asanyarray((n - 1) * q)
        prev = np.asanyarray(np.floor(virtual))
        nxt = np.asanyarray(prev + 1)
        above = virtual >= n - 1
        prev[above] = -1
        nxt[above] = -1
        below = virtual < 0
        prev[below] = 0
        nxt[below] = 0
        prev, nxt = prev.astype(np.intp), nxt.astype(np.intp)
        gamma = np.asanyarray(virtual - prev)
        values = self.at(np.concatenate(((prev % n).ravel(), (nxt % n).ravel())))
        a = values[:prev.size].reshape(q.shape)
        b = values[prev.size:].reshape(q.shape)
        with np.errstate(invalid="ignore"):
            # Between equal infinities numpy's interpolation gives not-a-number too.
            diff = np.subtract(b, a)
            out = np.asanyarray(np.add(a, diff * gamma))
            np.subtract(b, diff * (1 - gamma), out=out, where=gamma >= 0.5)
        return out


# ------------------------------------------------------------------ truncated panel

def _prepare_truncated(frame, y, x, groups):
    yv, X, g = _columns(frame, y, x, groups)
    truncated_outcomes(yv)
    k = len(x)
    if len(yv) == 0:
        return _Part(n=0, ngroups=0, dropped=0, y=np.zeros(0), X=np.zeros((0, k)),
                     absy=0.0, xsq=np.zeros(k), **_summary(np.zeros((0, k)), k))
    grouped = Groups(g, len(yv))
    keep = grouped.sizes >= 2
    rows, glist, _ = grouped.select(keep)
    ys = np.ascontiguousarray(yv[rows])
    Xs = within_deviations(X[rows], glist)
    index = group_index(glist)
    left, right = within_pairs(glist)
    return _Part(n=len(ys), ngroups=len(glist), y=ys, X=Xs, groups=glist,
                 left=left, right=right, pair_group=index[left],
                 dropped=int(np.sum(~keep)), absy=float(np.sum(np.abs(ys))),
                 xsq=np.sum(Xs * Xs, axis=0), **_summary(Xs[left] - Xs[right], k))


def _truncated_middle(part, xb):
    """The partition's within-group pairs in the middle region at xb, by the
    comparisons of :meth:`tavkit.PanelTruncated.middle`."""
    j, i = part.left, part.right
    y = part.yu
    return (y[j] > xb[j] - xb[i]) & (xb[i] - xb[j] < y[i])


def _truncated_chunk(part, *bounds):
    return TruncatedChunk(part.yu, part.Xu, part.groups, *bounds)


def _truncated_value(part, b, loss):
    """The sum of the partition's truncated pair losses at b, added over its chunks
    in chunk order."""
    if part.ngroups == 0:
        return None
    return chunk_sum([c.objective(b, loss) for c in _chunks(part, _truncated_chunk)])


def _truncated_count(part, b):
    """The partition's count of middle-region pairs at b."""
    if part.ngroups == 0:
        return None
    return chunk_sum([c.count(b) for c in _chunks(part, _truncated_chunk)])


def _truncated_objective(part, b, loss):
    """The sum of the partition's truncated pair losses at b in the caller's units."""
    if part.ngroups == 0:
        return 0.0
    xb = part.X @ b
    i, j = part.left, part.right
    return float(np.sum(truncated_pair_loss(part.y[i], part.y[j], xb[i] - xb[j], loss)))


def _truncated_pieces(part, b):
    """The middle-region pair rows ``tavprep2a`` writes for each chunk of the
    partition at b, as (DX rows, d, t), in chunk order."""
    if part.ngroups == 0:
        return []
    return [c.problem(b) for c in _chunks(part, _truncated_chunk)]


def _truncated_rows(part, b):
    """The partition's middle-region pair problem at b: (regressor differences, one
    row per pair; residual differences)."""
    prob = stacked_problem(_truncated_pieces(part, b), part.Xu.shape[1])
    m = len(prob.d)
    return np.ascontiguousarray(prob.DX[:, :m].T), prob.d


def _truncated_normal(part, b):
    """X'X and X'd of the partition's middle-region pair problem at b."""
    dx, d = _truncated_rows(part, b)
    return (dx.T @ dx, dx.T @ d) if len(d) else None


def _truncated_gradient(part, b, loss):
    """The sum of the partition's group scores at b."""
    if part.ngroups == 0:
        return None
    return np.concatenate([c.group_scores(b, loss)
                           for c in _chunks(part, _truncated_chunk)]).sum(axis=0)


def _truncated_outer(part, b, loss, kind):
    if part.ngroups == 0:
        return None
    return _pair_outer(part, part.yu, part.Xu, b, truncated_pair_slope(loss), kind)


def _truncated_spread(part):
    """The sums of squares of the partition's within-group regressor differences and
    their count."""
    if part.ngroups == 0:
        return None
    d = part.Xu[part.left] - part.Xu[part.right]
    return np.sum(d * d, axis=0), len(d)


def _truncated_absres(part, b):
    """|r| of the partition's middle-region residual differences at b."""
    if part.ngroups == 0:
        return np.zeros(0)
    i, j = part.left, part.right
    y, xb = part.yu, part.Xu @ b
    r = ((y[i] - y[j]) - (xb[i] - xb[j]))[_truncated_middle(part, xb)]
    return np.abs(r - 0.0)


class PanelTruncated(_Distributed):
    """:class:`tavkit.PanelTruncated` on data held by Dask workers.

    Parameters
    ----------
    y, X, groups, data, client, npartitions
        As for :class:`PanelCensored`.
    loss : {"lad", "ls"}
        As for :class:`tavkit.PanelTruncated`.

    The fit is the single-machine fit's descent (:func:`tavkit._optim.lad_from_ls`
    over refits of the middle-region pairs, with the direct search between them) on
    the driver, given evaluations summed over the partitions: the objective and the
    count of middle-region pairs, and for "ls" the k-by-k normal equations of the
    refit. A "lad" refit solves the middle-region pairs exactly: they are gathered
    on the driver (8 (k + 1) bytes a pair, at most :data:`GATHER_BYTES`) and solved
    as on one machine; past that bound each partition keeps its pairs and the LAD
    problem is solved over them by the interior-point route of :class:`QuantReg`,
    finished at an exact vertex (a refit whose vertex it cannot confirm stops the fit
    unconverged, with a warning).
    The covariance's pair scores, their outer products and the central difference of
    the gradient are sums over partitions; the robust scale of its steps is the
    exact median of the middle-region residual differences (:class:`Ordered`).
    """

    def __init__(self, y, X, groups, data=None, client=None, loss="lad", npartitions=None):
        self.loss = option(loss, LOSSES, "loss")
        super().__init__(y, X, groups, data, client, npartitions)
        out, _ = self._prepare(
            _prepare_truncated, "'groups': no group has two or more observations, so "
            "there are no within-group pairs", ("absy", "xsq"))
        # The scales of the single-machine fit, over the rows kept.
        _keep_in_units(self, _summed_units(sum(out["absy"]), chunk_sum(out["xsq"]),
                                           self.nobs, self.k))

    def _frame(self, y, X, groups):
        out = super()._frame(y, X, groups)
        truncated_outcomes(out[0]["y"].to_numpy())
        return out

    def _step(self, c, pairs, loss):
        """The refit at c of its middle-region pairs: "ls" by the summed normal
        equations, "lad" by the exact solve of the gathered pairs, or past
        :data:`GATHER_BYTES` by the distributed LAD solve (None when it cannot
        confirm an optimum)."""
        if loss == "ls":
            xtx, xd = self._sum(_truncated_normal, c)
            return normal_solve(xtx, xd, "the middle-region pairs")
        if 8 * (self.k + 1) * pairs > GATHER_BYTES:
            step = _pair_lad(self, c)
            if step is None:
                self._too_many = pairs
            return step
        # The partitions' chunks' rows, stacked in partition order into the problem
        # the single-machine solve reads.
        pieces = self._gather([self.client.submit(_truncated_pieces, part, c, pure=False)
                               for part in self._parts])
        return _lad.pair_step(stacked_problem([p for ps in pieces for p in ps], self.k),
                              self.k)

    def estimate(self, b, loss, max_iter=200):
        """The single-machine descent with evaluations summed over the partitions."""
        def objective(c):
            return self._sum(_truncated_value, c, loss)

        def count(c):
            return self._sum(_truncated_count, c)

        return refit_and_search(
            lambda c: middle_refits(objective, count, lambda c, pairs: self._step(c, pairs, loss),
                                    c, self.k, max_iter, "within-group pairs"),
            objective, b)

    def fit(self, start=None, max_iter=200, cov_type="cluster", small_sample=True):
        """Fit and return :class:`tavkit.panel_truncated.PanelTruncatedResults` (options
        as for :meth:`tavkit.PanelTruncated.fit`)."""
        kind = cov_choice(cov_type, ("cluster", "robust"))
        k = self.k
        b = starting_values(start, k)
        max_iter = iteration_limit(max_iter)
        G = self.n_groups
        factor, df = clustered_rules(G, small_sample, "PanelTruncated") \
            if kind == "cluster" else (1.0, None)
        unit = self.unit
        self._too_many = False
        b, f, it, ok, pairs = lad_from_ls(
            self.estimate, unit.to_unit(b), self.loss, start is not None,
            "PanelTruncated", max_iter)
        if self._too_many:
            warnings.warn(f"PanelTruncated: the interior-point LAD refit of "
                          f"{self._too_many} middle-region pairs could not confirm its "
                          f"vertex, and they exceed the {GATHER_BYTES} bytes the exact "
                          "solve may gather: the descent stopped there",
                          ConvergenceWarning, stacklevel=2)
        cov, steps = self._covariance(b, kind)
        b_out = unit.coef(b)
        # The partitions' regressors are within-group deviations already: the floor's
        # design is their unit-size rows, as on one machine.
        floor = _fit_floor(self._gather([self.client.submit(_floor_sums, p, pure=False)
                                         for p in self._parts]), b)
        cov = sound(unit.cov(cov * factor), "PanelTruncated", self.names.exog,
                    unit.coef(floor))
        objective = sum(self._gather([
            self.client.submit(_truncated_objective, p, b_out, self.loss, pure=False)
            for p in self._parts]))
        return PanelTruncatedResults(
            model=self, title=f"PanelTruncated: within-group pairwise trimmed "
            f"{self.loss.upper()}, truncated at 0", params=b_out,
            cov=cov, nobs=self.nobs, converged=ok, iterations=it,
            objective=objective, objective_name="sum of pair losses",
            cov_type=cov_label(kind, small_sample and kind == "cluster"), df=df,
            info={"Groups": G, "Middle pairs": pairs, "Singleton groups": self.dropped,
                  "Loss": self.loss, "Partitions": len(self._parts)},
            n_groups=G, dropped_groups=self.dropped, middle_pairs=pairs,
            steps=unit.coef(steps), small_sample=bool(small_sample) and kind == "cluster")

    def _covariance(self, b, kind):
        """:meth:`tavkit.PanelTruncated.covariance` by sums over the partitions and the
        exact median of the middle-region residual differences."""
        loss = self.loss
        v = self._sum(_truncated_outer, b, loss, kind)
        with Ordered(self, _truncated_absres, (b,)) as absres:
            mad = absres.median()
        # The scale the single-machine fit takes of all the residual differences,
        # from their median absolute value.
        s = robust_scale(np.array([mad]) if absres.total else np.zeros(0),
                         about_zero=True)
        squares, count = chunk_sum([v for v in self._gather([
            self.client.submit(_truncated_spread, p, pure=False) for p in self._parts])
            if v is not None])
        sd = np.sqrt(squares / count)
        steps = PAIR_STEP[loss] * s * self.n_groups ** (-0.2) / sd
        h = central_difference(lambda c: self._sum(_truncated_gradient, c, loss), b,
                               steps)
        return sandwich(h, v), steps


# ------------------------------------------------------------------ quantile regression

GATHER_BYTES = 2 ** 30
"""The most data (8 (k + 1) bytes a row) a quantile regression gathers on the driver to
solve it exactly with the simplex when the interior-point finish cannot confirm its
vertex; a larger problem then ends unconverged, with a warning."""

RESIDUAL_ROWS = 20_000_000
"""The most residuals (8 bytes each) the results carry, gathered on the driver; past it
their ``resid`` is None. The covariance needs none gathered."""


LEVEL_GUARD = 1e-6
"""Rows of level 0 or 1 (a one-sided loss, as some pairs of censored outcomes have) leave
the interior-point iteration no interior start: it takes them at LEVEL_GUARD and
1 - LEVEL_GUARD, and the vertex it ends near is checked with the exact levels."""


def _prepare_rows(frame, y, x, groups, nonnegative=False):
    yv, X, _ = _columns(frame, y, x, groups)
    if nonnegative and np.any(yv < 0):
        raise ValueError("y must be non-negative (censored from below at zero)")
    return _Part(n=len(yv), y=yv, X=X, absy=float(np.sum(np.abs(yv))),
                 censored=int(np.sum(yv == 0)), **_summary(X, len(x)))


def _unit(part, sy, sx):
    """The partition with its rows also in unit size (yu, Xu), as the solve sees them."""
    out = _Part(**part.__getstate__())
    out.yu = part.y / sy
    out.Xu = np.ascontiguousarray(part.X / sx)
    return out


def _summed_units(absy, squares, n, k):
    """The :class:`tavkit._data.UnitScale` of n rows from their sum of |y| and each
    regressor's sum of squares: mean |y| and root mean squares, 1 where zero."""
    unit = UnitScale(np.zeros(1), np.zeros((1, k)))
    sy, sx = absy / n, np.sqrt(squares / n)
    unit.y, unit.x = (sy if sy > 0 else 1.0), np.where(sx > 0, sx, 1.0)
    return unit


def _keep_in_units(owner, unit):
    """Keep the model's partitions with their rows also in unit size (:func:`_unit`)."""
    owner.unit = unit
    old = owner._parts
    owner._parts = [owner.client.submit(_unit, p, unit.y, unit.x, pure=False)
                    for p in old]
    owner._gather([owner.client.submit(_stats, p, ("n",), pure=False)
                   for p in owner._parts])
    for p in old:
        p.release()


def _levels(part, q):
    """The asymmetry level of each row: q for all, or the partition's own ``t``."""
    return np.full(part.n, q) if q is not None else part.t


def _tops(part):
    if part.n == 0:
        return None
    return float(np.max(np.abs(part.yu))), np.max(np.abs(part.Xu), axis=0)


def _start_factor(part, sy, sx):
    """R factor of the partition's [Xs c], c = -y / sy: R factors of row blocks stack
    into that of all rows, whose least squares solution starts the iteration."""
    return np.linalg.qr(np.column_stack((part.Xu / sx, -(part.yu / sy))), mode="r")


def _guarded(t):
    """The levels with 0 and 1 moved to LEVEL_GUARD inside (0, 1)."""
    return np.where(t <= 0.0, LEVEL_GUARD, np.where(t >= 1.0, 1.0 - LEVEL_GUARD, t))


def _start_rows(part, sy, sx, lam, q):
    with np.errstate(over="ignore", divide="ignore", invalid="ignore"):
        return _lad.Rows(-(part.yu / sy), part.Xu / sx, _guarded(_levels(part, q)), lam)


SAMPLE_SEED = 20
"""Seed of the subsample of the reduced solve, with the partition number and the round
(:func:`_reduced`)."""


def _sample(part, q, share, round_, number):
    """The partition's rows drawn each with probability ``share`` (by a generator
    seeded with the partition's number and the round, so the sample depends on how the
    rows are partitioned, never on the workers), and the sum of the rows' levels."""
    keep = np.random.default_rng((SAMPLE_SEED, int(number), round_)).random(part.n) < share
    t = _levels(part, q)
    return part.yu[keep], part.Xu[keep], t[keep], float(np.sum(t))


def _band_masks(part, q, b0, lo, hi, fixes):
    """The rows whose residuals at b0 lie below lo (above hi), less those that ended
    on the wrong side at a fit of ``fixes``, in order: (low, high, residuals at b0)."""
    y, X = part.yu, part.Xu
    r = y - X @ b0
    low, high = r < lo, r > hi
    for b1 in fixes:
        r1 = y - X @ b1
        wrong = (low & (r1 >= 0)) | (high & (r1 <= 0))
        low &= ~wrong
        high &= ~wrong
    return low, high, r


def _band_rows(part, q, b0, lo, hi, fixes):
    """The partition's rows inside the band (outcomes, regressors, levels) and the
    sums that merge the rows below it and above it into one row each."""
    low, high, r = _band_masks(part, q, b0, lo, hi, fixes)
    y, X, t = part.yu, part.Xu, _levels(part, q)
    middle = ~(low | high)
    wl, wh = (1.0 - t[low]) / 0.5, t[high] / 0.5
    return (y[middle], X[middle], t[middle], wl @ X[low], float(wl @ y[low]),
            float(wl @ np.abs(r[low])), wh @ X[high], float(wh @ y[high]),
            float(wh @ np.abs(r[high])))


def _band_wrong(part, q, b0, lo, hi, fixes, b1):
    """How many of the partition's merged rows the fit b1 puts on the wrong side."""
    low, high, _ = _band_masks(part, q, b0, lo, hi, fixes)
    r1 = part.yu - part.Xu @ b1
    return int(np.sum((low & (r1 >= 0)) | (high & (r1 <= 0))))


def _phase(rows, steps):
    """The methods ``steps`` ((name, args) pairs) of the rows, in order, on a copy of
    the rows (a future's value is never changed in place): the copy, with their
    results as ``out``."""
    rows = copy.copy(rows)
    with np.errstate(over="ignore", divide="ignore", invalid="ignore"):
        rows.out = [getattr(rows, name)(*args) for name, args in steps]
    return rows


def _out(rows):
    return rows.out


def _sum_results(values):
    return chunk_sum(values)


def _least_bounds(values):
    return tuple(min(v[j] for v in values) for j in range(4))


class _PartRows:
    """The rows of the partitions as one :class:`tavkit._lad.Rows` for
    :func:`tavkit._lad.iterate`: each method runs on every partition and the driver
    adds the results in partition order (step bounds: their least).

    Round trips are saved where the iteration allows: a move is sent with the next
    call, and the duality gap's call also brings the normal equations, which the
    iteration asks for next unless it stops (five round trips an iteration)."""

    MERGE = {"dual": _sum_results, "gap": _sum_results, "normal": _sum_results,
             "predict": _least_bounds, "centre": _sum_results, "correct": _sum_results,
             "corrected": _least_bounds, "move": None}

    def __init__(self, owner, states):
        self.owner, self.states = owner, states
        self.pending, self.ahead = [], None

    def __getattr__(self, name):
        if name not in self.MERGE:
            raise AttributeError(name)

        def call(*args):
            if name == "move":
                self.pending = [("move", args)]
                return None
            if name == "normal" and self.ahead is not None:
                out, self.ahead = self.ahead, None
                return out
            steps = self.pending + [(name, args)]
            if name == "gap":
                steps.append(("normal", ()))
            self.pending = []
            outs = self._run(steps)
            if name == "gap":
                self.ahead = _sum_results([o[-1] for o in outs])
                return _sum_results([o[-2] for o in outs])
            return self.MERGE[name]([o[-1] for o in outs])
        return call

    def _run(self, steps):
        client = self.owner.client
        old = self.states
        self.states = [client.submit(_phase, r, steps, pure=False) for r in old]
        out = self.owner._gather([client.submit(_out, r, pure=False) for r in self.states])
        for r in old:
            r.release()
        return out

    def release(self):
        for r in self.states:
            r.release()


def _near(part, b, size, q, offset):
    """The partition's ``size`` rows of smallest |y - X b| (unit size): |r|, row
    numbers in the whole problem, their regressors, outcomes and levels."""
    if part.n == 0:
        return None
    r = part.yu - part.Xu @ b
    near = _lad.nearest(r, min(size, part.n))
    return np.abs(r[near]), near + offset, part.Xu[near], part.yu[near], \
        _levels(part, q)[near]


def _part_duals(part, bh, q, basis, offset):
    """X'd of the partition's rows outside the basis at the fit bh, and whether one of
    them has a residual exactly zero."""
    if part.n == 0:
        return None
    resid = part.yu - part.Xu @ bh
    local = basis[(basis >= offset) & (basis < offset + part.n)] - offset
    resid[local] = 0.0
    d, ties = _lad.duals(resid, _levels(part, q), local)
    return part.Xu.T @ d, int(ties)


def _rows_of(part, q):
    return part.yu, part.Xu, _levels(part, q)


def _resid(part, b):
    return part.yu - part.Xu @ b


def _resid_sums(part, b, centre):
    """The sum of the residuals, or with ``centre`` that of their squared deviations
    from it."""
    r = part.yu - part.Xu @ b
    return np.sum(r) if centre is None else np.sum((r - centre) ** 2)


def _band_sums(part, b, c, censored=False):
    """X'X, the kernel matrix and weight sum of the rows inside the band |r| <= c,
    their count and the R factor of their regressors (to test that they span). With
    ``censored`` (CLAD's selected rows), as :func:`tavkit._covariance.quantile_cov`
    with ``index``: a row counts only where its error is observed, over the part of
    the band above -x'b."""
    k = part.Xu.shape[1]
    if part.n == 0:
        return None
    r = part.yu - part.Xu @ b
    inside = np.abs(r) <= c
    width = np.full(part.n, 2.0 * c)
    if censored:
        index = part.Xu @ b
        inside &= (index > 0) & (r + index > 0)
        width = c + np.minimum(c, index)
    xi = part.Xu[inside]
    w = 1.0 / width[inside]
    rf = np.linalg.qr(xi, mode="r") if len(xi) else np.zeros((0, k))
    return part.Xu.T @ part.Xu, (xi * w[:, None]).T @ xi, np.sum(w), len(xi), rf


def _loss(part, params, q):
    """The check-function sum of the partition in the caller's units."""
    return _lad.check_loss(part.y - part.X @ params, q)


def _caller_resid(part, params):
    return part.y - part.X @ params


class _RowSet:
    """The rows of one weighted LAD problem spread over partitions: futures of parts
    holding ``yu`` and ``Xu`` in unit size (and ``t``, the levels of the rows, when
    ``q`` is None), with their row counts. Partitions without rows are left out."""

    def __init__(self, owner, parts, counts, q):
        counts = np.asarray(counts, dtype=np.int64)
        self.owner, self.q = owner, q
        self.parts = [p for p, n in zip(parts, counts) if n > 0]
        # The partition numbers of the model, which seed each partition's sample.
        self.numbers = np.flatnonzero(counts > 0)
        self.counts = counts[counts > 0]
        self.offsets = np.concatenate(([0], np.cumsum(self.counts)[:-1])).astype(np.int64)
        self.n = int(np.sum(self.counts))

    @property
    def client(self):
        return self.owner.client

    @property
    def _parts(self):
        return self.parts

    def _gather(self, futures):
        return self.owner._gather(futures)

    def each(self, fn, *args, per=None):
        """fn(part, *args) on every partition, with ``per`` (one value a partition,
        such as its offset) as a last argument when given."""
        submit = self.owner.client.submit
        extra = [()] * len(self.parts) if per is None else [(v,) for v in per]
        return self.owner._gather([submit(fn, p, *args, *e, pure=False)
                                   for p, e in zip(self.parts, extra)])


def _interior(rows, k, max_iter=100, tol=1e-12):
    """The interior-point iterations over the row set: unit-size coefficients near the
    optimum and the iterations taken."""
    tops = rows.each(_tops)
    sy = max(t[0] for t in tops) or 1.0
    sx = np.max(np.vstack([t[1] for t in tops]), axis=0)
    sx[sx == 0] = 1.0
    r = np.linalg.qr(np.vstack(rows.each(_start_factor, sy, sx)), mode="r")
    try:
        lam = linalg.solve_triangular(r[:k, :k], r[:k, k])
    except linalg.LinAlgError:
        lam = np.linalg.lstsq(r[:k, :k], r[:k, k], rcond=None)[0]
    client = rows.owner.client
    states = _PartRows(rows.owner, [client.submit(_start_rows, p, sy, sx, lam, rows.q,
                                                  pure=False) for p in rows.parts])
    try:
        with np.errstate(over="ignore", divide="ignore", invalid="ignore"):
            lam, it, _ = _lad.iterate(states, lam, rows.n, max_iter, tol)
    finally:
        states.release()
    return -lam * sy / sx, it


def _vertex(rows, b, k):
    """The exact vertex next to b (unit size), as :func:`tavkit._lad.vertex` finds it
    on one machine: (coefficients, unique) or None."""
    size = _lad.candidates(rows.n, k)
    near = rows.each(_near, b, size, rows.q, per=rows.offsets)
    absr = np.concatenate([v[0] for v in near])
    order = np.argsort(absr, kind="stable")[:size]
    index = np.concatenate([v[1] for v in near])[order]
    Xc = np.vstack([v[2] for v in near])[order]
    yc = np.concatenate([v[3] for v in near])[order]
    tc = np.concatenate([v[4] for v in near])[order]
    fit = _lad.basis_fit(Xc, yc, k)
    if fit is None:
        return None
    pick, bh = fit
    xd, ties = chunk_sum(rows.each(_part_duals, bh, rows.q, index[pick], per=rows.offsets))
    if ties:
        return None
    unique = _lad.dual_check(Xc[pick], tc[pick], xd)
    return None if unique is None else (bh, unique)


def _simplex(rows, k):
    """The exact simplex on the gathered rows, or None past :data:`GATHER_BYTES`."""
    if 8 * rows.n * (k + 1 + (rows.q is None)) > GATHER_BYTES:
        return None
    got = rows.each(_rows_of, rows.q)
    y = np.concatenate([v[0] for v in got])
    X = np.vstack([v[1] for v in got])
    return _lad.solve_tableau(y, _lad.tableau(X), np.concatenate([v[2] for v in got]))


def _reduced(rows, k, m):
    """The reduced solve of :func:`tavkit._lad.interior_lad` over the partitions: the
    subsample (about m rows, drawn on the workers) is solved on the driver; the rows
    whose residuals from that fit lie far below (above) the band of about m rows
    around the level are merged, each partition sending their sums, and the band's
    rows with the two merged rows are solved on the driver again. Merged rows that end
    on the wrong side join the band; the subsample doubles when too many do. Returns
    (coefficients or None when the subsample grows to half the rows, iterations)."""
    n, iterations, level = rows.n, 0, rows.q
    round_ = 0
    while 2 * m < n:
        got = rows.each(_sample, rows.q, m / n, round_, per=rows.numbers)
        round_ += 1
        if level is None:
            level = sum(g[3] for g in got) / n
        ys = np.concatenate([g[0] for g in got])
        if len(ys) < k:
            m *= 2
            continue
        Xs, ts = np.vstack([g[1] for g in got]), np.concatenate([g[2] for g in got])
        with np.errstate(over="ignore", divide="ignore", invalid="ignore"):
            b0, _, it, _ = _lad.frisch_newton(ys, Xs, _guarded(ts))
        iterations += it
        if not np.all(np.isfinite(b0)):
            return None, iterations
        # The band's quantiles are estimated from the subsample's residuals; the fits
        # below are checked on all rows, so the estimate only sets the band's size.
        lo, hi = np.quantile(ys - Xs @ b0, [max(level - m / (2.0 * n), 0.0),
                                            min(level + m / (2.0 * n), 1.0)])
        fixes = []
        for _ in range(5):
            got = rows.each(_band_rows, rows.q, b0, lo, hi, fixes)
            inside = sum(len(g[0]) for g in got)
            xl, xh = chunk_sum([g[3] for g in got]), chunk_sum([g[6] for g in got])
            yl = sum(g[4] for g in got) - 2.0 * sum(g[5] for g in got) - 1.0
            yh = sum(g[7] for g in got) + 2.0 * sum(g[8] for g in got) + 1.0
            Xr = np.vstack([g[1] for g in got] + [xl, xh])
            yr = np.concatenate([g[0] for g in got] + [[yl, yh]])
            tr = np.concatenate([g[2] for g in got] + [[0.5, 0.5]])
            with np.errstate(over="ignore", divide="ignore", invalid="ignore"):
                b1, _, it, _ = _lad.frisch_newton(yr, Xr, _guarded(tr),
                                                  scale_rows=inside or None)
            iterations += it
            if not np.all(np.isfinite(b1)):
                return None, iterations
            count = sum(rows.each(_band_wrong, rows.q, b0, lo, hi, fixes, b1))
            if count == 0:
                return b1, iterations
            if count > 0.1 * m:
                break
            fixes.append(b1)
        m *= 2
    return None, iterations


def _lad_solve(rows, k):
    """The weighted LAD problem of the row set solved exactly: the interior-point
    route (the reduced solve of a large problem first, else the iteration over all
    rows) finished at its vertex, else the simplex on the gathered rows, else (too
    many rows to gather) the interior estimate with code 3 and route "unconfirmed"."""
    m = int(((k + 1) * rows.n) ** (2.0 / 3.0))
    b, it = _reduced(rows, k, m) if 2 * m < rows.n else (None, 0)
    if b is None:
        b, more = _interior(rows, k)
        it += more
    found = _vertex(rows, b, k) if np.all(np.isfinite(b)) else None
    if found is not None:
        return _lad.LadFit(found[0], None, 2 if found[1] else 1, it, k, "interior")
    simplex = _simplex(rows, k)
    if simplex is None:
        return _lad.LadFit(b, None, 3, it, k, "unconfirmed")
    return simplex


class _RowModel(_Distributed):
    """The models of rows without groups (QuantReg, CLAD): the rows stay in the
    partitions they are read in (not shuffled), each kept in the caller's units and in
    unit size. Array input is scaled on the driver exactly as the single-machine fit
    scales it; a Dask frame by sums over its partitions."""

    def __init__(self, y, X, data, client, npartitions, nonnegative=False):
        super().__init__(y, X, None, data, client, npartitions)
        from dask import delayed

        arrays, self._arrays = getattr(self, "_arrays", None), None
        if arrays is not None and nonnegative and np.any(arrays[0] < 0):
            raise ValueError("y must be non-negative (censored from below at zero)")
        unit = None if arrays is None else UnitScale(*arrays)
        parts = [delayed(_prepare_rows)(p, *self._cols, nonnegative)
                 for p in self._data.to_delayed()]
        self._parts = self.client.compute(parts)
        names = ("n", "absy", "squares", "r", "censored")
        values = self._gather([self.client.submit(_stats, p, names, pure=False)
                               for p in self._parts])
        counts = [v[0] for v in values]
        self.nobs = int(sum(counts))
        self.censored = int(sum(v[4] for v in values))
        self._offsets = np.concatenate(([0], np.cumsum(counts)[:-1])).astype(int)
        if self.nobs < self.k:
            raise ValueError(f"'X' has {self.nobs} rows and {self.k} columns: fewer rows "
                             "than coefficients")
        spanned = _collinear(np.linalg.qr(np.vstack([v[3] for v in values if len(v[3])]),
                                          mode="r"))
        if spanned:
            listed = ", ".join(self.names.exog[j] for j in spanned)
            raise ValueError(f"'X' has rank {self.k - len(spanned)} with {self.k} "
                             f"columns: {listed} collinear with the columns before")
        if unit is None:
            unit = _summed_units(sum(v[1] for v in values),
                                 chunk_sum([v[2] for v in values]), self.nobs, self.k)
        _keep_in_units(self, unit)

    def _frame(self, y, X, groups):
        out = super()._frame(y, X, groups)
        self._arrays = (out[0]["y"].to_numpy(), out[0][out[2]].to_numpy())
        return out

    def _each(self, fn, *args):
        return self._gather([self.client.submit(fn, p, *args, pure=False)
                             for p in self._parts])

    def _counts(self):
        return np.diff(np.append(self._offsets, self.nobs))

    def _rowset(self, q):
        return _RowSet(self, self._parts, self._counts(), q)

    @staticmethod
    def _bandwidth(rows, b, q):
        """:func:`tavkit._covariance.quantile_band` of the row set's residuals at the
        unit-size fit b: its quartiles exact (:class:`Ordered`), its standard deviation
        by sums over partitions."""
        n = rows.n
        with Ordered(rows, _resid, (b,)) as resid:
            quartiles = resid.quantile(np.array([0.25, 0.75]))
        sd = 0.0
        if n > 1:
            mean = sum(rows.each(_resid_sums, b, None)) / n
            sd = np.sqrt(sum(rows.each(_resid_sums, b, mean)) / (n - 1))
        return spread_band(n, q, np.subtract(quartiles[1], quartiles[0]), sd)


def _band_cov(rows, b, c, q, kind, censored=False):
    """The covariance of :func:`tavkit._covariance.quantile_cov` from sums over the row
    set at the unit-size fit b and the bandwidth c."""
    k = len(b)
    nan = np.full((k, k), np.nan)
    if not c > 0:
        return nan
    sums = [v for v in rows.each(_band_sums, b, c, censored) if v is not None]
    xtx, hmat, wsum, count, _ = chunk_sum([v[:4] + (0,) for v in sums])
    rf = [v[4] for v in sums if len(v[4])]
    spans = kind == "iid" or (
        rf and np.linalg.matrix_rank(np.linalg.qr(np.vstack(rf), mode="r")) == k)
    if count == 0 or not spans:
        return nan
    return quantile_sandwich(xtx, hmat, wsum, rows.n, q,
                             "sandwich" if kind == "robust" else kind)


class QuantReg(_RowModel):
    """:class:`tavkit.QuantReg` on data held by Dask workers, by the interior-point
    route.

    Parameters
    ----------
    y, X
        With ``data``: the outcome column and a list of regressor columns; without:
        arrays as for :class:`tavkit.QuantReg`.
    q : float
        The quantile, in (0, 1).
    data, client, npartitions
        As for :class:`PanelCensored`; the rows are not shuffled.

    Each interior-point iteration sends the k coefficients' step (or a scalar) to
    every partition and gets back k-vectors, k-by-k matrices and scalars: the normal
    matrix X'QX, X'Q(z - w), the corrector's right side, the duality gap's sums and the
    step bounds. The rows' iterate stays on the workers. The finish is distributed too:
    each partition returns its 4k smallest residuals, the driver takes the basis among
    the merged ones and fits it, and the partitions return X'd for the dual-weight
    check. When that check fails, the rows are gathered and solved exactly by the
    simplex on the driver if they fit in :data:`GATHER_BYTES`; else the fit ends with
    ``converged = False`` and a ConvergenceWarning. The covariance's bandwidth needs
    the residuals' quartiles: exact order statistics over the partitions
    (:class:`Ordered`); its standard deviation and matrices are sums over partitions.
    """

    def __init__(self, y, X, q=0.5, data=None, client=None, npartitions=None):
        self.q = fraction(q, "q")
        super().__init__(y, X, data, client, npartitions)

    def fit(self, cov_type="robust"):
        """Fit and return :class:`tavkit.quantreg.QuantRegResults` (``cov_type`` as
        for :meth:`tavkit.QuantReg.fit`; the solver is the interior-point route)."""
        kind = cov_choice(cov_type, ("robust", "iid"))
        unit, k = self.unit, self.k
        rows = self._rowset(self.q)
        fit = _lad_solve(rows, k)
        exit_words = fit.exit
        if fit.route == "unconfirmed":
            warnings.warn("QuantReg: the interior-point finish could not confirm "
                          f"an exact optimum and the {self.nobs} rows exceed the "
                          f"{GATHER_BYTES} bytes the simplex may gather; the "
                          "estimates are near an optimum, not at one",
                          ConvergenceWarning, stacklevel=2)
            exit_words = "stopped: the vertex was not confirmed"
        bu, code, it = fit.params, fit.code, fit.pivots
        params = unit.coef(bu)
        objective = sum(self._each(_loss, params, self.q))
        optimal = code in (1, 2) and finite_fit("QuantReg", params, objective)
        c = self._bandwidth(rows, bu, self.q)
        cov = _band_cov(rows, bu, c, self.q, kind)
        floor = unit.coef(_fit_floor(rows.each(_floor_sums), bu))
        cov = sound(unit.cov(cov), "QuantReg", self.names.exog, floor) if optimal else \
            np.full((k, k), np.nan)
        resid = np.concatenate(self._each(_caller_resid, params)) \
            if self.nobs <= RESIDUAL_ROWS else None
        return QuantRegResults(
            model=self, title=f"QuantReg: regression quantile q = {self.q:g}",
            params=params, cov=cov, nobs=self.nobs, converged=optimal, iterations=it,
            objective=objective, objective_name="check-function sum",
            cov_type="robust (kernel sandwich, Hall-Sheather)" if kind == "robust"
            else "iid",
            info={"Solver": exit_words, "Bandwidth": f"{c * unit.y:.4g}", "Rank": k,
                  "Partitions": len(self._parts)},
            resid=resid, exit_code=code, exit=exit_words, pivots=it, rank=k,
            bandwidth=c * unit.y)


# ------------------------------------------------------------------ censored LAD

def _select(part, b):
    """The partition's rows with a positive index at b (unit size, the rule of
    :func:`tavkit.clad.selection`), and a digest of which rows they are."""
    keep = clad_selection(part.Xu, b) == 1.0
    return _Part(n=int(np.sum(keep)), yu=np.ascontiguousarray(part.yu[keep]),
                 Xu=np.ascontiguousarray(part.Xu[keep]),
                 key=hashlib.blake2b(np.packbits(keep).tobytes(),
                                     digest_size=16).digest())


def _selected(part, b):
    return clad_selection(part.Xu, b) == 1.0


def _ls_factor(part, positive):
    """R factor of the partition's [X y] (unit size), of the rows with y > 0 only when
    ``positive``, and their count."""
    rows = part.yu > 0 if positive else slice(None)
    a = np.column_stack((part.Xu[rows], part.yu[rows]))
    return len(a), np.linalg.qr(a, mode="r") if len(a) else np.zeros((0, a.shape[1]))


def _clad_values(part, B, caller=False):
    """sum |y - max(0, X b)| of the partition for each column b of B (``tavclad``), in
    unit size or, with ``caller``, the caller's units."""
    if part.n == 0:
        return np.zeros(B.shape[1])
    y, X = (part.y, part.X) if caller else (part.yu, part.Xu)
    return np.asarray(lib.tavclad(y, X, np.ascontiguousarray(B)), dtype=float)


def _abs_loss(part, b):
    return float(np.sum(np.abs(part.yu - np.maximum(0.0, part.Xu @ b))))


def _near_breaks(part, b, size):
    """The partition's ``size`` rows nearest a break of the CLAD objective at b (as
    :func:`tavkit.clad.edge_directions` measures it), in row order."""
    if part.n == 0:
        return None
    y, X = part.yu, part.Xu
    a = X @ b
    terms = np.abs(X) @ np.abs(b) + np.abs(y)
    gap = np.minimum(np.abs(y - a), np.abs(a)) / np.where(terms > 0, terms, 1.0)
    if size < len(gap):
        cut = np.partition(gap, size - 1)[size - 1]
        below, at = np.flatnonzero(gap < cut), np.flatnonzero(gap == cut)
        rows = np.sort(np.concatenate((below, at[:size - len(below)])))
    else:
        rows = np.arange(len(gap))
    return y[rows], X[rows]


def _breaks(part, b, d, size):
    """The steps t along d at which a row's index crosses 0 or y, the ``size`` of
    least |t| when there are more."""
    a, c = part.Xu @ b, part.Xu @ d
    nz = c != 0
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        t = np.concatenate((-a[nz] / c[nz], (part.yu[nz] - a[nz]) / c[nz]))
    t = t[np.isfinite(t) & (t != 0)]
    return t[np.argpartition(np.abs(t), size)[:size]] if t.size > size else t


def _break_values(part, b, d, t):
    """sum |y - max(0, X (b + t d))| of the partition at each step t."""
    a, c = part.Xu @ b, part.Xu @ d
    y = part.yu
    vals = np.zeros(len(t))
    block = max(1, 2_000_000 // max(part.n, 1))
    for lo in range(0, len(t), block):
        tt = t[lo:lo + block]
        v = np.abs(y[:, None] - np.maximum(0.0, a[:, None] + c[:, None] * tt))
        vals[lo:lo + block] = v.sum(axis=0)
    return vals


class CLAD(_RowModel):
    """:class:`tavkit.CLAD` on data held by Dask workers.

    Parameters
    ----------
    y, X
        With ``data``: the outcome column (non-negative, censored from below at zero)
        and a list of regressor columns; without: arrays as for :class:`tavkit.CLAD`.
    data, client, npartitions
        As for :class:`QuantReg`; the rows are not shuffled.

    The iteration of the single-machine fit, with every pass over the rows on the
    workers: each step selects, on the workers, the rows with a positive index and
    solves the median regression on them by the interior-point route of
    :class:`QuantReg` (the selected rows stay on the workers); the objective, the
    starts (median regression and least squares by R factors of the partitions) and
    the exact line searches of the local search (each partition returns its rows
    nearest a break and its objective at the candidate steps) are sums or merges over
    partitions. The covariance is that of the single-machine fit; its bandwidth needs
    the selected rows' residual quartiles, computed from the residuals gathered on the
    driver (at most :data:`RESIDUAL_ROWS`, else not-a-number standard errors with a
    warning).
    """

    def __init__(self, y, X, data=None, client=None, npartitions=None):
        super().__init__(y, X, data, client, npartitions, nonnegative=True)

    def _objective(self, B):
        return chunk_sum(self._each(_clad_values, np.reshape(B, (self.k, -1))))

    def _selection(self, b):
        """The rows with a positive index at b, kept on the workers: their futures, a
        key of which rows they are (one digest per partition) and their counts."""
        sel = [self.client.submit(_select, p, b, pure=False) for p in self._parts]
        stats = self._gather([self.client.submit(_stats, s, ("n", "key"), pure=False)
                              for s in sel])
        return sel, tuple(stats), [s[0] for s in stats]

    def _iterate(self, b, max_iter):
        """:func:`tavkit.clad._iterate` over the partitions: the median regression on
        the selected rows until the selection repeats."""
        k = self.k
        history, trail = {}, []
        cycled, fit, iterations, limit = 0, None, 0, True
        for iterations in range(1, max_iter + 1):
            sel, key, counts = self._selection(b)
            try:
                if trail and key == trail[-1]:
                    limit = False
                    break
                if key in history:
                    # The selections repeat in a cycle: keep its fit of least objective.
                    cycle = trail[trail.index(key):]
                    values = self._objective(np.column_stack([history[c].params
                                                              for c in cycle]))
                    fit = history[cycle[int(np.argmin(values))]]
                    cycled, limit = len(cycle), False
                    break
                count = sum(counts)
                if count < k:
                    raise ValueError(f"only {count} observations have a positive index; "
                                     f"{k} coefficients cannot be fitted")
                fit = history[key] = _lad_solve(_RowSet(self, sel, counts, 0.5), k)
            finally:
                for s in sel:
                    s.release()
            trail.append(key)
            b = fit.params
        if limit:
            # The last fit's own selection is the exit test the loop had no turn left for.
            sel, key, _ = self._selection(b)
            for s in sel:
                s.release()
            limit = key != trail[-1]
        return {"b": fit.params, "exit": fit.exit, "stopped": not fit.optimal,
                "iterations": iterations, "cycle": cycled, "limit": limit}

    def _least_squares(self, positive):
        got = [v for v in self._each(_ls_factor, positive) if v[0]]
        k = self.k
        if sum(v[0] for v in got) < k:
            return None
        r = np.linalg.qr(np.vstack([v[1] for v in got]), mode="r")
        if np.linalg.matrix_rank(r[:k, :k]) < k:
            return None
        return linalg.solve_triangular(r[:k, :k], r[:k, k])

    def _edge_directions(self, b):
        near = [v for v in self._each(_near_breaks, b, 4 * self.k) if v is not None]
        return edge_directions(np.concatenate([v[0] for v in near]),
                               np.vstack([v[1] for v in near]), b)

    def _line_searches(self, b, f, sweeps=20):
        """:func:`tavkit.clad.line_searches` over the partitions."""
        b = np.array(b, dtype=float)
        for _ in range(sweeps):
            improved = False
            for d in self._edge_directions(b):
                t = np.concatenate(self._each(_breaks, b, d, CANDIDATES))
                if t.size > CANDIDATES:
                    t = t[np.argpartition(np.abs(t), CANDIDATES)[:CANDIDATES]]
                if t.size == 0:
                    continue
                vals = chunk_sum(self._each(_break_values, b, d, t))
                i = int(np.argmin(vals))
                if vals[i] < f and vals[i] < f - 1e-12 * abs(f):
                    b = b + t[i] * d
                    f = float(sum(self._each(_abs_loss, b)))
                    improved = True
                    break
            if not improved:
                break
        return b, f

    def fit(self, start=None, max_iter=100, cov_type="robust"):
        """Fit and return :class:`tavkit.clad.CLADResults` (options as for
        :meth:`tavkit.CLAD.fit`; the median regressions take the interior-point
        route)."""
        cov_choice(cov_type, ("robust",))
        k, unit = self.k, self.unit
        max_iter = iteration_limit(max_iter)
        starts = []
        if start is not None:
            starts.append(("given", unit.to_unit(starting_values(start, k))))
        starts.append(("median regression", _lad_solve(self._rowset(0.5), k).params))
        starts.append(("least squares", self._least_squares(False)))
        positive = self._least_squares(True)
        if positive is not None:
            starts.append(("least squares, y > 0", positive))
        best, total, converged = clad_search(
            starts, lambda b0: self._iterate(b0, max_iter),
            lambda b: float(self._objective(b)[0]), self._line_searches, max_iter)
        bs = best["b"]
        b = unit.coef(bs)
        cov, selected, floor = self._covariance(bs)
        cov = sound(unit.cov(cov), "CLAD", self.names.exog, unit.coef(floor))
        objective = float(chunk_sum(self._each(_clad_values, b[:, None], True))[0])
        info = {"Selected rows": selected, "Censored": self.censored,
                "Solver": best["exit"], "Start": best["start"],
                "Partitions": len(self._parts)}
        if best["cycle"]:
            info["Selection"] = f"cycle of {best['cycle']}, best kept"
        rows = np.concatenate(self._each(_selected, bs)) \
            if self.nobs <= RESIDUAL_ROWS else None
        return CLADResults(
            model=self, title="CLAD: censored least absolute deviations", params=b,
            cov=cov, nobs=self.nobs, converged=converged, iterations=total,
            objective=objective, objective_name="sum |y - max(0, xb)|",
            cov_type="robust (LAD kernel sandwich, selected rows)", info=info,
            selected=selected, selected_rows=rows, exit=best["exit"],
            cycle=best["cycle"], start=best["start"])

    def _covariance(self, bs):
        """The median regression's covariance on the rows the estimates select, with
        the window of each row cut at -x'b (see :func:`tavkit._covariance.quantile_cov`),
        the number of those rows and the standard errors at rounding level of their
        fit."""
        sel, _, counts = self._selection(bs)
        try:
            rows = _RowSet(self, sel, counts, 0.5)
            if rows.n < self.k:
                # As the iteration refuses such a selection: no fit on the rows it keeps.
                raise ValueError(f"only {rows.n} observations have a positive index at "
                                 f"the estimates; {self.k} coefficients cannot be fitted")
            c = self._bandwidth(rows, bs, 0.5)
            return (_band_cov(rows, bs, c, 0.5, "robust", censored=True), rows.n,
                    _fit_floor(rows.each(_floor_sums), bs))
        finally:
            for s in sel:
                s.release()

def _middle_pair_rows(part, b):
    """The partition's middle-region pair problem at b as the rows of a LAD problem
    (yu, Xu: residual and regressor differences, in unit size already)."""
    dx, d = _truncated_rows(part, b)
    return _Part(n=len(d), yu=d, Xu=dx)


def _pair_lad(owner, b):
    """The median regression of a truncated panel's middle-region pairs at b (the
    pair builder's levels are all 1/2), each partition's pairs kept on its worker:
    the coefficients of :func:`_lad_solve`, or None when it found no confirmed
    optimum."""
    client = owner.client
    parts = [client.submit(_middle_pair_rows, p, b, pure=False) for p in owner._parts]
    try:
        counts = [v[0] for v in owner._gather([client.submit(_stats, p, ("n",),
                                                             pure=False) for p in parts])]
        fit = _lad_solve(_RowSet(owner, parts, counts, 0.5), owner.k)
    finally:
        for p in parts:
            p.release()
    return fit.params if fit.optimal else None
