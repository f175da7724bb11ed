# Building and loading the companion module, and the table of failure kinds.
# Shared by the companion's test suite and the memory-tool runs, so that each
# drives the very same routines with the same expectations.

repo_root <- function() {
  root <- Sys.getenv("PELVARINKOS_ROOT")
  if (!nzchar(root)) stop("PELVARINKOS_ROOT is not set")
  normalizePath(root, mustWork = TRUE)
}

# shlib(): R CMD SHLIB in a folder; memory_growth(), settled_cells() and
# grows_by(): R's memory per call. Shared with the package's own tests.
sys.source(file.path(repo_root(), "tests", "testthat", "helper-native.R"), envir = environment())
sys.source(file.path(repo_root(), "tests", "testthat", "helper-cases.R"), envir = environment())

# copy_tree(), fresh_name() and the trees the tests and tools/r-versions
# make: README's recipe applied, and the routines of every parameter shape.
sys.source(file.path(repo_root(), "companion", "R", "trees.R"), envir = environment())

# Builds a module of the files in `src` (a folder whose Makevars includes the
# package's) into the folder `dir`, with the package's own bridge copied
# beside them as its src/ has it, so that the package's Makevars finds its
# headers there; objects an in-place install left in src/ are not copied.
# Returns the module's path.
build_on_bridge <- function(src, dir, so, sources) {
  root <- repo_root()
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  file.copy(list.files(src, full.names = TRUE), dir, overwrite = TRUE)
  file.copy(file.path(root, "src", "binding"), dir, recursive = TRUE, overwrite = TRUE)
  unlink(list.files(dir, "\\.(o|so|dll)$", recursive = TRUE, full.names = TRUE))
  shlib(dir, so, sources, env = c(
    paste0("PELVARINKOS_SRC=", file.path(root, "src")),
    paste0("RCPP_INCLUDE=", system.file("include", package = "Rcpp"))
  ))
}

# Builds the companion module and the RNG-scope double into `out` and returns
# their paths.
build_companion <- function(out = tempfile("companion")) {
  root <- repo_root()
  paths <- companion_paths(out)
  build_on_bridge(file.path(root, "companion", "src"), file.path(out, "faults"),
    basename(paths$faults), c("faults.cpp", "greeting.cpp", "conversions.cpp", "doubles.cpp", "hazards.c", "altrep.c"))
  dir.create(file.path(out, "double"), showWarnings = FALSE)
  file.copy(file.path(root, "tests", "testthat", "fixtures", "rng_double.c"),
    file.path(out, "double"),
    overwrite = TRUE
  )
  shlib(file.path(out, "double"), basename(paths$double), "rng_double.c")
  paths
}

# Where build_companion(out) puts the two libraries.
companion_paths <- function(out) {
  ext <- .Platform$dynlib.ext
  list(
    faults = file.path(out, "faults", paste0("pelvarinKosFaults", ext)),
    double = file.path(out, "double", paste0("rng_double", ext)),
    out = out
  )
}

# The companion built earlier into $PELVARINKOS_COMPANION, or a fresh build.
companion_module <- function() {
  out <- Sys.getenv("PELVARINKOS_COMPANION")
  if (nzchar(out)) companion_paths(out) else build_companion()
}

