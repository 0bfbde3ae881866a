"""Group-separable fits on data held by a Dask cluster.

:class:`PanelCensored` (loss "ls") and :class:`ConditionalLogit` (methods "full" and
"pairwise") take the same options as the single-machine models of the same names and
return the same results classes, with the same covariances. Their objectives and
derivatives are sums over groups, so each worker evaluates the sums of the groups it
holds and the driver adds them.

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
3. Each Newton evaluation sends the k coefficients to every partition and gets back
   the partition's objective, gradient (k) and second-derivative matrix (k by k); the
   driver adds them in partition order and takes the step with the package's Newton
   iteration, the same code as the single-machine fit. A partition without usable
   groups contributes nothing.

The sums are those of the single-machine fit taken in another order (within each
partition, then across partitions), so estimates and covariances agree with it to
rounding (relative 1e-10 or better), not bit for bit.

A worker lost during a fit: Dask recomputes its partitions from their source on the
remaining workers and the fit continues; if that is impossible the fit stops with a
RuntimeError saying so, never with a partial sum.

Dask is optional: this module imports it on use, and ``import tavkit`` never does.
"""
import math

import numpy as np

from . import lib
from ._covariance import sandwich
from ._data import (
    LOSSES, Names, as_matrix, as_vector, iteration_limit, option, same_rows,
    starting_values)
from ._groups import Groups, group_means
from ._optim import newton
from .condlogit import COVS, MAX_SUBSETS, METHODS, ConditionalLogitResults
from .panel import PanelCensoredResults


def _dask():
    try:
        import dask.dataframe as dd
        import distributed
    except ImportError:
        raise ImportError("tavkit.distributed needs dask and distributed (Debian: "
                          "apt-get install python3-dask python3-distributed)") from None
    return dd, distributed


class _Part:
    """One partition as a worker keeps it: rows sorted by group (usable groups only)."""

    def __init__(self, **fields):
        self.__dict__.update(fields)


def _columns(frame, y, x, groups):
    yv = frame[y].to_numpy(dtype=np.float64)
    X = np.ascontiguousarray(frame[list(x)].to_numpy(dtype=np.float64)).reshape(
        len(yv), len(x))
    g = frame[groups].to_numpy()
    bad = ~np.isfinite(yv)
    if bad.any():
        raise ValueError(f"'y' has a missing or non-finite value ({y} = {yv[bad][0]})")
    cols = np.flatnonzero(~np.all(np.isfinite(X), axis=0))
    if len(cols):
        raise ValueError(f"'X' has a missing or non-finite value in column {x[cols[0]]}")
    return yv, X, g


def _varies(X, glist):
    """Per column: does it take two values in some group?"""
    if len(glist) == 0:
        return np.zeros(X.shape[1], dtype=bool)
    first = glist[:, 0].astype(np.int64) - 1
    lo = np.minimum.reduceat(X, first, axis=0)
    hi = np.maximum.reduceat(X, first, axis=0)
    return np.any(lo != hi, axis=0)


def _prepare_panel(frame, y, x, groups):
    yv, X, g = _columns(frame, y, x, groups)
    if np.any(yv < 0):
        raise ValueError("y must be non-negative (censored from below at zero)")
    k = len(x)
    if len(yv) == 0:
        return _Part(n=0, ngroups=0, groups=np.zeros((0, 2)), dropped=0, censored=0,
                     varies=np.zeros(k, dtype=bool), X=np.zeros((0, k)), y=np.zeros(0))
    grouped = Groups(g, len(yv))
    keep = grouped.sizes >= 2
    rows, glist, _ = grouped.select(keep)
    ys = np.ascontiguousarray(yv[rows])
    Xs = np.ascontiguousarray(X[rows])
    return _Part(n=len(ys), ngroups=len(glist), y=ys, X=Xs, groups=glist,
                 dropped=int(np.sum(~keep)), censored=int(np.sum(ys == 0)), varies=_varies(Xs, glist))


def _panel_sums(part, b):
    """Objective, gradient and second-derivative matrix of the partition's groups."""
    if len(part.groups) == 0:
        return None
    xb = part.X @ b
    return (lib.tavpt(part.y, xb, part.groups, 1),
            lib.tavdpt(part.y, xb, part.X, part.groups, 1),
            lib.tavddpt(part.y, xb, part.X, part.groups, 1))


