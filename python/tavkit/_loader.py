"""Finding and loading the shared library."""
import ctypes
import os
from pathlib import Path

LIBRARY_FILE = "libtavkit1.so"
ENV_VAR = "TAVKIT_LIBRARY"

_HERE = Path(__file__).resolve().parent


class LibraryNotFoundError(OSError):
    """The shared library could not be found or loaded."""


def candidates():
    """The places searched, in order: $TAVKIT_LIBRARY, beside the package, the build tree."""
    env = os.environ.get(ENV_VAR)
    out = []
    if env:
        out.append((Path(env), ENV_VAR))
    out.append((_HERE / LIBRARY_FILE, "beside the package"))
    out.append((_HERE.parent.parent / "build" / LIBRARY_FILE, "build tree"))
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
