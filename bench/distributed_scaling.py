"""Scaling of the fits on a Dask cluster (docs/distributed.md): a censored panel fitted
by PanelCensored(loss="ls") and a conditional logit of many groups, in one process and
on local clusters of 1, 2, 4 and 8 worker processes.

    TAVKIT_LIBRARY=build/libtavkit1.so PYTHONPATH=python \\
        /usr/bin/python3 bench/distributed_scaling.py --units 2500000 --sets 1000000

For each run: the whole fit (from data in the driver's memory to results, including the
shuffle by group and the preparation of the partitions), the time of the Newton
iteration per iteration (the goal's measure), the evaluations it made (one round trip
to the workers each) with the median time of one and the median of the slowest
worker's computing time in it (the rest is the round trip's fixed cost), the peak
resident memory of each worker process, and the bytes one full evaluation moves (the
pickled call sent to each worker and the pickled sums it returns, the payloads of
Dask's messages). Efficiency: the one-process time per iteration over (workers x the
cluster's time per iteration); "vs 1": the same against the one-worker cluster.

The machine may be shared: with --repeat R the whole sequence of runs is made R times
in turn and each row keeps its fastest run; the load average before each run is
printed beside it. With --ceiling each sequence starts with the same evaluation timed
in plain processes (one with all the groups, then one per worker with a share each, at
once): the efficiency the machine allows with no communication at all.
"""
import argparse
import os
import pickle
import sys
import time

# One thread per process everywhere, as Dask's workers run: the comparison is per core.
for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np  # noqa: E402


def peak_rss_mb():
    """The peak resident memory of this process (its address space's high-water mark,
    which a new program starts afresh)."""
    with open("/proc/self/status") as fh:
        for line in fh:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


class Timed:
    """Wraps a callable, adding up its time and counting its calls."""

    def __init__(self, fn):
        self.fn, self.times = fn, []

    def __call__(self, *args, **kwargs):
        t = time.perf_counter()
        try:
            return self.fn(*args, **kwargs)
        finally:
            self.times.append(time.perf_counter() - t)


def single(name, make, fit_options):
    """One process: the whole fit, the Newton iteration's time and iterations, its
    evaluations (calls of the objective) and the median time of one evaluation
    (objective and, at an accepted point, its derivatives)."""
    import tavkit.condlogit as condlogit
    import tavkit.panel as panel

    module = panel if name == "PanelCensored" else condlogit
    plain = module.newton
    timers = {}

    def timed_newton(objective, derivatives, *args, **kwargs):
        timers["f"], timers["d"] = Timed(objective), Timed(derivatives)
        t = time.perf_counter()
        try:
            return plain(timers["f"], timers["d"], *args, **kwargs)
        finally:
            timers["newton"] = time.perf_counter() - t

    module.newton = timed_newton
    try:
        t = time.perf_counter()
        res = make().fit(**fit_options)
        whole = time.perf_counter() - t
    finally:
        module.newton = plain
    # Derivatives come after the objective at an accepted point: pair them up.
    f, d = timers["f"].times, timers["d"].times
    per = float(np.median([a + b for a, b in zip(f, d)]))
    return dict(res=res, whole=whole, iter=timers["newton"] / res.iterations,
                evals=len(f), per=per)


