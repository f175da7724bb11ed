# Calls in loops for the memory-tool runs of tools/memcheck. Every result is
# checked, and the first wrong one stops the run with a non-zero status.
#
#   stress.R loop NORMAL FAILURES [torture]
#       NORMAL calls of the companion's greeting, then FAILURES calls of each
#       failure kind of the companion; with "torture", gctorture is on around
#       each call only.
#   stress.R contract REPEATS [torture]
#       every case of the package's contract table (tests/testthat/
#       helper-contract.R), REPEATS times, each checked as the package tests
#       check it; then each case again with its vectors grown to 1000
#       elements, which must give what it gave outside torture.
#   stress.R triggers RUNS [SWEEPS]
#       every trigger of companion/R/trigger-table.R RUNS times, and the sweeps
#       (evaluation depth, C stack, heap) SWEEPS times (default RUNS), in
#       this process; each run is checked as the companion suite checks it.
#   stress.R protect CALLS
#       CALLS calls in one loop with no tryCatch, after one interpreted
#       top-level .Call.
#   stress.R hazard NAME
#       runs one of the companion's known faults, which the tool under test
#       must catch, and prints what it returned if the process lives on.
#
# BRIDGE_CHECKOUT is the repository; BRIDGE_COMPANION, the built companion.

args <- commandArgs(TRUE)
mode <- args[[1]]

source(file.path(Sys.getenv("BRIDGE_CHECKOUT"), "companion", "load.R"))
lib <- load_companion_functions(Sys.getenv("BRIDGE_CHECKOUT"))
library(lib$package, character.only = TRUE)
companion <- lib$load_companion(lib$companion_module())
greeting <- lib$greeting

torture <- function(on, expr) {
  if (on) {
    gctorture(TRUE)
    on.exit(gctorture(FALSE))
  }
  expr
}

fail <- function(...) {
  cat("stress: ", ..., "\n", sep = "", file = stderr())
  quit(status = 1)
}

