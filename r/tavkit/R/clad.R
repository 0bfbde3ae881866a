# Censored least absolute deviations, y = max(0, x'b + e), median(e | x) = 0, by the
# iterative linear-programming algorithm: starting from the median regression on all
# rows, each iteration keeps the rows with a positive index x'b (tavselif) and refits
# the median regression on them (tavladth), until the selection stops changing.

clad <- function(formula, data, max_iter = 100, subset = NULL, na.action = NULL) {
  call <- match.call()
  subset <- substitute(subset)
  max_iter <- tav_integer_arg(max_iter, "max_iter")
  d <- tav_model_data(formula, data, NULL, na.action,
                      subset = subset,
                      intercept = TRUE)
  y <- d$y
  X <- d$X
  tav_check_censored(d)
  n <- nrow(X)
  k <- ncol(X)
  if (n < k) tav_abort(sprintf("%d observations cannot fit %d coefficients", n, k),
                       "formula")
  tav_check_rank(X)
  fit <- tav_solve_lad(y, X, 0.5)
  data_mat <- cbind(y, X)
  history <- list()
  trail <- character(0)
  converged <- FALSE
  cycled <- 0L
  it <- 0L
  sel <- NULL
  used <- NULL
  for (it in seq_len(max_iter)) {
    ind <- as.double(as.double(X %*% fit$params) > 0)
    key <- paste(as.integer(ind), collapse = "")
    if (length(trail) && key == trail[length(trail)]) {
      converged <- TRUE
      break
    }
    if (!is.null(history[[key]])) {
      # The selections repeat in a cycle: keep the cycle's fit with the lowest
      # objective (a row whose index the fit puts exactly at zero can flip the
      # selection back and forth without changing the objective).
      cycle <- trail[match(key, trail):length(trail)]
      cands <- vapply(cycle, function(c) history[[c]]$fit$params, double(k))
      values <- tavclad(y, X, matrix(cands, k))$values
      best <- history[[cycle[which.min(values)]]]
      fit <- best$fit
      sel <- best$sel
      used <- best$ind
      converged <- TRUE
      cycled <- length(cycle)
      break
    }
    count <- sum(ind)
    if (count < k) {
      tav_abort(sprintf("only %d observations have a positive index; %d coefficients cannot be fitted",
                        as.integer(count), k), "formula")
    }
    sel <- tavselif(data_mat, ind, cap = count)$B
    fit <- tav_solve_lad(sel[, 1], sel[, -1, drop = FALSE], 0.5)
    history[[key]] <- list(fit = fit, sel = sel, ind = ind)
    trail <- c(trail, key)
    used <- ind
  }
  # A selection that no longer changes is the answer only if its LAD fit is optimal.
  converged <- converged && fit$optimal
  b <- fit$params
  objective <- tavclad(y, X, matrix(b, k))$values
  xs <- sel[, -1, drop = FALSE]
  ys <- sel[, 1]
  qc <- tav_quantile_cov(xs, ys - as.double(xs %*% b), 0.5,
                         index = as.double(xs %*% b))
  info <- list(`Selected rows` = nrow(sel), Censored = sum(y == 0), Solver = fit$exit)
  if (cycled) info$Selection <- sprintf("cycle of %d, best kept", cycled)
  res <- tav_result("clad", "CLAD: censored least absolute deviations", b, qc$cov,
                    colnames(X), n, converged, it, objective, "sum |y - max(0, xb)|",
                    "robust", info = info, call = call, terms = d$terms,
                    na.action = d$na.action,
                    extra = list(selected = used == 1, exit = fit$exit, cycle = cycled,
                                 bandwidth = qc$bandwidth, y = y, xlevels = d$xlevels,
                                 linear.predictors = as.double(X %*% b)))
  res
}

# With na.exclude the rows dropped for missing values come back as NA.
fitted.tavkit_clad <- function(object, ...) {
  stats::napredict(object$na.action, pmax(0, object$linear.predictors))
}

residuals.tavkit_clad <- function(object, ...) {
  stats::naresid(object$na.action, object$y - pmax(0, object$linear.predictors))
}

# type "link": the index x'b; "response": the censored prediction max(0, x'b), the
# conditional median of y.
predict.tavkit_clad <- function(object, newdata, type = c("response", "link"), ...) {
  type <- match.arg(type)
  if (missing(newdata) || is.null(newdata)) {
    lp <- object$linear.predictors
  } else {
    tt <- delete.response(object$terms)
    mf <- model.frame(tt, newdata, na.action = stats::na.pass, xlev = object$xlevels)
    X <- model.matrix(tt, mf)
    lp <- as.double(X %*% object$coefficients)
  }
  if (type == "response") pmax(0, lp) else lp
}
