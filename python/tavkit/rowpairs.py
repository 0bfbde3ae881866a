"""Matrices whose rows come in consecutive pairs (rows 2m and 2m + 1 belong to unit m,
e.g. two periods of one individual, sorted by unit): the first and second rows of every
pair, or their difference, from the library's ``tavspli`` and ``tavdif``.

Both exports read one column of three matrices of 5,000 row pairs each per call; these
helpers take any number of pairs and columns, pad the last call with zero rows and
drop what the padding gives back. Typical use: the first differences of a two-period
panel, ``difference_pairs(X)``.
"""
import numpy as np

from . import lib
from ._data import as_matrix

PAIRS = 5000  # row pairs of each of the three matrices of one call


def _blocks(M):
    """M padded with zero rows to whole calls, and the number of pairs."""
    M, _, _ = as_matrix(M, "M")
    if M.shape[0] % 2 or M.shape[0] == 0:
        raise ValueError(f"'M' must have an even, positive number of rows (row pairs), "
                         f"got {M.shape[0]}")
    pairs = M.shape[0] // 2
    calls = -(-pairs // (3 * PAIRS))
    padded = np.zeros((calls * 6 * PAIRS, M.shape[1]))
    padded[:M.shape[0]] = M
    return padded, pairs, calls


def _each_call(M, export):
    padded, pairs, calls = _blocks(M)
    rows = 2 * PAIRS
    out = []
    for c in range(calls):
        mats = [padded[(3 * c + b) * rows:(3 * c + b + 1) * rows] for b in range(3)]
        out.append([export(*mats, j + 1) for j in range(padded.shape[1])])
    return out, pairs


def split_pairs(M):
    """(first, second): the first and the second row of every row pair of M, each a
    (rows/2)-by-columns array (M[0::2] and M[1::2])."""
    out, pairs = _each_call(M, lib.tavspli)
    k = len(out[0])
    first = np.column_stack([np.concatenate([o[j].first for o in out]) for j in range(k)])
    second = np.column_stack([np.concatenate([o[j].second for o in out])
                              for j in range(k)])
    return first[:pairs], second[:pairs]


def difference_pairs(M):
    """The first minus the second row of every row pair of M, a (rows/2)-by-columns
    array (M[0::2] - M[1::2])."""
    out, pairs = _each_call(M, lib.tavdif)
    k = len(out[0])
    return np.column_stack([np.concatenate([o[j] for o in out]) for j in range(k)])[:pairs]
