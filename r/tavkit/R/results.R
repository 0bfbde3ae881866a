# The fitted-model object shared by the estimators (class c("tavkit_<model>", "tavkit"))
# and its methods.

TAV_FEW_CLUSTERS <- 30

TAV_NOT_CONVERGED <- paste("NOT CONVERGED: the estimates are not an optimum; their z",
                           "statistics and p-values are not shown.")

TAV_COV_WORDS <- c(cluster = "clustered by group", robust = "robust (sandwich)",
                   iid = "iid", model = "model-based (inverse information)")

# Clustered covariances: refused with one group, the small-sample factor G/(G-1) and
# Student's t with G-1 degrees of freedom unless small_sample = FALSE.
tav_cluster_adjust <- function(cov, G, small_sample, id_name) {
  if (G < 2) {
    tav_abort(sprintf("'%s' has one group: a clustered covariance needs at least two",
                      id_name), id_name)
  }
  if (G < TAV_FEW_CLUSTERS) {
    tav_warn(sprintf("a clustered covariance from %d groups (fewer than %d): its standard errors are unreliable",
                     G, TAV_FEW_CLUSTERS), "tavkit_few_clusters_warning")
  }
  if (small_sample) list(cov = cov * G / (G - 1), df = G - 1) else list(cov = cov, df = Inf)
}

# A fit whose errors are below this fraction of the data's size counts as exact (the
# rule of the Python package): about 2.2e-10, beneath the precision of data recorded to
# ten significant digits and far above the rounding an exact fit leaves.
TAV_ROUNDING <- 1e6 * .Machine$double.eps

# Standard errors at rounding level for the fit b of y on X: those of a least-squares
# fit on `design` (the centred X of a pair estimator, the within-group pair differences
# of a panel) whose errors were TAV_ROUNDING times rms(y) + sum_j |b_j| rms(x_j). From
# the R factor of the design, whose condition is that of the design, not its square.
# Zero where it cannot be formed.
tav_exact_fit_floor <- function(y, X, b, design = X) {
  k <- ncol(X)
  size <- sqrt(mean(y * y)) + sum(abs(b) * sqrt(colSums(X * X) / max(length(y), 1)))
  s <- sqrt(colSums(design * design))
  s[!(s > 0)] <- 1
  if (nrow(design) < k) return(rep(0, k))
  q <- qr(sweep(design, 2, s, `/`), LAPACK = TRUE)
  r <- qr.R(q)
  if (!all(abs(diag(r)) > 0)) return(rep(0, k))
  inv <- backsolve(r, diag(k))
  out <- numeric(k)
  out[q$pivot] <- sqrt(rowSums(inv * inv))
  floor <- TAV_ROUNDING * size * out / s
  floor[!is.finite(floor)] <- 0
  floor
}

tav_result <- function(model, title, b, cov, names, nobs, converged, iterations,
                       objective, objective_name, cov_type, df = Inf, info = list(),
                       call = NULL, terms = NULL, na.action = NULL, extra = list(),
                       small_sample = NULL, warn = TRUE, floor = NULL) {
  b <- as.double(b)
  names(b) <- names
  cov <- matrix(as.double(cov), length(b), length(b), dimnames = list(names, names))
  # A variance that is not a positive finite number is no estimate (a zero from a
  # degenerate sample would print a standard error of 0 and an infinite z): its row and
  # column become NaN.
  # With `floor` (tav_exact_fit_floor, in the units of b) a standard error at or below
  # it is the rounding noise of an exact fit, refused in the same way.
  d <- diag(cov)
  bad <- !(is.finite(d) & d > 0)
  exact <- if (is.null(floor)) rep(FALSE, length(d)) else
    !bad & sqrt(ifelse(bad, 0, d)) <= floor
  if (any(bad | exact)) {
    cov[bad | exact, ] <- NaN
    cov[, bad | exact] <- NaN
    why <- c(if (any(bad)) sprintf(paste("the variance of %s could not be estimated (a",
                                         "degenerate sample or a singular",
                                         "second-derivative matrix)"),
                                   paste(names[bad], collapse = ", ")),
             if (any(exact)) sprintf(paste("the fit of %s is exact to rounding, so the",
                                           "variance left is rounding noise"),
                                     paste(names[exact], collapse = ", ")))
    tav_warn(sprintf("%s: %s; their standard errors are NaN", title,
                     paste(why, collapse = "; ")))
  }
  if (!converged && warn) {
    tav_warn(sprintf("%s: the fit did not reach an optimum (converged = FALSE); %s",
                     title, "its z statistics and p-values are not reported"))
  }
  structure(c(list(coefficients = b, vcov = cov, cov_type = cov_type, df = df,
                    small_sample = small_sample, nobs = as.integer(nobs),
                    converged = converged, iterations = as.integer(iterations),
                    objective = objective, objective_name = objective_name,
                    title = title, info = info, call = call, terms = terms,
                    na.action = na.action), extra),
            class = c(paste0("tavkit_", model), "tavkit"))
}

