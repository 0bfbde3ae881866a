"""Host-level calls of the row-selection, variance-piece, rank and tie-run exports."""

from hostcall import arr, call, lib, scalar


def test_tavseli():
    # tavseli: rows 1 and 3 of a 4-by-2 matrix (indicator exactly 1) move to the top.
    a = arr([10, 11, 20, 21, 30, 31, 40, 41])
    ind = arr([1.0, 0.999, 1.0, 2.0])
    n, k, count = scalar(4.7), scalar(2.2), scalar(-1.0)
    rc = call(lib, "tavseli", a, ind, n, k, count)
    assert rc == 0, "tavseli returns 0"
    assert count[0] == 2.0, f"tavseli count {count[0]!r}"
    assert list(a) == [10, 11, 30, 31, 30, 31, 40, 41], f"tavseli rows {list(a)}"
    assert n[0] == 4.7 and k[0] == 2.2, "tavseli integers kept"
    assert list(ind) == [1.0, 0.999, 1.0, 2.0], "tavseli leaves ind"


def test_tavselif():
    # tavselif: three selected rows, room for two (cap 2.9); the third row of B is left alone.
    a = arr([10, 11, 20, 21, 30, 31, 40, 41])
    ind = arr([1.0, 1.0, 0.0, 1.0])
    bm = arr([-1.0] * 6)
    n, k, cap = scalar(4.1), scalar(2.0), scalar(2.9)
    rc = call(lib, "tavselif", a, ind, bm, n, k, cap)
    assert rc == 0, "tavselif returns 0"
    assert list(bm) == [10, 11, 20, 21, -1, -1], f"tavselif rows {list(bm)}"
    assert list(a) == [10, 11, 20, 21, 30, 31, 40, 41], "tavselif leaves A"
    assert n[0] == 4.1 and cap[0] == 2.9, "tavselif integers kept"


def test_tavpo1_v():
    # tavpo1_v: two observations y = (3, 1), xb = (1, 0), x = (1, 0); steps 2 flip the residual
    # sign, D = -2, H = -2 / (2 * 1 * 2).
    y, xb, x, steps = arr([3.0, 1.0]), arr([1.0, 0.0]), arr([1.0, 0.0]), arr([2.0])
    s, v, h = arr([9.0, 9.0]), arr([9.0]), arr([9.0])
    n, k = scalar(2.9), scalar(1.5)
    rc = call(lib, "tavpo1_v", y, xb, x, n, k, steps, s, v, h)
    assert rc == 0, "tavpo1_v returns 0"
    assert list(s) == [1.0, 1.0] and v[0] == 4.0 and h[0] == -0.5, \
        f"tavpo1_v S {list(s)} V {v[0]} H {h[0]}"
    assert n[0] == 2.9 and k[0] == 1.5, "tavpo1_v integers kept"
    assert list(y) == [3.0, 1.0] and list(xb) == [1.0, 0.0] and list(steps) == [2.0], \
        "tavpo1_v leaves its inputs"


def test_tavrnk():
    # tavrnk: keys (3, 1, 3, 2) with observation numbers; n 4.8 comes back as 4.
    x, comp, n = arr([3.0, 1.0, 3.0, 2.0]), arr([1.0, 2.0, 3.0, 4.0]), scalar(4.8)
    rc = call(lib, "tavrnk", x, comp, n)
    assert rc == 0, "tavrnk returns 0"
    assert list(x) == [1.0, 2.0, 3.5, 3.5], f"tavrnk ranks {list(x)}"
    assert list(comp) == [2.0, 4.0, 3.0, 1.0], f"tavrnk companion {list(comp)}"
    assert n[0] == 4.0, f"tavrnk writes n back truncated {n[0]!r}"
    x, comp, n = arr([42.0]), arr([7.0]), scalar(1.3)
    call(lib, "tavrnk", x, comp, n)
    assert x[0] == 1.0 and comp[0] == 7.0 and n[0] == 1.0, "tavrnk n = 1: rank 1, companion kept"
    x, comp, n = arr([42.0]), arr([7.0]), scalar(-0.5)
    call(lib, "tavrnk", x, comp, n)
    assert x[0] == 42.0 and comp[0] == 7.0 and n[0] == 0.0, "tavrnk n <= 0 leaves both vectors"


def test_tavsort():
    # tavsort: runs of (1, 1, 2, 3) are (1, 2) and the last run (4, 4); n becomes the count.
    x, rs, re, n = arr([1.0, 1.0, 2.0, 3.0]), arr([-1.0] * 3), arr([-1.0] * 3), scalar(4.6)
    rc = call(lib, "tavsort", x, rs, re, n)
    assert rc == 0, "tavsort returns 0"
    assert n[0] == 2.0, f"tavsort run count {n[0]!r}"
    assert list(rs) == [1.0, 4.0, -1.0] and list(re) == [2.0, 4.0, -1.0], \
        f"tavsort runs {list(rs)} {list(re)}"
    assert list(x) == [1.0, 1.0, 2.0, 3.0], "tavsort leaves x"
    n = scalar(1.0)
    call(lib, "tavsort", x, rs, re, n)
    assert n[0] == 0.0, "tavsort n = 1 gives count 0"
