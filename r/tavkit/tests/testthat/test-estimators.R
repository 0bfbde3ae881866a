# The estimators against peers on the same data, their equivariance, the clustered
# covariance conventions, and the front door's refusals.

quiet <- function(expr) suppressWarnings(expr)

test_that("the conditional logit equals survival's clogit (exact likelihood)", {
  skip_if_not_installed("survival")
  # clogit builds a coxph call that it evaluates where survival is attached.
  suppressPackageStartupMessages(library(survival))
  pd <- sim_panel(G = 80, T = 4, seed = 2)
  peer <- survival::clogit(yb ~ x1 + x2 + strata(id), pd, method = "exact")
  ours <- condlogit(yb ~ x1 + x2 | id, pd)
  expect_equal(unname(coef(ours)), unname(coef(peer)), tolerance = 1e-6)
  expect_equal(unname(sqrt(diag(vcov(ours)))), unname(sqrt(diag(vcov(peer)))),
               tolerance = 1e-5)
})

test_that("two-period censored panel: plm's pldv reaches the same trimmed LS estimate", {
  skip_if_not_installed("plm")
  suppressPackageStartupMessages(library(plm))
  pd <- sim_panel(G = 300, T = 2, seed = 7)
  pd$t <- rep(1:2, 300)
  pdf <- plm::pdata.frame(pd, index = c("id", "t"))
  peer <- plm::pldv(y ~ x1 + x2 - 1, pdf, model = "fd", objfun = "lsq", lower = 0,
                    sample = "cens")
  ours <- censpanel(y ~ x1 + x2 | id, pd, loss = "ls")
  # pldv's general-purpose optimiser stops earlier; our objective is no higher at ours.
  expect_equal(unname(coef(ours)), unname(coef(peer)), tolerance = 1e-4)
  p <- tavkit:::tav_panel_setup(tavkit:::tav_model_data(y ~ x1 + x2 | id, pd,
                                                         need_id = TRUE))
  f <- function(b) tavpt(p$y, as.double(p$X %*% b), p$glist, 1)$value
  expect_lte(f(coef(ours)), f(coef(peer)))
})

test_that("the truncated panel stops where an independent search finds nothing lower", {
  pd <- sim_panel(G = 150, T = 3, seed = 4)
  tr <- pd[pd$ys > 0, ]
  tr$y <- tr$ys
  fit <- truncpanel(y ~ x1 + x2 | id, tr)
  expect_true(fit$converged)
  p <- tavkit:::tav_panel_setup(tavkit:::tav_model_data(y ~ x1 + x2 | id, tr,
                                                         need_id = TRUE))
  p <- tavkit:::tav_pair_data(p)
  f <- function(b) tavkit:::tav_truncpanel_objective(p, b, "lad")
  expect_equal(f(coef(fit)), fit$objective)
  nm <- stats::optim(coef(fit), f, control = list(reltol = 1e-12, maxit = 2000))
  expect_gte(nm$value, fit$objective - 1e-9 * fit$objective)
})

test_that("CLAD reaches an objective no higher than quantreg's Powell fit, and a local minimum", {
  skip_if_not_installed("quantreg")
  # Samples where the best start ends at the median regression's fixed point (5) and
  # where the line searches improve on every start (2, 3).
  for (seed in c(2, 3, 5)) {
    pd <- sim_panel(G = 40, T = 4, seed = seed)
    pd$c0 <- 0
    fit <- clad(y ~ x1 + x2, pd)
    expect_true(fit$converged)
    X <- cbind(1, pd$x1, pd$x2)
    f <- function(b) sum(abs(pd$y - pmax(0, as.double(X %*% b))))
    expect_equal(f(coef(fit)), fit$objective, tolerance = 1e-13)
    peer <- suppressWarnings(quantreg::crq(quantreg::Curv(y, c0, ctype = "left") ~ x1 + x2,
                                           data = pd, method = "Powell", taus = 0.5))
    expect_lte(fit$objective, f(coef(peer)) * (1 + 1e-12))
    nm <- stats::optim(coef(fit), f, control = list(reltol = 1e-12, maxit = 4000))
    expect_gte(nm$value, fit$objective * (1 - 1e-12))
  }
})

