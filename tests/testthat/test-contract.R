# Checks every row of the contract in helper-contract.R.

prefix <- "_pelvarinKos_"

# A call of routine `name` that must fail: evaluated once, then over and
# over to see whether R's memory grows per call (memory_growth()). Runs in
# a fresh R process; returns what the first call raised and the growth.
failing_call <- function(name, expr, routine_env, cells, growth, load_package) {
  load_package()
  env <- routine_env(name)
  attempt <- function() tryCatch(list(value = eval(expr, env)), error = identity)
  first <- attempt()
  list(
    failed = inherits(first, "error"),
    class = class(first),
    message = if (inherits(first, "error")) conditionMessage(first),
    value = if (!inherits(first, "error")) first$value,
    growth = growth(attempt, cells)
  )
}
environment(failing_call) <- globalenv()

failing <- list()
if (requireNamespace("callr", quietly = TRUE)) {
  for (name in names(contract)) {
    for (case in Filter(function(case) case$fails, contract[[name]]$cases)) {
      proc <- callr::r_bg(failing_call, list(name, case$expr, routine_env, settled_cells, memory_growth, package_loader()), supervise = TRUE)
      failing[[length(failing) + 1]] <- list(name = name, case = case, proc = proc)
    }
  }
}

# What a failing call's process gave, or why it gave nothing.
outcome <- function(proc) {
  proc$wait()
  tryCatch(proc$get_result(), error = function(e) {
    list(died = TRUE, status = proc$get_exit_status(),
      output = paste(tail(proc$read_all_error_lines(), 5), collapse = "\n"))
  })
}

test_that("every registered routine has a row in the contract, and every row a routine", {
  registered <- names(getDLLRegisteredRoutines(module_dll())$.Call)
  rows <- sprintf("%s%s", prefix, names(contract))
  expect(all(registered %in% rows), paste(
    "registered routines without a row in tests/testthat/helper-contract.R:",
    paste(setdiff(registered, rows), collapse = ", ")
  ))
  expect(all(rows %in% registered), paste(
    "rows of tests/testthat/helper-contract.R without a registered routine:",
    paste(setdiff(rows, registered), collapse = ", ")
  ))
})

for (name in names(contract)) {
  test_that(paste0(name, ": each call that must return gives its value"), {
    env <- routine_env(name)
    cases <- Filter(function(case) !case$fails, contract[[name]]$cases)
    expect_gt(length(cases), 0)
    for (case in cases) {
      if (!is.null(case$to_write)) {
        fail(sprintf("contract$%s in tests/testthat/helper-contract.R: replace to_write() with %s", name, case$to_write))
        next
      }
      expect_identical(eval(case$expr, env), eval(case$value, env), label = deparse(case$expr))
    }
  })
}

for (call in failing) {
  label <- paste(deparse(call$case$expr), collapse = " ")
  test_that(paste0(call$name, ": ", label, " fails with an R error, and repeating it holds no memory"), {
    got <- outcome(call$proc)
    expect(!isTRUE(got$died), sprintf(
      "R died running %s (exit status %s): %s\nIs the routine's bridge one call of guarded_call()?",
      label, got$status, got$output
    ))
    skip_if(isTRUE(got$died))
    expect(got$failed, sprintf("%s returned %s instead of failing", label, deparse(got$value)))
    skip_if(!got$failed)
    expect(call$case$class %in% got$class, sprintf(
      "%s raised an error of class %s, not %s", label,
      paste(got$class, collapse = "/"), call$case$class
    ))
    expect(nzchar(got$message), sprintf("%s raised an error with an empty message", label))
    if (!is.null(call$case$message)) expect_match(got$message, call$case$message)
    expect(grows_by(got$growth, rss = TRUE) == "", paste0(label, grows_by(got$growth, rss = TRUE)))
  })
}
