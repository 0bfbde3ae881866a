"""The lean binding against the checked one, and fits split into chunks of groups:
the same bits whatever the number of threads."""
import numpy as np
import pytest

from tavkit import _groups, lib

if not lib.available("tavcen", "tavpt", "tavcz4", "tavladth", "tavprep2"):
    pytest.skip("the library is not built", allow_module_level=True)

rng = np.random.default_rng(17)
N, K = 40, 3
Y = np.maximum(0.0, rng.standard_normal(N))
Y[::7] = Y[1::7][: len(Y[::7])]  # ties
X = np.ascontiguousarray(rng.standard_normal((N, K)))
GL = _groups.group_list(np.array([3, 5, 2, 6, 4, 8, 2, 10]))
ONES = np.array([1, 2, 1, 3, 2, 4, 1, 5], dtype=float)
TAB = np.ascontiguousarray(np.column_stack((GL, ONES)))
BINOM = lib.binomial_table(5, 10)
YB = (rng.random(N) < 0.5).astype(float)
CODE = _groups.group_index(GL).astype(float)


def same(a, b):
    if isinstance(a, tuple):
        return all(same(x, y) for x, y in zip(a, b))
    return np.array_equal(np.asarray(a), np.asarray(b), equal_nan=True) and \
        np.asarray(a).shape == np.asarray(b).shape


# (export, fixed arguments, the varying ones in order, extra keywords of the checked call)
CASES = [
    ("tavcen", dict(y=Y, loss=2), lambda: (X @ rng.standard_normal(K),), {}),
    ("tavpt", dict(y=Y, groups=GL, loss=1), lambda: (X @ rng.standard_normal(K),), {}),
    ("tavcz4", dict(x=X, grouptab=TAB, y=YB, binom=BINOM),
     lambda: (X @ rng.standard_normal(K),), {}),
    ("tavprep2", dict(X=X, y=Y, group=CODE, npairs=10, stride=12),
     lambda: (rng.standard_normal(K),), {}),
    # An inout and a consumed array: each call works on a copy.
    ("tavladth", dict(), lambda: (Y[:12].copy(), _tableau(), np.full(12, 0.5)), {}),
]


def _tableau():
    a = np.zeros((K + 2, 14))
    a[:K, :12] = X[:12].T
    return a


@pytest.mark.parametrize("name, fixed, draw, extra", CASES, ids=[c[0] for c in CASES])
def test_bound_call_gives_the_checked_bits(name, fixed, draw, extra):
    bound = lib.export(name).bind(**fixed)
    for _ in range(3):  # the first call is the checked one, the later ones lean
        args = draw()
        before = [np.copy(a) for a in args]
        got = bound(*args)
        want = lib.export(name)(**fixed, **dict(zip([a.name for a in bound.varying], args)),
                                **extra)
        assert same(got, want)
        assert all(np.array_equal(a, b) for a, b in zip(args, before))


def test_bound_call_checks_once_and_refuses_another_shape():
    bad = GL.copy()
    bad[2, 1] = N + 5
    with pytest.raises(ValueError, match="groups"):
        lib.tavpt.bind(y=Y, groups=bad, loss=1)(X @ np.ones(K))
    bound = lib.tavpt.bind(y=Y, groups=GL, loss=1)
    bound(X @ np.ones(K))
    with pytest.raises(ValueError, match="xb"):
        bound(np.ones(N - 1))
    with pytest.raises(TypeError, match="float64"):
        bound(np.ones(N, dtype=np.float32))
    with pytest.raises(TypeError, match="takes"):
        bound()
    with pytest.raises(TypeError, match="unexpected"):
        lib.tavpt.bind(nonsense=1)


def test_needed_slots_takes_the_largest_count_of_valid_rows():
    tab = np.array([[1, 4, 2], [5, 14, 5], [15, 15, 0], [16, 20, 9], [np.nan, 3, 1]])
    assert lib.needed_slots(tab) == 252  # (10 choose 5); the invalid rows are left out


def test_chunks_cover_the_groups_in_order(monkeypatch):
    sizes = rng.integers(1, 9, size=500)
    glist = _groups.group_list(sizes)
    monkeypatch.setattr(_groups, "CHUNK_ROWS", 100)
    bounds = _groups.chunk_bounds(glist)
    assert 1 < len(bounds) <= _groups.CHUNKS
    assert bounds[0][0] == 0 and bounds[-1][1] == len(sizes)
    for (a0, a1, r0, r1), (b0, *_rest) in zip(bounds, bounds[1:] + [(len(sizes),)]):
        assert a1 == b0 and r0 == glist[a0, 0] - 1 and r1 == glist[a1 - 1, 1]
    part = _groups.chunk_list(glist, *bounds[1][:2])
    assert part[0, 0] == 1 and part[-1, 1] == bounds[1][3] - bounds[1][2]


