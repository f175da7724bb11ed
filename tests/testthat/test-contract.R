# Checks every row of the contract in helper-contract.R.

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

# Each failing call in a process of its own, and each routine's returns()
# cases in one (returning_result()), all started now, to run side by side.
failing <- list()
if (requireNamespace("callr", quietly = TRUE)) {
  heap <- heap_reader()
  for (name in checked_routines()) {
    start_returning(name)
    for (case in Filter(function(case) case$fails, contract[[name]]$cases)) {
      run <- start_fresh(failing_call, list(name, list(case$expr), routine_env, settled_cells, heap, memory_growth, package_loader()))
      failing[[length(failing) + 1]] <- list(name = name, case = case, run = run)
    }
  }
}

test_that("every registered routine has a row in the contract, and every row a routine", {
  registered <- names(getDLLRegisteredRoutines(module_dll())$.Call)
  rows <- bridge_name(names(contract))
  expect(all(registered %in% rows), paste(
    "registered routines without a row in tests/testthat/helper-contract.R:",
    paste(setdiff(registered, rows), collapse = ", ")
  ))
  expect(all(rows %in% registered), paste(
    "rows of tests/testthat/helper-contract.R without a registered routine:",
    paste(setdiff(rows, registered), collapse = ", ")
  ))
})

# The returns() cases of a routine that did not all come back: the case
# that was running when its process died or was stopped, and how.
returning_died <- function(name, got) {
  started <- regmatches(got$lines, regexpr("(?<=^starting case )[0-9]+$", got$lines, perl = TRUE))
  cases <- Filter(function(case) !case$fails && is.null(case$to_write), contract[[name]]$cases)
  case <- if (length(started)) cases[[as.integer(tail(started, 1))]]
  sprintf("%s: %s %s", name, if (is.null(case)) "its returns() cases" else paste(deparse(case$expr), collapse = " "), died_how(got))
}

for (name in checked_routines()) {
  test_that(paste0(name, ": each call that must return gives its value"), {
    cases <- Filter(function(case) !case$fails, contract[[name]]$cases)
    expect_gt(length(cases), 0)
    for (case in Filter(function(case) !is.null(case$to_write), cases)) {
      fail(sprintf("contract$%s in tests/testthat/helper-contract.R: replace to_write() with %s", name, case$to_write))
    }
    results <- returning_result(name)
    expect(!isTRUE(results$died), returning_died(name, results))
    skip_if(isTRUE(results$died))
    cases <- Filter(function(case) is.null(case$to_write), cases)
    for (i in seq_along(cases)) {
      case <- cases[[i]]
      got <- results[[i]]
      label <- paste(deparse(case$expr), collapse = " ")
      if (is.null(case$tolerance)) {
        expect_identical(got$value, got$want, label = label)
      } else {
        expect_equal(got$value, got$want, tolerance = case$tolerance, label = label)
      }
      torture <- got$tortured
      same <- is.null(torture$error) && gives_value(case, torture$value, torture$want)
      expect(same, sprintf(
        "%s gave %s under gctorture(), where R collects at every allocation: an object the routine made was collected while it used it (PROTECT() it, or build it as an Rcpp handle)",
        label, if (!is.null(torture$error)) paste("the error", sQuote(torture$error, FALSE)) else "another value"
      ))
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
    results <- returning_result(name)
    skip_if(isTRUE(results$died), "its process died: see the test of its values")
    cases <- Filter(function(case) !case$fails && is.null(case$to_write), contract[[name]]$cases)
    for (i in seq_along(cases)) {
      label <- paste(deparse(cases[[i]]$expr), collapse = " ")
      growth <- results[[i]]$growth
      expect(grows_by(growth, rss = TRUE) == "", paste0(label, grows_by(growth, rss = TRUE),
        ": does the routine keep something between calls (a static container that grows)?"))
    }
  })
}

# Each R function of a routine, called with its defaults: a default that
# the routine always rejects (sd = NA for a double) fails, and every such
# function is exported unless its documentation says it is internal.
test_that("each routine's R function takes its own defaults, and is exported", {
  ns <- asNamespace(package)
  exported <- parseNamespaceFile(basename(getNamespaceInfo(ns, "path")), dirname(getNamespaceInfo(ns, "path")))$exports
  docs <- if (pkgload_build()) tools::Rd_db(dir = getNamespaceInfo(ns, "path")) else tools::Rd_db(package)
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
    got <- fresh_result(call$run, process_seconds)
    expect(!isTRUE(got$died), sprintf("%s: %s %s", call$name, label, died_how(got)))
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
