# The within-group estimators (and the cross-section pairwise one) see the regressors
# only through differences: a level added to each group's regressors leaves the fit as
# it was. The regressors lie on a grid of 1/64 and the levels are whole multiples of
# 10^L, so the shifted data hold the unshifted values exactly: any difference is lost
# in the estimator, not in the data.

level_data <- function() {
  set.seed(3)
  G <- 120; T <- 4; n <- G * T
  id <- rep(seq_len(G), each = T)
  x1 <- round(rnorm(n) * 64) / 64
  x2 <- round(rnorm(n) * 64) / 64
  index <- rnorm(G)[id] + x1 - 0.5 * x2
  list(id = id, x1 = x1, x2 = x2,
       binary = as.numeric(index + rlogis(n) > 0),
       censored = pmax(0, 1 + index + rnorm(n)),
       latent = 1 + index + rnorm(n),
       l1 = sample(1:9, G, TRUE)[id], l2 = sample(1:9, G, TRUE)[id],
       c1 = sample(1:9, 1), c2 = sample(1:9, 1))
}

test_that("group levels leave the within-group and pairwise fits unchanged", {
  D <- level_data()
  within <- function(y, shift, keep = TRUE) {
    data.frame(y = y, x1 = D$x1 + shift * D$l1, x2 = D$x2 + shift * D$l2,
               id = D$id)[keep, ]
  }
  across <- function(y, shift, rows) {
    data.frame(y = y, x1 = D$x1 + shift * D$c1, x2 = D$x2 + shift * D$c2)[rows, ]
  }
  pos <- which(D$latent > 0)
  cases <- list(
    "condlogit full" = function(s) condlogit(y ~ x1 + x2 | id, within(D$binary, s)),
    "condlogit pairwise" = function(s)
      condlogit(y ~ x1 + x2 | id, within(D$binary, s), method = "pairwise"),
    "censpanel ls" = function(s) censpanel(y ~ x1 + x2 | id, within(D$censored, s),
                                           loss = "ls"),
    "censpanel lad" = function(s) censpanel(y ~ x1 + x2 | id, within(D$censored, s),
                                            loss = "lad"),
    "truncpanel lad" = function(s)
      truncpanel(y ~ x1 + x2 | id, within(D$latent, s, D$latent > 0)),
    "censpair ls" = function(s) censpair(y ~ x1 + x2, across(D$censored, s, 1:200),
                                         loss = "ls"),
    "censpair lad" = function(s) censpair(y ~ x1 + x2, across(D$censored, s, 1:150)))
  for (name in names(cases)) {
    base <- cases[[name]](0)
    expect_true(base$converged, label = name)
    for (L in c(6, 8, 10)) {
      res <- cases[[name]](10^L)
      label <- sprintf("%s, levels 1e%d", name, L)
      expect_true(res$converged, label = label)
      expect_equal(coef(res), coef(base), tolerance = 1e-9, label = label)
      expect_equal(sqrt(diag(vcov(res))), sqrt(diag(vcov(base))), tolerance = 1e-9,
                   label = label)
    }
  }
})

test_that("a nearly separated conditional logit reaches its far maximum", {
  # In every pair the larger x has the one, except in the first, where the one sits
  # 1e-3 below: the maximum lies near b = 439, where a pair's index spans about 1,170,
  # beyond the range of the exponential.
  set.seed(10)
  x <- matrix(rnorm(100), 50, 2, byrow = TRUE)
  y <- t(apply(x, 1, function(r) as.numeric(r == max(r))))
  first <- order(x[1, ])
  x[1, first[2]] <- x[1, first[1]] - 1e-3
  y[1, ] <- c(0, 0); y[1, first[2]] <- 1
  d <- data.frame(y = as.vector(t(y)), x = as.vector(t(x)), id = rep(1:50, each = 2))
  top <- apply(x, 1, max)
  loglik <- function(b) sum(rowSums(x * y) * b - b * top - log(rowSums(exp(b * (x - top)))))
  best <- optimize(loglik, c(0, 1e4), maximum = TRUE, tol = 1e-9)$maximum
  for (method in c("full", "pairwise")) {
    # (Whether the separation check can then prove the maximum finite is its own
    # matter; the estimate must be the maximum.)
    fit <- suppressWarnings(condlogit(y ~ x | id, d, method = method))
    expect_equal(unname(coef(fit)), best, tolerance = 1e-6, label = method)
  }
})
