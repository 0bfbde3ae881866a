"""Checked low-level binding of every export of the library.

Each export ``tavXXX`` of the library is available here as a function of the same
name, made from its row of :data:`tavkit._table.EXPORTS`. A wrapper takes the export's
inputs (float64, C-contiguous numpy arrays; integers as Python ints; reals as floats)
in the export's order, reads the dimensions off their shapes, checks the shapes and the
limits the export leaves to its caller, allocates the outputs and work arrays, calls
the export and returns its outputs (one value, or a named tuple in the export's order).

Bad input raises :class:`TypeError` (dtype, contiguity, kind of a scalar) or
:class:`ValueError` (shape, limits, a number out of range), naming the argument and what
it needed. An export that the loaded library lacks raises :class:`MissingExportError`
when called.

Limits every wrapper applies beyond the table's own:

- an array that is not aligned for float64 (a view at an odd byte offset) is passed as
  an aligned copy;
- no array may hold more than 2**31 - 1 elements, so that every offset the library
  computes into one fits a 32-bit integer (a k-by-k output needs k <= 46340);
- the arrays a call allocates (outputs, work arrays and the copies it passes) may take
  at most :func:`memory_budget` bytes together, 1 GiB unless the environment variable
  ``TAVKIT_MEMORY_BUDGET`` (bytes) or :func:`set_memory_budget` says otherwise. The size
  is computed from the shapes before anything is allocated, so that an empty input with
  a huge trailing dimension is refused rather than zero-filled.

>>> import numpy as np
>>> from tavkit import lib
>>> lib.tavcen(np.array([2.0, 1.0]), np.array([0.5, 0.0]), loss=2)
0.5
"""
import ctypes
import inspect
import keyword
import math
import os
import re
from collections import namedtuple
from functools import lru_cache

import numpy as np

from . import _loader
from ._table import EXPORTS

__all__ = ["MissingExportError", "Export", "export", "exports", "available", "binomial_table",
           "memory_budget", "set_memory_budget"]

INT32_MAX = 2**31 - 1

DEFAULT_MEMORY_BUDGET = 2**30
"""Bytes one call may allocate unless ``TAVKIT_MEMORY_BUDGET`` or
:func:`set_memory_budget` says otherwise."""


def _budget_from(value, name):
    try:
        v = int(value)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a whole number of bytes, got {value!r}") from None
    if isinstance(value, bool) or v < 1 or (isinstance(value, float) and v != value):
        raise ValueError(f"{name} must be a positive whole number of bytes, got {value!r}")
    return v


_budget = [_budget_from(os.environ["TAVKIT_MEMORY_BUDGET"], "TAVKIT_MEMORY_BUDGET")
           if os.environ.get("TAVKIT_MEMORY_BUDGET") else DEFAULT_MEMORY_BUDGET]


def memory_budget():
    """The most bytes the arrays one wrapper call allocates may take together."""
    return _budget[0]


def set_memory_budget(nbytes):
    """Set :func:`memory_budget` (a positive number of bytes) for every later call, in
    every thread; returns the previous budget."""
    nbytes = _budget_from(nbytes, "the memory budget")
    old, _budget[0] = _budget[0], nbytes
    return old


class MissingExportError(RuntimeError):
    """The loaded library does not provide this export."""


# ---------------------------------------------------------------------------- parsing

_ARG = re.compile(r"^([A-Za-z_]\w*):(\w+)(?:\((.*)\))?(?:\{([^}]*)\})?(?:=(\S+))?$")
_LIMIT = re.compile(r"(\w+)\(([^()]*)\)")
_OFFSET = re.compile(r"^([A-Za-z_]\w*)\s*([+-])\s*(\d+)$")
_NAME = re.compile(r"^[A-Za-z_]\w*$")

ROLES = {"in", "inout", "consumed", "out", "work", "result", "count", "dim", "int",
         "real", "unused", "unused_int", "int_array"}
ARRAYS = ("in", "inout", "consumed", "int_array")