# Loads Rcpp (whose entry points the bridge fetches), puts the doubles of
# its entry points in place (unless `doubles` is FALSE, as for timing), then
# loads the companion module. Must run before any module's first call, the
# package's included. Returns a small handle:
# call(routine, ...); rng_events(), the RNG-scope log since the last look;
# exception_active() and uncaught_exceptions(), the C++ runtime's state;
# live_handles(), the number of Rcpp handles alive in modules, and
# live_objects(), what they keep alive; large_blocks(), the blocks of a
# mebibyte or more that the module's operator new has live; fail(entry,
# mode), which makes a double fail, fail_allocation(n), which makes the
# module's n-th operator new from now fail, and fail_preserve(n), which makes
# the n-th Rcpp_precious_preserve from now raise an R error (see
# companion/src/doubles.cpp).
load_companion <- function(paths, doubles = TRUE) {
  loadNamespace("Rcpp")
  double <- dyn.load(paths$double)
  if (doubles) .Call(getNativeSymbolInfo("rng_double_install", double), 1L)
  faults <- dyn.load(paths$faults)
  symbols <- getDLLRegisteredRoutines(faults)$.Call
  # Looked up once: each getNativeSymbolInfo() makes objects that R keeps.
  events <- getNativeSymbolInfo("rng_double_events", double)
  call <- function(routine, ...) .Call(symbols[[routine]]$address, ...)
  # Older Rcpp (0.12.18) keeps its precious list to itself: then there is no
  # count of live handles, and live_handles() stays at 0.
  if (doubles) {
    for (entry in c("Rcpp_precious_preserve", "Rcpp_precious_remove", "demangle",
      "rcpp_get_stack_trace", "dataptr")) {
      tryCatch(call("doubles_install", entry), error = function(e) NULL)
    }
  }
  list(
    call = call,
    dll = faults,
    rng_events = function() .Call(events),
    exception_active = function() call("faults_exception_active"),
    uncaught_exceptions = function() call("doubles_uncaught_exceptions"),
    live_handles = function() length(call("doubles_live_handles")),
    live_objects = function() call("doubles_live_handles"),
    fail = function(entry, mode) call("doubles_fail", entry, mode),
    fail_allocation = function(n) call("doubles_fail_allocation", as.integer(n)),
    fail_preserve = function(n) call("doubles_fail_preserve", as.integer(n)),
    large_blocks = function() call("doubles_large_blocks")
  )
}

cpp_classes <- function(type) c(type, "C++Error", "error", "condition")
r_error_classes <- c("simpleError", "error", "condition")

# Every way a routine can fail, with what R must see. `fields` says whether
# the condition is the one Rcpp builds for a C++ exception (message, call,
# cppstack). `call` is the condition's call when caught by catch_failure():
# for the C++ kinds Rcpp takes the last of sys.calls() evaluated from compiled
# code, which sees no R function's frame and so is NULL (R 4.2, Rcpp 1.0.10);
# stop() of clause 5's try-error, and a resumed R error, report the R
# function that made the .Call.
# tools/win32/double/host.c has the same table for the Windows run: a new kind
# is a row in each.
failure_kinds <- list(
  rcpp_exception = list(
    routine = "faults_rcpp_exception", class = cpp_classes("Rcpp::exception"),
    message = "thrown by Rcpp::stop", fields = TRUE, call = NULL
  ),
  std_exception = list(
    routine = "faults_std_exception", class = cpp_classes("std::runtime_error"),
    message = "thrown as std::runtime_error", fields = TRUE, call = NULL
  ),
  eval_error = list(
    routine = "faults_eval_error", class = cpp_classes("Rcpp::eval_error"),
    message = "Evaluation error: thrown as Rcpp::eval_error.", fields = TRUE,
    call = NULL
  ),
  unknown = list(
    routine = "faults_unknown", class = r_error_classes,
    message = "c++ exception (unknown reason)", fields = FALSE,
    call = quote(companion$call(kind$routine))
  ),
  interrupt = list(
    routine = "faults_interrupt", class = c("interrupt", "condition"),
    message = NULL, fields = FALSE, call = NULL
  ),
  r_error = list(
    routine = "faults_r_error", class = r_error_classes,
    message = "raised by stop() inside an R call from C++", fields = FALSE,
    call = quote(companion$call(kind$routine))
  ),
  # Exception types that break their contract: a what() that gives no text,
  # and a destructor that throws.
  null_what = list(
    routine = "faults_null_what", class = cpp_classes("faults::null_what_error"),
    message = "", fields = TRUE, call = NULL
  ),
  throwing_destructor = list(
    routine = "faults_throwing_destructor", class = r_error_classes,
    message = "c++ exception (unknown reason)", fields = FALSE,
    call = quote(companion$call(kind$routine))
  )
)
cpp_kinds <- c("rcpp_exception", "std_exception", "eval_error")

# The companion's own greeting, through the package's bridge.
normal_kind <- list(routine = "faults_greeting")
kind_named <- function(name) if (name == "normal") normal_kind else failure_kinds[[name]]

# Calls a failing routine and returns the first condition it signals (or, if
# it signals none, whatever it returned).
catch_failure <- function(companion, kind) {
  tryCatch(companion$call(kind$routine), condition = identity)
}

