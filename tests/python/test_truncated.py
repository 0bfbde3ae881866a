"""The estimators of a regression truncated from below at zero: PairwiseTruncated over
all pairs and PanelTruncated over the pairs within groups."""
import re
import shutil
import subprocess
import warnings
from concurrent.futures import ProcessPoolExecutor

import numpy as np
import pytest
from scipy import optimize, stats

from conftest import rescaled
from tavkit import PairwiseTruncated, PanelTruncated, lib, simulate
from tavkit.cli import main
from tavkit._covariance import pair_scores, truncated_pair_loss, truncated_pair_slope
from tavkit.exceptions import ConvergenceWarning, FewClustersWarning
from tavkit.truncated import middle_step

LOSSES = ("ls", "lad")
CODE = {"ls": 1, "lad": 2}


def brute_pair_loss(yi, yj, d, loss):
    """The truncated pair loss written out case by case."""
    sq = loss == "ls"
    if d <= -yj:
        return yi * yi if sq else yi
    if d >= yi:
        return yj * yj if sq else yj
    u = yi - yj - d
    return u * u if sq else abs(u)


@pytest.fixture(scope="module")
def cross():
    return simulate.truncated_cross_section(n=300, seed=3)


@pytest.fixture(scope="module")
def panel():
    return simulate.truncated_panel(n_units=300, periods=3, seed=4)


@pytest.fixture(scope="module")
def fits(cross, panel):
    """One fit of each model and loss on the fixed samples."""
    out = {}
    for loss in LOSSES:
        out["cross", loss] = PairwiseTruncated(cross.y, cross.X, loss=loss).fit()
        out["panel", loss] = PanelTruncated(panel.y, panel.X, panel.groups, loss=loss).fit()
    return out


# ---------------------------------------------------------------- objectives and scores

@pytest.mark.parametrize("loss", LOSSES)
def test_objectives_equal_a_double_loop(loss):
    rng = np.random.default_rng(0)
    y = rng.uniform(0.2, 3.0, 25)
    xb = rng.normal(size=25)
    # Pairs exactly on both bounds of the middle region.
    xb[1] = xb[0] + y[1]
    xb[3] = xb[2] + y[2]
    n = len(y)
    total = 0.0
    for i in range(n - 1):
        for j in range(i + 1, n):
            total += brute_pair_loss(y[i], y[j], xb[i] - xb[j], loss)
    assert lib.tavtru(y, xb, CODE[loss]) == pytest.approx(2.0 * total / (n * (n - 1)),
                                                           rel=1e-13)
    i, j = np.triu_indices(n, 1)
    assert np.sum(truncated_pair_loss(y[i], y[j], xb[i] - xb[j], loss)) == \
        pytest.approx(total, rel=1e-13)


@pytest.mark.parametrize("loss", LOSSES)
def test_pair_scores_equal_a_double_loop_in_any_block(loss):
    rng = np.random.default_rng(1)
    n, k = 23, 2
    y = rng.uniform(0.2, 3.0, n)
    X = rng.normal(size=(n, k))
    xb = X @ np.array([0.7, -0.3])
    slope = truncated_pair_slope(loss)
    want = np.zeros((n, k))
    for i in range(n):
        for j in range(n):
            if i != j:
                want[i] += slope(y[i], y[j], xb[i] - xb[j]) * (X[i] - X[j])
    want /= n - 1
    for block in (1, 5, n):
        np.testing.assert_allclose(pair_scores(y, xb, X, slope, block), want,
                                   rtol=1e-12, atol=1e-14)


def test_mean_pair_score_is_the_gradient_of_the_objective(cross):
    # Squared loss: differentiable wherever no pair sits on a bound of its region.
    y, X = cross.y, cross.X
    b = np.array([0.8, -0.4])
    grad = pair_scores(y, X @ b, X, truncated_pair_slope("ls")).mean(axis=0)
    h = 1e-6
    num = [(lib.tavtru(y, X @ (b + h * e), 1) - lib.tavtru(y, X @ (b - h * e), 1)) / (2 * h)
           for e in np.eye(2)]
    np.testing.assert_allclose(grad, num, rtol=1e-5)


