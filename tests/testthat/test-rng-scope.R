test_that("each call enters and then leaves the RNG scope once", {
  skip_if_not_installed("callr")
  cases <- surviving_first_returns()
  skip_if(length(cases) == 0, "no routine has a returns() case")
  so <- build_fixture("rng_double.c")

  # Rcpp caches its entry points in each module on first use, so the double
  # has to be in place before the module's first call: use a fresh process.
  run <- start_fresh(function(so, cases, routine_env, load_package) {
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
  got <- fresh_result(run, process_seconds)
  expect(!isTRUE(got$died), paste("the first returns() case of each routine, under the RNG double,", died_how(got)))
  skip_if(isTRUE(got$died))

  for (i in seq_along(cases)) {
    label <- paste(deparse(cases[[i]]$expr), collapse = " ")
    expect_identical(got$first[[i]], "EX", label = label)
    expect_identical(got$later[[i]], rep("EX", 3), label = label)
  }
})

# A routine that draws nothing leaves the stream where it was; one whose row
# says it draws (draws = TRUE) moves it on, by the same draws from the same
# seed: the scope handed its state back to R. Either way the bridge draws
# nothing of its own.
test_that("a call leaves the RNG stream where it was, or moves it on by the routine's own draws", {
  cases <- surviving_first_returns()
  skip_if(length(cases) == 0, "no routine has a returns() case")
  for (name in names(cases)) {
    run <- function() {
      set.seed(42)
      eval(cases[[name]]$expr, routine_env(name))
      list(seed = .Random.seed, then = runif(3))
    }
    set.seed(42)
    seeded <- list(seed = .Random.seed, then = runif(3))
    got <- run()
    if (!isTRUE(contract[[name]]$draws)) {
      expect(identical(got, seeded), paste0(
        name, "(): its call moved R's random number stream; if the routine draws random numbers, ",
        "say so in its row: calls_of(..., draws = TRUE)"))
    } else {
      expect(!identical(got$seed, seeded$seed), paste0(
        name, "(): its row says it draws, but its call left R's random number stream where it was: ",
        "R never got the RNG state back, or the routine does not draw (then take draws = TRUE out)"))
      expect(identical(run(), got), paste0(name, "(): two calls from the same seed left the stream in different places"))
    }
  }
})