def _panel_outer(part, b):
    if len(part.groups) == 0:
        return None
    return lib.tavcalv(part.y, part.X @ b, part.X, part.groups, 1).score_outer


def _prepare_clogit(frame, y, x, groups, method, max_subsets):
    yv, X, g = _columns(frame, y, x, groups)
    if not np.all((yv == 0) | (yv == 1)):
        raise ValueError("y must be coded 0 and 1")
    k = len(x)
    empty = dict(n=0, ngroups=0, grouptab=np.zeros((0, 3)), dropped=0, dropped_obs=0,
                 varies=np.zeros(k, dtype=bool), X=np.zeros((0, k)), y=np.zeros(0))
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
        for j in np.flatnonzero(keep):
            need = math.comb(int(size[j]), int(ones[j]))
            if need > max_subsets:
                raise ValueError(
                    f"group {grouped.label(j)!r} needs {need} subsets (T = {size[j]}, "
                    f"z = {int(ones[j])}), more than max_subsets = {max_subsets}; "
                    "use method='pairwise' or raise max_subsets")
    rows, glist, _ = grouped.select(keep)
    kept = size[keep]
    Xs = np.ascontiguousarray(X[rows])
    return _Part(
        n=len(rows), ngroups=len(kept), y=np.ascontiguousarray(yv[rows]), X=Xs,
        grouptab=np.ascontiguousarray(np.column_stack((glist, ones[keep]))),
        index=np.repeat(np.arange(len(kept)), kept), sizes=kept,
        binom=lib.binomial_table(int(ones[keep].max()), int(kept.max())),
        dropped=dropped, dropped_obs=dropped_obs, varies=_varies(Xs, glist))


def _clogit_index(part, b):
    xb = part.X @ b
    return np.ascontiguousarray(xb - group_means(xb, part.index, part.sizes))


def _clogit_sums(part, b, method):
    """Log-likelihood, score and Hessian of the partition's groups."""
    if len(part.grouptab) == 0:
        return None
    xb = _clogit_index(part, b)
    if method == "full":
        out = lib.tavcz4(part.X, xb, part.grouptab, part.y, part.binom)
        return out.loglik, out.score, out.hess
    out = lib.tavcz1p(part.X, xb, part.grouptab, part.y)
    return out.loglik, out.group_scores.sum(axis=0), out.hess


def _clogit_outer(part, b, method):
    if len(part.grouptab) == 0:
        return None
    xb = _clogit_index(part, b)
    if method == "full":
        s = lib.tavcz5(part.X, xb, part.grouptab, part.y, part.binom).group_scores
    else:
        s = lib.tavcz1p(part.X, xb, part.grouptab, part.y).group_scores
    return s.T @ s


def _stats(part, names):
    return tuple(getattr(part, s) for s in names)


