"""Command line: ``python3 -m tavkit fit MODEL --data FILE.csv --y COL --x COL,COL``
and ``python3 -m tavkit demo``."""
import argparse
import csv
import inspect
import sys
import time
import warnings
from contextlib import nullcontext

import numpy as np

from ._progress import progress



class Model:
    """One model of the command line: its name and aliases, the class that fits it,
    and the options it takes, each mapped to the keyword of the class and its default
    (``group`` is the class's third positional argument, ``intercept`` adds a column
    of ones, before the regressors or, with "last", after them). An option whose
    default is REQUIRED must be given; those in COLUMNS name a column of the file."""

    def __init__(self, name, cls, aliases=(), options=None, group=False, intercept=False,
                 inputs=("y", "x"), plot=False):
        self.name, self.cls, self.aliases = name, cls, tuple(aliases)
        self.options = dict(options or {})
        self.group, self.intercept = group, intercept
        # The columns passed positionally: outcome and regressors, or time and event.
        self.inputs = tuple(inputs)
        self.plot = plot

    def takes(self):
        """The command-line options the model accepts: its own, and those of
        ``FIT_OPTIONS`` that its class's fit() takes."""
        flags = {"group": self.group, "intercept": self.intercept, "plot": self.plot}
        return set(self.options) | {f for f, on in flags.items() if on} | \
            {o for o, kw in FIT_OPTIONS.items() if kw in self.fit_keywords()}

    def fit_keywords(self):
        """The keywords of the class's fit()."""
        import tavkit
        return set(inspect.signature(getattr(tavkit, self.cls).fit).parameters)


FIT_OPTIONS = {"cov_type": "cov_type", "no_small_sample": "small_sample", "solver": "solver",
               "route": "route"}
"""Options passed to fit() (argparse destination -> keyword), offered to every model
whose fit() takes the keyword."""

MISSING = ("", "na", "nan", ".")
"""Cells that mean a missing value (case ignored)."""

REQUIRED = object()
"""Default of an option the model cannot do without."""

MODELS = (
    Model("panel", "PanelCensored", ("panelcensored",),
          {"loss": ("loss", "ls"), "jobs": ("n_jobs", 1)}, group=True),
    Model("pairwise", "PairwiseCensored", ("pairwisecensored",), {"loss": ("loss", "lad")}),
    Model("clad", "CLAD", intercept=True),
    Model("quantreg", "QuantReg", ("qreg",), {"q": ("q", 0.5)}, intercept=True),
    Model("clogit", "ConditionalLogit", ("conditionallogit",),
          {"method": ("method", "full"), "jobs": ("n_jobs", 1)}, group=True),
    Model("truncated", "PairwiseTruncated", ("pairwisetruncated",), {"loss": ("loss", "ls")}),
    Model("paneltruncated", "PanelTruncated", ("truncatedpanel",),
          {"loss": ("loss", "lad"), "jobs": ("n_jobs", 1)}, group=True),
    Model("stls", "SymmetricallyTrimmed", ("symmetricallytrimmed",), intercept=True),
    Model("kernel", "KernelRegression", ("kernreg", "kernelregression"),
          {"bandwidth": ("bandwidth", "cv_ls"), "kernel": ("kernel", "normal")}, plot=True),
    Model("adderiv", "AverageDerivative", ("averagederivative",),
          {"bandwidth": ("bandwidth", None), "kernel": ("kernel", "normal")}),
    Model("productlimit", "ProductLimit", ("survival",), inputs=("time", "event"),
          plot=True),
    Model("rankcorr", "RankCorrelation", ("mrc", "rankcorrelation")),
    Model("maxscore", "MaximumScore", ("maximumscore",), intercept="last"),
    Model("pairlogit", "PairwiseLogit", ("pairwiselogit",),
          {"z": ("z", REQUIRED), "bandwidth": ("bandwidth", REQUIRED)}),
    Model("kwcensored", "KernelWeightedCensored", ("kernelweightedcensored",),
          {"z": ("z", REQUIRED), "bandwidth": ("bandwidth", REQUIRED),
           "loss": ("loss", "ls")}),
)
"""The models, in the order of the help text; a new model is a new entry."""

OPTIONS = ("group", "loss", "q", "method", "intercept", "bandwidth", "kernel", "plot", "z",
           "cov_type", "no_small_sample", "solver", "route", "jobs")
"""The model options of the ``fit`` command (each an argparse destination)."""

COLUMNS = ("z",)
"""The options that name a numeric column of the file."""


