import sys

try:
    from .cli import main
except ImportError as exc:  # numpy or scipy missing: one line, no traceback
    print(f"tavkit: error: {exc}; install numpy and scipy (Debian: apt-get install "
          "python3-numpy python3-scipy)", file=sys.stderr)
    sys.exit(2)

sys.exit(main())
