"""Host-level calls of the conditional-logit exports through the built library."""
import math

from hostcall import arr, call, lib, scalar


def binomial_table(rows, ncol):
    return [float(math.comb(c, r)) if r <= c else 0.0 for r in range(rows) for c in range(ncol)]


def close(a, b, tol=1e-12):
    return abs(a - b) <= tol * (1 + abs(b))


# Two groups: observations 1-2 with y = (1, 0), observations 3-5 with y = (0, 1, 1); k = 2.
# Integer arguments arrive with fractions; grouptab elements too.
Y = [1.0, 0.0, 0.0, 1.0, 1.0]
XB = [0.2, -0.1, 0.3, 0.0, -0.4]
X = [1.0, 0.5, 3.0, -1.0, 0.2, 2.0, -0.7, 1.5, 1.1, 0.4]
GROUPS = [1.2, 2.9, 1.5, 3.0, 5.7, 2.1]
BINOM = binomial_table(4, 6)
K = 2


def full_loglik():
    # Group 1: ln(e^0.2 / (e^0.2 + e^-0.1)); group 2: the subsets of size 2 of three items.
    g1 = 0.2 - math.log(math.exp(0.2) + math.exp(-0.1))
    s = [0.3 + 0.0, 0.3 - 0.4, 0.0 - 0.4]
    g2 = (0.0 - 0.4) - math.log(sum(math.exp(v) for v in s))
    return g1 + g2


def args18():
    return dict(size=arr([0.0] * 3), sum=arr([0.0] * 3), xsum=arr([0.0] * 6),
                wvec=arr([0.0] * K), wmat=arr([0.0] * K * K), ngroups=scalar(2.6),
                k=scalar(2.9), x=arr(X), xb=arr(XB), grouptab=arr(GROUPS), y=arr(Y),
                a12=scalar(3.7), a13=scalar(-2.6), binom=arr(BINOM), ncol=scalar(6.4),
                loglik=scalar(99.0), out17=arr([5.0] * 4), hess=arr([5.0] * 4))


def run18(name):
    a = args18()
    rc = call(lib, name, *a.values())
    assert rc == 0, f"{name} returns 0"
    assert list(a["x"]) == X and list(a["xb"]) == XB and list(a["y"]) == Y \
        and list(a["grouptab"]) == GROUPS and list(a["binom"]) == BINOM, \
        f"{name} leaves its inputs"
    assert a["ngroups"][0] == 2.6 and a["k"][0] == 2.9 and a["ncol"][0] == 6.4, \
        f"{name} does not write ngroups, k, ncol back"
    return a


def full_score():
    """The total score of tavcz4 (its first K elements of argument 17)."""
    return list(run18("tavcz4")["out17"])[:K]


def test_full_likelihood_exports():
    for name in ("tavcz1pl", "tavcz5", "tavcz4"):
        a = run18(name)
        assert close(a["loglik"][0], full_loglik()), f"{name} loglik {a['loglik'][0]!r}"
        assert a["a12"][0] == 3.0 and a["a13"][0] == -2.0, \
            f"{name} stores arguments 12 and 13 back"
        assert list(a["size"]) == [2.0, 2.0, 2.0] and close(a["sum"][2], -0.4), \
            f"{name} slots hold the last group"
        h = list(a["hess"])
        assert h[0] < 0 and h[3] < 0 and h[0] * h[3] >= h[1] * h[2] - 1e-12, f"{name} hess {h}"
        if name == "tavcz4":
            s4 = list(a["out17"])
            assert s4[K:] == [5.0] * 2, "tavcz4 writes only k score elements"
            s4 = s4[:K]
        else:
            rows = list(a["out17"])
            assert all(v != 5.0 for v in rows), f"{name} writes one score row per group"
            cols = [rows[0] + rows[2], rows[1] + rows[3]]
    assert all(close(s4[c], cols[c]) for c in range(K)), \
        "tavcz4 score is the sum of the group rows"