def find_model(name):
    for m in MODELS:
        if name.lower() in (m.name, *m.aliases):
            return m
    return None


class CommandError(Exception):
    """An error reported as one line on stderr with exit code 2."""


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        raise CommandError(message)


def _users(option):
    return ", ".join(m.name for m in MODELS if option in m.takes())


def parser():
    p = _Parser(prog="python3 -m tavkit", description=__doc__)
    sub = p.add_subparsers(dest="command", parser_class=_Parser)
    f = sub.add_parser("fit", help="fit a model to a CSV file and print its summary")
    f.add_argument("model", help=", ".join(m.name for m in MODELS))
    f.add_argument("--data", required=True, help="CSV file with a header row")
    f.add_argument("--y", help="outcome column")
    f.add_argument("--x", help="regressor columns, comma-separated")
    f.add_argument("--time", help="duration column (productlimit)")
    f.add_argument("--event", help="event column, 1 observed, 0 censored (productlimit)")
    f.add_argument("--group", help=f"group column ({_users('group')})")
    f.add_argument("--loss", help=f"ls or lad ({_users('loss')})")
    f.add_argument("--q", type=float, help=f"quantile ({_users('q')}), default 0.5")
    f.add_argument("--method", help=f"full or pairwise ({_users('method')})")
    f.add_argument("--intercept", action="store_true",
                   help=f"add a column of ones ({_users('intercept')})")
    f.add_argument("--bandwidth", help=f"cv_ls, a number or one per regressor, "
                   f"comma-separated ({_users('bandwidth')})")
    f.add_argument("--z", help=f"column of the variable whose closeness weights the "
                   f"pairs ({_users('z')})")
    f.add_argument("--kernel", help=f"normal, epanechnikov, biweight or polynomial "
                   f"({_users('kernel')})")
    f.add_argument("--plot", metavar="FILE", help=f"write the fit's picture to FILE, "
                   f"e.g. fit.png ({_users('plot')})")
    f.add_argument("--cov-type", dest="cov_type", help="covariance: cluster, robust, iid "
                   f"or model, whichever the model offers ({_users('cov_type')})")
    f.add_argument("--solver", help=f"LAD route: simplex, interior or auto "
                   f"({_users('solver')}), default auto")
    f.add_argument("--route", help=f"pairs of the LAD fit: all (one LP of every pair), "
                   f"working (a working set, memory of order n) or auto "
                   f"({_users('route')}), default auto")
    f.add_argument("--jobs", type=int, help=f"threads for the groups ({_users('jobs')}), "
                   "default 1, -1 every core")
    f.add_argument("--no-small-sample", dest="no_small_sample", action="store_true",
                   help="clustered covariance without the factor G/(G-1) and with the "
                   f"normal in place of Student's t ({_users('no_small_sample')})")
    f.add_argument("--dropna", action="store_true", help="drop the rows with a missing "
                   "value (empty, NA, NaN or .) in a column the fit uses")
    f.add_argument("--workers", type=int, metavar="N", help="fit on a local Dask cluster "
                   f"of N worker processes; --data may then be a pattern such as "
                   f"'part-*.csv' ({', '.join(DISTRIBUTED)})")
    f.add_argument("--scheduler", metavar="ADDRESS", help="fit on the Dask cluster of "
                   f"this scheduler, e.g. tcp://host:8786 ({', '.join(DISTRIBUTED)})")
    d = sub.add_parser("demo", help="simulate data, fit the estimators, print the results")
    d.add_argument("--seed", type=int, default=12345)
    d.add_argument("--plots", metavar="DIR", help="also write the pictures as PNG files "
                   "into DIR")
    return p


