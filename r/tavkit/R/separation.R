# Separated outcomes of the conditional logit: a direction d of the regressors along
# which, in every group, x'd of each one is at least x'd of each zero (strictly for some
# pair), so that the likelihood rises without bound and the coefficients d moves have
# no finite estimate.
#
# The fit proves that no such direction exists when it can (as the Python package
# does). With D the differences x_i - x_j over all pairs (i a one, j a zero) of a group,
# separation is the existence of d with D d >= 0, D d != 0, which by Stiemke's lemma
# fails exactly when some w > 0 has D'w = 0. The score of the conditional likelihood
# is D'w0 with positive pair weights: w_ij = a_i c_j / sum(c), a_i = P(i not in S) and
# c_j = P(j in S) for S the subset of the group's size ("full"), or
# w_ij = 1 - F(x_i'b - x_j'b) ("pairwise"). The correction -D v, v = (D'D)^-1 D'w0,
# makes D'(w0 + delta) = 0, with delta_ij = s_j - s_i for s = X v; what rounding
# leaves of D'(w0 + delta) is bounded by |its computed value| + N eps (the sum of the
# terms' sizes), and its exact correction moves each weight by at most
# min(1 / sqrt(lambda), |d|max / lambda) times its norm (lambda the least eigenvalue of
# D'D). When the least corrected weight passes 4 times that, the outcomes are not
# separated. Otherwise the directions of the estimates and of the last Newton step
# (where a likelihood without a maximum sends the iteration) are tried.

TAV_SEPARATION_TOL <- 1e-7

# P(t in S) and P(t not in S) for each row of a (groups x T) index matrix, S of size z
# drawn with probability proportional to exp(sum of its index): ratios of elementary
# symmetric sums of u = exp(index), all of positive terms.
tav_subset_probabilities <- function(eta, z) {
  G <- nrow(eta)
  T <- ncol(eta)
  u <- exp(eta - apply(eta, 1, max))
  before <- list(matrix(1, G, T + 1))
  after <- list(matrix(1, G, T + 1))
  for (k in seq_len(z)) {
    p <- matrix(0, G, T + 1)
    a <- matrix(0, G, T + 1)
    prev_b <- before[[k]]
    prev_a <- after[[k]]
    for (t in seq_len(T)) p[, t + 1] <- p[, t] + u[, t] * prev_b[, t]
    for (t in T:1) a[, t] <- a[, t + 1] + u[, t] * prev_a[, t + 1]
    before[[k + 1]] <- p
    after[[k + 1]] <- a
  }
  without <- function(k) {
    out <- 0
    for (m in 0:k) out <- out + before[[m + 1]][, 1:T, drop = FALSE] *
      after[[k - m + 1]][, 2:(T + 1), drop = FALSE]
    out
  }
  total <- before[[z + 1]][, T + 1]
  list(inside = u * without(z - 1) / total, outside = without(z) / total)
}

# Margins of the pair weights of a (groups x T) index matrix whose first z columns are
# the ones: each one's weights summed over the zeros, each zero's over the ones, and
# each group's least pair weight.
tav_pair_weights <- function(eta, z, method) {
  G <- nrow(eta)
  T <- ncol(eta)
  if (method == "pairwise") {
    one <- eta[, seq_len(z), drop = FALSE]
    zero <- eta[, z + seq_len(T - z), drop = FALSE]
    rows <- matrix(0, G, z)
    cols <- matrix(0, G, T - z)
    for (i in seq_len(z)) for (j in seq_len(T - z)) {
      w <- stats::plogis(zero[, j] - one[, i])
      rows[, i] <- rows[, i] + w
      cols[, j] <- cols[, j] + w
    }
    least <- stats::plogis(apply(zero, 1, min) - apply(one, 1, max))
    return(list(weight = cbind(rows, cols), least = least))
  }
  # A subset and its complement have the same probability: the smaller size works.
  if (2 * z <= T) {
    p <- tav_subset_probabilities(eta, z)
    inside <- p$inside
    outside <- p$outside
  } else {
    p <- tav_subset_probabilities(-eta, T - z)
    inside <- p$outside
    outside <- p$inside
  }
  a <- outside[, seq_len(z), drop = FALSE]
  c <- inside[, z + seq_len(T - z), drop = FALSE]
  ta <- rowSums(a)
  tc <- rowSums(c)
  list(weight = cbind(a, c * (ta / tc)), least = apply(a, 1, min) * apply(c, 1, min) / tc)
}

