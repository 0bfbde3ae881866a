"""Host-level calls of the nonparametric exports through the built library."""
import math

from hostcall import arr, call, lib, scalar

UNSET = -777.0
# Two rows at distance 0.25.
Y2, X2 = [1.0, 3.0], [0.0, 0.5]


def test_tavnpr():
    # tavnpr: two rows at d = 0.25, Epanechnikov weight 0.75; n, k, code with fractions.
    y, x = arr(Y2), arr(X2)
    n, k, code = scalar(2.6), scalar(1.3), scalar(2.8)
    fit, lev, work = arr([UNSET] * 2), arr([UNSET] * 2), arr([UNSET] * 4)
    rc = call(lib, "tavnpr", y, x, n, k, code, fit, lev, work)
    assert rc == 0, "tavnpr returns 0"
    assert list(fit) == [(1 + 0.75 * 3) / 1.75, (3 + 0.75) / 1.75], f"tavnpr fit {list(fit)}"
    assert list(lev) == [1 / 1.75, 1 / 1.75], f"tavnpr leverage {list(lev)}"
    assert list(work) == [1 + 0.75 * 3, 1.75, 3 + 0.75, 1.75], f"tavnpr work {list(work)}"
    assert list(y) == [1.0, 3.0] and list(x) == [0.0, 0.5], "tavnpr leaves its inputs"
    assert (n[0], k[0], code[0]) == (2.6, 1.3, 2.8), "tavnpr does not write its integers back"


def test_tavnpr1():
    # tavnpr1: the same data at a near point and a far one, normal weight.
    y, x, z = arr(Y2), arr(X2), arr([0.0, 50.0])
    fit, ok, work = arr([UNSET] * 2), arr([UNSET] * 2), arr([UNSET] * 4)
    rc = call(lib, "tavnpr1", y, x, z, scalar(2.2), scalar(2.9), scalar(1.5), scalar(3.1), fit, ok, work)
    w = math.exp(-0.25 / 2)
    assert rc == 0, "tavnpr1 returns 0"
    assert list(ok) == [1.0, 0.0], f"tavnpr1 ok {list(ok)}"
    assert list(fit) == [(1 + w * 3) / (1 + w), 0.0], f"tavnpr1 fit {list(fit)}"
    assert list(z) == [0.0, 50.0], "tavnpr1 leaves Z"


def test_tavnpr2():
    # tavnpr2, leave-one-out: each row is the other's only neighbour; n, k, code come back truncated.
    y, x = arr(Y2), arr(X2)
    n, k, code, own = scalar(2.6), scalar(1.3), scalar(1.8), scalar(0.7)
    fit, ok, work = arr([UNSET] * 2), arr([UNSET] * 2), arr([UNSET] * 4)
    rc = call(lib, "tavnpr2", y, x, n, k, code, own, fit, ok, work)
    assert rc == 0, "tavnpr2 returns 0"
    assert list(fit) == [3.0, 1.0] and list(ok) == [1.0, 1.0], f"tavnpr2 fit {list(fit)}"
    assert (n[0], k[0], code[0], own[0]) == (2.0, 1.0, 1.0, 0.7), "tavnpr2 writes n, k, code back"


def test_tavnpr4():
    # tavnpr4: rows 1 and 2 see only each other; row 3 is far from both.
    n = scalar(3.9)
    g, dg, ok, work = arr([UNSET] * 3), arr([UNSET] * 3), arr([UNSET] * 3), arr([UNSET] * 12)
    rc = call(lib, "tavnpr4", arr([1.0, 0.0, 5.0]), arr([0.0, 1.0, 10.0]), n, g, dg, ok, work)
    assert rc == 0, "tavnpr4 returns 0"
    assert n[0] == 3.0, "tavnpr4 writes n back"
    assert list(g) == [1.0, -1.0, 0.0] and list(ok) == [1.0, 1.0, 0.0], f"tavnpr4 g {list(g)}"
    assert list(dg) == [0.0, 0.0, 0.0], f"tavnpr4 dg {list(dg)}"


