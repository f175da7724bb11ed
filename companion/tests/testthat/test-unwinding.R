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

# A call that fails while a parameter whose destructor calls R is held, made
# ever deeper in R's evaluation, up to R's limit and past it: near the limit
# R cannot start the R code that shields the destructor, and the cleanup
# must still take each piece down once and end. Each limit in a fresh
# process with a deadline, since a cleanup that went round for ever would
# never return. Every call ends with its first failure, or, where the
# failure path itself went past the limit, with R's depth error; and the RNG
# scope is left each time.
depth_limits <- c(100, 300, 1000)
depth_runs <- local({
  runs <- NULL
  function() {
    if (is.null(runs)) {
      runs <<- lapply(setNames(nm = depth_limits), function(limit) {
        run_isolated(companion_paths_built, function(companion, limit) {
          grid <- expand.grid(how = c("r_error", "rcpp_stop", "large", "classed"), depth = seq(0, limit + 10),
            stringsAsFactors = FALSE)
          Map(function(how, depth) {
            got <- failing_at_depth(companion, how, depth, limit)
            list(got = got, scope_left = balanced(companion$rng_events()))
          }, grid$how, grid$depth)
        }, list(limit))
      })
    }
    runs
  }
})

for (limit in depth_limits) {
  test_that(paste("a failing call with a destructor to run ends at every depth, up to a limit of", limit), {
    proc <- depth_runs()[[as.character(limit)]]
    proc$wait(120 * 1000)
    ended <- !proc$is_alive()
    if (!ended) proc$kill()
    expect(ended, "the calls did not end within 120 s")
    skip_if(!ended)
    got <- finish(proc)
    expect_false(inherits(got, "died"), info = paste(format(got), collapse = "\n"))
    skip_if(inherits(got, "died"))
    messages <- vapply(got, function(o) substr(o$got, 1, 60), "")
    first <- messages %in% c("the real error", strrep("x", 60))
    too_deep <- grepl("nested too deeply|infinite recursion", messages)
    expect(all(first | too_deep), paste("other outcomes:", paste(unique(messages[!(first | too_deep)]), collapse = "; ")))
    expect_true(any(first))
    expect_true(any(too_deep))
    expect_true(all(vapply(got, `[[`, NA, "scope_left")))
  })
}

# Conditions that a destructor signals while the call fails: the trigger
# table's cleanup_signalling_conditions_while_the_call_fails.

# A class an author derives from an Rcpp handle, whose destructor calls R, is
# taken down as code that may call R: its error is dropped and the handler
# gets the first failure; one that returns leaves nothing behind. (An R error
# raised through the bare API out of a destructor skips the destructors of
# its bases, as any R jump skips C++ frames: that handle stays preserved.)
test_that("an author's handle class whose destructor fails leaves the first failure", {
  got <- finish(run_isolated(companion_paths_built, function(companion) {
    assign("closing_scores_closer", function() stop("cleanup hiccup"), globalenv())
    x <- as.numeric(1:100)
    call <- function(how) {
      tryCatch(companion$call("faults_fail_closing_scores", x, how), error = conditionMessage)
    }
    outcomes <- lapply(setNames(nm = c("r_error", "rcpp_stop", "classed")), call)
    assign("closing_scores_closer", function() NULL, globalenv())
    list(outcomes = outcomes, growth = grows_by(memory_growth(function() call("rcpp_stop"), settled_cells, companion_heap())))
  }))
  expect_false(inherits(got, "died"), info = paste(format(got), collapse = "\n"))
  skip_if(inherits(got, "died"))
  for (how in names(got$outcomes)) expect_identical(got$outcomes[[how]], "the real error", info = how)
  expect_identical(got$growth, "")
})