class _Distributed:
    """Shared machinery: the client, the prepared partitions, the summed evaluations."""

    def __init__(self, y, X, groups, data, client, npartitions):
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
        if data is None:
            frame, ycol, xcols, gcol = self._frame(y, X, groups)
            if npartitions is None:
                npartitions = max(1, len(client.scheduler_info()["workers"]))
            if not (isinstance(npartitions, (int, np.integer)) and npartitions >= 1):
                raise ValueError(f"'npartitions' must be a positive integer, got "
                                 f"{npartitions!r}")
            data = dd.from_pandas(frame, npartitions=int(npartitions), sort=False)
        else:
            ycol, gcol = y, groups
            xcols = [X] if isinstance(X, str) else list(X)
            if not xcols:
                raise ValueError("'X' names no column")
            if hasattr(data, "to_delayed"):
                pass
            elif hasattr(data, "columns") and hasattr(data, "index"):
                n = npartitions or max(1, len(client.scheduler_info()["workers"]))
                data = dd.from_pandas(data, npartitions=int(n), sort=False)
            else:
                raise ValueError("'data' must be a dask or pandas DataFrame, got "
                                 f"{type(data).__name__}")
            missing = [c for c in [ycol, *xcols, gcol] if c not in data.columns]
            if missing:
                raise ValueError(f"'data' has no column {', '.join(map(str, missing))}")
            self.names = Names([str(c) for c in xcols], str(ycol), True)
        self.k = len(xcols)
        self._cols = (ycol, xcols, gcol)
        self._data = data[[ycol, *xcols, gcol]].shuffle(on=gcol)

    def _frame(self, y, X, groups):
        import pandas as pd
        y, yname, p1 = as_vector(y, "y")
        X, names, p2 = as_matrix(X, "X")
        same_rows(len(y), X=X)
        g = Groups(groups, len(y))
        self.names = Names(names, yname, p1 or p2)
        cols = [f"x{j}" for j in range(X.shape[1])]
        frame = pd.DataFrame(X, columns=cols)
        frame.insert(0, "y", y)
        frame["g"] = g.codes
        return frame, "y", cols, "g"

    def _prepare(self, fn, *args):
        from dask import delayed

        parts = [delayed(fn)(p, *self._cols, *args) for p in self._data.to_delayed()]
        self._parts = self.client.compute(parts)
        self._gather(self._parts)
        stats = ("n", "ngroups", "dropped", "varies") + self._STATS
        values = self._gather([self.client.submit(_stats, p, stats, pure=False)
                               for p in self._parts])
        out = {s: [v[i] for v in values] for i, s in enumerate(stats)}
        self.n_groups = int(sum(out["ngroups"]))
        varies = np.any(np.vstack(out["varies"]), axis=0)
        flat = [self.names.exog[j] for j in range(self.k) if not varies[j]]
        return out, flat

    def _gather(self, futures):
        try:
            return self.client.gather(futures)
        except self._lost as exc:
            raise RuntimeError(f"a Dask worker was lost during the fit and its data "
                               f"could not be recomputed ({type(exc).__name__}: {exc}); "
                               "no estimate was made") from exc

    def _sum(self, fn, b, *args):
        """fn(part, b, *args) on every partition, added in partition order (partitions
        that return None hold no usable group)."""
        b = np.ascontiguousarray(b, dtype=np.float64)
        out = self._gather([self.client.submit(fn, p, b, *args, pure=False)
                            for p in self._parts])
        out = [o for o in out if o is not None]
        if not out:
            raise ValueError("no partition holds a usable group")
        if isinstance(out[0], tuple):
            total = list(out[0])
            for o in out[1:]:
                for i, v in enumerate(o):
                    total[i] = total[i] + v
            return tuple(total)
        total = out[0]
        for o in out[1:]:
            total = total + o
        return total

    def _newton(self, b, max_iter, fn, args, sign, **options):
        # Newton minimises; one evaluation brings the value and both derivatives, and
        # those of the last evaluation are kept for the accepted point.
        last = {}

        def objective(c):
            f, g, h = self._sum(fn, c, *args)
            last.update(b=c, g=sign * g, h=sign * h)
            return sign * f

        def derivatives(c):
            if last.get("b") is not c:
                objective(c)
            return last["g"], last["h"]

        b, f, it, ok = newton(objective, derivatives, b, max_iter, **options)
        if last.get("b") is not b:
            objective(b)
        return b, f, it, ok, last["g"], last["h"]

    def close(self):
        """Release the prepared partitions held by the workers."""
        for p in getattr(self, "_parts", ()):
            p.release()
        self._parts = []


