# Censored least absolute deviations, y = max(0, x'b + e), median(e | x) = 0, by the
# iterative linear-programming algorithm: from a start b, each iteration keeps the rows
# with a positive index x'b (tavselif) and refits the median regression on them
# (tavladth), until the selection stops changing. The objective sum |y - max(0, x'b)|
# is not convex and the iteration can stop at a local minimum, so it runs from several
# starts (the caller's, the median regression, least squares on all rows and on the
# rows with y > 0), keeps the lowest objective, and then looks for a lower point nearby
# by exact line searches along the edges of the objective's pieces. y and each column
# of X are divided by their magnitude before any solve and the solution mapped back.

# A row is selected when its index exceeds this share of sum_j |x_j b_j|: an index that
# is zero to within the rounding of its terms counts as zero, whatever the units.
TAV_ZERO_INDEX <- 1e-10

# Break points nearest the current point that a line search evaluates.
TAV_CANDIDATES <- 512

tav_clad_selection <- function(X, b) {
  terms <- as.double(abs(X) %*% abs(b))
  as.double(as.double(X %*% b) > TAV_ZERO_INDEX * terms)
}

# The iteration from b on scaled data: the coefficients of the last LAD fit (the best
# of a cycle), the solver's exit, whether it stopped short of an optimum, the
# iterations, the length of a cycle it ended in (0: none) and whether max_iter cut it
# off before its exit test passed.
tav_clad_iterate <- function(y, X, data_mat, b, max_iter) {
  k <- ncol(X)
  history <- list()
  trail <- character(0)
  cycled <- 0L
  fit <- NULL
  it <- 0L
  limit <- TRUE
  for (it in seq_len(max_iter)) {
    ind <- tav_clad_selection(X, b)
    key <- paste(as.integer(ind), collapse = "")
    if (length(trail) && key == trail[length(trail)]) {
      limit <- FALSE
      break
    }
    if (!is.null(history[[key]])) {
      # The selections repeat in a cycle: keep the cycle's fit with the lowest
      # objective; the iteration has no fixed point from here.
      cycle <- trail[match(key, trail):length(trail)]
      cands <- vapply(cycle, function(c) history[[c]]$params, double(k))
      values <- tavclad(y, X, matrix(cands, k))$values
      fit <- history[[cycle[which.min(values)]]]
      cycled <- length(cycle)
      limit <- FALSE
      break
    }
    count <- sum(ind)
    if (count < k) {
      tav_abort(sprintf("only %d observations have a positive index; %d coefficients cannot be fitted",
                        as.integer(count), k), "formula")
    }
    sel <- tavselif(data_mat, ind, cap = count)$B
    fit <- tav_solve_lad(sel[, 1], sel[, -1, drop = FALSE], 0.5)
    history[[key]] <- fit
    trail <- c(trail, key)
    b <- fit$params
  }
  if (limit) {
    # The last fit's own selection is the exit test the loop had no turn left for.
    limit <- paste(as.integer(tav_clad_selection(X, b)), collapse = "") !=
      trail[length(trail)]
  }
  list(b = fit$params, exit = fit$exit, stopped = !fit$optimal, iterations = it,
       cycle = cycled, limit = limit)
}

tav_rank_tol <- function(X, tol) {
  if (length(X) == 0) return(0L)
  sum(svd(X, 0, 0)$d > tol)
}

