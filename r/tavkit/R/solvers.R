# Shared numerical steps of the estimators: Newton with step halving, the exact
# weighted LAD solve, sandwiches and the kernel covariance of a regression quantile.

# The median absolute deviation of normal data times this is their standard deviation.
TAV_MAD_TO_SD <- 1 / qnorm(0.75)

# The scaled median absolute deviation of r about its median, or about zero for values
# symmetric about zero by construction; 1 when there is nothing to measure.
tav_robust_scale <- function(r, about_zero = FALSE) {
  if (!length(r)) return(1)
  s <- TAV_MAD_TO_SD * median(abs(if (about_zero) r else r - median(r)))
  if (s > 0) s else 1
}

# Central-difference steps of a pairwise LAD second-derivative matrix for G groups:
# h_c = s G^(-1/5) / sd_c, s the robust scale of the residual differences r of the
# pairs and sd_c the root mean square of their differences dx of regressor c. The step
# moves a typical pair's index difference by about s G^(-1/5): the fifth-root rate
# balances the O(h^2) bias of a central difference against the O(1/(G h)) noise of
# differencing the step function that the gradient of an absolute loss is.
tav_pair_steps <- function(r, dx, G) {
  tav_robust_scale(r, about_zero = TRUE) * G^(-0.2) / sqrt(colMeans(dx^2))
}

# Minimises a convex objective by Newton steps with step halving; the stopping rules
# are relative to the size of the coefficients and of the objective.
tav_newton <- function(objective, gradient, hessian, b, max_iter = 100, tol = 1e-10) {
  f <- objective(b)
  for (it in seq_len(max_iter)) {
    g <- gradient(b)
    h <- hessian(b)
    step <- tryCatch(-solve(h, g), error = function(e) NULL)
    if (is.null(step)) {
      tav_abort(paste("the second-derivative matrix is singular: too few pairs in the",
                      "middle region to identify the coefficients"), "formula")
    }
    t <- 1
    accepted <- FALSE
    for (i in 1:40) {
      trial <- b + t * step
      ft <- objective(trial)
      if (ft <= f) {
        accepted <- TRUE
        break
      }
      t <- t * 0.5
    }
    if (!accepted) return(list(b = b, f = f, iterations = it, converged = TRUE))
    small <- max(abs(t * step)) <= tol * (1 + max(abs(b)))
    f_old <- f
    b <- trial
    f <- ft
    if (small || f_old - f <= 1e-15 * abs(f_old)) {
      return(list(b = b, f = f, iterations = it, converged = TRUE))
    }
  }
  list(b = b, f = f, iterations = max_iter, converged = FALSE)
}

TAV_EXIT_WORDS <- c("optimum, may not be unique", "unique optimum",
                    "stopped: no observation could leave the basis")

# The weighted LAD problem laid out as the solver reads it: regressor j of observation
# i in row j, column i of the (N + 2)-by-(M + 2) tableau `a`.
tav_solve_tableau <- function(y, a, t) {
  m <- length(y)
  n <- nrow(a) - 2
  tt <- if (length(t) == 1) rep(as.double(t), m) else as.double(t)
  out <- tavladth(as.double(y), a, tt)
  tab <- out$A
  # The solver's report sits in the last row, columns m + 1 and m + 2.
  list(params = out$x, resid = out$e, code = out$code,
       pivots = as.integer(tab[n + 2, m + 2]), rank = as.integer(tab[n + 2, m + 1]),
       exit = if (out$code %in% 1:3) TAV_EXIT_WORDS[out$code] else
         paste("exit code", out$code))
}

tav_solve_lad <- function(y, X, t) {
  m <- nrow(X)
  n <- ncol(X)
  a <- matrix(0, n + 2, m + 2)
  a[seq_len(n), seq_len(m)] <- t(X)
  tav_solve_tableau(y, a, t)
}

# H^-1 V H^-1' * scale with H symmetrised, or NaN where H cannot be inverted.
tav_sandwich <- function(h, v, scale = 1) {
  h <- 0.5 * (h + t(h))
  hinv <- tryCatch(solve(h), error = function(e) NULL)
  if (is.null(hinv)) return(matrix(NaN, nrow(h), ncol(h)))
  scale * (hinv %*% v %*% t(hinv))
}

tav_matrix_rank <- function(X) {
  if (length(X) == 0) return(0L)
  d <- svd(X, 0, 0)$d
  sum(d > max(d) * max(dim(X)) * .Machine$double.eps)
}

tav_hall_sheather <- function(n, q, alpha = 0.05) {
  x0 <- qnorm(q)
  f0 <- dnorm(x0)
  h <- n^(-1 / 3) * qnorm(1 - alpha / 2)^(2 / 3) *
    ((1.5 * f0 * f0) / (2 * x0 * x0 + 1))^(1 / 3)
  while (q - h <= 0 || q + h >= 1) h <- h / 2
  h
}

# Kernel sandwich q (1 - q) H^-1 X'X H^-1 of a regression quantile, H the density-
# weighted X'X from the residuals inside the band c = kappa (Phi^-1(q + h) -
# Phi^-1(q - h)) (Hall-Sheather h, kappa = min(sd, IQR / 1.34)).
# `index`: the index values x'b > 0 of a regression censored from below at zero.
# A censored row's residual is -x'b, not an error, so it never counts in the band, and
# row i's error is observed only above -x_i'b: its window is the part of [-c, c] above
# that, of length c + min(c, x_i'b).
tav_quantile_cov <- function(X, resid, q, index = NULL) {
  n <- nrow(X)
  h <- tav_hall_sheather(n, q)
  qs <- quantile(resid, c(0.75, 0.25), names = FALSE, type = 7)
  iqr <- qs[1] - qs[2]
  s <- if (n > 1) sd(resid) else 0
  kappa <- if (iqr > 0) min(s, iqr / 1.34) else s
  c <- kappa * (qnorm(q + h) - qnorm(q - h))
  xtx <- crossprod(X)
  inside <- abs(resid) <= c
  width <- rep(2 * c, n)
  if (!is.null(index)) {
    inside <- inside & index > 0 & resid + index > 0
    width <- c + pmin(c, index)
  }
  xi <- X[inside, , drop = FALSE]
  k <- ncol(X)
  if (c <= 0 || !any(inside) || tav_matrix_rank(xi) < k) {
    return(list(cov = matrix(NaN, k, k), bandwidth = c))
  }
  w <- 1 / width[inside]
  hmat <- crossprod(xi * w, xi)
  hinv <- solve(hmat)
  list(cov = q * (1 - q) * hinv %*% xtx %*% hinv, bandwidth = c)
}