def test_tavpss():
    # tavpss, tavpss1, tavpss2 on X = (0, 1), Y = (0, 1).
    Y, X = arr([0.0, 1.0]), arr([0.0, 1.0])
    scratch, S = arr([UNSET]), arr([UNSET])
    rc = call(lib, "tavpss", Y, X, scalar(2.5), scalar(1.5), scalar(1.5), scratch, S)
    assert rc == 0, "tavpss returns 0"
    assert S[0] == math.exp(-0.5) * 0.398942280401, f"tavpss S {S[0]!r}"
    assert scratch[0] == 1.0, "tavpss scratch holds the last difference"
    scratch, S = arr([UNSET]), arr([UNSET])
    rc = call(lib, "tavpss1", Y, X, scalar(2.5), scalar(1.5), scalar(1.5), scalar(2.7), scratch, S)
    assert rc == 0, "tavpss1 returns 0"
    assert S[0] == (1 - 1 / 7) * (1 - 1 / 7), f"tavpss1 S {S[0]!r}"
    scratch, S = arr([UNSET]), arr([UNSET])
    rc = call(lib, "tavpss2", Y, X, scalar(2.5), scalar(1.5), scalar(1.5), scalar(2.7), scratch, scalar(1.9), S)
    assert rc == 0, "tavpss2 returns 0"
    assert S[0] == math.exp(-0.5) * 0.398942280401, f"tavpss2 code 1 S {S[0]!r}"
    assert list(Y) == [0.0, 1.0] and list(X) == [0.0, 1.0], "tavpss* leave Y and X"


def test_tavspli():
    # tavspli, tavdif: three 10000-row matrices with 2 columns, column 2 read.
    rows, cols = 10000, 2
    mats = [arr([b * 1e5 + r + 0.5 * c for r in range(rows) for c in range(cols)]) for b in (1, 2, 3)]
    first, second, diff = arr([UNSET] * 15000), arr([UNSET] * 15000), arr([UNSET] * 15000)
    j, ncols = scalar(2.4), scalar(2.9)
    rc = call(lib, "tavspli", *mats, j, first, second, ncols)
    assert rc == 0, "tavspli returns 0"
    rc = call(lib, "tavdif", *mats, j, diff, ncols)
    assert rc == 0, "tavdif returns 0"
    good = all(first[5000 * (b - 1) + p] == b * 1e5 + 2 * p + 0.5
               and second[5000 * (b - 1) + p] == b * 1e5 + 2 * p + 1.5
               and diff[5000 * (b - 1) + p] == -1.0
               for b in (1, 2, 3) for p in range(5000))
    assert good, "tavspli and tavdif lay out column 2 of every row pair"
    assert (j[0], ncols[0]) == (2.4, 2.9), "tavspli and tavdif do not write their integers back"


def test_tavkapm():
    # tavkapm: n = 3, the last point censored; masses replace the indicators.
    tt, delta, s = arr([1.0, 2.0, 3.0]), arr([1.0, 1.0, 0.0]), arr([2.0, 0.5, 3.0])
    fb, fa, mom, cdf = arr([UNSET] * 3), arr([UNSET] * 3), arr([UNSET] * 3), arr([UNSET] * 3)
    n, code = scalar(3.8), scalar(1.9)
    rc = call(lib, "tavkapm", n, tt, delta, s, fb, fa, mom, cdf, code)
    assert rc == 0, "tavkapm returns 0"
    assert list(fa) == [0.5, 1.0, 1.0] and list(fb) == [0.0, 0.5, 1.0], \
        f"tavkapm F {list(fa)} {list(fb)}"
    assert list(delta) == [0.5, 0.5, 0.0], f"tavkapm masses {list(delta)}"
    assert list(mom) == [1.5, 0.0, 1.5] and list(cdf) == [1.0, 0.0, 1.0], \
        f"tavkapm moments {list(mom)}"
    assert (n[0], code[0]) == (3.8, 1.9) and list(tt) == [1.0, 2.0, 3.0], \
        "tavkapm leaves t, n, code"
