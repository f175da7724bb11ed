# What the greeting's contract row (helper-contract.R) cannot say: its value
# is what the row gives, and a new list on each call.
test_that("each call builds a new list", {
  skip_if_not(capabilities("profmem"), "tracemem() is not available")
  tracemem_addr <- function(x) {
    on.exit(untracemem(x))
    tracemem(x)
  }
  a <- rcpp_hello_world()
  b <- rcpp_hello_world()
  expect_identical(a, b)
  expect_false(identical(tracemem_addr(a), tracemem_addr(b)))
  expect_false(identical(tracemem_addr(a[[1]]), tracemem_addr(b[[1]])))
})
