# Fixed-effects regression truncated from below at zero: y_it = a_i + x_it'b + e_it is
# observed only when positive. A pair (i, j) of one group with index difference
# d = x_i'b - x_j'b and u = y_i - y_j - d loses u^2 ("ls") or |u| ("lad") in the middle
# region -y_j < d < y_i, and y_i below it or y_j above it (squared for "ls"); the
# estimate minimises the sum over the within-group pairs.
#
# Each iteration writes the middle-region pairs at the current b with tavprep2a (rows
# sorted into runs of one group, the group numbers as codes) and fits the step to them:
# "lad" by the exact LAD solve of tavladth, "ls" by least squares on the same residual
# and regressor differences. The step is halved until the objective does not rise, and
# the iteration stops when the step is negligible beside b. The objective is not
# convex: a Nelder-Mead search follows, and the refits resume from any lower point it
# finds (pairs that enter the middle region lower their loss, which a refit of the
# current pairs cannot see). "lad" starts from the "ls" fit. y and the columns of X are
# scaled to unit size before the fit and the estimates mapped back.
#
# Covariance H^-1 V H^-1: V the outer product of the group sums of the pair scores
# (cov_type "cluster") or its form for observations independent given the fixed effects
# ("robust"), and H the central difference of the gradient, column c with the
# step a s G^(-1/5) / sd_c (a = 1/2 for "ls", 1 for "lad"; s and sd_c as for the
# censored panel, from the middle-region pairs).

TAV_TRUNC_STEP <- c(ls = 0.5, lad = 1)

truncpanel <- function(formula, data, id = NULL, loss = c("lad", "ls"),
                       cov_type = c("cluster", "robust"), small_sample = TRUE, start = NULL, max_iter = 200,
                       subset = NULL, na.action = NULL) {
  call <- match.call()
  subset <- substitute(subset)
  loss <- tav_choice(if (missing(loss)) "lad" else loss, c("lad", "ls"), "loss")
  cov_type <- tav_choice(if (missing(cov_type)) "cluster" else cov_type,
                         c("cluster", "robust"), "cov_type")
  small_sample <- tav_flag(small_sample, "small_sample")
  max_iter <- tav_integer_arg(max_iter, "max_iter")
  d <- tav_model_data(formula, data, id, na.action,
                      subset = subset,
                      need_id = TRUE)
  if (any(d$y <= 0)) {
    tav_abort(sprintf(paste("the outcome '%s' must be positive: a sample truncated",
                            "from below at zero holds only positive outcomes (%d rows are not)"),
                      d$yname, sum(d$y <= 0)), d$yname)
  }
  p <- tav_panel_setup(d)
  k <- ncol(p$X)
  G <- nrow(p$glist)
  if (G < 2 && cov_type == "cluster") {
    tav_abort(sprintf("'%s' has one group with pairs: a clustered covariance needs at least two",
                      d$id_name), d$id_name)
  }
  # Unit scales: the mean absolute outcome and the root mean square of each column.
  sc <- tav_unit_scales(p$y, p$X)
  sy <- sc$y
  sx <- sc$x
  ps <- p
  ps$y <- p$y / sy
  ps$X <- sweep(p$X, 2, sx, `/`)
  ps <- tav_pair_data(ps)
  b <- tav_start(start, k) * sx / sy
  if (loss == "lad" && is.null(start)) b <- tav_truncpanel_estimate(ps, b, "ls", max_iter)$b
  fit <- tav_truncpanel_estimate(ps, b, loss, max_iter)
  steps <- TAV_TRUNC_STEP[[loss]] * tav_truncpanel_scale(ps, fit$b) * G^(-0.2) /
    sqrt(colMeans(ps$dx^2))
  h <- tav_central_hessian(function(c) colSums(tav_truncpanel_group_scores(ps, c, loss)),
                           fit$b, steps)
  v <- tav_pair_score_outer(tav_truncpanel_pair_scores(ps, fit$b, loss), p$left,
                            p$right, ps$pair_group, G, length(p$y))[[cov_type]]
  cov <- tav_sandwich(h, v) * sy * sy / outer(sx, sx)
  adj <- if (cov_type == "cluster") tav_cluster_adjust(cov, G, small_sample, d$id_name)
    else list(cov = cov, df = Inf)
  b_out <- fit$b * sy / sx
  tav_result("truncpanel",
             sprintf("Fixed-effects truncated panel: within-group pairwise trimmed %s",
                     toupper(loss)),
             b_out, adj$cov, colnames(p$X), length(p$y), fit$converged, fit$iterations,
             tav_truncpanel_objective(tav_pair_data(p), b_out, loss), "sum of pair losses",
             cov_type, adj$df,
             info = list(Groups = G, `Middle-region pairs` = fit$pairs,
                         `Singleton groups dropped` = p$dropped, Loss = loss),
             call = call, terms = d$terms, na.action = d$na.action,
             extra = list(loss = loss, n_groups = G, middle_pairs = fit$pairs,
                          steps = steps * sy / sx, hessian = h),
             small_sample = if (cov_type == "cluster") small_sample else NULL,
             floor = tav_exact_fit_floor(ps$y, ps$X, fit$b, ps$dx) * sy / sx)
}

