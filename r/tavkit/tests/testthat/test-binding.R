# The checked calls of the exports: known values, the row-major layout, the checks that
# run before any call, and the same outputs as the Python binding on the same arrays.

test_that("exports give known values", {
  # tavcen, loss 2, one pair: d = 0.5 lies in (-1, 2), so |2 - 1 - 0.5| = 0.5.
  expect_identical(tavcen(c(2, 1), c(0.5, 0), loss = 2)$value, 0.5)
  # tavtru with n = 2 is the loss of the single pair: d = 1 - 3 = -2 <= -y_2 = -1, the
  # lower term y_1^2 = 4.
  expect_identical(tavtru(c(2, 1), c(1, 3), loss = 1)$value, 4)
  # Tie runs of a sorted vector: (1, 1), (4, 6); the count is written back.
  s <- tavsort(c(1, 1, 2, 3, 3, 3))
  expect_identical(s$run_start[1:2], c(1, 4))
  expect_identical(s$run_end[1:2], c(2, 6))
  expect_identical(s$count, 2L)
  # Midranks by heap sort, the companion vector carried along.
  r <- tavrnk(c(3, 1, 3, 2), c(10, 20, 30, 40))
  expect_identical(r$x, c(1, 2, 3.5, 3.5))
  expect_identical(sort(r$companion[3:4]), c(10, 30))
  # n = 3, y = (0, 2, 0): slot 1 is pair (1, 2) with t = 0 and scale 0.5, pair (1, 3) is
  # skipped (both zero), slot 2 is pair (2, 3) with t = 1 and scale 0.5.
  X <- matrix(c(1, 4, 9), 3, 1)
  p <- tavprep(X, c(0, 2, 0), 0, npairs = 2)
  expect_identical(p$t, c(0, 1))
  expect_identical(p$d, c(0.5 * (0 - 2), 0.5 * (2 - 0)))
  expect_identical(p$DX[1, ], c(0.5 * (1 - 4), 0.5 * (4 - 9)))
})

test_that("matrices cross in the exports' row-major layout and come back as R matrices", {
  A <- matrix(c(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12), 4, 3)
  ind <- c(1, 0, 1, 1)
  expect_identical(tavselif(A, ind, cap = 3)$B, A[ind == 1, ])
  kept <- tavseli(A, ind)
  expect_identical(kept$count, 3L)
  expect_identical(kept$A[1:3, ], A[ind == 1, ])
  # Score outer product of one group: a k-by-k matrix whose (1, 2) and (2, 1) agree and
  # equal the product of the group score's elements.
  set.seed(3)
  x <- matrix(rnorm(10), 5, 2)
  y <- pmax(0, rnorm(5) + 1)
  out <- tavcalv(y, as.double(x %*% c(0.3, -0.2)), x, matrix(c(1, 5), 1), 1)
  g <- out$group_score
  expect_equal(out$score_outer, outer(g, g), tolerance = 1e-14)
})

test_that("inputs the caller passes are never changed", {
  x <- c(3, 1, 2)
  comp <- c(1, 2, 3)
  before <- c(x, comp)
  tavrnk(x, comp)
  expect_identical(c(x, comp), before)
  A <- rbind(cbind(diag(2), 0, 0), 0, 0)
  A0 <- A
  b <- c(1, 2)
  tavladth(b, A, c(0.5, 0.5))
  expect_identical(A, A0)
  expect_identical(b, c(1, 2))
})

test_that("bad arguments are refused before the call, naming the argument", {
  A <- matrix(0, 3, 4)
  cases <- list(
    list(quote(tavcen(c(2, 1), c(0.5, 0, 1), loss = 2)), "tavkit_value_error", "xb",
         "'xb' must have shape \\(n,\\) = \\(2,\\), got \\(3,\\)"),
    list(quote(tavcen(c(2, 1), c(0.5, 0), loss = 3)), "tavkit_value_error", "loss",
         "must be one of 1, 2"),
    list(quote(tavcen(c(2, 1), c(0.5, 0), loss = 1.5)), "tavkit_type_error", "loss",
         "must be an integer"),
    list(quote(tavcen(factor(c(2, 1)), c(0.5, 0), loss = 1)), "tavkit_type_error", "y",
         "got a factor"),
    list(quote(tavcen(c("a", "b"), c(0.5, 0), loss = 1)), "tavkit_type_error", "y",
         "numeric vector"),
    list(quote(tavcen(c(2, 1), c(0.5, 0))), "tavkit_type_error", "loss", "integer"),
    list(quote(tavdcen(c(2, 1), c(0.5, 0), c(1, 2), loss = 1)), "tavkit_value_error",
         "x", "must be a matrix"),
    list(quote(tavladth(c(1, 2), A, c(0.5, 2))), "tavkit_value_error", "t",
         "within \\[0, 1\\]; element 1 is 2"),
    list(quote(tavladth(c(1, NaN), A, c(0.5, 0.5))), "tavkit_value_error", "b",
         "must be finite"),
    list(quote(tavpt(c(1, 2, 3), c(0, 0, 0), matrix(c(1, 4), 1), 1)), "tavkit_value_error",
         "groups", "row 1 of 'groups' is \\(1, 4\\)"),
    list(quote(tavlogi(c(1, 0), c(0, 1), c(1, 0), c(0, 0))), "tavkit_value_error", "e",
         "'e' must be positive"),
    list(quote(tavkapm(c(2, 1), c(1, 1), c(0, 0), 1)), "tavkit_value_error", "t",
         "sorted ascending"),
    list(quote(tavcz4(matrix(0, 3, 1), c(0, 0, 0), matrix(c(1, 3, 1), 1), c(0, 1, 0),
                      matrix(1, 2, 4))), "tavkit_value_error", "binom",
         "'binom'\\[1\\]\\[2\\] must be \\(2 choose 1\\) = 2"),
    list(quote(tavprep(matrix(1, 3, 1), c(0, 2, 0), 0, npairs = 4, stride = 3)),
         "tavkit_value_error", "npairs", "npairs must be at most stride = 3"),
    list(quote(tavdif(matrix(0, 2, 2), matrix(0, 2, 2), matrix(0, 2, 2), 1)),
         "tavkit_value_error", "r1", "r1 must be at least 10000")
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = function(e) e)
    info <- deparse(case[[1]])
    expect_s3_class(err, case[[2]])
    expect_identical(err$argument, case[[3]], info = info)
    expect_match(conditionMessage(err), case[[4]], info = info)
  }
})

