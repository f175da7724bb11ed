# Hostile surroundings of a call (`triggers`, companion/R/trigger-table.R),
# each in a fresh process, since before the bridge was sound several of them
# aborted R; and storms of real SIGINTs. The trigger processes run side by
# side, started by the first test that needs them, after the storms.

trigger_runs <- local({
  runs <- NULL
  function() {
    if (is.null(runs)) {
      runs <<- lapply(setNames(nm = names(triggers)), function(name) {
        run_isolated(companion_paths_built, function(companion, name) {
          run_trigger(companion, triggers[[name]])
        }, list(name))
      })
    }
    runs
  }
})

storm_kinds <- c(list(normal = normal_kind), failure_kinds[c(cpp_kinds, "unknown", "r_error")])
for (storm in list(normal = storm_kinds["normal"], failing = storm_kinds[-1])) {
  test_that(paste("a storm of SIGINTs over", paste(names(storm), collapse = ", "), "calls leaves nothing behind"), {
    skip_on_os("windows")
    got <- sigint_storm(companion_paths_built, storm)
    expect_false(inherits(got, "died"), info = paste(c(got$status, got$output), collapse = "\n"))
    skip_if(inherits(got, "died"), "the process died")
    expect_gt(got$sent, 100)
    expect_gt(got$tally[["expected"]], 0)
    expect_identical(got$tally[["unexpected"]], 0, info = paste(format(got$first_unexpected), collapse = " "))
    expect_identical(got$tally[["events"]], 0)
    expect_false(any(vapply(got$left_alive, bridge_object, logical(1))))
    expect_false(got$exception_active)
    expect_identical(got$uncaught, 0L)
    expect_identical(got$next_call, greeting)
  })
}

for (name in names(triggers)) {
  test_that(paste0("a call survives: ", gsub("_", " ", name)), {
    got <- finish(trigger_runs()[[name]])
    expect_false(inherits(got, "died"), info = paste(format(got), collapse = "\n"))
    if (!inherits(got, "died")) {
      expect_identical(trigger_faults(triggers[[name]], got), character())
    }
  })
}

test_that("masked helpers of the global environment do not change the condition", {
  got <- finish(run_isolated(companion_paths_built, function(companion) {
    assign("sys.calls", function() stop("masked"), globalenv())
    assign("simpleError", function(...) stop("masked"), globalenv())
    lapply(failure_kinds[c(cpp_kinds, "unknown")], catch_failure, companion = companion)
  }))
  expect_false(inherits(got, "died"))
  for (k in names(got)) expect_true(failure_as_expected(got[[k]], failure_kinds[[k]]), info = k)
})