def test_panel_objective_is_the_sum_of_each_groups_objective(panel):
    model = PanelTruncated(panel.y, panel.X, panel.groups)
    b = np.array([0.9, -0.6])
    for loss in LOSSES:
        want = 0.0
        for a, z in model.groups.astype(int):
            yy, xb = model.y[a - 1:z], model.X[a - 1:z] @ b
            m = len(yy)
            want += lib.tavtru(yy, xb, CODE[loss]) * m * (m - 1) / 2.0
        assert model.objective(b, loss) == pytest.approx(want, rel=1e-12)


def test_panel_counts_exactly_the_pairs_the_builder_writes(panel):
    model = PanelTruncated(panel.y, panel.X, panel.groups)
    b = np.array([0.9, -0.6])
    xb = model.X @ b
    mid = model.middle(model.y, xb)
    m = int(mid.sum())
    # Too few or too many slots would leave the builder's pairs and these unequal.
    prob = lib.tavprep2a(model.y, xb, model.code, model.y, model.X, b, npairs=m, stride=m)
    j, i = model.left[mid], model.right[mid]
    np.testing.assert_array_equal(np.sort(prob.d), np.sort(prob.e[j] - prob.e[i]))


# ------------------------------------------------------------------- the fits' optimum

def lad_lp_optimum(d, dx):
    """min sum |d - dx c| over c by HiGHS: variables c (free), u+ and u- (>= 0)."""
    m, k = dx.shape
    cost = np.concatenate((np.zeros(k), np.ones(2 * m)))
    a_eq = np.hstack((dx, np.eye(m), -np.eye(m)))
    bounds = [(None, None)] * k + [(0, None)] * (2 * m)
    res = optimize.linprog(cost, A_eq=a_eq, b_eq=d, bounds=bounds, method="highs")
    assert res.status == 0
    return res.fun


@pytest.fixture(scope="module")
def small_cross():
    return simulate.truncated_cross_section(n=60, seed=11)


@pytest.mark.parametrize("loss", LOSSES)
def test_pairwise_fit_is_the_optimum_of_its_middle_pairs(small_cross, loss):
    y, X = small_cross.y, small_cross.X
    res = PairwiseTruncated(y, X, loss=loss).fit()
    b = res.params
    xb = X @ b
    m = lib.tavprep1a(y, xb)
    assert res.middle_pairs == m
    tp = lib.tavtrpr(y, X, b, cap=m)
    assert tp.count == m
    if loss == "ls":
        np.testing.assert_allclose(np.linalg.lstsq(tp.dx, tp.dy, rcond=None)[0], b,
                                   rtol=1e-8)
    else:
        # No step improves the LAD fit of the middle pairs: an independent LP solver
        # finds the same optimum as the residuals at b.
        assert np.sum(np.abs(tp.dy - tp.dx @ b)) == pytest.approx(
            lad_lp_optimum(tp.dy, tp.dx), rel=1e-9)


@pytest.mark.parametrize("loss", LOSSES)
def test_panel_fit_is_the_optimum_of_its_middle_pairs(loss):
    d = simulate.truncated_panel(n_units=80, periods=3, seed=12)
    model = PanelTruncated(d.y, d.X, d.groups, loss=loss)
    res = model.fit()
    b = res.params
    xb = model.X @ b
    mid = model.middle(model.y, xb)
    i, j = model.left[mid], model.right[mid]
    dy, dx = model.y[i] - model.y[j], model.X[i] - model.X[j]
    if loss == "ls":
        np.testing.assert_allclose(np.linalg.lstsq(dx, dy, rcond=None)[0], b, rtol=1e-8)
    else:
        assert np.sum(np.abs(dy - dx @ b)) == pytest.approx(lad_lp_optimum(dy, dx),
                                                            rel=1e-9)


