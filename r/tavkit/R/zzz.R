# tidy() and glance() for broom, registered only when the generics that broom uses
# are installed: the package never requires them.
.onLoad <- function(libname, pkgname) {
  if (requireNamespace("generics", quietly = TRUE)) {
    registerS3method("tidy", "tavkit", tidy.tavkit, envir = asNamespace("generics"))
    registerS3method("glance", "tavkit", glance.tavkit, envir = asNamespace("generics"))
  }
  invisible()
}
