# Building and loading the companion module, and the table of failure kinds.
# Shared by the companion's test suite and the memory-tool runs, so that each
# drives the very same routines with the same expectations.

repo_root <- function() {
  root <- Sys.getenv("PELVARIN_ROOT")
  if (!nzchar(root)) stop("PELVARIN_ROOT is not set")
  normalizePath(root, mustWork = TRUE)
}

# shlib(): R CMD SHLIB in a folder, shared with the package's own tests.
sys.source(file.path(repo_root(), "tests", "testthat", "helper-native.R"), envir = environment())

# Builds the companion module and the RNG-scope double into `out` and returns
# their paths.
build_companion <- function(out = tempfile("companion")) {
  root <- repo_root()
  dir.create(file.path(out, "faults"), recursive = TRUE, showWarnings = FALSE)
  dir.create(file.path(out, "double"), showWarnings = FALSE)
  file.copy(list.files(file.path(root, "companion", "src"), full.names = TRUE),
    file.path(out, "faults"),
    overwrite = TRUE
  )
  file.copy(file.path(root, "src", "routines"), file.path(out, "faults"),
    recursive = TRUE, overwrite = TRUE
  )
  file.copy(file.path(root, "tests", "testthat", "fixtures", "rng_double.c"),
    file.path(out, "double"),
    overwrite = TRUE
  )
  env <- c(
    paste0("PELVARIN_SRC=", file.path(root, "src")),
    paste0("RCPP_INCLUDE=", system.file("include", package = "Rcpp"))
  )
  paths <- companion_paths(out)
  shlib(file.path(out, "faults"), basename(paths$faults),
    c("faults.cpp", "doubles.cpp", "hazards.c"),
    env = env
  )
  shlib(file.path(out, "double"), basename(paths$double), "rng_double.c")
  paths
}

# Where build_companion(out) puts the two libraries.
companion_paths <- function(out) {
  ext <- .Platform$dynlib.ext
  list(
    faults = file.path(out, "faults", paste0("pelvarinKosFaults", ext)),
    double = file.path(out, "double", paste0("rng_double", ext))
  )
}

# The companion built earlier into $PELVARIN_COMPANION, or a fresh build.
companion_module <- function() {
  out <- Sys.getenv("PELVARIN_COMPANION")
  if (nzchar(out)) companion_paths(out) else build_companion()
}

# Loads Rcpp (whose entry points the bridge fetches), puts the doubles of
# its entry points in place, then loads the companion module. Must run before
# any module's first call, the package's included. Returns a small handle:
# call(routine, ...); rng_events(), the RNG-scope log since the last look;
# exception_active() and uncaught_exceptions(), the C++ runtime's state;
# live_handles(), the Rcpp handles alive in modules; fail(entry, mode), which
# makes a double fail (see companion/src/doubles.cpp).
load_companion <- function(paths) {
  loadNamespace("Rcpp")
  double <- dyn.load(paths$double)
  .Call(getNativeSymbolInfo("rng_double_install", double), 1L)
  faults <- dyn.load(paths$faults)
  symbols <- getDLLRegisteredRoutines(faults)$.Call
  call <- function(routine, ...) .Call(symbols[[routine]]$address, ...)
  call("doubles_install")
  list(
    call = call,
    rng_events = function() .Call(getNativeSymbolInfo("rng_double_events", double)),
    exception_active = function() call("faults_exception_active"),
    uncaught_exceptions = function() call("doubles_uncaught_exceptions"),
    live_handles = function() call("doubles_live_handles"),
    fail = function(entry, mode) call("doubles_fail", entry, mode)
  )
}

cpp_classes <- function(type) c(type, "C++Error", "error", "condition")

# Every way a routine can fail, with what R must see. `fields` says whether
# the condition is the one Rcpp builds for a C++ exception (message, call,
# cppstack).
failure_kinds <- list(
  rcpp_exception = list(
    routine = "faults_rcpp_exception", class = cpp_classes("Rcpp::exception"),
    message = "thrown by Rcpp::stop", fields = TRUE
  ),
  std_exception = list(
    routine = "faults_std_exception", class = cpp_classes("std::runtime_error"),
    message = "thrown as std::runtime_error", fields = TRUE
  ),
  eval_error = list(
    routine = "faults_eval_error", class = cpp_classes("Rcpp::eval_error"),
    message = "Evaluation error: thrown as Rcpp::eval_error.", fields = TRUE
  ),
  unknown = list(
    routine = "faults_unknown", class = c("simpleError", "error", "condition"),
    message = "c++ exception (unknown reason)", fields = FALSE
  ),
  interrupt = list(
    routine = "faults_interrupt", class = c("interrupt", "condition"),
    message = NULL, fields = FALSE
  ),
  r_error = list(
    routine = "faults_r_error", class = c("simpleError", "error", "condition"),
    message = "raised by stop() inside an R call from C++", fields = FALSE
  )
)

# Calls a failing routine and returns the first condition it signals (or, if
# it signals none, whatever it returned).
catch_failure <- function(companion, kind) {
  tryCatch(companion$call(kind$routine), condition = identity)
}

# TRUE when the condition is exactly what the table says for this kind.
failure_as_expected <- function(cond, kind) {
  if (!identical(class(cond), kind$class)) return(FALSE)
  if (!identical(conditionMessage(cond), kind$message)) return(FALSE)
  if (kind$fields) {
    identical(names(unclass(cond)), c("message", "call", "cppstack")) &&
      is.null(cond$cppstack) && (is.null(cond$call) || is.call(cond$call))
  } else {
    TRUE
  }
}

greeting <- list(c("foo", "bar"), c(0, 1))
