# Running the contract's cases (helper-contract.R) outside test-contract.R:
# for the checks that hold for every routine, whatever its work.

# An environment in which `routine()` is a .Call of the row's routine.
# Handed to the fresh processes that run cases. A case sees the package's
# internal R functions (one marked @keywords internal is not exported) as it
# does under testthat, whose test environments are children of the
# namespace: where `parent` leads to the global environment instead (a fresh
# process), the namespace takes its place.
routine_env <- function(name, parent = parent.frame()) {
  ns <- asNamespace(package)
  if (!identical(topenv(parent), ns)) parent <- ns
  sym <- get(paste0(bridge_prefix, name), envir = ns)
  env <- new.env(parent = parent)
  env$routine <- function(...) .Call(sym, ...)
  env
}
environment(routine_env) <- list2env(list(package = package, bridge_prefix = bridge_prefix), parent = globalenv())

# The routines whose calls the tests run: every row's, or those that
# BRIDGE_ROUTINES names (comma-separated), as the tools' own tests ask
# when they check one routine added to a tree. The checks across the whole
# table (a row for each registered routine, the exports) take every row.
checked_routines <- function() {
  only <- trimws(strsplit(Sys.getenv("BRIDGE_ROUTINES"), ",", fixed = TRUE)[[1]])
  if (length(only) == 0) names(contract) else intersect(names(contract), only)
}

# Each row's first returns() case, by routine, for the rows that have one.
first_returns <- function() {
  firsts <- lapply(contract, function(row) {
    Find(function(case) !case$fails && is.null(case$to_write), row$cases)
  })
  Filter(Negate(is.null), firsts)
}

# The seed that a row which draws random numbers (draws = TRUE) has set
# before each of its returns() cases, and again before the case's value:
# the value may then be written as R's own draws (rnorm(3)).
case_seed <- 20270103L

# What a returns() case gives and what it must give, each evaluated from
# `seed` when its row draws random numbers (NULL otherwise); `call`
# evaluates the case. Handed to the fresh processes that run cases.
case_outcome <- function(case, seed, env, call = function(expr, env) list(value = eval(expr, env))) {
  if (!is.null(seed)) set.seed(seed)
  got <- call(case$expr, env)
  if (!is.null(seed)) set.seed(seed)
  c(got, list(want = eval(case$value, env)))
}
environment(case_outcome) <- globalenv()

# The seed a row's cases are evaluated from: case_seed if it draws.
row_seed <- function(name) if (isTRUE(contract[[name]]$draws)) case_seed

# TRUE when `got` is the case's value: identical, or within the case's
# tolerance, as testthat's expect_equal() takes it.
gives_value <- function(case, got, want) {
  if (is.null(case$tolerance)) identical(got, want) else isTRUE(all.equal(got, want, tolerance = case$tolerance))
}

# first_returns() of the routines whose returns() cases came back from
# their fresh process (returning_result()); those that crash R or never
# return are reported by test-contract.R, and are not run again elsewhere.
surviving_first_returns <- function() {
  cases <- first_returns()
  cases[vapply(names(cases), function(name) !isTRUE(returning_result(name)$died), NA)]
}

