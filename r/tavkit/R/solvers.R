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

TAV_HALVINGS <- 40

# Has Newton's method stopped at a minimum? The decrement g'H^-1 g, twice the fall in
# the objective that one more step promises, must be finite and negligible beside
# |f| + unit (unit 0 for an objective in the data's units, 1 for a log-likelihood).
# Where no minimum exists the iteration stops because the objective flattens or its
# derivatives overflow, and this says no.
tav_newton_decrement <- function(f, g, h, unit) {
  if (!is.finite(f) || any(!is.finite(g)) || any(!is.finite(h))) return(FALSE)
  dec <- tryCatch(sum(g * solve(h, g)), error = function(e) NULL)
  !is.null(dec) && abs(dec) <= 1e-10 * (abs(f) + unit)
}

# An objective at most this fraction of a reference value (at the start, or at zero
# coefficients) is an exact fit: squared errors of TAV_ROUNDING relative size.
TAV_EXACT <- TAV_ROUNDING * TAV_ROUNDING

# Is f, where Newton's method stopped, the objective of an exact fit? Zero, or at most
# TAV_EXACT times the largest finite reference value. The relative decrement rule cannot
# be met there: at a minimum of zero the decrement is of the size of f itself (rounding
# in the residuals), however far the iteration goes. A reference given as a function is
# evaluated only when the ones before it do not settle the question.
tav_exact_minimum <- function(f, references) {
  if (!is.finite(f)) return(FALSE)
  if (f == 0) return(TRUE)
  for (ref in references) {
    if (is.function(ref)) ref <- ref()
    if (is.finite(ref) && abs(f) <= TAV_EXACT * abs(ref)) return(TRUE)
  }
  FALSE
}

# Minimises a convex objective by Newton steps with step halving. `derivatives(b)`
# gives list(g, h) and is called only at an accepted point. A trial point is accepted
# when its value is at most f + slack |f|; the iteration stops when the step is small
# beside b (tol), the objective falls by at most ftol |f|, or no halving is accepted,
# and it has converged when the Newton decrement at the end is negligible, or the
# objective there is that of an exact fit (tav_exact_minimum: zero, or at rounding level
# beside its value at the start or at zero coefficients). A singular second-derivative
# matrix at the start is bad input; later it ends the iteration unconverged (the
# objective flattens along a direction).
tav_newton <- function(objective, derivatives, b, max_iter = 100, tol = 1e-10, slack = 0,
                       ftol = 1e-15, unit = 0,
                       singular = paste("the second-derivative matrix is singular: too few",
                                        "pairs in the middle region to identify the",
                                        "coefficients")) {
  f <- objective(b)
  d <- derivatives(b)
  start <- f
  # The value at zero coefficients costs an evaluation: taken only when the rest fail
  # (a start already at the exact fit).
  stopped <- function(f, d) {
    tav_newton_decrement(f, d$g, d$h, unit) ||
      tav_exact_minimum(f, list(start, function() objective(double(length(b)))))
  }
  for (it in seq_len(max_iter)) {
    step <- tryCatch(-solve(d$h, d$g), error = function(e) NULL)
    if (is.null(step)) {
      if (it == 1) tav_abort(singular, "formula")
      return(list(b = b, f = f, iterations = it, converged = FALSE))
    }
    t <- 1
    accepted <- FALSE
    for (i in seq_len(TAV_HALVINGS)) {
      trial <- b + t * step
      ft <- objective(trial)
      if (!is.na(ft) && ft <= f + slack * abs(f)) {
        accepted <- TRUE
        break
      }
      t <- t * 0.5
    }
    if (!accepted) {
      return(list(b = b, f = f, iterations = it,
                  converged = stopped(f, d)))
    }
    small <- max(abs(t * step)) <= tol * (1 + max(abs(b)))
    f_old <- f
    b <- trial
    f <- ft
    d <- derivatives(b)
    if (small || abs(f_old - f) <= ftol * abs(f_old)) {
      return(list(b = b, f = f, iterations = it,
                  converged = stopped(f, d)))
    }
  }
  list(b = b, f = f, iterations = max_iter, converged = FALSE)
}

