# The argument table of the library's exports (inst/tavkit1_args.txt), parsed into one
# description per export. The grammar is explained in the table's header comment; the
# checked calls (binding.R) and the generated wrappers (exports.R) are both made from it.

TAV_ROLES <- c("in", "inout", "consumed", "out", "work", "result", "count", "dim",
               "int", "real", "unused", "unused_int", "int_array")
TAV_ARRAYS <- c("in", "inout", "consumed", "int_array")
TAV_INT_ROLES <- c("dim", "int", "unused_int", "int_array")
TAV_RETURNED <- c("inout", "out", "result", "count")
INT32_MAX <- 2147483647

tav_split_shape <- function(shape) {
  parts <- trimws(strsplit(shape, ",", fixed = TRUE)[[1]])
  parts[nzchar(parts)]
}

tav_parse_arg <- function(pos, token) {
  back <- NULL
  symbol <- NULL
  if (grepl(">", token, fixed = TRUE)) {
    parts <- strsplit(token, ">", fixed = TRUE)[[1]]
    token <- parts[1]
    back <- parts[2]
  }
  if (grepl(":dim=", token, fixed = TRUE)) {
    parts <- strsplit(token, "=", fixed = TRUE)[[1]]
    token <- parts[1]
    symbol <- parts[2]
  }
  re <- "^([A-Za-z_][A-Za-z0-9_]*):([A-Za-z0-9_]+)(\\((.*)\\))?(\\{([^}]*)\\})?(=(\\S+))?$"
  m <- regmatches(token, regexec(re, token, perl = TRUE))[[1]]
  if (length(m) == 0) stop("bad argument token ", sQuote(token), call. = FALSE)
  role <- m[3]
  if (!role %in% TAV_ROLES) stop("unknown role ", sQuote(role), call. = FALSE)
  if (role == "dim" && is.null(symbol)) symbol <- m[2]
  list(
    pos = pos, name = m[2], role = role,
    shape = if (nzchar(m[4])) tav_split_shape(m[5]) else NULL,
    choices = if (nzchar(m[6])) as.integer(strsplit(m[7], ",", fixed = TRUE)[[1]]) else NULL,
    default = if (nzchar(m[8])) as.double(m[9]) else NULL,
    symbol = symbol, back = back,
    is_int = role %in% TAV_INT_ROLES,
    user = role %in% c(TAV_ARRAYS, "int", "real"),
    returned = role %in% TAV_RETURNED || !is.null(back)
  )
}

tav_symbols <- function(expr) {
  regmatches(expr, gregexpr("[A-Za-z_][A-Za-z0-9_]*", expr))[[1]]
}

tav_parse_entry <- function(name, row) {
  defaults <- ""
  if (grepl(";", row, fixed = TRUE)) {
    defaults <- sub("^[^;]*;", "", row)
    row <- sub(";.*$", "", row)
  }
  limits <- ""
  if (grepl("|", row, fixed = TRUE)) {
    limits <- sub("^[^|]*\\|", "", row)
    row <- sub("\\|.*$", "", row)
  }
  tokens <- strsplit(trimws(row), "[[:space:]]+")[[1]]
  args <- Map(tav_parse_arg, seq_along(tokens), tokens)
  names(args) <- vapply(args, `[[`, "", "name")
  lim <- regmatches(limits, gregexpr("[A-Za-z0-9_]+\\([^()]*\\)", limits))[[1]]
  lim <- lapply(lim, function(l) {
    f <- sub("\\(.*$", "", l)
    if (!f %in% names(TAV_LIMITS)) stop(name, ": unknown limit ", sQuote(f), call. = FALSE)
    list(f = f, params = trimws(strsplit(sub("^[^(]*\\((.*)\\)$", "\\1", l), ",")[[1]]))
  })
  def <- strsplit(trimws(defaults), "[[:space:]]+")[[1]]
  def <- def[nzchar(def)]
  def <- lapply(def, function(d) {
    i <- regexpr("=", d, fixed = TRUE)
    c(substr(d, 1, i - 1), substr(d, i + 1, nchar(d)))
  })
  dims <- character(0)
  for (a in args) {
    for (s in a$shape) dims <- union(dims, setdiff(tav_symbols(s), dims))
    if (a$role == "dim") dims <- union(dims, a$symbol)
  }
  list(name = name, args = args, limits = lim, defaults = def, dims = dims,
       nargs = length(args))
}

# Entries of the table file: a name at the start of a line, continued on lines that
# start with white space; comment lines start with '#'.
tav_parse_table <- function(lines) {
  lines <- lines[!grepl("^#", lines) & nzchar(trimws(lines))]
  entry <- cumsum(!grepl("^[[:space:]]", lines))
  rows <- vapply(split(lines, entry), paste, "", collapse = " ")
  names <- sub("[[:space:]].*$", "", rows)
  bodies <- sub("^[^[:space:]]+[[:space:]]+", "", rows)
  out <- Map(tav_parse_entry, names, bodies)
  names(out) <- names
  out[order(names, method = "radix")]
}

tav_table_file <- function() {
  system.file("tavkit1_args.txt", package = "tavkit", mustWork = TRUE)
}

tav_state <- new.env(parent = emptyenv())

tav_table <- function() {
  if (is.null(tav_state$table)) {
    tav_state$table <- tav_parse_table(readLines(tav_table_file()))
  }
  tav_state$table
}