# The outcomes and regressor differences of the within-group pairs, kept with the data.
tav_pair_data <- function(p) {
  p$yi <- p$y[p$left]
  p$yj <- p$y[p$right]
  p$dx <- p$X[p$left, , drop = FALSE] - p$X[p$right, , drop = FALSE]
  p$pair_group <- p$index[p$left]
  p
}

# The outcomes of each within-group pair, its index difference d = x_i'b - x_j'b and
# residual difference u = y_i - y_j - d at b.
tav_truncpanel_pairs <- function(p, b) {
  xb <- as.double(p$X %*% b)
  d <- xb[p$left] - xb[p$right]
  list(yi = p$yi, yj = p$yj, d = d, u = p$yi - p$yj - d)
}

# The three regions are tested on their own and their terms added, as the pair loss is
# defined; the masks select without branching.
tav_truncpanel_objective <- function(p, b, loss) {
  r <- tav_truncpanel_pairs(p, b)
  yi <- r$yi
  yj <- r$yj
  d <- r$d
  inner <- if (loss == "ls") r$u * r$u else abs(r$u)
  low <- if (loss == "ls") yi * yi else yi
  high <- if (loss == "ls") yj * yj else yj
  sum((d <= -yj) * low + (-yj < d & d < yi) * inner + (d >= yi) * high)
}

# The within-group pairs in the middle region, by the comparisons that tavprep2a makes
# (earlier member j, later member i), so that the count sizes its problem exactly.
tav_truncpanel_middle <- function(p, xb) {
  j <- p$left
  i <- p$right
  p$y[j] > xb[j] - xb[i] & xb[i] - xb[j] < p$y[i]
}

# The score of each within-group pair: the derivative in d of the pair loss, -2u ("ls")
# or -sign(u) ("lad") in the middle region and 0 outside, times x_i - x_j. A residual
# difference within 1e-12 (|y_i| + |y_j|) of zero counts as zero: an exact LAD fit puts
# some pairs there, and their sign would otherwise be rounding noise.
tav_truncpanel_pair_scores <- function(p, b, loss) {
  r <- tav_truncpanel_pairs(p, b)
  u <- r$u
  g <- if (loss == "ls") -2 * u else (abs(u) > 1e-12 * (abs(r$yi) + abs(r$yj))) * -sign(u)
  (-r$yj < r$d & r$d < r$yi) * g * p$dx
}

# Each group's sum of the pair scores.
tav_truncpanel_group_scores <- function(p, b, loss) {
  rowsum(tav_truncpanel_pair_scores(p, b, loss), p$pair_group)
}

tav_truncpanel_scale <- function(p, b) {
  xb <- as.double(p$X %*% b)
  i <- p$left
  j <- p$right
  r <- ((p$y[i] - p$y[j]) - (xb[i] - xb[j]))[tav_truncpanel_middle(p, xb)]
  tav_robust_scale(r, about_zero = TRUE)
}

tav_truncpanel_estimate <- function(p, b, loss, max_iter) {
  objective <- function(c) tav_truncpanel_objective(p, c, loss)
  tav_refit_and_search(function(c) tav_truncpanel_descend(p, c, loss, objective, max_iter),
                       objective, b)
}

tav_truncpanel_descend <- function(p, b, loss, objective, max_iter) {
  X <- p$X
  k <- ncol(X)
  code <- as.double(p$index - 1)
  f <- objective(b)
  pairs <- sum(tav_truncpanel_middle(p, as.double(X %*% b)))
  done <- function(converged, it) list(b = b, f = f, iterations = it,
                                       converged = converged, pairs = pairs)
  for (it in seq_len(max_iter)) {
    if (pairs < k) {
      tav_abort(sprintf(paste("only %d within-group pairs lie in the middle region at",
                              "the current coefficients; %d cannot be fitted"), pairs, k),
                "formula")
    }
    tav_check_pair_lp(pairs, k, "truncpanel", "fit a subsample of the groups")
    # Pair rows written with the tableau's stride: DX becomes the tableau's first k
    # rows, and the solution is the step.
    prob <- tavprep2a(p$y, as.double(X %*% b), code, p$y, X, b, npairs = pairs,
                      stride = pairs + 2)
    if (loss == "ls") {
      # The k-by-k normal equations: the columns are scaled to unit size and checked
      # for collinearity, so they are well conditioned.
      dx <- t(prob$DX[, seq_len(pairs), drop = FALSE])
      step <- tryCatch(solve(crossprod(dx), crossprod(dx, prob$d))[, 1],
                       error = function(e) NULL)
      if (is.null(step)) {
        tav_abort(paste("the middle-region pairs do not identify the coefficients",
                        "(their regressor differences are collinear)"), "formula")
      }
    } else {
      sol <- tav_pair_step(prob, k, pairs)
      if (!sol$optimal) return(done(FALSE, it))
      step <- sol$params
    }
    hv <- tav_halving(objective, b, f, step)
    b <- hv$b
    f <- hv$f
    if (is.na(hv$small)) return(done(FALSE, it))
    pairs <- sum(tav_truncpanel_middle(p, as.double(X %*% b)))
    if (hv$small) return(done(TRUE, it))
  }
  done(FALSE, max_iter)
}