# The longest of the points b + t step, t = 1, 1/2, 1/4, ..., whose objective is at most
# f + slack |f|: list(b, f, small) with small TRUE when the whole step is negligible
# beside b (b is a fixed point of the update), FALSE otherwise, NA when no halving is
# accepted.
tav_halving <- function(objective, b, f, step, tol = 1e-10, slack = 1e-12) {
  if (max(abs(step)) <= tol * (1 + max(abs(b)))) return(list(b = b, f = f, small = TRUE))
  t <- 1
  for (i in seq_len(TAV_HALVINGS)) {
    trial <- b + t * step
    ft <- objective(trial)
    if (!is.na(ft) && ft <= f + slack * abs(f)) return(list(b = trial, f = ft, small = FALSE))
    t <- t * 0.5
  }
  list(b = b, f = f, small = NA)
}

# Nelder-Mead with the standard coefficients (reflection 1, expansion 2, contraction
# 1/2, shrink 1/2) from a given simplex, one vertex per row; it stops when every vertex
# lies within xatol of the best and every value within fatol of the best, or after
# maxiter iterations. Sums over vertices run in row order.
tav_nelder_mead <- function(fn, sim, xatol, fatol, maxiter) {
  N <- ncol(sim)
  fsim <- vapply(seq_len(N + 1), function(r) fn(sim[r, ]), 0)
  ord <- order(fsim, method = "radix")
  sim <- sim[ord, , drop = FALSE]
  fsim <- fsim[ord]
  iterations <- 1
  last <- N + 1
  while (iterations < maxiter) {
    if (max(abs(sweep(sim[-1, , drop = FALSE], 2, sim[1, ]))) <= xatol &&
        max(abs(fsim[1] - fsim[-1])) <= fatol) break
    xbar <- sim[1, ]
    if (N >= 2) for (r in 2:N) xbar <- xbar + sim[r, ]
    xbar <- xbar / N
    xr <- 2 * xbar - sim[last, ]
    fxr <- fn(xr)
    shrink <- FALSE
    if (fxr < fsim[1]) {
      xe <- 3 * xbar - 2 * sim[last, ]
      fxe <- fn(xe)
      if (fxe < fxr) {
        sim[last, ] <- xe
        fsim[last] <- fxe
      } else {
        sim[last, ] <- xr
        fsim[last] <- fxr
      }
    } else if (fxr < fsim[last - 1]) {
      sim[last, ] <- xr
      fsim[last] <- fxr
    } else if (fxr < fsim[last]) {
      xc <- 1.5 * xbar - 0.5 * sim[last, ]
      fxc <- fn(xc)
      if (fxc <= fxr) {
        sim[last, ] <- xc
        fsim[last] <- fxc
      } else {
        shrink <- TRUE
      }
    } else {
      xcc <- 0.5 * xbar + 0.5 * sim[last, ]
      fxcc <- fn(xcc)
      if (fxcc < fsim[last]) {
        sim[last, ] <- xcc
        fsim[last] <- fxcc
      } else {
        shrink <- TRUE
      }
    }
    if (shrink) {
      for (j in 2:last) {
        sim[j, ] <- sim[1, ] + 0.5 * (sim[j, ] - sim[1, ])
        fsim[j] <- fn(sim[j, ])
      }
    }
    iterations <- iterations + 1
    ord <- order(fsim, method = "radix")
    sim <- sim[ord, , drop = FALSE]
    fsim <- fsim[ord]
  }
  list(par = sim[1, ], value = min(fsim))
}

# Nelder-Mead from b over a simplex of edges radius (1 + |b_c|), for objectives that are
# continuous but not convex, where a descent that refits a fixed set of terms can stop
# short of a point that changes the set: the better point and its value, or b and f when
# the search finds nothing lower by more than rounding. Thresholds are relative.
tav_direct_search <- function(objective, b, f, radius = 0.01) {
  k <- length(b)
  sim <- rbind(b, sweep(diag(radius * (1 + abs(b)), k), 2, b, `+`), deparse.level = 0)
  out <- tav_nelder_mead(objective, sim, 1e-10 * (1 + max(abs(b))), 1e-13 * abs(f),
                         400 * k)
  if (out$value < f - 1e-12 * abs(f)) list(b = out$par, f = out$value) else list(b = b, f = f)
}

# Alternates descend(b), a descent that refits a fixed set of terms to its end, with a
# direct search from where it stopped, until the search finds nothing lower.
tav_refit_and_search <- function(descend, objective, b, rounds = 10) {
  out <- descend(b)
  it <- out$iterations
  for (r in seq_len(rounds)) {
    if (!out$converged) break
    found <- tav_direct_search(objective, out$b, out$f)
    if (!(found$f < out$f)) break
    out <- descend(found$b)
    it <- it + out$iterations
  }
  out$iterations <- it
  out
}