def test_tavcz1p():
    a = run18("tavcz1p")
    # Pairs with different outcomes: (1,2), (3,4), (3,5).
    def pair(i, j):
        return (XB[i] if Y[i] else XB[j]) - math.log(math.exp(XB[i]) + math.exp(XB[j]))
    assert close(a["loglik"][0], pair(0, 1) + pair(2, 3) + pair(2, 4)), \
        f"tavcz1p loglik {a['loglik'][0]!r}"
    assert a["a12"][0] == 3.7 and a["a13"][0] == -2.6, "tavcz1p leaves arguments 12 and 13"
    assert list(a["size"]) == [0.0] * 3 and list(a["xsum"]) == [0.0] * 6, \
        "tavcz1p leaves the walk's arrays"


def test_tavcz3():
    # tavcz3: loglik and total score, equal to tavcz4's.
    loglik, score = scalar(99.0), arr([5.0] * K)
    a11, a12 = scalar(2.9), scalar(-2.9)
    rc = call(lib, "tavcz3", arr([0.0] * 3), arr([0.0] * 3), arr([0.0] * 6), arr([0.0] * K), scalar(2.6),
              scalar(2.9), arr(X), arr(XB), arr(GROUPS), arr(Y), a11, a12, arr(BINOM), scalar(6.4), loglik, score)
    assert rc == 0, "tavcz3 returns 0"
    assert close(loglik[0], full_loglik()), f"tavcz3 loglik {loglik[0]!r}"
    assert list(score) == full_score(), "tavcz3 score equals tavcz4's"
    assert a11[0] == 2.0 and a12[0] == -2.0, "tavcz3 stores arguments 11 and 12 back"


def test_tavcz2():
    # tavcz2 adds to the value passed in; argument 4 is never read (a null pointer is fine).
    loglik, a8, a9 = scalar(-1.5), scalar(2.9), scalar(0.3)
    rc = call(lib, "tavcz2", arr([0.0] * 3), arr([0.0] * 3), scalar(2.6), None, arr(XB), arr(GROUPS), arr(Y),
              a8, a9, arr(BINOM), scalar(6.4), loglik)
    assert rc == 0, "tavcz2 returns 0"
    assert close(loglik[0], -1.5 + full_loglik()), f"tavcz2 loglik {loglik[0]!r}"
    assert a8[0] == 2.0 and a9[0] == 0.0, "tavcz2 stores arguments 8 and 9 back"


def test_tavcz1():
    # tavcz1: with ngroups > 0, argument 3 is the group table and argument 8 the index values;
    # afterwards arguments 7 and 8 hold 1.0. One group (1, 4, 2) with index values 1, 10, 100, 1000
    # at elements 1 to 4 of argument 8; element 0 holds no index value.
    size, sums = arr([-1.0] * 7), arr([-1.0] * 7)
    table, index_at, ngroups, outcome_at = arr([1.0, 4.5, 2.9]), arr([7.0, 1.0, 10.0, 100.0, 1000.0]), scalar(1.7), scalar(3.0)
    rc = call(lib, "tavcz1", size, sums, table, outcome_at, arr(BINOM), scalar(6.4), ngroups, index_at)
    assert rc == 0, "tavcz1 returns 0"
    assert list(sums) == [11.0, 101.0, 1001.0, 110.0, 1010.0, 1100.0, -1.0], \
        f"tavcz1 slot sums {list(sums)}"
    assert list(size) == [2.0] * 6 + [-1.0], "tavcz1 slot sizes"
    assert ngroups[0] == 1.0 and list(index_at) == [1.0, 1.0, 10.0, 100.0, 1000.0], \
        "tavcz1 stores 1.0 into 7 and 8"
    assert list(table) == [1.0, 4.5, 2.9] and outcome_at[0] == 3.0, \
        "tavcz1 leaves the group table and argument 4"

    ngroups, index_at = scalar(0.4), scalar(-7.0)
    rc = call(lib, "tavcz1", size, sums, scalar(2.0), scalar(0.0), arr(BINOM), scalar(6.0), ngroups, index_at)
    assert rc == 0 and ngroups[0] == 1.0 and index_at[0] == 1.0, \
        "tavcz1 without groups stores 1.0 only"
    assert sums[0] == 11.0, "tavcz1 without groups walks nothing"
