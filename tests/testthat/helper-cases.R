# Running the contract's cases (helper-contract.R) outside test-contract.R:
# for the checks that hold for every routine, whatever its work.

# An environment in which `routine()` is a .Call of the row's routine.
# Handed to the fresh processes that run cases. A case sees the package's
# internal R functions (one marked @keywords internal is not exported) as it
# does under testthat, whose test environments are children of the
# namespace: where `parent` leads to the global environment instead (a fresh
# process), the namespace takes its place.
routine_env <- function(name, parent = parent.frame()) {
  ns <- asNamespace("pelvarinKos")
  if (!identical(topenv(parent), ns)) parent <- ns
  sym <- get(paste0("_pelvarinKos_", name), envir = ns)
  env <- new.env(parent = parent)
  env$routine <- function(...) .Call(sym, ...)
  env
}
environment(routine_env) <- globalenv()

# The routines whose calls the tests run: every row's, or those that
# PELVARINKOS_ROUTINES names (comma-separated), as the tools' own tests ask
# when they check one routine added to a tree. The checks across the whole
# table (a row for each registered routine, the exports) take every row.
checked_routines <- function() {
  only <- trimws(strsplit(Sys.getenv("PELVARINKOS_ROUTINES"), ",", fixed = TRUE)[[1]])
  if (length(only) == 0) names(contract) else intersect(names(contract), only)
}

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

# Why a fresh process that ran a routine died, from its exit status and the
# end of what it wrote, and what to do about it.
died_because <- function(status, output) {
  if (!is.numeric(status) || length(status) != 1 || is.na(status)) return("")
  output <- paste(output, collapse = "\n")
  if (grepl("terminate called", output, fixed = TRUE)) {
    "a C++ exception left the module: is the routine's bridge one call of guarded_call()?"
  } else if (identical(status, -6L) || identical(status, 134L)) {
    "the routine called abort() (or an assert() failed): raise an error instead, with Rcpp::stop()"
  } else if (identical(status, -11L) || identical(status, 139L)) {
    "a segmentation fault: a read or write past the end of a vector, or an object R had already collected (PROTECT it, or build it as an Rcpp handle)"
  } else if (is.numeric(status) && status >= 0) {
    sprintf("the routine called exit(%d), which ends R's session: raise an error instead, with Rcpp::stop()", status)
  } else {
    sprintf("killed by signal %d", -status)
  }
}

# What a failing call's class says of its cause, where it is not the one the
# contract asks for: a simpleError where a C++ exception was due is an R
# error raised from the routine's own code, which skips its destructors.
wrong_class_hint <- function(got, want) {
  if ("simpleError" %in% got && !want %in% c("simpleError", "error", "condition")) {
    ": if the routine raises it with Rf_error(), use Rcpp::stop(): an R error from a routine's own code skips its destructors"
  } else {
    ""
  }
}

# Evaluates `expr`, with its arguments evaluated first and copied, and names
# the arguments the call changed in place: a routine that writes into its
# input (through const_cast, or a handle made from it) changes the caller's
# own vector. Environments, which a routine may mean to change, and
# functions are left out. Handed to the fresh processes that run cases.
call_watching <- function(expr, env) {
  if (!is.call(expr)) return(list(value = eval(expr, env), changed = character()))
  fun <- eval(expr[[1]], env)
  args <- lapply(as.list(expr)[-1], eval, env)
  copies <- lapply(args, function(a) unserialize(serialize(a, NULL)))
  value <- do.call(fun, args)
  watched <- !vapply(args, function(a) is.environment(a) || is.function(a), NA)
  same <- mapply(identical, args, copies)
  labels <- if (is.null(names(args))) rep("", length(args)) else names(args)
  labels <- ifelse(nzchar(labels), labels, paste("argument", seq_along(args)))
  list(value = value, changed = labels[watched & !same])
}
environment(call_watching) <- globalenv()
