# Writes R/exports.R, man/exports.Rd and the NAMESPACE block of the exports from inst/tavkit1_args.txt.
# Run from r/tavkit: Rscript tools/generate.R (make r-generate does).
env <- new.env()
for (f in c("errors.R", "table.R", "limits.R", "binding.R", "generate.R")) {
  sys.source(file.path("R", f), envir = env)
}
table <- env$tav_parse_table(readLines(file.path("inst", "tavkit1_args.txt")))
writeLines(env$tav_generate_code(table), file.path("R", "exports.R"))
writeLines(env$tav_generate_rd(table), file.path("man", "exports.Rd"))
writeLines(env$tav_generate_namespace(table, readLines("NAMESPACE")), "NAMESPACE")
cat("wrote R/exports.R and man/exports.Rd:", length(table), "exports\n")
