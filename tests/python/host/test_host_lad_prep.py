"""Host-level calls of the weighted LAD solver and the pairwise LAD problem builders."""

from hostcall import arr, call, lib, scalar


def test_tavladth():
    # tavladth: the median of five responses, one regressor of ones. The tableau is the host's
    # (n+2)-by-(m+2) matrix with the regressor in the first m cells of row 1.
    b = arr([3.0, -1.0, 7.0, -4.0, 2.0])
    A = arr([1.0] * 5 + [0.0] * 2 + [0.0] * 14)
    m, n = scalar(5.6), scalar(1.9)
    x, e, work, code = arr([9.0]), arr([9.0] * 5), arr([0.0] * 3), scalar(-1.0)
    t = arr([0.5] * 5)
    rc = call(lib, "tavladth", b, A, m, n, x, e, work, code, t)
    assert rc == 0, "tavladth returns 0"
    assert x[0] == 2.0, f"tavladth median {x[0]!r}"
    assert list(e) == [1.0, -3.0, 5.0, -6.0, 0.0], f"tavladth residuals {list(e)}"
    assert code[0] == 2.0, f"tavladth code {code[0]!r}"
    assert m[0] == 5.6 and n[0] == 1.9 and list(t) == [0.5] * 5, "tavladth leaves m, n and t"
    # Final tableau reports: A(m+1, n+1) sum of |e|, A(m+1, n+2) rank, A(m+2, n+2) pivots.
    M2 = 7
    assert A[1 * M2 + 5] == 15.0, f"tavladth reported sum {A[1 * M2 + 5]!r}"
    assert A[2 * M2 + 5] == 1.0, f"tavladth reported rank {A[2 * M2 + 5]!r}"
    assert A[2 * M2 + 6] >= 1.0, f"tavladth reported pivots {A[2 * M2 + 6]!r}"


def test_tavprep():
    # tavprep on y = (0, 2, 0), one regressor, b = 0: slots (1,2) with t = 0 and (2,3) with
    # t = 1, both of scale 0.5; (1,3) is skipped. Written straight into a tableau for tavladth.
    X, y, bb = arr([1.0, 3.0, -2.0]), arr([0.0, 2.0, 0.0]), arr([0.0])
    npairs, nobs, k, stride, ignored = scalar(2.5), scalar(3.2), scalar(1.7), scalar(4.9), scalar(0.3)
    DX, d, tp, ep = arr([-8.0] * 12), arr([-8.0] * 2), arr([-8.0] * 2), arr([-8.0] * 3)
    rc = call(lib, "tavprep", npairs, X, y, nobs, bb, k, DX, d, tp, stride, ignored, ep)
    assert rc == 0, "tavprep returns 0"
    assert list(ep) == [0.0, 2.0, 0.0], f"tavprep e {list(ep)}"
    assert list(d) == [-1.0, 1.0] and list(tp) == [0.0, 1.0], f"tavprep d {list(d)} t {list(tp)}"
    assert list(DX)[:4] == [-1.0, 2.5, -8.0, -8.0], f"tavprep DX {list(DX)[:4]}"
    assert npairs[0] == 2.5 and stride[0] == 4.9 and list(X) == [1.0, 3.0, -2.0], "tavprep inputs"
    # Objective 2*max(1 - s, 0) + 2*max(1 - 2.5 s, 0) vanishes for s >= 1.
    step, r, w2, code2 = arr([0.0]), arr([0.0, 0.0]), arr([0.0]), scalar(0.0)
    call(lib, "tavladth", d, DX, scalar(2.0), scalar(1.0), step, r, w2, code2, tp)
    assert step[0] >= 1.0 and code2[0] in (1.0, 2.0), \
        f"tavladth on tavprep: {step[0]!r} {code2[0]!r}"


# The data of the middle-region builders: with y = YY and xb = XB only the pair (1,2) lies
# in the middle region; z, X and b give its residuals.
YY, XB = [1.0, 2.0, 0.5], [0.0, 0.5, 1.0]
Z, X1, B1 = [4.0, 1.0, 0.0], [1.0, 2.0, 3.0], [0.5]


def prep1b():
    """tavprep1b on the middle pair: (DX, d, t, e) as lists."""
    DX1, d1, t1, e1 = arr([-8.0] * 3), arr([-8.0] * 2), arr([-8.0] * 2), arr([-8.0] * 3)
    rc = call(lib, "tavprep1b", scalar(2.0), arr(YY), arr(XB), arr(Z), arr(X1), scalar(3.0),
              arr(B1), scalar(1.0), DX1, d1, t1, scalar(3.0), scalar(0.0), e1)
    assert rc == 0, "tavprep1b returns 0"
    return list(DX1), list(d1), list(t1), list(e1)


def test_tavprep1a():
    # tavprep1a: pairs (1,2) in the middle region, (1,3) and (2,3) not (xb_3 - xb_j >= y_3).
    yy, xb = arr(YY), arr(XB)
    count = scalar(-1.0)
    rc = call(lib, "tavprep1a", yy, xb, scalar(3.99), count)
    assert rc == 0 and count[0] == 1.0, f"tavprep1a count {count[0]!r}"


def test_tavprep1b():
    # tavprep1b: the same single pair, residuals of z = (4, 1, 0) with X = (1, 2, 3), b = 0.5.
    DX1, d1, t1, e1 = prep1b()
    assert e1 == [3.5, 0.0, -1.5], f"tavprep1b e {e1}"
    assert d1 == [3.5, -8.0] and t1 == [0.5, -8.0], f"tavprep1b d {d1} t {t1}"
    assert DX1 == [-1.0, -8.0, -8.0], f"tavprep1b DX {DX1}"


def test_tavprep2():
    # tavprep2: groups (1, 2, 1) leave the pair (1, 3) only; y = (2, 0, 1) both positive, t = 0.5.
    g = arr([1.0, 2.0, 1.0])
    DX2, d2, t2, e2 = arr([-8.0] * 6), arr([-8.0] * 2), arr([-8.0] * 2), arr([-8.0] * 3)
    rc = call(lib, "tavprep2", scalar(2.0), arr([1.0, 5.0, 2.0, 6.0, 4.0, 0.0]), arr([2.0, 0.0, 1.0]), g,
              scalar(3.0), arr([0.0, 0.0]), scalar(2.0), DX2, d2, t2, scalar(3.0), scalar(0.0), e2)
    assert rc == 0, "tavprep2 returns 0"
    assert list(d2) == [1.0, -8.0] and list(t2) == [0.5, -8.0], \
        f"tavprep2 d {list(d2)} t {list(t2)}"
    assert list(DX2) == [-3.0, -8.0, -8.0, 5.0, -8.0, -8.0], f"tavprep2 DX {list(DX2)}"


def test_tavprep2a():
    # tavprep2a: all observations in one group, the middle pair of tavprep1a.
    DX3, d3, t3, e3 = arr([-8.0] * 3), arr([-8.0] * 2), arr([-8.0] * 2), arr([-8.0] * 3)
    rc = call(lib, "tavprep2a", scalar(2.0), arr(YY), arr(XB), arr([3.0, 3.0, 3.0]), arr(Z),
              arr(X1), scalar(3.0), arr(B1), scalar(1.0), DX3, d3, t3, scalar(3.0), scalar(0.0),
              e3)
    assert rc == 0, "tavprep2a returns 0"
    DX1, d1, t1, e1 = prep1b()
    assert list(d3) == d1 and list(t3) == t1 and list(DX3) == DX1 and list(e3) == e1, \
        "tavprep2a with one group equals tavprep1b"