class Arg:
    """One argument of an export."""

    __slots__ = ("pos", "name", "role", "shape", "choices", "default", "symbol", "back")

    def __init__(self, pos, token):
        self.pos = pos
        self.back = None
        self.symbol = None
        if ">" in token:
            token, self.back = token.split(">")
        if ":dim=" in token:
            token, self.symbol = token.split("=")
        m = _ARG.match(token)
        if not m:
            raise SyntaxError(f"bad argument token {token!r}")
        self.name, self.role, shape, choices, default = m.groups()
        if self.role not in ROLES:
            raise SyntaxError(f"unknown role {self.role!r} in {token!r}")
        if self.role == "dim" and self.symbol is None:
            self.symbol = self.name
        self.shape = None if shape is None else tuple(
            s.strip() for s in shape.split(",") if s.strip())
        self.choices = None if choices is None else tuple(int(c) for c in choices.split(","))
        self.default = None if default is None else float(default)

    @property
    def is_int(self):
        """Does the entry point truncate this argument to an integer?"""
        return self.role in ("dim", "int", "unused_int", "int_array")

    @property
    def user(self):
        """Is this argument supplied by the caller of the wrapper?"""
        return self.role in ARRAYS + ("int", "real")

    @property
    def returned(self):
        return self.role in ("inout", "out", "result", "count") or self.back is not None


