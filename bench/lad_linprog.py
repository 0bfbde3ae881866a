"""The weighted LAD solver beside scipy.optimize.linprog (HiGHS) on the same problem, in one
run: M observations, N regressors (an intercept and normal columns), Student t errors with
two degrees of freedom, every weight t = 0.5 (plain least absolute deviations).

usage: /usr/bin/python3 bench/lad_linprog.py [LIBRARY] [M] [N] [REPEATS]

The linear program handed to HiGHS is the textbook one: minimise sum(u + v) subject to
A x + u - v = b, u, v >= 0, x free. Both optimal objectives are printed, so that a mismatch
shows; times are the best of REPEATS calls (the library's includes copying its inputs,
which it overwrites)."""
import ctypes
import os
import sys
import time

import numpy as np
from scipy.optimize import linprog
from scipy.sparse import csr_matrix, hstack, identity

HERE = os.path.dirname(os.path.abspath(__file__))


def problem(m, n, seed=7):
    rng = np.random.default_rng(seed)
    a = np.column_stack([np.ones(m)] + [rng.standard_normal(m) for _ in range(n - 1)])
    coef = np.array([1.0 if j % 2 else -0.5 for j in range(n)])
    b = a @ coef + rng.standard_t(2.0, m)
    return a, b


def solve_library(lib, a, b):
    m, n = a.shape
    fn = lib.tavladth
    fn.restype = ctypes.c_int
    fn.argtypes = [ctypes.POINTER(ctypes.c_double)] * 9
    tableau = np.zeros((n + 2, m + 2))
    tableau[:n, :m] = a.T
    args = dict(b=b.copy(), A=tableau, m=np.array([float(m)]), n=np.array([float(n)]),
                x=np.zeros(n), e=np.zeros(m), work=np.zeros((m + 1) // 2 + 1),
                code=np.zeros(1), t=np.full(m, 0.5))
    ptr = {k: v.ctypes.data_as(ctypes.POINTER(ctypes.c_double)) for k, v in args.items()}
    start = time.perf_counter()
    fn(ptr["b"], ptr["A"], ptr["m"], ptr["n"], ptr["x"], ptr["e"], ptr["work"], ptr["code"],
       ptr["t"])
    elapsed = time.perf_counter() - start
    x = args["x"]
    return elapsed, np.abs(b - a @ x).sum(), int(args["code"][0])


def solve_highs(a, b):
    m, n = a.shape
    c = np.concatenate([np.zeros(n), np.ones(2 * m)])
    eq = hstack([csr_matrix(a), identity(m, format="csr"), -identity(m, format="csr")]).tocsr()
    bounds = [(None, None)] * n + [(0, None)] * (2 * m)
    start = time.perf_counter()
    res = linprog(c, A_eq=eq, b_eq=b, bounds=bounds, method="highs")
    elapsed = time.perf_counter() - start
    return elapsed, res.fun, res.status


def main():
    lib_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build-bench",
                                                                  "libtavkit1.so")
    m = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    repeats = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    lib = ctypes.CDLL(lib_path)
    a, b = problem(m, n)
    ours = min((solve_library(lib, a, b) for _ in range(repeats)), key=lambda r: r[0])
    highs = min((solve_highs(a, b) for _ in range(repeats)), key=lambda r: r[0])
    print(f"M = {m}, N = {n}")
    print(f"tavladth: {ours[0] * 1e3:.2f} ms, sum |r| = {ours[1]:.10g}, code {ours[2]}")
    print(f"linprog (HiGHS): {highs[0] * 1e3:.2f} ms, sum |r| = {highs[1]:.10g}, status {highs[2]}")
    print(f"x faster than HiGHS: {highs[0] / ours[0]:.0f}")


if __name__ == "__main__":
    main()
