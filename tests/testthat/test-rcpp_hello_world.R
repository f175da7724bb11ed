test_that("the routine returns the unnamed list of foo/bar and 0/1", {
  res <- rcpp_hello_world()

  expect_identical(res, list(c("foo", "bar"), c(0, 1)))
  expect_type(res[[1]], "character")
  expect_type(res[[2]], "double")
  expect_null(names(res))
  expect_null(attributes(res))
  expect_null(attributes(res[[1]]))
  expect_null(attributes(res[[2]]))
})

test_that("the registered routine gives the same list as the wrapper", {
  sym <- pelvarinKos:::`_pelvarinKos_rcpp_hello_world`
  expect_identical(.Call(sym), rcpp_hello_world())
})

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
