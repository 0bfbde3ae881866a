# Separated outcomes of the conditional logit: named, converged = FALSE, NaN standard
# errors for the diverging coefficients only; overlapping outcomes proved so.

warning_classes <- function(expr) {
  classes <- character(0)
  value <- withCallingHandlers(expr, warning = function(w) {
    classes <<- c(classes, class(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, classes = classes)
}

test_that("outcomes separated along one regressor name it and hide only its error", {
  # x2 varies in one group only and orders that group's one above its zeros: the
  # Newton steps stall on a flat likelihood, which alone would pass for convergence.
  pd <- sim_panel(G = 120, T = 4, seed = 6)
  pd$x2 <- 0
  first <- pd$id == pd$id[1]
  pd$yb[first] <- c(1, 0, 0, 0)
  pd$x2[first] <- c(1, 0, 0.2, -0.3)
  for (method in c("full", "pairwise")) {
    out <- warning_classes(condlogit(yb ~ x1 + x2 | id, pd, method = method))
    fit <- out$value
    expect_true("tavkit_separation_warning" %in% out$classes)
    expect_false(fit$converged)
    expect_identical(fit$separated, "x2")
    se <- sqrt(diag(vcov(fit)))
    expect_true(is.nan(se[["x2"]]))
    expect_true(is.finite(se[["x1"]]) && se[["x1"]] > 0)
    expect_true(all(is.nan(fit$cov_model[2, ])) && all(is.nan(fit$cov_cluster[, 2])))
  }
})

test_that("overlapping outcomes are proved not separated by the fit", {
  pd <- sim_panel(G = 200, T = 4, seed = 3)
  for (method in c("full", "pairwise")) {
    out <- warning_classes(condlogit(yb ~ x1 + x2 | id, pd, method = method))
    expect_length(out$classes, 0)
    expect_true(out$value$converged)
    expect_identical(out$value$separated, character(0))
  }
})