def direct_minimum(f, start):
    out = optimize.minimize(f, start, method="Nelder-Mead",
                            options={"xatol": 1e-10, "fatol": 1e-14, "maxiter": 4000})
    return out.fun


@pytest.mark.parametrize("loss", LOSSES)
def test_an_independent_search_finds_nothing_lower(small_cross, loss):
    y, X = small_cross.y, small_cross.X
    res = PairwiseTruncated(y, X, loss=loss).fit()
    d = simulate.truncated_panel(n_units=80, periods=3, seed=12)
    model = PanelTruncated(d.y, d.X, d.groups, loss=loss)
    pres = model.fit()
    assert res.converged and pres.converged
    for start in (res.params, small_cross.beta, np.zeros(2)):
        low = direct_minimum(lambda c: lib.tavtru(y, X @ c, CODE[loss]), start)
        assert low >= res.objective * (1 - 1e-9)
    for start in (pres.params, d.beta, np.zeros(2)):
        assert direct_minimum(model.objective, start) >= pres.objective * (1 - 1e-9)


# ---------------------------------------------------------------- the fixed samples

@pytest.mark.parametrize("model,loss", [(m, l) for m in ("cross", "panel") for l in LOSSES])
def test_fixed_sample_fit(fits, cross, model, loss):
    res = fits[model, loss]
    assert res.converged
    se = np.asarray(res.bse)
    assert np.all(np.isfinite(se)) and np.all(se > 0)
    assert np.all(np.abs(np.asarray(res.params) - cross.beta) < 4 * se)
    assert res.model.loss == loss
    text = str(res.summary())
    assert "x1" in text and ("cluster" in text if model == "panel" else "robust" in text)


@pytest.mark.parametrize("model,loss", [(m, l) for m in ("cross", "panel") for l in LOSSES])
def test_an_iteration_limit_is_not_reported_as_converged(cross, panel, model, loss):
    fit = (lambda: PairwiseTruncated(cross.y, cross.X, loss).fit(max_iter=1)) \
        if model == "cross" else \
        (lambda: PanelTruncated(panel.y, panel.X, panel.groups, loss).fit(max_iter=1))
    with pytest.warns(ConvergenceWarning, match="not a minimum"):
        res = fit()
    assert not res.converged
    assert re.search(r"Converged:\s+no", str(res.summary()))


def test_panel_covariance_is_clustered_with_its_small_sample_rules(panel, fits):
    res = fits["panel", "lad"]
    G = res.n_groups
    plain = PanelTruncated(panel.y, panel.X, panel.groups, "lad").fit(small_sample=False)
    np.testing.assert_allclose(res.cov_params(), plain.cov_params() * G / (G - 1),
                               rtol=1e-12)
    assert res.df == G - 1 and plain.df is None
    t = np.asarray(res.tvalues)
    np.testing.assert_allclose(res.pvalues, 2 * stats.t.sf(np.abs(t), G - 1), rtol=1e-12)


def test_panel_robust_covariance_of_two_observation_groups_is_the_clustered_one(panel):
    # With one pair per group the pairs share no member across groups, so the form for
    # independent observations and the clustered one (uncorrected) are the same sum.
    sizes = np.bincount(panel.groups)
    first = np.array([np.sum(panel.groups[:i] == g) < 2
                      for i, g in enumerate(panel.groups)])
    keep = first & (sizes[panel.groups] >= 2)
    m = PanelTruncated(panel.y[keep], panel.X[keep], panel.groups[keep], "lad")
    robust, cluster = m.fit(cov_type="robust"), m.fit(small_sample=False)
    np.testing.assert_allclose(np.asarray(robust.cov_params()),
                               np.asarray(cluster.cov_params()), rtol=1e-12)
    assert robust.df is None and robust.cov_type == "robust"
    assert not robust.small_sample and cluster.cov_type == "cluster by group"