class Export:
    """One export: its parsed row and the checked wrapper made from it."""

    def __init__(self, name, row):
        self.name = name
        body, _, defaults = row.partition(";")
        body, _, limits = body.partition("|")
        self.args = [Arg(i + 1, tok) for i, tok in enumerate(body.split())]
        self.limits = [(f, [a.strip() for a in params.split(",")])
                       for f, params in _LIMIT.findall(limits)]
        for f, _ in self.limits:
            if f not in _LIMITS:
                raise SyntaxError(f"{name}: unknown limit {f!r}")
        self.defaults = [tuple(s.split("=", 1)) for s in defaults.split()]
        self.nargs = len(self.args)
        self.int_positions = tuple(a.pos for a in self.args if a.is_int)
        self.outputs = [a for a in self.args if a.returned]
        names = [a.back or a.name for a in self.outputs]
        self._tuple = namedtuple(f"{name}_result", names) if len(names) > 1 else None
        self.dims = []
        for a in self.args:
            for s in a.shape or ():
                for sym in re.findall(r"[A-Za-z_]\w*", s):
                    if sym not in self.dims:
                        self.dims.append(sym)
            if a.role == "dim" and a.symbol not in self.dims:
                self.dims.append(a.symbol)
        self.__signature__ = self._signature()
        self.__doc__ = self._doc()
        self.__name__ = name
        self._fn = {}

    # The wrapper's signature: the caller's arguments in export order, then the
    # dimensions as keyword-only overrides.
    def _signature(self):
        params, seen_default, kwonly = [], False, False
        for a in self.args:
            if not a.user:
                continue
            if a.default is not None:
                seen_default = True
                default = int(a.default) if a.role == "int" else a.default
            else:
                default = inspect.Parameter.empty
                kwonly = kwonly or seen_default
            kind = (inspect.Parameter.KEYWORD_ONLY if kwonly
                    else inspect.Parameter.POSITIONAL_OR_KEYWORD)
            params.append(inspect.Parameter(a.name, kind, default=default))
        for sym in self.dims:
            if keyword.iskeyword(sym) or any(p.name == sym for p in params):
                continue
            params.append(inspect.Parameter(sym, inspect.Parameter.KEYWORD_ONLY, default=None))
        return inspect.Signature(params)

    def _doc(self):
        lines = [f"Checked call of the export {self.name} ({self.nargs} arguments).", "",
                 "Arguments, in the export's order:"]
        for a in self.args:
            shape = f"({', '.join(a.shape)})" if a.shape is not None else ""
            extra = f" one of {set(a.choices)}" if a.choices else ""
            lines.append(f"  {a.pos:2d} {a.name} {a.role}{shape}{extra}")
        if self.limits:
            lines.append("Limits: " + ", ".join(f"{f}({', '.join(p)})" for f, p in self.limits))
        return "\n".join(lines)

    def __repr__(self):
        return f"<tavkit export {self.name}{self.__signature__}>"

    # -------------------------------------------------------------------- calling

    @property
    def available(self):
        return self.name in exports()

    def _function(self):
        lib = _loader.load()
        cached = self._fn.get(id(lib))
        if cached is not None:
            return cached
        try:
            fn = getattr(lib, self.name)
        except AttributeError:
            raise MissingExportError(
                f"{self.name} is not exported by the loaded library "
                f"{_loader.find_library()}; rebuild it from a source that has it"
            ) from None
        fn.restype = ctypes.c_int
        fn.argtypes = [ctypes.c_void_p] * self.nargs
        self._fn[id(lib)] = fn
        return fn

    def __call__(self, *args, overwrite=(), **kwargs):
        """Call the export. ``overwrite`` names ``inout`` or ``consumed`` arrays that the
        export may rewrite in place instead of in a copy (a tableau the caller built for
        this call alone): the returned array is then the caller's own."""
        fn = self._function()
        in_place = self._in_place(overwrite)
        values, dims = self._check(args, kwargs)
        return self._call(fn, values, dims, in_place)

    def _in_place(self, overwrite):
        names = (overwrite,) if isinstance(overwrite, str) else tuple(overwrite)
        roles = {a.name: a.role for a in self.args}
        for name in names:
            if roles.get(name) not in ("inout", "consumed"):
                raise ValueError(f"{self.name}: 'overwrite' names {name!r}, which is not "
                                 "an array the export rewrites")
        return frozenset(names)

    def _check(self, args, kwargs):
        """The checked inputs of one call: (values by name, dimensions)."""
        try:
            bound = self.__signature__.bind(*args, **kwargs)
        except TypeError as exc:
            raise TypeError(f"{self.name}: {exc}") from None
        bound.apply_defaults()
        given = bound.arguments
        dims = {}
        values = {}
        for sym in self.dims:
            if sym in given and given[sym] is not None and not any(
                    a.name == sym and a.user for a in self.args):
                dims[sym] = self._integer(sym, given[sym])
        for a in self.args:
            if a.role in ARRAYS:
                values[a.name] = self._array(a, given[a.name], dims)
            elif a.role == "int":
                v = self._integer(a.name, given[a.name])
                if a.choices and v not in a.choices:
                    raise ValueError(f"{self.name}: '{a.name}' must be one of "
                                     f"{', '.join(map(str, a.choices))}, got {v}")
                values[a.name] = v
            elif a.role == "real":
                values[a.name] = self._real(a.name, given[a.name])
        for sym, expr in self.defaults:
            if sym not in dims:
                dims[sym] = self._integer(sym, _evaluate(expr, dims, values))
        for sym in self.dims:
            if sym not in dims:
                raise TypeError(f"{self.name}: dimension '{sym}' cannot be read off the "
                                f"inputs; pass {sym}=...")
            if not 0 <= dims[sym] <= INT32_MAX:
                raise ValueError(f"{self.name}: dimension {sym} = {dims[sym]} is outside "
                                 f"0..{INT32_MAX}")
        for a in self.args:
            if a.role in ARRAYS and a.shape is not None:
                want = self._shape(a, dims)
                if values[a.name].shape != want:
                    raise ValueError(f"{self.name}: '{a.name}' must have shape "
                                     f"{_show(a.shape, want)}, got {values[a.name].shape}")
            if a.role == "int_array" and values[a.name].size:
                first = float(values[a.name].reshape(-1)[0])
                if not (math.isfinite(first) and -INT32_MAX - 1 <= math.trunc(first)
                        <= INT32_MAX):
                    raise ValueError(f"{self.name}: element 0 of '{a.name}' is read as an "
                                     f"integer and must lie in the 32-bit range, got {first!r}")
        env = dict(dims)
        env.update(values)
        for f, params in self.limits:
            _LIMITS[f](self.name, env, *params)
        self._check_sizes(values, dims)
        return values, dims

    def bind(self, **fixed):
        """A lean caller of this export for the calls of one fit.

        ``fixed`` names the arguments (and dimensions) that stay the same over the
        fit, arguments with a default not named keep it; the returned function takes
        the other arguments of the caller, in the export's order, and returns what the checked wrapper returns, bit for bit. The
        first call is checked in full, as the wrapper checks it; later calls only make
        sure that each array it is given has the dtype, layout and shape of the first
        call's, and re-run the limits that read one of them, so a fit pays the checks
        of the group table once instead of at every evaluation.
        """
        for name in fixed:
            if not any(a.name == name and a.user for a in self.args) and \
                    name not in self.dims:
                raise TypeError(f"{self.name}: bind() got an unexpected argument {name!r}")
        varying = [a for a in self.args
                   if a.user and a.name not in fixed and a.default is None]
        return _Bound(self, dict(fixed), varying)

    def _check_sizes(self, values, dims):
        """Refuse an array beyond 32-bit offsets, and calls whose allocations (from the
        shapes, before any is made) exceed the memory budget."""
        total, largest = 0, None
        for a in self.args:
            if a.role in ARRAYS:
                shape, copied = values[a.name].shape, a.role != "in" or \
                    not values[a.name].flags.aligned
            elif a.role in ("out", "work"):
                shape, copied = self._shape(a, dims), True
            else:
                total += 8
                continue
            size = math.prod(shape)
            if size > INT32_MAX:
                raise ValueError(f"{self.name}: '{a.name}' would hold {size} elements "
                                 f"{_tuple(shape)}, more than {INT32_MAX}, beyond the "
                                 "library's 32-bit offsets")
            if copied:
                total += 8 * max(size, 1)
                if largest is None or size > largest[1]:
                    largest = (a.name, size, shape)
        if total > _budget[0]:
            name, _, shape = largest
            raise ValueError(f"{self.name}: this call would allocate {total} bytes (the "
                             f"largest, '{name}', has shape {_tuple(shape)}), more than "
                             f"the memory budget of {_budget[0]} bytes; raise it with "
                             "tavkit.lib.set_memory_budget or TAVKIT_MEMORY_BUDGET")

    def _call(self, fn, values, dims, in_place=frozenset()):
        buffers, views = [], {}
        for a in self.args:
            if a.role in ARRAYS:
                v = values[a.name]
                own = a.name in in_place and v.flags.writeable
                if (a.role != "in" and not own) or not v.flags.aligned:
                    # The copy is aligned: the library loads whole doubles.
                    v = v.copy()
                views[a.name] = v
                buf = v if v.size else np.zeros(1)
            elif a.role in ("out", "work"):
                shape = self._shape(a, dims)
                size = math.prod(shape)
                buf = np.zeros(max(size, 1))
                views[a.name] = buf[:size].reshape(shape)
            elif a.role in ("dim",):
                buf = np.array([float(dims[a.symbol])])
            elif a.role in ("int", "real"):
                buf = np.array([float(values[a.name])])
            else:  # result, count, unused, unused_int
                buf = np.zeros(1)
            views.setdefault(a.name, buf)
            buffers.append(buf)
        rc = fn(*[b.ctypes.data for b in buffers])
        if rc != 0:
            raise RuntimeError(f"{self.name} returned {rc}")
        return self._outputs(views)

    def _outputs(self, views):
        """What a call returns, from the arrays passed to the export by name."""
        out = []
        for a in self.outputs:
            v = views[a.name]
            if a.role == "result":
                out.append(float(v[0]))
            elif a.role == "count" or a.back is not None:
                out.append(int(v[0]))
            elif a.shape == ():
                out.append(float(v.reshape(-1)[0]))
            else:
                out.append(v)
        if self._tuple is None:
            return out[0] if out else None
        return self._tuple(*out)

    # ---------------------------------------------------------------- conversions

    def _shape(self, a, dims):
        return tuple(int(_evaluate(s, dims, {})) for s in a.shape)

    def _array(self, a, v, dims):
        if a.shape == () and isinstance(v, (int, float, np.floating, np.integer)) \
                and not isinstance(v, bool):
            return np.array([_as_double(self.name, a.name, v)]).reshape(())
        if not isinstance(v, np.ndarray):
            raise TypeError(f"{self.name}: '{a.name}' must be a numpy array of float64, "
                            f"got {type(v).__name__}")
        if v.dtype != np.float64:
            raise TypeError(f"{self.name}: '{a.name}' must have dtype float64, got {v.dtype}")
        if not v.flags.c_contiguous:
            raise TypeError(f"{self.name}: '{a.name}' must be C-contiguous "
                            "(use numpy.ascontiguousarray)")
        if a.shape is None:
            return v
        if v.ndim != len(a.shape):
            raise ValueError(f"{self.name}: '{a.name}' must have shape "
                             f"{_tuple(a.shape) if a.shape else '()'}, got {v.shape}")
        for s, actual in zip(a.shape, v.shape):
            sym, off = _solvable(s)
            if sym is None:
                continue
            value = actual - off
            if sym not in dims:
                if value < 0:
                    raise ValueError(f"{self.name}: '{a.name}' must have shape "
                                     f"{_tuple(a.shape)}, got {v.shape}")
                dims[sym] = value
        return v

    def _integer(self, name, v):
        if isinstance(v, bool) or not isinstance(v, (int, np.integer, float, np.floating)):
            raise TypeError(f"{self.name}: '{name}' must be an integer, got "
                            f"{type(v).__name__}")
        if isinstance(v, (float, np.floating)):
            if not float(v).is_integer():
                raise TypeError(f"{self.name}: '{name}' must be an integer, got {v!r}")
        v = int(v)
        if not -INT32_MAX - 1 <= v <= INT32_MAX:
            raise ValueError(f"{self.name}: '{name}' = {v} does not fit a 32-bit integer")
        return v

    def _real(self, name, v):
        if isinstance(v, bool) or not isinstance(v, (int, np.integer, float, np.floating)):
            raise TypeError(f"{self.name}: '{name}' must be a real number, got "
                            f"{type(v).__name__}")
        v = _as_double(self.name, name, v)
        if not math.isfinite(v):
            raise ValueError(f"{self.name}: '{name}' must be finite, got {v!r}")
        return v


