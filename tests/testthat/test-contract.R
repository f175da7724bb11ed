# Checks every row of the contract in helper-contract.R.

prefix <- "_pelvarinKos_"

# A call of routine `name` that must fail: evaluated once, then `repeats`
# times more. Runs in a fresh R process; returns what the first call raised
# and how much R's memory grew over the repeats.
failing_call <- function(name, expr, repeats, routine_env, cells, load_package) {
  load_package()
  env <- routine_env(name)
  attempt <- function() tryCatch(list(value = eval(expr, env)), error = identity)
  rss <- function() {
    statm <- "/proc/self/statm"
    if (file.exists(statm)) scan(statm, quiet = TRUE)[[2]] * 4096 else NA
  }
  first <- attempt()
  for (i in seq_len(100)) attempt()
  before <- c(cells(), rss())
  for (i in seq_len(repeats)) attempt()
  after <- c(cells(), rss())
  list(
    failed = inherits(first, "error"),
    class = class(first),
    message = if (inherits(first, "error")) conditionMessage(first),
    value = if (!inherits(first, "error")) first$value,
    cells = after[[1]] - before[[1]],
    rss = after[[2]] - before[[2]]
  )
}
environment(failing_call) <- globalenv()

repeats <- 1000
failing <- list()
if (requireNamespace("callr", quietly = TRUE)) {
  for (name in names(contract)) {
    for (case in Filter(function(case) case$fails, contract[[name]]$cases)) {
      proc <- callr::r_bg(failing_call, list(name, case$expr, repeats, routine_env, settled_cells, package_loader()), supervise = TRUE)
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
    expect(got$cells < repeats / 4, sprintf(
      "%d more calls of %s left R with %+.0f more cells in use", repeats, label, got$cells
    ))
    if (!is.na(got$rss)) {
      expect(got$rss < 32 * 2^20, sprintf(
        "%d more calls of %s grew the process by %.1f MB", repeats, label, got$rss / 2^20
      ))
    }
  })
}
