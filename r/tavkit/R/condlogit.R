# Fixed-effects logit, P(y_t = 1) = 1 / (1 + exp(-(a_g + x_t'b))), estimated by the
# likelihood conditional on each group's number of ones: over all subsets of that size
# ("full": tavcz4, group scores from tavcz5) or over the pairs with different outcomes
# ("pairwise": tavcz1p).


condlogit <- function(formula, data, id = NULL, method = c("full", "pairwise"),
                      cov_type = NULL, small_sample = TRUE, start = NULL,
                      max_iter = 100, tol = 1e-10, max_subsets = 1e5,
                      subset = NULL, na.action = NULL) {
  call <- match.call()
  subset <- substitute(subset)
  method <- tav_choice(if (missing(method)) "full" else method, c("full", "pairwise"),
                       "method")
  if (is.null(cov_type)) cov_type <- if (method == "full") "model" else "cluster"
  cov_type <- tav_choice(cov_type, c("model", "cluster", "robust"), "cov_type")
  # Groups are the independent units: a robust covariance is the clustered one.
  if (cov_type == "robust") cov_type <- "cluster"
  small_sample <- tav_flag(small_sample, "small_sample")
  max_iter <- tav_integer_arg(max_iter, "max_iter")
  max_subsets <- tav_integer_arg(max_subsets, "max_subsets")
  if (!is.numeric(tol) || length(tol) != 1 || !(tol > 0)) {
    tav_abort("'tol' must be a positive number", "tol")
  }
  d <- tav_model_data(formula, data, id, na.action,
                      subset = subset,
                      need_id = TRUE)
  if (!all(d$y == 0 | d$y == 1)) {
    tav_abort(sprintf("the outcome '%s' must be coded 0 and 1", d$yname), d$yname)
  }
  m <- tav_condlogit_setup(d, method, max_subsets)
  k <- ncol(m$X)
  # The fit runs on regressors divided by the magnitude of their within-group
  # deviations, and the solution is mapped back.
  sx <- m$scales
  m$X <- sweep(m$X, 2, sx, `/`)
  b <- tav_start(start, k) * sx
  # Newton minimises minus the log-likelihood; the export gives the value and both
  # derivatives at once, so those of the last evaluation are kept.
  last <- new.env()
  objective <- function(c) {
    cur <- tav_condlogit_loglike(m, method, c)
    last$b <- c
    last$cur <- cur
    -cur$loglik
  }
  # The accepted points, in order: the last step is a direction separation may take.
  last$trail <- list()
  derivatives <- function(c) {
    last$trail[[length(last$trail) + 1]] <- c
    if (!identical(last$b, c)) objective(c)
    list(g = -last$cur$score, h = -last$cur$hess)
  }
  fit <- tav_newton(objective, derivatives, b, max_iter, tol = tol, slack = 1e-12,
                    ftol = 1e-14, unit = 1,
                    singular = "the Hessian is singular: the regressors are collinear within groups")
  b <- fit$b
  converged <- fit$converged
  it <- fit$iterations
  cur <- if (identical(last$b, b)) last$cur else tav_condlogit_loglike(m, method, b)
  separated <- tav_condlogit_separated(m, method, b, last$trail)
  unsettled <- is.null(separated) && converged
  if (is.null(separated)) separated <- character(0)
  hinv <- tryCatch(solve(-cur$hess), error = function(e) matrix(NaN, k, k))
  s <- tav_condlogit_group_scores(m, method, b)
  cov_cluster <- hinv %*% crossprod(s) %*% hinv
  G <- nrow(m$grouptab)
  unit <- outer(sx, sx)
  df <- Inf
  if (cov_type == "cluster") {
    adj <- tav_cluster_adjust(cov_cluster, G, small_sample, d$id_name)
    cov_cluster <- adj$cov
    df <- adj$df
  } else if (small_sample && G >= 2) {
    cov_cluster <- cov_cluster * (G / (G - 1))
  }
  hinv <- hinv / unit
  cov_cluster <- cov_cluster / unit
  if (length(separated)) {
    converged <- FALSE
    tav_warn(sprintf(paste("the outcomes are separated within groups along %s: their",
                           "coefficients have no finite estimate (the likelihood rises",
                           "without bound); their standard errors are NaN"),
                     paste(separated, collapse = ", ")),
             c("tavkit_separation_warning", "tavkit_convergence_warning"))
  } else if (!converged) {
    tav_warn(paste("the log-likelihood has no finite maximum or was not reached:",
                   "some coefficients may be infinite (outcomes separated by the regressors)"),
             c("tavkit_separation_warning", "tavkit_convergence_warning"))
  } else if (unsettled) {
    # Neither a proof that no direction separates nor a separating direction: a
    # finite maximum is not assured.
    converged <- FALSE
    tav_warn(paste("the fit could neither prove that the outcomes are not separated",
                   "within groups nor find a direction that separates them: a finite",
                   "maximum is not assured; the standard errors are NaN"),
             "tavkit_convergence_warning")
  }
  res <- tav_result("condlogit", sprintf("Conditional logit: %s conditional likelihood", method),
             b / sx, if (cov_type == "cluster") cov_cluster else hinv, colnames(m$X),
             length(m$y), converged, it, cur$loglik, "log-likelihood", cov_type, df,
             info = list(Groups = G, `Groups dropped (outcomes all equal)` = m$dropped,
                         Method = method),
             call = call, terms = d$terms, na.action = d$na.action,
             extra = list(method = method, n_groups = G, dropped_groups = m$dropped,
                          cov_model = hinv, cov_cluster = cov_cluster,
                          score = cur$score * sx, separated = separated),
             small_sample = if (cov_type == "cluster") small_sample else NULL,
             warn = FALSE)
  # The coefficients that diverge have no standard error (set here, after the result
  # is made, so that its check of the variances does not warn a second time).
  out <- if (unsettled) seq_len(k) else match(separated, colnames(m$X))
  for (key in c("vcov", "cov_model", "cov_cluster")) {
    res[[key]][out, ] <- NaN
    res[[key]][, out] <- NaN
  }
  res
}