def _as_double(export, name, v):
    """A Python or numpy number as a float; a ValueError when it is beyond the double
    range (a huge int)."""
    try:
        return float(v)
    except OverflowError:
        digits = len(str(abs(int(v))))
        raise ValueError(f"{export}: '{name}' is an integer of {digits} digits, beyond "
                         "the range of a double") from None


class _Bound:
    """The lean caller that :meth:`Export.bind` returns. The first call is the checked
    one; it leaves a plan: the addresses of the fixed inputs and scalars, the sizes of
    the outputs and work arrays. Later calls allocate the outputs, copy what the
    export rewrites and call the symbol."""

    def __init__(self, export, fixed, varying):
        self.export, self.fixed, self.varying = export, fixed, varying
        self._plan = None

    def __repr__(self):
        return (f"<lean {self.export.name}({', '.join(a.name for a in self.varying)}), "
                f"fixed {', '.join(self.fixed) or 'nothing'}>")

    def __call__(self, *args):
        ex = self.export
        if len(args) != len(self.varying):
            raise TypeError(f"{ex.name}: the bound call takes "
                            f"({', '.join(a.name for a in self.varying)})")
        if self._plan is None:
            kwargs = dict(self.fixed)
            kwargs.update((a.name, v) for a, v in zip(self.varying, args))
            values, dims = ex._check((), kwargs)
            fn = ex._function()
            self._plan = self._make_plan(fn, values, dims)
            return ex._call(fn, values, dims)
        fn, template, slots, fresh, recheck, env = self._plan
        ptrs = list(template)
        views = {}
        held = []
        for v, (a, pos, want) in zip(args, slots):
            if want is None:  # an int or a real
                v = ex._integer(a.name, v) if a.role == "int" else ex._real(a.name, v)
                if a.choices and v not in a.choices:
                    raise ValueError(f"{ex.name}: '{a.name}' must be one of "
                                     f"{', '.join(map(str, a.choices))}, got {v}")
                buf = np.array([float(v)])
            else:
                if not (type(v) is np.ndarray and v.dtype == np.float64
                        and v.flags.c_contiguous and v.shape == want):
                    v = self._conform(a, v, want)
                if a.role != "in" or not v.flags.aligned:
                    v = v.copy()
                views[a.name] = v
                buf = v if v.size else np.zeros(1)
                if recheck:
                    env[a.name] = v
            held.append(buf)
            ptrs[pos] = buf.ctypes.data
        for name, pos, shape, size, source in fresh:
            if source is None:
                buf = np.zeros(max(size, 1))
                views[name] = buf[:size].reshape(shape)
            else:  # a fixed array the export rewrites: a copy per call
                v = source.copy()
                views[name] = v
                buf = v if v.size else np.zeros(1)
            held.append(buf)
            ptrs[pos] = buf.ctypes.data
        for f, params in recheck:
            _LIMITS[f](ex.name, env, *params)
        rc = fn(*ptrs)
        del held
        if rc != 0:
            raise RuntimeError(f"{ex.name} returned {rc}")
        return ex._outputs(views)

    def _conform(self, a, v, want):
        """A varying argument that is not what the first call fixed: a number for a 0-d
        argument is taken as the checked wrapper takes it, anything else refused."""
        ex = self.export
        if want == () and isinstance(v, (int, float, np.floating, np.integer)) \
                and not isinstance(v, bool):
            return np.array([_as_double(ex.name, a.name, v)]).reshape(())
        v = ex._array(a, v, {})
        raise ValueError(f"{ex.name}: '{a.name}' must keep the shape {want} of the first "
                         f"bound call, got {v.shape}")

    def _make_plan(self, fn, values, dims):
        ex = self.export
        varying = {a.name for a in self.varying}
        # Addresses in the template stay valid: the plan holds the arrays they point to.
        self._held = []
        template, slots, fresh = [], [], []
        for a in ex.args:
            pos = a.pos - 1
            template.append(None)
            if a.name in varying:
                slots.append((a, pos, values[a.name].shape if a.role in ARRAYS else None))
            elif a.role in ARRAYS:
                v = values[a.name]
                if a.role != "in":
                    fresh.append((a.name, pos, v.shape, v.size, v))
                    continue
                if not v.flags.aligned:
                    v = v.copy()
                buf = v if v.size else np.zeros(1)
                self._held.append(buf)
                template[pos] = buf.ctypes.data
            elif a.role in ("out", "work"):
                shape = ex._shape(a, dims)
                fresh.append((a.name, pos, shape, math.prod(shape), None))
            elif a.role in ("dim", "int", "real"):
                value = dims[a.symbol] if a.role == "dim" else values[a.name]
                buf = np.array([float(value)])
                if a.back is not None:  # written back by the entry point
                    fresh.append((a.name, pos, (1,), 1, buf))
                    continue
                self._held.append(buf)
                template[pos] = buf.ctypes.data
            else:  # result, count, unused, unused_int: a slot the entry point may write
                fresh.append((a.name, pos, (1,), 1, None))
        # Limits that read a varying argument are checked again at every call.
        recheck = [(f, p) for f, p in ex.limits if any(x in varying for x in p)]
        env = dict(dims)
        env.update(values)
        return fn, template, slots, fresh, recheck, env


