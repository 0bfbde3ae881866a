"""The declarative table of the library's exports, from which every wrapper in
:mod:`tavkit.lib` is made.

The table is the file ``tavkit1_args.txt``, which describes the exports to every host
binding: run from the repository, ``include/tavkit1_args.txt`` of the source tree (then a
copy beside the package); installed, the copy beside the package. Its header explains the roles, shapes,
limits and defaults of the arguments. One entry per export: the name at the start of a
line, then the arguments; lines that start with white space continue an entry and
lines that start with ``#`` are comments.
"""
from pathlib import Path

TABLE_FILE = "tavkit1_args.txt"

_HERE = Path(__file__).resolve().parent


def locations():
    """Where the table is looked for, in order: run from the repository, its
    ``include/`` and then beside the package (a copy left there by an install never
    shadows the source tree's); installed, beside the package."""
    from ._loader import source_tree
    root = source_tree()
    source = [] if root is None else [root / "include" / TABLE_FILE]
    return source + [_HERE / TABLE_FILE]


def parse(text, source="<table>"):
    """The entries of a table file: export name -> its argument text on one line."""
    entries, current = {}, None
    for lineno, line in enumerate(text.splitlines(), start=1):
        if not line.strip() or line.startswith("#"):
            continue
        if line[0].isspace():
            if current is None:
                raise SyntaxError(f"{source}:{lineno}: continuation line before any entry")
            entries[current] += " " + line.strip()
            continue
        name, _, rest = line.partition(" ")
        if name in entries:
            raise SyntaxError(f"{source}:{lineno}: {name} is listed twice")
        entries[name] = rest.strip()
        current = name
    return entries


def load():
    """The table's entries, from the first of :func:`locations` that exists."""
    for path in locations():
        if path.is_file():
            return parse(path.read_text(encoding="utf-8"), str(path))
    looked = ", ".join(str(p) for p in locations())
    raise FileNotFoundError(f"the export table {TABLE_FILE} was not found (looked in "
                            f"{looked}); install it beside the package")


EXPORTS = load()
