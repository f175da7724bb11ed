# Checks every row of the contract in helper-contract.R.

prefix <- "_pelvarinKos_"

# A call of routine `name` that must fail: evaluated once, then over and
# over to see whether R's memory grows per call (memory_growth()). Runs in
# a fresh R process; returns what the first call raised and the growth.
# The expression comes wrapped in a list: callr before 3.6 hands its
# arguments to do.call(), which would evaluate a bare call.
failing_call <- function(name, wrapped, routine_env, cells, heap, growth, load_package) {
  load_package()
  expr <- wrapped[[1]]
  env <- routine_env(name)
  attempt <- function() tryCatch(list(value = eval(expr, env)), error = identity)
  first <- attempt()
  list(
    failed = inherits(first, "error"),
    class = class(first),
    message = if (inherits(first, "error")) conditionMessage(first),
    value = if (!inherits(first, "error")) first$value,
    growth = growth(attempt, cells, heap)
  )
}
environment(failing_call) <- globalenv()

failing <- list()
if (requireNamespace("callr", quietly = TRUE)) {
  heap <- heap_reader()
  for (name in checked_routines()) {
    for (case in Filter(function(case) case$fails, contract[[name]]$cases)) {
      # Its output goes to a file, not a pipe that nobody reads while it
      # runs: R's report of a crash would fill the pipe and wait for ever.
      err <- tempfile("failing-call")
      proc <- callr::r_bg(failing_call, list(name, list(case$expr), routine_env, settled_cells, heap, memory_growth, package_loader()),
        supervise = TRUE, stdout = err, stderr = "2>&1")
      failing[[length(failing) + 1]] <- list(name = name, case = case, proc = proc, output = err)
    }
  }
}