def read_csv(path, columns, numeric, dropna=False):
    """The named columns of a CSV file; those in ``numeric`` as float arrays. A row
    with a missing value (see ``MISSING``) in one of the columns is an error, or with
    ``dropna`` left out; the number left out is ``out[None]``."""
    try:
        with open(path, newline="", encoding="utf-8-sig") as fh:
            rows = list(csv.reader(fh))
    except OSError as exc:
        raise CommandError(f"cannot read {path}: {exc.strerror or exc}") from None
    except (UnicodeDecodeError, csv.Error) as exc:
        raise CommandError(f"{path} is not a readable CSV file: {exc}") from None
    rows = [r for r in rows if any(c.strip() for c in r)]
    if not rows:
        raise CommandError(f"{path} is empty")
    header = [h.strip() for h in rows[0]]
    twice = sorted({h for h in header if header.count(h) > 1})
    if twice:
        raise CommandError(f"{path} names the column{'s' if len(twice) > 1 else ''} "
                           f"{', '.join(repr(h) for h in twice)} more than once in its "
                           "header")
    body = rows[1:]
    if not body:
        raise CommandError(f"{path} has a header and no data rows")
    for col in columns:
        if col not in header:
            raise CommandError(f"column '{col}' is not in {path} (columns: "
                               f"{', '.join(header)})")
    index = [header.index(c) for c in columns]
    cells = [[r[j].strip() if j < len(r) else "" for j in index] for r in body]
    keep = []
    for line, row in enumerate(cells, start=2):
        gap = [c for c, cell in zip(columns, row) if cell.lower() in MISSING]
        if gap and not dropna:
            raise CommandError(f"{path} line {line}: column '{gap[0]}' has no value "
                               "(--dropna leaves such rows out)")
        if not gap:
            keep.append((line, row))
    if not keep:
        raise CommandError(f"{path}: every row misses a value in the columns used")
    out = {None: len(cells) - len(keep)}
    for m, col in enumerate(columns):
        values = []
        for line, row in keep:
            cell = row[m]
            if col in numeric:
                try:
                    v = float(cell)
                except ValueError:
                    raise CommandError(f"{path} line {line}: column '{col}' has the "
                                       f"non-numeric value '{cell}'") from None
                if not np.isfinite(v):
                    raise CommandError(f"{path} line {line}: column '{col}' has the "
                                       f"non-finite value '{cell}'")
                values.append(v)
            else:
                values.append(cell)
        out[col] = np.array(values, dtype=float if col in numeric else object)
    return out


def fit_command(args):
    import tavkit

    entry = find_model(args.model)
    if entry is None:
        raise CommandError(f"unknown model '{args.model}' (choose from "
                           f"{', '.join(m.name for m in MODELS)})")
    given = {o for o in OPTIONS if getattr(args, o) not in (None, False)}
    unused = sorted(given - entry.takes(), key=OPTIONS.index)
    if unused:
        flags = ", ".join("--" + o.replace("_", "-") for o in unused)
        raise CommandError(f"{entry.name} takes no {flags}")
    missing = [f"--{c}" for c in entry.inputs if not getattr(args, c)]
    if missing:
        raise CommandError(f"the following arguments are required: {', '.join(missing)}")
    others = [f"--{c}" for c in ("y", "x", "time", "event")
              if c not in entry.inputs and getattr(args, c)]
    if others:
        raise CommandError(f"{entry.name} takes no {', '.join(others)}")
    if args.workers is not None or args.scheduler is not None:
        return distributed_fit(args, entry)
    if entry.inputs == ("time", "event"):
        data = read_csv(args.data, [args.time, args.event], {args.time, args.event},
                        args.dropna)
        positional = [data[args.time], data[args.event]]
        keywords = {}
    else:
        for opt, (kw, default) in entry.options.items():
            if default is REQUIRED and getattr(args, opt) is None:
                raise CommandError(f"{entry.cls} needs --{opt}")
        positional, data = _outcome_and_regressors(args, entry)
        keywords = {kw: (default if getattr(args, opt) is None else
                         data[getattr(args, opt)] if opt in COLUMNS else getattr(args, opt))
                    for opt, (kw, default) in entry.options.items()}
        if isinstance(keywords.get("bandwidth"), str):
            keywords["bandwidth"] = _bandwidth(keywords["bandwidth"])
    fit = {}
    if args.cov_type is not None:
        fit["cov_type"] = args.cov_type
    if args.no_small_sample:
        fit["small_sample"] = False
    if args.solver is not None:
        fit["solver"] = args.solver
    if args.route is not None:
        fit["route"] = args.route
    if data[None]:
        print(f"{data[None]} rows with a missing value left out", file=sys.stderr)
    return getattr(tavkit, entry.cls)(*positional, **keywords).fit(**fit)


DISTRIBUTED = ("panel", "clogit", "paneltruncated", "quantreg", "clad")
"""The models the command line fits on a Dask cluster."""