# Directions along the edges of the objective's pieces at b: the k rows nearest a break
# (residual y - x'b or index x'b zero to within 1e-8 of the size of their terms) that
# are linearly independent form a matrix B, and column m of B^-1 moves away from row
# m's break while keeping the others at theirs. Unit vectors complete the set where
# fewer than k rows sit at a break.
tav_clad_edges <- function(y, X, b) {
  k <- ncol(X)
  a <- as.double(X %*% b)
  size <- as.double(abs(X) %*% abs(b)) + abs(y)
  gap <- pmin(abs(y - a), abs(a)) / ifelse(size > 0, size, 1)
  rows <- integer(0)
  for (i in utils::head(order(gap, method = "radix"), 4 * k)) {
    if (gap[i] > 1e-8) break
    if (tav_rank_tol(X[c(rows, i), , drop = FALSE], 1e-9) == length(rows) + 1) {
      rows <- c(rows, i)
      if (length(rows) == k) break
    }
  }
  m <- X[rows, , drop = FALSE]
  for (j in seq_len(k)) {
    if (nrow(m) == k) break
    e <- double(k)
    e[j] <- 1
    if (tav_rank_tol(rbind(m, e), 1e-9) == nrow(m) + 1) m <- rbind(m, e)
  }
  dimnames(m) <- NULL
  inv <- tryCatch(solve(m), error = function(e) NULL)
  if (is.null(inv)) diag(k) else inv
}

# Descent with exact line searches on sum |y - max(0, Xb)| along the edge directions
# at the current point. Along a direction the objective is piecewise linear with its
# breaks where a row's index crosses 0 or y, so its minimum over the break points
# nearest the current point is found by evaluating them all. Returns the point and
# its objective.
tav_clad_line_searches <- function(y, X, b, f, sweeps = 20) {
  n <- length(y)
  block <- max(1, 2000000 %/% max(n, 1))
  for (s in seq_len(sweeps)) {
    improved <- FALSE
    dirs <- tav_clad_edges(y, X, b)
    for (m in seq_len(ncol(dirs))) {
      d <- dirs[, m]
      a <- as.double(X %*% b)
      cc <- as.double(X %*% d)
      nz <- cc != 0
      t <- c(-a[nz] / cc[nz], (y[nz] - a[nz]) / cc[nz])
      t <- t[is.finite(t) & t != 0]
      if (length(t) > TAV_CANDIDATES) {
        t <- t[sort(order(abs(t), method = "radix")[seq_len(TAV_CANDIDATES)])]
      }
      best_t <- 0
      best_f <- f
      for (lo in seq(1, length(t), by = block)) {
        if (!length(t)) break
        tt <- t[lo:min(length(t), lo + block - 1)]
        v <- abs(y - pmax(a + outer(cc, tt), 0))
        vals <- colSums(v)
        i <- which.min(vals)
        if (vals[i] < best_f) {
          best_t <- tt[i]
          best_f <- vals[i]
        }
      }
      if (best_f < f - 1e-12 * abs(f)) {
        b <- b + best_t * d
        f <- sum(abs(y - pmax(0, as.double(X %*% b))))
        improved <- TRUE
        break
      }
    }
    if (!improved) break
  }
  list(b = b, f = f)
}

