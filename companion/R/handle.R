# The loaded companion module, as a small handle.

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
  # Every Rcpp the package takes (1.0.7 on) registers these entry points; a
  # double that cannot be put in place is an error, not a quiet count of 0.
  if (doubles) {
    for (entry in c("Rcpp_precious_preserve", "Rcpp_precious_remove", "demangle",
      "rcpp_get_stack_trace", "dataptr")) {
      call("doubles_install", entry)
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