test_that("units of y and of a regressor carry through estimates and standard errors", {
  pd <- sim_panel(G = 60, T = 3, seed = 9)
  tr <- pd[pd$ys > 0, ]
  tr$y <- tr$ys
  # Tolerances of the estimates, then of the standard errors. The LAD pair scores count
  # the pairs that the solution fits exactly (u zero up to rounding) as zero, so their
  # standard errors do not move with the units either.
  fits <- list(
    list(function(d) censpanel(y ~ x1 + x2 | id, d, loss = "ls"), pd, 1e-7, 1e-6),
    list(function(d) censpanel(y ~ x1 + x2 | id, d, loss = "lad"), pd, 1e-9, 1e-6),
    list(function(d) censpanel(y ~ x1 + x2 | id, d, loss = "lad", cov_type = "robust"),
         pd, 1e-9, 1e-6),
    list(function(d) clad(y ~ x1 + x2, d), pd, 1e-9, 1e-6),
    list(function(d) censpair(y ~ x1 + x2, d, loss = "lad"), pd, 1e-9, 1e-6),
    list(function(d) censpair(y ~ x1 + x2, d, loss = "ls"), pd, 1e-7, 1e-6),
    list(function(d) truncpanel(y ~ x1 + x2 | id, d), tr, 1e-8, 1e-6)
  )
  for (i in seq_along(fits)) {
    fit <- fits[[i]][[1]]
    d <- fits[[i]][[2]]
    d3 <- d
    d3$y <- 3 * d$y
    d3$x1 <- 1000 * d$x1
    a <- quiet(fit(d))
    b <- quiet(fit(d3))
    # y times 3 and x1 times 1000: every coefficient times 3, x1's divided by 1000.
    m <- 3 / ifelse(names(coef(a)) == "x1", 1000, 1)
    expect_rel(coef(b), m * coef(a), fits[[i]][[3]], info = i)
    expect_rel(sqrt(diag(vcov(b))), m * sqrt(diag(vcov(a))), fits[[i]][[4]], info = i)
  }
})

test_that("clustered covariances apply G/(G-1) and t(G-1) unless switched off", {
  pd <- sim_panel(G = 40, T = 3, seed = 3)
  on <- censpanel(y ~ x1 + x2 | id, pd, loss = "lad")
  off <- censpanel(y ~ x1 + x2 | id, pd, loss = "lad", small_sample = FALSE)
  expect_identical(coef(on), coef(off))
  expect_equal(vcov(on), vcov(off) * 40 / 39, tolerance = 1e-15)
  expect_identical(on$df, 39)
  expect_identical(off$df, Inf)
  se <- sqrt(diag(vcov(on)))
  expect_equal(unname(confint(on)[, 2]), unname(coef(on) + qt(0.975, 39) * se))
  expect_identical(colnames(summary(on)$coefficients)[3], "t value")
  expect_identical(colnames(summary(off)$coefficients)[3], "z value")
  expect_warning(censpanel(y ~ x1 + x2 | id, pd[pd$id <= 10, ]),
                 class = "tavkit_few_clusters_warning")
})

test_that("rows with NA or NaN are dropped by na.omit and refused by na.fail", {
  pd <- sim_panel(G = 50, T = 3, seed = 6)
  pd$x1[5] <- NA
  pd$x2[9] <- NaN
  fit <- censpanel(y ~ x1 + x2 | id, pd)
  ref <- censpanel(y ~ x1 + x2 | id, pd[-c(5, 9), ])
  expect_identical(nobs(fit), nrow(pd) - 2L)
  expect_identical(coef(fit), coef(ref))
  expect_identical(as.integer(fit$na.action), c(5L, 9L))
  err <- tryCatch(censpanel(y ~ x1 + x2 | id, pd, na.action = na.fail),
                  error = function(e) e)
  expect_s3_class(err, "tavkit_value_error")
  expect_identical(err$argument, "x1")
  expect_match(conditionMessage(err), "in row 5 ")
})

