# Hostile surroundings of a call: R code masked, Rcpp's entry points failing,
# .Random.seed locked, the heap or the evaluation depth at their limits. In
# each, the routines named in `kinds` (names of failure_kinds, or "normal" for
# the package's routine) are called, and each call must give what `accept`
# says: by default the kind's own outcome, or else the R error `r_error`
# names, reaching R as itself. `events` is the RNG-scope log each call must
# leave (one per call in a sweep); `handles`, the Rcpp handles it may leave
# alive, which is only ever the routine's own, on a jump out of it. A sweep
# (`call` other than call_once) also names a `reached` test that some of its
# outcomes must pass, to show that it got to the limit it is after.
# setup() and teardown() take the companion handle.
trigger <- function(kinds, setup = function(companion) NULL,
                    teardown = function(companion) NULL, r_error = NULL,
                    events = "EX", handles = 0, call = call_once,
                    accept = NULL, reached = function(cond) TRUE) {
  if (is.null(accept)) {
    accept <- if (is.null(r_error)) {
      function(cond, kind) outcome_as_expected(cond, kind)
    } else {
      function(cond, kind) is_r_error(cond, r_error)
    }
  }
  list(kinds = kinds, setup = setup, teardown = teardown, accept = accept,
    events = events, handles = handles, call = call, reached = reached)
}

call_once <- function(companion, kind) list(catch_failure(companion, kind))

outcome_as_expected <- function(cond, kind) {
  if (is.null(kind$class)) identical(cond, greeting) else failure_as_expected(cond, kind)
}

# TRUE when every exit in an RNG-scope log follows its own entry.
balanced <- function(events) {
  depth <- cumsum(ifelse(strsplit(events, "")[[1]] == "E", 1, -1))
  !length(depth) || (all(depth >= 0) && depth[[length(depth)]] == 0)
}

is_r_error <- function(cond, message) {
  identical(class(cond), r_error_classes) && identical(conditionMessage(cond), message)
}

# Replaces a function in the global environment, or in base's own, where the
# bridge looks its helpers up.
mask <- function(name, fun, env = globalenv()) {
  force(fun)
  function(companion) {
    if (exists(name, envir = env, inherits = FALSE) && bindingIsLocked(name, env)) {
      unlockBinding(name, env)
      on.exit(lockBinding(name, env))
    }
    assign(paste0(".unmasked_", name), get(name, env), envir = globalenv())
    assign(name, fun, envir = env)
  }
}
unmask <- function(name, env = globalenv()) {
  function(companion) {
    if (identical(env, globalenv())) return(rm(list = name, envir = env))
    unlockBinding(name, env)
    on.exit(lockBinding(name, env))
    assign(name, get(paste0(".unmasked_", name), globalenv()), envir = env)
  }
}
fail_entry <- function(entry, mode) function(companion) companion$fail(entry, mode)
restore_entry <- function(entry) function(companion) companion$fail(entry, "none")

# Calls at every evaluation depth up to just past R's limit: each one ends in
# the kind's outcome or in R's "nested too deeply" error, never in a crash.
depth_sweep <- function(companion, kind) {
  old <- options(expressions = 200)
  on.exit(options(old))
  down <- function(n) if (n == 0) catch_failure(companion, kind) else down(n - 1)
  lapply(0:120, function(n) tryCatch(down(n), error = identity))
}
too_deep <- function(cond) {
  inherits(cond, "error") &&
    grepl("nested too deeply|infinite recursion|C stack usage", conditionMessage(cond))
}

# Bisection: the least n above low for which holds(n), where holds() is
# FALSE up to some n and TRUE from there on; high is a first guess, doubled
# until holds(high).
least <- function(low, high, holds) {
  while (!holds(high)) {
    low <- high
    high <- 2 * high
  }
  while (high - low > 1) {
    mid <- (low + high) %/% 2
    if (holds(mid)) high <- mid else low <- mid
  }
  high
}

