# The front door of the estimators: a formula and data in, a numeric outcome, a numeric
# regressor matrix and (for the panels) a group index out, every check done here with
# errors naming the variable or argument. Rows with NA or NaN are handled by na.action
# (na.omit by default drops them, na.fail refuses); infinite values are always refused.

tav_split_formula <- function(formula) {
  if (!inherits(formula, "formula") || length(formula) != 3) {
    tav_type_error("'formula' must be a two-sided formula such as y ~ x1 + x2",
                   "formula")
  }
  rhs <- formula[[3]]
  id <- NULL
  if (is.call(rhs) && identical(rhs[[1]], as.name("|"))) {
    id <- rhs[[3]]
    rhs <- rhs[[2]]
  }
  main <- formula
  main[[3]] <- rhs
  list(main = main, id = id)
}

tav_na_action <- function(na.action) {
  if (is.null(na.action)) na.action <- getOption("na.action", "na.omit")
  if (is.character(na.action)) {
    if (!na.action %in% c("na.omit", "na.exclude", "na.fail")) {
      tav_abort(paste0("'na.action' must be na.omit, na.exclude or na.fail, got ",
                       na.action), "na.action")
    }
    return(list(name = na.action, fun = get(na.action, envir = asNamespace("stats"))))
  }
  if (!is.function(na.action)) {
    tav_type_error("'na.action' must be a function such as na.omit", "na.action")
  }
  name <- if (identical(na.action, stats::na.fail)) "na.fail" else
    if (identical(na.action, stats::na.exclude)) "na.exclude" else "na.omit"
  list(name = name, fun = na.action)
}

# formula: y ~ x1 + x2, or y ~ x1 + x2 | g for a grouped model.
# id: the group index when the formula has no '| g' part: a vector with one value per
# row of data, or the name of a column of data.
# subset: an unevaluated expression (or NULL), evaluated in data as model.frame does.
tav_model_data <- function(formula, data, id = NULL, na.action = NULL, subset = NULL,
                           need_id = FALSE, intercept = FALSE, env = parent.frame(2)) {
  parts <- tav_split_formula(formula)
  fenv <- environment(formula)
  if (is.null(fenv)) fenv <- env
  if (missing(data) || is.null(data)) data <- fenv
  if (!is.environment(data) && !is.data.frame(data) && !is.list(data)) {
    tav_type_error("'data' must be a data frame", "data")
  }
  vars <- all.vars(formula)
  for (v in vars) {
    found <- if (is.environment(data)) exists(v, envir = data) else
      v %in% names(data) || exists(v, envir = fenv)
    if (!found) {
      tav_abort(paste0("the formula names '", v, "', which is not a column of 'data'"),
                "formula")
    }
  }
  id_expr <- parts$id
  id_name <- if (!is.null(id_expr)) deparse(id_expr) else "id"
  if (!is.null(id_expr) && !is.null(id)) {
    tav_abort("give the groups either as '| g' in the formula or as 'id', not both", "id")
  }
  if (is.null(id_expr) && !is.null(id)) {
    if (is.character(id) && length(id) == 1 && !is.environment(data) &&
        id %in% names(data)) {
      id_name <- id
      id_expr <- as.name(id)
    } else {
      rows <- if (is.environment(data)) NULL else nrow(as.data.frame(data))
      if (!is.null(rows) && length(id) != rows) {
        tav_abort(sprintf("'id' has %d values for %d rows of 'data'", length(id), rows),
                  "id")
      }
      id_expr <- id
    }
  }
  if (need_id && is.null(id_expr)) {
    tav_abort("this model needs groups: write y ~ x | g or pass 'id'", "id")
  }
  na <- tav_na_action(na.action)
  mf_call <- list(quote(stats::model.frame), formula = parts$main, data = data,
                  na.action = stats::na.pass, drop.unused.levels = TRUE)
  if (!is.null(id_expr)) mf_call$id <- id_expr
  if (!is.null(subset)) mf_call$subset <- subset
  mf <- tryCatch(eval(as.call(mf_call)), error = function(e) {
    tav_abort(paste0("cannot build the model frame: ", conditionMessage(e)), "formula")
  })
  if (!is.null(id_expr) && length(mf[["(id)"]]) != nrow(mf)) {
    tav_abort(sprintf("'%s' has %d values for %d rows", id_name, length(mf[["(id)"]]),
                      nrow(mf)), id_name)
  }
  names_mf <- names(mf)
  names_mf[names_mf == "(id)"] <- id_name
  has_na <- vapply(mf, anyNA, TRUE)
  if (any(has_na)) {
    if (na$name == "na.fail") {
      v <- names_mf[has_na][1]
      first <- which(is.na(as.matrix(mf[[which(has_na)[1]]])))[1]
      tav_abort(sprintf("'%s' has missing values (NA or NaN) in row %d and na.action is na.fail",
                        v, (first - 1) %% nrow(mf) + 1), v)
    }
    mf <- na$fun(mf)
  }
  y <- stats::model.response(mf)
  yname <- deparse(parts$main[[2]])
  if (is.null(y)) tav_abort("the formula has no outcome", "formula")
  if (is.factor(y) || is.character(y)) {
    tav_type_error(sprintf("the outcome '%s' must be numeric, got a %s", yname,
                           if (is.factor(y)) "factor" else "character vector"), yname)
  }
  if (is.logical(y)) y <- as.numeric(y)
  if (!is.numeric(y) || !is.null(dim(y)) && ncol(as.matrix(y)) != 1) {
    tav_type_error(sprintf("the outcome '%s' must be a numeric vector", yname), yname)
  }
  y <- as.double(y)
  for (j in seq_along(mf)) {
    col <- mf[[j]]
    nm <- names(mf)[j]
    if (nm == "(id)") next
    if (is.numeric(col) && any(is.infinite(col))) {
      tav_abort(sprintf("'%s' has an infinite value in row %d", nm,
                        which(is.infinite(as.matrix(col)))[1]), nm)
    }
  }
  tt <- stats::terms(mf)
  if (!intercept) attr(tt, "intercept") <- 0L
  X <- stats::model.matrix(tt, mf)
  if (!intercept && "(Intercept)" %in% colnames(X)) {
    X <- X[, colnames(X) != "(Intercept)", drop = FALSE]
  }
  attr(X, "assign") <- NULL
  attr(X, "contrasts") <- NULL
  if (ncol(X) == 0) tav_abort("the formula has no regressors", "formula")
  if (any(!is.finite(X))) {
    j <- which(colSums(!is.finite(X)) > 0)[1]
    tav_abort(sprintf("regressor '%s' is not finite", colnames(X)[j]), colnames(X)[j])
  }
  storage.mode(X) <- "double"
  rownames(X) <- NULL
  groups <- if (!is.null(id_expr)) mf[["(id)"]] else NULL
  if (!is.null(groups)) {
    if (is.numeric(groups) && any(!is.finite(groups))) {
      tav_abort(sprintf("'%s' must be finite", id_name), id_name)
    }
    if (!is.null(dim(groups))) {
      tav_abort(sprintf("'%s' must be a vector, one value per row", id_name), id_name)
    }
  }
  list(y = y, X = X, groups = groups, yname = yname, id_name = id_name,
       xlevels = stats::.getXlevels(tt, mf),
       terms = tt, na.action = attr(mf, "na.action"), n_all = nrow(mf))
}

