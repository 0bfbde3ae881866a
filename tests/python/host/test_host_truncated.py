"""Host-level calls of the truncated-regression exports through the built library."""
import random

from hostcall import arr, call, lib, same, scalar

# Three observations; the index values are also the one regressor of tavtru1 and tavtru2.
Y3, XB3 = [2.0, 1.0, 1.0], [0.5, 0.0, 1.5]


def test_tavtru():
    # tavtru: three observations, loss 2.7 acting as 2. Pair (1,2) d = 0.5 in the middle,
    # |2 - 1 - 0.5|; (1,3) d = -1 = -y_3, lower term y_1 = 2; (2,3) d = -1.5, lower term 1.
    y, xb = arr(Y3), arr(XB3)
    n, value, loss = scalar(3.6), scalar(-1.0), scalar(2.7)
    rc = call(lib, "tavtru", y, xb, n, value, loss)
    assert rc == 0, "tavtru returns 0"
    assert value[0] == 2 * 3.5 / 6, f"tavtru loss 2 value {value[0]!r}"
    assert list(y) == [2.0, 1.0, 1.0] and list(xb) == [0.5, 0.0, 1.5], "tavtru leaves its inputs"
    assert n[0] == 3.6 and loss[0] == 2.7, "tavtru does not write its integers back"
    call(lib, "tavtru", y, xb, n, value, scalar(0.9))
    assert value[0] == -9.99e100, "tavtru invalid loss stores the sentinel"
    call(lib, "tavtru", y, xb, scalar(1.0), value, scalar(1.0))
    assert same(value[0], float("nan")), "tavtru n = 1 gives not a number"


def test_tavtru1():
    # tavtru1: the same data as x (k = 1) with candidates b = 1 and b = 0 (columns of bmat),
    # middle term only: (1,2) for b = 1, 0.5; for b = 0 every pair is in the middle region.
    y, x = arr(Y3), arr(XB3)
    bmat = arr([1.0, 0.0])
    work, values = arr([9.0] * 3), arr([9.0] * 2)
    args = (y, x, scalar(3.2), scalar(1.9), scalar(2.5), bmat, work, scalar(2.1), values)
    rc = call(lib, "tavtru1", *args)
    assert rc == 0, "tavtru1 returns 0"
    assert list(values) == [2 * 0.5 / 6, 2 * 2.0 / 6], f"tavtru1 values {list(values)}"
    assert list(work) == [0.0, 0.0, 0.0], "tavtru1 work holds the last candidate's index values"
    assert list(x) == [0.5, 0.0, 1.5] and list(bmat) == [1.0, 0.0], "tavtru1 leaves its inputs"
    assert args[2][0] == 3.2 and args[3][0] == 1.9 and args[4][0] == 2.5, "tavtru1 integers kept"
    work, values = arr([9.0] * 3), arr([9.0] * 2)
    call(lib, "tavtru1", y, x, scalar(3), scalar(1), scalar(2), bmat, work, scalar(-0.5), values)
    assert list(work) == [9.0] * 3 and list(values) == [9.0] * 2, \
        "tavtru1 invalid loss writes nothing"


def test_tavtru2():
    # tavtru2: xbmat (3-by-2) holds the index values of the same two candidates.
    y, x, bmat = arr(Y3), arr(XB3), arr([1.0, 0.0])
    xbmat = arr([0.5, 0.0, 0.0, 0.0, 1.5, 0.0])
    values = arr([9.0] * 2)
    rc = call(lib, "tavtru2", y, arr([7.0]), scalar(3.2), scalar(5.0), scalar(2.5), arr([7.0]), xbmat,
              scalar(2.0), values)
    assert rc == 0, "tavtru2 returns 0"
    assert list(values) == [2 * 0.5 / 6, 2 * 2.0 / 6], f"tavtru2 values {list(values)}"
    assert list(xbmat) == [0.5, 0.0, 0.0, 0.0, 1.5, 0.0], "tavtru2 leaves xbmat"
    values = arr([9.0] * 2)
    call(lib, "tavtru2", y, x, scalar(3), scalar(1), scalar(2), bmat, xbmat, scalar(3.0), values)
    assert list(values) == [9.0] * 2, "tavtru2 invalid loss writes nothing"


