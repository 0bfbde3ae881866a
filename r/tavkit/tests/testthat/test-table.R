# The package's copy of the argument table is the repository's, and the wrappers have
# the formals that the table gives (they are generated from it by tools/generate.R).

test_that("the shipped table equals include/tavkit1_args.txt", {
  skip_if(is.null(repo_root()), "TAVKIT_REPO does not name the repository")
  shipped <- readLines(system.file("tavkit1_args.txt", package = "tavkit"))
  expect_identical(shipped, readLines(file.path(repo_root(), "include", "tavkit1_args.txt")))
})

test_that("every export of the table has a wrapper with the table's formals", {
  tab <- tavkit:::tav_table()
  ns <- asNamespace("tavkit")
  for (name in names(tab)) {
    expect_true(name %in% getNamespaceExports("tavkit"), info = name)
    expect_identical(formals(get(name, ns)), as.pairlist(tavkit:::tav_binding_formals(tab[[name]])),
                     info = name)
  }
  expect_setequal(tavkit_exports(), names(tab))
})

test_that("the library is found by TAVKIT_LIBRARY first, and a wrong path is an error", {
  old <- Sys.getenv("TAVKIT_LIBRARY", NA)
  on.exit(if (is.na(old)) Sys.unsetenv("TAVKIT_LIBRARY") else Sys.setenv(TAVKIT_LIBRARY = old))
  here <- tavkit_library()
  Sys.setenv(TAVKIT_LIBRARY = file.path(tempdir(), "no-such-libtavkit1.so"))
  err <- tryCatch(tavcen(c(2, 1), c(0.5, 0), loss = 2), error = function(e) e)
  expect_s3_class(err, "tavkit_library_error")
  expect_match(conditionMessage(err), "TAVKIT_LIBRARY = .*does not name a file")
  Sys.setenv(TAVKIT_LIBRARY = here)
  expect_identical(tavcen(c(2, 1), c(0.5, 0), loss = 2)$value, 0.5)
})