def _solvable(entry):
    """(symbol, offset) when a shape entry determines a symbol, else (None, 0)."""
    if _NAME.match(entry):
        return entry, 0
    m = _OFFSET.match(entry)
    if m:
        return m.group(1), int(m.group(3)) * (1 if m.group(2) == "+" else -1)
    return None, 0


def _tuple(items):
    items = [str(i) for i in items]
    return f"({items[0]},)" if len(items) == 1 else f"({', '.join(items)})"


def _show(entries, values):
    names, vals = _tuple(entries), _tuple(values)
    return vals if names == vals else f"{names} = {vals}"


def _evaluate(expr, dims, values):
    if expr.lstrip("-").isdigit():
        return int(expr)
    # A default slot count stays in the 32-bit range; the slots check reports a group
    # that needs more, after the group table itself has been checked.
    ns = {"needed_slots": lambda g, b: min(needed_slots(g, b), INT32_MAX)}
    ns.update(values)
    ns.update(dims)
    return eval(expr, {"__builtins__": {}}, ns)  # noqa: S307 - expressions of our own table


# ----------------------------------------------------------------------------- limits

def _groups(name, env, arg, n):
    g, n = env[arg], env[n]
    if g.size == 0:
        return
    if not np.all(np.isfinite(g)):
        raise ValueError(f"{name}: '{arg}' must be finite")
    t = np.trunc(g)
    first, last = t[:, 0], t[:, 1]
    bad = np.flatnonzero((first < 1) | (last < first) | (last > n))
    if bad.size:
        r = bad[0]
        raise ValueError(f"{name}: row {r + 1} of '{arg}' is ({g[r, 0]:g}, {g[r, 1]:g}); "
                         f"each row needs 1 <= first <= last <= n = {n}")