def test_panel_refuses_one_group_and_warns_below_thirty(panel):
    sizes = np.bincount(panel.groups)
    one = panel.groups == np.flatnonzero(sizes >= 3)[0]
    with pytest.raises(ValueError, match="'groups'.*two or more groups"):
        PanelTruncated(panel.y[one], panel.X[one], panel.groups[one]).fit()
    few = np.isin(panel.groups, np.unique(panel.groups)[:40])
    with pytest.warns(FewClustersWarning, match="fewer than 30"):
        res = PanelTruncated(panel.y[few], panel.X[few], panel.groups[few], "ls").fit()
    assert res.n_groups < 30


def test_panel_result_does_not_depend_on_the_row_order(panel):
    perm = np.random.default_rng(2).permutation(len(panel.y))
    a = PanelTruncated(panel.y, panel.X, panel.groups, "lad").fit()
    b = PanelTruncated(panel.y[perm], panel.X[perm], panel.groups[perm], "lad").fit()
    np.testing.assert_allclose(a.params, b.params, rtol=1e-9)
    np.testing.assert_allclose(a.bse, b.bse, rtol=1e-6)


SCALES = [("y", 1e-30), ("y", 1e30), ("x1", 1e-30), ("x2", 1e25)]


@pytest.mark.parametrize("what,c", SCALES)
@pytest.mark.parametrize("loss", LOSSES)
def test_estimates_follow_the_units(small_cross, what, c, loss):
    d = simulate.truncated_panel(n_units=80, periods=3, seed=12)
    for make, y, X, g in ((PairwiseTruncated, small_cross.y, small_cross.X, None),
                          (PanelTruncated, d.y, d.X, d.groups)):
        args = () if g is None else (g,)
        base = make(y, X, *args, loss=loss).fit()
        ys, Xs, factor = rescaled(y, X, what, c)
        res = make(ys, Xs, *args, loss=loss).fit()
        assert res.converged
        np.testing.assert_allclose(res.params, base.params * factor, rtol=1e-7)
        np.testing.assert_allclose(res.bse, base.bse * factor, rtol=1e-6)


# ------------------------------------------------------------------------- bad input

BAD = [
    ("y", lambda y, X, g: (np.where(np.arange(len(y)) == 3, 0.0, y), X, g), "'y' must be positive"),
    ("y", lambda y, X, g: (np.where(np.arange(len(y)) == 3, -1.0, y), X, g), "'y' must be positive"),
    ("y", lambda y, X, g: (np.where(np.arange(len(y)) == 3, np.nan, y), X, g), "'y' must be finite"),
    ("X", lambda y, X, g: (y, np.where(np.arange(len(y))[:, None] == 2, np.inf, X), g),
     "'X' must be finite"),
    ("X", lambda y, X, g: (y, X[:-1], g), "'X' has"),
    ("X", lambda y, X, g: (y, np.column_stack((X, X[:, 0] - 2 * X[:, 1])), g), "x3"),
    ("loss", lambda y, X, g: (y, X, g), "loss must be"),
]


@pytest.mark.parametrize("arg,edit,match", BAD)
def test_bad_input_is_refused_naming_the_argument(panel, arg, edit, match):
    y, X, g = edit(panel.y, panel.X, panel.groups)
    loss = "lsd" if arg == "loss" else "ls"
    with pytest.raises(ValueError, match=match):
        PairwiseTruncated(y, X, loss=loss)
    with pytest.raises(ValueError, match=match):
        PanelTruncated(y, X, g, loss=loss)


def test_regressors_the_model_removes_are_refused(panel):
    n = len(panel.y)
    with pytest.raises(ValueError, match="x3 constant in the sample"):
        PairwiseTruncated(panel.y, np.column_stack((panel.X, np.ones(n))))
    fixed = panel.groups.astype(float)  # constant within every group
    with pytest.raises(ValueError, match="x3 does not vary within any group"):
        PanelTruncated(panel.y, np.column_stack((panel.X, fixed)), panel.groups)
    with pytest.raises(ValueError, match="'groups'.*no group has two"):
        PanelTruncated(panel.y, panel.X, np.arange(n))
    with pytest.raises(ValueError, match="'groups' has"):
        PanelTruncated(panel.y, panel.X, panel.groups[:-1])
    with pytest.raises(ValueError, match="too few pairs"):
        PairwiseTruncated(panel.y[:3], panel.X[:3])