def test_varying_within_is_a_nonzero_pair_difference():
    sizes = np.array([1, 3, 2, 4])
    glist = _groups.group_list(sizes)
    Z = np.array([[1, 5, 0], [2, 5, 0], [2, 5, 0], [2, 5, 0], [7, 6, 0], [7, 6, 0],
                  [1, 8, 0], [1, 9, 0], [1, 8, 3], [1, 8, 0]], dtype=float)
    i, j = _groups.within_pairs(glist)
    want = np.any(Z[i] - Z[j] != 0, axis=0)
    assert np.array_equal(_groups.varying_within(Z, glist), want)
    # Column 0 changes only where a group ends: it does not vary within any group.
    assert want.tolist() == [False, True, True]


@pytest.mark.parametrize("ids", [
    np.repeat([3, 7, 8, 20], [2, 1, 4, 3]),
    np.repeat([-1.5, -0.0, 0.0, 2.25], [3, 1, 2, 2]),  # -0.0 and 0.0 are one group
    np.repeat([False, True], [2, 5]),
    np.repeat(np.array([1, 4], dtype=np.uint8), [1, 6]),
    np.array([5.0]),
])
def test_ids_already_in_order_get_the_codes_of_a_sort(ids):
    codes, labels = _groups.group_codes(ids)
    want_labels, want_codes = np.unique(ids, return_inverse=True)
    assert np.array_equal(codes, want_codes) and np.array_equal(labels, want_labels)
    assert labels.dtype == want_labels.dtype
    order, spans = _groups.runs(codes)
    want_order, want_spans = _groups.runs(np.asarray(codes[::-1][::-1].tolist()))
    assert np.array_equal(order, np.argsort(codes, kind="stable"))
    assert np.array_equal(spans, want_spans)


def _unbalanced(level, seed=5):
    """Groups of 1 to 6 rows, ids out of order, regressors on a common level."""
    r = np.random.default_rng(seed)
    sizes = r.integers(1, 7, size=300)
    g = np.repeat(r.permutation(len(sizes)), sizes)
    a = np.repeat(r.standard_normal(len(sizes)), sizes)
    X = r.standard_normal((len(g), 3)) + level * np.repeat(r.random((len(sizes), 1)),
                                                         sizes, axis=0)
    y = np.maximum(0.0, a + X @ np.array([1.0, -0.5, 0.25]) - level * 0.3 +
                   r.standard_normal(len(g)))
    return y, X, g


@pytest.mark.parametrize("level, rtol", [(0.0, 1e-10), (1e8, 1e-6)])
def test_panel_units_and_checks_are_those_of_the_pair_differences(level, rtol):
    """The LS panel fit reads the within-group variation from deviations about the
    group means, the clustered middle matrix from the library and the Hessian from
    the last Newton pass: each agrees with its form over every within-group pair."""
    import tavkit
    from tavkit import _covariance, _data
    y, X, g = _unbalanced(level)
    m = tavkit.PanelCensored(y, X, g)
    i, j = _groups.within_pairs(m.groups)
    dx = m.X[i] - m.X[j]
    sy, sx = _data.unit_scales(m.y, dx)
    assert m.scales[0] == sy
    np.testing.assert_allclose(m.scales[1], sx, rtol=1e-12)
    res = m.fit()
    Xs = m.X / m.scales[1]
    bs = res.params * m.scales[1] / m.scales[0]
    scores = _covariance.within_pair_scores(m.y / sy, Xs, bs, i, j,
                                            _covariance.censored_pair_slope("ls"))
    v = _covariance.pair_score_outer(scores, i, j, _groups.group_index(m.groups)[i],
                                     len(m.groups), len(m.y))["cluster"]
    unit = np.outer(m.scales[1], m.scales[1])
    # (The coefficients' round trip through the data's units moves index differences
    # on a level of 1e8 by about 1e-8.)
    np.testing.assert_allclose(res.score_outer, v * unit * sy * sy, rtol=rtol)
    h = lib.tavddpt(m.y / sy, Xs @ bs, np.ascontiguousarray(Xs), m.groups, 1)
    np.testing.assert_allclose(res.hessian, h * unit, rtol=rtol)
    # A regressor that is twice another (plus a group effect, where adding it is
    # exact) is collinear within groups, also on a large common level.
    X2 = X.copy()
    X2[:, 2] = 2.0 * X[:, 0] + (level == 0) * g
    with pytest.raises(ValueError, match="x3 collinear"):
        tavkit.PanelCensored(y, X2, g)


@pytest.mark.parametrize("bad", [0, -2, 1.5, True, "2"])
def test_n_jobs_is_checked(bad):
    with pytest.raises(ValueError, match="n_jobs"):
        _groups.n_jobs_option(bad)


def _panel(G, T=4, k=3, seed=3):
    r = np.random.default_rng(seed)
    n = G * T
    X = r.standard_normal((n, k))
    a = np.repeat(r.standard_normal(G), T)
    g = np.repeat(r.permutation(G), T)
    return X, a, g


def _fits(make, monkeypatch):
    monkeypatch.setattr(_groups, "CHUNK_ROWS", 64)
    out = []
    for jobs in (1, 2, 8):
        res = make(jobs).fit()
        out.append((res.params, res.cov_params(), res.objective))
    return out