test_that("bad model input is refused with an error naming the argument", {
  pd <- sim_panel(G = 30, T = 3, seed = 8)
  pd$x3 <- 2 * pd$x1 - pd$x2
  pd$f <- factor(pd$y > 0)
  pd$inf <- pd$x1
  pd$inf[4] <- Inf
  pd$const <- rep(rnorm(30), each = 3)
  pd$neg <- pd$ys
  one <- pd
  one$id <- 1
  cases <- list(
    list(quote(censpanel(y ~ x1 + inf | id, pd)), "inf", "infinite value in row 4"),
    list(quote(censpanel(f ~ x1 + x2 | id, pd)), "f", "must be numeric, got a factor"),
    list(quote(censpanel(y ~ x1 + x2 | id, one)), "id", "one group"),
    list(quote(truncpanel(neg ~ x1 + x2 | id, pd)), "neg", "must be positive"),
    list(quote(censpanel(y ~ x1 + x2 + x3 | id, pd)), "x3", "collinear"),
    list(quote(clad(y ~ x1 + x2 + x3, pd)), "x3", "collinear"),
    list(quote(censpair(y ~ x1 + x2 + x3, pd)), "x3", "collinear"),
    list(quote(condlogit(yb ~ x1 + x2 + x3 | id, pd)), "x3", "collinear"),
    list(quote(censpanel(y ~ x1 + const | id, pd)), "const", "does not vary within"),
    list(quote(censpanel(y ~ x1 + nothere | id, pd)), "formula", "'nothere'"),
    list(quote(censpanel(y ~ x1 + x2, pd)), "id", "needs groups"),
    list(quote(censpanel(y ~ x1 + x2, pd, id = 1:4)), "id", "4 values for 90 rows"),
    list(quote(censpanel(neg ~ x1 + x2 | id, pd)), "neg", "non-negative"),
    list(quote(censpanel(y ~ x1 + x2 | id, pd, loss = "l2")), "loss", "must be one of"),
    list(quote(condlogit(y ~ x1 + x2 | id, pd)), "y", "coded 0 and 1"),
    list(quote(condlogit(yb ~ x1 + x2 | id, pd, cov_type = "iid")), "cov_type",
         "must be one of"),
    list(quote(censpanel(y ~ x1 + x2 | id, pd, cov_type = "model")), "cov_type",
         "must be one of"),
    list(quote(clad(neg ~ x1, pd)), "neg", "non-negative"),
    list(quote(censpair(y ~ x1, pd, start = c(1, 2))), "start", "1 finite values"),
    list(quote(clad(y ~ x1, pd, start = 1)), "start", "2 finite values")
  )
  for (case in cases) {
    err <- tryCatch(quiet(eval(case[[1]])), error = function(e) e)
    info <- deparse(case[[1]])
    expect_s3_class(err, "tavkit_error")
    expect_identical(err$argument, case[[2]], info = info)
    expect_match(conditionMessage(err), case[[3]], info = info)
  }
})

test_that("CLAD's fitted values, residuals and predictions are the censored index", {
  pd <- sim_panel(G = 60, T = 3, seed = 12)
  fit <- clad(y ~ x1 + x2, pd)
  lp <- as.double(cbind(1, pd$x1, pd$x2) %*% coef(fit))
  expect_equal(predict(fit, type = "link"), lp)
  expect_equal(fitted(fit), pmax(0, lp))
  expect_equal(residuals(fit), pd$y - pmax(0, lp))
  expect_equal(predict(fit, newdata = pd[1:5, ]), pmax(0, lp[1:5]))
})

test_that("a separated conditional logit says converged = FALSE and hides its z", {
  pd <- sim_panel(G = 30, T = 4, seed = 1)
  pd$yb <- as.numeric(pd$x1 > stats::ave(pd$x1, pd$id))
  classes <- character(0)
  fit <- withCallingHandlers(condlogit(yb ~ x1 + x2 | id, pd, max_iter = 60),
                             warning = function(w) {
                               classes <<- c(classes, class(w))
                               invokeRestart("muffleWarning")
                             })
  expect_true("tavkit_separation_warning" %in% classes)
  expect_false(fit$converged)
  expect_true(all(is.na(summary(fit)$coefficients[, 3])))
})

