library(testthat)
library(tavkit)
test_check("tavkit")
