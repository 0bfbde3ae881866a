"""The binding against the header, the export table of the frame and the library's
dynamic symbols; and the checks every wrapper makes before it calls an export."""
import re
import shutil
import subprocess

import numpy as np
import pytest

from conftest import REPO
from tavkit import _loader, _table, lib

HEADER = REPO / "include" / "tavkit1.h"
EXPORTS_DEF = REPO / "src" / "frame" / "exports.def"


def header_exports():
    text = re.sub(r"/\*.*?\*/", "", HEADER.read_text(), flags=re.S)
    out = {}
    for name, params in re.findall(r"\bint\s+(tav\w+)\s*\(([^)]*)\)\s*;", text):
        out[name] = len([p for p in params.split(",") if p.strip()])
    return out


def header_parameter_names():
    text = re.sub(r"/\*.*?\*/", "", HEADER.read_text(), flags=re.S)
    return {name: [p.split("*")[-1].strip() for p in params.split(",") if p.strip()]
            for name, params in re.findall(r"\bint\s+(tav\w+)\s*\(([^)]*)\)\s*;", text)}


def frame_rows():
    """name -> (argument count, integer positions, writes) from the frame's table."""
    text = re.sub(r"//[^\n]*", "", EXPORTS_DEF.read_text())
    out = {}
    for start in [m.end() for m in re.finditer(r"\bTAV_EXPORT\(", text)]:
        depth, i = 1, start
        while depth:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        parts, depth, cur = [], 0, ""
        for ch in text[start:i - 1]:
            if ch == "," and depth == 0:
                parts.append(cur.strip())
                cur = ""
                continue
            depth += {"(": 1, ")": -1}.get(ch, 0)
            cur += ch
        parts.append(cur.strip())
        name, nargs, ints, writes = parts[0], int(parts[1]), parts[2], parts[3]
        ints = tuple(int(p) for p in re.findall(r"\d+", ints))
        writes = {int(p): kind for kind, p in re.findall(r"(\w+)\((\d+)\)", writes)}
        out[name] = (nargs, ints, writes)
    return out


def symbols():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    res = subprocess.run([nm, "-D", "--defined-only", str(_loader.find_library())],
                         capture_output=True, text=True, check=True)
    return {line.split()[-1] for line in res.stdout.splitlines()
            if len(line.split()) >= 3 and line.split()[1] in "TtWi"}


def test_symbols_header_frame_and_argument_table_name_the_same_exports():
    syms = symbols()
    assert set(header_exports()) == syms, "header and library symbols differ"
    assert set(frame_rows()) == syms, "frame table and library symbols differ"
    assert set(lib.TABLE) == syms, "argument table and library symbols differ"
    assert set(lib.exports()) == syms


def test_argument_table_agrees_with_header_and_frame_on_every_export():
    head, rows = header_exports(), frame_rows()
    head_names = header_parameter_names()
    assert set(lib.TABLE) == set(head) == set(rows)
    for name in sorted(lib.TABLE):
        ex = lib.TABLE[name]
        assert ex.nargs == head[name], f"{name}: {ex.nargs} arguments, header has {head[name]}"
        nargs, ints, writes = rows[name]
        assert ex.nargs == nargs, name
        assert ex.int_positions == ints, f"{name}: integer positions {ex.int_positions} vs {ints}"
        for a in ex.args:
            kind = writes.get(a.pos)
            if a.role == "result":
                assert kind == "result", f"{name} argument {a.pos}"
            if a.role == "count":
                assert kind == "int_result", f"{name} argument {a.pos}"
            if a.back is not None:
                assert kind == "int_back", f"{name} argument {a.pos}"
            if kind in ("result", "int_result"):
                assert a.role in ("result", "count"), f"{name} argument {a.pos}"
        assert [a.name for a in ex.args] == head_names[name], f"{name}: parameter names"