test_that("a zero variance from a degenerate sample is NaN, never a zero error and an infinite z", {
  # Outcomes on an exact line: every pair has a zero residual difference.
  d <- data.frame(y = c(1, 3, 5, 7, 9, 11), x = 0:5)
  expect_warning(fit <- censpair(y ~ x, d, loss = "lad"), "variance of x could not",
                 class = "tavkit_convergence_warning")
  expect_true(is.nan(vcov(fit)[1, 1]))
  expect_true(all(is.na(summary(fit)$coefficients[, 2:4])))
  # Least squares on the scaled data leaves residuals of rounding size, not zeros: the
  # objective is zero to rounding, a minimum (converged), and its standard errors,
  # rounding noise, are NaN with no z.
  msgs <- character(0)
  fit <- withCallingHandlers(censpair(y ~ x, d, loss = "ls"),
                             tavkit_convergence_warning = function(w) {
                               msgs <<- c(msgs, conditionMessage(w))
                               invokeRestart("muffleWarning")
                             })
  expect_true(any(grepl("exact to rounding", msgs)))
  expect_false(any(grepl("converged = FALSE", msgs)))
  expect_true(fit$converged)
  expect_true(all(is.na(summary(fit)$coefficients[, 2:4])))
  # A fit stopped at its iteration limit says so right after the title, as the Python
  # summary says it, and shows no z; the same data fitted to the end do not.
  noisy <- transform(d, y = y + c(0.3, -0.2, 0.1, 0.4, -0.1, 0))
  msgs <- character(0)
  fit <- withCallingHandlers(censpair(y ~ x, noisy, loss = "ls", max_iter = 1),
                             tavkit_convergence_warning = function(w) {
                               msgs <<- c(msgs, conditionMessage(w))
                               invokeRestart("muffleWarning")
                             })
  expect_true(any(grepl("converged = FALSE", msgs)))
  expect_false(fit$converged)
  expect_true(all(is.na(summary(fit)$coefficients[, 3:4])))
  out <- capture.output(print(summary(fit)))
  expect_match(out[2], "^NOT CONVERGED: the estimates are not an optimum")
  expect_false(any(grepl("NOT CONVERGED", capture.output(print(summary(
    suppressWarnings(censpair(y ~ x, noisy, loss = "ls"))))))))
})

test_that("tidy and glance are there for broom users", {
  skip_if_not_installed("generics")
  pd <- sim_panel(G = 40, T = 3, seed = 2)
  fit <- censpair(y ~ x1 + x2, pd)
  td <- generics::tidy(fit, conf.int = TRUE)
  expect_identical(td$term, c("x1", "x2"))
  expect_equal(td$std.error, unname(sqrt(diag(vcov(fit)))))
  expect_equal(td$conf.low, unname(confint(fit)[, 1]))
  expect_identical(generics::glance(fit)$nobs, 120L)
})

test_that("truncated panel: unbiased, standard errors match the spread (slow)", {
  skip_if_not(nzchar(Sys.getenv("TAVKIT_SLOW")), "slow: set TAVKIT_SLOW=1")
  reps <- 300
  est <- se <- matrix(NA, reps, 2)
  for (r in seq_len(reps)) {
    pd <- sim_panel(G = 400, T = 3, seed = 1000 + r)
    tr <- pd[pd$ys > 0, ]
    fit <- truncpanel(ys ~ x1 + x2 | id, tr)
    est[r, ] <- coef(fit)
    se[r, ] <- sqrt(diag(vcov(fit)))
  }
  truth <- c(1, -0.5)
  spread <- apply(est, 2, sd)
  # The mean estimate within three Monte Carlo standard errors of the truth.
  expect_true(all(abs(colMeans(est) - truth) <= 3 * spread / sqrt(reps)))
  ratio <- colMeans(se) / spread
  expect_true(all(ratio > 0.85 & ratio < 1.3))
  cover <- colMeans(abs(est - rep(truth, each = reps)) <= qt(0.975, 399) * se)
  expect_true(all(cover > 0.9 & cover < 0.99))
})

test_that("with na.exclude CLAD's fitted values and residuals keep the data's rows", {
  pd <- sim_panel(G = 40, T = 3, seed = 13)
  pd$x2[7] <- NA
  fit <- clad(y ~ x1 + x2, pd, na.action = na.exclude)
  expect_length(residuals(fit), nrow(pd))
  expect_true(is.na(residuals(fit)[7]) && is.na(fitted(fit)[7]))
  expect_equal(residuals(fit)[-7], residuals(clad(y ~ x1 + x2, pd[-7, ])))
})