def distributed_fit(args, entry):
    """Fit on a Dask cluster: a local one of ``--workers`` processes, or the cluster of
    ``--scheduler``; the CSV files of ``--data`` (a pattern) are read by the workers."""
    if args.workers is not None and args.scheduler is not None:
        raise CommandError("give --workers or --scheduler, not both")
    if entry.name not in DISTRIBUTED:
        raise CommandError(f"--workers and --scheduler fit {', '.join(DISTRIBUTED)} only")
    if args.workers is not None and args.workers < 1:
        raise CommandError(f"--workers must be 1 or more, got {args.workers}")
    if entry.group and not args.group:
        raise CommandError(f"{entry.cls} needs --group")
    if args.solver not in (None, "interior") and entry.name in ("panel", "quantreg", "clad"):
        raise CommandError("--workers and --scheduler solve the LAD problems by the "
                           "interior-point route only (--solver interior)")
    try:
        import dask.dataframe as dd
        from distributed import Client, LocalCluster
        from tavkit import distributed as tkd
    except ImportError as exc:
        raise CommandError(str(exc)) from None
    xcols = [c.strip() for c in args.x.split(",") if c.strip()]
    if not xcols:
        raise CommandError("--x names no column")
    cols = [args.y, *xcols] + ([args.group] if entry.group else [])
    # Missing cells read as NaN: refused by the fit, or left out with --dropna.
    data = dd.read_csv(args.data, usecols=lambda c: c.strip() in cols,
                       na_values=list(MISSING), keep_default_na=True,
                       dtype={args.group: object} if entry.group else None)
    data = data.rename(columns=lambda c: c.strip())
    if args.dropna:
        data = data.dropna(subset=cols)
    if args.intercept:
        if "const" in xcols:
            raise CommandError("--x names a column twice")
        data = data.assign(const=1.0)
        xcols = ["const", *xcols]
    keywords = {"clogit": {"method": args.method or "full"},
                "panel": {"loss": args.loss or "ls"},
                "paneltruncated": {"loss": args.loss or "lad"},
                "quantreg": {"q": 0.5 if args.q is None else args.q}}.get(entry.name, {})
    fit = {k: v for k, v in (("cov_type", args.cov_type),
                             ("small_sample", False if args.no_small_sample else None))
           if v is not None}
    cluster = None
    if args.workers is not None:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1,
                               processes=True, dashboard_address=":0")
    client = Client(cluster if cluster is not None else args.scheduler)
    try:
        where = [args.group] if entry.group else []
        model = getattr(tkd, entry.cls)(args.y, xcols, *where, data=data,
                                        client=client, **keywords)
        return model.fit(**fit)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def _outcome_and_regressors(args, entry):
    xcols = [c.strip() for c in args.x.split(",") if c.strip()]
    if not xcols:
        raise CommandError("--x names no column")
    if entry.group and not args.group:
        raise CommandError(f"{entry.cls} needs --group")
    extra = [getattr(args, o) for o in COLUMNS if getattr(args, o) is not None]
    cols = [args.y] + xcols + ([args.group] if args.group else []) + extra
    data = read_csv(args.data, cols, numeric=set([args.y] + xcols + extra),
                    dropna=args.dropna)
    names = list(xcols)
    columns = [data[c] for c in xcols]
    if args.intercept:
        ones = [np.ones(len(data[args.y]))]
        last = entry.intercept == "last"
        names = names + ["const"] if last else ["const"] + names
        columns = columns + ones if last else ones + columns
    if len(set(names)) < len(names):
        raise CommandError("--x names a column twice")
    # A structured array keeps the CSV's column names without pandas.
    X = np.rec.fromarrays(columns, names=names)
    return [data[args.y], X] + ([data[args.group]] if entry.group else []), data


def _bandwidth(text):
    """--bandwidth: cv_ls, or one number or several, comma-separated."""
    if text.strip().lower() == "cv_ls":
        return "cv_ls"
    try:
        return [float(v) for v in text.split(",")]
    except ValueError:
        raise CommandError(f"--bandwidth must be cv_ls or numbers, got '{text}'") from None


def save_plot(res, path):
    """Write the results' picture to a file (its format from the file's extension)."""
    try:
        fig = res.plot()
    except ImportError as exc:
        raise CommandError(str(exc)) from None
    try:
        fig.savefig(path)
    except (OSError, ValueError) as exc:
        raise CommandError(f"cannot write the picture {path}: {exc}") from None


