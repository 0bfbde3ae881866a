# Shared fixtures: the repository (for the Python package and the argument table), a
# bridge to the Python package, and small simulated data sets.

repo_root <- function() {
  r <- Sys.getenv("TAVKIT_REPO", "")
  if (nzchar(r) && file.exists(file.path(r, "include", "tavkit1_args.txt"))) r else NULL
}

python_bin <- function() Sys.getenv("TAVKIT_PYTHON", "/usr/bin/python3")

python_env <- function() {
  c(paste0("PYTHONPATH=", file.path(repo_root(), "python")),
    paste0("TAVKIT_LIBRARY=", tavkit_library()))
}

skip_if_no_python <- function() {
  skip_if(is.null(repo_root()), "TAVKIT_REPO does not name the repository")
  ok <- file.exists(python_bin()) &&
    suppressWarnings(system2(python_bin(), c("-c", shQuote("import tavkit.lib")),
                             env = python_env(), stdout = FALSE, stderr = FALSE)) == 0
  skip_if_not(ok, "the Python package cannot be imported")
}

# Arrays cross as text: the shape on the first line, then the values in row-major order
# with 17 significant digits, which gives back the same doubles.
write_array <- function(v, path) {
  shape <- if (is.null(dim(v))) length(v) else dim(v)
  if (isTRUE(attr(v, "scalar"))) shape <- integer(0)
  vals <- if (length(dim(v)) == 2) as.double(t(v)) else as.double(v)
  writeLines(c(paste(shape, collapse = " "), sprintf("%.17g", vals)), path)
}

read_array <- function(path) {
  lines <- readLines(path)
  shape <- as.integer(strsplit(lines[1], " ")[[1]])
  vals <- as.numeric(lines[-1])
  if (length(shape) == 2) matrix(vals, shape[1], shape[2], byrow = TRUE)
  else vals
}

scalar <- function(v) structure(v, scalar = TRUE)

PY_PRELUDE <- '
import os, sys
import numpy as np
d = sys.argv[1]
def load(name):
    with open(os.path.join(d, "in", name)) as f:
        lines = f.read().split("\\n")
    shape = tuple(int(s) for s in lines[0].split())
    vals = np.array([float(s) for s in lines[1:] if s], dtype=np.float64)
    return vals.reshape(shape) if shape else vals.reshape(())
def save(name, v):
    a = np.asarray(v, dtype=np.float64)
    words = ["NaN" if np.isnan(x) else ("Inf" if x > 0 else "-Inf") if np.isinf(x)
             else repr(float(x)) for x in a.ravel()]
    with open(os.path.join(d, "out", name), "w") as f:
        f.write(" ".join(str(s) for s in a.shape) + "\\n" + "\\n".join(words) + "\\n")
inputs = {n: load(n) for n in os.listdir(os.path.join(d, "in"))}
'

# Runs `code` (Python) with the named arrays of `inputs` in the dict `inputs`; `save`
# writes the outputs, which come back as a named list.
run_python <- function(code, inputs) {
  d <- tempfile("tavkit-py")
  dir.create(file.path(d, "in"), recursive = TRUE)
  dir.create(file.path(d, "out"))
  on.exit(unlink(d, recursive = TRUE))
  for (n in names(inputs)) write_array(inputs[[n]], file.path(d, "in", n))
  script <- file.path(d, "run.py")
  writeLines(c(PY_PRELUDE, code), script)
  err <- suppressWarnings(system2(python_bin(), c(script, d), env = python_env(),
                                  stdout = TRUE, stderr = TRUE))
  status <- attr(err, "status")
  if (!is.null(status) && status != 0) stop("python failed:\n", paste(err, collapse = "\n"))
  files <- list.files(file.path(d, "out"))
  setNames(lapply(files, function(f) read_array(file.path(d, "out", f))), files)
}

sim_panel <- function(G = 60, T = 3, beta = c(1, -0.5), seed = 1) {
  set.seed(seed)
  n <- G * T
  id <- rep(seq_len(G), each = T)
  a <- rnorm(G)[id]
  x1 <- rnorm(n) + 0.5 * a
  x2 <- rnorm(n)
  ys <- a + beta[1] * x1 + beta[2] * x2 + rnorm(n)
  data.frame(id = id, x1 = x1, x2 = x2, ys = ys, y = pmax(0, ys), yb = as.numeric(ys > 0.5))
}

expect_rel <- function(object, expected, tol, info = NULL) {
  object <- unname(as.matrix(object))
  expected <- unname(as.matrix(expected))
  expect_equal(dim(object), dim(expected))
  # Relative to each element, and to the matrix's largest for elements near zero.
  scale <- pmax(abs(expected), 1e-6 * max(abs(expected)), 1e-300)
  worst <- max(abs(object - expected) / scale)
  expect_lte(worst, tol, label = paste("largest relative difference", info))
}