class PanelCensored(_Distributed):
    """:class:`tavkit.PanelCensored` with loss "ls" on data held by Dask workers.

    Parameters
    ----------
    y, X, groups
        With ``data``: the outcome column, a list of regressor columns and the group
        column; without: arrays as for :class:`tavkit.PanelCensored`.
    data : dask.dataframe.DataFrame or pandas.DataFrame, optional
    client : distributed.Client, optional
        Default: the current client.
    loss : {"ls"}
        Within-group pairwise trimmed least squares.
    npartitions : int, optional
        Pieces the array or pandas input is scattered in (default: one per worker).
    """

    _STATS = ("censored",)

    def __init__(self, y, X, groups, data=None, client=None, loss="ls", npartitions=None):
        self.loss = option(loss, LOSSES, "loss")
        if self.loss != "ls":
            raise ValueError("'loss': the distributed fit takes loss='ls' only")
        super().__init__(y, X, groups, data, client, npartitions)
        stats, flat = self._prepare(_prepare_panel)
        self.nobs = int(sum(stats["n"]))
        self.dropped = int(sum(stats["dropped"]))
        self.censored = int(sum(stats["censored"]))
        if self.nobs == 0:
            raise ValueError("no group has two or more observations")
        if flat:
            raise ValueError(f"{', '.join(flat)} does not vary within any group: the "
                             "fixed effects absorb it")

    def fit(self, start=None, max_iter=100):
        """Fit and return :class:`tavkit.panel.PanelCensoredResults`."""
        b = starting_values(start, self.k)
        max_iter = iteration_limit(max_iter)
        b, f, it, ok, _, h = self._newton(
            b, max_iter, _panel_sums, (), 1.0,
            singular="the second-derivative matrix is singular: too few pairs in the "
                     "middle region to identify the coefficients")
        v = self._sum(_panel_outer, b)
        groups = self.n_groups
        return PanelCensoredResults(
            model=self,
            title="PanelCensored: within-group pairwise trimmed LS, censored from below "
                  "at 0",
            params=b, cov=sandwich(h, v), nobs=self.nobs, converged=ok, iterations=it,
            objective=f, objective_name="sum of pair losses", cov_type="clustered by group",
            info={"Groups": groups, "Censored": self.censored,
                  "Singleton groups": self.dropped, "Loss": self.loss,
                  "Partitions": len(self._parts)},
            n_groups=groups, hessian=h, score_outer=v, steps=None)


class ConditionalLogit(_Distributed):
    """:class:`tavkit.ConditionalLogit` on data held by Dask workers.

    Parameters are those of :class:`PanelCensored` here, with ``method`` and
    ``max_subsets`` as for :class:`tavkit.ConditionalLogit`.
    """

    _STATS = ("dropped_obs",)

    def __init__(self, y, X, groups, data=None, client=None, method="full",
                 max_subsets=MAX_SUBSETS, npartitions=None):
        self.method = option(method, METHODS, "method")
        super().__init__(y, X, groups, data, client, npartitions)
        stats, flat = self._prepare(_prepare_clogit, self.method, max_subsets)
        self.nobs = int(sum(stats["n"]))
        self.dropped = int(sum(stats["dropped"]))
        self.dropped_obs = int(sum(stats["dropped_obs"]))
        if self.nobs == 0:
            raise ValueError("every group has outcomes all equal: nothing to estimate")
        if flat:
            raise ValueError(f"{', '.join(flat)} does not vary within any group: the "
                             "fixed effects absorb it")

    def fit(self, cov_type=None, start=None, max_iter=100, tol=1e-10):
        """Fit and return :class:`tavkit.condlogit.ConditionalLogitResults`."""
        if cov_type is None:
            cov_type = "model" if self.method == "full" else "cluster"
        kind = option(cov_type, COVS, "cov_type")
        k = self.k
        b = starting_values(start, k)
        max_iter = iteration_limit(max_iter)
        b, f, it, converged, g, h = self._newton(
            b, max_iter, _clogit_sums, (self.method,), -1.0, tol=tol, slack=1e-12,
            ftol=1e-14, unit=1.0,
            singular="the Hessian is singular: the regressors are collinear within groups")
        ll, g, h = -f, -g, -h
        try:
            hinv = np.linalg.inv(-h)
        except np.linalg.LinAlgError:
            hinv = np.full((k, k), np.nan)
        cov_cluster = hinv @ self._sum(_clogit_outer, b, self.method) @ hinv
        cov = hinv if kind == "model" else cov_cluster
        groups = self.n_groups
        return ConditionalLogitResults(
            model=self, title=f"ConditionalLogit: {self.method} conditional likelihood",
            params=b, cov=cov, nobs=self.nobs, converged=converged, iterations=it,
            objective=ll, objective_name="log-likelihood",
            cov_type="model-based" if kind == "model" else "clustered by group",
            info={"Groups": groups, "Groups dropped": self.dropped,
                  "Method": self.method, "Partitions": len(self._parts)},
            n_groups=groups, dropped_groups=self.dropped, cov_model=hinv,
            cov_cluster=cov_cluster, score=g)
