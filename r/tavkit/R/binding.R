# The checked call of one export, driven by its row of the argument table.
#
# R matrices are stored by column; the exports read and write matrices by row. Arrays
# go in as as.double(t(m)) and matrix outputs come back through matrix(byrow = TRUE),
# so the caller sees the same (rows, columns) as the table's shapes. Every check runs
# before .C(), and .C() copies its arguments, so the caller's objects are never changed.

tav_call <- function(name, given, dims_given = list()) {
  ex <- tav_table()[[name]]
  sym <- tav_symbol(name)
  fail <- function(msg, arg = NULL) tav_abort(paste0(name, ": ", msg), arg)
  dims <- list()
  for (sym_name in names(dims_given)) {
    v <- dims_given[[sym_name]]
    if (!is.null(v)) dims[[sym_name]] <- tav_integer(name, sym_name, v)
  }
  values <- list()
  for (a in ex$args) {
    if (a$role %in% TAV_ARRAYS) {
      conv <- tav_array(name, a, given[[a$name]], dims)
      values[[a$name]] <- conv$value
      dims <- conv$dims
    } else if (a$role == "int") {
      v <- tav_integer(name, a$name, given[[a$name]])
      if (!is.null(a$choices) && !v %in% a$choices) {
        fail(paste0("'", a$name, "' must be one of ", paste(a$choices, collapse = ", "),
                    ", got ", v), a$name)
      }
      values[[a$name]] <- v
    } else if (a$role == "real") {
      values[[a$name]] <- tav_real(name, a$name, given[[a$name]])
    }
  }
  for (d in ex$defaults) {
    if (is.null(dims[[d[1]]])) {
      dims[[d[1]]] <- tav_integer(name, d[1], tav_evaluate(d[2], dims, values))
    }
  }
  for (s in ex$dims) {
    if (is.null(dims[[s]])) {
      tav_type_error(paste0(name, ": dimension '", s, "' cannot be read off the inputs; ",
                            "pass ", s, " ="), s)
    }
    if (dims[[s]] < 0 || dims[[s]] > INT32_MAX) {
      fail(paste0("dimension ", s, " = ", dims[[s]], " is outside 0..", INT32_MAX), s)
    }
  }
  for (a in ex$args) {
    if (a$role %in% TAV_ARRAYS && !is.null(a$shape)) {
      want <- tav_shape(a, dims)
      have <- tav_dim(values[[a$name]])
      if (length(have) != length(want) || any(have != want)) {
        fail(paste0("'", a$name, "' must have shape ", tav_show(a$shape, want), ", got ",
                    tav_tuple(have)), a$name)
      }
    }
    if (a$role == "int_array" && length(values[[a$name]])) {
      first <- tav_row_major(values[[a$name]])[1]
      if (!is.finite(first) || trunc(first) < -INT32_MAX - 1 || trunc(first) > INT32_MAX) {
        fail(paste0("element 0 of '", a$name, "' is read as an integer and must lie in ",
                    "the 32-bit range, got ", format(first)), a$name)
      }
    }
  }
  env <- c(dims, values)
  for (l in ex$limits) do.call(TAV_LIMITS[[l$f]], c(list(name, env), as.list(l$params)))
  tav_invoke(ex, sym, values, dims)
}

tav_invoke <- function(ex, sym, values, dims) {
  bufs <- vector("list", ex$nargs)
  sizes <- integer(ex$nargs)
  for (a in ex$args) {
    role <- a$role
    if (role %in% TAV_ARRAYS) {
      v <- tav_row_major(values[[a$name]])
    } else if (role %in% c("out", "work")) {
      v <- double(prod(tav_shape(a, dims)))
    } else if (role == "dim") {
      v <- as.double(dims[[a$symbol]])
    } else if (role %in% c("int", "real")) {
      v <- as.double(values[[a$name]])
    } else {
      v <- 0
    }
    sizes[a$pos] <- length(v)
    # An empty array still gets an address of a double.
    bufs[[a$pos]] <- if (length(v)) v else 0
  }
  res <- do.call(.C, c(list(sym), bufs, list(NAOK = TRUE)))
  out <- list()
  for (a in ex$args) {
    if (!a$returned) next
    v <- res[[a$pos]][seq_len(sizes[a$pos])]
    key <- if (is.null(a$back)) a$name else a$back
    out[[key]] <- if (a$role == "count" || !is.null(a$back)) {
      as.integer(v[1])
    } else if (a$role == "result" || length(a$shape) == 0) {
      v[1]
    } else {
      shape <- tav_shape(a, dims)
      if (length(shape) == 2) matrix(v, shape[1], shape[2], byrow = TRUE) else v
    }
  }
  out
}

# ------------------------------------------------------------------- conversions

# The shape of a converted input: () for a scalar, (n,) for a vector, dim() otherwise.
tav_dim <- function(v) {
  if (isTRUE(attr(v, "tav_scalar"))) return(integer(0))
  if (is.null(dim(v))) length(v) else dim(v)
}

tav_row_major <- function(v) {
  if (length(dim(v)) == 2) as.double(t(v)) else as.double(v)
}

