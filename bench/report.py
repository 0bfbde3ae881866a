"""Runs the C++ benchmarks and the numpy references in one go and writes the tables of
docs/performance.md: time per pair, its ratio to the floor (an in-order sum of as many
precomputed doubles) and the speed-up over vectorised numpy; then the time per call of the
solvers and of the candidate loops.

usage: report.py BENCH_BINARY [--before OLD_BENCH_BINARY [--before-label TEXT]] [--filter REGEX]
                 [--repetitions 5] [--sizes 2000,8000] [--no-numpy] [--out docs/performance.md]

Benchmark names follow [BM_]<export>/n:<N>/<other args>; the numpy case of the same export
and other args is <export>/<other args>. Every figure is the best of the repetitions, with
the worst beside it where the page shows a range: the machine is shared and noisy.
--before runs a second benchmark binary (built from an earlier revision) for a column of
earlier figures."""
import argparse
import json
import os
import platform
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FLOOR = "floor_in_order_sum"


def run_cpp(binary, filt, repetitions, min_time):
    """{run_name: {"per_pair": (best, worst) seconds or None, "time": (best, worst) ms,
    "counters": {...}}}"""
    cmd = [binary, "--benchmark_format=json", f"--benchmark_repetitions={repetitions}",
           f"--benchmark_min_time={min_time}"]
    if filt:
        cmd.append(f"--benchmark_filter={filt}")
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    runs = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        r = runs.setdefault(b["run_name"], {"per_pair": [], "time": [], "counters": {}})
        if "per_pair" in b:
            r["per_pair"].append(b["per_pair"])
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        r["time"].append(b["real_time"] * scale)
        for key, value in b.items():
            if key in ("pivots", "code", "slots", "pairs"):
                r["counters"][key] = value
    for r in runs.values():
        r["per_pair"] = (min(r["per_pair"]), max(r["per_pair"])) if r["per_pair"] else None
        r["time"] = (min(r["time"]), max(r["time"]))
    return runs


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


def read_notes():
    """The page's commentary, kept beside this script so that a rerun keeps it."""
    path = os.path.join(HERE, "performance_notes.md")
    if not os.path.exists(path):
        return ""
    with open(path) as f:
        return f.read().rstrip() + "\n"


def fmt_range(best, worst, digits=2):
    if worst / best < 1.05:
        return f"{best:.{digits}f}"
    return f"{best:.{digits}f}-{worst:.{digits}f}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--before", default=None)
    ap.add_argument("--before-label", default="the revision before the blocked fast paths",
                    help="what the --before binary was built from, for the page")
    ap.add_argument("--filter", default="")
    ap.add_argument("--repetitions", type=int, default=5)
    ap.add_argument("--min-time", default="0.2")
    ap.add_argument("--sizes", default="2000,8000")
    ap.add_argument("--no-numpy", action="store_true")
    ap.add_argument("--out", default=None)
    args = ap.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]

    cpp = run_cpp(args.binary, args.filter, args.repetitions, args.min_time)
    before = run_cpp(args.before, args.filter, args.repetitions, args.min_time) if args.before else {}
    floor = {}
    for name, r in cpp.items():
        export, n, _ = split_name(name)
        if export == FLOOR and r["per_pair"]:
            floor[n] = r["per_pair"][0]
    numpy_times = {} if args.no_numpy else run_numpy(sizes)

    def floor_for(n):
        # The floor per term does not depend on the count; sizes beyond the measured ones
        # (many small groups) take the largest measured.
        if n in floor:
            return floor[n]
        return floor[max(floor)] if floor else None

    pair_lines = ["| export | case | n | before ns/pair | ns/pair | floor ns/pair | x floor | "
                  "numpy ns/pair | x faster than numpy |",
                  "|---|---|---|---|---|---|---|---|---|"]
    call_lines = ["| export | case | before ms/call | ms/call | notes |", "|---|---|---|---|---|"]
    for name in sorted(cpp, key=lambda s: (split_name(s)[0], split_name(s)[2], split_name(s)[1] or 0)):
        export, n, rest = split_name(name)
        r = cpp[name]
        if export == FLOOR:
            continue
        old = before.get(name)
        if r["per_pair"] is None:
            notes = ", ".join(f"{k} {v:g}" for k, v in sorted(r["counters"].items()))
            case = "/".join(p for p in name.split("/")[1:])
            call_lines.append("| {} | {} | {} | {} | {} |".format(
                export, case or "-", fmt_range(*old["time"]) if old else "-",
                fmt_range(*r["time"]), notes or "-"))
            continue
        t, worst = r["per_pair"][0] * 1e9, r["per_pair"][1] * 1e9
        fl = floor_for(n)
        key = f"{export}/{rest}" if rest else export
        np_t = numpy_times.get(key, {}).get(str(n))
        np_pair = np_t / (n * (n - 1) / 2) * 1e9 if np_t else None
        old_t = old["per_pair"] if old and old["per_pair"] else None
        pair_lines.append("| {} | {} | {} | {} | {} | {} | {} | {} | {} |".format(
            export, rest or "-", n,
            fmt_range(old_t[0] * 1e9, old_t[1] * 1e9) if old_t else "-",
            fmt_range(t, worst),
            f"{fl * 1e9:.2f}" if fl else "-",
            f"{t / (fl * 1e9):.2f}" if fl else "-",
            f"{np_pair:.1f}" if np_pair else "-",
            f"{np_pair / t:.0f}" if np_pair else "-"))
    floor_line = ", ".join(f"n = {n}: {floor[n] * 1e9:.2f} ns" for n in sorted(floor))
    pair_table = "\n".join(pair_lines)
    call_table = "\n".join(call_lines)
    print(pair_table)
    print()
    print(call_table)
    if args.out:
        machine = f"{platform.processor() or platform.machine()}, {os.cpu_count()} cores"
        with open(args.out, "w") as f:
            f.write(PAGE.format(machine=machine, pair_table=pair_table, call_table=call_table,
                                floor=floor_line, repetitions=args.repetitions,
                                before_label=args.before_label, notes=read_notes()))


PAGE = """# Performance

Time per pair of the pair loops, measured by `make bench-report` (Google Benchmark, warm,
best of {repetitions} repetitions; a range `best-worst` where the repetitions differ by
more than 5%: the machine is shared) on {machine}. The ratios come from the same run:

- x floor: time per pair over the floor, a plain in-order sum of as many precomputed,
  cache-resident doubles ({floor}). A sum over pairs must run in its fixed order, so one
  dependent addition per pair is the least any such loop can cost.
- x faster than numpy: a vectorised numpy version of the same computation
  (`bench/numpy_reference.py`, all pairs of a block of rows at once) over the library.
- before: the same benchmark built from {before_label}.

Within-group cases: `T:N` with T = n is one group of all observations, `T:5` many groups of
five (pairs counted within groups). Gradients carry their column count `k`.

{notes}
Reproduce with:

```sh
make bench-report          # runs everything and rewrites this page
make bench                 # the C++ benchmarks alone
/usr/bin/python3 bench/lad_linprog.py   # the LAD solver beside scipy's HiGHS
# with the "before" column: a benchmark binary built from the earlier revision
/usr/bin/python3 bench/report.py build-bench/bench/tavkit_bench \
    --before OLD/build-bench/bench/tavkit_bench --out docs/performance.md
```

## Pair loops

{pair_table}

## Solvers and candidate loops

{call_table}
"""

if __name__ == "__main__":
    main()