def test_argument_names_are_distinct_within_each_export():
    for ex in lib.TABLE.values():
        names = [a.name for a in ex.args]
        assert len(set(names)) == len(names), ex.name


def test_the_table_file_reads_entries_continuations_and_comments():
    text = ("# a comment\n\ntavone  y:in(n) n:dim\n   value:result\n"
            "# tavnot  x:in(n)\ntavtwo  x:in(n) n:dim | at_least(n,2)\n")
    assert _table.parse(text) == {"tavone": "y:in(n) n:dim value:result",
                                  "tavtwo": "x:in(n) n:dim | at_least(n,2)"}
    with pytest.raises(SyntaxError, match="t.txt:2: tavone is listed twice"):
        _table.parse("tavone y:in(n)\ntavone y:in(n)\n", "t.txt")
    with pytest.raises(SyntaxError, match="continuation line before any entry"):
        _table.parse("  y:in(n)\n")
    # The binding reads the installed copy when there is one, else the source tree's.
    assert _table.EXPORTS == _table.parse(
        (REPO / "include" / _table.TABLE_FILE).read_text())


def test_missing_export_raises_a_clear_error():
    ghost = lib.Export("tavnothere", "y:in(n) n:dim value:result")
    with pytest.raises(lib.MissingExportError, match="tavnothere is not exported"):
        ghost(np.ones(3))


def test_library_not_found_names_where_it_looked(monkeypatch, tmp_path):
    monkeypatch.setenv("TAVKIT_LIBRARY", str(tmp_path / "nothing.so"))
    with pytest.raises(_loader.LibraryNotFoundError, match="does not name a file"):
        _loader.find_library()
    assert lib.available("tavcen") is False


