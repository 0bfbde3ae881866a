# Fixed-effects regression censored from below at zero, y_it = max(0, a_i + x_it'b + e_it),
# by pairwise differences within groups (trimmed least squares or least absolute
# deviations).

censpanel <- function(formula, data, id = NULL, loss = c("ls", "lad"),
                      small_sample = TRUE, start = NULL, max_iter = 100,
                      subset = NULL, na.action = NULL) {
  call <- match.call()
  subset <- substitute(subset)
  loss <- tav_choice(if (missing(loss)) "ls" else loss, c("ls", "lad"), "loss")
  small_sample <- tav_flag(small_sample, "small_sample")
  max_iter <- tav_integer_arg(max_iter, "max_iter")
  d <- tav_model_data(formula, data, id, na.action,
                      subset = subset,
                      need_id = TRUE)
  tav_check_censored(d)
  p <- tav_panel_setup(d)
  b <- tav_start(start, ncol(p$X))
  fit <- if (loss == "ls") tav_censpanel_ls(p, b, max_iter) else
    tav_censpanel_lad(p, b, max_iter)
  cov <- tav_sandwich(fit$h, fit$v)
  adj <- tav_cluster_adjust(cov, nrow(p$glist), small_sample, d$id_name)
  tav_result("censpanel",
             sprintf("Fixed-effects censored panel: within-group pairwise trimmed %s",
                     toupper(loss)),
             fit$b, adj$cov, colnames(p$X), length(p$y), fit$converged, fit$iterations,
             fit$f, "sum of pair losses", "cluster", adj$df,
             info = list(Groups = nrow(p$glist), Censored = sum(p$y == 0),
                         `Singleton groups dropped` = p$dropped, Loss = loss),
             call = call, terms = d$terms, na.action = d$na.action,
             extra = list(loss = loss, n_groups = nrow(p$glist), hessian = fit$h,
                          score_outer = fit$v, steps = fit$steps),
             small_sample = small_sample)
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
  fit$v <- tavcalv(y, xb(fit$b), X, g, 1)$score_outer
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
  f <- tavpt(y, as.double(X %*% b), g, 2)$value
  converged <- FALSE
  it <- 0
  for (it in seq_len(max_iter)) {
    # Pair rows written with the tableau's stride: DX becomes its first k rows.
    prob <- tavprep2(X, y, code, b, npairs = npairs, stride = npairs + 2)
    tableau <- matrix(0, k + 2, npairs + 2)
    tableau[seq_len(k), ] <- prob$DX
    sol <- tav_solve_tableau(prob$d, tableau, prob$t)
    trial <- b + sol$params
    ft <- tavpt(y, as.double(X %*% trial), g, 2)$value
    if (!(ft < f - 1e-13 * abs(f))) {
      # No better point: b is the minimum if the solver reached an optimum.
      converged <- sol$optimal
      break
    }
    b <- trial
    f <- ft
  }
  steps <- tav_censpanel_steps(p, b)
  h <- tav_central_hessian(function(c) tavdpt(y, as.double(X %*% c), X, g, 2)$grad,
                           b, steps)
  v <- tavcalv(y, as.double(X %*% b), X, g, 2)$score_outer
  list(b = b, f = f, iterations = it, converged = converged, h = h, v = v, steps = steps)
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
