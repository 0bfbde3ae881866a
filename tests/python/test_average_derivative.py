"""The density-weighted average derivative: the library's pair sums against a plain
loop, the per-observation terms against the sum, the estimate against a numerical
derivative of the kernel density, and a Monte Carlo of its standard errors."""
import math

import numpy as np
import pytest
from scipy import integrate

from tavkit.adderiv import AverageDerivative, kernel_constants

BETA = np.array([1.0, -0.5])


def sample(n=80, seed=1, k=2):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, k))
    y = np.tanh(X @ BETA[:k]) + 0.3 * rng.normal(size=n)
    return y, X


def weight(u, kernel, power):
    if kernel == "normal":
        return math.exp(-0.5 * np.sum(u * u)) * 0.398942280401 ** len(u)
    q = np.sum(u * u / 7.0)
    return (1.0 - q) ** power if q < 1.0 else 0.0


def brute_sum(Y, X, h, kernel, power):
    """sum over i > j of w((x_i - x_j)/h) (x_i - x_j)/h (Y_i - Y_j), pair by pair."""
    n, k = X.shape
    S = np.zeros((k, Y.shape[1]))
    for i in range(1, n):
        for j in range(i):
            u = (X[i] - X[j]) / h
            S += weight(u, kernel, power) * np.outer(u, Y[i] - Y[j])
    return S


def pair_term_list(y, X, h, kernel, power):
    n = len(y)
    return [weight((X[i] - X[j]) / h, kernel, power) * (X[i] - X[j]) / h * (y[i] - y[j])
            for i in range(1, n) for j in range(i)]


@pytest.mark.parametrize("kernel,power", [("normal", 2), ("polynomial", 2),
                                          ("polynomial", 0), ("polynomial", 5)])
def test_pair_sums_and_terms_equal_a_plain_loop(kernel, power):
    y, X = sample()
    h = np.array([0.6, 0.9])
    m = AverageDerivative(y, X, kernel=kernel, bandwidth=h, power=power)
    Y = np.column_stack((y, y ** 2, -3.0 * y))  # several responses in one pass
    np.testing.assert_allclose(m.pair_sum(Y), brute_sum(Y, X, h, kernel, power),
                               rtol=1e-12, atol=1e-13)
    r = m.fit()
    # The blocked per-observation terms average to the library's estimate.
    np.testing.assert_allclose(r.terms.mean(axis=0), r.params, rtol=1e-10, atol=1e-14)
    n = len(y)
    dev = r.terms - r.params
    # The pairs' own terms, for the U-statistic's second-order variance.
    scale = r.params / (2 / (n * (n - 1)) * m.pair_sum()[:, 0])
    q = [scale * w for w in pair_term_list(y, X, h, kernel, power)]
    zeta2 = np.mean([np.outer(t, t) for t in q], axis=0) - np.outer(r.params, r.params)
    np.testing.assert_allclose(r.cov_params(), 4 / n * dev.T @ dev / n
                               - 2 / (n * (n - 1)) * zeta2, rtol=1e-10)


def test_blocks_do_not_change_the_terms(monkeypatch):
    from tavkit import adderiv
    y, X = sample(n=60)
    whole = AverageDerivative(y, X).fit().terms
    monkeypatch.setattr(adderiv, "BLOCK_ELEMENTS", 7 * 60 * 2)
    np.testing.assert_array_equal(AverageDerivative(y, X).fit().terms, whole)


@pytest.mark.parametrize("kernel,power,k", [("normal", 2, 2), ("polynomial", 2, 1),
                                            ("polynomial", 3, 2)])
def test_the_estimate_is_minus_twice_the_mean_of_y_times_the_density_slope(kernel, power, k):
    """delta = -(2/n) sum_i y_i d f_{-i}(x_i)/dx with the normalised kernel density,
    its derivative taken by central differences, and the kernel's constant checked
    by integration."""
    y, X = sample(n=40, seed=3, k=k)
    h = np.array([0.8, 1.1])[:k]
    a, c = kernel_constants(2 if kernel == "polynomial" else 1, k, power)
    if kernel == "polynomial":
        prof = lambda q: np.where(q < 7, np.clip(1 - q / 7, 0, None) ** (power + 1), 0.0)
        K = lambda u: c * prof(np.sum(u * u, axis=-1))
        radial = integrate.quad(lambda r: c * prof(r * r) * (2 if k == 1 else 2 * np.pi * r),
                                0, math.sqrt(7))[0]
        assert radial == pytest.approx(1.0, rel=1e-10)
    else:
        K = lambda u: np.exp(-0.5 * np.sum(u * u, axis=-1)) / (2 * np.pi) ** (k / 2)
    n = len(y)

    def density(x, skip):
        keep = np.arange(n) != skip
        return np.sum(K((x - X[keep]) / h)) / ((n - 1) * np.prod(h))

    want = np.zeros(k)
    for i in range(n):
        for r in range(k):
            e = np.zeros(k)
            e[r] = 1e-5
            slope = (density(X[i] + e, i) - density(X[i] - e, i)) / 2e-5
            want[r] += -2.0 / n * y[i] * slope
    got = AverageDerivative(y, X, kernel=kernel, bandwidth=h, power=power).fit().params
    np.testing.assert_allclose(got, want, rtol=1e-6)


