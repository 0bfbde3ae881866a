"""Host-level calls of the binary-choice and rank-correlation exports through the built
library."""
import math

from hostcall import arr, call, lib, scalar

LN2 = math.log(2.0)


def test_tav2lad():
    # tav2lad: n = 3.8 acts as 3; pairs (2,1) +1, (3,1) -1, (3,2) -1.
    a, b = arr([1.0, 2.0, 3.0]), arr([1.0, 3.0, 0.0])
    n, value = scalar(3.8), scalar(99.0)
    rc = call(lib, "tav2lad", a, b, n, value)
    assert rc == 0, "tav2lad returns 0"
    assert value[0] == -1.0, f"tav2lad value {value[0]!r}"
    assert list(a) == [1.0, 2.0, 3.0] and list(b) == [1.0, 3.0, 0.0], "tav2lad leaves its inputs"
    assert n[0] == 3.8, "tav2lad does not write n back"


def test_tavmrc():
    # tavmrc: n = 2.6 acts as 2; one pair with u = 2 saturates at 0.5.
    y, xb = arr([0.0, 1.0, 5.0]), arr([0.0, 2.0, -4.0])
    n, value = scalar(2.6), scalar(99.0)
    rc = call(lib, "tavmrc", y, xb, n, value)
    assert rc == 0, "tavmrc returns 0"
    assert value[0] == 0.5, f"tavmrc value {value[0]!r}"
    assert list(y) == [0.0, 1.0, 5.0] and list(xb) == [0.0, 2.0, -4.0], "tavmrc leaves its inputs"
    assert n[0] == 2.6, "tavmrc does not write n back"


def test_tavdmrc():
    # tavdmrc: one pair, u = 0.5, x_2 - x_1 = (1, -2); k = 2.5 acts as 2.
    y, x, xb = arr([0.0, 1.0]), arr([0.0, 0.0, 1.0, -2.0]), arr([0.0, 0.5])
    n, k, grad = scalar(2.2), scalar(2.5), arr([7.0, 7.0, 7.0])
    rc = call(lib, "tavdmrc", y, x, xb, n, k, grad)
    assert rc == 0, "tavdmrc returns 0"
    assert list(grad) == [0.52734375, -1.0546875, 7.0], f"tavdmrc gradient {list(grad)}"
    assert list(x) == [0.0, 0.0, 1.0, -2.0] and list(xb) == [0.0, 0.5], "tavdmrc leaves its inputs"
    assert n[0] == 2.2 and k[0] == 2.5, "tavdmrc does not write its integers back"


def test_tavms():
    # tavms: two candidates; the last one's predictions remain in work.
    y, x, bmat = arr([1.0, 0.0, 0.0]), arr([1.0, -1.0, 0.0]), arr([1.0, -1.0])
    n, k, m = scalar(3.3), scalar(1.9), scalar(2.1)
    work, values = arr([5.0, 5.0, 5.0]), arr([5.0, 5.0])
    rc = call(lib, "tavms", y, x, bmat, n, k, m, work, values)
    assert rc == 0, "tavms returns 0"
    assert list(values) == [2.0, 0.0], f"tavms values {list(values)}"
    assert list(work) == [0.0, 1.0, 1.0], f"tavms work {list(work)}"
    assert list(bmat) == [1.0, -1.0] and list(x) == [1.0, -1.0, 0.0], "tavms leaves its inputs"
    assert (n[0], k[0], m[0]) == (3.3, 1.9, 2.1), "tavms does not write its integers back"


def test_tavlogi():
    # tavlogi: one pair of weight 0.8 (z = 0, 1), equal e: -0.8 ln 2; n = 2.7 acts as 2.
    y, xb, e, z = arr([0.0, 1.0, 0.0]), arr([0.0, 0.0, 0.0]), arr([1.0, 1.0, 1.0]), arr([0.0, 1.0, 0.0])
    n, value = scalar(2.7), scalar(99.0)
    rc = call(lib, "tavlogi", y, xb, e, n, z, value)
    assert rc == 0, "tavlogi returns 0"
    assert value[0] == -0.8 * LN2, f"tavlogi value {value[0]!r}"
    assert list(e) == [1.0, 1.0, 1.0] and list(z) == [0.0, 1.0, 0.0], "tavlogi leaves its inputs"
    assert n[0] == 2.7, "tavlogi does not write n back"


def test_tavdlogi():
    # tavdlogi: one pair, P = 0.5, g = 0.5, x_2 - x_1 = (1, 3); k = 2.99 acts as 2.
    y, x, e, z = arr([0.0, 1.0]), arr([0.0, 1.0, 1.0, 4.0]), arr([1.0, 1.0]), arr([0.0, 0.0])
    n, k, grad = scalar(2.5), scalar(2.99), arr([7.0, 7.0, 7.0])
    rc = call(lib, "tavdlogi", y, x, e, n, k, z, grad)
    assert rc == 0, "tavdlogi returns 0"
    assert list(grad) == [0.5, 1.5, 7.0], f"tavdlogi gradient {list(grad)}"
    assert list(x) == [0.0, 1.0, 1.0, 4.0] and list(e) == [1.0, 1.0], "tavdlogi leaves its inputs"
    assert n[0] == 2.5 and k[0] == 2.99, "tavdlogi does not write its integers back"