tav_condlogit_setup <- function(d, method, max_subsets) {
  y <- d$y
  labels <- sort(unique(d$groups), method = "radix")
  codes <- match(d$groups, labels)
  order <- order(codes, method = "radix")
  size <- tabulate(codes, length(labels))
  ones <- as.double(tabulate(codes[y == 1], length(labels)))
  keep <- ones > 0 & ones < size
  if (!any(keep)) {
    tav_abort(sprintf("every group of '%s' has outcomes all equal: nothing to estimate",
                      d$id_name), d$id_name)
  }
  if (method == "full") {
    need <- choose(size, ones)
    big <- which(keep & need > max_subsets)
    if (length(big)) {
      g <- big[1]
      tav_abort(sprintf(paste("group %s needs %s subsets (T = %d, z = %d), more than",
                              "max_subsets = %d; use method = \"pairwise\" or raise max_subsets"),
                        format(labels[g]), format(need[g], big.mark = ""), size[g],
                        as.integer(ones[g]), max_subsets), "max_subsets")
    }
  }
  rows <- order[keep[codes[order]]]
  kept <- size[keep]
  last <- cumsum(kept)
  X <- d$X[rows, , drop = FALSE]
  index <- rep(seq_along(kept), kept)
  tav_check_within(X, index, kept)
  X <- tav_demean(X, index, kept)
  sx <- tav_magnitude(X)
  sx[!(sx > 0)] <- 1
  list(y = y[rows], X = X, index = index, sizes = kept, dropped = sum(!keep),
       scales = as.double(sx),
       grouptab = cbind(last - kept + 1, last, ones[keep]),
       binom = binomial_table(max(ones[keep]), max(kept)))
}

# Index values centred within each group: the conditional likelihood and its
# derivatives do not change under a constant per group. A group whose index spreads so
# far that the exponential of its largest subset sum (at most z times its largest
# value), or its square in the Hessian, would pass the double range is moved down so
# that its largest value is 300 / z (the full likelihood's largest subset sum then lies
# in [0, 300], at any spread); the pairwise likelihood moves it to the midpoint of its
# range where that is lower.
tav_condlogit_xb <- function(m, b, method = "full") {
  xb <- as.double(m$X %*% b)
  xb <- xb - (rowsum(xb, m$index, reorder = FALSE)[, 1] / m$sizes)[m$index]
  # The usual case, every value within range, needs no group maxima.
  if (max(abs(xb)) <= 300 / max(m$grouptab[, 3])) return(xb)
  top <- vapply(split(xb, m$index), max, 0)
  if (method == "full") {
    shift <- pmax(0, top - 300 / m$grouptab[, 3])
  } else {
    low <- vapply(split(xb, m$index), min, 0)
    shift <- ifelse(top > 300 | low < -300, pmax((top + low) / 2, top - 300), 0)
  }
  if (any(shift != 0)) xb <- xb - shift[m$index]
  xb
}

tav_condlogit_loglike <- function(m, method, b) {
  xb <- tav_condlogit_xb(m, b, method)
  if (method == "full") {
    out <- tavcz4(m$X, xb, m$grouptab, m$y, m$binom)
    return(list(loglik = out$loglik, score = out$score, hess = out$hess))
  }
  out <- tavcz1p(m$X, xb, m$grouptab, m$y)
  list(loglik = out$loglik, score = colSums(out$group_scores), hess = out$hess)
}

tav_condlogit_group_scores <- function(m, method, b) {
  xb <- tav_condlogit_xb(m, b, method)
  if (method == "full") tavcz5(m$X, xb, m$grouptab, m$y, m$binom)$group_scores
  else tavcz1p(m$X, xb, m$grouptab, m$y)$group_scores
}
