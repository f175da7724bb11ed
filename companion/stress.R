# Calls in loops for the memory-tool runs of tools/memcheck. Every result is
# checked, and the first wrong one stops the run with a non-zero status.
#
#   stress.R loop NORMAL FAILURES [torture]
#       NORMAL calls of rcpp_hello_world(), then FAILURES calls of each
#       failure kind of the companion; with "torture", gctorture is on around
#       each call only.
#   stress.R triggers RUNS [SWEEPS]
#       every trigger of companion/R/companion.R RUNS times, and the sweeps
#       (evaluation depth, C stack, heap) SWEEPS times (default RUNS), in
#       this process; each run is checked as the companion suite checks it.
#   stress.R protect CALLS
#       CALLS calls in one loop with no tryCatch, after one interpreted
#       top-level .Call.
#   stress.R hazard NAME
#       runs one of the companion's known faults, which the tool under test
#       must catch, and prints what it returned if the process lives on.
#
# PELVARINKOS_ROOT is the repository; PELVARINKOS_COMPANION, the built companion.

args <- commandArgs(TRUE)
mode <- args[[1]]

lib <- new.env()
sys.source(file.path(Sys.getenv("PELVARINKOS_ROOT"), "companion", "R", "companion.R"), lib)
library(pelvarinKos)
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
  rcpp_hello_world()
  for (kind in lib$failure_kinds) lib$catch_failure(companion, kind)
  companion$rng_events()

  for (i in seq_len(normal)) {
    res <- torture(tortured, rcpp_hello_world())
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
} else if (mode == "protect") {
  calls <- as.integer(args[[2]])
  .Call(pelvarinKos:::`_pelvarinKos_rcpp_hello_world`)
  for (i in seq_len(calls)) rcpp_hello_world()
  cat(sprintf("stress: %d calls in one loop\n", calls))
} else if (mode == "hazard") {
  name <- args[[2]]
  hazard <- switch(name,
    read_past_end = function() companion$call("hazard_read_past_end", 1e5),
    signed_overflow = function() companion$call("hazard_signed_overflow", .Machine$integer.max),
    unprotected = function() torture(TRUE, companion$call("hazard_unprotected")),
    unbalanced_protect = function() companion$call("hazard_unbalanced_protect"),
    unbalanced_loop = function() for (i in seq_len(60000)) companion$call("hazard_unbalanced_protect"),
    fail("no hazard ", name)
  )
  res <- hazard()
  cat("stress: hazard ", name, " returned ", deparse(res), "\n", sep = "")
} else {
  fail("unknown mode ", mode)
}
