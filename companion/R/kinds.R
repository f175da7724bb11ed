# The ways a routine can fail, what R must see of each, and how to tell.

cpp_classes <- function(type) c(type, "C++Error", "error", "condition")
r_error_classes <- c("simpleError", "error", "condition")
# What stop() says of an exception the bridge cannot read.
unknown_reason <- "c++ exception (unknown reason)"

# Every way a routine can fail, with what R must see. `fields` says whether
# the condition is the one Rcpp builds for a C++ exception (message, call,
# cppstack). `call` is the condition's call when caught by catch_failure():
# for the C++ kinds Rcpp takes the last of sys.calls() evaluated from compiled
# code, which sees no R function's frame and so is NULL (R 4.2, Rcpp 1.0.10);
# stop() of clause 5's try-error, and a resumed R error, report the R
# function that made the .Call.
# `reaches` says what R gets: Rcpp's condition for a C++ exception, stop() of
# a try-error, an interrupt, or the held R jump, resumed. The Windows run's
# host.exe checks the same kinds, from companion/host-kinds.h, which
# write_host_kinds() writes from this table.
failure_kinds <- list(
  rcpp_exception = list(
    routine = "faults_rcpp_exception", class = cpp_classes("Rcpp::exception"),
    message = "thrown by Rcpp::stop", fields = TRUE, call = NULL, reaches = "condition"
  ),
  std_exception = list(
    routine = "faults_std_exception", class = cpp_classes("std::runtime_error"),
    message = "thrown as std::runtime_error", fields = TRUE, call = NULL, reaches = "condition"
  ),
  eval_error = list(
    routine = "faults_eval_error", class = cpp_classes("Rcpp::eval_error"),
    message = "Evaluation error: thrown as Rcpp::eval_error.", fields = TRUE,
    call = NULL, reaches = "condition"
  ),
  unknown = list(
    routine = "faults_unknown", class = r_error_classes,
    message = unknown_reason, fields = FALSE,
    call = quote(companion$call(kind$routine)), reaches = "try_error"
  ),
  interrupt = list(
    routine = "faults_interrupt", class = c("interrupt", "condition"),
    message = NULL, fields = FALSE, call = NULL, reaches = "interrupt"
  ),
  r_error = list(
    routine = "faults_r_error", class = r_error_classes,
    message = "raised by stop() inside an R call from C++", fields = FALSE,
    call = quote(companion$call(kind$routine)), reaches = "resumed"
  ),
  # Exception types that break their contract: a what() that gives no text,
  # and a destructor that throws.
  null_what = list(
    routine = "faults_null_what", class = cpp_classes("faults::null_what_error"),
    message = "", fields = TRUE, call = NULL, reaches = "condition"
  ),
  throwing_destructor = list(
    routine = "faults_throwing_destructor", class = r_error_classes,
    message = unknown_reason, fields = FALSE,
    call = quote(companion$call(kind$routine)), reaches = "try_error"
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

# The rows of the table of kinds in tools/win32/double/host.c, as C, made
# from failure_kinds: companion/host-kinds.h, which test-outcomes.R holds to
# this table (write_host_kinds() writes it again). An interrupt is checked
# twice there, raised and resumed.
host_kinds_file <- function() file.path(repo_root(), "companion", "host-kinds.h")
write_host_kinds <- function(path = host_kinds_file()) {
  writeLines(c(
    "/* The companion's failure kinds, for host.exe (tools/win32/double/host.c):",
    " * made by write_host_kinds() from failure_kinds (companion/R/kinds.R). */",
    host_kind_rows()
  ), path)
}
host_kind_rows <- function() {
  outcome <- c(condition = "CPP_CONDITION", try_error = "TRY_ERROR", interrupt = "INTERRUPT", resumed = "RESUMED_ERROR")
  c_string <- function(x) if (is.null(x)) "NULL" else sprintf('"%s"', gsub('(["\\\\])', "\\\\\\1", x))
  rows <- character()
  for (name in names(failure_kinds)) {
    k <- failure_kinds[[name]]
    classes <- if (k$reaches == "interrupt") NULL else paste(k$class, collapse = " ")
    row <- function(label, what) {
      sprintf("    {%s, %s, %s, %s, %s},", c_string(label), c_string(k$routine), what, c_string(classes), c_string(k$message))
    }
    rows <- c(rows, row(name, outcome[[k$reaches]]))
    if (k$reaches == "interrupt") rows <- c(rows, row(paste0(name, ", resumed"), "RESUMED_INTERRUPT"))
  }
  rows
}
