# Running a folder of testthat tests: the package's (package_tests()), the
# companion's (companion/run.R) and the tools' own (tools/tests/run.R), one
# way for all three.

# Runs the test files of `dir` whose names match `filter` (all where it is
# NA), writes their result as the stage `label` (tools/R/results.R), prints
# it and quits, non-zero on failure. `package` and `load_package` are
# testthat's; `env` is the environment the tests run in, where no package is.
run_tests <- function(dir, label, filter = NA, package = NULL, load_package = "none", env = NULL) {
  options(testthat.summary.max_reports = Inf)
  # The tools the tests run write results of their own, which are not this
  # stage's.
  results <- Sys.getenv("BRIDGE_RESULTS")
  Sys.unsetenv("BRIDGE_RESULTS")
  run <- testthat::test_dir(dir,
    filter = if (!is.na(filter)) filter, package = package, load_package = load_package, env = env,
    stop_on_failure = FALSE, reporter = "summary"
  )
  counts <- as.data.frame(run)
  # What each file costs, for whoever wants the suite quicker.
  if (nrow(counts) > 0) {
    seconds <- tapply(counts$real, counts$file, sum)
    cat(sprintf("  %-28s %6.1f s\n", names(seconds), seconds), sep = "")
  }
  result <- stage_result(label,
    passed = sum(counts$passed), failed = sum(counts$failed) + sum(counts$error),
    skipped = sum(counts$skipped), failures = failures_of(run)
  )
  write_result(result, results)
  print_results(list(result), total = FALSE)
  quit(status = if (results_ok(list(result))) 0 else 1)
}

# One line for each failed expectation or error of a testthat run: its file,
# its test and the first line of its message.
failures_of <- function(run) {
  out <- character()
  for (test in run) {
    for (e in test$results) {
      if (inherits(e, c("expectation_failure", "expectation_error"))) {
        lines <- strsplit(conditionMessage(e), "\n", fixed = TRUE)[[1]]
        # An error's message may begin with its classes, "<a/b/condition>".
        first <- grep("^<.*>$|^\\s*$", lines, value = TRUE, invert = TRUE)[1]
        out <- c(out, sprintf("%s: %s: %s", test$file, test$test, substr(first, 1, 200)))
      }
    }
  }
  out
}

# The package tests (tests/testthat of the checkout), on the package as
# installed in the libraries of this R (R_LIBS): what R CMD check's own run
# of them does, as testthat::test_check() does it.
package_tests <- function(label = "package tests", filter = NA) {
  root <- repo_root()
  run_tests(file.path(root, "tests", "testthat"), label, filter,
    package = package_name(root), load_package = "installed")
}