TAV_EXIT_WORDS <- c("optimum, may not be unique", "unique optimum",
                    "stopped: no observation could leave the basis",
                    "stopped at the pivot limit")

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
       optimal = out$code %in% 1:2,
       exit = if (out$code %in% 1:4) TAV_EXIT_WORDS[out$code] else
         paste("exit code", out$code))
}

# The exact LAD fit of a pair problem written with the tableau's stride npairs + 2
# (tavprep, tavprep2, tavprep2a): DX becomes the tableau's first k rows, and the
# solution is the step.
tav_pair_step <- function(prob, k, npairs) {
  tableau <- matrix(0, k + 2, npairs + 2)
  tableau[seq_len(k), ] <- prob$DX
  tav_solve_tableau(prob$d, tableau, prob$t)
}

# Bytes per pair that a pair LP of k regressors holds at its peak, beyond 3 k doubles:
# the pair rows as the builder writes them, the solver's tableau and its copy, the
# responses, levels and residuals (the rule of the Python package).
TAV_PAIR_LP_BYTES <- 8 * 8

# Bytes of memory the process can still get: options(tavkit.available_memory =) when
# set, else the system's MemAvailable, at most the process's address-space limit; NULL
# if unknown.
tav_available_memory <- function() {
  opt <- getOption("tavkit.available_memory")
  if (!is.null(opt)) return(as.double(opt))
  read <- function(path) tryCatch(readLines(path, warn = FALSE), error = function(e) NULL)
  free <- NULL
  info <- grep("^MemAvailable:", read("/proc/meminfo"), value = TRUE)
  if (length(info)) free <- as.double(strsplit(trimws(info[1]), "[[:space:]]+")[[1]][2]) * 1024
  lim <- grep("^Max address space", read("/proc/self/limits"), value = TRUE)
  if (length(lim)) {
    soft <- suppressWarnings(as.double(strsplit(trimws(sub("^Max address space", "",
                                                            lim[1])), "[[:space:]]+")[[1]][1]))
    if (is.finite(soft) && soft > 0) free <- if (is.null(free)) soft else min(free, soft)
  }
  if (!is.null(free) && !is.finite(free)) NULL else free
}

tav_size <- function(nbytes) {
  if (nbytes >= 2^30) sprintf("%.1f GB", nbytes / 2^30) else sprintf("%.0f MB", nbytes / 2^20)
}

# Refuse, before it is built, a pair LP that cannot fit in the memory still available
# (an error saying what it needs), instead of a fit that runs for minutes and then dies.
tav_check_pair_lp <- function(npairs, k, name, advice) {
  need <- npairs * (3 * k * 8 + TAV_PAIR_LP_BYTES)
  free <- tav_available_memory()
  if (!is.null(free) && need > free) {
    tav_abort(sprintf(paste("%s: the exact LAD problem has %s pairs and needs about %s,",
                            "more than the %s available; %s"),
                      name, format(npairs, big.mark = ",", scientific = FALSE,
                                   trim = TRUE),
                      tav_size(need), tav_size(free), advice), "data")
  }
}

# Minimise a sum of absolute pair losses by repeated exact LAD fits of the step:
# problem(b) writes the pairs' LAD problem at b, which holds the exact pair losses of b
# plus the step, so the first solve reaches the minimum and the second confirms it. A
# step is kept only while it lowers the objective. `name` and `advice` word the refusal
# of a problem beyond the memory available (tav_check_pair_lp), made before any is built.
tav_pair_lad <- function(objective, problem, b, k, npairs, max_iter, name, advice) {
  tav_check_pair_lp(npairs, k, name, advice)
  f <- objective(b)
  for (it in seq_len(max_iter)) {
    sol <- tav_pair_step(problem(b), k, npairs)
    trial <- b + sol$params
    ft <- objective(trial)
    if (!(ft < f - 1e-13 * abs(f))) {
      # No better point: b is the minimum if the solver reached an optimum.
      return(list(b = b, f = f, iterations = it, converged = sol$optimal))
    }
    b <- trial
    f <- ft
  }
  list(b = b, f = f, iterations = max_iter, converged = FALSE)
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
