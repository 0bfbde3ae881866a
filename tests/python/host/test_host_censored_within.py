"""Host-level calls of the cross-section and within-group censored exports."""
import math

from hostcall import arr, call, lib, same, scalar

Y = [1.0, 2.0, 0.5, 3.0]
XB = [0.3, -0.2, 0.8, 1.5]
X = [1.0, 0.5, -1.0, 2.0]


def close(a, b, tol=1e-12):
    return abs(a - b) <= tol


def test_tavclad_and_tavstls():
    # tavclad / tavstls: n = 1, k = 1, three candidates; integers carry fractions.
    for name, expected in (("tavclad", [2.0, 1.5, 1.0]), ("tavstls", [2.0, 1.75, 1.0])):
        y, x, bmat, values = arr([2.0]), arr([1.0]), arr([-1.0, 0.5, 3.0]), arr([9.0, 9.0, 9.0])
        n, k, m = scalar(1.9), scalar(1.2), scalar(3.5)
        rc = call(lib, name, y, x, n, k, m, bmat, values)
        assert rc == 0, f"{name} returns 0"
        assert list(values) == expected, f"{name} values {list(values)}"
        assert list(bmat) == [-1.0, 0.5, 3.0] and y[0] == 2.0 and x[0] == 1.0, \
            f"{name} leaves inputs"
        assert n[0] == 1.9 and k[0] == 1.2 and m[0] == 3.5, \
            f"{name} does not write its integers back"


def test_tavpt_and_tavpt1():
    # tavpt / tavpt1: groups (1, 2) and (3, 4) given with fractions; value is the result.
    for name, expected in (("tavpt", 5.49), ("tavpt1", 2.745)):
        groups = arr([1.6, 2.3, 3.2, 4.9])
        value, ng, loss, h = scalar(-1.0), scalar(2.7), scalar(1.5), scalar(1.0)
        rc = call(lib, name, arr(Y), arr(XB), ng, groups, value, loss, h)
        assert rc == 0, f"{name} returns 0"
        assert close(value[0], expected), f"{name} value {value[0]!r}"
        assert list(groups) == [1.6, 2.3, 3.2, 4.9], f"{name} leaves the group list"
        assert ng[0] == 2.7 and loss[0] == 1.5, f"{name} does not write its integers back"


def test_tavdpt_and_tavdpt1():
    # tavdpt / tavdpt1: group (2, 4), k = 1, loss 3 with h = 1.
    grad, work = arr([7.0]), arr([7.0])
    rc = call(lib, "tavdpt", arr(Y), arr(XB), arr(X), scalar(4.0), scalar(1.9), arr([2.0, 4.0]), grad,
              scalar(1.4), scalar(3.2), scalar(1.0))
    assert rc == 0, "tavdpt returns 0"
    assert close(grad[0], -49.27737, 5e-6), f"tavdpt gradient {grad[0]!r}"
    rc = call(lib, "tavdpt1", arr(Y), arr(XB), arr(X), scalar(4.0), scalar(1.9), arr([2.0, 4.0]), grad,
              work, scalar(1.4), scalar(3.2), scalar(1.0))
    assert rc == 0, "tavdpt1 returns 0"
    assert close(grad[0], -16.42579, 5e-6), f"tavdpt1 gradient {grad[0]!r}"
    assert close(work[0], -49.27737, 5e-6), f"tavdpt1 work {work[0]!r}"


def test_tavddpt_and_tavddpt1():
    # tavddpt / tavddpt1: k = 2, one group (1, 2), y = (3, 1), xb = (1, 0), x rows (1, 2) and
    # (0, 0): weight 2 for loss 1, so the matrix is 2 (1, 2)'(1, 2).
    y2, xb2, x2 = arr([3.0, 1.0]), arr([1.0, 0.0]), arr([1.0, 2.0, 0.0, 0.0])
    hess, work = arr([5.0] * 4), arr([5.0] * 4)
    k2 = scalar(2.6)
    rc = call(lib, "tavddpt", y2, xb2, x2, scalar(2.0), scalar(1.0), arr([1.0, 2.0]), hess, k2,
              scalar(1.8), scalar(0.5))
    assert rc == 0, "tavddpt returns 0"
    assert list(hess) == [2.0, 4.0, 4.0, 8.0], f"tavddpt matrix {list(hess)}"
    assert k2[0] == 2.6, "tavddpt does not write k back"
    rc = call(lib, "tavddpt1", y2, xb2, x2, scalar(2.0), scalar(1.0), arr([1.0, 2.0]), hess, work, k2,
              scalar(1.8), scalar(0.5))
    assert rc == 0, "tavddpt1 returns 0"
    assert list(hess) == [1.0, 2.0, 2.0, 4.0], f"tavddpt1 matrix {list(hess)}"
    assert list(work) == [2.0, 4.0, 5.0, 8.0], f"tavddpt1 work upper triangle only {list(work)}"
    assert list(x2) == [1.0, 2.0, 0.0, 0.0], "tavddpt1 leaves x"

    # A reversed row (2, 1) makes the scaled matrix not a number.
    call(lib, "tavddpt1", y2, xb2, x2, scalar(2.0), scalar(1.0), arr([2.0, 1.0]), hess, work, k2,
         scalar(1.0), scalar(0.5))
    assert all(math.isnan(v) for v in hess), f"tavddpt1 reversed row {list(hess)}"
    assert same(work[2], 5.0), "tavddpt1 never touches the lower triangle of work"