test_that("subset selects rows as fitting the selected data does", {
  pd <- sim_panel(G = 50, T = 3, seed = 14)
  expect_identical(coef(censpanel(y ~ x1 + x2 | id, pd, subset = id <= 40)),
                   coef(censpanel(y ~ x1 + x2 | id, pd[pd$id <= 40, ])))
  keep <- pd$x2 > -1
  expect_identical(coef(clad(y ~ x1 + x2, pd, subset = keep)),
                   coef(clad(y ~ x1 + x2, pd[keep, ])))
})

test_that("a pair LP beyond the memory available is refused before it is built", {
  # With a budget of 1 MB every exact LAD pair problem here is too large: refused with
  # its size and what to do, while the fits that build no pair LP still run.
  pd <- sim_panel(G = 100, T = 3, seed = 3)
  big <- sim_panel(G = 5000, T = 5, seed = 3)
  tr <- big[big$ys > 0, ]
  old <- options(tavkit.available_memory = 2^20)
  on.exit(options(old))
  refused <- list(
    list(quote(censpair(y ~ x1 + x2, pd, loss = "lad")), 'censpair\\(loss = "lad"\\)',
         'use loss = "ls"'),
    list(quote(censpanel(y ~ x1 + x2 | id, big, loss = "lad")),
         'censpanel\\(loss = "lad"\\)', 'use loss = "ls"'),
    list(quote(truncpanel(ys ~ x1 + x2 | id, tr, loss = "lad")),
         "truncpanel", "fit a subsample of the groups"))
  for (case in refused) {
    err <- tryCatch(suppressWarnings(eval(case[[1]])), tavkit_value_error = function(e) e)
    expect_s3_class(err, "tavkit_value_error")
    expect_match(conditionMessage(err), paste0(
      "^", case[[2]], ": the exact LAD problem has [0-9,]+ pairs and needs about ",
      "[0-9.]+ [MG]B, more than the 1 MB available; ", case[[3]]), info = deparse(case[[1]]))
  }
  expect_true(censpair(y ~ x1 + x2, pd, loss = "ls")$converged)
  expect_true(censpanel(y ~ x1 + x2 | id, big, loss = "ls")$converged)
  options(tavkit.available_memory = 2^40)
  expect_true(censpair(y ~ x1 + x2, pd, loss = "lad")$converged)
})

test_that("an exact fit leaves no standard error in any units, a nearly exact one does", {
  # Points on a plane: the sandwich is rounding noise (z near 1e16), refused whatever the
  # units; errors of 1e-7 of y are tiny but real, and their standard errors scale with
  # them.
  plane <- function(noise, c_y = 1, c_x = 1) {
    set.seed(1)
    d <- data.frame(x1 = rnorm(40), x2 = rnorm(40), id = rep(1:10, each = 4))
    d$y <- 6 + d$x1 - 0.5 * d$x2
    d$y <- c_y * (d$y + noise * mean(abs(d$y)) * rnorm(40))
    d$x2 <- c_x * d$x2
    d
  }
  fits <- list(
    clad = function(d) clad(y ~ x1 + x2, d),
    censpair = function(d) censpair(y ~ x1 + x2, d, loss = "ls"),
    censpanel = function(d) censpanel(y ~ x1 + x2 | id, d, loss = "ls"),
    truncpanel = function(d) truncpanel(y ~ x1 + x2 | id, d, loss = "ls"))
  quiet <- function(expr) withCallingHandlers(expr, warning = function(w)
    invokeRestart("muffleWarning"))
  for (name in names(fits)) {
    for (units in list(c(1, 1), c(1e3, 1), c(1, 1e-4))) {
      msgs <- character(0)
      fit <- withCallingHandlers(fits[[name]](plane(0, units[1], units[2])),
                                 warning = function(w) {
                                   msgs <<- c(msgs, conditionMessage(w))
                                   invokeRestart("muffleWarning")
                                 })
      expect_true(any(grepl("exact to rounding", msgs)), info = name)
      expect_true(all(is.nan(diag(vcov(fit)))), info = name)
    }
    small <- quiet(fits[[name]](plane(1e-7)))
    ten <- quiet(fits[[name]](plane(1e-6)))
    se <- sqrt(diag(vcov(small)))
    expect_true(all(is.finite(se) & se > 0), info = name)
    expect_equal(unname(sqrt(diag(vcov(ten))) / se), rep(10, length(se)), tolerance = 0.2,
                 info = name)
  }
})
