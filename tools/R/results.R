# What a stage of the tests gives: how many checks passed, failed and were
# skipped, and what failed and why. Every stage (the package tests, the
# companion suite, the tools' tests, R CMD check, the tree's check, the
# memory tools, each Rcpp and each R) writes its result as a small file into
# the folder $BRIDGE_RESULTS; print_results() is the one printer of
# them. Folders nest: a stage that runs others gives each a folder of its
# own below its own, and the printer names a result by its folders.

# A result. `failures` says what failed, one line each.
stage_result <- function(stage, passed = 0L, failed = 0L, skipped = 0L, failures = character()) {
  list(
    stage = stage, passed = as.integer(passed), failed = as.integer(failed),
    skipped = as.integer(skipped), failures = as.character(failures)
  )
}

# Writes `result` into the folder `dir` (none where `dir` is ""), under a
# name that sorts after the results written before it.
write_result <- function(result, dir = Sys.getenv("BRIDGE_RESULTS")) {
  if (!nzchar(dir)) return(invisible(result))
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  slug <- substr(gsub("[^A-Za-z0-9]+", "-", result$stage), 1, 40)
  file <- tempfile(sprintf("%s-%s-", format(Sys.time(), "%Y%m%d%H%M%OS6"), slug), dir, ".dcf")
  record <- data.frame(
    Stage = result$stage, Passed = result$passed, Failed = result$failed,
    Skipped = result$skipped, Failures = paste(c("", result$failures), collapse = "\n")
  )
  # Written apart, then moved into place: a reader never sees half of it.
  write.dcf(record, paste0(file, ".part"), keep.white = "Failures")
  file.rename(paste0(file, ".part"), file)
  invisible(result)
}

# Every result under the folders `dirs`, in the order written, each named by
# the folders between `dirs` and its file (a folder of the stage's own name
# names it once).
read_results <- function(dirs) {
  results <- list()
  for (dir in dirs[dir.exists(dirs)]) {
    files <- list.files(dir, "\\.dcf$", recursive = TRUE)
    files <- files[order(basename(files))]
    for (f in files) {
      record <- read.dcf(file.path(dir, f), keep.white = "Failures")[1, ]
      where <- dirname(f)
      # Each line but the first is a continuation: one space, then the line.
      failures <- sub("^ ", "", strsplit(record[["Failures"]], "\n", fixed = TRUE)[[1]])
      results[[length(results) + 1]] <- stage_result(
        if (where == ".") {
          record[["Stage"]]
        } else if (basename(where) == record[["Stage"]]) {
          where
        } else {
          paste0(where, ": ", record[["Stage"]])
        },
        record[["Passed"]], record[["Failed"]], record[["Skipped"]], failures[nzchar(failures)]
      )
    }
  }
  results
}

# The totals of some results: a result itself, named `stage`.
total_of <- function(results, stage = "total") {
  sum_of <- function(field) sum(vapply(results, `[[`, 0L, field))
  stage_result(stage, sum_of("passed"), sum_of("failed"), sum_of("skipped"))
}

# TRUE when the results say all is well: nothing failed, something passed.
results_ok <- function(results) {
  total <- total_of(results)
  total$failed == 0 && total$passed > 0
}

# Prints each result, with what failed, and then (with `total`) the totals,
# as "N passed, N failed, N skipped".
print_results <- function(results, total = TRUE) {
  counts <- function(r) sprintf("%d passed, %d failed, %d skipped", r$passed, r$failed, r$skipped)
  for (r in results) {
    cat(sprintf("%s: %s\n", r$stage, counts(r)))
    if (length(r$failures)) cat(paste0("    ", r$failures, "\n"), sep = "")
  }
  if (total) cat(counts(total_of(results)), "\n", sep = "")
  invisible(results)
}

# ---- from the shell (tools/R/call.R) -----------------------------------------

# Writes a result given as strings: record DIR STAGE PASSED FAILED SKIPPED
# [WHY...].
record <- function(dir, stage, passed, failed, skipped = "0", ...) {
  write_result(stage_result(stage, passed, failed, skipped, c(...)), dir)
}

# After a stage that wrote its results into `dir` ended with `status`: a
# stage that exited non-zero yet wrote no failure, or wrote nothing, gets a
# failure of its own, so that the totals never say "0 failed" of a failed
# stage.
settle <- function(dir, stage, status) {
  results <- read_results(dir)
  if (length(results) == 0) {
    record(dir, stage, 0, 1, 0, sprintf("%s gave no result (exit status %s)", stage, status))
  } else if (status != "0" && total_of(results)$failed == 0) {
    record(dir, stage, 0, 1, 0, sprintf("%s exited with status %s", stage, status))
  }
}

# Prints the results under the folders and quits, non-zero unless they are
# all well: totals DIR...
totals <- function(...) {
  results <- read_results(c(...))
  print_results(results)
  quit(status = if (results_ok(results)) 0 else 1)
}
