test_that("each call enters and then leaves the RNG scope once", {
  skip_if_not_installed("callr")
  cases <- first_returns()
  skip_if(length(cases) == 0, "no routine has a returns() case")
  so <- build_fixture("rng_double.c")

  # Rcpp caches its entry points in each module on first use, so the double
  # has to be in place before the module's first call: use a fresh process.
  got <- callr::r(function(so, cases, routine_env, load_package) {
    load_package()
    dll <- dyn.load(so)
    double <- function(name, ...) .Call(getNativeSymbolInfo(name, dll), ...)
    run <- function(name) {
      eval(cases[[name]]$expr, routine_env(name))
      double("rng_double_events")
    }

    double("rng_double_install", 1L)
    first <- lapply(names(cases), run)
    # Entry points fetched now would be the generation-2 doubles.
    double("rng_double_install", 2L)
    later <- lapply(names(cases), function(name) vapply(1:3, function(i) run(name), ""))
    list(first = first, later = later)
  }, list(so, cases, routine_env, package_loader()))

  for (i in seq_along(cases)) {
    label <- paste(deparse(cases[[i]]$expr), collapse = " ")
    expect_identical(got$first[[i]], "EX", label = label)
    expect_identical(got$later[[i]], rep("EX", 3), label = label)
  }
})

test_that("a call leaves the RNG stream where it was", {
  cases <- first_returns()
  skip_if(length(cases) == 0, "no routine has a returns() case")
  for (name in names(cases)) {
    set.seed(42)
    expected <- runif(3)
    set.seed(42)
    eval(cases[[name]]$expr, routine_env(name))
    expect_identical(runif(3), expected, label = name)
  }
})