def _pair_groups(name, env, arg, n):
    _groups(name, {arg: env[arg][:, :2] if env[arg].size else env[arg], "n": env[n]},
            arg, "n")


def _subset_groups(name, env, arg, n):
    _pair_groups(name, env, arg, n)
    g = env[arg]
    if g.size == 0:
        return
    if not np.all(np.isfinite(g)):
        raise ValueError(f"{name}: '{arg}' must be finite")
    t = np.trunc(g)
    size = t[:, 1] - t[:, 0] + 1
    bad = np.flatnonzero((t[:, 2] < 0) | (t[:, 2] > size))
    if bad.size:
        r = bad[0]
        raise ValueError(f"{name}: row {r + 1} of '{arg}' has z = {g[r, 2]:g} for a group "
                         f"of {int(size[r])}; z must lie in 0..T")


def _binom_table(name, env, arg, groups):
    b, g = env[arg], env[groups]
    if g.size == 0:
        return
    t = np.trunc(g)
    tmax = int(np.max(t[:, 1] - t[:, 0] + 1))
    zmax = int(np.max(t[:, 2]))
    rows, cols = b.shape
    if rows < zmax + 1 or cols < tmax + 1:
        raise ValueError(f"{name}: '{arg}' must have at least z+1 = {zmax + 1} rows and "
                         f"T+1 = {tmax + 1} columns for these groups, got {b.shape}")
    ref = _binomial_table(zmax, tmax)
    used = np.trunc(b[:zmax + 1, :tmax + 1])
    r, c = np.indices(ref.shape)
    wrong = np.flatnonzero(((used != ref) & (r <= c)).ravel())
    if wrong.size:
        i, j = np.unravel_index(wrong[0], ref.shape)
        raise ValueError(f"{name}: '{arg}'[{i}][{j}] must be ({j} choose {i}) = "
                         f"{int(ref[i, j])}, got {b[i, j]:g}")


