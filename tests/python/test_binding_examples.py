"""Worked values called through the binding: each case puts numbers into named
arguments, so a wrapper that passed an argument to the wrong position, or read an
output from the wrong one, fails here. Values are worked by hand."""
import math

import numpy as np
import pytest

from tavkit import lib

A = np.array
Y4, XB4 = A([1.0, 2.0, 0.5, 3.0]), A([0.3, -0.2, 0.8, 1.5])
X4 = A([[1.0], [0.5], [-1.0], [2.0]])
# k = 1, one group (1, 2): y = (3, 1), xb = (1, 0), x = (1, 0), so d = 1.
Y2, XB2, X2 = A([3.0, 1.0]), A([1.0, 0.0]), A([[1.0], [0.0]])
G12 = A([[1.0, 2.0]])
COLUMN = np.arange(1.0, 10001.0)[:, None]


def close(a, b, tol=1e-12):
    return np.allclose(np.asarray(a, dtype=float), np.asarray(b, dtype=float),
                       rtol=tol, atol=tol)


CASES = [
    ("tavcen", (A([2.0, 1.0]), A([0.5, 0.0]), 2), {}, lambda r: r == 0.5),
    ("tavcen", (A([2.0, 1.0]), A([0.5, 0.0]), 1), {}, lambda r: r == 0.25),
    ("tavdcen", (A([2.0, 1.0]), A([0.5, 0.0]), A([[1.0, 10.0], [2.0, 20.0]]), 2), {},
     lambda r: close(r, [1.0, 10.0])),
    ("tavclad", (A([2.0]), A([[1.0]]), A([[-1.0, 0.5, 3.0]])), {},
     lambda r: close(r, [2.0, 1.5, 1.0])),
    ("tavstls", (A([2.0]), A([[1.0]]), A([[-1.0, 0.5, 3.0]])), {},
     lambda r: close(r, [2.0, 1.75, 1.0])),
    ("tavpt", (Y4, XB4, G12, 1), {}, lambda r: close(r, 2.25)),
    ("tavpt1", (Y4, XB4, A([[1.0, 2.0], [3.0, 4.0]]), 1), {}, lambda r: close(r, 2.745)),
    ("tavdpt", (Y4, XB4, X4, A([[2.0, 4.0]]), 1), {}, lambda r: close(r, [-14.7])),
    ("tavdpt", (Y4, XB4, X4, A([[2.0, 4.0]]), 3, 1.0), {},
     lambda r: close(r, [-49.27737], 1e-6)),
    ("tavdpt1", (Y4, XB4, X4, A([[2.0, 4.0]]), 2), {}, lambda r: close(r, [-1.0])),
    ("tavddpt", (Y2, XB2, X2, G12, 3, 0.5), {}, lambda r: close(r, [[4.21875]])),
    ("tavddpt1", (Y2, XB2, X2, G12, 1), {}, lambda r: close(r, [[1.0]])),
    ("tavcalv", (Y2, XB2, X2, G12, 3, 0.5), {},
     lambda r: close(r.group_score, [-6.34375]) and close(r.score_outer, [[40.2431640625]])),
    ("tavcalv1", (Y2, XB2, X2, G12, 2), {}, lambda r: close(r.score_outer, [[0.25]])),
    ("tavvvvv", (Y2, XB2, X2, G12), {},
     lambda r: close(r.group_scores, [[-2.0]]) and close(r.score_outer, [[4.0]])),
    ("tavdtobi", (Y2, XB2, X2, A([0.0, 1.0]), 3, 0.5), {}, lambda r: close(r, [-5.075])),
    ("tavtru", (A([1.0, 3.0]), A([0.0, 0.5]), 1), {}, lambda r: close(r, 1.5 ** 2)),
    ("tavtru1", (A([1.0, 3.0]), A([[0.0], [1.0]]), A([[0.5, 5.0]]), 2), {},
     lambda r: close(r.values, [1.5, 0.0]) and close(r.work, [0.0, 5.0])),
    ("tavtru2", (A([1.0, 3.0]), A([[0.0, 0.0], [0.5, 5.0]]), 2), {},
     lambda r: close(r, [1.5, 0.0])),
    ("tavtrpr", (A([1.0, 2.0, 3.0]), A([[0.0], [0.0], [0.0]]), A([0.0])), {"cap": 2},
     lambda r: r.count == 3 and close(r.dy, [1.0, 2.0])),
    ("tavtrpr", (A([1.0, 2.0, 3.0]), A([[0.0], [1.0], [5.0]]), A([0.0])), {},
     lambda r: r.count == 3 and close(r.dy, [1.0, 2.0, 1.0]) and close(r.dx[:, 0], [1, 5, 4])),
    ("tavcz4", (A([[1.0], [3.0]]), A([0.0, 0.0]), A([[1.0, 2.0, 1.0]]), A([1.0, 0.0]),
                lib.binomial_table(1, 2)), {},
     lambda r: close(r.loglik, -math.log(2)) and close(r.score, [-1.0]) and
     close(r.hess, [[-1.0]])),
    ("tavcz5", (A([[1.0], [3.0]]), A([0.0, 0.0]), A([[1.0, 2.0, 1.0]]), A([1.0, 0.0]),
                lib.binomial_table(1, 2)), {},
     lambda r: close(r.group_scores, [[-1.0]]) and close(r.hess, [[-1.0]])),
    ("tavcz1pl", (A([[1.0], [3.0]]), A([0.0, 0.0]), A([[1.0, 2.0, 1.0]]), A([1.0, 0.0]),
                  lib.binomial_table(1, 2)), {},
     lambda r: close(r.loglik, -math.log(2)) and close(r.group_scores, [[-1.0]])),
    ("tavcz1p", (A([[1.0], [3.0]]), A([0.0, 0.0]), A([[1.0, 2.0, 1.0]]), A([1.0, 0.0])), {},
     lambda r: close(r.loglik, -math.log(2)) and close(r.group_scores, [[-1.0]])),
    ("tavcz3", (A([[1.0], [3.0]]), A([0.0, 0.0]), A([[1.0, 2.0, 1.0]]), A([1.0, 0.0]),
                lib.binomial_table(1, 2)), {},
     lambda r: close(r.loglik, -math.log(2)) and close(r.score, [-1.0])),
    ("tavcz2", (A([0.0, 0.0]), A([[1.0, 2.0, 1.0]]), A([1.0, 0.0]),
                lib.binomial_table(1, 2)), {"loglik": 1.0},
     lambda r: close(r, 1.0 - math.log(2))),
    # Index values of observation t at element t: element 0 holds none.
    ("tavcz1", (A([[3.0, 6.0, 2.0]]), lib.binomial_table(2, 4),
                A([9.0, 7.0, 8.0, 1, 10, 100, 1000])), {},
     lambda r: close(r.subset_sum, [11, 101, 1001, 110, 1010, 1100]) and
     close(r.subset_size, [2] * 6)),
    ("tavcz1", (np.zeros((0, 3)), A([[1.0]]), np.zeros(1)), {},
     lambda r: close(r.subset_size, [0])),
    ("tav2lad", (A([1.0, 2.0, 3.0]), A([1.0, 3.0, 2.0])), {}, lambda r: r == 1.0),
    ("tavmrc", (A([0.0, 1.0]), A([0.0, 0.5])), {},
     lambda r: close(r, 0.9375 * (0.5 - 0.666666666667 * 0.125 + 0.2 * 0.03125))),
    ("tavdmrc", (A([0.0, 1.0]), A([[0.0], [1.0]]), A([0.0, 0.5])), {},
     lambda r: close(r, [0.52734375])),
    ("tavms", (A([1.0, 0.0, 0.0]), A([[1.0], [-1.0], [0.0]]), A([[1.0, -1.0]])), {},
     lambda r: close(r.values, [2.0, 0.0]) and close(r.work, [0.0, 1.0, 1.0])),
    ("tavlogi", (A([0.0, 1.0]), A([0.0, 0.0]), A([1.0, 1.0]), A([0.0, 1.0])), {},
     lambda r: close(r, -0.8 * math.log(2))),
    ("tavdlogi", (A([0.0, 1.0]), A([[0.0], [1.0]]), A([1.0, 1.0]), A([0.0, 0.0])), {},
     lambda r: close(r, [0.5])),
    ("tavnpr", (A([4.0]), A([[0.0]]), 1), {},
     lambda r: close(r.fit, [4.0]) and close(r.leverage, [1.0])),
    ("tavnpr", (A([1.0, 2.0, 6.0]), np.zeros((3, 0)), 2), {},
     lambda r: close(r.fit, [3.0, 3.0, 3.0]) and close(r.leverage, [1 / 3] * 3)),
    ("tavnpr1", (A([1.0, 3.0]), A([[0.0], [0.5]]), A([[0.25], [9.0]]), 2), {},
     lambda r: close(r.fit, [2.0, 0.0]) and close(r.ok, [1.0, 0.0])),
    ("tavnpr2", (A([1.0, 3.0]), A([[0.0], [5.0]]), 1, 1), {},
     lambda r: close(r.fit, [1.0, 3.0]) and close(r.ok, [1.0, 1.0])),
    ("tavnpr2", (A([1.0, 3.0]), A([[0.0], [5.0]]), 1, 0), {},
     lambda r: close(r.ok, [0.0, 0.0])),
    ("tavnpr4", (A([2.0, 2.0, 2.0]), A([0.0, 0.1, 0.2])), {},
     lambda r: close(r.g, [0, 0, 0]) and close(r.ok, [1, 1, 1])),
    ("tavpss", (A([[0.0], [1.0]]), A([[0.0], [1.0]])), {},
     lambda r: close(r, [[0.398942280401 * math.exp(-0.5)]])),
    ("tavpss1", (A([[0.0], [1.0]]), A([[0.0], [1.0]]), 0), {}, lambda r: close(r, [[1.0]])),
    ("tavpss2", (A([[0.0], [1.0]]), A([[0.0], [1.0]]), 0, 1), {},
     lambda r: close(r, [[0.398942280401 * math.exp(-0.5)]])),
    ("tavspli", (COLUMN, np.zeros((10000, 1)), np.zeros((10000, 1)), 1), {},
     lambda r: close(r.first[:3], [1, 3, 5]) and close(r.second[:3], [2, 4, 6]) and
     not r.first[5000:].any()),
    ("tavdif", (np.column_stack((COLUMN, -COLUMN)), np.zeros((10000, 2)),
                np.ones((10000, 2)), 2), {},
     lambda r: close(r[:5000], [1.0] * 5000) and not r[5000:].any()),
    ("tavkapm", (A([1.0, 2.0, 3.0]), A([1.0, 1.0, 0.0]), A([0.5, 2.0, 3.0]), 1), {},
     lambda r: close(r.F_at, [0.5, 1, 1]) and close(r.F_before, [0, 0.5, 1]) and
     close(r.delta, [0.5, 0.5, 0]) and close(r.cdf, [0, 1, 1]) and
     close(r.moment, [0, 1.5, 1.5])),
    ("tavprep", (A([[1.0], [2.0], [4.0]]), A([0.0, 2.0, 0.0]), A([0.0])), {"npairs": 2},
     lambda r: close(r.t, [0.0, 1.0]) and close(r.d, [-1.0, 1.0]) and
     close(r.DX[0, :2], [-0.5, -1.0]) and close(r.e, [0, 2, 0])),
    ("tavprep1a", (A([1.0, 1.0, 1.0]), A([0.0, 0.5, 5.0])), {}, lambda r: r == 1),
    ("tavprep1b", (A([1.0, 1.0, 1.0]), A([0.0, 0.5, 5.0]), A([3.0, 1.0, 0.0]),
                   A([[1.0], [2.0], [3.0]]), A([1.0])), {"npairs": 1},
     lambda r: close(r.d, [3.0]) and close(r.t, [0.5]) and close(r.e, [2, -1, -3]) and
     close(r.DX[0, :1], [-1.0])),
    ("tavprep2", (A([[1.0], [2.0], [4.0]]), A([1.0, 2.0, 3.0]), A([7.0, 8.0, 7.0]),
                  A([0.0])), {"npairs": 1},
     lambda r: close(r.d, [-2.0]) and close(r.DX[0, :1], [-3.0])),
    ("tavprep2a", (A([1.0, 1.0, 1.0]), A([0.0, 0.5, 0.2]), A([1.0, 2.0, 1.0]),
                   A([3.0, 1.0, 0.0]), A([[1.0], [2.0], [3.0]]), A([0.0])), {"npairs": 1},
     lambda r: close(r.d, [3.0]) and close(r.DX[0, :1], [-2.0])),
    ("tavseli", (A([[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]]), A([0.0, 1.0, 1.0])), {},
     lambda r: r.count == 2 and close(r.A[:2], [[3, 4], [5, 6]])),
    ("tavselif", (A([[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]]), A([1.0, 0.999, 1.0])), {"cap": 2},
     lambda r: close(r, [[1, 2], [5, 6]])),
    ("tavpo1_v", (Y2, XB2, X2, A([2.0])), {},
     lambda r: close(r.S, [[1.0], [1.0]]) and close(r.V, [[4.0]]) and close(r.H, [[-0.5]])),
    ("tavrnk", (A([3.0, 1.0, 3.0, 2.0]), A([1.0, 2.0, 3.0, 4.0])), {},
     lambda r: close(r.x, [1, 2, 3.5, 3.5]) and close(r.companion, [2, 4, 3, 1])),
    ("tavsort", (A([1.0, 1.0, 2.0, 3.0]),), {},
     lambda r: r.count == 2 and close(r.run_start, [1, 4]) and close(r.run_end, [2, 4])),
    ("tavladth", (A([1.0, 2.0, 10.0]), np.vstack((np.ones((1, 5)), np.zeros((2, 5)))),
                  A([0.5, 0.5, 0.5])), {},
     lambda r: close(r.x, [2.0]) and close(r.e, [-1.0, 0.0, 8.0]) and r.code in (1, 2)),
]


@pytest.mark.parametrize("name,args,kwargs,check", CASES,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(CASES)])
def test_worked_values_through_the_binding(name, args, kwargs, check):
    result = lib.TABLE[name](*args, **kwargs)
    assert check(result), f"{name} gave {result!r}"