clad <- function(formula, data, start = NULL, max_iter = 100, subset = NULL,
                 na.action = NULL) {
  call <- match.call()
  subset <- substitute(subset)
  max_iter <- tav_integer_arg(max_iter, "max_iter")
  d <- tav_model_data(formula, data, NULL, na.action,
                      subset = subset,
                      intercept = TRUE)
  tav_check_censored(d)
  n <- nrow(d$X)
  k <- ncol(d$X)
  if (n < k) tav_abort(sprintf("%d observations cannot fit %d coefficients", n, k),
                       "formula")
  tav_check_rank(d$X)
  if (!is.null(start)) start <- tav_start(start, k)
  sc <- tav_unit_scales(d$y, d$X)
  y <- d$y / sc$y
  X <- sweep(d$X, 2, sc$x, `/`)
  dimnames(X) <- NULL
  data_mat <- cbind(y, X, deparse.level = 0)
  objective <- function(b) tavclad(y, X, matrix(b, k))$values

  starts <- list()
  if (!is.null(start)) starts[["given"]] <- start * sc$x / sc$y
  starts[["median regression"]] <- tav_solve_lad(y, X, 0.5)$params
  starts[["least squares"]] <- qr.coef(qr(X, LAPACK = TRUE), y)
  pos <- y > 0
  if (sum(pos) >= k && tav_matrix_rank(X[pos, , drop = FALSE]) == k) {
    starts[["least squares, y > 0"]] <- qr.coef(qr(X[pos, , drop = FALSE], LAPACK = TRUE),
                                                 y[pos])
  }
  best <- NULL
  total <- 0L
  first_error <- NULL
  for (label in names(starts)) {
    run <- tryCatch(tav_clad_iterate(y, X, data_mat, as.double(starts[[label]]), max_iter),
                    tavkit_value_error = function(e) e)
    if (inherits(run, "condition")) {
      if (is.null(first_error)) first_error <- run
      next
    }
    total <- total + run$iterations
    run$start <- label
    run$objective <- objective(run$b)
    if (is.null(best) || run$objective < best$objective) best <- run
  }
  if (is.null(best)) stop(first_error)
  # The objective is piecewise linear, and the iteration's fixed points (or cycles)
  # need not be local minima: exact line searches along the edges from the best point,
  # and the iteration again from any lower point they reach.
  settled <- FALSE
  for (round in seq_len(10)) {
    found <- tav_clad_line_searches(y, X, best$b, best$objective)
    if (!(found$f < best$objective)) {
      # No edge leads lower: a local minimum, also where the iteration cycled.
      settled <- TRUE
      break
    }
    best$b <- found$b
    best$objective <- found$f
    best$start <- "local search"
    best$cycle <- 0L
    best$stopped <- FALSE  # a point below a cut-off iteration keeps its limit flag
    run <- tryCatch(tav_clad_iterate(y, X, data_mat, found$b, max_iter),
                    tavkit_value_error = function(e) NULL)
    if (is.null(run)) next
    total <- total + run$iterations
    run$start <- "local search"
    run$objective <- objective(run$b)
    if (run$objective <= found$f) best <- run
  }
  # The objective is not convex: a local minimum that the line searches confirm below
  # an iteration cut off by max_iter need not be the one the iteration reaches.
  converged <- settled && !best$stopped && !best$limit
  if (!converged) {
    why <- if (best$stopped) "the LAD solver stopped without an optimum" else
      if (!settled) "the local search was still descending after 10 rounds" else
        sprintf("the iteration reached max_iter = %d before its selection of rows settled",
                max_iter)
    tav_warn(sprintf(paste("CLAD: %s; the estimates are the lowest objective found,",
                           "not a converged fit"), why))
  }
  bs <- best$b
  b <- bs * sc$y / sc$x
  ind <- tav_clad_selection(X, bs)
  if (sum(ind) < k) {
    # As the iteration refuses such a selection: no fit on the rows it keeps.
    tav_abort(sprintf("only %d observations have a positive index at the estimates; %d coefficients cannot be fitted",
                      as.integer(sum(ind)), k), "formula")
  }
  sel <- tavselif(data_mat, ind, cap = sum(ind))$B
  xs <- sel[, -1, drop = FALSE]
  ys <- sel[, 1]
  qc <- tav_quantile_cov(xs, ys - as.double(xs %*% bs), 0.5,
                         index = as.double(xs %*% bs))
  cov <- qc$cov * (sc$y * sc$y) / outer(sc$x, sc$x)
  Xo <- d$X
  value <- tavclad(d$y, Xo, matrix(b, k))$values
  info <- list(`Selected rows` = nrow(sel), Censored = sum(d$y == 0), Solver = best$exit,
               Start = best$start)
  if (best$cycle) info$Selection <- sprintf("cycle of %d, best kept", best$cycle)
  tav_result("clad", "CLAD: censored least absolute deviations", b, cov,
             colnames(Xo), n, converged, total, value, "sum |y - max(0, xb)|",
             "robust", info = info, call = call, terms = d$terms,
             na.action = d$na.action, warn = FALSE,
             extra = list(selected = ind == 1, exit = best$exit, cycle = best$cycle,
                          start = best$start, bandwidth = qc$bandwidth * sc$y, y = d$y,
                          xlevels = d$xlevels,
                          linear.predictors = as.double(Xo %*% b)),
             floor = tav_exact_fit_floor(ys, xs, bs) * sc$y / sc$x)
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
