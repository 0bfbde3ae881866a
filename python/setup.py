"""Wheel tagging for pyproject.toml's build: a package that carries a copy of
libtavkit1.so (an x86-64 shared library) is tagged for the platform it was built on
(py3-none-<platform>); without the library it stays py3-none-any."""
from pathlib import Path

from setuptools import setup

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # no wheel package: sdists and direct installs need no tag
    bdist_wheel = None

HERE = Path(__file__).resolve().parent
CARRIES_LIBRARY = (HERE / "tavkit" / "libtavkit1.so").is_file()

commands = {}
if bdist_wheel is not None and CARRIES_LIBRARY:
    class PlatformWheel(bdist_wheel):
        """A wheel for this platform that works with any Python 3 (the library is
        loaded through ctypes, so the interpreter's ABI does not matter)."""

        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = False

        def get_tag(self):
            return "py3", "none", super().get_tag()[2]

    commands["bdist_wheel"] = PlatformWheel

setup(cmdclass=commands)