# TRUE when the estimate b (in the units of m$X) proves that no direction separates
# the outcomes of the groups of m (consecutive rows of sizes m$sizes).
tav_not_separated <- function(m, method, b) {
  X <- m$X
  y <- m$y
  sizes <- m$sizes
  index <- m$index
  n <- length(y)
  starts <- cumsum(sizes) - sizes + 1
  Xc <- X - (rowsum(X, index, reorder = FALSE) / sizes)[index, , drop = FALSE]
  ones <- y > 0
  s1 <- rowsum(Xc * ones, index, reorder = FALSE)
  s0 <- rowsum(Xc * !ones, index, reorder = FALSE)
  counts <- rowsum(y, index, reorder = FALSE)[, 1]
  opposite <- ifelse(ones, (sizes - counts)[index], counts[index])
  eta <- as.double(X %*% b)
  weight <- numeric(n)
  least <- Inf
  nones <- as.integer(counts)
  key <- sizes * (max(sizes) + 1) + nones
  for (cls in unique(key)) {
    gs <- which(key == cls)
    T <- sizes[gs[1]]
    z <- nones[gs[1]]
    rows <- outer(starts[gs], 0:(T - 1), `+`)
    o <- order(row(rows), -y[rows])
    rows <- matrix(rows[o], length(gs), T, byrow = TRUE)
    w <- suppressWarnings(tav_pair_weights(matrix(eta[rows], length(gs), T), z, method))
    weight[rows] <- w$weight
    least <- min(least, w$least)
  }
  if (!(all(is.finite(weight)) && is.finite(least) && least > 0)) return(FALSE)
  ax <- abs(Xc)
  dtd <- crossprod(Xc, opposite * Xc) - crossprod(s1, s0) - crossprod(s0, s1)
  dtd_size <- crossprod(ax, opposite * ax) + 2 * crossprod(abs(s1), abs(s0))
  score <- colSums(ifelse(ones, 1, -1) * weight * Xc)
  score_size <- colSums(weight * ax)
  v <- tryCatch(solve(dtd, score), error = function(e) NULL)
  if (is.null(v) || !all(is.finite(v))) return(FALSE)
  # The correction's pair terms s_i - s_j, s = X v, summed over the pairs of each group.
  s <- as.double(Xc %*% v)
  t1 <- rowsum(s * ones, index, reorder = FALSE)
  t0 <- rowsum(s * !ones, index, reorder = FALSE)
  moved <- colSums(opposite * s * Xc) - as.double(crossprod(t1, s0) + crossprod(t0, s1))
  a <- abs(s)
  a1 <- rowsum(a * ones, index, reorder = FALSE)
  a0 <- rowsum(a * !ones, index, reorder = FALSE)
  x1 <- rowsum(ax * ones, index, reorder = FALSE)
  x0 <- rowsum(ax * !ones, index, reorder = FALSE)
  moved_size <- colSums(opposite * a * ax) + as.double(crossprod(a1, x0) + crossprod(a0, x1))
  high <- tapply(ifelse(ones, s, -Inf), index, max)
  low <- tapply(ifelse(ones, Inf, s), index, min)
  spread <- max(high - low)
  # Each term passes through fewer than 3 (n + 2) roundings on its way into a sum.
  gamma <- 3 * (n + 2) * .Machine$double.eps
  lam <- min(eigen(dtd, symmetric = TRUE, only.values = TRUE)$values) -
    gamma * sqrt(sum(dtd_size^2))
  if (!(lam > 0)) return(FALSE)
  rho <- abs(score - moved) + gamma * (score_size + moved_size + abs(score))
  r <- sqrt(sum(rho^2))
  reach <- 2 * sqrt(max(rowSums(Xc * Xc)))
  bound <- min(r / sqrt(lam), reach * r / lam)
  least * (1 - 8 * .Machine$double.eps) - spread > 4 * bound
}

# For the direction d: whether no group has a one below a zero beyond rounding and some
# group has its ones strictly above its zeros.
tav_separating <- function(m, d) {
  v <- as.double(m$X %*% d)
  ones <- m$y > 0
  low <- tapply(ifelse(ones, v, Inf), m$index, min)
  high <- tapply(ifelse(ones, -Inf, v), m$index, max)
  margin <- low - high
  min(margin) >= -TAV_SEPARATION_TOL && max(margin) > TAV_SEPARATION_TOL
}

# character(0) when the fit b proves that the outcomes are not separated; the names of
# the coefficients a separating direction moves when the direction of b or of the last
# accepted Newton step (trail: the accepted points in order) separates; NULL when
# neither settles it. In the units of m$X.
tav_condlogit_separated <- function(m, method, b, trail) {
  if (all(is.finite(b)) && tav_not_separated(m, method, b)) return(character(0))
  tries <- list(b)
  nt <- length(trail)
  if (nt >= 2) tries[[2]] <- trail[[nt]] - trail[[nt - 1]]
  for (d in tries) {
    size <- max(abs(d))
    if (!(is.finite(size) && size > 0)) next
    d <- d / size
    if (tav_separating(m, d)) return(colnames(m$X)[abs(d) > 1e-6])
  }
  NULL
}
