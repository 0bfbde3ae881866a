"""Finding and loading the shared library."""
import ctypes
import os
from pathlib import Path

LIBRARY_FILE = "libtavkit1.so"
ENV_VAR = "TAVKIT_LIBRARY"

_HERE = Path(__file__).resolve().parent


class LibraryNotFoundError(OSError):
    """The shared library could not be found or loaded."""


def source_tree():
    """The repository this package is run from (``python/tavkit`` of a checkout with
    ``CMakeLists.txt`` and ``include/``), or None for an installed package."""
    root = _HERE.parent.parent
    if _HERE.parent.name == "python" and (root / "CMakeLists.txt").is_file() and \
            (root / "include").is_dir():
        return root
    return None


def candidates():
    """The places searched, in order: $TAVKIT_LIBRARY; run from the repository, its
    build tree and then a copy beside the package (so that a copy left there by an
    install never shadows a freshly rebuilt library); installed, beside the package."""
    env = os.environ.get(ENV_VAR)
    out = []
    if env:
        out.append((Path(env), ENV_VAR))
    root = source_tree()
    if root is not None:
        out.append((root / "build" / LIBRARY_FILE, "build tree"))
    out.append((_HERE / LIBRARY_FILE, "beside the package"))
    return out


def find_library():
    """Path of the library that :func:`load` would use."""
    env = os.environ.get(ENV_VAR)
    if env:
        path = Path(env)
        if not path.is_file():
            raise LibraryNotFoundError(f"{ENV_VAR}={env} does not name a file")
        return path
    for path, _ in candidates():
        if path.is_file():
            return path
    looked = ", ".join(str(p) for p, _ in candidates())
    raise LibraryNotFoundError(
        f"{LIBRARY_FILE} not found (looked in {looked}); build it with 'make build' "
        f"or set {ENV_VAR} to its path"
    )


_cache = {}


def load():
    """The loaded library (loaded once per process)."""
    path = find_library()
    key = str(path)
    lib = _cache.get(key)
    if lib is None:
        try:
            lib = ctypes.CDLL(key)
        except OSError as exc:
            raise LibraryNotFoundError(f"cannot load {key}: {exc}") from None
        _cache[key] = lib
    return lib