def demo(seed=12345, out=sys.stdout):
    """Fit every estimator to simulated data and print the estimates beside the truth."""
    import tavkit
    from tavkit import simulate

    t0 = time.perf_counter()
    p = simulate.censored_panel(n_units=500, periods=4, beta=(1.0, -0.5), censored=0.4,
                                seed=seed)
    share = np.mean(p.y == 0)
    print(f"Censored panel: 500 units x 4 periods, fixed effects correlated with x1, "
          f"{100 * share:.1f}% of outcomes censored at zero", file=out)
    rows = []
    for loss in ("ls", "lad"):
        r = tavkit.PanelCensored(p.y, p.X, p.groups, loss=loss).fit()
        rows.append((loss, r))
    print("", file=out)
    print(f"{'coef':<8}{'true':>8}{'LS est':>10}{'(se)':>9}{'LAD est':>10}{'(se)':>9}",
          file=out)
    for j, name in enumerate(["x1", "x2"]):
        ls, lad = rows[0][1], rows[1][1]
        print(f"{name:<8}{p.beta[j]:>8.3f}{ls.params[j]:>10.4f}{f'({ls.bse[j]:.4f})':>9}"
              f"{lad.params[j]:>10.4f}{f'({lad.bse[j]:.4f})':>9}", file=out)
    print(f"{'iters':<8}{'':>8}{rows[0][1].iterations:>10d}{'':>9}"
          f"{rows[1][1].iterations:>10d}", file=out)

    b = simulate.binary_panel(n_groups=500, periods=4, beta=(1.0, -0.5), seed=seed + 1)
    cl = tavkit.ConditionalLogit(b.y, b.X, b.groups).fit()
    print("", file=out)
    print(f"Conditional logit: 500 groups x 4, {cl.dropped_groups} groups with equal "
          "outcomes dropped", file=out)
    _truth_table(out, ["x1", "x2"], b.beta, cl)

    q = simulate.linear(n=1000, beta=(1.0, 2.0, -1.0), seed=seed + 2, heteroskedastic=True)
    qr = tavkit.QuantReg(q.y, q.X, q=0.5).fit()
    print("", file=out)
    print(f"Median regression: 1000 observations, heteroskedastic errors; solver: "
          f"{qr.exit}", file=out)
    _truth_table(out, ["const", "x1", "x2"], q.beta, qr)

    t = simulate.truncated_cross_section(n=800, beta=(1.0, -0.5), seed=seed + 3)
    tr = tavkit.PairwiseTruncated(t.y, t.X, loss="ls").fit()
    print("", file=out)
    print("Truncated sample: 800 observations kept where y > 0, pairwise trimmed LS "
          "(robust SEs)", file=out)
    _truth_table(out, ["x1", "x2"], t.beta, tr)

    tp = simulate.truncated_panel(n_units=1000, periods=3, beta=(1.0, -0.5), seed=seed + 4)
    pt = tavkit.PanelTruncated(tp.y, tp.X, tp.groups, loss="lad").fit()
    print("", file=out)
    print(f"Truncated panel: {pt.n_groups} units with 2+ rows where y > 0, fixed effects, "
          f"LAD (clustered SEs, t {pt.df:g} df)", file=out)
    _truth_table(out, ["x1", "x2"], tp.beta, pt)

    c = simulate.censored_cross_section(n=1000, beta=(0.5, 1.0, -1.0), censored=0.3,
                                        seed=seed + 5)
    st = tavkit.SymmetricallyTrimmed(c.y, c.X).fit()
    print("", file=out)
    print(f"Symmetrically trimmed LS: 1000 observations, {100 * np.mean(c.y == 0):.1f}% "
          "censored at zero (robust SEs)", file=out)
    _truth_table(out, ["const", "x1", "x2"], c.beta, st)

    k = simulate.partially_linear_binary(n=1000, beta=(1.0, -0.5), seed=seed + 6)
    pl = tavkit.PairwiseLogit(k.y, k.X, k.z, bandwidth=0.1).fit()
    print("", file=out)
    print("Partially linear logit P(y = 1) = F(x'b + g(z)), g unknown: 1000 observations,"
          f"\n{pl.pairs} pairs with different outcomes weighted by the closeness of z",
          file=out)
    _truth_table(out, ["x1", "x2"], k.beta, pl)

    m = simulate.binary_choice(n=1000, beta=(1.0, 0.5, -1.0), seed=seed + 7)
    ms = tavkit.MaximumScore(m.y, m.X).fit(subsamples=50, seed=seed)
    print("", file=out)
    print("Maximum score, median-zero heteroskedastic errors: 1000 observations, "
          f"{ms.score} predicted\nright; x1 fixed at 1, standard errors from "
          f"{len(ms.subsamples)} subsamples of {ms.subsample_size}", file=out)
    _truth_table(out, ["x1", "const", "x2"], m.beta, ms, first=1)
    print("", file=out)
    print(f"demo finished in {time.perf_counter() - t0:.2f} s", file=out)


