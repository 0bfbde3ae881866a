# Newton's method at an exact fit: the minimum of a least-squares objective is zero up
# to rounding there, the decrement is of the size of the objective itself, and a
# stopping rule relative to the objective alone can never be met.

newton_ls <- function(X, y, b0) {
  tavkit:::tav_newton(function(b) sum((y - X %*% b)^2),
                      function(b) list(g = as.double(-2 * crossprod(X, y - X %*% b)),
                                       h = 2 * crossprod(X)), b0)
}

test_that("an exact least-squares fit is a minimum in any units, a noisy one by the plain rule", {
  set.seed(2)
  X <- cbind(1, matrix(rnorm(60), 30))
  beta <- c(0.3, 1, -2)
  for (scale in c(1e-8, 1, 1e8)) {
    y <- scale * as.double(X %*% beta)
    f0 <- sum(y^2)
    # From zero, and from the solution itself, where the objective is rounding from the
    # start and only its value at zero coefficients shows the fit to be exact.
    for (b0 in list(double(3), scale * beta * (1 + 1e-15))) {
      fit <- newton_ls(X, y, b0)
      info <- sprintf("scale %g, start %g", scale, b0[1])
      expect_true(fit$converged, info = info)
      expect_lte(fit$f, 1e-20 * f0)
      expect_equal(fit$b, scale * beta, tolerance = 1e-12, info = info)
    }
    # Errors far above rounding: the objective at the end is not exact beside either
    # reference, so the decrement rule is what says converged.
    y <- scale * as.double(X %*% beta + 1e-6 * sin(seq_len(30)))
    fit <- newton_ls(X, y, double(3))
    expect_true(fit$converged)
    expect_false(tavkit:::tav_exact_minimum(fit$f, list(sum(y^2))))
    expect_equal(fit$b, as.double(qr.coef(qr(X), y)), tolerance = 1e-9)
  }
})

test_that("a non-finite objective or reference never makes an exact fit", {
  expect_false(tavkit:::tav_exact_minimum(NaN, list(1)))
  expect_false(tavkit:::tav_exact_minimum(1e-30, list(Inf, NA_real_)))
  expect_true(tavkit:::tav_exact_minimum(0, list(NaN)))
  # A reference given as a function is evaluated only when the earlier ones fail.
  expect_true(tavkit:::tav_exact_minimum(1e-30, list(1, function() stop("evaluated"))))
})

test_that("Newton-based fits of exact data converge, their variance NaN with a warning", {
  # Points on a plane in three sets of units, fitted from zero and from the solution.
  plane <- function(noise = 0, c_y = 1, c_x = 1) {
    set.seed(1)
    d <- data.frame(x1 = rnorm(40), x2 = rnorm(40), id = rep(1:10, each = 4))
    d$y <- 6 + d$x1 - 0.5 * d$x2
    d$y <- c_y * (d$y + noise * rnorm(40))
    d$x2 <- c_x * d$x2
    d
  }
  fits <- list(
    censpair = function(d, start) censpair(y ~ x1 + x2, d, loss = "ls", start = start),
    censpanel = function(d, start) censpanel(y ~ x1 + x2 | id, d, loss = "ls",
                                             start = start))
  caught <- function(expr) {
    msgs <- character(0)
    value <- withCallingHandlers(expr, tavkit_convergence_warning = function(w) {
      msgs <<- c(msgs, conditionMessage(w))
      invokeRestart("muffleWarning")
    }, warning = function(w) invokeRestart("muffleWarning"))
    list(fit = value, msgs = msgs)
  }
  for (name in names(fits)) {
    for (units in list(c(1, 1), c(1e3, 1), c(1, 1e-4))) {
      truth <- units[1] * c(1, -0.5 / units[2])
      for (start in list(NULL, truth)) {
        info <- sprintf("%s, units %g/%g, start %s", name, units[1], units[2],
                        if (is.null(start)) "zero" else "solution")
        out <- caught(fits[[name]](plane(0, units[1], units[2]), start))
        expect_true(out$fit$converged, info = info)
        expect_equal(unname(coef(out$fit)), truth, tolerance = 1e-10, info = info)
        expect_true(any(grepl("exact to rounding", out$msgs)), info = info)
        expect_true(all(is.nan(diag(vcov(out$fit)))), info = info)
      }
    }
    # Real errors: converged by the plain rule, with finite standard errors and no word
    # of an exact fit.
    out <- caught(fits[[name]](plane(0.5), NULL))
    expect_true(out$fit$converged, info = name)
    expect_false(any(grepl("exact to rounding", out$msgs)), info = name)
    expect_true(all(is.finite(sqrt(diag(vcov(out$fit))))), info = name)
  }
})