tav_array <- function(name, a, v, dims) {
  if (is.null(v)) {
    tav_type_error(paste0(name, ": '", a$name, "' is missing"), a$name)
  }
  if (is.factor(v) || !(is.double(v) || is.integer(v)) || (is.object(v) && !is.matrix(v))) {
    what <- if (is.factor(v)) "a factor" else paste0("an object of class ", class(v)[1])
    tav_type_error(paste0(name, ": '", a$name, "' must be a numeric ",
                          if (length(a$shape) == 2) "matrix" else "vector", ", got ", what),
                   a$name)
  }
  shape <- a$shape
  nd <- length(dim(v))
  if (length(shape) == 0) {
    if (length(v) != 1 || nd > 1) {
      tav_abort(paste0(name, ": '", a$name, "' must be one number, got ", length(v)),
                a$name)
    }
    v <- structure(as.double(v), tav_scalar = TRUE)
    return(list(value = v, dims = dims))
  }
  if (length(shape) == 1 && nd > 1) {
    tav_abort(paste0(name, ": '", a$name, "' must be a vector of shape ",
                     tav_tuple(shape), ", got a matrix ", tav_tuple(dim(v))), a$name)
  }
  if (length(shape) == 2 && nd != 2) {
    tav_abort(paste0(name, ": '", a$name, "' must be a matrix of shape ",
                     tav_tuple(shape), ", got a vector of length ", length(v)), a$name)
  }
  if (is.integer(v)) storage.mode(v) <- "double"
  have <- if (nd == 2) dim(v) else length(v)
  for (i in seq_along(shape)) {
    so <- tav_solvable(shape[i])
    if (is.null(so)) next
    value <- have[i] - so$offset
    if (is.null(dims[[so$symbol]])) {
      if (value < 0) {
        tav_abort(paste0(name, ": '", a$name, "' must have shape ", tav_tuple(shape),
                         ", got ", tav_tuple(have)), a$name)
      }
      dims[[so$symbol]] <- value
    }
  }
  list(value = v, dims = dims)
}

tav_integer <- function(name, arg, v) {
  if (!(is.numeric(v) && !is.factor(v)) || length(v) != 1 || is.na(v) ||
      !is.finite(v) || v != trunc(v)) {
    tav_type_error(paste0(name, ": '", arg, "' must be an integer, got ",
                          tav_describe(v)), arg)
  }
  v <- as.double(v)
  if (v < -INT32_MAX - 1 || v > INT32_MAX) {
    tav_abort(paste0(name, ": '", arg, "' = ", format(v), " does not fit a 32-bit integer"),
              arg)
  }
  v
}

tav_real <- function(name, arg, v) {
  if (!(is.numeric(v) && !is.factor(v)) || length(v) != 1) {
    tav_type_error(paste0(name, ": '", arg, "' must be a real number, got ",
                          tav_describe(v)), arg)
  }
  if (!is.finite(v)) {
    tav_abort(paste0(name, ": '", arg, "' must be finite, got ", format(v)), arg)
  }
  as.double(v)
}

tav_describe <- function(v) {
  if (is.factor(v)) return("a factor")
  if (!is.atomic(v) || length(v) != 1) {
    return(paste0("an object of class ", class(v)[1], " and length ", length(v)))
  }
  format(v, digits = 17)
}

tav_solvable <- function(entry) {
  if (grepl("^[A-Za-z_][A-Za-z0-9_]*$", entry)) return(list(symbol = entry, offset = 0))
  m <- regmatches(entry, regexec("^([A-Za-z_][A-Za-z0-9_]*)\\s*([+-])\\s*([0-9]+)$",
                                 entry, perl = TRUE))[[1]]
  if (length(m)) {
    return(list(symbol = m[2], offset = as.double(m[4]) * if (m[3] == "+") 1 else -1))
  }
  NULL
}

tav_shape <- function(a, dims) {
  vapply(a$shape, function(s) tav_evaluate(s, dims, list()), 0, USE.NAMES = FALSE)
}

# Expressions of the table (shapes and defaults): integer arithmetic with '//' for
# floor division, in the dimension symbols and the inputs.
tav_evaluate <- function(expr, dims, values) {
  if (grepl("^-?[0-9]+$", expr)) return(as.double(expr))
  env <- list2env(c(lapply(dims, as.double), values),
                  parent = list2env(list(
                    needed_slots = function(g, b) min(tav_needed_slots(g), INT32_MAX),
                    `+` = `+`, `-` = `-`, `*` = `*`, `%/%` = `%/%`, `(` = `(`),
                    parent = emptyenv()))
  eval(str2lang(gsub("//", "%/%", expr, fixed = TRUE)), env)
}

tav_tuple <- function(items) {
  items <- as.character(items)
  if (length(items) == 1) paste0("(", items, ",)")
  else paste0("(", paste(items, collapse = ", "), ")")
}

tav_show <- function(entries, values) {
  a <- tav_tuple(entries)
  b <- tav_tuple(format(values, scientific = FALSE, trim = TRUE))
  if (a == b) b else paste0(a, " = ", b)
}
