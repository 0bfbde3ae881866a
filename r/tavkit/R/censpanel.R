# Fixed-effects regression censored from below at zero, y_it = max(0, a_i + x_it'b + e_it),
# by pairwise differences within groups (trimmed least squares or least absolute
# deviations).

censpanel <- function(formula, data, id = NULL, loss = c("ls", "lad"),
                      cov_type = c("cluster", "robust"), small_sample = TRUE,
                      start = NULL, max_iter = 100, subset = NULL, na.action = NULL) {
  call <- match.call()
  subset <- substitute(subset)
  loss <- tav_choice(if (missing(loss)) "ls" else loss, c("ls", "lad"), "loss")
  cov_type <- tav_choice(if (missing(cov_type)) "cluster" else cov_type,
                         c("cluster", "robust"), "cov_type")
  small_sample <- tav_flag(small_sample, "small_sample")
  max_iter <- tav_integer_arg(max_iter, "max_iter")
  d <- tav_model_data(formula, data, id, na.action,
                      subset = subset,
                      need_id = TRUE)
  tav_check_censored(d)
  p <- tav_panel_setup(d)
  G <- nrow(p$glist)
  # Units of the solve: y by its magnitude, each regressor by that of its within-group
  # differences; the solution is mapped back.
  sc <- tav_unit_scales(p$y, p$X[p$left, , drop = FALSE] - p$X[p$right, , drop = FALSE])
  ps <- p
  ps$y <- p$y / sc$y
  ps$X <- sweep(p$X, 2, sc$x, `/`)
  b <- tav_start(start, ncol(p$X)) * sc$x / sc$y
  fit <- if (loss == "ls") tav_censpanel_ls(ps, b, max_iter) else
    tav_censpanel_lad(ps, b, max_iter)
  scores <- tav_within_pair_scores(ps$y, ps$X, fit$b, p$left, p$right,
                                   if (loss == "ls") tav_censored_sq_slope else
                                     tav_censored_lad_slope)
  v <- tav_pair_score_outer(scores, p$left, p$right, p$index[p$left], G,
                            length(p$y))[[cov_type]]
  cov <- tav_sandwich(fit$h, v)
  df <- Inf
  if (cov_type == "cluster") {
    adj <- tav_cluster_adjust(cov, G, small_sample, d$id_name)
    cov <- adj$cov
    df <- adj$df
  }
  unit <- outer(sc$x, sc$x)
  ls <- loss == "ls"
  floor <- tav_exact_fit_floor(ps$y, ps$X, fit$b, ps$X[p$left, , drop = FALSE] -
                                 ps$X[p$right, , drop = FALSE]) * sc$y / sc$x
  tav_result("censpanel",
             sprintf("Fixed-effects censored panel: within-group pairwise trimmed %s",
                     toupper(loss)),
             fit$b * sc$y / sc$x, cov * (sc$y * sc$y) / unit, colnames(p$X), length(p$y),
             fit$converged, fit$iterations, fit$f * (if (ls) sc$y * sc$y else sc$y),
             "sum of pair losses", cov_type, df,
             info = list(Groups = G, Censored = sum(p$y == 0),
                         `Singleton groups dropped` = p$dropped, Loss = loss),
             call = call, terms = d$terms, na.action = d$na.action,
             extra = list(loss = loss, n_groups = G,
                          hessian = fit$h * unit / (if (ls) 1 else sc$y),
                          score_outer = v * unit * (if (ls) sc$y * sc$y else 1),
                          steps = if (is.null(fit$steps)) NULL else
                            fit$steps * sc$y / sc$x),
             small_sample = if (cov_type == "cluster") small_sample else NULL,
             floor = floor)
}

# The derivative in d of the trimmed absolute pair loss of a sample censored at zero:
# -sign(y_i - y_j - d) for -y_j <= d <= y_i, -[y_i > 0] below, [y_j > 0] above, 0 for a
# pair of two zeros. A residual difference within 1e-12 (|y_i| + |y_j| + |d|) of zero
# counts as zero: an exact LAD fit puts pairs there, and their sign would otherwise be
# rounding noise that changes with the units.
tav_censored_lad_slope <- function(yi, yj, d) {
  u <- yi - yj - d
  mid <- ifelse(abs(u) <= 1e-12 * (abs(yi) + abs(yj) + abs(d)), 0, -sign(u))
  middle <- -yj <= d & d <= yi
  g <- ifelse(middle, mid, ifelse(d < -yj, -1 * (yi > 0), 1 * (yj > 0)))
  ifelse(yi == 0 & yj == 0, 0, g)
}

