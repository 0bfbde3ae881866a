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

tav_result <- function(model, title, b, cov, names, nobs, converged, iterations,
                       objective, objective_name, cov_type, df = Inf, info = list(),
                       call = NULL, terms = NULL, na.action = NULL, extra = list(),
                       small_sample = NULL, warn = TRUE) {
  b <- as.double(b)
  names(b) <- names
  cov <- matrix(as.double(cov), length(b), length(b), dimnames = list(names, names))
  # A variance that is not a positive finite number is no estimate (a zero from a
  # degenerate sample would print a standard error of 0 and an infinite z): its row and
  # column become NaN.
  d <- diag(cov)
  bad <- !(is.finite(d) & d > 0)
  if (any(bad)) {
    cov[bad, ] <- NaN
    cov[, bad] <- NaN
    tav_warn(sprintf(paste("%s: the variance of %s could not be estimated (a degenerate",
                           "sample or a singular second-derivative matrix); their",
                           "standard errors are NaN"),
                     title, paste(names[bad], collapse = ", ")))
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
