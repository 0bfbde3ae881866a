# Conditions of the package. Errors carry the name of the argument at fault, so that
# callers can catch them by class (tavkit_value_error, tavkit_type_error) and read
# `cnd$argument`.

tav_abort <- function(message, argument = NULL, class = "tavkit_value_error",
                      call = NULL) {
  cnd <- structure(
    list(message = message, call = call, argument = argument),
    class = c(class, "tavkit_error", "error", "condition")
  )
  stop(cnd)
}

tav_type_error <- function(message, argument = NULL) {
  tav_abort(message, argument, class = "tavkit_type_error")
}

tav_warn <- function(message, class = "tavkit_convergence_warning") {
  cnd <- structure(
    list(message = message, call = NULL),
    class = unique(c(class, "tavkit_warning", "warning", "condition"))
  )
  warning(cnd)
}