# Bad calls, each with the error it must raise before the export is called.
V3, V2 = np.ones(3), np.ones(2)
GROUPS = np.array([[1.0, 2.0], [3.0, 3.0]])
BAD_CALLS = [
    ("tavcen", (V3, V2, 1), {}, ValueError, r"'xb' must have shape \(n,\) = \(3,\)"),
    ("tavcen", (V3.astype(np.float32), V3, 1), {}, TypeError, "dtype float64"),
    ("tavcen", ([1.0, 2.0], V2, 1), {}, TypeError, "numpy array"),
    ("tavcen", (np.ones((3, 2))[:, 0], V3, 1), {}, TypeError, "C-contiguous"),
    ("tavcen", (V3, V3, 3), {}, ValueError, "'loss' must be one of 1, 2"),
    ("tavcen", (V3, V3, 1.5), {}, TypeError, "'loss' must be an integer"),
    ("tavcen", (V3, V3), {}, TypeError, "missing a required argument: 'loss'"),
    ("tavcen", (V3, V3, 1), {"n": 4}, ValueError, r"'y' must have shape \(n,\) = \(4,\)"),
    ("tavdcen", (V3, V3, np.ones(3), 1), {}, ValueError, r"'x' must have shape \(n, k\)"),
    ("tavdcen", (V3, V3, np.ones((2, 2)), 1), {}, ValueError, r"\(n, k\) = \(3, 2\)"),
    ("tavpt", (V3, V3, np.array([[1.0, 4.0]]), 1), {}, ValueError,
     r"row 1 of 'groups' is \(1, 4\); each row needs 1 <= first <= last <= n = 3"),
    ("tavpt", (V3, V3, np.array([[2.0, 1.0]]), 1), {}, ValueError, "row 1 of 'groups'"),
    ("tavpt", (V3, V3, np.array([[0.5, 2.0]]), 1), {}, ValueError, "row 1 of 'groups'"),
    ("tavdpt", (V3, V3, np.ones((3, 1)), np.array([[1.0, 2.0], [2.0, np.nan]]), 1), {},
     ValueError, "'groups' must be finite"),
    ("tavddpt1", (V3, V3, np.ones((3, 1)), np.ones((2, 3)), 1), {}, ValueError,
     r"'groups' must have shape \(ngroups, 2\)"),
    ("tavcalv", (V3, V3, np.ones((3, 1)), GROUPS, 4), {}, ValueError, "one of 1, 2, 3"),
    ("tavdtobi", (V3, V3, np.ones((3, 1)), V3, 3, float("nan")), {}, ValueError,
     "'h' must be finite"),
    ("tavpt1", (V3, V3, GROUPS, 3, "1"), {}, TypeError, "'h' must be a real number"),
    ("tavvvvv", (V3, V3, np.ones((3, 1)), GROUPS, 2), {}, ValueError, "one of 1"),
    ("tavladth", (np.ones(0), np.zeros((3, 2)), np.ones(0)), {}, ValueError,
     "M must be at least 1"),
    ("tavladth", (np.ones(4), np.zeros((2, 6)), np.ones(4)), {}, ValueError,
     "N must be at least 1"),
    ("tavladth", (np.ones(4), np.zeros((3, 5)), np.ones(4)), {}, ValueError,
     r"'A' must have shape \(N\+2, M\+2\) = \(3, 6\)"),
    ("tavladth", (np.ones(4), np.zeros((3, 6)), np.full(4, 1.5)), {}, ValueError,
     r"'t' must be within \[0, 1\]"),
    ("tavladth", (np.array([1.0, np.inf, 0, 0]), np.zeros((3, 6)), np.ones(4)), {},
     ValueError, "'b' must be finite"),
    ("tavcz4", (np.ones((4, 1)), np.ones(4), np.array([[1.0, 4.0, 2.0]]), np.ones(4),
                lib.binomial_table(1, 4)), {}, ValueError, "at least z\\+1 = 3 rows"),
    ("tavcz4", (np.ones((4, 1)), np.ones(4), np.array([[1.0, 4.0, 2.0]]), np.ones(4),
                lib.binomial_table(2, 3)), {}, ValueError, "T\\+1 = 5 columns"),
    ("tavcz4", (np.ones((4, 1)), np.ones(4), np.array([[1.0, 4.0, 2.0]]), np.ones(4),
                lib.binomial_table(2, 4) * 0.5), {}, ValueError,
     r"'binom'\[0\]\[0\] must be \(0 choose 0\) = 1, got 0.5"),
    ("tavcz4", (np.ones((4, 1)), np.ones(4), np.array([[1.0, 4.0, 2.0]]), np.ones(4),
                lib.binomial_table(2, 4)), {"M": 5}, ValueError, "fewer than the 6 subsets"),
    ("tavcz5", (np.ones((4, 1)), np.ones(4), np.array([[1.0, 4.0, 5.0]]), np.ones(4),
                lib.binomial_table(5, 4)), {}, ValueError, "z must lie in 0..T"),
    ("tavcz1p", (np.ones((4, 1)), np.ones(4), np.array([[3.0, 5.0, 1.0]]), np.ones(4)), {},
     ValueError, "row 1 of 'grouptab'"),
    ("tavcz2", (np.ones(4), np.array([[1.0, 4.0, 2.0]]), np.ones(4), lib.binomial_table(2, 4)),
     {"loglik": "zero"}, TypeError, "'loglik' must be a numpy array"),
    ("tavcz1", (np.array([[2.0, 4.0, 1.0]]), lib.binomial_table(1, 3), np.ones(3)), {},
     ValueError, "row 1 of 'grouptab'"),
    ("tavcz1", (np.array([[1.0, 3.0, 1.0]]), lib.binomial_table(0, 3), np.ones(4)), {},
     ValueError, "'binom' must have at least z\\+1 = 2 rows and T\\+1 = 4 columns"),
    # Element 0 of an array at an integer position is converted to an integer on entry.
    ("tavcz1", (np.array([[1.0, 3.0, 1.0]]), lib.binomial_table(1, 3),
                np.array([np.nan, 1.0, 2.0, 3.0])), {}, ValueError,
     "element 0 of 'index_at' is read as an integer"),
    ("tavcz1", (np.array([[1.0, 3.0, 1.0]]), lib.binomial_table(1, 3),
                np.array([2.0**31, 1.0, 2.0, 3.0])), {}, ValueError,
     "element 0 of 'index_at' is read as an integer"),
    ("tavcz4", (np.ones((2, 1)), np.ones(2), np.array([[1.0, 2.0, np.nan]]), np.ones(2),
                lib.binomial_table(1, 2)), {}, ValueError, "'grouptab' must be finite"),
    ("tavcz1pl", (np.ones((2, 1)), np.ones(2), np.array([[1.0, 2.0, np.nan]]), np.ones(2),
                  lib.binomial_table(1, 2)), {}, ValueError, "'grouptab' must be finite"),
    # The slots a group table needs are counted before its rows are checked.
    ("tavcz3", (np.ones((2, 1)), np.ones(2), np.array([[1.0, np.inf, 1.0]]), np.ones(2),
                lib.binomial_table(1, 2)), {}, ValueError, "'grouptab' must be finite"),
    ("tavcz5", (np.ones((2, 1)), np.ones(2), np.array([[1.0, 2e9, 1e9]]), np.ones(2),
                lib.binomial_table(1, 2)), {}, ValueError, r"row 1 of 'grouptab' is \(1, 2e\+09\)"),
    ("tavcz4", (np.ones((40, 1)), np.ones(40), np.array([[1.0, 40.0, 20.0]]), np.ones(40),
                lib.binomial_table(20, 40)), {}, ValueError,
     "a group of 'grouptab' needs more than 2147483647 subsets"),
    ("tavcz2", (np.ones(2), np.array([[1.0, 2.0, np.inf]]), np.ones(2),
                lib.binomial_table(1, 2)), {}, ValueError, "'grouptab' must be finite"),
    ("tavdlogi", (V3, np.ones((3, 1)), np.array([1.0, 0.0, 1.0]), V3), {}, ValueError,
     "'e' must be positive; element 1 is 0.0"),
    ("tavpo1_v", (V3, V3, np.ones((3, 2)), np.array([0.1, 0.0])), {}, ValueError,
     "'steps' must be non-zero"),
    ("tavpo1_v", (np.ones(1), np.ones(1), np.ones((1, 1)), np.ones(1)), {}, ValueError,
     "n must be at least 2"),
    ("tavprep", (np.ones((3, 1)), np.array([1.0, -1.0, 0.0]), np.ones(1)), {}, ValueError,
     "'y' must be non-negative"),
    ("tavprep", (np.ones((3, 1)), V3, np.ones(1)), {"npairs": 3, "stride": 2}, ValueError,
     "npairs must be at most stride = 2"),
    ("tavprep2", (np.ones((3, 1)), V3, V2, np.ones(1)), {}, ValueError,
     r"'group' must have shape \(n,\) = \(3,\)"),
    ("tavkapm", (np.array([2.0, 1.0]), V2, V2, 1), {}, ValueError, "sorted ascending"),
    ("tavkapm", (np.ones(0), np.ones(0), np.ones(0), 1), {}, ValueError,
     "n must be at least 1"),
    ("tavrnk", (np.ones(1), np.ones(1)), {}, ValueError, "n must be at least 2"),
    ("tavdif", (np.ones((9999, 2)), np.ones((10000, 2)), np.ones((10000, 2)), 1), {},
     ValueError, "r1 must be at least 10000"),
    ("tavspli", (np.ones((10000, 2)),) * 3 + (3,), {}, ValueError,
     "column j = 3 must lie in 1..ncols = 2"),
    ("tavnpr", (V3, np.ones((3, 1)), 0), {}, ValueError, "'code' must be one of 1, 2, 3"),
    ("tavpss2", (np.ones((3, 1)), np.ones((3, 1)), 2, 3), {}, ValueError, "one of 1, 2"),
    ("tavselif", (np.ones((3, 2)), V3), {"cap": -1}, ValueError, "outside 0.."),
    ("tavms", (V3, np.ones((3, 2)), np.ones((3, 4))), {}, ValueError,
     r"'bmat' must have shape \(k, m\) = \(2, 4\)"),
    # Numbers beyond the double range, as a real and as a scalar array.
    ("tavdtobi", (V3, V3, np.ones((3, 1)), V3, 3, 10**400), {}, ValueError,
     "'h' is an integer of 401 digits, beyond the range of a double"),
    ("tavcz2", (np.ones(4), np.array([[1.0, 4.0, 2.0]]), np.ones(4), lib.binomial_table(2, 4)),
     {"loglik": -10**400}, ValueError, "'loglik' is an integer of 401 digits"),
    # The power is one product per unit: bounded so that a call ends in reasonable time.
    ("tavpss1", (np.ones((3, 1)), np.ones((3, 1)), 1001), {}, ValueError,
     "nu must be at most 1000, got 1001"),
    ("tavpss2", (np.ones((3, 1)), np.ones((3, 1)), -2**31 + 1, 2), {}, ValueError,
     "nu must be at least -1000"),
    # Empty inputs with a huge trailing dimension: refused from the shapes, before the
    # binding allocates (and the library zero-fills) the outputs.
    ("tavdcen", (np.ones(0), np.ones(0), np.ones((0, 2**27)), 1), {}, ValueError,
     r"1073741848 bytes \(the largest, 'grad', has shape \(134217728,\)\), more than "
     "the memory budget"),
    ("tavddpt", (np.ones(0), np.ones(0), np.ones((0, 46341)), np.ones((0, 2)), 1), {},
     ValueError, r"'hess' would hold 2147488281 elements \(46341, 46341\), more than "
     "2147483647"),
    ("tavms", (np.ones(0), np.ones((0, 0)), np.ones((0, 2**30))), {}, ValueError,
     "'values', has shape"),
]


