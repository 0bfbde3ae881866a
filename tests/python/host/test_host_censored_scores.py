"""Host-level calls of the group score outer products and the kernel-weighted gradient."""
from hostcall import arr, call, lib, scalar


import pytest

# One pair y = (3, 1), xb = (1, 0), x = (1, 0) in group (1, 2), given as (1.6, 2.3); the
# trimmed squared score is -2, the absolute one -1.
Y, XB, X, GROUPS = [3.0, 1.0], [1.0, 0.0], [1.0, 0.0], [1.6, 2.3]


@pytest.mark.parametrize("name,loss_value,expected_outer,expected_score", [
    ("tavcalv", 2.7, 1.0, -1.0),
    ("tavcalv1", 1.2, 1.0, -2.0),
    ("tavvvvv", 1.9, 4.0, -2.0),
])
def test_group_score_outer_products(name, loss_value, expected_outer, expected_score):
    y, xb, x, groups = arr(Y), arr(XB), arr(X), arr(GROUPS)
    n, ngroups, k, loss, h = scalar(2.5), scalar(1.9), scalar(1.4), scalar(loss_value), scalar(0.5)
    group_score, outer = arr([7.0]), arr([7.0])
    rc = call(lib, name, y, xb, x, n, ngroups, groups, group_score, k, loss, h, outer)
    assert rc == 0, f"{name} returns 0"
    assert outer[0] == expected_outer, f"{name} score_outer {outer[0]!r}"
    assert group_score[0] == expected_score, f"{name} group score {group_score[0]!r}"
    assert list(y) == Y and list(xb) == XB and list(x) == X and list(groups) == GROUPS, \
        f"{name} leaves its inputs"
    assert [n[0], ngroups[0], k[0], loss[0], h[0]] == [2.5, 1.9, 1.4, loss_value, 0.5], \
        f"{name} does not write its integers back"


def test_tavdtobi():
    # tavdtobi on the same pair with z = (0, 1): weight 0.8.
    y, xb, x, z = arr(Y), arr(XB), arr(X), arr([0.0, 1.0])
    n, k, loss, h = scalar(2.9), scalar(1.5), scalar(3.2), scalar(0.5)
    grad = arr([7.0])
    rc = call(lib, "tavdtobi", y, xb, x, n, z, grad, k, loss, h)
    assert rc == 0, "tavdtobi returns 0"
    assert grad[0] == -5.075, f"tavdtobi loss 3 gradient {grad[0]!r}"
    assert list(z) == [0.0, 1.0] and list(y) == Y, "tavdtobi leaves its inputs"
    assert [n[0], k[0], loss[0]] == [2.9, 1.5, 3.2], "tavdtobi does not write its integers back"