def clustered(name, y, X, g, workers, fit_options):
    from distributed import Client, LocalCluster
    from tavkit import distributed as tkd

    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                           dashboard_address=":0", memory_limit=0)
    client = Client(cluster)
    try:
        t = time.perf_counter()
        model = getattr(tkd, name)(y, X, g, client=client)
        ready = time.perf_counter() - t
        calls, plain_sum = [], model._sum

        def timed_sum(fn, b, *args):
            t = time.perf_counter()
            out = plain_sum(fn, b, *args)
            calls.append((fn, b, args, time.perf_counter() - t, model._compute))
            return out

        model._sum = timed_sum
        newton, plain_newton = [], model._newton

        def timed_newton(*args, **kwargs):
            t = time.perf_counter()
            try:
                return plain_newton(*args, **kwargs)
            finally:
                newton.append((time.perf_counter() - t, len(calls)))

        model._newton = timed_newton
        res = model.fit(**fit_options)
        whole = time.perf_counter() - t
        seconds, evals = newton[0]
        iteration = calls[:evals]
        # The payloads of one full evaluation (the first): the call sent to each
        # worker's actor and the sums it returns.
        import cloudpickle

        fn, b, args = iteration[0][:3]
        call = cloudpickle.dumps((fn, np.ascontiguousarray(b), args), protocol=5)
        sent = back = 0
        for _, _, holder in model._holders():
            sent += len(call)
            back += len(holder.run(call).result())
        peaks = client.run(peak_rss_mb)
        return dict(res=res, ready=ready, whole=whole, iter=seconds / res.iterations,
                    evals=evals, per=float(np.median([c[3] for c in iteration])),
                    compute=float(np.median([c[4] for c in iteration])),
                    times=[c[3] for c in iteration], bytes=sent + back,
                    peak=max(peaks.values()), parts=len(model._parts))
    finally:
        client.close()
        cluster.close()


def _plain_evaluations(name, units, seed, barrier, queue):
    """In a process of its own: the median time of one full evaluation (the worker's
    sums over the chunks of groups) of a sample of ``units`` groups, timed once every
    process of the run is ready."""
    import tavkit
    from tavkit import distributed as tkd
    from tavkit import simulate

    import pandas as pd

    if name == "PanelCensored":
        d = simulate.censored_panel(n_units=units, periods=4, beta=(1.0, -0.5),
                                    censored=0.4, seed=seed)
    else:
        d = simulate.binary_panel(n_groups=units, periods=4, beta=(1.0, -0.5), seed=seed)
    frame = pd.DataFrame({"y": d.y, "a": d.X[:, 0], "b": d.X[:, 1], "g": d.groups})
    if name == "PanelCensored":
        part = tkd._prepare_panel(frame, "y", ["a", "b"], "g")
        part = tkd._scaled(part, np.mean(part.y), np.sqrt(part.squares / part.count),
                           tkd._panel_chunk)
        fn = tkd._panel_sums
    else:
        part = tkd._prepare_clogit(frame, "y", ["a", "b"], "g", "full", 10 ** 7)
        part = tkd._scaled(part, 1.0, np.sqrt(part.squares / part.count),
                           tkd._clogit_chunk)
        fn = tkd._clogit_sums
    b = np.array([0.5, -0.25])
    fn(part, b)
    barrier.wait()
    times = []
    for _ in range(9):
        t = time.perf_counter()
        fn(part, b)
        times.append(time.perf_counter() - t)
    queue.put(float(np.median(times)))


