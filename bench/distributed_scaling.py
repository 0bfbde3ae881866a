"""Scaling of the fits on a Dask cluster (docs/distributed.md): a censored panel fitted
by PanelCensored(loss="ls") and a conditional logit of many groups, in one process and
on local clusters of 1, 2, 4 and 8 worker processes.

    TAVKIT_LIBRARY=build/libtavkit1.so PYTHONPATH=python \\
        /usr/bin/python3 bench/distributed_scaling.py --units 2500000 --sets 1000000

For each run: the whole fit (from data in the driver's memory to results, including the
shuffle by group and the preparation of the partitions), the evaluations of the Newton
iteration (one round trip each: objective, gradient and second-derivative matrix) and
the median time of one (the machine may be shared: the median is not thrown by
another job's burst), the peak resident memory of each worker process, and the bytes
one evaluation moves (the pickled coefficients sent to each partition and the pickled
sums it returns, the payloads of Dask's messages). Efficiency: the one-process time per
evaluation over (workers x the cluster's time per evaluation); "vs 1": the same against
the one-worker cluster.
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
    """One process: the whole fit and the time per evaluation of the Newton iteration
    (objective and derivatives at one point)."""
    import tavkit.condlogit as condlogit
    import tavkit.panel as panel

    module = panel if name == "PanelCensored" else condlogit
    plain = module.newton
    timers = {}

    def timed_newton(objective, derivatives, *args, **kwargs):
        timers["f"], timers["d"] = Timed(objective), Timed(derivatives)
        return plain(timers["f"], timers["d"], *args, **kwargs)

    module.newton = timed_newton
    try:
        t = time.perf_counter()
        res = make().fit(**fit_options)
        whole = time.perf_counter() - t
    finally:
        module.newton = plain
    # An evaluation: the objective at a point and, where accepted, its derivatives.
    f, d = timers["f"].times, timers["d"].times
    # Derivatives come after the objective at an accepted point: pair them up.
    per = float(np.median([a + b for a, b in zip(f, d)]))
    return res, whole, len(f), per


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
        timer = Timed(model._sum)
        model._sum = timer
        sizes = []
        plain = model._gather

        def gather(futures):
            out = plain(futures)
            if len(sizes) < 1 and isinstance(out, list) and out and \
                    isinstance(out[0], tuple) and len(out[0]) == 3:
                sizes.append(sum(len(pickle.dumps(o)) for o in out))
            return out

        model._gather = gather
        res = model.fit(**fit_options)
        whole = time.perf_counter() - t
        # The evaluations of the iteration; the last call of _sum is the covariance's.
        evals = len(timer.times) - 1
        per = float(np.median(timer.times[:-1]))
        print(f"   evaluations (s): {' '.join(f'{t:.3f}' for t in timer.times)}",
              flush=True)
        k = model.k
        sent = len(model._parts) * len(pickle.dumps(np.zeros(k)))
        peaks = client.run(peak_rss_mb)
        return res, ready, whole, evals, per, sent + sizes[0], max(peaks.values()), \
            len(model._parts)
    finally:
        client.close()
        cluster.close()


def report(title, name, y, X, g, counts, fit_options, make):
    print(f"\n{title}", flush=True)
    res1, whole1, evals1, per1 = single(name, make, fit_options)
    print(f"{'run':<12}{'fit s':>9}{'prep s':>9}{'evals':>7}{'s/eval':>10}"
          f"{'peak MB/worker':>16}{'bytes/eval':>12}{'efficiency':>12}{'vs 1':>7}")
    print(f"{'1 process':<12}{whole1:>9.2f}{'':>9}{evals1:>7d}{per1:>10.4f}"
          f"{peak_rss_mb():>16.0f}{0:>12d}{'':>12}", flush=True)
    one = None
    for w in counts:
        res, ready, whole, evals, per, nbytes, peak, parts = clustered(
            name, y, X, g, w, fit_options)
        one = per if w == 1 else one
        gap = np.max(np.abs(np.asarray(res.params) - np.asarray(res1.params)) /
                     np.abs(np.asarray(res1.params)))
        print(f"{f'{w} workers':<12}{whole:>9.2f}{ready:>9.2f}{evals:>7d}{per:>10.4f}"
              f"{peak:>16.0f}{nbytes:>12d}{per1 / (w * per):>12.2f}"
              f"{(one or float('nan')) / (w * per):>7.2f}"
              f"   ({parts} partitions, params within {gap:.1e})", flush=True)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--units", type=int, default=2_500_000)
    p.add_argument("--sets", type=int, default=1_000_000)
    p.add_argument("--workers", default="1,2,4,8")
    a = p.parse_args(argv)
    counts = [int(w) for w in a.workers.split(",")]
    import tavkit
    from tavkit import simulate

    print(f"cores {os.cpu_count()}, python {sys.version.split()[0]}")
    d = simulate.censored_panel(n_units=a.units, periods=4, beta=(1.0, -0.5),
                                censored=0.4, seed=1)
    report(f"PanelCensored(loss='ls'): {a.units} units x 4 periods, 2 regressors",
           "PanelCensored", d.y, d.X, d.groups, counts, {},
           lambda: tavkit.PanelCensored(d.y, d.X, d.groups))
    del d
    b = simulate.binary_panel(n_groups=a.sets, periods=4, beta=(1.0, -0.5), seed=2)
    report(f"ConditionalLogit(method='full'): {a.sets} groups of 4, 2 regressors",
           "ConditionalLogit", b.y, b.X, b.groups, counts, {},
           lambda: tavkit.ConditionalLogit(b.y, b.X, b.groups))


if __name__ == "__main__":
    main()