if (mode == "loop") {
  normal <- as.integer(args[[2]])
  failures <- as.integer(args[[3]])
  tortured <- identical(args[4], "torture")

  # Warm up every path outside torture, so that nothing is loaded, compiled
  # or cached for the first time under it.
  normal_call <- function() companion$call(lib$normal_kind$routine)
  normal_call()
  for (kind in lib$failure_kinds) lib$catch_failure(companion, kind)
  companion$rng_events()

  for (i in seq_len(normal)) {
    res <- torture(tortured, normal_call())
    if (!identical(res, greeting)) fail("normal call ", i, " returned a wrong result")
    if (!identical(companion$rng_events(), "EX")) fail("normal call ", i, ": RNG scope not entered and left once")
  }
  for (name in names(lib$failure_kinds)) {
    kind <- lib$failure_kinds[[name]]
    for (i in seq_len(failures)) {
      cond <- torture(tortured, lib$catch_failure(companion, kind))
      if (!lib$failure_as_expected(cond, kind)) fail(name, " call ", i, ": wrong condition")
      if (!identical(companion$rng_events(), "EX")) fail(name, " call ", i, ": RNG scope not left")
      if (companion$exception_active()) fail(name, " call ", i, ": a C++ exception is still active")
    }
  }
  cat(sprintf("stress: %d normal calls and %d calls of each of %d failure kinds, all as expected\n",
    normal, failures, length(lib$failure_kinds)))
} else if (mode == "triggers") {
  runs <- as.integer(args[[2]])
  sweeps <- if (length(args) >= 3) as.integer(args[[3]]) else runs
  for (name in names(lib$triggers)) {
    trig <- lib$triggers[[name]]
    n <- if (identical(trig$call, lib$call_once)) runs else sweeps
    for (i in seq_len(n)) {
      faults <- lib$trigger_faults(trig, lib$run_trigger(companion, trig))
      if (length(faults) > 0) fail(name, " run ", i, ": ", paste(faults, collapse = "; "))
    }
  }
  cat(sprintf("stress: %d triggers, %d runs each (sweeps %d), all as expected\n",
    length(lib$triggers), runs, sweeps))
} else if (mode == "contract") {
  repeats <- as.integer(args[[2]])
  tortured <- identical(args[3], "torture")
  # The package tests' helpers as testthat sources them, for the package
  # the tools name.
  rows <- new.env()
  rows$package <- lib$package
  for (helper in c("helper-binding.R", "helper-contract.R", "helper-cases.R")) {
    sys.source(file.path(Sys.getenv("BRIDGE_CHECKOUT"), "tests", "testthat", helper), rows)
  }
  outcome <- function(expr, env) {
    tryCatch(list(value = eval(expr, env)), error = function(e) list(class = class(e), message = conditionMessage(e)))
  }
  # The case with each of its vector arguments grown to 1000 elements, so
  # that a cell freed too early is not simply reused by the next allocation
  # of its size; NULL when it has none. A single value stays as it is: it is
  # most often a scalar parameter's, which a longer vector would only make
  # fail as it does outside torture.
  grown <- function(expr, env) {
    if (!is.call(expr) || length(expr) < 2) return(NULL)
    values <- lapply(as.list(expr)[-1], eval, env)
    grow <- vapply(values, function(v) is.atomic(v) && length(v) >= 2 && is.null(attributes(v)), NA)
    if (!any(grow)) return(NULL)
    values[grow] <- lapply(values[grow], rep_len, 1000)
    as.call(c(expr[[1]], values))
  }
  cases <- 0
  # Every row's, or those BRIDGE_ROUTINES names, as in the tests.
  routines <- rows$checked_routines()
  for (name in routines) {
    env <- rows$routine_env(name)
    # A row that draws random numbers: each call, and the value, from its seed.
    seed <- rows$row_seed(name)
    reseed <- function() if (!is.null(seed)) set.seed(seed)
    seeded <- function(expr, env) {
      reseed()
      outcome(expr, env)
    }
    for (case in rows$contract[[name]]$cases) {
      if (!is.null(case$to_write)) next
      label <- paste(name, paste(deparse(case$expr), collapse = " "))
      reseed()
      want <- if (!case$fails) eval(case$value, env)
      as_expected <- function(got) {
        if (!case$fails) return(is.null(got$class) && rows$gives_value(case, got$value, want))
        !is.null(got$class) && case$class %in% got$class && nzchar(got$message) &&
          (is.null(case$message) || grepl(case$message, got$message))
      }
      seeded(case$expr, env)
      for (i in seq_len(repeats)) {
        got <- torture(tortured, seeded(case$expr, env))
        if (!as_expected(got)) {
          fail(label, " call ", i, ": ", paste(format(got), collapse = " "), if (tortured) paste0(
            "\nUnder gctorture R collects at every allocation: does the routine keep an R object unprotected",
            " across an allocation? PROTECT it, or build it as an Rcpp handle"))
        }
      }
      big <- grown(case$expr, env)
      if (!is.null(big)) {
        ref <- seeded(big, env)
        for (i in seq_len(repeats)) {
          got <- torture(tortured, seeded(big, env))
          if (!identical(got, ref)) {
            fail(label, " grown to 1000, call ", i, ": gave what it did not give outside torture: does the routine",
              " keep an R object unprotected across an allocation? PROTECT it, or build it as an Rcpp handle")
          }
        }
      }
      cases <- cases + 1
    }
  }
  cat(sprintf("stress: %d contract cases of %d routines, %d times each, all as expected\n",
    cases, length(routines), repeats))
} else if (mode == "protect") {
  calls <- as.integer(args[[2]])
  greeting_routine <- getDLLRegisteredRoutines(companion$dll)$.Call$faults_greeting
  .Call(greeting_routine)
  for (i in seq_len(calls)) .Call(greeting_routine)
  cat(sprintf("stress: %d calls in one loop\n", calls))
} else if (mode == "hazard") {
  name <- args[[2]]
  hazard <- switch(name,
    read_past_end = function() companion$call("hazard_read_past_end", 1e5),
    signed_overflow = function() companion$call("hazard_signed_overflow", .Machine$integer.max),
    unprotected = function() torture(TRUE, companion$call("hazard_unprotected")),
    unbalanced_protect = function() companion$call("hazard_unbalanced_protect"),
    unbalanced_loop = function() for (i in seq_len(60000)) companion$call("hazard_unbalanced_protect"),
    leak = function() companion$call("hazard_leak"),
    destroyed_throwing_exception = function() companion$call("hazard_destroyed_throwing_exception"),
    fail("no hazard ", name)
  )
  res <- hazard()
  cat("stress: hazard ", name, " returned ", deparse(res), "\n", sep = "")
} else {
  fail("unknown mode ", mode)
}