def _truncated(X, a):
    ystar = 0.5 + a + X @ np.ones(3) + rng.standard_normal(len(a))
    keep = ystar > 0
    return ystar[keep], X[keep], keep


# (estimator, outcome, extra options)
FAMILIES = {
    "clogit full": ("ConditionalLogit", "binary", {"method": "full"}),
    "clogit pairwise": ("ConditionalLogit", "binary", {"method": "pairwise"}),
    "censored ls": ("PanelCensored", "censored", {"loss": "ls"}),
    "censored lad": ("PanelCensored", "censored", {"loss": "lad"}),
    "truncated ls": ("PanelTruncated", "truncated", {"loss": "ls"}),
    "truncated lad": ("PanelTruncated", "truncated", {"loss": "lad"}),
}


@pytest.mark.parametrize("which", list(FAMILIES))
def test_results_are_the_same_bits_for_any_n_jobs(which, monkeypatch):
    import tavkit
    name, outcome, options = FAMILIES[which]
    X, a, g = _panel(400)
    if outcome == "binary":
        y = (a + X @ np.ones(3) + rng.logistic(size=len(a)) > 0).astype(float)
    elif outcome == "censored":
        y = np.maximum(0.0, a + X @ np.ones(3) + rng.standard_normal(len(a)))
    else:
        y, X, keep = _truncated(X, a)
        g = g[keep]
    cls = getattr(tavkit, name)
    make = lambda jobs: cls(y, X, g, n_jobs=jobs, **options)  # noqa: E731
    fits = _fits(make, monkeypatch)
    m = make(1)
    assert len(_groups.chunk_bounds(m.grouptab if outcome == "binary" else m.groups)) > 8
    for other in fits[1:]:
        assert all(np.array_equal(u, v) for u, v in zip(fits[0], other))
    # Chunked sums differ from one pass over all groups by rounding only.
    monkeypatch.setattr(_groups, "CHUNK_ROWS", 10**9)
    whole = make(1).fit()
    np.testing.assert_allclose(whole.params, fits[0][0], rtol=1e-9)


@pytest.mark.parametrize("which", ["censored", "truncated"])
def test_chunks_stack_into_the_problem_one_call_writes(which, monkeypatch):
    """The pair rows of the chunks, stacked in chunk order, are those a builder call
    over every group writes, bit for bit."""
    import tavkit
    from tavkit import panel, panel_truncated
    monkeypatch.setattr(_groups, "CHUNK_ROWS", 50)
    y, X, g = _unbalanced(0.0, seed=8)
    b = np.array([0.7, -0.2, 0.4])
    if which == "truncated":
        y = np.abs(y) + 0.1
        m = tavkit.PanelTruncated(y, X, g)
        parts = [panel_truncated._Chunk(m.y, m.X, m.groups, *c)
                 for c in _groups.chunk_bounds(m.groups)]
        xb = m.X @ b
        npairs = int(np.sum(m.middle(m.y, xb)))
        want = lib.tavprep2a(m.y, xb, m.code, m.y, m.X, b, npairs=npairs,
                             stride=npairs + 2)
    else:
        m = tavkit.PanelCensored(y, X, g)
        parts = [panel._Chunk(m.y, m.X, m.groups, *c, loss=2)
                 for c in _groups.chunk_bounds(m.groups)]
        npairs = int(np.sum(~((m.y[m.left] == 0) & (m.y[m.right] == 0))))
        want = lib.tavprep2(m.X, m.y, _groups.group_index(m.groups).astype(float), b,
                            npairs=npairs, stride=npairs + 2)
    assert len(parts) > 4
    got = _groups.stacked_problem([p.problem(b) if which == "truncated" else
                                   p.lad_problem(b) for p in parts], len(b))
    assert np.array_equal(got.DX, want.DX) and np.array_equal(got.d, want.d)
    assert np.array_equal(got.t, want.t)


def _matrix(case, rng):
    n = 500
    X = rng.standard_normal((n, 5)) * np.array([1.0, 1e6, 1e-6, 3.0, 1.0])
    if case == "near":  # a column within the threshold of the ones before it
        X[:, 3] = X[:, 0] + 1e-9 * X[:, 3]
    elif case == "trap":  # dropping x2 leaves x3 clearly independent of x1
        e = rng.standard_normal(n)
        X[:, 1], X[:, 2] = X[:, 0] + 1e-10 * e, e
    elif case == "edge":  # residuals a little above the threshold
        X[:, 4] = X[:, 0] + 5e-7 * X[:, 4]
    elif case == "zero":
        X[:, 2] = 0.0
    return X


@pytest.mark.parametrize("case", ["independent", "near", "trap", "edge", "zero"])
def test_the_one_qr_collinearity_check_decides_as_the_column_rule(case):
    from tavkit import _data
    X = _matrix(case, np.random.default_rng(11))
    top = np.max(np.abs(X), axis=0)
    want = _data._collinear_in_order(X / np.where(top > 0, top, 1.0))
    assert _data.collinear_columns(X) == want
    assert bool(want) == (case in ("near", "trap", "zero"))