@pytest.mark.parametrize("b", [[0.8, -0.4], [0.0, 0.0], [3.0, 2.0]])
def test_middle_step_is_least_squares_on_the_middle_pairs(small_cross, b):
    # The sums over the middle pairs against the pairs themselves, written out.
    y, X = small_cross.y, small_cross.X
    b = np.array(b)
    tp = lib.tavtrpr(y, X, b)
    assert tp.count > 10
    dx, dy = tp.dx[:tp.count], tp.dy[:tp.count]
    np.testing.assert_allclose(middle_step(y, X, b), np.linalg.lstsq(dx, dy, rcond=None)[0],
                               rtol=1e-10)


def test_inputs_are_not_modified(cross):
    y, X = cross.y.copy(), cross.X.copy()
    PairwiseTruncated(y, X, "lad").fit()
    np.testing.assert_array_equal(y, cross.y)
    np.testing.assert_array_equal(X, cross.X)


# ------------------------------------------------------------------------------ peer

PLDV = """suppressMessages(library(plm))
d <- read.csv("{path}")
p <- pdata.frame(d, index = c("id", "t"))
for (o in c("lsq", "lad")) {{
  m <- try(pldv(y ~ x1 + x2 - 1, data = p, model = "fd", objfun = o, sample = "trunc"),
           silent = TRUE)
  if (inherits(m, "try-error")) cat(o, "NA NA\n") else cat(o, coef(m), "\n")
}}
"""


@pytest.mark.skipif(shutil.which("Rscript") is None, reason="R is not installed")
def test_two_period_panel_against_plm(tmp_path):
    # With two periods the within-group pairs are the first differences that plm's
    # truncated trimmed estimator (pldv, sample = "trunc") fits.
    d = simulate.truncated_panel(n_units=800, periods=2, seed=5)
    two = np.bincount(d.groups)[d.groups] == 2
    y, X, g = d.y[two], d.X[two], d.groups[two]
    t = np.arange(len(g)) % 2
    path = tmp_path / "p.csv"
    path.write_text("id,t,y,x1,x2\n" + "".join(
        f"{a},{b},{c!r},{e!r},{f!r}\n" for a, b, c, (e, f) in zip(g, t, y, X)))
    try:
        out = subprocess.run(["Rscript", "-e", PLDV.format(path=path)], capture_output=True,
                             text=True, timeout=120, check=True).stdout
    except subprocess.CalledProcessError:
        pytest.skip("R's plm package is not available")
    ref = {ln.split()[0]: np.array(ln.split()[1:], dtype=float) for ln in out.splitlines()}
    ls = PanelTruncated(y, X, g, loss="ls").fit()
    np.testing.assert_allclose(ls.params, ref["lsq"], rtol=1e-6)
    lad = PanelTruncated(y, X, g, loss="lad")
    res = lad.fit()
    if np.all(np.isfinite(ref["lad"])):
        # The LAD objective is flat in places: ours is at least as low as plm's point.
        assert res.objective <= lad.objective(ref["lad"]) * (1 + 1e-12)


# ---------------------------------------------------------------------- command line

def write_csv(path, y, X, g):
    lines = ["y,wage,age,firm"] + [f"{a!r},{b!r},{c!r},f{d}" for a, (b, c), d in zip(y, X, g)]
    path.write_text("\n".join(lines) + "\n")
    return str(path)


@pytest.mark.parametrize("model,extra,cls", [
    ("truncated", ["--loss", "lad"], PairwiseTruncated),
    ("paneltruncated", ["--group", "firm"], PanelTruncated)])