# The same with the C stack: a bisection for the least recursion depth at
# which R finds its C stack too close to the limit, then calls at every depth
# around it. Once it has run out, R allows itself 5% more stack until it is
# back at top level, so the range reaches well above the first edge found.
cstack_sweep <- function(companion, kind) {
  old <- options(expressions = 500000)
  on.exit(options(old))
  down <- function(n) if (n == 0) catch_failure(companion, kind) else down(n - 1)
  at <- function(n) tryCatch(down(n), error = identity)
  edge <- least(0, 200000, function(n) too_deep(at(n)))
  lapply(seq(max(edge - 30, 0), edge + 60), at)
}

# Calls with the cons heap filled to within `room` cells of its limit: first
# a bisection for the least room in which the call still completes, then the
# rooms just below it, down by `depth` cells. Where the heap runs out depends
# on the call's peak of live cells, which R's collector decides, so this is
# no proof that it runs out inside the translation; the doubles' R errors
# take that path for certain. A later sweep for the same routine reuses the
# edge found.
heap_sweep <- function(companion, kind, depth = 10) {
  # Base functions are lazily loaded, and R cannot recover one whose first
  # load runs out of memory; load the ones the translation uses beforehand.
  invisible(list(sys.calls, simpleError, stop, conditionMessage))
  attempt <- function(room) with_full_heap(room, function() catch_failure(companion, kind))
  edge <- heap_edge[[kind$routine]]
  if (is.null(edge)) {
    edge <- heap_edge[[kind$routine]] <- least(0, 1000, function(room) !out_of_memory(attempt(room)))
  }
  lapply(seq(edge + 2, max(edge - depth, 0)), attempt)
}
heap_edge <- new.env()
with_full_heap <- function(room, f) {
  g <- gc()
  limit <- g["Ncells", "gc trigger"]
  mem.maxNSize(limit)
  on.exit(mem.maxNSize(Inf))
  # A frame of its own, so that the filler is garbage once R jumps out.
  fill_and_call <- function() {
    filler <- as.pairlist(vector("list", limit - g["Ncells", "used"] - room))
    f()
  }
  tryCatch(fill_and_call(), error = identity)
}
# R's words for a heap at its limit: "cons memory exhausted" before R 4.5,
# "cons memory limit of N nodes reached, see mem.maxNSize()" from it; the
# same for vector memory.
out_of_memory <- function(cond, heap = "(cons|vector)") {
  inherits(cond, "error") &&
    grepl(paste0(heap, " memory (exhausted|limit of .* reached)"), conditionMessage(cond))
}

heap_trigger <- function(kind) {
  trigger(kind,
    call = heap_sweep, events = NULL, reached = out_of_memory,
    accept = function(cond, kind) out_of_memory(cond) || failure_as_expected(cond, kind)
  )
}

# A guarded call made while a jump unwinds through another: .Random.seed as
# an active binding, which leaving the RNG scope writes, and whose writes
# (but for those of the calls it makes itself) run nested(companion).
seed_env <- globalenv()
seed_binding <- function(nested) {
  function(companion) {
    set.seed(1)
    seed <- get(".Random.seed", seed_env)
    rm(".Random.seed", envir = seed_env)
    busy <- FALSE
    makeActiveBinding(".Random.seed", function(v) {
      if (missing(v)) return(seed)
      seed <<- v
      if (!busy) {
        busy <<- TRUE
        on.exit(busy <<- FALSE)
        nested(companion)
      }
    }, seed_env)
    options(warn = 2)
  }
}
no_seed_binding <- function(companion) {
  options(warn = 0)
  rm(".Random.seed", envir = seed_env)
}