test_that("the outputs equal the Python binding's on the same arrays, bit for bit", {
  skip_if_no_python()
  set.seed(11)
  n <- 9
  k <- 2
  x <- matrix(rnorm(n * k), n, k)
  y <- pmax(0, rnorm(n) + 0.5)
  xb <- as.double(x %*% c(0.4, -0.7))
  groups <- matrix(c(1, 4, 5, 9), 2, byrow = TRUE)
  yb <- c(1, 0, 0, 1, 0, 1, 1, 0, 1)
  gtab <- matrix(c(1, 4, 2, 5, 9, 3), 2, byrow = TRUE)
  tsort <- sort(runif(n))
  cases <- list(
    tavcalv = list(y = y, xb = xb, x = x, groups = groups, loss = scalar(3), h = scalar(2)),
    tavddpt1 = list(y = y, xb = xb, x = x, groups = groups, loss = scalar(1)),
    tavprep2 = list(X = x, y = y, group = c(0, 0, 0, 0, 1, 1, 1, 1, 1), b = c(0.4, -0.7),
                    npairs = scalar(12), stride = scalar(14)),
    tavcz4 = list(x = x, xb = xb, grouptab = gtab, y = yb, binom = binomial_table(3, 5)),
    tavcz1p = list(x = x, xb = xb, grouptab = gtab, y = yb),
    tavnpr = list(y = y, X = x, code = scalar(2)),
    tavpss2 = list(Y = cbind(y, xb), X = x, nu = scalar(1), code = scalar(2)),
    tavkapm = list(t = tsort, delta = c(1, 0, 1, 1, 0, 1, 1, 1, 0), s = runif(n),
                   code = scalar(1)),
    tavtrpr = list(y = y + 0.1, x = x, b = c(0.4, -0.7)),
    tavms = list(y = yb, x = x, bmat = matrix(rnorm(2 * 3), 2, 3)),
    tavpo1_v = list(y = y, xb = xb, X = x, steps = c(0.1, 0.2)),
    tavladth = list(b = y, A = rbind(cbind(t(x), matrix(0, k, 2)), matrix(0, 2, n + 2)),
                    t = rep(0.5, n)),
    tavcen = list(y = y, xb = xb, loss = scalar(2)),
    tavdtobi = list(y = y, xb = xb, x = x, z = runif(n), loss = scalar(3), h = scalar(0.5)),
    tavtru2 = list(y = y + 0.1, xbmat = cbind(xb, -xb),
                   loss = scalar(1)),
    tavprep1b = list(y = y + 0.2, xb = xb, z = y, X = x, b = c(0.4, -0.7),
                     npairs = scalar(tavprep1a(y + 0.2, xb)$count)),
    tavnpr4 = list(y = y, x = x[, 1]),
    tavrnk = list(x = round(xb, 1), companion = y),
    tavseli = list(A = x, ind = c(1, 0, 1, 1, 0, 0, 1, 0, 1)),
    tavsort = list(x = sort(round(y))),
    tavcz1 = list(grouptab = gtab, binom = binomial_table(3, 5), index_at = rep(0, n + 1))
  )
  # Each input is named "export.argument"; Python calls the same export with them.
  code <- '
from collections import defaultdict
from tavkit import lib
cases = defaultdict(dict)
for key, v in inputs.items():
    name, arg = key.split(".")
    cases[name][arg] = v
for name, args in cases.items():
    ex = lib.export(name)
    roles = {a.name: a.role for a in ex.args}
    kind = {"int": int, "dim": int, "real": float}
    kw = {a: kind.get(roles.get(a, "dim"), lambda v: v)(v) for a, v in args.items()}
    res = ex(**kw)
    names = [o.back or o.name for o in ex.outputs]
    for o, v in zip(names, list(res) if len(names) > 1 else [res]):
        save(name + "." + o, v)
'
  inputs <- list()
  for (nm in names(cases)) for (a in names(cases[[nm]])) {
    inputs[[paste0(nm, ".", a)]] <- cases[[nm]][[a]]
  }
  py <- run_python(code, inputs)
  for (nm in names(cases)) {
    args <- lapply(cases[[nm]], function(v) { attr(v, "scalar") <- NULL; v })
    r <- do.call(nm, args)
    for (o in names(r)) {
      expect_identical(as.double(r[[o]]), as.double(py[[paste0(nm, ".", o)]]),
                       info = paste(nm, o))
      if (is.matrix(r[[o]])) expect_identical(dim(r[[o]]), dim(py[[paste0(nm, ".", o)]]))
    }
  }
})