def ceiling(name, units, workers):
    """The machine's own limit, without Dask: one process evaluating all the groups,
    then ``workers`` processes at once evaluating a share each; the slowest share's
    median time. Their ratio bounds any cluster's efficiency on this machine."""
    import multiprocessing

    ctx = multiprocessing.get_context("spawn")
    out = {}
    for n in (1, workers):
        barrier, queue = ctx.Barrier(n), ctx.Queue()
        procs = [ctx.Process(target=_plain_evaluations,
                             args=(name, units // n, 10 + i, barrier, queue))
                 for i in range(n)]
        for proc in procs:
            proc.start()
        out[n] = max(queue.get() for _ in procs)
        for proc in procs:
            proc.join()
    load = os.getloadavg()[0]
    print(f"   without Dask: 1 process {out[1]:.4f} s per evaluation, {workers} processes "
          f"with a share each {out[workers]:.4f} s (the slowest), efficiency "
          f"{out[1] / (workers * out[workers]):.2f}; load {load:.1f}", flush=True)


HEADER = (f"{'run':<12}{'load':>6}{'fit s':>8}{'prep s':>8}{'iters':>6}{'s/iter':>9}"
          f"{'evals':>6}{'s/eval':>9}{'compute':>9}{'MB/worker':>10}{'bytes/eval':>11}"
          f"{'efficiency':>11}{'vs 1':>6}")


def row(label, load, r, base, one, workers):
    fit = f"{r['whole']:>8.2f}" + (f"{r['ready']:>8.2f}" if "ready" in r else f"{'':>8}")
    line = (f"{label:<12}{load:>6.1f}{fit}{r['res'].iterations:>6d}{r['iter']:>9.4f}"
            f"{r['evals']:>6d}{r['per']:>9.4f}")
    if workers is None:
        return line + f"{'':>9}{peak_rss_mb():>10.0f}{0:>11d}"
    gap = np.max(np.abs(np.asarray(r["res"].params) - np.asarray(base["res"].params)) /
                 np.abs(np.asarray(base["res"].params)))
    return line + (f"{r['compute']:>9.4f}{r['peak']:>10.0f}{r['bytes']:>11d}"
                   f"{base['iter'] / (workers * r['iter']):>11.2f}"
                   f"{one['iter'] / (workers * r['iter']):>6.2f}"
                   f"   ({r['parts']} partitions, params within {gap:.1e})")


def report(title, name, y, X, g, counts, fit_options, make, repeat, plain):
    print(f"\n{title}", flush=True)
    best = {}
    for rep in range(repeat):
        if plain:
            ceiling(name, len(np.unique(g)), max(counts))
        for w in [None] + counts:
            load = os.getloadavg()[0]
            r = single(name, make, fit_options) if w is None else clustered(
                name, y, X, g, w, fit_options)
            label = "1 process" if w is None else f"{w} workers"
            if label not in best or r["iter"] < best[label][1]["iter"]:
                best[label] = (load, r)
            times = "" if w is None else \
                "  evaluations (s): " + " ".join(f"{t:.3f}" for t in r["times"])
            print(f"   run {rep + 1}, {label}: load {load:.1f}, "
                  f"{r['iter']:.4f} s/iteration{times}", flush=True)
    print(HEADER)
    base, one = best["1 process"][1], best.get("1 workers", (None, None))[1]
    for w in [None] + counts:
        label = "1 process" if w is None else f"{w} workers"
        load, r = best[label]
        print(row(label, load, r, base, one or r, w), flush=True)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--units", type=int, default=2_500_000)
    p.add_argument("--sets", type=int, default=1_000_000)
    p.add_argument("--workers", default="1,2,4,8")
    p.add_argument("--repeat", type=int, default=1)
    p.add_argument("--models", default="panel,clogit")
    p.add_argument("--ceiling", action="store_true",
                   help="also time the evaluations in plain processes, without Dask")
    a = p.parse_args(argv)
    counts = [int(w) for w in a.workers.split(",")]
    import tavkit
    from tavkit import simulate

    print(f"cores {os.cpu_count()}, python {sys.version.split()[0]}")
    models = a.models.split(",")
    if "panel" in models:
        d = simulate.censored_panel(n_units=a.units, periods=4, beta=(1.0, -0.5),
                                    censored=0.4, seed=1)
        report(f"PanelCensored(loss='ls'): {a.units} units x 4 periods, 2 regressors",
               "PanelCensored", d.y, d.X, d.groups, counts, {},
               lambda: tavkit.PanelCensored(d.y, d.X, d.groups), a.repeat, a.ceiling)
        del d
    if "clogit" in models:
        b = simulate.binary_panel(n_groups=a.sets, periods=4, beta=(1.0, -0.5), seed=2)
        report(f"ConditionalLogit(method='full'): {a.sets} groups of 4, 2 regressors",
               "ConditionalLogit", b.y, b.X, b.groups, counts, {},
               lambda: tavkit.ConditionalLogit(b.y, b.X, b.groups), a.repeat,
               a.ceiling)


if __name__ == "__main__":
    main()
