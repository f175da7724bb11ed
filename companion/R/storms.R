# Storms of real SIGINTs over calls of the companion.

# SIGINTs at random moments into a loop of calls of the given kinds, in a
# fresh process. Every other call lets an interrupt jump out of it, the
# others resume it; an interrupt between calls is resumed too. Returns the
# tallies of what the calls gave and the state afterwards (see sigint_loop),
# with `left_alive`, the objects that Rcpp handles still keep.
#
# R looks for interrupts while it collects garbage, so one can jump out of an
# allocation inside the routine and leave the routine's own handles behind,
# which no bridge can reach. What must never stay is what the bridge itself
# holds: a result, a condition.
# The parent sends all `signals` (within `seconds` at most), however slowly
# a loaded machine lets it; the loop runs until it has.
sigint_storm <- function(paths, kinds, signals = 300, seconds = 60) {
  ready <- tempfile("ready")
  done <- tempfile("done")
  proc <- run_isolated(paths, function(companion, kinds, seconds, ready, done) {
    sigint_loop(companion, kinds, seconds, ready, done)
  }, list(kinds, seconds, ready, done))
  deadline <- Sys.time() + 30
  while (!file.exists(ready) && proc$is_alive() && Sys.time() < deadline) Sys.sleep(0.01)
  sent <- 0
  stop_at <- Sys.time() + seconds / 2
  while (sent < signals && proc$is_alive() && Sys.time() < stop_at) {
    proc$interrupt()
    sent <- sent + 1
    Sys.sleep(stats::runif(1, 0.001, 0.01))
  }
  file.create(done)
  got <- finish(proc)
  if (!inherits(got, "died")) got$sent <- sent
  got
}

sigint_loop <- function(companion, kinds, seconds, ready, done) {
  tally <- c(expected = 0, interrupt = 0, unexpected = 0, events = 0)
  first_unexpected <- NULL
  count <- function(what) tally[[what]] <<- tally[[what]] + 1
  before <- companion$live_objects()
  deadline <- Sys.time() + seconds
  i <- 0
  resuming({
    while (!file.exists(done) && Sys.time() < deadline) {
      # Ready only once the handler that resumes stray interrupts is there.
      if (i == 0) file.create(ready)
      i <- i + 1
      kind <- kinds[[i %% length(kinds) + 1]]
      got <- if (i %% 2 == 0) {
        tryCatch(catch_failure_or_value(companion, kind), interrupt = function(c) c)
      } else {
        withCallingHandlers(catch_failure_or_value(companion, kind),
          interrupt = function(c) invokeRestart("resume"))
      }
      if (inherits(got, "interrupt")) {
        count("interrupt")
      } else if (outcome_as_expected(got, kind)) {
        count("expected")
      } else {
        count("unexpected")
        if (is.null(first_unexpected)) first_unexpected <- got
      }
      if (!grepl("^(EX)*$", companion$rng_events())) count("events")
    }
    # A moment more once the parent says it has sent its last signal: every
    # signal lands here, not in the R code that returns the result.
    Sys.sleep(0.3)
  })
  list(
    tally = tally, first_unexpected = first_unexpected,
    left_alive = setdiff(companion$live_objects(), before),
    exception_active = companion$exception_active(),
    uncaught = companion$uncaught_exceptions(),
    next_call = companion$call(normal_kind$routine)
  )
}

# Evaluates `expr` with interrupts resumed. A calling handler runs with
# itself taken off the handler stack, so a second signal that R notices while
# the handler runs would find none: three deep makes that vanishingly rare.
resuming <- function(expr) {
  resume <- function(c) invokeRestart("resume")
  withCallingHandlers(
    withCallingHandlers(withCallingHandlers(expr, interrupt = resume), interrupt = resume),
    interrupt = resume
  )
}

# The value of a call, or the error it raised; interrupts pass through.
catch_failure_or_value <- function(companion, kind) {
  tryCatch(companion$call(kind$routine), error = identity)
}

# TRUE for what only the bridge would keep alive, the normal path's result or
# a condition it built.
bridge_object <- function(x) {
  identical(x, greeting) || inherits(x, c("condition", "try-error"))
}
