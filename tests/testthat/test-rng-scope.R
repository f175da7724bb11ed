test_that("each call enters and then leaves the RNG scope once", {
  skip_if_not_installed("callr")
  so <- build_fixture("rng_double.c")

  # Rcpp caches its entry points in each module on first use, so the double
  # has to be in place before the module's first call: use a fresh process.
  got <- callr::r(function(so) {
    library(pelvarinKos)
    dll <- dyn.load(so)
    double <- function(name, ...) .Call(getNativeSymbolInfo(name, dll), ...)

    double("rng_double_install", 1L)
    first <- rcpp_hello_world()
    after_first <- double("rng_double_events")

    # Entry points fetched now would be the generation-2 doubles.
    double("rng_double_install", 2L)
    later <- lapply(1:3, function(i) rcpp_hello_world())
    after_later <- double("rng_double_events")

    list(
      first = first, later = later, after_first = after_first, after_later = after_later
    )
  }, list(so))

  expect_identical(got$first, list(c("foo", "bar"), c(0, 1)))
  expect_identical(got$later, rep(list(got$first), 3))
  expect_identical(got$after_first, "EX")
  expect_identical(got$after_later, "EXEXEX")
})

test_that("a call leaves the RNG stream where it was", {
  set.seed(42)
  expected <- runif(3)
  set.seed(42)
  rcpp_hello_world()
  expect_identical(runif(3), expected)
})