coef.tavkit <- function(object, ...) object$coefficients

vcov.tavkit <- function(object, ...) object$vcov

nobs.tavkit <- function(object, ...) object$nobs

tav_se <- function(object) {
  d <- diag(object$vcov)
  sqrt(ifelse(d >= 0, d, NaN))
}

confint.tavkit <- function(object, parm, level = 0.95, ...) {
  b <- object$coefficients
  se <- tav_se(object)
  a <- (1 - level) / 2
  q <- if (is.finite(object$df)) qt(1 - a, object$df) else qnorm(1 - a)
  ci <- cbind(b - q * se, b + q * se)
  pct <- paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE, digits = 3), "%")
  dimnames(ci) <- list(names(b), pct)
  if (!missing(parm)) ci <- ci[parm, , drop = FALSE]
  ci
}

summary.tavkit <- function(object, ...) {
  b <- object$coefficients
  se <- tav_se(object)
  stat <- b / se
  t_ref <- is.finite(object$df)
  p <- if (t_ref) 2 * pt(abs(stat), object$df, lower.tail = FALSE) else
    2 * pnorm(abs(stat), lower.tail = FALSE)
  if (!object$converged) {
    stat[] <- NA
    p[] <- NA
  }
  tab <- cbind(b, se, stat, p)
  colnames(tab) <- c("Estimate", "Std. Error", if (t_ref) "t value" else "z value",
                     if (t_ref) "Pr(>|t|)" else "Pr(>|z|)")
  structure(list(coefficients = tab, object = object), class = "summary.tavkit")
}

tav_cov_line <- function(x) {
  words <- TAV_COV_WORDS[[x$cov_type]]
  if (x$cov_type == "cluster") {
    words <- paste0(words, if (isTRUE(x$small_sample))
      sprintf(", small-sample factor G/(G-1), t(%d) reference", as.integer(x$df)) else
        ", no small-sample factor, normal reference")
  }
  words
}

print.summary.tavkit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  o <- x$object
  cat(o$title, "\n", sep = "")
  # Said first, as in the Python summary: a z at a point that is not an optimum means
  # nothing, so summary() holds the z statistics and p-values back (vcov() keeps them).
  if (!o$converged) cat(TAV_NOT_CONVERGED, "\n", sep = "")
  cat("\n")
  if (!is.null(o$call)) cat("Call:\n", paste(deparse(o$call), collapse = "\n"), "\n\n",
                            sep = "")
  printCoefmat(x$coefficients, digits = digits, na.print = "NA", ...)
  cat("\nStandard errors:", tav_cov_line(o), "\n")
  cat(sprintf("Observations: %d", o$nobs))
  if (length(o$na.action)) cat(sprintf(" (%d dropped for missing values)",
                                       length(o$na.action)))
  cat("\n")
  for (nm in names(o$info)) cat(nm, ": ", format(o$info[[nm]]), "\n", sep = "")
  cat(sprintf("%s: %s; converged: %s after %d iterations\n", o$objective_name,
              format(o$objective, digits = digits + 3), if (o$converged) "yes" else "NO",
              o$iterations))
  invisible(x)
}

print.tavkit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(x$title, "\n", sep = "")
  if (!is.null(x$call)) cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n",
                            sep = "")
  cat("\nCoefficients:\n")
  print.default(format(x$coefficients, digits = digits), print.gap = 2L, quote = FALSE)
  cat(sprintf("\n%d observations; standard errors %s; converged: %s\n", x$nobs,
              tav_cov_line(x), if (x$converged) "yes" else "NO"))
  invisible(x)
}

tidy.tavkit <- function(x, conf.int = FALSE, conf.level = 0.95, ...) {
  tab <- summary(x)$coefficients
  out <- data.frame(term = rownames(tab), estimate = tab[, 1], std.error = tab[, 2],
                    statistic = tab[, 3], p.value = tab[, 4], row.names = NULL,
                    stringsAsFactors = FALSE)
  if (conf.int) {
    ci <- confint(x, level = conf.level)
    out$conf.low <- ci[, 1]
    out$conf.high <- ci[, 2]
  }
  out
}

glance.tavkit <- function(x, ...) {
  data.frame(nobs = x$nobs, objective = x$objective, converged = x$converged,
             iterations = x$iterations, cov_type = x$cov_type,
             df = if (is.finite(x$df)) x$df else NA_real_, stringsAsFactors = FALSE)
}
