"""The package's layering: estimator modules build on the shared modules and the
binding only, never on one another, and the shared modules on no estimator."""
import ast
from pathlib import Path

import pytest

PACKAGE = Path(__file__).resolve().parents[2] / "python" / "tavkit"
MODULES = sorted(p.stem for p in PACKAGE.glob("*.py"))
# The private modules (a leading underscore) are shared machinery, with the results, the
# warnings and the binding; the front ends are neither estimators nor machinery.
SHARED = {m for m in MODULES if m.startswith("_") and not m.startswith("__")} | {
    "results", "exceptions", "lib"}
FRONT = {"__init__", "__main__", "cli", "simulate", "distributed"}
ESTIMATORS = [m for m in MODULES if m not in SHARED | FRONT]


def package_imports(path):
    """The package modules a file imports (relative or through the package name)."""
    found = set()
    for node in ast.walk(ast.parse(path.read_text(), str(path))):
        if isinstance(node, ast.ImportFrom):
            if node.level == 1 or (node.module or "").split(".")[0] == "tavkit":
                base = node.module or ""
                base = base.split(".", 1)[1] if base.startswith("tavkit.") else \
                    ("" if base == "tavkit" else base)
                if base:
                    found.add(base.split(".")[0])
                else:
                    found.update(a.name for a in node.names)
        elif isinstance(node, ast.Import):
            found.update(a.name.split(".")[1] for a in node.names
                         if a.name.startswith("tavkit."))
    return found


def test_the_package_has_estimators_and_every_shared_module():
    assert {"panel", "pairwise", "clad", "quantreg", "condlogit"} <= set(ESTIMATORS)
    assert {"_data", "_groups", "_optim", "_covariance", "_lad"} <= SHARED


@pytest.mark.parametrize("module", ESTIMATORS)
def test_an_estimator_imports_only_shared_modules(module):
    imported = package_imports(PACKAGE / f"{module}.py")
    assert imported <= SHARED, f"{module} imports {sorted(imported - SHARED)}"


@pytest.mark.parametrize("module", sorted(SHARED))
def test_shared_modules_import_no_estimator(module):
    imported = package_imports(PACKAGE / f"{module}.py")
    assert not imported & set(ESTIMATORS), f"{module} imports {sorted(imported)}"


def test_the_import_parser_sees_every_spelling(tmp_path):
    src = tmp_path / "m.py"
    src.write_text("from . import lib, panel\nfrom .quantreg import x\n"
                   "from tavkit.clad import y\nimport tavkit.condlogit\nimport numpy\n")
    assert package_imports(src) == {"lib", "panel", "quantreg", "clad", "condlogit"}