# A column counts as collinear with the columns before it when what remains of it after
# projecting on them has at most this share of its norm (the rule of R's lm).
TAV_COLLINEAR_TOL <- 1e-7

# The positions of the columns of X that the columns kept before them span to within
# TAV_COLLINEAR_TOL of their norm (a zero column always among them). Columns are first
# divided by their largest magnitude: the decision does not depend on their units.
tav_collinear_columns <- function(X) {
  top <- if (nrow(X)) apply(abs(X), 2, max) else double(ncol(X))
  Xs <- sweep(X, 2, ifelse(top > 0, top, 1), `/`)
  kept <- integer(0)
  spanned <- integer(0)
  for (j in seq_len(ncol(X))) {
    col <- Xs[, j]
    norm <- sqrt(sum(col * col))
    rest <- norm
    if (length(kept) && norm > 0) {
      basis <- Xs[, kept, drop = FALSE]
      coef <- qr.coef(qr(basis, LAPACK = TRUE), col)
      r <- col - as.double(basis %*% coef)
      rest <- sqrt(sum(r * r))
    }
    if (!(rest > TAV_COLLINEAR_TOL * norm) || norm == 0) spanned <- c(spanned, j)
    else kept <- c(kept, j)
  }
  spanned
}

# Columns of X (or of X after the within-group transform) that make it rank deficient
# are refused, named.
tav_check_rank <- function(X, what = "") {
  spanned <- tav_collinear_columns(X)
  if (length(spanned)) {
    dep <- colnames(X)[spanned]
    tav_abort(sprintf("regressors %s collinear%s: their coefficients are not identified",
                      paste0("'", dep, "'", collapse = ", "),
                      if (length(dep) == 1) " is" else " are"),
              dep[1])
  }
  invisible()
}

tav_integer_arg <- function(v, name, lower = 1) {
  if (!is.numeric(v) || length(v) != 1 || !is.finite(v) || v != trunc(v) || v < lower) {
    tav_abort(sprintf("'%s' must be a whole number of at least %d", name, lower), name)
  }
  as.integer(v)
}