# R jumps straight through a guarded call's R_UnwindProtect in each of these,
# and each must give what it gives with no C++ in between: the handler's
# value, the restart's, callCC's, and on.exit code run after the caller's
# own. With options(warn = 2), Rcpp's cast of a complex number to a double
# warns, and the warning is an error that jumps out of the conversion.
jump_outcomes <- function(companion, kind) {
  convert <- function() companion$call("faults_arguments", 1, 1 + 1i, "z")
  order <- character()
  caller <- function() {
    on.exit(order <<- c(order, "on.exit"))
    try(convert(), silent = TRUE)
    order <<- c(order, "after the call")
  }
  caller()
  list(
    handler = list(got = tryCatch(convert(), error = function(e) "handled"), want = "handled"),
    restart = list(
      got = withRestarts(
        withCallingHandlers(convert(), error = function(e) invokeRestart("r", 42)),
        r = function(v) v
      ),
      want = 42
    ),
    callCC = list(got = callCC(function(k) companion$call("faults_eval_raw", function() k(7))), want = 7),
    on.exit = list(got = order, want = c("after the call", "on.exit"))
  )
}
jump_trigger <- function(nested) {
  trigger("normal",
    setup = seed_binding(nested), teardown = no_seed_binding, call = jump_outcomes,
    events = NULL, accept = function(cond, kind) identical(cond$got, cond$want)
  )
}

# The k-th Rcpp_precious_preserve of a call raising an R error, as it does
# when R's heap is full, for every k up to past the call's last: each call
# either gives its result or that error, and whatever handle it had made is
# released.
preserve_sweep <- function(companion, kind) {
  args <- list(c(4.25, -1), 2L, "s")
  lapply(1:12, function(k) {
    companion$fail_preserve(k)
    on.exit(companion$fail_preserve(0))
    tryCatch(do.call(companion$call, c(list("faults_arguments"), args)), error = identity)
  })
}
preserve_failed <- function(cond) is_r_error(cond, "raised by the Rcpp_precious_preserve double")

# R's vector heap held at its present size, and filled to within four
# mebibytes of it: R cannot lower the limit below the heap it has.
filler <- new.env()
limited_vector_heap <- function(companion) {
  g <- gc()
  heap <- g["Vcells", "gc trigger"] * 8
  mem.maxVSize(ceiling(heap / 2^20))
  filler$raw <- raw(heap - g["Vcells", "used"] * 8 - 4 * 2^20)
}
unlimited_vector_heap <- function(companion) {
  rm("raw", envir = filler)
  mem.maxVSize(Inf)
}
vector_memory_exhausted <- function(cond) out_of_memory(cond, "vector")
# A compact sequence far longer than any vector heap limit set here, which
# costs nothing until something asks for its data: 3e9 doubles where R's
# vectors may be that long; in a 32-bit R, whose address space is 4 GB and
# which refuses outright a vector that could never fit there, one whose
# doubles would take 1 GB.
long_sequence <- function() {
  if (.Machine$sizeof.pointer >= 8) 1:3e9 else 1:(.Machine$integer.max %/% 16L)
}
# Twenty calls of a faults routine with these arguments, each call's value or
# error kept (not the contract's calls_of(), which declares a row).
twenty_calls_of <- function(routine, ...) {
  args <- list(...)
  function(companion, kind) {
    lapply(1:20, function(i) tryCatch(do.call(companion$call, c(list(routine), args)), error = identity))
  }
}

# Calls whose outcome is compared with what it must be: `cases(companion)`
# gives a list of list(got, want). Their guarded calls may nest, so the RNG
# scope's log need only be balanced (events = NA).
outcomes_trigger <- function(cases, setup = function(companion) NULL,
                             teardown = function(companion) NULL, handles = 0) {
  trigger("normal",
    setup = setup, teardown = teardown, call = function(companion, kind) cases(companion),
    events = NA, accept = function(cond, kind) identical(cond$got, cond$want), handles = handles
  )
}
case <- function(got, want) list(got = got, want = want)

# f() called inside `depth - 1` guarded calls.
nested <- function(companion, depth, f) {
  if (depth <= 1) f() else companion$call("faults_eval_raw", function() nested(companion, depth - 1, f))
}
