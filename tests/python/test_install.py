"""The package installs offline with pip and finds the library and the export table
beside itself."""
import os
import shutil
import subprocess
import sys

import pytest

from conftest import REPO
from tavkit import _loader, _table


@pytest.mark.slow
def test_pip_install_without_an_index_finds_the_library_beside_the_package(tmp_path):
    if subprocess.run([sys.executable, "-m", "pip", "--version"],
                      capture_output=True).returncode != 0:
        pytest.skip("pip is not available")
    src = tmp_path / "src"
    shutil.copytree(REPO / "python", src, ignore=shutil.ignore_patterns("__pycache__", "*.so"))
    shutil.copy(_loader.find_library(), src / "tavkit" / _loader.LIBRARY_FILE)
    shutil.copy(REPO / "include" / _table.TABLE_FILE, src / "tavkit" / _table.TABLE_FILE)
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                   check=True)
    py = str(venv / "bin" / "python")
    subprocess.run([py, "-m", "pip", "install", "-q", "--no-index", "--no-build-isolation",
                    str(src)], check=True, capture_output=True)
    env = {k: v for k, v in os.environ.items() if k not in ("TAVKIT_LIBRARY", "PYTHONPATH")}
    code = ("import numpy as np, tavkit; from tavkit import _loader, _table; "
            "print(_loader.find_library()); print(_table.locations()[0]); "
            "print(tavkit.lib.tavcen(np.array([2.0, 1.0]), np.array([0.5, 0.0]), loss=2))")
    res = subprocess.run([py, "-c", code], capture_output=True, text=True, env=env,
                         cwd=tmp_path, check=True)
    where, table, value = res.stdout.split()
    assert where.startswith(str(venv)) and value == "0.5"
    assert table.startswith(str(venv)) and os.path.isfile(table)
    res = subprocess.run([str(venv / "bin" / "tavkit"), "fit"], capture_output=True,
                         text=True, env=env, cwd=tmp_path)
    assert res.returncode == 2 and "required" in res.stderr


def _wheel(tmp_path, with_library):
    src = tmp_path / ("with" if with_library else "without")
    shutil.copytree(REPO / "python", src, ignore=shutil.ignore_patterns(
        "__pycache__", "*.so", "build", "*.egg-info", _table.TABLE_FILE))
    if with_library:
        shutil.copy(_loader.find_library(), src / "tavkit" / _loader.LIBRARY_FILE)
        shutil.copy(REPO / "include" / _table.TABLE_FILE, src / "tavkit" / _table.TABLE_FILE)
    out = tmp_path / f"dist-{src.name}"
    subprocess.run([sys.executable, "-m", "pip", "wheel", "-q", "--no-index",
                    "--no-build-isolation", "--no-deps", "-w", str(out), str(src)],
                   check=True, capture_output=True)
    return [p.name for p in out.iterdir()]


@pytest.mark.slow
def test_a_wheel_that_carries_the_library_is_tagged_for_its_platform(tmp_path):
    import sysconfig
    if subprocess.run([sys.executable, "-m", "pip", "--version"],
                      capture_output=True).returncode != 0:
        pytest.skip("pip is not available")
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    assert _wheel(tmp_path, True) == [f"tavkit-0.1.0-py3-none-{platform}.whl"]
    assert _wheel(tmp_path, False) == ["tavkit-0.1.0-py3-none-any.whl"]


def test_run_from_the_repository_the_build_tree_comes_before_a_copy_beside_the_package(
        monkeypatch):
    # A library or table copied beside the package by an install must not shadow the
    # freshly rebuilt one of the repository the package runs from.
    monkeypatch.delenv(_loader.ENV_VAR, raising=False)
    assert _loader.source_tree() == REPO
    where = [label for _, label in _loader.candidates()]
    assert where == ["build tree", "beside the package"]
    assert _table.locations()[0] == REPO / "include" / _table.TABLE_FILE
