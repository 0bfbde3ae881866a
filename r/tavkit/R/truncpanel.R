# Fixed-effects regression truncated from below at zero: y_it = a_i + x_it'b + e_it is
# observed only when positive. Within-group pairwise trimmed LAD: a pair (i, j) of one
# group with index difference d = x_i'b - x_j'b loses |y_i - y_j - d| in the middle
# region -y_j < d < y_i, and y_i below it or y_j above it; the estimate minimises the
# sum over the within-group pairs.
#
# At the current b, tavprep2a writes the LAD problem of the within-group pairs in the
# middle region and tavladth solves it for a step. That problem, plus the constant
# losses of the pairs outside the region, lies above the objective and touches it at b
# (a pair that the step moves out of the region loses less than |u|, one that it moves
# in loses less than its constant), so each step lowers the objective; the iteration
# ends at a local minimum. The objective is not convex: from that point a simplex
# search looks for lower ground, and the LAD iteration restarts from any point it
# finds, until neither improves.
#
# Covariance, clustered by group: H^-1 V H^-1 with V the outer product of the group
# scores and H the central difference of the gradient, steps as for the censored panel.

truncpanel <- function(formula, data, id = NULL, small_sample = TRUE, start = NULL,
                       max_iter = 100, na.action = NULL) {
  call <- match.call()
  small_sample <- tav_flag(small_sample, "small_sample")
  max_iter <- tav_integer_arg(max_iter, "max_iter")
  d <- tav_model_data(formula, if (missing(data)) NULL else data, id, na.action,
                      need_id = TRUE)
  if (any(d$y <= 0)) {
    tav_abort(sprintf(paste("the outcome '%s' must be positive: a sample truncated",
                            "from below at zero holds only positive outcomes (%d rows are not)"),
                      d$yname, sum(d$y <= 0)), d$yname)
  }
  p <- tav_panel_setup(d)
  b <- tav_start(start, ncol(p$X))
  fit <- tav_truncpanel_search(p, b, max_iter)
  steps <- tav_truncpanel_steps(p, fit$b)
  h <- tav_central_hessian(function(c) colSums(tav_truncpanel_scores(p, c)), fit$b, steps)
  s <- rowsum(tav_truncpanel_scores(p, fit$b), p$index[p$left], reorder = FALSE)
  v <- crossprod(s)
  adj <- tav_cluster_adjust(tav_sandwich(h, v), nrow(p$glist), small_sample, d$id_name)
  tav_result("truncpanel",
             "Fixed-effects truncated panel: within-group pairwise trimmed LAD",
             fit$b, adj$cov, colnames(p$X), length(p$y), fit$converged, fit$iterations,
             fit$f, "sum of pair losses", "cluster", adj$df,
             info = list(Groups = nrow(p$glist), `Singleton groups dropped` = p$dropped,
                         `Middle-region pairs` = fit$npairs,
                         `Simplex restarts` = fit$restarts),
             call = call, terms = d$terms, na.action = d$na.action,
             extra = list(n_groups = nrow(p$glist), hessian = h, score_outer = v,
                          steps = steps),
             small_sample = small_sample)
}

# Pair index differences d and residual differences u of the within-group pairs, and
# which of them lie in the middle region.
tav_truncpanel_pairs <- function(p, b) {
  xb <- as.double(p$X %*% b)
  i <- p$left
  j <- p$right
  d <- xb[i] - xb[j]
  list(d = d, u = p$y[i] - p$y[j] - d, mid = -p$y[j] < d & d < p$y[i], xb = xb)
}

tav_truncpanel_objective <- function(p, b) {
  q <- tav_truncpanel_pairs(p, b)
  yi <- p$y[p$left]
  yj <- p$y[p$right]
  sum(ifelse(q$mid, abs(q$u), ifelse(q$d <= -yj, yi, yj)))
}

# One row per pair: the derivative of its loss in b, -sign(u) (x_i - x_j) in the middle
# region and zero outside. The pairs that the LAD solution fits exactly have u = 0 up to
# rounding; their sign is taken as 0 so that the scores do not depend on the rounding.
tav_truncpanel_scores <- function(p, b) {
  q <- tav_truncpanel_pairs(p, b)
  dx <- p$X[p$left, , drop = FALSE] - p$X[p$right, , drop = FALSE]
  zero <- abs(q$u) <= 1e-12 * max(abs(p$y))
  -(ifelse(zero, 0, sign(q$u)) * q$mid) * dx
}

tav_truncpanel_search <- function(p, b, max_iter) {
  f <- function(c) tav_truncpanel_objective(p, c)
  fit <- tav_truncpanel_lad(p, b, max_iter)
  restarts <- 0L
  for (round in 1:10) {
    nm <- suppressWarnings(stats::optim(fit$b, f, method = "Nelder-Mead",
                                        control = list(reltol = 1e-10,
                                                       maxit = 500 * length(b))))
    if (!(nm$value < fit$f - 1e-10 * abs(fit$f))) break
    restarts <- restarts + 1L
    fit <- tav_truncpanel_lad(p, nm$par, max_iter)
  }
  fit$restarts <- restarts
  fit
}

tav_truncpanel_lad <- function(p, b, max_iter) {
  X <- p$X
  k <- ncol(X)
  code <- as.double(p$index - 1)
  f <- tav_truncpanel_objective(p, b)
  converged <- FALSE
  it <- 0L
  npairs <- 0
  for (it in seq_len(max_iter)) {
    q <- tav_truncpanel_pairs(p, b)
    npairs <- sum(q$mid)
    if (npairs < k) {
      tav_abort(sprintf("only %d within-group pairs lie in the middle region; %d coefficients cannot be fitted",
                        npairs, k), "formula")
    }
    # Pair rows written with the tableau's stride: DX becomes its first k rows.
    prob <- tavprep2a(p$y, q$xb, code, p$y, X, b, npairs = npairs, stride = npairs + 2)
    tableau <- matrix(0, k + 2, npairs + 2)
    tableau[seq_len(k), ] <- prob$DX
    sol <- tav_solve_tableau(prob$d, tableau, prob$t)
    # The problem holds the middle-region pairs of b only: pairs that the step moves out
    # of the region lose less than it promises, so the step is halved until it helps.
    t <- 1
    better <- FALSE
    for (i in 1:30) {
      trial <- b + t * sol$params
      ft <- tav_truncpanel_objective(p, trial)
      if (ft < f - 1e-13 * abs(f)) {
        better <- TRUE
        break
      }
      t <- t / 2
    }
    if (!better) {
      converged <- sol$code != 3
      break
    }
    b <- trial
    f <- ft
  }
  list(b = b, f = f, iterations = it, converged = converged, npairs = npairs)
}

tav_truncpanel_steps <- function(p, b) {
  q <- tav_truncpanel_pairs(p, b)
  dx <- p$X[p$left, , drop = FALSE] - p$X[p$right, , drop = FALSE]
  tav_pair_steps(q$u[q$mid], dx, nrow(p$glist))
}
