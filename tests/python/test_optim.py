"""The shared Newton iteration: it reaches the optimum an independent method finds,
and says when there is no optimum to reach."""
import numpy as np
import pytest
from scipy import optimize
from scipy.special import expit

from tavkit._optim import newton


def logistic(X, y):
    """Minus the log-likelihood of a logit, its gradient and Hessian."""
    def f(b):
        z = X @ b
        return float(np.sum(np.logaddexp(0.0, z) - y * z))

    def d(b):
        p = expit(X @ b)
        return X.T @ (p - y), (X * (p * (1 - p))[:, None]).T @ X
    return f, d


@pytest.fixture
def data():
    rng = np.random.default_rng(3)
    X = np.column_stack((np.ones(300), rng.standard_normal((300, 2))))
    y = (rng.random(300) < 1 / (1 + np.exp(-(X @ [0.3, 1.0, -2.0])))).astype(float)
    return X, y


def test_reaches_the_optimum_of_an_independent_solver(data):
    f, d = logistic(*data)
    b, value, it, ok = newton(f, d, np.zeros(3), unit=1.0)
    ref = optimize.minimize(f, np.zeros(3), jac=lambda b: d(b)[0], method="BFGS",
                            options={"gtol": 1e-10})
    assert ok and it < 20
    np.testing.assert_allclose(b, ref.x, atol=1e-6)
    assert value <= ref.fun + 1e-12 * abs(ref.fun)


def test_separated_data_or_an_iteration_limit_is_not_convergence(data):
    X, _ = data
    y = (X[:, 1] > 0).astype(float)  # the second column separates the outcomes
    f, d = logistic(X, y)
    b, value, it, ok = newton(f, d, np.zeros(3), unit=1.0)
    assert not ok and abs(b[1]) > 10
    f, d = logistic(*data)
    assert not newton(f, d, np.zeros(3), max_iter=1, unit=1.0)[3]


def test_a_singular_problem_raises_the_message_given(data):
    X, y = data
    f, d = logistic(np.column_stack((X, X[:, 1])), y)
    with pytest.raises(ValueError, match="collinear here"):
        newton(f, d, np.zeros(4), singular="collinear here")


@pytest.mark.parametrize("scale", [1e-6, 1e6])
def test_a_rescaled_regressor_rescales_its_coefficient(data, scale):
    # The stopping rules are relative: the units of a regressor change nothing but the units
    # of its coefficient.
    X, y = data
    f, d = logistic(X, y)
    base = newton(f, d, np.zeros(3), unit=1.0)[0]
    Xs = X * [1.0, scale, 1.0]
    f, d = logistic(Xs, y)
    b, _, _, ok = newton(f, d, np.zeros(3), unit=1.0)
    assert ok
    np.testing.assert_allclose(b * [1.0, scale, 1.0], base, rtol=1e-9)


def least_squares(X, y):
    """|y - X b|^2, its gradient and Hessian."""
    def f(b):
        r = y - X @ b
        return float(r @ r)
    return f, lambda b: (-2.0 * X.T @ (y - X @ b), 2.0 * X.T @ X)


@pytest.mark.parametrize("scale", [1e-8, 1.0, 1e8])
@pytest.mark.parametrize("start", ["zero", "solution"])
def test_an_exact_fit_is_a_minimum_in_any_units(data, scale, start):
    # y on a plane: the minimum is zero up to rounding, where the decrement is of the
    # size of the objective itself and no rule relative to it can be met.
    X, _ = data
    beta = np.array([0.3, 1.0, -2.0])
    f, d = least_squares(X, scale * (X @ beta))
    b0 = np.zeros(3) if start == "zero" else scale * beta * (1.0 + 1e-15)
    b, value, it, ok = newton(f, d, b0)
    assert ok and value <= 1e-20 * f(np.zeros(3))
    np.testing.assert_allclose(b, scale * beta, rtol=1e-12)
    # Errors far above rounding: the plain rule decides.
    f, d = least_squares(X, scale * (X @ beta + 1e-6 * np.sin(np.arange(len(X)))))
    b, value, it, ok = newton(f, d, np.zeros(3))
    assert ok and value > 1e-20 * f(np.zeros(3))
