# Each estimator gives the Python estimator's estimates and covariance on the same data,
# every variant with the small-sample factor of clustered covariances off on both sides
# or on on both sides.

test_that("the estimators agree with the Python package to 1e-8", {
  skip_if_no_python()
  pd <- sim_panel(G = 40, T = 4, seed = 5)
  X2 <- as.matrix(pd[, c("x1", "x2")])
  Xc <- cbind(1, X2)
  tr <- pd[pd$ys > 0, ]
  Xt <- as.matrix(tr[, c("x1", "x2")])
  # The same data in other units: the fits scale their data before every solve.
  pu <- transform(pd, y = 1000 * y, x1 = x1 / 1000)
  Xu <- as.matrix(pu[, c("x1", "x2")])
  # A sample on which CLAD's best start is improved by the line searches.
  pl <- sim_panel(G = 40, T = 4, seed = 2)
  inputs <- list(y = pd$y, yb = pd$yb, X2 = X2, Xc = Xc, id = pd$id, yt = tr$ys, Xt = Xt,
                 idt = tr$id, yu = pu$y, Xu = Xu, yl = pl$y,
                 Xl = cbind(1, as.matrix(pl[, c("x1", "x2")])))
  py <- run_python('
import tavkit
y, yb, X2, Xc, g, yt, Xt, gt, yu, Xu, yl, Xl = (inputs[k] for k in (
    "y", "yb", "X2", "Xc", "id", "yt", "Xt", "idt", "yu", "Xu", "yl", "Xl"))
def raw(model, **kw):
    # The clustered covariance without the small-sample factor.
    return model.fit(small_sample=False, **kw)
fits = {
    "panel_ls": raw(tavkit.PanelCensored(y, X2, g, loss="ls")),
    "panel_lad": raw(tavkit.PanelCensored(y, X2, g, loss="lad")),
    "panel_ls_rob": tavkit.PanelCensored(y, X2, g, loss="ls").fit(cov_type="robust"),
    "panel_lad_rob": tavkit.PanelCensored(y, X2, g, loss="lad").fit(cov_type="robust"),
    "panel_lad_ss": tavkit.PanelCensored(y, X2, g, loss="lad").fit(),
    "clad": tavkit.CLAD(y, Xc).fit(),
    "clad_start": tavkit.CLAD(y, Xc).fit(start=[0.5, 1.0, 0.0]),
    "clad_search": tavkit.CLAD(yl, Xl).fit(),
    "pair_lad": tavkit.PairwiseCensored(y, X2, loss="lad").fit(),
    "pair_ls": tavkit.PairwiseCensored(y, X2, loss="ls").fit(),
    "logit_full": tavkit.ConditionalLogit(yb, X2, g).fit(),
    "logit_full_cl": raw(tavkit.ConditionalLogit(yb, X2, g), cov_type="cluster"),
    "logit_pair": raw(tavkit.ConditionalLogit(yb, X2, g, method="pairwise")),
    "logit_pair_ss": tavkit.ConditionalLogit(yb, X2, g, method="pairwise").fit(),
    "logit_full_cl_ss": tavkit.ConditionalLogit(yb, X2, g).fit(cov_type="cluster"),
    "logit_full_rob": tavkit.ConditionalLogit(yb, X2, g).fit(cov_type="robust"),
    "trunc_lad": raw(tavkit.PanelTruncated(yt, Xt, gt, loss="lad")),
    "trunc_ls": raw(tavkit.PanelTruncated(yt, Xt, gt, loss="ls")),
    "trunc_lad_ss": tavkit.PanelTruncated(yt, Xt, gt, loss="lad").fit(),
    "trunc_ls_ss": tavkit.PanelTruncated(yt, Xt, gt, loss="ls").fit(),
    "trunc_lad_rob": tavkit.PanelTruncated(yt, Xt, gt, loss="lad").fit(cov_type="robust"),
    "clad_units": tavkit.CLAD(yu, np.column_stack((np.ones(len(yu)), Xu))).fit(),
    "pair_lad_units": tavkit.PairwiseCensored(yu, Xu, loss="lad").fit(),
    "panel_lad_units": tavkit.PanelCensored(yu, Xu, g, loss="lad").fit(),
}
for name, r in fits.items():
    save(name + ".b", r.params)
    save(name + ".cov", r.cov_params())
', inputs)
  suppressWarnings({
    r <- list(
      panel_ls = censpanel(y ~ x1 + x2 | id, pd, loss = "ls", small_sample = FALSE),
      panel_lad = censpanel(y ~ x1 + x2 | id, pd, loss = "lad", small_sample = FALSE),
      panel_ls_rob = censpanel(y ~ x1 + x2 | id, pd, loss = "ls", cov_type = "robust"),
      panel_lad_rob = censpanel(y ~ x1 + x2 | id, pd, loss = "lad", cov_type = "robust"),
      panel_lad_ss = censpanel(y ~ x1 + x2 | id, pd, loss = "lad"),
      clad = clad(y ~ x1 + x2, pd),
      clad_start = clad(y ~ x1 + x2, pd, start = c(0.5, 1, 0)),
      clad_search = clad(y ~ x1 + x2, pl),
      pair_lad = censpair(y ~ x1 + x2, pd, loss = "lad"),
      pair_ls = censpair(y ~ x1 + x2, pd, loss = "ls"),
      logit_full = condlogit(yb ~ x1 + x2 | id, pd),
      logit_full_cl = condlogit(yb ~ x1 + x2 | id, pd, cov_type = "cluster",
                                small_sample = FALSE),
      logit_pair = condlogit(yb ~ x1 + x2 | id, pd, method = "pairwise",
                             small_sample = FALSE),
      logit_pair_ss = condlogit(yb ~ x1 + x2 | id, pd, method = "pairwise"),
      logit_full_cl_ss = condlogit(yb ~ x1 + x2 | id, pd, cov_type = "cluster"),
      logit_full_rob = condlogit(yb ~ x1 + x2 | id, pd, cov_type = "robust"),
      trunc_lad = truncpanel(ys ~ x1 + x2 | id, tr, loss = "lad", small_sample = FALSE),
      trunc_ls = truncpanel(ys ~ x1 + x2 | id, tr, loss = "ls", small_sample = FALSE),
      trunc_lad_ss = truncpanel(ys ~ x1 + x2 | id, tr, loss = "lad"),
      trunc_ls_ss = truncpanel(ys ~ x1 + x2 | id, tr, loss = "ls"),
      trunc_lad_rob = truncpanel(ys ~ x1 + x2 | id, tr, loss = "lad", cov_type = "robust"),
      clad_units = clad(y ~ x1 + x2, pu),
      pair_lad_units = censpair(y ~ x1 + x2, pu, loss = "lad"),
      panel_lad_units = censpanel(y ~ x1 + x2 | id, pu, loss = "lad")
    )
  })
  for (name in names(r)) {
    expect_true(r[[name]]$converged, info = name)
    expect_rel(coef(r[[name]]), py[[paste0(name, ".b")]], 1e-8, info = name)
    expect_rel(vcov(r[[name]]), py[[paste0(name, ".cov")]], 1e-8, info = name)
  }
  expect_identical(r$clad_search$start, "local search")
})

test_that("CLAD cut off by max_iter is not converged, in R as in Python", {
  # Censored data with t(2) errors where one pass of the iteration, completed by the line
  # searches, ends at a local minimum above the full iteration's: both packages say
  # converged = FALSE there, and agree on the converged fit.
  skip_if_no_python()
  py <- run_python('
from tavkit import CLAD
import warnings
rng = np.random.default_rng(0)
n, k = int(rng.choice([30, 60, 200])), int(rng.choice([2, 4]))
X = np.column_stack([np.ones(n), rng.normal(size=(n, k - 1))])
b = rng.normal(size=k)
b[0] = rng.choice([-1.0, 0.0, 0.5])
y = np.maximum(0.0, X @ b + rng.standard_t(2, size=n))
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    one, full = CLAD(y, X).fit(max_iter=1), CLAD(y, X).fit()
save("y", y)
save("X", X[:, 1:])
save("full.b", full.params)
save("converged", [one.converged, full.converged])
', list())
  d <- data.frame(y = py$y, py$X)
  f <- reformulate(setdiff(names(d), "y"), "y")
  expect_warning(one <- clad(f, d, max_iter = 1), "max_iter = 1 before its selection",
                 class = "tavkit_convergence_warning")
  full <- clad(f, d)
  expect_identical(c(one$converged, full$converged), as.logical(py$converged))
  expect_identical(c(one$converged, full$converged), c(FALSE, TRUE))
  expect_rel(unname(coef(full)), py$full.b, 1e-8)
})

test_that("R and Python refuse the same pair LP with the same sizes", {
  # One rule in each package: the same pair count, bytes needed and budget in words.
  skip_if_no_python()
  pd <- sim_panel(G = 100, T = 3, seed = 3)
  py <- run_python('
import tavkit
from tavkit import _lad
_lad.available_memory = lambda: 2**20
try:
    tavkit.PairwiseCensored(inputs["y"], inputs["X"], loss="lad").fit(route="all")
except ValueError as exc:
    save("message", [ord(c) for c in str(exc)])
', list(y = pd$y, X = as.matrix(pd[, c("x1", "x2")])))
  old <- options(tavkit.available_memory = 2^20)
  on.exit(options(old))
  err <- tryCatch(censpair(y ~ x1 + x2, pd, loss = "lad"), tavkit_value_error = function(e) e)
  core <- function(msg) sub(";.*$", "", sub("^[^:]*: ", "", msg))
  expect_identical(core(conditionMessage(err)), core(intToUtf8(py$message)))
  expect_match(core(intToUtf8(py$message)), "^the exact LAD problem has 34,980 pairs")
})