def nonparametric_demo(seed=12345, plots=None, out=sys.stdout):
    """Kernel regression, average derivative and product-limit curve on simulated data;
    with ``plots`` a directory, the pictures of the first and the last as PNG files
    (800 x 500 pixels)."""
    import tavkit

    t0 = time.perf_counter()
    rng = np.random.default_rng(seed + 3)
    n = 400
    x = rng.uniform(0.0, 3.0, n)
    y = np.sin(2.0 * x) + x / 2 + 0.3 * rng.standard_normal(n)
    kr = tavkit.KernelRegression(y, x).fit()
    print("", file=out)
    print(f"Kernel regression: {n} observations of y = sin(2x) + x/2 + e, normal kernel; "
          f"cross-validated bandwidth {kr.bandwidth[0]:.4f} in {kr.evaluations} "
          "evaluations", file=out)
    X = rng.standard_normal((1000, 2))
    d = (X @ np.array([1.0, -0.5]) + 0.5 * rng.logistic(size=1000) > 0).astype(float)
    ad = tavkit.AverageDerivative(d, X).fit()
    print("Average derivative, binary single-index model P(y=1|x) = L(2(x1 - 0.5 x2)), "
          "1000 observations:", file=out)
    print(f"  x2 index coefficient {ad.index_params[1]:.4f} (se {ad.index_bse[1]:.4f}), "
          "true -0.5", file=out)
    t = rng.weibull(1.5, 300) * 10.0
    c = rng.uniform(0.0, 20.0, 300)
    time_ = np.minimum(t, c)
    event = (t <= c).astype(float)
    pl = tavkit.ProductLimit(time_, event).fit()
    truth = np.exp(-(pl.median / 10.0) ** 1.5)
    print(f"Product-limit curve: 300 Weibull durations, {300 - pl.events} censored; "
          f"median {pl.median:.3f} (true {10 * np.log(2) ** (1 / 1.5):.3f}, "
          f"S there {truth:.3f})", file=out)
    if plots:
        import os
        os.makedirs(plots, exist_ok=True)
        for name, res in (("kernel_regression.png", kr), ("product_limit.png", pl)):
            path = os.path.join(plots, name)
            save_plot(res, path)
            print(f"  wrote {path}", file=out)
    print(f"nonparametric demo finished in {time.perf_counter() - t0:.2f} s", file=out)


def _truth_table(out, names, truth, res, first=0):
    """Truth, estimate and standard error of the coefficients from ``first`` on (those
    before it are fixed by a normalisation)."""
    print(f"{'coef':<8}{'true':>8}{'est':>10}{'(se)':>9}", file=out)
    for j, name in list(enumerate(names))[first:]:
        print(f"{name:<8}{truth[j]:>8.3f}{res.params[j]:>10.4f}"
              f"{f'({res.bse[j]:.4f})':>9}", file=out)


def _one_line_warning(message, category, filename, lineno, file=None, line=None):
    return f"tavkit: warning: {message}\n"


def main(argv=None):
    """Run the command line; every failure is one line on stderr and exit code 2."""
    shown = warnings.formatwarning
    warnings.formatwarning = _one_line_warning
    try:
        args = parser().parse_args(argv)
        if args.command == "fit":
            # A one-line display of a long fit's iterations, on a terminal only.
            with progress(line=True) if sys.stderr.isatty() else nullcontext():
                res = fit_command(args)
            print(res.summary())
            if args.plot:
                save_plot(res, args.plot)
        elif args.command == "demo":
            demo(args.seed)
            nonparametric_demo(args.seed, plots=args.plots)
        else:
            raise CommandError("give a command: fit or demo (see --help)")
        return 0
    except CommandError as exc:
        print(f"tavkit: error: {exc}", file=sys.stderr)
        return 2
    except MemoryError:
        print("tavkit: error: out of memory: the fit needs more memory than is free "
              "(fewer rows, groups of fewer observations or a smaller model need less)",
              file=sys.stderr)
        return 2
    except (ValueError, TypeError, OSError, RuntimeError, np.linalg.LinAlgError) as exc:
        print(f"tavkit: error: {_one_line(exc)}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        return 130
    except Exception as exc:  # noqa: BLE001 - any other failure is still one line
        print(f"tavkit: error: {type(exc).__name__}: {_one_line(exc)}", file=sys.stderr)
        return 2
    finally:
        warnings.formatwarning = shown


def _one_line(exc):
    return " ".join(str(exc).split()) or type(exc).__name__
