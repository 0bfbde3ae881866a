"""Calls into the built library the way a matrix-language host does: every argument is
the address of doubles, integer arguments are doubles too. Only ctypes, no binding."""
import ctypes
import math

from tavkit import _loader

lib = ctypes.CDLL(str(_loader.find_library()))


def arr(values):
    """A contiguous run of doubles holding `values`."""
    values = list(values)
    return (ctypes.c_double * max(1, len(values)))(*values)


def scalar(value):
    return (ctypes.c_double * 1)(value)


def call(lib, name, *args):
    """Call export `name` with ctypes double arrays; return its integer result."""
    fn = getattr(lib, name)
    fn.restype = ctypes.c_int
    fn.argtypes = [ctypes.POINTER(ctypes.c_double)] * len(args)
    return fn(*[ctypes.cast(a, ctypes.POINTER(ctypes.c_double)) for a in args])


def same(a, b):
    """Equal as doubles, with NaN equal to NaN."""
    return a == b or (math.isnan(a) and math.isnan(b))
