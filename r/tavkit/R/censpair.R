# The cross-section pairwise-difference estimator of y = max(0, x'b + e) over all pairs
# of observations, with the trimmed absolute ("lad") or squared ("ls") pair loss.

censpair <- function(formula, data, loss = c("lad", "ls"), start = NULL, max_iter = 100,
                     subset = NULL, na.action = NULL) {
  call <- match.call()
  subset <- substitute(subset)
  loss <- tav_choice(if (missing(loss)) "lad" else loss, c("lad", "ls"), "loss")
  max_iter <- tav_integer_arg(max_iter, "max_iter")
  d <- tav_model_data(formula, data, NULL, na.action,
                      subset = subset)
  y <- d$y
  X <- d$X
  tav_check_censored(d)
  n <- nrow(X)
  if (n < 3) tav_abort("at least three observations are needed", "data")
  flat <- colnames(X)[apply(X, 2, function(v) max(v) == min(v))]
  if (length(flat)) {
    tav_abort(sprintf("%s constant in the sample: pairwise differences remove it",
                      paste0("'", flat, "'", collapse = ", ")), flat[1])
  }
  # The pair losses see the regressors only through differences: the fit takes their
  # deviations from the column means, so that levels far above the variation keep its
  # digits. Units of the solve: y by its magnitude, each regressor by that of its
  # deviations; the solution is mapped back.
  X <- tav_demean(X, rep(1L, n), n)
  tav_check_rank(X)
  sc <- tav_unit_scales(y, X)
  ys <- y / sc$y
  Xs <- sweep(X, 2, sc$x, `/`)
  b <- tav_start(start, ncol(X)) * sc$x / sc$y
  if (loss == "lad") {
    fit <- tav_censpair_lad(ys, Xs, b, max_iter)
    cv <- tav_censpair_cov_lad(ys, Xs, fit$b)
    cv$steps <- cv$steps * sc$y / sc$x
    code <- 2
  } else {
    fit <- tav_censpair_ls(ys, Xs, b, max_iter)
    cv <- list(cov = tav_censpair_cov_ls(ys, Xs, fit$b), steps = NULL)
    code <- 1
  }
  floor <- tav_exact_fit_floor(ys, Xs, fit$b, sweep(Xs, 2, colMeans(Xs))) * sc$y / sc$x
  fit$b <- fit$b * sc$y / sc$x
  cv$cov <- cv$cov * (sc$y * sc$y) / outer(sc$x, sc$x)
  objective <- tavcen(y, as.double(X %*% fit$b), code)$value
  tav_result("censpair",
             sprintf("Pairwise censored regression: trimmed %s over all pairs",
                     toupper(loss)),
             fit$b, cv$cov, colnames(X), n, fit$converged, fit$iterations, objective,
             "mean pair loss", "robust",
             info = list(Censored = sum(y == 0), Loss = loss), call = call,
             terms = d$terms, na.action = d$na.action,
             extra = list(loss = loss, steps = cv$steps), floor = floor)
}

tav_censpair_lad <- function(y, X, b, max_iter) {
  n <- nrow(X)
  k <- ncol(X)
  n0 <- sum(y == 0)
  npairs <- n * (n - 1) / 2 - n0 * (n0 - 1) / 2
  if (npairs < k) tav_abort("too few pairs with an uncensored member", "data")
  tav_pair_lad(function(c) tavcen(y, as.double(X %*% c), 2)$value,
               function(c) tavprep(X, y, c, npairs = npairs, stride = npairs + 2),
               b, k, npairs, max_iter, 'censpair(loss = "lad")',
               'use loss = "ls" (memory of order n)')
}

tav_censpair_ls <- function(y, X, b, max_iter) {
  n <- length(y)
  scale <- 2 / (n * (n - 1))
  whole <- matrix(c(1, n), 1)
  xb <- function(c) as.double(X %*% c)
  tav_newton(function(c) tavcen(y, xb(c), 1)$value,
             function(c) list(g = tavdcen(y, xb(c), X, 1)$grad,
                              h = scale * tavddpt(y, xb(c), X, whole, 1)$hess), b, max_iter)
}

# U-statistic sandwich H^-1 V H^-1 / n: V the outer product of the per-observation
# scores of the sign of the trimmed pair residual (a pair at a zero residual counted as
# zero), H tavpo1_v's central-difference derivative of the mean pair score
# with the step h_c = s n^(-1/5) / sd(x_c), s the robust scale (scaled MAD, times sqrt 2
# for a difference of two) of the residuals of the uncensored observations.
tav_censpair_cov_lad <- function(y, X, b) {
  n <- length(y)
  xb <- as.double(X %*% b)
  s <- sqrt(2) * tav_robust_scale((y - xb)[y > 0])
  sdx <- sqrt(2) * sqrt(colMeans(sweep(X, 2, colMeans(X))^2))
  steps <- s * n^(-0.2) / sdx
  out <- tavpo1_v(y, xb, X, steps)
  sc <- tav_pair_scores(y, xb, X, tav_residual_sign)
  list(cov = tav_sandwich(out$H, 4 * crossprod(sc) / n, 1 / n), steps = steps)
}

# Per-observation pair-score averages S_i = (1/(n-1)) sum_{j != i} s_ij (x_i - x_j),
# s_ij = slope(y_i, y_j, xb_i - xb_j) on matrices of the pairs, in blocks of rows so
# that memory stays O(n).
tav_pair_scores <- function(y, xb, X, slope, block = 512) {
  n <- nrow(X)
  s <- matrix(0, n, ncol(X))
  for (lo in seq(1, n, by = block)) {
    rows <- lo:min(n, lo + block - 1)
    d <- outer(xb[rows], xb, `-`)
    yi <- matrix(y[rows], length(rows), n)
    yj <- matrix(y, length(rows), n, byrow = TRUE)
    g <- slope(yi, yj, d)
    s[rows, ] <- rowSums(g) * X[rows, , drop = FALSE] - g %*% X
  }
  s / (n - 1)
}

# The derivative in d of the trimmed squared pair loss of a censored sample.
tav_censored_sq_slope <- function(yi, yj, d) {
  dp <- pmax(d, 0)
  dm <- pmax(-d, 0)
  -2 * (ifelse(dp <= yi, yi - dp, 0) - ifelse(dm <= yj, yj - dm, 0))
}

# The sign of the trimmed pair residual max(y_i, d) - max(y_j, -d) - d, with a residual
# within 1e-12 (|y_i| + |y_j| + |d|) of zero counted as zero: an exact LAD fit puts
# pairs there, and their sign would be rounding noise that changes with the units.
tav_residual_sign <- function(yi, yj, d) {
  r <- pmax(yi, d) - pmax(yj, -d) - d
  size <- abs(yi) + abs(yj) + abs(d)
  ifelse(abs(r) <= 1e-12 * size, 0, sign(r))
}

tav_censpair_cov_ls <- function(y, X, b) {
  n <- length(y)
  xb <- as.double(X %*% b)
  s <- tav_pair_scores(y, xb, X, tav_censored_sq_slope)
  v <- 4 * crossprod(s) / n
  h <- 2 / (n * (n - 1)) * tavddpt(y, xb, X, matrix(c(1, n), 1), 1)$hess
  tav_sandwich(h, v, 1 / n)
}
