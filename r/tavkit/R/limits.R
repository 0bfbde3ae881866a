# The limits that exports leave to their caller, by the names the argument table uses.
# Each takes the export's name, the environment of dimensions and inputs, and the
# limit's parameters; it signals a tavkit_value_error naming the argument or returns.

tav_limit_fail <- function(name, msg, arg) tav_abort(paste0(name, ": ", msg), arg)

tav_groups <- function(name, env, arg, n) {
  g <- env[[arg]]
  n <- env[[n]]
  if (length(g) == 0) return(invisible())
  if (!all(is.finite(g))) tav_limit_fail(name, paste0("'", arg, "' must be finite"), arg)
  t <- trunc(g)
  bad <- which(t[, 1] < 1 | t[, 2] < t[, 1] | t[, 2] > n)
  if (length(bad)) {
    r <- bad[1]
    tav_limit_fail(name, sprintf(
      "row %d of '%s' is (%s, %s); each row needs 1 <= first <= last <= n = %s",
      r, arg, format(g[r, 1]), format(g[r, 2]), format(n)), arg)
  }
}

tav_pair_groups <- function(name, env, arg, n) {
  g <- env[[arg]]
  sub <- list(g[, 1:2, drop = FALSE], env[[n]])
  names(sub) <- c(arg, "n")
  tav_groups(name, sub, arg, "n")
}

tav_subset_groups <- function(name, env, arg, n) {
  tav_pair_groups(name, env, arg, n)
  g <- env[[arg]]
  if (length(g) == 0) return(invisible())
  if (!all(is.finite(g))) tav_limit_fail(name, paste0("'", arg, "' must be finite"), arg)
  t <- trunc(g)
  size <- t[, 2] - t[, 1] + 1
  bad <- which(t[, 3] < 0 | t[, 3] > size)
  if (length(bad)) {
    r <- bad[1]
    tav_limit_fail(name, sprintf(
      "row %d of '%s' has z = %s for a group of %d; z must lie in 0..T",
      r, arg, format(g[r, 3]), as.integer(size[r])), arg)
  }
}

tav_binom_table <- function(name, env, arg, groups) {
  b <- env[[arg]]
  g <- env[[groups]]
  if (length(g) == 0) return(invisible())
  t <- trunc(g)
  tmax <- max(t[, 2] - t[, 1] + 1)
  zmax <- max(t[, 3])
  if (nrow(b) < zmax + 1 || ncol(b) < tmax + 1) {
    tav_limit_fail(name, sprintf(
      "'%s' must have at least z+1 = %d rows and T+1 = %d columns for these groups, got %s",
      arg, as.integer(zmax + 1), as.integer(tmax + 1), tav_tuple(dim(b))), arg)
  }
  ref <- binomial_table(zmax, tmax)
  used <- trunc(b[seq_len(zmax + 1), seq_len(tmax + 1), drop = FALSE])
  wrong <- which(used != ref & row(ref) <= col(ref), arr.ind = TRUE)
  if (length(wrong)) {
    # The first wrong cell in row-major order, as the message counts from 0.
    w <- wrong[order(wrong[, 1], wrong[, 2])[1], ]
    i <- w[1] - 1
    j <- w[2] - 1
    tav_limit_fail(name, sprintf("'%s'[%d][%d] must be (%d choose %d) = %s, got %s",
                                 arg, i, j, j, i, format(ref[i + 1, j + 1]),
                                 format(b[i + 1, j + 1])), arg)
  }
}

tav_slots <- function(name, env, m, groups, binom) {
  need <- tav_needed_slots(env[[groups]])
  if (need > INT32_MAX) {
    tav_limit_fail(name, sprintf(
      "a group of '%s' needs more than %s subsets, beyond a 32-bit count",
      groups, format(INT32_MAX)), groups)
  }
  if (env[[m]] < need) {
    tav_limit_fail(name, sprintf(
      "%s = %s slots are fewer than the %s subsets the largest group needs",
      m, format(env[[m]]), format(need)), m)
  }
}

tav_at_least <- function(name, env, sym, bound) {
  if (env[[sym]] < as.double(bound)) {
    tav_limit_fail(name, sprintf("%s must be at least %s, got %s", sym, bound,
                                 format(env[[sym]])), sym)
  }
}

