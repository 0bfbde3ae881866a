"""Host-level calls of the censored-regression exports through the built library."""

from hostcall import arr, call, lib, same, scalar


def test_tavcen():
    # tavcen: n and loss arrive as doubles with fractions; value is written, inputs untouched.
    y, xb = arr([2.0, 1.0, 0.0]), arr([0.5, 0.0, 1.0])
    n, value, loss = scalar(3.7), scalar(-1.0), scalar(2.9)
    rc = call(lib, "tavcen", y, xb, n, value, loss)
    assert rc == 0, "tavcen returns 0"
    assert value[0] == 2 * 5.0 / 6, f"tavcen loss 2 value {value[0]!r}"
    assert list(y) == [2.0, 1.0, 0.0] and list(xb) == [0.5, 0.0, 1.0], "tavcen leaves its inputs"
    assert n[0] == 3.7 and loss[0] == 2.9, "tavcen does not write its integers back"

    loss = scalar(3.0)
    call(lib, "tavcen", y, xb, n, value, loss)
    assert value[0] == -9.99e100, "tavcen invalid loss stores the sentinel"

    n1 = scalar(1.0)
    call(lib, "tavcen", y, xb, n1, value, scalar(1.0))
    assert same(value[0], float("nan")), "tavcen n = 1 gives not a number"


def test_tavdcen():
    # tavdcen on the single pair (2, 1), d = 0.5: gradient 1 for both losses.
    x = arr([1.0, 10.0, 2.0, 20.0])
    grad = arr([7.0, 7.0])
    for code in (1.0, 2.0, 2.5):
        rc = call(lib, "tavdcen", arr([2.0, 1.0]), arr([0.5, 0.0]), x, scalar(2.0), grad, scalar(2.0), scalar(code))
        assert rc == 0, "tavdcen returns 0"
        assert list(grad) == [1.0, 10.0], f"tavdcen loss {code} gradient {list(grad)}"
    call(lib, "tavdcen", arr([2.0, 1.0]), arr([0.5, 0.0]), x, scalar(2.0), grad, scalar(2.0), scalar(3.0))
    assert list(grad) == [0.0, 0.0], "tavdcen invalid loss leaves a zero gradient"
    assert list(x) == [1.0, 10.0, 2.0, 20.0], "tavdcen leaves x"
