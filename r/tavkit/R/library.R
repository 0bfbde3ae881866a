# Finding and loading libtavkit1.so. The places searched, in order:
#   1. the environment variable TAVKIT_LIBRARY,
#   2. the option tavkit.library,
#   3. the copy shipped inside the installed package (lib/libtavkit1.so), which the
#      package's configure script takes at install time from $TAVKIT_LIBRARY or from
#      the repository's build tree (build/libtavkit1.so beside r/).
# The library is loaded on the first call of an export, not when the package loads,
# so that the package (and its documentation) loads without it.

TAV_LIBRARY_FILE <- "libtavkit1.so"

tav_library_candidates <- function() {
  env <- Sys.getenv("TAVKIT_LIBRARY", "")
  opt <- getOption("tavkit.library", "")
  shipped <- system.file("lib", TAV_LIBRARY_FILE, package = "tavkit")
  out <- c(TAVKIT_LIBRARY = env, tavkit.library = opt, shipped = shipped)
  out[nzchar(out)]
}

tavkit_library <- function() {
  cand <- tav_library_candidates()
  if (length(cand) == 0) {
    tav_abort(paste0(
      TAV_LIBRARY_FILE, " not found: the package was installed without a copy of it; ",
      "set the environment variable TAVKIT_LIBRARY (or options(tavkit.library =)) to ",
      "its path, or reinstall after 'make build'"), class = "tavkit_library_error")
  }
  path <- cand[[1]]
  if (!file.exists(path)) {
    tav_abort(paste0(names(cand)[1], " = ", path, " does not name a file"),
              class = "tavkit_library_error")
  }
  normalizePath(path)
}

tav_dll <- function() {
  path <- tavkit_library()
  dll <- tav_state$dll
  if (!is.null(dll) && identical(tav_state$path, path)) return(dll)
  dll <- tryCatch(dyn.load(path, local = TRUE, now = TRUE),
                  error = function(e) tav_abort(paste0("cannot load ", path, ": ",
                                                       conditionMessage(e)),
                                                class = "tavkit_library_error"))
  tav_state$dll <- dll
  tav_state$path <- path
  tav_state$symbols <- list()
  dll
}

tav_symbol <- function(name) {
  dll <- tav_dll()
  sym <- tav_state$symbols[[name]]
  if (!is.null(sym)) return(sym)
  sym <- tryCatch(getNativeSymbolInfo(name, dll), error = function(e) NULL)
  if (is.null(sym)) {
    tav_abort(paste0(name, " is not exported by the loaded library ", tav_state$path,
                     "; rebuild it from a source that has it"),
              class = "tavkit_missing_export")
  }
  tav_state$symbols[[name]] <- sym
  sym
}

tavkit_exports <- function() {
  tab <- tav_table()
  dll <- tav_dll()
  have <- vapply(names(tab), function(n) is.loaded(n, PACKAGE = dll[["name"]]), TRUE)
  names(tab)[have]
}