# TRUE when the condition is exactly what the table says for this kind.
failure_as_expected <- function(cond, kind) {
  if (!identical(class(cond), kind$class)) return(FALSE)
  if (!identical(conditionMessage(cond), kind$message)) return(FALSE)
  if (!identical(conditionCall(cond), kind$call)) return(FALSE)
  if (kind$fields) {
    identical(names(unclass(cond)), c("message", "call", "cppstack")) &&
      is.null(cond$cppstack)
  } else {
    TRUE
  }
}

greeting <- list(c("foo", "bar"), c(0, 1))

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

# Bisection: the least n in (low, high] for which holds(n), where holds() is
# FALSE up to some n and TRUE from there on.
least <- function(low, high, holds) {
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
calls_of <- function(routine, ...) {
  args <- list(...)
  function(companion, kind) {
    lapply(1:20, function(i) tryCatch(do.call(companion$call, c(list(routine), args)), error = identity))
  }
}

# Calls whose outcome is compared with what it must be: `cases(companion)`
# gives a list of list(got, want). Their guarded calls may nest, so the RNG
# scope's log need only be balanced (events = NA).
outcomes_trigger <- function(cases, setup = function(companion) NULL,
                             teardown = function(companion) NULL) {
  trigger("normal",
    setup = setup, teardown = teardown, call = function(companion, kind) cases(companion),
    events = NA, accept = function(cond, kind) identical(cond$got, cond$want)
  )
}
case <- function(got, want) list(got = got, want = want)

# f() called inside `depth - 1` guarded calls.
nested <- function(companion, depth, f) {
  if (depth <= 1) f() else companion$call("faults_eval_raw", function() nested(companion, depth - 1, f))
}

# R jumps out of a routine whose parameter's destructor calls R, and that R
# code makes a guarded call of its own, while the jump is on its way: the
# jump must still arrive where it was going, with what it carried.
closer_cases <- function(depth) {
  function(companion) {
    closer <- function() companion$call("faults_greeting")
    call <- function(f) nested(companion, depth, function() companion$call("faults_close_after", closer, f))
    list(
      handler = case(tryCatch(call(function() stop("boom")), error = function(e) "handled"), "handled"),
      restart = case(withRestarts(
        withCallingHandlers(call(function() stop("boom")), error = function(e) invokeRestart("r", 42)),
        r = function(v) v
      ), 42),
      callCC = case(callCC(function(k) call(function() k("cc"))), "cc"),
      returned = case(call(function() "plain"), "plain")
    )
  }
}

# An ALTREP vector that gives its data once, for each kind of parameter that
# looks at data; bare, and inside R's wrapper, which hands every look on to
# it. R wraps a long vector that is referenced elsewhere when class<- or
# names<- changes it; once that reference is gone with its frame, the wrapper
# no longer copies the vector on a writing look.
flaky_cases <- function(companion) {
  flaky <- function(x = c(1, 2, 3)) companion$call("altrep_flaky", x)
  long <- as.numeric(1:1e4)
  wrapped <- function(relabel) {
    v <- flaky(long)
    relabel(v)
  }
  classed <- function(v) {
    class(v) <- "scores"
    v
  }
  named <- function(v) {
    names(v) <- paste0("n", seq_along(v))
    v
  }
  got <- function(routine, ...) tryCatch(companion$call(routine, ...), error = conditionMessage)
  list(
    handle = case(got("faults_arguments", 1, flaky(), "z"), list(1, c(1, 2, 3), "z")),
    derived = case(got("faults_sum_derived", flaky()), 6),
    date_vector = case(got("faults_sum_new_dates", flaky()), 6),
    std_vector = case(got("faults_sum_std_vector", flaky()), 6),
    wrapped_handle = case(
      got("faults_arguments", 1, wrapped(classed), "z"),
      list(1, structure(long, class = "scores"), "z")
    ),
    wrapped_derived = case(got("faults_sum_derived", wrapped(classed)), sum(long)),
    wrapped_date_vector = case(got("faults_sum_new_dates", wrapped(named)), sum(long)),
    wrapped_std_vector = case(got("faults_sum_std_vector", wrapped(named)), sum(long))
  )
}

# Classes derived from an Rcpp vector: converted as the vector is.
derived_cases <- function(companion) {
  exhausted <- function(routine, x) out_of_memory(tryCatch(companion$call(routine, x), error = identity))
  list(
    derived = case(exhausted("faults_sum_derived", 1:3e9), TRUE),
    date_vector = case(exhausted("faults_sum_new_dates", 1:3e9), TRUE),
    old_date_vector = case(exhausted("faults_count_old_dates", 1:3e9), TRUE),
    derived_value = case(companion$call("faults_sum_derived", 1:4), 10),
    old_date_vector_of_integers = case(companion$call("faults_count_old_dates", 1:3), 3L)
  )
}

# A destructor that throws, of a parameter or of a result.
throwing_destructor_cases <- function(companion) {
  got <- function(...) {
    tryCatch(companion$call(...), error = function(e) list(class(e), conditionMessage(e)))
  }
  want <- list(cpp_classes("std::runtime_error"), "thrown by a destructor")
  list(parameter = case(got("faults_param_throws", 1), want), result = case(got("faults_result_throws"), want))
}

# A call that fails (`how`: an R error out of its body, Rcpp::stop(), a C++
# exception with a mebibyte of message, or a classed condition through Rcpp)
# while the destructor of its last parameter, run first, calls R that fails
# too: straight from the R API or through Rcpp, by an error, a warning made an
# error, a warning that the caller's handler takes, or an error caught there
# and then. The caller's handler gets the first failure, with its own class,
# message and call, just as with a destructor that does nothing; the
# destructor's failure is dropped whole. The trigger counts the handles (the
# vector parameter must be released), the large C++ blocks (the record of the
# exception) and the RNG scope's log; the memory cases show that R's cells
# and the process do not grow per call (memory_growth(), 2,000 calls against
# 200), where the token Rcpp keeps for a dropped jump would stay.
cleanup_failure_cases <- function(companion) {
  x <- as.numeric(1:1000)
  closers <- list(
    error = function() stop("cleanup hiccup"),
    warning_as_error = function() {
      old <- options(warn = 2)
      on.exit(options(old))
      warning("cleanup warning")
    },
    warning_to_the_handler = function() warning("cleanup warning"),
    caught_error = function() try(stop("cleanup hiccup"), silent = TRUE)
  )
  quiet <- function() NULL
  call <- function(routine, how, closer) {
    tryCatch(companion$call(routine, x, how, closer),
      warning = function(w) "the destructor's warning",
      error = function(e) list(class(e), conditionMessage(e), conditionCall(e))
    )
  }
  # What R itself does with exit code that raises and catches an error of its
  # own: on.exit() keeps the error's message for its handler.
  pure <- function(closer) {
    f <- function() {
      on.exit(closer())
      stop("the real error")
    }
    tryCatch(f(), error = conditionMessage)
  }
  cases <- list(pure_r = case(pure(closers$caught_error), "the real error"))
  for (routine in c("faults_fail_then_close", "faults_fail_then_close_rcpp")) {
    for (how in c("r_error", "rcpp_stop", "large", "classed")) {
      first <- call(routine, how, quiet)
      cases[[paste(routine, how)]] <- case(first[[2]], if (how == "large") strrep("x", 2^20) else "the real error")
      for (closer in names(closers)) {
        cases[[paste(routine, how, closer)]] <- case(call(routine, how, closers[[closer]]), first)
      }
      # The RNG scope's log is read after each call, since it holds only so
      # many events.
      scope_left <- TRUE
      repeated <- function() {
        call(routine, how, closers$error)
        if (!balanced(companion$rng_events())) scope_left <<- FALSE
      }
      growth <- memory_growth(repeated, settled_cells)
      cases[[paste(routine, how, "memory")]] <- case(list(grows_by(growth, rss = TRUE), scope_left), list("", TRUE))
    }
  }
  cases
}

# A simple R error out of a routine, while leaving the RNG scope writes
# .Random.seed, an active binding that calls the package, which fails and
# catches its own simple error: the caller's handler gets the first message.
seed_binding_message_cases <- function(companion) {
  got <- tryCatch(companion$call("faults_eval_raw", function() stop("the real error")),
    error = conditionMessage
  )
  list(message = case(got, "the real error"))
}
seed_binding_failing_inside <- seed_binding(function(companion) {
  tryCatch(companion$call("faults_eval_raw", function() stop("the binding's own error")),
    error = function(e) NULL
  )
})

# Exceptions whose destructors throw exceptions whose destructors throw, to
# any depth: the unknown-reason error, and R lives on.
exception_chain_cases <- function(companion) {
  got <- function(depth) tryCatch(companion$call("faults_chain", depth), error = conditionMessage)
  lapply(setNames(nm = 0:5), function(depth) case(got(depth), "c++ exception (unknown reason)"))
}

# Bridges that are a lambda or a template: the position, and no compiler's
# text for a name.
unnamed_bridge_cases <- function(companion) {
  message <- "argument 2: Not compatible with requested type: [type=character; target=double]."
  got <- function(routine) tryCatch(companion$call(routine, 1, "a"), error = conditionMessage)
  list(lambda = case(got("faults_lambda_bridge"), message), template = case(got("faults_template_bridge"), message))
}

triggers <- list(
  sys_calls_masked_by_an_error = trigger(cpp_kinds,
    setup = mask("sys.calls", function() stop("masked sys.calls")),
    teardown = unmask("sys.calls")
  ),
  sys_calls_masked_by_a_non_list = trigger(cpp_kinds,
    setup = mask("sys.calls", function() 1), teardown = unmask("sys.calls")
  ),
  base_sys_calls_raising_an_error = trigger(cpp_kinds,
    setup = mask("sys.calls", function() stop("masked sys.calls"), baseenv()),
    teardown = unmask("sys.calls", baseenv()), r_error = "masked sys.calls"
  ),
  base_sys_calls_giving_a_non_list = trigger(cpp_kinds,
    setup = mask("sys.calls", function() 1, baseenv()),
    teardown = unmask("sys.calls", baseenv())
  ),
  simple_error_masked_by_an_error = trigger("unknown",
    setup = mask("simpleError", function(...) stop("masked simpleError")),
    teardown = unmask("simpleError")
  ),
  demangle_raising_an_r_error = trigger(cpp_kinds,
    setup = fail_entry("demangle", "r_error"), teardown = restore_entry("demangle"),
    r_error = "raised by the demangle double"
  ),
  demangle_throwing_bad_alloc = trigger(cpp_kinds,
    setup = fail_entry("demangle", "bad_alloc"), teardown = restore_entry("demangle"),
    accept = function(cond, kind) failure_as_expected(cond, failure_kinds$unknown)
  ),
  stack_trace_raising_an_r_error = trigger(cpp_kinds,
    setup = fail_entry("rcpp_get_stack_trace", "r_error"),
    teardown = restore_entry("rcpp_get_stack_trace"),
    r_error = "raised by the rcpp_get_stack_trace double"
  ),
  stack_trace_throwing_bad_alloc = trigger(cpp_kinds,
    setup = fail_entry("rcpp_get_stack_trace", "bad_alloc"),
    teardown = restore_entry("rcpp_get_stack_trace"),
    accept = function(cond, kind) failure_as_expected(cond, failure_kinds$unknown)
  ),
  # An R error out of the routine itself: its own handle, the numeric
  # vector it was making, stays behind.
  dataptr_raising_an_r_error = trigger("normal",
    setup = fail_entry("dataptr", "r_error"), teardown = restore_entry("dataptr"),
    r_error = "raised by the dataptr double", handles = 1
  ),
  random_seed_locked = trigger(c("normal", names(failure_kinds)),
    setup = function(companion) {
      set.seed(1)
      lockBinding(".Random.seed", seed_env)
    },
    teardown = function(companion) unlockBinding(".Random.seed", seed_env),
    # Leaving the scope fails; for a call that failed already, that failure
    # is dropped and the call's own goes on.
    accept = function(cond, kind) {
      if (is.null(kind$class)) {
        is_r_error(cond, "cannot change value of locked binding for '.Random.seed'")
      } else {
        outcome_as_expected(cond, kind)
      }
    }
  ),
  random_seed_unreadable = trigger(c("normal", names(failure_kinds)),
    setup = function(companion) {
      if (exists(".Random.seed", seed_env)) rm(".Random.seed", envir = seed_env)
      makeActiveBinding(".Random.seed", function(v) stop("unreadable .Random.seed"), seed_env)
    },
    teardown = function(companion) rm(".Random.seed", envir = seed_env),
    r_error = "unreadable .Random.seed", events = "E"
  ),
  evaluation_depth_at_its_limit = trigger(names(failure_kinds),
    call = depth_sweep, events = NULL, reached = too_deep,
    accept = function(cond, kind) too_deep(cond) || failure_as_expected(cond, kind)
  ),
  c_stack_at_its_limit = trigger(names(failure_kinds),
    call = cstack_sweep, events = NULL, reached = too_deep,
    accept = function(cond, kind) too_deep(cond) || failure_as_expected(cond, kind)
  ),
  cons_heap_exhausted_by_rcpp_exception = heap_trigger("rcpp_exception"),
  cons_heap_exhausted_by_std_exception = heap_trigger("std_exception"),
  cons_heap_exhausted_by_unknown = heap_trigger("unknown"),
  # Another guarded call while a jump unwinds: it must not change where the
  # jump goes or what it carries, whether it returns, or fails with a jump
  # of its own that the binding catches.
  guarded_call_returning_while_a_jump_unwinds = jump_trigger(function(companion) {
    companion$call("faults_greeting")
  }),
  guarded_call_jumping_while_a_jump_unwinds = jump_trigger(function(companion) {
    tryCatch(companion$call("faults_eval_raw", function() stop("inner")), error = function(e) NULL)
  }),
  # Jumps outside the routine's own body leave nothing the bridge made.
  preserve_failing_at_each_step = trigger("normal",
    call = preserve_sweep, events = NULL, reached = preserve_failed,
    accept = function(cond, kind) {
      preserve_failed(cond) || identical(cond, list(c(4.25, -1), 2, "s"))
    }
  ),
  wrap_running_out_of_vector_memory = trigger("normal",
    setup = limited_vector_heap, teardown = unlimited_vector_heap,
    call = calls_of("faults_big_result", 1e6L), events = NULL,
    accept = function(cond, kind) vector_memory_exhausted(cond)
  ),
  altrep_argument_running_out_of_vector_memory = trigger("normal",
    setup = limited_vector_heap, teardown = unlimited_vector_heap,
    call = calls_of("faults_arguments", 1, 1:3e9, "z"), events = NULL,
    accept = function(cond, kind) vector_memory_exhausted(cond)
  ),
  # What the bridge owns around the routine: parameters whose destructors
  # call R or throw, derived handle classes, ALTREP vectors that give their
  # data once, and bridges that are not plain functions.
  guarded_call_in_a_parameter_destructor_at_depth_1 = outcomes_trigger(closer_cases(1)),
  guarded_call_in_a_parameter_destructor_at_depth_3 = outcomes_trigger(closer_cases(3)),
  altrep_giving_its_data_once = outcomes_trigger(flaky_cases),
  derived_handles_running_out_of_vector_memory = outcomes_trigger(derived_cases,
    setup = limited_vector_heap, teardown = unlimited_vector_heap
  ),
  destructor_throwing = outcomes_trigger(throwing_destructor_cases),
  destructor_failing_while_the_call_fails = outcomes_trigger(cleanup_failure_cases),
  seed_binding_failing_while_the_call_fails = outcomes_trigger(seed_binding_message_cases,
    setup = seed_binding_failing_inside, teardown = no_seed_binding
  ),
  exceptions_whose_destructors_throw = outcomes_trigger(exception_chain_cases),
  bridge_without_a_routine_name = outcomes_trigger(unnamed_bridge_cases)
)

# Runs one trigger in this process and returns what it saw, for the checks of
# trigger_faults(): per kind, the conditions, the RNG-scope log, the handles
# left alive, and the C++ runtime's state; then whether the next call worked
# and synchronised the RNG state.
run_trigger <- function(companion, trig) {
  companion$rng_events()
  seen <- list()
  for (k in trig$kinds) {
    kind <- kind_named(k)
    handles <- companion$live_handles()
    blocks <- companion$large_blocks()
    trig$setup(companion)
    conds <- trig$call(companion, kind)
    trig$teardown(companion)
    seen[[k]] <- list(
      conds = conds,
      events = companion$rng_events(),
      handles = companion$live_handles() - handles,
      blocks = companion$large_blocks() - blocks,
      exception_active = companion$exception_active(),
      uncaught = companion$uncaught_exceptions()
    )
  }
  if (exists(".Random.seed", seed_env)) rm(".Random.seed", envir = seed_env)
  list(
    seen = seen,
    next_call = companion$call(normal_kind$routine),
    seed_made = exists(".Random.seed", seed_env)
  )
}

# The ways in which what run_trigger() saw breaks the trigger's promises;
# character(0) when it keeps them all.
trigger_faults <- function(trig, got) {
  faults <- character()
  for (k in names(got$seen)) {
    s <- got$seen[[k]]
    kind <- kind_named(k)
    bad <- !vapply(s$conds, trig$accept, logical(1), kind = kind)
    if (!any(vapply(s$conds, trig$reached, logical(1)))) {
      faults <- c(faults, sprintf("%s: the sweep never reached its limit", k))
    }
    if (any(bad)) {
      first <- utils::capture.output(utils::str(s$conds[[which(bad)[1]]], list.len = 6, vec.len = 3))
      faults <- c(faults, sprintf("%s: %d of %d outcomes not as expected, first: %s", k,
        sum(bad), length(bad), paste(head(first, 8), collapse = " ")))
    }
    events_ok <- if (is.null(trig$events)) {
      grepl("^(EX)*$", s$events)
    } else if (identical(trig$events, NA)) {
      balanced(s$events)
    } else {
      identical(s$events, trig$events)
    }
    if (!events_ok) faults <- c(faults, sprintf("%s: RNG scope log %s", k, s$events))
    if (s$handles != trig$handles) {
      faults <- c(faults, sprintf("%s: %+d Rcpp handles left alive", k, s$handles))
    }
    if (s$blocks != 0) faults <- c(faults, sprintf("%s: %+d large C++ blocks left alive", k, s$blocks))
    if (s$exception_active) faults <- c(faults, sprintf("%s: a C++ exception is still active", k))
    if (s$uncaught != 0) faults <- c(faults, sprintf("%s: %d uncaught exceptions", k, s$uncaught))
  }
  if (!identical(got$next_call, greeting)) faults <- c(faults, "the next call failed")
  if (!isTRUE(got$seed_made)) faults <- c(faults, "the next call made no .Random.seed")
  faults
}

# Starts `code(companion, ...)` in a fresh R process that loads the companion
# built at paths$out; finish() waits for it and returns its value, or, if the
# process died, a "child_died" condition with its exit status and the end of
# its output.
in_fresh_process <- function(paths, code, args = list()) {
  child <- function(root, out, code, args) {
    env <- new.env()
    Sys.setenv(PELVARINKOS_ROOT = root)
    sys.source(file.path(root, "companion", "R", "companion.R"), env)
    environment(code) <- env
    companion <- env$load_companion(env$companion_paths(out))
    do.call(code, c(list(companion), args))
  }
  callr::r_bg(child, list(repo_root(), paths$out, code, args), supervise = TRUE)
}
finish <- function(proc) {
  proc$wait()
  tryCatch(proc$get_result(), error = function(e) {
    structure(class = c("child_died", "condition"), list(
      message = conditionMessage(e), status = proc$get_exit_status(),
      output = substr(tail(proc$read_all_error_lines(), 5), 1, 200)
    ))
  })
}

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
sigint_storm <- function(paths, kinds, signals = 300, seconds = 4) {
  ready <- tempfile("ready")
  done <- tempfile("done")
  proc <- in_fresh_process(paths, function(companion, kinds, seconds, ready, done) {
    sigint_loop(companion, kinds, seconds, ready, done)
  }, list(kinds, seconds, ready, done))
  deadline <- Sys.time() + 30
  while (!file.exists(ready) && proc$is_alive() && Sys.time() < deadline) Sys.sleep(0.01)
  sent <- 0
  stop_at <- Sys.time() + seconds - 1
  while (sent < signals && proc$is_alive() && Sys.time() < stop_at) {
    proc$interrupt()
    sent <- sent + 1
    Sys.sleep(stats::runif(1, 0.001, 0.01))
  }
  file.create(done)
  got <- finish(proc)
  if (inherits(got, "child_died")) got <- list(died = TRUE, status = got$status, output = got$output)
  if (!is.list(got)) got <- list(died = TRUE, status = NA, output = "the process gave no result")
  c(got, sent = sent)
}

sigint_loop <- function(companion, kinds, seconds, ready, done) {
  tally <- c(expected = 0, interrupt = 0, unexpected = 0, events = 0)
  first_unexpected <- NULL
  count <- function(what) tally[[what]] <<- tally[[what]] + 1
  before <- companion$live_objects()
  deadline <- Sys.time() + seconds
  i <- 0
  resuming({
    while (Sys.time() < deadline) {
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
    # Until the parent says it has sent its last signal (it stops a second
    # before the deadline, but a loaded machine may make it late), and a
    # moment more: every signal lands here, not in the R code that returns
    # the result.
    until <- Sys.time() + 60
    while (!file.exists(done) && Sys.time() < until) Sys.sleep(0.05)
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
