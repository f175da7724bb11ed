# What R gets for each way a routine can fail (failure_kinds,
# companion/R/kinds.R), and for the normal path, through the companion's
# module (`companion`, loaded by helper-companion.R).

test_that("a routine that returns normally enters and leaves the RNG scope once", {
  companion$rng_events()
  expect_identical(companion$call("faults_greeting"), greeting)
  expect_identical(companion$rng_events(), "EX")
  expect_false(companion$exception_active())
})

for (name in names(failure_kinds)) {
  kind <- failure_kinds[[name]]

  test_that(paste0("failure kind '", name, "' reaches R as it should, cleanly"), {
    companion$rng_events()
    cond <- catch_failure(companion, kind)

    expect_identical(class(cond), kind$class)
    expect_identical(conditionMessage(cond), kind$message)
    if (kind$fields) {
      expect_named(unclass(cond), c("message", "call", "cppstack"))
      expect_null(cond$cppstack)
    }
    expect_identical(conditionCall(cond), kind$call)
    expect_identical(companion$rng_events(), "EX")
    expect_false(companion$exception_active())
    expect_identical(companion$call("faults_greeting"), greeting)
    expect_true(failure_as_expected(cond, kind))
  })
}

test_that("host.exe's table of kinds is this one", {
  made <- tempfile()
  write_host_kinds(made)
  expect(identical(readLines(made), readLines(host_kinds_file())),
    "companion/host-kinds.h is not what failure_kinds makes: run write_host_kinds() and commit it")
})

test_that("an interrupt that R resumes makes the routine return NULL", {
  companion$rng_events()
  got <- withCallingHandlers(
    companion$call("faults_interrupt"),
    interrupt = function(c) invokeRestart("resume")
  )
  expect_null(got)
  expect_identical(companion$rng_events(), "EX")
  expect_false(companion$exception_active())
})

test_that("an R error resumed through the bridge keeps its own condition", {
  cond <- catch_failure(companion, failure_kinds$r_error)
  expect_false(inherits(cond, "C++Error"))
  # stop() reports the closure that made the .Call, as if no C++ were between.
  expect_identical(conditionCall(cond), quote(companion$call(kind$routine)))
})

test_that("a resumed R error carries the call R gave it, as the help page says", {
  # An error of a builtin carries its own call; stop() in a function, that
  # function's call; stop() called from C++ itself, the R function that
  # made the .Call (above). No C++Error fields: the condition is R's own.
  cases <- list(
    list(f = function() sqrt("a"), call = quote(sqrt("a"))),
    list(f = function() inner(), call = quote(inner()))
  )
  inner <- function() stop("from inner()")
  for (case in cases) {
    for (routine in c("faults_eval_rcpp", "faults_eval_raw")) {
      cond <- tryCatch(companion$call(routine, case$f), error = identity)
      expect_identical(conditionCall(cond), case$call, info = routine)
      expect_false(inherits(cond, "C++Error"), info = routine)
      expect_null(cond$cppstack, info = routine)
    }
  }
  expect_false(companion$exception_active())
})

test_that("failures in a row leave nothing behind", {
  for (kind in failure_kinds) catch_failure(companion, kind)
  expect_false(companion$exception_active())
  expect_identical(companion$call("faults_greeting"), greeting)
})

test_that("an exception that cannot be kept becomes the unknown-reason error", {
  skip_if_not(companion$fail_allocation(0), "another operator new is interposed here")
  handles <- companion$live_handles()
  bad_alloc <- modifyList(failure_kinds$std_exception, list(
    class = cpp_classes("std::bad_alloc"), message = "std::bad_alloc"
  ))
  for (name in c("rcpp_exception", "std_exception")) {
    kind <- failure_kinds[[name]]
    # The n-th allocation of the module's code from the call on fails. The
    # routine's own come first, where the compiler puts std::string's code
    # in the module (gcc 16 does in C++20): its std::bad_alloc is a failure
    # like any other. Then the bridge's record, which keeps the exception
    # itself and copies nothing of it: the unknown-reason error. Then
    # nothing fails any more.
    stage <- vapply(1:12, function(n) {
      companion$fail_allocation(n)
      on.exit(companion$fail_allocation(0))
      got <- catch_failure(companion, kind)
      if (failure_as_expected(got, bad_alloc)) "routine" else if
      (failure_as_expected(got, failure_kinds$unknown)) "copy" else if
      (failure_as_expected(got, kind)) "none" else paste(class(got)[1], conditionMessage(got))
    }, "")
    info <- paste(name, ":", paste(stage, collapse = ", "))
    expect_true(all(stage %in% c("routine", "copy", "none")), info = info)
    expect_false(is.unsorted(match(stage, c("routine", "copy", "none"))), info = info)
    expect_gte(sum(stage == "copy"), 1)
    expect_identical(stage[[12]], "none", info = info)
  }
  expect_false(companion$exception_active())
  expect_identical(companion$uncaught_exceptions(), 0L)
  expect_identical(companion$live_handles(), handles)
  expect_identical(companion$call("faults_greeting"), greeting)
})
