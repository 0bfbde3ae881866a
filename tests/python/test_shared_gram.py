"""X'X computed once and shared: the threaded block product, the collinearity rule
decided on it and the quantile covariance taken from it, each against the path that
works on the rows."""
import numpy as np
import pytest

from tavkit import QuantReg, _data, lib
from tavkit._covariance import quantile_cov

N = 30_000  # above the row counts where the product runs in blocks and the check on X'X


def _columns(rng, share):
    """Four columns, the last one the first two's sum plus ``share`` of its norm."""
    X = np.column_stack([np.ones(N), rng.standard_normal((N, 2))])
    noise = rng.standard_normal(N)
    base = X[:, 0] + X[:, 1]
    extra = base + share * np.linalg.norm(base) / np.linalg.norm(noise) * noise
    return np.column_stack((X, extra))


def test_the_block_product_equals_one_product_to_rounding():
    rng = np.random.default_rng(1)
    A = rng.standard_normal((N, 5)) * np.array([1.0, 1e6, 1e-6, 3.0, 1.0])
    w = rng.uniform(0.1, 10.0, N)
    for scale, want in ((None, A.T @ A), (w, (A * w[:, None] ** 2).T @ A)):
        got = _data.crossprod(A, scale)
        np.testing.assert_array_equal(got, got.T)
        np.testing.assert_allclose(got, want, rtol=1e-12,
                                   atol=1e-12 * np.sqrt(np.outer(np.diag(want),
                                                                 np.diag(want))).max())


@pytest.mark.parametrize("share, refused", [(1e-8, True), (1e-6, False), (1e-3, False)])
@pytest.mark.parametrize("units", [1.0, 1e145, 1e160, 1e-160])
def test_the_rule_on_the_shared_product_decides_as_on_the_rows(share, refused, units):
    # Units so large (1e160) or small that the squares leave the double range send the
    # check back to the rows; in between (1e145 too) it decides on X'X.
    X = _columns(np.random.default_rng(2), share)
    X[:, 3] *= units
    top = np.max(np.abs(X), axis=0)
    want = _data._collinear_in_order(X / top)
    assert want == ([3] if refused else [])
    assert _data.collinear_columns(X) == want
    assert _data.collinear_columns(X, _data.crossprod(X)) == want
    if refused:
        with pytest.raises(ValueError, match="x4 collinear"):
            QuantReg(X @ np.ones(4), X)


@pytest.mark.skipif(not lib.available("tavladth"), reason="the library is not built")
@pytest.mark.parametrize("cov_type", ["robust", "iid"])
def test_quantreg_covariance_from_the_shared_product_equals_the_plain_one(cov_type):
    rng = np.random.default_rng(4)
    X = np.column_stack([np.ones(N), rng.standard_normal((N, 2)) * [1.0, 1e-3]])
    y = X @ [1.0, 2.0, 300.0] + rng.standard_t(3, N)
    res = QuantReg(y, X, q=0.3).fit(cov_type=cov_type)
    # The covariance as it is computed from the rows alone, in the caller's units.
    sy, sx = _data.unit_scales(y, X)
    Xu = X / sx
    cov, _ = quantile_cov(Xu, y / sy - Xu @ (res.params * sx / sy), 0.3,
                          "sandwich" if cov_type == "robust" else "iid")
    np.testing.assert_allclose(res.cov_params(), cov * np.outer(sy / sx, sy / sx), rtol=1e-9)