def test_scaling_y_and_a_regressor():
    y, X = sample(n=120, seed=4)
    r = AverageDerivative(y, X).fit()
    r2 = AverageDerivative(2.0 * y, X * [1.0, 10.0]).fit()
    # The default bandwidth follows the regressor's scale; delta_2 is per unit of x2,
    # and the density weight of both falls by the factor 10 of x2's scale.
    np.testing.assert_allclose(r2.params, 2.0 * r.params * [0.1, 0.01], rtol=1e-10)
    np.testing.assert_allclose(r2.bse, 2.0 * r.bse * [0.1, 0.01], rtol=1e-10)
    np.testing.assert_allclose(r2.index_params, r.index_params * [1.0, 0.1], rtol=1e-10)
    assert r.index_params[0] == 1.0 and r.index_bse[0] == 0.0


@pytest.mark.parametrize("kwargs,match", [
    ({"y": [1.0, np.nan, 2.0], "X": [[1.0], [2.0], [3.0]]}, "'y' must be finite"),
    ({"y": [1.0, 2.0], "X": [[1.0], [2.0], [3.0]]}, "'X' has 3 rows"),
    ({"y": [1.0], "X": [[1.0]]}, "at least two"),
    ({"y": [1.0, 2.0, 3.0], "X": [[1.0, 2.0]] * 3}, "'x1' of 'X' is constant"),
    ({"y": [1.0, 2.0, 3.0], "X": [[1.0], [2.0], [4.0]], "bandwidth": 0.0},
     "'bandwidth' must be positive"),
    ({"y": [1.0, 2.0, 3.0], "X": [[1.0], [2.0], [4.0]], "bandwidth": [1.0, 1.0]},
     "'bandwidth' must hold 1"),
    ({"y": [1.0, 2.0, 3.0], "X": [[1.0], [2.0], [4.0]], "kernel": "uniform"}, "'kernel'"),
    ({"y": [1.0, 2.0, 3.0], "X": [[1.0], [2.0], [4.0]], "kernel": "polynomial",
      "power": -1}, "'power'"),
])
def test_bad_input_is_refused_naming_the_argument(kwargs, match):
    with pytest.raises(ValueError, match=match):
        AverageDerivative(**kwargs)


@pytest.mark.slow
@pytest.mark.parametrize("kernel", ["normal", "polynomial"])
def test_monte_carlo_of_the_index_coefficients(kernel):
    """Binary single-index model P(y = 1 | x) = L(2 (x1 - 0.5 x2)): the normalised
    coefficient recovers -0.5, its SE matches its spread, its intervals cover."""
    rng = np.random.default_rng(20)
    n, reps = 1000, 300
    est, se, d, dse = [], [], [], []
    for _ in range(reps):
        X = rng.normal(size=(n, 2))
        y = (X @ BETA + 0.5 * rng.logistic(size=n) > 0).astype(float)
        r = AverageDerivative(y, X, kernel=kernel).fit()
        est.append(r.index_params[1])
        se.append(r.index_bse[1])
        d.append(r.params)
        dse.append(r.bse)
    est, se = np.array(est), np.array(se)
    spread = est.std(ddof=1)
    cover = np.mean(np.abs(est - BETA[1]) < 1.959963984540054 * se)
    print(f"\n{kernel}: mean {est.mean():.4f} (true -0.5), spread {spread:.4f}, "
          f"mean SE {se.mean():.4f}, ratio {se.mean() / spread:.3f}, coverage {cover:.3f}; "
          f"delta SE/spread {np.mean(dse, axis=0) / np.std(d, axis=0, ddof=1)}")
    assert abs(est.mean() - BETA[1]) < 0.05
    assert abs(se.mean() / spread - 1) < 0.15
    assert 0.92 <= cover <= 0.98
    ratio = np.mean(dse, axis=0) / np.std(d, axis=0, ddof=1)
    assert np.all(np.abs(ratio - 1) < 0.15), ratio
