"""Runs the C++ benchmarks and the numpy references in one go and writes the table of
docs/performance.md: time per pair, its ratio to the floor (an in-order sum of as many
precomputed doubles) and the speed-up over vectorised numpy.

usage: report.py BENCH_BINARY [--filter REGEX] [--sizes 2000,8000] [--out docs/performance.md]

Benchmark names follow BM_<export>/n:<N>/<other args>; the numpy case of the same export
and other args is <export>/<other args>. Cases whose pairs are not n(n-1)/2 report their
own "per_pair" counter, which is used as it stands."""
import argparse
import json
import os
import platform
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def run_cpp(binary, filt):
    cmd = [binary, "--benchmark_format=json", "--benchmark_repetitions=3",
           "--benchmark_report_aggregates_only=true"]
    if filt:
        cmd.append(f"--benchmark_filter={filt}")
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    rows = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") != "min" and b.get("aggregate_name") != "mean":
            continue
        name = b["run_name"]
        per_pair = b.get("per_pair")
        if per_pair is None:
            continue
        # Keep the best of the repetitions' aggregates we were given (min when present).
        if name not in rows or b.get("aggregate_name") == "min":
            rows[name] = per_pair
    return rows


def split_name(run_name):
    parts = run_name.split("/")
    export = parts[0][3:] if parts[0].startswith("BM_") else parts[0]
    n = None
    rest = []
    for p in parts[1:]:
        if p.startswith("n:"):
            n = int(p[2:])
        elif p not in ("real_time",) and not p.startswith("min_time") and not p.startswith("repeats"):
            rest.append(p)
    return export, n, "/".join(rest)


def run_numpy(sizes):
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
    out = subprocess.run([python, os.path.join(HERE, "numpy_reference.py"), ",".join(map(str, sizes))],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--filter", default="")
    ap.add_argument("--sizes", default="2000,8000")
    ap.add_argument("--out", default=None)
    args = ap.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]

    cpp = run_cpp(args.binary, args.filter)
    floor = {}
    for name, t in cpp.items():
        export, n, _ = split_name(name)
        if export == "floor_in_order_sum":
            floor[n] = t
    numpy_times = run_numpy(sizes)

    lines = ["| export | case | n | ns/pair | floor ns/pair | x floor | numpy ns/pair | x faster than numpy |",
             "|---|---|---|---|---|---|---|---|"]
    for name in sorted(cpp):
        export, n, rest = split_name(name)
        if export == "floor_in_order_sum" or n not in sizes:
            continue
        t = cpp[name] * 1e9
        fl = floor.get(n)
        key = f"{export}/{rest}" if rest else export
        np_t = numpy_times.get(key, {}).get(str(n))
        np_pair = np_t / (n * (n - 1) / 2) * 1e9 if np_t else None
        lines.append("| {} | {} | {} | {:.2f} | {} | {} | {} | {} |".format(
            export, rest or "-", n, t,
            f"{fl * 1e9:.2f}" if fl else "-",
            f"{t / (fl * 1e9):.2f}" if fl else "-",
            f"{np_pair:.1f}" if np_pair else "-",
            f"{np_pair / t:.0f}" if np_pair else "-"))
    table = "\n".join(lines)
    print(table)
    if args.out:
        machine = f"{platform.processor() or platform.machine()}, {os.cpu_count()} cores"
        with open(args.out, "w") as f:
            f.write(PAGE.format(machine=machine, table=table))


PAGE = """# Performance

Time per pair of the pair loops, measured by `make bench-report` (Google Benchmark, best of
three repetitions, warm) on {machine}. Two ratios come from the same run:

- x floor: time per pair over the floor, a plain in-order sum of as many precomputed,
  cache-resident doubles. A sum over pairs must run in its fixed order, so one dependent
  addition per pair is the least any such loop can cost.
- x faster than numpy: a vectorised numpy version of the same objective
  (`bench/numpy_reference.py`, all pairs of a block of rows at once) over the library.

Reproduce with:

```sh
make bench-report          # runs everything and rewrites this table
make bench                 # the C++ benchmarks alone
```

{table}
"""

if __name__ == "__main__":
    main()