def test_command_line_fits_and_names_the_columns(tmp_path, capsys, panel, model, extra, cls):
    path = write_csv(tmp_path / "d.csv", panel.y, panel.X, panel.groups)
    assert main(["fit", model, "--data", path, "--y", "y", "--x", "wage,age", *extra]) == 0
    out = capsys.readouterr().out
    args = (panel.groups,) if cls is PanelTruncated else ()
    want = cls(panel.y, panel.X, *args, loss="lad").fit()
    rows = {ln.split()[0]: ln.split() for ln in out.splitlines() if ln.split()}
    for j, name in enumerate(["wage", "age"]):
        assert float(rows[name][1]) == pytest.approx(want.params[j], abs=5e-5)


def test_command_line_refuses_rows_outside_the_support(tmp_path, capsys, panel):
    y = panel.y.copy()
    y[4] = 0.0
    path = write_csv(tmp_path / "d.csv", y, panel.X, panel.groups)
    assert main(["fit", "truncated", "--data", path, "--y", "y", "--x", "wage,age"]) == 2
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and "'y' must be positive" in err


# ------------------------------------------------------------------------ Monte Carlo

def _replicate(job):
    kind, loss, size, seed = job
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if kind == "cross":
            d = simulate.truncated_cross_section(n=size, seed=seed)
            res = PairwiseTruncated(d.y, d.X, loss=loss).fit()
            q = stats.norm.ppf(0.975)
        else:
            d = simulate.truncated_panel(n_units=size, periods=3, seed=seed)
            res = PanelTruncated(d.y, d.X, d.groups, loss=loss).fit()
            q = stats.t.ppf(0.975, res.df)
    b, se = np.asarray(res.params), np.asarray(res.bse)
    return b - d.beta, se, np.abs(b - d.beta) <= q * se, res.converged


def monte_carlo(kind, loss, size, reps):
    jobs = [(kind, loss, size, 1000 + s) for s in range(reps)]
    with ProcessPoolExecutor(4) as pool:
        out = list(pool.map(_replicate, jobs))
    err = np.array([o[0] for o in out])
    se = np.array([o[1] for o in out])
    cover = np.array([o[2] for o in out])
    conv = np.array([o[3] for o in out])
    return err.mean(axis=0), se.mean(axis=0) / err.std(axis=0), cover.mean(axis=0), conv


@pytest.mark.slow
@pytest.mark.parametrize("kind,loss,size,reps", [
    ("cross", "ls", 2000, 400), ("cross", "lad", 2000, 240),
    ("panel", "ls", 2000, 400), ("panel", "lad", 2000, 400)])
def test_monte_carlo(kind, loss, size, reps):
    bias, ratio, cover, conv = monte_carlo(kind, loss, size, reps)
    print(f"\n{kind} {loss} n={size} R={reps}: bias {np.round(bias, 4)} SE/sd "
          f"{np.round(ratio, 3)} coverage {np.round(cover, 3)}")
    assert conv.all()
    assert np.all(np.abs(bias) < 0.05)
    assert np.all(np.abs(ratio - 1) < 0.15)
    assert np.all((cover >= 0.92) & (cover <= 0.98))


@pytest.mark.slow
@pytest.mark.parametrize("loss", LOSSES)
def test_panel_robust_standard_errors_match_the_spread_of_the_estimates(loss):
    # Five periods, so that pairs without a common member exist within a group and the
    # independent-observations form differs from the clustered one. 300 panels of
    # 150 x 5: mean SE / spread 0.95 and 1.07 ("ls"), 1.05 and 1.15 ("lad").
    est, se = [], []
    for rep in range(200):
        d = simulate.truncated_panel(n_units=150, periods=5, seed=700 + rep)
        res = PanelTruncated(d.y, d.X, d.groups, loss).fit(cov_type="robust")
        est.append(res.params)
        se.append(res.bse)
    ratio = np.mean(se, axis=0) / np.std(est, axis=0, ddof=1)
    assert np.all(np.abs(ratio - 1) < 0.2), ratio
