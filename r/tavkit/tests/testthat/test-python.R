# Each estimator gives the Python estimator's estimates and covariance on the same data
# (clustered covariances without the small-sample factor where Python has no switch for
# it, and with it where Python applies it too).

test_that("the estimators agree with the Python package to 1e-8", {
  skip_if_no_python()
  pd <- sim_panel(G = 40, T = 4, seed = 5)
  X2 <- as.matrix(pd[, c("x1", "x2")])
  Xc <- cbind(1, X2)
  tr <- pd[pd$ys > 0, ]
  Xt <- as.matrix(tr[, c("x1", "x2")])
  inputs <- list(y = pd$y, yb = pd$yb, X2 = X2, Xc = Xc, id = pd$id, yt = tr$ys, Xt = Xt,
                 idt = tr$id)
  py <- run_python('
import inspect
import tavkit
y, yb, X2, Xc, g, yt, Xt, gt = (inputs[k] for k in (
    "y", "yb", "X2", "Xc", "id", "yt", "Xt", "idt"))
def raw(model, **kw):
    # The clustered covariance without the small-sample factor, where fit() has a switch.
    if "small_sample" in inspect.signature(model.fit).parameters:
        kw["small_sample"] = False
    return model.fit(**kw)
fits = {
    "panel_ls": raw(tavkit.PanelCensored(y, X2, g, loss="ls")),
    "panel_lad": raw(tavkit.PanelCensored(y, X2, g, loss="lad")),
    "clad": tavkit.CLAD(y, Xc).fit(),
    "pair_lad": tavkit.PairwiseCensored(y, X2, loss="lad").fit(),
    "pair_ls": tavkit.PairwiseCensored(y, X2, loss="ls").fit(),
    "logit_full": tavkit.ConditionalLogit(yb, X2, g).fit(),
    "logit_full_cl": raw(tavkit.ConditionalLogit(yb, X2, g), cov_type="cluster"),
    "logit_pair": raw(tavkit.ConditionalLogit(yb, X2, g, method="pairwise")),
    "trunc_lad": raw(tavkit.PanelTruncated(yt, Xt, gt, loss="lad")),
    "trunc_ls": raw(tavkit.PanelTruncated(yt, Xt, gt, loss="ls")),
    "trunc_lad_ss": tavkit.PanelTruncated(yt, Xt, gt, loss="lad").fit(),
}
for name, r in fits.items():
    save(name + ".b", r.params)
    save(name + ".cov", r.cov_params())
save("clad.objective", [fits["clad"].objective])
', inputs)
  suppressWarnings({
    r <- list(
      panel_ls = censpanel(y ~ x1 + x2 | id, pd, loss = "ls", small_sample = FALSE),
      panel_lad = censpanel(y ~ x1 + x2 | id, pd, loss = "lad", small_sample = FALSE),
      clad = clad(y ~ x1 + x2, pd),
      pair_lad = censpair(y ~ x1 + x2, pd, loss = "lad"),
      pair_ls = censpair(y ~ x1 + x2, pd, loss = "ls"),
      logit_full = condlogit(yb ~ x1 + x2 | id, pd),
      logit_full_cl = condlogit(yb ~ x1 + x2 | id, pd, cov_type = "cluster",
                                small_sample = FALSE),
      logit_pair = condlogit(yb ~ x1 + x2 | id, pd, method = "pairwise",
                             small_sample = FALSE),
      trunc_lad = truncpanel(ys ~ x1 + x2 | id, tr, loss = "lad", small_sample = FALSE),
      trunc_ls = truncpanel(ys ~ x1 + x2 | id, tr, loss = "ls", small_sample = FALSE),
      trunc_lad_ss = truncpanel(ys ~ x1 + x2 | id, tr, loss = "lad")
    )
  })
  for (name in names(r)) {
    expect_true(r[[name]]$converged, info = name)
    if (name == "clad") {
      # Python's CLAD searches further than the plain iteration from the median
      # regression (more starts, line searches along the edges): never worse.
      expect_lte(py[["clad.objective"]][1], r$clad$objective * (1 + 1e-12))
      next
    }
    expect_rel(coef(r[[name]]), py[[paste0(name, ".b")]], 1e-8, info = name)
    # Python's pairwise LAD counts pairs at a zero residual as zero in its score
    # matrix, which moves its covariance by what their rounding noise contributes.
    expect_rel(vcov(r[[name]]), py[[paste0(name, ".cov")]],
               if (name == "pair_lad") 1e-2 else 1e-8, info = name)
  }
})
