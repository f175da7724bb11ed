# The companion failure-path suite: builds the test-only module against the
# package's bridge (or takes the build in $PELVARINKOS_COMPANION), loads it in
# this process and runs companion/tests.
#
#   Rscript companion/run.R
#
# Prints "companion: N passed, N failed" last and exits non-zero on failure.
# With PELVARINKOS_SUITE=bridge it runs only the files that exercise the
# bridge itself (the failure paths, the triggers, the compile-time refusals
# and the recipe), as the memory gates and the Rcpp versions do; the
# tooling's files (tools/rename, tools/routine, check-tree, README's
# commands, the devtools loop) run in tools/test.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
if (!nzchar(Sys.getenv("PELVARINKOS_ROOT"))) {
  Sys.setenv(PELVARINKOS_ROOT = normalizePath(file.path(dirname(script), "..")))
}

env <- new.env()
sys.source(file.path(Sys.getenv("PELVARINKOS_ROOT"), "companion", "R", "companion.R"), env)
env$companion_paths_built <- env$companion_module()
env$companion <- env$load_companion(env$companion_paths_built)

options(testthat.summary.max_reports = Inf)
bridge_files <- "^(failure-paths|triggers|compile-time|recipe)$"
results <- as.data.frame(testthat::test_dir(
  file.path(env$repo_root(), "companion", "tests"),
  filter = if (identical(Sys.getenv("PELVARINKOS_SUITE"), "bridge")) bridge_files,
  env = env, stop_on_failure = FALSE, reporter = "summary"
))
passed <- sum(results$passed)
failed <- sum(results$failed) + sum(results$error)
cat(sprintf("companion: %d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0 || passed == 0) 1 else 0)