tav_start <- function(start, k) {
  if (is.null(start)) return(double(k))
  if (!is.numeric(start) || length(start) != k || any(!is.finite(start))) {
    tav_abort(sprintf("'start' must hold %d finite values, one per coefficient", k),
              "start")
  }
  as.double(start)
}

tav_flag <- function(v, name) {
  if (!is.logical(v) || length(v) != 1 || is.na(v)) {
    tav_abort(sprintf("'%s' must be TRUE or FALSE", name), name)
  }
  v
}

tav_choice <- function(v, choices, name) {
  if (!is.character(v) || length(v) != 1 || !tolower(v) %in% choices) {
    tav_abort(sprintf("'%s' must be one of %s", name,
                      paste0("\"", choices, "\"", collapse = ", ")), name)
  }
  tolower(v)
}

# Stable sort of the observations by group (groups in sorted order of their labels),
# keeping groups of at least `min_size` observations. Returns the row order of the
# kept observations, the (first, last) list in 1-based numbers of that order, the
# sizes of the kept groups and the number of groups dropped.
tav_group_list <- function(groups, min_size = 2) {
  labels <- sort(unique(groups), method = "radix")
  codes <- match(groups, labels)
  order <- order(codes, method = "radix")
  size <- tabulate(codes, length(labels))
  keep <- size >= min_size
  rows <- order[keep[codes[order]]]
  kept <- size[keep]
  last <- cumsum(kept)
  list(rows = rows, glist = cbind(last - kept + 1, last), sizes = kept,
       labels = labels[keep], dropped = sum(!keep))
}

# Every within-group pair (i, j), i < j, in 1-based positions of the sorted rows.
tav_within_pairs <- function(glist) {
  first <- glist[, 1]
  size <- glist[, 2] - glist[, 1] + 1
  left <- right <- vector("list", 0)
  for (t in sort(unique(size))) {
    if (t < 2) next
    cmb <- utils::combn(t, 2)
    f <- first[size == t] - 1
    left[[length(left) + 1]] <- as.vector(outer(cmb[1, ], f, `+`))
    right[[length(right) + 1]] <- as.vector(outer(cmb[2, ], f, `+`))
  }
  list(left = as.integer(unlist(left)), right = as.integer(unlist(right)))
}

# Rows of X (sorted into groups: index the group of each row, sizes the group sizes)
# less their group's column means. The differences from each group's first row come
# first: they are exact for close values, so that group levels far above the variation
# within groups keep its digits, and a column constant within a group gives exact
# zeros. The within-group models see the regressors only through differences within
# groups, so they fit these.
tav_demean <- function(X, index, sizes) {
  first <- (cumsum(sizes) - sizes + 1L)[index]
  D <- X - X[first, , drop = FALSE]
  D - rowsum(D, index, reorder = FALSE)[index, , drop = FALSE] / sizes[index]
}

# Within-group regressors: a column that never varies inside a group is absorbed by the
# fixed effects; then the within-transformed columns must not be collinear.
tav_check_within <- function(X, index, sizes) {
  W <- tav_demean(X, index, sizes)
  scale <- pmax(apply(abs(X), 2, max), 1e-300)
  flat <- colnames(X)[colSums(abs(W) > 1e-12 * rep(scale, each = nrow(W))) == 0]
  if (length(flat)) {
    tav_abort(sprintf("%s does not vary within any group: the fixed effects absorb it",
                      paste0("'", flat, "'", collapse = ", ")), flat[1])
  }
  tav_check_rank(W)
}

tav_check_censored <- function(d) {
  if (any(d$y < 0)) {
    tav_abort(sprintf("the outcome '%s' must be non-negative (censored from below at zero)",
                      d$yname), d$yname)
  }
}

# Root mean square of each column of v; where the plain sum of squares overflows or
# underflows, computed on the column divided by its largest magnitude.
tav_magnitude <- function(v) {
  rms <- sqrt(colMeans(v * v))
  bad <- !(is.finite(rms) & rms > 1e-140)
  if (any(bad)) {
    w <- v[, bad, drop = FALSE]
    top <- apply(abs(w), 2, max)
    top[top == 0] <- 1
    rms[bad] <- top * sqrt(colMeans(sweep(w, 2, top, `/`)^2))
  }
  rms
}

# Positive scales of y (mean absolute value) and of each column of X (root mean square)
# by which the estimators divide their data before a solver with absolute thresholds;
# coefficients map back as b * sy / sx. 1 for an all-zero vector or column.
tav_unit_scales <- function(y, X) {
  sy <- mean(abs(y))
  if (!is.finite(sy)) {
    top <- max(abs(y))
    sy <- top * mean(abs(y) / top)
  }
  sx <- tav_magnitude(X)
  sx[!(sx > 0)] <- 1
  list(y = if (sy > 0) sy else 1, x = as.double(sx))
}