def _slots(name, env, m, groups, binom):
    need = needed_slots(env[groups], env[binom])
    if need > INT32_MAX:
        raise ValueError(f"{name}: a group of '{groups}' needs more than {INT32_MAX} "
                         "subsets, beyond a 32-bit count")
    if env[m] < need:
        raise ValueError(f"{name}: {m} = {env[m]} slots are fewer than the {need} subsets "
                         "the largest group needs")


def _at_least(name, env, sym, bound):
    if env[sym] < int(bound):
        raise ValueError(f"{name}: {sym} must be at least {bound}, got {env[sym]}")


def _at_most(name, env, sym, bound):
    limit = env[bound] if bound in env else int(bound)
    if env[sym] > limit:
        what = f"{bound} = {limit}" if bound in env else bound
        raise ValueError(f"{name}: {sym} must be at most {what}, got {env[sym]}")


def _column(name, env, j, ncols):
    if not 1 <= env[j] <= env[ncols]:
        raise ValueError(f"{name}: column {j} = {env[j]} must lie in 1..ncols = {env[ncols]}")


def _elementwise(test, what):
    def check(name, env, arg):
        v = env[arg]
        bad = ~test(v)
        i = np.flatnonzero(bad.ravel())
        if i.size:
            raise ValueError(f"{name}: '{arg}' must be {what}; element {i[0]} is "
                             f"{v.ravel()[i[0]]!r}")
    return check


def _within(name, env, arg, lo, hi):
    _elementwise(lambda v: (v >= float(lo)) & (v <= float(hi)),
                 f"within [{lo}, {hi}]")(name, env, arg)


