"""Row pairs split and differenced through the fixed-block exports, across calls."""
import numpy as np
import pytest

from tavkit.rowpairs import difference_pairs, split_pairs


@pytest.mark.parametrize("pairs,cols", [(1, 1), (4999, 3), (15000, 2), (15001, 1)])
def test_split_and_difference_equal_slicing(pairs, cols):
    rng = np.random.default_rng(pairs)
    shape = (2 * pairs, cols)
    M = rng.normal(size=shape) * 10.0 ** rng.integers(-5, 6, size=shape)
    M0 = M.copy()
    first, second = split_pairs(M)
    np.testing.assert_array_equal(first, M[0::2])
    np.testing.assert_array_equal(second, M[1::2])
    np.testing.assert_array_equal(difference_pairs(M), M[0::2] - M[1::2])
    np.testing.assert_array_equal(M, M0)


@pytest.mark.parametrize("M,match", [
    (np.ones((3, 2)), "even, positive number of rows"),
    (np.ones((0, 2)), "even, positive number of rows"),
    (np.array([[1.0], [np.inf]]), "'M' must be finite"),
])
def test_bad_input_is_refused(M, match):
    with pytest.raises(ValueError, match=match):
        difference_pairs(M)