# Runs each routine's first returns() case here, of the routines whose
# cases came back from a fresh process (returning_result(): one that crashes
# R or never returns is reported there); TRUE when each gives its value.
routines_work <- function() {
  cases <- surviving_first_returns()
  all(vapply(names(cases), function(name) {
    got <- case_outcome(cases[[name]], row_seed(name), routine_env(name))
    gives_value(cases[[name]], got$value, got$want)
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

# How much memory grows per call of attempt(), read from a settled heap
# after a first run of `calls` calls and after each of `windows` more: R's
# cells in use, the bytes malloc has handed out and not had back (heap(),
# NA where it cannot tell) and the process's resident size. What R takes
# once (the loop's bytecode, the last condition a call made, the pages its
# heap grows to in the first runs) shows in one run at most; what a routine
# keeps per call shows in every one, and so in the median of the runs.
# Handed to the fresh processes that count.
memory_growth <- function(attempt, cells, heap = function() NA_real_, calls = 500, windows = 3) {
  rss <- function() {
    statm <- "/proc/self/statm"
    if (file.exists(statm)) scan(statm, quiet = TRUE)[[2]] * 4096 else NA
  }
  run <- function(n) for (i in seq_len(n)) attempt()
  now <- function() {
    settled <- cells()
    c(cells = settled, heap = heap(), rss = rss())
  }
  # Made whole before the first reading, so that the readings themselves
  # take no cells between one and the next.
  readings <- matrix(NA_real_, windows + 1, 3, dimnames = list(NULL, c("cells", "heap", "rss")))
  run(calls)
  readings[1, ] <- now()
  for (w in seq_len(windows)) {
    run(calls)
    readings[w + 1, ] <- now()
  }
  grew <- apply(diff(readings), 2, stats::median)
  list(cells = grew[["cells"]], heap = grew[["heap"]], rss = grew[["rss"]], calls = calls)
}
environment(memory_growth) <- globalenv()

# "" when memory_growth() saw no growth per call: under a quarter of a cell
# a call, under 32 bytes a call of malloc'd memory (a leak of 64 bytes a
# call shows), and, where malloc's figures are not to be had and `rss`
# asks, under 16 KB a call of the process; else what grew.
grows_by <- function(growth, rss = FALSE) {
  n <- growth$calls
  if (growth$cells >= n / 4) {
    return(sprintf(": each %d calls left R with %+.0f more cells in use", n, growth$cells))
  }
  if (!is.null(growth$heap) && !is.na(growth$heap)) {
    if (growth$heap >= 32 * n) {
      return(sprintf(": each %d calls grew malloc'd memory by %.0f bytes (%.0f a call)",
        n, growth$heap, growth$heap / n))
    }
  } else if (rss && !is.na(growth$rss) && growth$rss >= 2^14 * n) {
    return(sprintf(": each %d calls grew the process by %.1f MB", n, growth$rss / 2^20))
  }
  ""
}

# What reads malloc's count of the bytes in use for memory_growth(): a
# probe built (once a test run) from `source`, loaded where it is called, so
# that it can be handed to a fresh process. It reads NA where the probe
# cannot be built.
heap_probe <- new.env()
heap_reader <- function(source = test_path("fixtures", "heap_bytes.c")) {
  if (is.null(heap_probe$path)) {
    heap_probe$path <- tryCatch({
      dir <- tempfile("heap-probe")
      dir.create(dir)
      file.copy(source, dir)
      shlib(dir, paste0("heap_bytes", .Platform$dynlib.ext), basename(source))
    }, error = function(e) NA_character_)
  }
  read <- function() {
    if (is.na(path)) return(NA_real_)
    # Found once: each lookup would make objects of its own for R to keep.
    if (is.null(probe$symbol)) probe$symbol <- getNativeSymbolInfo("heap_bytes_in_use", dyn.load(path))
    .Call(probe$symbol)
  }
  environment(read) <- list2env(list(path = heap_probe$path, probe = new.env()), parent = globalenv())
  read
}

# What a fresh process runs to load the package under test: the installed
# copy, or, when the tests run on pkgload's build of a source tree
# (testthat::test_local(), devtools::test()), that same build, not compiled
# again.
pkgload_build <- function() {
  requireNamespace("pkgload", quietly = TRUE) && pkgload::is_dev_package(package)
}
package_loader <- function() {
  path <- getNamespaceInfo(package, "path")
  loader <- if (pkgload_build()) {
    function() pkgload::load_all(path, compile = FALSE, quiet = TRUE, helpers = FALSE)
  } else {
    function() library(package, character.only = TRUE)
  }
  environment(loader) <- list2env(list(path = path, package = package), parent = globalenv())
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

# Starts fun(args) in a fresh R process, its output going to a file: a pipe
# that nobody reads while it runs would fill with R's report of a crash and
# stop it for good.
start_fresh <- function(fun, args) {
  output <- tempfile("fresh-process")
  list(proc = callr::r_bg(fun, args, supervise = TRUE, stdout = output, stderr = "2>&1"), output = output)
}

# What the process start_fresh() started gave, or, when it died or had not
# ended within `seconds` (then it is stopped), list(died = TRUE) with how
# and the lines it printed.
fresh_result <- function(run, seconds) {
  run$proc$wait(seconds * 1000)
  late <- run$proc$is_alive()
  if (late) run$proc$kill()
  lines <- function() readLines(run$output, warn = FALSE)
  if (late) return(list(died = TRUE, late = TRUE, seconds = seconds, lines = lines()))
  tryCatch(run$proc$get_result(), error = function(e) {
    list(died = TRUE, status = run$proc$get_exit_status(), lines = lines())
  })
}

# How a process that fresh_result() found dead ended, for a message: "crashed
# with SIGSEGV", "ended R with status 1" or "did not return within 300 s",
# with what to do about it and the last lines it printed.
died_how <- function(got) {
  signals <- c("1" = "SIGHUP", "2" = "SIGINT", "4" = "SIGILL", "6" = "SIGABRT", "7" = "SIGBUS",
    "8" = "SIGFPE", "9" = "SIGKILL", "11" = "SIGSEGV", "15" = "SIGTERM")
  status <- got$status
  # A shell reports a signal as 128 + its number.
  signal <- if (is.numeric(status) && !is.na(status) && status < 0) -status
    else if (is.numeric(status) && !is.na(status) && status > 128 && as.character(status - 128) %in% names(signals)) status - 128
  what <- if (isTRUE(got$late)) {
    sprintf("did not return within %d s: does the routine loop for ever?", got$seconds)
  } else if (!is.null(signal)) {
    name <- signals[as.character(signal)]
    sprintf("crashed with %s (%s)", if (is.na(name)) paste("signal", signal) else name, died_because(status, got$lines))
  } else {
    sprintf("ended R with status %s (%s)", status, died_because(status, got$lines))
  }
  if (any(grepl("under gctorture()", tail(got$lines, 1), fixed = TRUE))) {
    what <- paste0(what, "; it ran under gctorture(), where R collects at every allocation: ",
      "does the routine keep a SEXP it made without PROTECT() (or an Rcpp handle)?")
  }
  # Of R's report of a crash, what it says and the innermost frame (the
  # .Call): the frames under that are the harness's own.
  printed <- got$lines[nzchar(trimws(got$lines))]
  traceback <- match("Traceback:", trimws(printed))
  if (!is.na(traceback)) printed <- head(printed, traceback + 1)
  printed <- ifelse(nchar(printed) > 160, paste0(substr(printed, 1, 157), "..."), printed)
  last <- tail(printed, 5)
  paste0(what, if (length(last)) paste0("; it printed last:\n", paste(last, collapse = "\n")))
}

# How long a fresh process that runs cases may take before it is stopped:
# BRIDGE_CASE_SECONDS, or 300 s.
process_seconds <- local({
  seconds <- suppressWarnings(as.integer(Sys.getenv("BRIDGE_CASE_SECONDS")))
  if (is.na(seconds) || seconds <= 0) 300L else seconds
})

# Runs the returns() cases of routine `name` in this fresh process: each
# one's value, what it must give and what its calls changed
# (call_watching()), then how memory grows as it is repeated
# (memory_growth(), in runs of as many calls as take a quarter of a second,
# from 12 to 500, timed by the fastest of three calls, which the machine's
# other work slows the least). Says which case it starts, for the report of
# one that never ends. The cases come wrapped in a list: callr before 3.6
# hands its arguments to do.call(), which would evaluate a bare call.
returning_calls <- function(name, wrapped, seed, tools) {
  tools$load_package()
  env <- tools$routine_env(name)
  lapply(seq_along(wrapped[[1]]), function(i) {
    case <- wrapped[[1]][[i]]
    cat(sprintf("starting case %d\n", i))
    got <- tools$case_outcome(case, seed, env, tools$call_watching)
    attempt <- function() eval(case$expr, env)
    took <- min(replicate(3, system.time(attempt())[["elapsed"]]))
    calls <- max(12, min(500, floor(0.25 / max(took, 5e-4))))
    got$growth <- tools$memory_growth(attempt, tools$settled_cells, tools$heap, calls = calls)
    # Once more with R collecting at every allocation: an object the
    # routine made and did not protect is collected while it is in use, and
    # the value comes out wrong, or R crashes, here rather than at random.
    cat(sprintf("starting case %d under gctorture()\n", i))
    got$tortured <- tools$case_outcome(case, seed, env, function(expr, env) {
      gctorture(TRUE)
      on.exit(gctorture(FALSE))
      tryCatch(list(value = eval(expr, env)), error = function(e) list(error = conditionMessage(e)))
    })
    got
  })
}
environment(returning_calls) <- globalenv()

# The processes of each routine's returns() cases, started once a test run
# and read once: test-contract.R starts them all at once, and the tests that
# call routines in their own process ask which came back.
returning_runs <- new.env()
start_returning <- function(name) {
  if (exists(name, envir = returning_runs, inherits = FALSE)) return(invisible())
  cases <- Filter(function(case) !case$fails && is.null(case$to_write), contract[[name]]$cases)
  tools <- list(load_package = package_loader(), routine_env = routine_env, case_outcome = case_outcome,
    call_watching = call_watching, memory_growth = memory_growth, settled_cells = settled_cells, heap = heap_reader())
  args <- list(name, list(cases), row_seed(name), tools)
  run <- if (requireNamespace("callr", quietly = TRUE)) {
    start_fresh(returning_calls, args)
  } else {
    # Without callr, here: the package is loaded already.
    tools$load_package <- function() NULL
    args[[4]] <- tools
    list(result = do.call(returning_calls, args))
  }
  assign(name, run, envir = returning_runs)
}
returning_result <- function(name) {
  start_returning(name)
  run <- get(name, envir = returning_runs)
  if (is.null(run$result)) {
    run$result <- fresh_result(run, process_seconds)
    assign(name, run, envir = returning_runs)
  }
  run$result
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

# Evaluates `expr` in `env` with every .Call of the package's routines
# watched, whatever the case does before it: just before and just after
# each call its arguments are compared with copies (a routine that writes
# into its input, through const_cast or a handle made from it, changes the
# caller's own vector; environments, which a routine may mean to change,
# and functions are left out), and so are R's options and RNGkind(). The
# case's `routine()` and the package's own R functions are called as
# copies that reach .Call through the watch. Returns the value and what
# the calls changed. Handed to the fresh processes that run cases.
call_watching <- function(expr, env) {
  changed <- character()
  settings <- function() list(options = options(), rng = RNGkind())
  watch <- function(.NAME, ...) {
    args <- list(...)
    copies <- lapply(args, function(a) unserialize(serialize(a, NULL)))
    before <- settings()
    on.exit({
      watched <- !vapply(args, function(a) is.environment(a) || is.function(a), NA)
      same <- mapply(identical, args, copies)
      labels <- if (is.null(names(args))) rep("", length(args)) else names(args)
      labels <- ifelse(nzchar(labels), labels, paste("argument", seq_along(args)))
      after <- settings()
      moved <- union(setdiff(names(after$options), names(before$options)),
        Filter(function(o) !identical(before$options[[o]], after$options[[o]]), names(before$options)))
      changed <<- unique(c(changed, labels[watched & !same],
        if (length(moved)) sprintf("options(%s)", paste(moved, collapse = ", ")),
        if (!identical(before$rng, after$rng)) "RNGkind()"))
    })
    .Call(.NAME, ...)
  }
  through_watch <- function(f, parent) {
    inner <- new.env(parent = parent)
    inner$.Call <- watch
    environment(f) <- inner
    f
  }
  ns <- asNamespace(package)
  watching <- new.env(parent = env)
  for (name in ls(ns, all.names = TRUE)) {
    f <- get(name, envir = ns)
    if (is.function(f) && !is.primitive(f) && identical(environment(f), ns)) {
      assign(name, through_watch(f, ns), envir = watching)
    }
  }
  if (is.function(env$routine)) watching$routine <- through_watch(env$routine, environment(env$routine))
  list(value = eval(expr, watching), changed = changed)
}
environment(call_watching) <- list2env(list(package = package), parent = globalenv())