def _ascending(name, env, arg):
    v = env[arg]
    if v.size > 1 and not np.all(v[1:] >= v[:-1]):
        i = int(np.flatnonzero(~(v[1:] >= v[:-1]))[0])
        raise ValueError(f"{name}: '{arg}' must be sorted ascending; element {i + 1} "
                         f"({v[i + 1]!r}) is below element {i} ({v[i]!r})")


_LIMITS = {
    "groups": _groups,
    "pair_groups": _pair_groups,
    "subset_groups": _subset_groups,
    "binom_table": _binom_table,
    "slots": _slots,
    "at_least": _at_least,
    "at_most": _at_most,
    "column": _column,
    "within": _within,
    "ascending": _ascending,
    "positive": _elementwise(lambda v: v > 0, "positive"),
    "nonzero": _elementwise(lambda v: v != 0, "non-zero"),
    "nonnegative": _elementwise(lambda v: v >= 0, "non-negative"),
    "finite": _elementwise(np.isfinite, "finite"),
}


# ---------------------------------------------------------------------------- helpers

def binomial_table(zmax, tmax):
    """The table binom[r][c] = (c choose r), r = 0..zmax, c = 0..tmax, as float64 (the
    nearest double; inf for a count beyond the double range, which no walk over a group
    whose subsets fit a 32-bit count reads)."""
    return _binomial_table(int(zmax), int(tmax)).copy()


@lru_cache(maxsize=8)
def _binomial_table(zmax, tmax):
    b = np.zeros((zmax + 1, tmax + 1))
    col = [1]  # (c choose r) for r = 0..min(c, zmax), exact, by Pascal's rule
    b[0, :] = 1.0
    for c in range(1, tmax + 1):
        col = [1] + [col[r - 1] + (col[r] if r < len(col) else 0)
                     for r in range(1, min(c, zmax) + 1)]
        b[1:len(col), c] = [_double_or_inf(v) for v in col[1:]]
    b.flags.writeable = False
    return b


def _double_or_inf(v):
    try:
        return float(v)
    except OverflowError:
        return math.inf


def needed_slots(grouptab, binom=None):
    """The largest (T choose z) over the rows (first, last, z) of a group table, at most
    2**31 (more than any 32-bit count). Rows that are not a valid group are left out: the
    checks of the group table, which run after this count, reject them."""
    g = np.trunc(np.asarray(grouptab, dtype=float))
    if g.size == 0:
        return 1
    first, last, z = g[:, 0], g[:, 1], g[:, 2]
    with np.errstate(invalid="ignore"):
        valid = (np.isfinite(first) & np.isfinite(last) & np.isfinite(z) & (1 <= first)
                 & (first <= last) & (last <= INT32_MAX) & (0 <= z) & (z <= last - first + 1))
    # Groups share few (T, z) pairs: each distinct pair is counted once.
    span = 2**32
    key = np.unique((last - first + 1)[valid].astype(np.int64) * span
                    + z[valid].astype(np.int64))
    return max([_comb_capped(int(t), int(c)) for t, c in zip(key // span, key % span)] + [1])


def _comb_capped(t, z, cap=INT32_MAX + 1):
    """min((t choose z), cap) in at most a few dozen steps once the count is large."""
    z = min(z, t - z)
    c = 1
    for i in range(z):
        c = c * (t - i) // (i + 1)
        if c >= cap:
            return cap
    return c


# ------------------------------------------------------------------------- the table

TABLE = {name: Export(name, row) for name, row in sorted(EXPORTS.items())}


def export(name):
    """The wrapper of one export."""
    return TABLE[name]


@lru_cache(maxsize=None)
def _present(path):
    lib = _loader.load()
    out = set()
    for name in TABLE:
        try:
            getattr(lib, name)
        except AttributeError:
            continue
        out.add(name)
    return frozenset(out)


def exports():
    """Names of the table's exports that the loaded library provides."""
    return _present(str(_loader.find_library()))


def available(*names):
    """Does the loaded library provide every one of these exports? False if none loads."""
    try:
        have = exports()
    except _loader.LibraryNotFoundError:
        return False
    return all(n in have for n in names)


globals().update(TABLE)
__all__ += sorted(TABLE)