# What a failing call's process gave, or why it gave nothing: a process that
# has not ended by the deadline is stopped, and said so.
call_seconds <- 300
outcome <- function(proc, output) {
  proc$wait(call_seconds * 1000)
  late <- proc$is_alive()
  if (late) proc$kill()
  last_lines <- function() paste(tail(readLines(output, warn = FALSE), 5), collapse = "\n")
  if (late) return(list(died = TRUE, late = TRUE, output = last_lines()))
  tryCatch(proc$get_result(), error = function(e) {
    list(died = TRUE, status = proc$get_exit_status(), output = last_lines())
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

for (name in checked_routines()) {
  test_that(paste0(name, ": each call that must return gives its value"), {
    env <- routine_env(name)
    cases <- Filter(function(case) !case$fails, contract[[name]]$cases)
    expect_gt(length(cases), 0)
    for (case in cases) {
      if (!is.null(case$to_write)) {
        fail(sprintf("contract$%s in tests/testthat/helper-contract.R: replace to_write() with %s", name, case$to_write))
        next
      }
      label <- paste(deparse(case$expr), collapse = " ")
      got <- case_outcome(name, case, env, call_watching)
      if (is.null(case$tolerance)) {
        expect_identical(got$value, got$want, label = label)
      } else {
        expect_equal(got$value, got$want, tolerance = case$tolerance, label = label)
      }
      inputs <- grep("^options\\(|^RNGkind\\(\\)$", got$changed, value = TRUE, invert = TRUE)
      expect(length(inputs) == 0, sprintf(
        "%s changed its %s in place: a routine must not write into its input (copy it, with Rcpp::clone())",
        label, paste(inputs, collapse = ", ")
      ))
      settings <- setdiff(got$changed, inputs)
      expect(length(settings) == 0, sprintf(
        "%s changed %s: a routine must leave R's settings as it found them (set them in its R function, with on.exit() to put them back)",
        label, paste(settings, collapse = " and ")
      ))
    }
  })
  test_that(paste0(name, ": repeating each call that must return holds no memory"), {
    env <- routine_env(name)
    heap <- heap_reader()
    for (case in Filter(function(case) !case$fails && is.null(case$to_write), contract[[name]]$cases)) {
      attempt <- function() eval(case$expr, env)
      # Runs of as many calls as take a quarter of a second, from 12 to 500,
      # timed by the fastest of three calls, which the machine's other work
      # slows the least.
      took <- min(replicate(3, system.time(attempt())[["elapsed"]]))
      calls <- max(12, min(500, floor(0.25 / max(took, 5e-4))))
      growth <- memory_growth(attempt, settled_cells, heap, calls = calls)
      label <- paste(deparse(case$expr), collapse = " ")
      expect(grows_by(growth, rss = TRUE) == "", paste0(label, grows_by(growth, rss = TRUE),
        ": does the routine keep something between calls (a static container that grows)?"))
    }
  })
}

# Each R function of a routine, called with its defaults: a default that
# the routine always rejects (sd = NA for a double) fails, and every such
# function is exported unless its documentation says it is internal.
test_that("each routine's R function takes its own defaults, and is exported", {
  ns <- asNamespace("pelvarinKos")
  exported <- parseNamespaceFile(basename(getNamespaceInfo(ns, "path")), dirname(getNamespaceInfo(ns, "path")))$exports
  docs <- if (pkgload_build()) tools::Rd_db(dir = getNamespaceInfo(ns, "path")) else tools::Rd_db("pelvarinKos")
  internal <- unlist(lapply(docs, function(rd) {
    tags <- vapply(rd, function(x) attr(x, "Rd_tag"), "")
    keywords <- unlist(lapply(rd[tags == "\\keyword"], as.character))
    if ("internal" %in% keywords) unlist(lapply(rd[tags == "\\alias"], as.character))
  }))
  documented <- unlist(lapply(docs, function(rd) {
    tags <- vapply(rd, function(x) attr(x, "Rd_tag"), "")
    unlist(lapply(rd[tags == "\\alias"], as.character))
  }))
  for (name in names(contract)) {
    if (!exists(name, envir = ns, inherits = FALSE) || !is.function(get(name, ns))) next
    f <- get(name, ns)
    if (name %in% documented && !name %in% internal) {
      expect(name %in% exported, sprintf(
        "%s() is documented but not exported: add @export to its roxygen comment in R/%s.R (or @keywords internal), then roxygen2::roxygenise()",
        name, name
      ))
    }
    defaults <- Filter(function(a) !identical(a, quote(expr = )), formals(f))
    if (length(defaults) == 0) next
    # The arguments a returns() case gives it by name or position, less those
    # with defaults.
    calls <- Filter(function(case) !case$fails && is.call(case$expr) && identical(case$expr[[1]], as.name(name)), contract[[name]]$cases)
    if (length(calls) == 0) next
    given <- as.list(match.call(f, calls[[1]]$expr))[-1]
    given <- given[setdiff(names(given), names(defaults))]
    env <- routine_env(name)
    got <- tryCatch(list(value = do.call(f, lapply(given, eval, env))), error = identity)
    expect(!inherits(got, "error"), sprintf(
      "%s() with its defaults (%s) fails: %s", name,
      paste(sprintf("%s = %s", names(defaults), vapply(defaults, function(d) paste(deparse(d), collapse = ""), "")), collapse = ", "),
      if (inherits(got, "error")) conditionMessage(got) else ""
    ))
  }
})

for (call in failing) {
  label <- paste(deparse(call$case$expr), collapse = " ")
  test_that(paste0(call$name, ": ", label, " fails with an R error, and repeating it holds no memory"), {
    got <- outcome(call$proc, call$output)
    expect(!isTRUE(got$late), sprintf("%s did not return within %d s: %s", label, call_seconds, got$output))
    skip_if(isTRUE(got$late))
    expect(!isTRUE(got$died), sprintf(
      "R died running %s (exit status %s): %s\n%s", label, got$status, got$output, died_because(got$status, got$output)
    ))
    skip_if(isTRUE(got$died))
    expect(got$failed, sprintf("%s returned %s instead of failing", label, deparse(got$value)))
    skip_if(!got$failed)
    expect(call$case$class %in% got$class, sprintf(
      "%s raised an error of class %s, not %s%s", label,
      paste(got$class, collapse = "/"), call$case$class, wrong_class_hint(got$class, call$case$class)
    ))
    expect(nzchar(got$message), sprintf("%s raised an error with an empty message", label))
    if (!is.null(call$case$message)) expect_match(got$message, call$case$message)
    expect(grows_by(got$growth, rss = TRUE) == "", paste0(label, grows_by(got$growth, rss = TRUE)))
  })
}