# The score of each within-group pair (i, j) = (left, right) at b, one row per pair.
tav_within_pair_scores <- function(y, X, b, left, right, slope) {
  xb <- as.double(X %*% b)
  g <- slope(y[left], y[right], xb[left] - xb[right])
  g * (X[left, , drop = FALSE] - X[right, , drop = FALSE])
}

# The middle matrices of a sandwich for a sum of within-group pair scores: "cluster",
# sum_g s_g s_g' over the group sums (groups independent); "robust", the variance of
# the sum when all observations are independent given the fixed effects, where pairs
# without a common member are uncorrelated: sum_i S_i S_i' - sum_pairs p p', S_i the sum
# of the scores of the pairs that hold observation i.
tav_pair_score_outer <- function(scores, left, right, pair_group, G, n) {
  k <- ncol(scores)
  sg <- matrix(0, G, k)
  sg[sort(unique(pair_group)), ] <- rowsum(scores, pair_group)
  si <- matrix(0, n, k)
  held <- rowsum(rbind(scores, scores), c(left, right))
  si[as.integer(rownames(held)), ] <- held
  list(cluster = crossprod(sg), robust = crossprod(si) - crossprod(scores))
}

# Sorted by group (stably), one-observation groups dropped; the within-group pairs.
tav_panel_setup <- function(d) {
  gl <- tav_group_list(d$groups)
  if (nrow(gl$glist) == 0) {
    tav_abort(sprintf("no group of '%s' has two or more observations", d$id_name),
              d$id_name)
  }
  y <- d$y[gl$rows]
  X <- d$X[gl$rows, , drop = FALSE]
  index <- rep(seq_along(gl$sizes), gl$sizes)
  tav_check_within(X, index, gl$sizes)
  X <- tav_demean(X, index, gl$sizes)
  pairs <- tav_within_pairs(gl$glist)
  storage.mode(gl$glist) <- "double"
  list(y = y, X = X, glist = gl$glist, sizes = gl$sizes, index = index,
       left = pairs$left, right = pairs$right, dropped = gl$dropped, id_name = d$id_name)
}

tav_censpanel_ls <- function(p, b, max_iter) {
  y <- p$y
  X <- p$X
  g <- p$glist
  xb <- function(c) as.double(X %*% c)
  fit <- tav_newton(function(c) tavpt(y, xb(c), g, 1)$value,
                    function(c) list(g = tavdpt(y, xb(c), X, g, 1)$grad,
                                     h = tavddpt(y, xb(c), X, g, 1)$hess), b, max_iter)
  fit$h <- tavddpt(y, xb(fit$b), X, g, 1)$hess
  fit
}

tav_censpanel_lad <- function(p, b, max_iter) {
  y <- p$y
  X <- p$X
  g <- p$glist
  k <- ncol(X)
  code <- as.double(p$index - 1)
  npairs <- sum(!(y[p$left] == 0 & y[p$right] == 0))
  if (npairs < k) {
    tav_abort("too few within-group pairs with an uncensored member", "formula")
  }
  fit <- tav_pair_lad(function(c) tavpt(y, as.double(X %*% c), g, 2)$value,
                      function(c) tavprep2(X, y, code, c, npairs = npairs,
                                           stride = npairs + 2),
                      b, k, npairs, max_iter, 'censpanel(loss = "lad")',
                      'use loss = "ls" (memory of order n)')
  b <- fit$b
  steps <- tav_censpanel_steps(p, b)
  h <- tav_central_hessian(function(c) tavdpt(y, as.double(X %*% c), X, g, 2)$grad,
                           b, steps)
  c(fit, list(h = h, steps = steps))
}

# Steps of the LAD second-derivative matrix from the within-group pairs with both
# members uncensored (their residual differences are symmetric about zero whichever
# member comes first).
tav_censpanel_steps <- function(p, b) {
  i <- p$left
  j <- p$right
  dx <- p$X[i, , drop = FALSE] - p$X[j, , drop = FALSE]
  r <- (p$y[i] - p$y[j]) - as.double(dx %*% b)
  tav_pair_steps(r[p$y[i] > 0 & p$y[j] > 0], dx, nrow(p$glist))
}

tav_central_hessian <- function(gradient, b, steps) {
  k <- length(b)
  h <- matrix(0, k, k)
  for (c in seq_len(k)) {
    e <- double(k)
    e[c] <- steps[c]
    h[, c] <- (gradient(b + e) - gradient(b - e)) / (2 * steps[c])
  }
  h
}
