"""Reliability at the edges: arrays the library must not read as given, limits that keep
a call's time and memory bounded, and fits that must not pass off a failure as an
estimate."""
import os
import subprocess
import sys

import numpy as np
import pytest

from conftest import REPO
from tavkit import lib


def misaligned(a):
    """A read-only copy of a that starts one byte past an aligned address."""
    m = np.frombuffer(b"\0" + np.ascontiguousarray(a).tobytes(), offset=1).reshape(a.shape)
    assert not m.flags.aligned
    return m


RNG = np.random.default_rng(7)
Y6, XB6, X6 = RNG.random(6), RNG.random(6), RNG.random((6, 2))
LAD_A = np.zeros((4, 8))
LAD_A[:2, :6] = X6.T

# (export, its arguments, the position made misaligned). Under UndefinedBehaviorSanitizer
# (make sanitize) a misaligned array reaching the library is reported as a fault.
MISALIGNED = [
    ("tavcen", (Y6, XB6, 1), 0),
    ("tavdcen", (Y6, XB6, X6, 2), 2),
    ("tavpss1", (X6, X6, 3), 1),
    ("tavladth", (Y6, LAD_A, np.full(6, 0.5)), 1),  # an inout array: copied anyway
]


@pytest.mark.parametrize("name,args,pos", MISALIGNED, ids=[c[0] for c in MISALIGNED])
def test_misaligned_array_gives_the_aligned_call_bits(name, args, pos):
    bad = list(args)
    bad[pos] = misaligned(args[pos])
    before = bad[pos].copy()
    want, got = lib.TABLE[name](*args), lib.TABLE[name](*bad)
    want = want if isinstance(want, tuple) else (want,)
    got = got if isinstance(got, tuple) else (got,)
    for w, g in zip(want, got):
        assert np.array_equal(np.asarray(w), np.asarray(g), equal_nan=True)
    assert np.array_equal(bad[pos], before)


def polynomial_pair_sum(Y, X, nu):
    """The pair sum of tavpss1 written out: pairs j < i in order, the weight as nu
    successive products, each term added in the library's order."""
    n, m = Y.shape
    k = X.shape[1]
    s = [[0.0] * m for _ in range(k)]
    for i in range(1, n):
        for j in range(i):
            u = [float(X[i, r] - X[j, r]) for r in range(k)]
            q = 0.0
            for r in range(k):
                q += (u[r] * u[r]) / 7.0
            if not q < 1.0:
                w = 0.0
            else:
                w = 1.0
                for _ in range(nu):
                    w *= 1.0 - q
            for c in range(m):
                delta = float(Y[i, c] - Y[j, c])
                for r in range(k):
                    s[r][c] += (w * u[r]) * delta
    return np.array(s)


@pytest.mark.parametrize("nu", [1000, -1000, 0])
def test_power_at_its_limit_is_the_written_out_sum(nu):
    Y, X = RNG.random((8, 2)), RNG.random((8, 2))
    want = polynomial_pair_sum(Y, X, nu)
    assert np.array_equal(lib.tavpss1(Y, X, nu), want)
    assert np.array_equal(lib.tavpss2(Y, X, nu, 2), want)
    if nu == 1000:
        assert np.all(want != 0)  # 0.9^1000 is far above the underflow


def test_memory_budget_is_read_from_the_shapes_and_can_be_changed():
    y = np.ones(1000)
    x = np.ones((1000, 30))
    # Outputs grad (30) and hess (30 x 30) plus the scalars: small.
    assert lib.tavddpt(y, y, x, np.array([[1.0, 1000.0]]), 1).shape == (30, 30)
    old = lib.set_memory_budget(4096)
    try:
        assert lib.memory_budget() == 4096
        with pytest.raises(ValueError, match=r"'hess', has shape \(30, 30\).*4096 bytes"):
            lib.tavddpt(y, y, x, np.array([[1.0, 1000.0]]), 1)
        # Inputs passed as they are do not count; the scalars and the 30-vector do.
        assert lib.tavdcen(y, y, x, 1).shape == (30,)
    finally:
        lib.set_memory_budget(old)
    for bad in (0, -1, 1.5, "lots", True):
        with pytest.raises(ValueError, match="memory budget"):
            lib.set_memory_budget(bad)
    assert lib.memory_budget() == old


@pytest.mark.parametrize("value,outcome", [("100", "memory budget of 100 bytes"),
                                           ("ten", "TAVKIT_MEMORY_BUDGET must be")])
def test_memory_budget_from_the_environment(value, outcome):
    code = ("import numpy as np\n"
            "try:\n"
            "    from tavkit import lib\n"
            "    lib.tavdcen(np.ones(3), np.ones(3), np.ones((3, 20)), 1)\n"
            "except ValueError as exc:\n"
            "    print(exc)\n")
    env = dict(os.environ, TAVKIT_MEMORY_BUDGET=value,
               PYTHONPATH=os.pathsep.join([str(REPO / "python"),
                                           os.environ.get("PYTHONPATH", "")]))
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                         text=True, check=True)
    assert outcome in out.stdout


def test_bound_calls_pass_misaligned_arrays_as_aligned_copies():
    want = lib.tavdcen(Y6, XB6, X6, 2)
    call = lib.tavdcen.bind(y=misaligned(Y6), x=misaligned(X6), loss=2)
    for _ in range(3):  # the first call is the checked one, later ones the lean path
        assert np.array_equal(call(misaligned(XB6)), want)