@pytest.mark.parametrize("name,args,kwargs,error,message", BAD_CALLS,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(BAD_CALLS)])
def test_wrappers_reject_bad_input(name, args, kwargs, error, message):
    with pytest.raises(error, match=message):
        lib.TABLE[name](*args, **kwargs)


def test_inputs_are_left_alone_and_outputs_are_fresh():
    y, xb = np.array([2.0, 1.0, 0.0]), np.array([0.5, 0.0, 1.0])
    x = np.array([[1.0, 2.0], [3.0, 4.0], [5.0, 7.0]])
    before = [a.copy() for a in (y, xb, x)]
    g1 = lib.tavdcen(y, xb, x, 2)
    g2 = lib.tavdcen(y, xb, x, 2)
    assert g1 is not g2 and np.array_equal(g1, g2)
    for a, b in zip((y, xb, x), before):
        assert np.array_equal(a, b)


def test_overwrite_rewrites_the_callers_tableau_with_the_bits_of_a_copy():
    rng = np.random.default_rng(7)
    m, n = 40, 3
    X = np.column_stack([np.ones(m), rng.normal(size=(m, n - 1))])
    y = X @ np.array([1.0, -2.0, 0.5]) + rng.standard_t(3, size=m)
    t = np.full(m, 0.3)
    a = np.zeros((n + 2, m + 2))
    a[:n, :m] = X.T
    kept = a.copy()
    copied = lib.tavladth(y, a, t)
    assert np.array_equal(a, kept)  # without overwrite the caller's tableau is untouched
    rewritten = lib.tavladth(y, a, t, overwrite="A")
    assert np.shares_memory(rewritten.A, a)
    for got, want in zip(rewritten, copied):
        assert np.array_equal(got, want)
    with pytest.raises(ValueError, match="'overwrite' names 't'"):
        lib.tavladth(y, kept, t, overwrite=("t",))
