# Running the contract's cases (helper-contract.R) outside test-contract.R:
# for the checks that hold for every routine, whatever its work.

# An environment in which `routine()` is a .Call of the row's routine.
# Handed to the fresh processes that run cases.
routine_env <- function(name, parent = parent.frame()) {
  sym <- get(paste0("_pelvarinKos_", name), envir = asNamespace("pelvarinKos"))
  env <- new.env(parent = parent)
  env$routine <- function(...) .Call(sym, ...)
  env
}
environment(routine_env) <- globalenv()

# Each row's first returns() case, by routine, for the rows that have one.
first_returns <- function() {
  firsts <- lapply(contract, function(row) {
    Find(function(case) !case$fails && is.null(case$to_write), row$cases)
  })
  Filter(Negate(is.null), firsts)
}

# Runs each routine's first returns() case; TRUE when each gives its value.
routines_work <- function() {
  cases <- first_returns()
  all(vapply(names(cases), function(name) {
    env <- routine_env(name)
    identical(eval(cases[[name]]$expr, env), eval(cases[[name]]$value, env))
  }, NA))
}

# R's cells in use once the collector is done: an object with a finalizer
# goes in the collection after the one that ran its finalizer, so collect
# until the count stops falling. Handed to the fresh processes that count.
settled_cells <- function() {
  now <- sum(gc(full = TRUE)[, "used"])
  for (i in 1:10) {
    last <- now
    now <- sum(gc(full = TRUE)[, "used"])
    if (now >= last) break
  }
  now
}
environment(settled_cells) <- globalenv()

# How much R's memory grows per call of attempt(): R's cells in use (and the
# process's resident size) after `long` calls, less what `short` calls left
# before them, each counted from a settled heap. What R keeps once, whatever
# the count (the loop's bytecode, made by a first run of it, or the last
# condition a call made), cancels out; a routine that keeps something per
# call does not. Handed to the fresh processes that count.
memory_growth <- function(attempt, cells, short = 200, long = 2000) {
  rss <- function() {
    statm <- "/proc/self/statm"
    if (file.exists(statm)) scan(statm, quiet = TRUE)[[2]] * 4096 else NA
  }
  calls <- function(n) for (i in seq_len(n)) attempt()
  now <- function() c(cells(), rss())
  calls(2)
  start <- now()
  calls(short)
  middle <- now()
  calls(long)
  grew <- (now() - middle) - (middle - start)
  list(cells = grew[[1]], rss = grew[[2]], short = short, long = long)
}
environment(memory_growth) <- globalenv()

# "" when memory_growth() saw no growth per call: under a quarter of a cell
# a call, and (where `rss`) under 32 MB of the process; else what grew.
grows_by <- function(growth, rss = FALSE) {
  if (growth$cells >= (growth$long - growth$short) / 4) {
    return(sprintf(": %d calls left R with %+.0f more cells in use than %d calls did",
      growth$long, growth$cells, growth$short))
  }
  if (rss && !is.na(growth$rss) && growth$rss >= 32 * 2^20) {
    return(sprintf(": %d calls grew the process by %.1f MB more than %d calls did",
      growth$long, growth$rss / 2^20, growth$short))
  }
  ""
}

# What a fresh process runs to load the package under test: the installed
# copy, or, when the tests run on pkgload's build of a source tree
# (testthat::test_local(), devtools::test()), that same build, not compiled
# again.
pkgload_build <- function() {
  requireNamespace("pkgload", quietly = TRUE) && pkgload::is_dev_package("pelvarinKos")
}
package_loader <- function() {
  path <- getNamespaceInfo("pelvarinKos", "path")
  loader <- if (pkgload_build()) {
    function() pkgload::load_all(path, compile = FALSE, quiet = TRUE, helpers = FALSE)
  } else {
    function() library(pelvarinKos)
  }
  environment(loader) <- list2env(list(path = path), parent = globalenv())
  loader
}