def test_tavtrpr():
    # tavtrpr: arguments k, cap, n; pairs later observation first, all three qualify here, so
    # cap 2 stores (2,1) and (3,1) and reports 3; the third row is left alone.
    y = arr([5.0, 7.0, 11.0])
    x = arr([0.5, 10.0, 0.0, 20.0, 1.0, 40.0])
    b = arr([0.25, 0.0])
    dy, dx, xbo, count = arr([-1.0] * 3), arr([-1.0] * 6), arr([-1.0] * 3), scalar(-1.0)
    k, cap, n = scalar(2.9), scalar(2.5), scalar(3.1)
    rc = call(lib, "tavtrpr", y, x, k, cap, n, dy, dx, b, xbo, count)
    assert rc == 0, "tavtrpr returns 0"
    assert count[0] == 3.0, f"tavtrpr count on overflow {count[0]!r}"
    assert list(dy) == [2.0, 6.0, -1.0], f"tavtrpr dy {list(dy)}"
    assert list(dx) == [-0.5, 10.0, 0.5, 30.0, -1.0, -1.0], f"tavtrpr dx {list(dx)}"
    assert list(xbo) == [0.125, 0.0, 0.25], f"tavtrpr xb {list(xbo)}"
    assert k[0] == 2.9 and cap[0] == 2.5 and n[0] == 3.1, "tavtrpr integers kept"
    assert list(y) == [5.0, 7.0, 11.0] and list(b) == [0.25, 0.0], "tavtrpr leaves its inputs"


def test_pair_least_squares_end_to_end():
    # End to end: least squares iterated on the stored pairs of a sample truncated at zero.
    def simulate(n, truth, rng):
        ys, xs = [], []
        while len(ys) < n:
            row = [rng.gauss(0, 1) for _ in truth]
            v = 0.5 + sum(a * c for a, c in zip(row, truth)) + rng.gauss(0, 1)
            if v > 0:
                ys.append(v)
                xs.extend(row)
        return ys, xs

    def objective(ys, xs, bb):
        xbv = [xs[2 * i] * bb[0] + xs[2 * i + 1] * bb[1] for i in range(len(ys))]
        v = scalar(0.0)
        call(lib, "tavtru", arr(ys), arr(xbv), scalar(len(ys)), v, scalar(1.0))
        return v[0]

    truth = [1.0, -0.5]
    ys, xs = simulate(300, truth, random.Random(5))
    npairs = 300 * 299 // 2
    yarr, xarr = arr(ys), arr(xs)
    bb = [0.0, 0.0]
    start = objective(ys, xs, bb)
    previous = None
    settled = False
    for rounds in range(50):
        dy, dx, xbo, count = arr([0.0] * npairs), arr([0.0] * 2 * npairs), arr([0.0] * 300), scalar(0)
        call(lib, "tavtrpr", yarr, xarr, scalar(2), scalar(npairs), scalar(300), dy, dx, arr(bb), xbo,
             count)
        c = int(count[0])
        pairs = (list(dy[:c]), list(dx[:2 * c]))
        if pairs == previous:
            settled = True
            break
        previous = pairs
        a11 = sum(dx[2 * q] * dx[2 * q] for q in range(c))
        a12 = sum(dx[2 * q] * dx[2 * q + 1] for q in range(c))
        a22 = sum(dx[2 * q + 1] * dx[2 * q + 1] for q in range(c))
        c1 = sum(dx[2 * q] * dy[q] for q in range(c))
        c2 = sum(dx[2 * q + 1] * dy[q] for q in range(c))
        det = a11 * a22 - a12 * a12
        bb = [(a22 * c1 - a12 * c2) / det, (a11 * c2 - a12 * c1) / det]
    assert settled, "the set of pairs stops changing within 50 rounds"
    assert abs(bb[0] - truth[0]) < 0.25 and abs(bb[1] - truth[1]) < 0.25, f"estimate {bb}"
    assert objective(ys, xs, bb) <= start, "objective not above its start"
