"""Median regression and censored LAD on a Dask cluster against one process
(docs/distributed.md): QuantReg(q = 0.5) or CLAD on n rows of k regressors with t(3)
errors (CLAD: the outcome censored at zero, about 30% of it), one process by the
interior-point route (solver="interior") and local clusters of 2, 4 and 8 worker
processes, the data scattered from the driver in one partition per worker.

    TAVKIT_LIBRARY=build/libtavkit1.so PYTHONPATH=python \\
        /usr/bin/python3 bench/distributed_lad.py --rows 1000000,10000000 --k 4,20
    ... bench/distributed_lad.py --model clad --rows 1000000 --k 4

For each run: "fit s", the fit from the model to its results (the solve, the
covariance with its exact quartiles, the residuals gathered for ``results.resid``);
"solve s", the exact LAD solve alone (subsample, band, vertex finish); "setup s", the
model's construction (scatter, preparation, unit scaling); the peak resident memory of
the driver and of the largest worker; and whether the estimates equal the one-process
ones.
"""
import argparse
import os
import time

for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np  # noqa: E402


def peak_rss_mb():
    with open("/proc/self/status") as fh:
        for line in fh:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def data(n, k, censored=False, seed=1):
    rng = np.random.default_rng(seed)
    X = np.empty((n, k))
    X[:, 0] = 1.0
    X[:, 1:] = rng.standard_normal((n, k - 1))
    y = X @ np.linspace(1.0, -1.0, k) + rng.standard_t(3, n)
    return (np.maximum(y, 0.0) if censored else y), X


class timing:
    """Within the block, ``module.name`` adds the time of each of its calls to
    ``self.times``."""

    def __init__(self, module, name):
        self.module, self.name, self.times = module, name, []

    def __enter__(self):
        plain = self.plain = getattr(self.module, self.name)

        def timed(*args, **kwargs):
            t = time.perf_counter()
            try:
                return plain(*args, **kwargs)
            finally:
                self.times.append(time.perf_counter() - t)

        setattr(self.module, self.name, timed)
        return self

    def __exit__(self, *exc):
        setattr(self.module, self.name, self.plain)


def single(y, X, model):
    import tavkit
    from tavkit import _lad

    with timing(_lad, "interior_lad") as solve:
        t = time.perf_counter()
        res = (tavkit.QuantReg(y, X, 0.5) if model == "quantreg" else
               tavkit.CLAD(y, X)).fit(solver="interior")
        return res, time.perf_counter() - t, sum(solve.times)


def cluster(y, X, workers, model):
    from distributed import Client, LocalCluster
    from tavkit import distributed as tkd

    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      dashboard_address=":0", memory_limit=0) as lc, Client(lc) as client:
        t = time.perf_counter()
        model = tkd.QuantReg(y, X, 0.5, client=client, npartitions=workers) \
            if model == "quantreg" else tkd.CLAD(y, X, client=client, npartitions=workers)
        setup = time.perf_counter() - t
        with timing(tkd, "_lad_solve") as solve:
            t = time.perf_counter()
            res = model.fit()
            fit = time.perf_counter() - t
        peak = max(client.run(peak_rss_mb).values())
        model.close()
    return res, fit, sum(solve.times), setup, peak


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rows", default="1000000,10000000")
    p.add_argument("--k", default="4,20")
    p.add_argument("--workers", default="2,4,8")
    p.add_argument("--model", default="quantreg", choices=("quantreg", "clad"))
    a = p.parse_args()
    print("| n | k | run | fit s | solve s | setup s | peak MB/worker | same estimates |")
    print("|---:|---:|---|---:|---:|---:|---:|---|")
    for n in [int(v) for v in a.rows.split(",")]:
        for k in [int(v) for v in a.k.split(",")]:
            y, X = data(n, k, a.model == "clad")
            ref, fit, solve = single(y, X, a.model)
            print(f"| {n:.0e} | {k} | 1 process | {fit:.2f} | {solve:.2f} | | | |",
                  flush=True)
            for w in [int(v) for v in a.workers.split(",")]:
                res, fit, solve, setup, peak = cluster(y, X, w, a.model)
                same = np.max(np.abs(res.params - ref.params) /
                              np.maximum(np.abs(ref.params), 1e-300))
                print(f"| {n:.0e} | {k} | {w} workers | {fit:.2f} | {solve:.2f} | "
                      f"{setup:.2f} | {peak:.0f} | {same:.1e} |", flush=True)
            print(f"driver peak {peak_rss_mb():.0f} MB", flush=True)


if __name__ == "__main__":
    main()
