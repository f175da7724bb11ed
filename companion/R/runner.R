# Running a folder of tests, for companion/run.R and tools/tests/run.R.

# Runs the test files of `dir` whose names match `filter` (all where it is
# NA), with the companion's functions in reach, prints "LABEL: N passed,
# N failed, N skipped" last and quits, non-zero on failure.
run_tests <- function(dir, label, filter = NA) {
  options(testthat.summary.max_reports = Inf)
  results <- as.data.frame(testthat::test_dir(dir,
    filter = if (!is.na(filter)) filter, package = "pelvarinKosCompanion", load_package = "none",
    stop_on_failure = FALSE, reporter = "summary"
  ))
  # What each file costs, for whoever wants the suite quicker.
  if (nrow(results) > 0) {
    seconds <- tapply(results$real, results$file, sum)
    cat(sprintf("  %-28s %6.1f s\n", names(seconds), seconds), sep = "")
  }
  passed <- sum(results$passed)
  failed <- sum(results$failed) + sum(results$error)
  cat(sprintf("%s: %d passed, %d failed, %d skipped\n", label, passed, failed, sum(results$skipped)))
  quit(status = if (failed > 0 || passed == 0) 1 else 0)
}