tav_at_most <- function(name, env, sym, bound) {
  known <- !is.null(env[[bound]])
  limit <- if (known) env[[bound]] else as.double(bound)
  if (env[[sym]] > limit) {
    what <- if (known) paste0(bound, " = ", format(limit)) else bound
    tav_limit_fail(name, sprintf("%s must be at most %s, got %s", sym, what,
                                 format(env[[sym]])), sym)
  }
}

tav_column <- function(name, env, j, ncols) {
  if (env[[j]] < 1 || env[[j]] > env[[ncols]]) {
    tav_limit_fail(name, sprintf("column %s = %s must lie in 1..ncols = %s", j,
                                 format(env[[j]]), format(env[[ncols]])), j)
  }
}

tav_elementwise <- function(test, what) {
  force(test)
  force(what)
  function(name, env, arg) {
    v <- tav_row_major(env[[arg]])
    bad <- which(!test(v))
    if (length(bad)) {
      tav_limit_fail(name, sprintf("'%s' must be %s; element %d is %s", arg, what,
                                   bad[1] - 1, format(v[bad[1]], digits = 17)), arg)
    }
  }
}

tav_within <- function(name, env, arg, lo, hi) {
  lo <- as.double(lo)
  hi <- as.double(hi)
  tav_elementwise(function(v) !is.na(v) & v >= lo & v <= hi,
                  sprintf("within [%s, %s]", lo, hi))(name, env, arg)
}

tav_ascending <- function(name, env, arg) {
  v <- as.double(env[[arg]])
  if (length(v) > 1) {
    up <- v[-1] >= v[-length(v)]
    bad <- which(is.na(up) | !up)
    if (length(bad)) {
      i <- bad[1]
      tav_limit_fail(name, sprintf(
        "'%s' must be sorted ascending; element %d (%s) is below element %d (%s)",
        arg, i, format(v[i + 1], digits = 17), i - 1, format(v[i], digits = 17)), arg)
    }
  }
}

TAV_LIMITS <- list(
  groups = tav_groups,
  pair_groups = tav_pair_groups,
  subset_groups = tav_subset_groups,
  binom_table = tav_binom_table,
  slots = tav_slots,
  at_least = tav_at_least,
  at_most = tav_at_most,
  column = tav_column,
  within = tav_within,
  ascending = tav_ascending,
  positive = tav_elementwise(function(v) !is.na(v) & v > 0, "positive"),
  nonzero = tav_elementwise(function(v) !is.na(v) & v != 0, "non-zero"),
  nonnegative = tav_elementwise(function(v) !is.na(v) & v >= 0, "non-negative"),
  finite = tav_elementwise(is.finite, "finite")
)

binomial_table <- function(zmax, tmax) {
  zmax <- as.integer(zmax)
  tmax <- as.integer(tmax)
  b <- matrix(0, zmax + 1, tmax + 1)
  for (c in 0:tmax) {
    for (r in 0:min(c, zmax)) b[r + 1, c + 1] <- choose(c, r)
  }
  b
}

# The largest (T choose z) over the rows (first, last, z) of a group table, capped at
# 2^31. Rows that are not a valid group are left out: the group table's own check
# rejects them.
tav_needed_slots <- function(grouptab) {
  g <- trunc(grouptab)
  if (length(g) == 0) return(1)
  ok <- is.finite(g[, 1]) & is.finite(g[, 2]) & is.finite(g[, 3]) & g[, 1] >= 1 &
    g[, 1] <= g[, 2] & g[, 2] <= INT32_MAX & g[, 3] >= 0 & g[, 3] <= g[, 2] - g[, 1] + 1
  if (!any(ok)) return(1)
  need <- mapply(tav_comb_capped, g[ok, 2] - g[ok, 1] + 1, g[ok, 3])
  max(c(need, 1))
}

tav_comb_capped <- function(t, z, cap = INT32_MAX + 1) {
  z <- min(z, t - z)
  c <- 1
  for (i in seq_len(z) - 1) {
    # (t choose i+1) from (t choose i): exact while below the cap.
    c <- round(c * (t - i) / (i + 1))
    if (c >= cap) return(cap)
  }
  c
}
