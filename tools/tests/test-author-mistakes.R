# An author's mistakes, each made alone on a fresh copy of the tree with one
# routine added by tools/routine: the package's own tests (the contract, its
# memory gates, the defaults and exports check) must turn red with a message
# that names the fix; and what is no mistake (an R function's own stop(),
# Rcpp calling as.list() for a list parameter, the cases of an internal R
# function) must stay green.

# Each case: the routine's signature and body (NAME stands for its name),
# its R function if not the one tools/routine writes, its contract row's
# cases, the package's test files to run (`tests`, a filter; the contract's
# if not given), and what the tests must say: NA for green, else a pattern
# of the failure's message.
mistakes <- list(
  writes_into_its_input = list(
    signature = "double NAME(const Rcpp::NumericVector& x)",
    body = "const_cast<Rcpp::NumericVector&>(x)[0] = NA_REAL;\n  return 1;",
    cases = "returns(routine(c(NaN, 1)), 1)",
    red = "changed its argument 1 in place: a routine must not write into its input"
  ),
  writes_into_the_callers_list = list(
    signature = "Rcpp::List NAME(const Rcpp::List& x)",
    body = "Rcpp::List out(x);\n  out[0] = 10;\n  return out;",
    cases = "returns(routine(list(1, 2)), list(10, 2))",
    red = "changed its argument 1 in place"
  ),
  writes_into_its_input_after_a_seed = list(
    signature = "double NAME(const Rcpp::NumericVector& x)",
    body = "const_cast<Rcpp::NumericVector&>(x)[0] = NA_REAL;\n  return 1;",
    cases = "returns({ set.seed(7); routine(c(NaN, 1)) }, 1)",
    red = "changed its argument 1 in place: a routine must not write into its input"
  ),
  sets_an_option = list(
    signature = "double NAME(double x)",
    body = "Rcpp::Function options(\"options\");\n  options(Rcpp::Named(\"digits\") = 3);\n  return x;",
    cases = "returns(routine(2), 2)",
    red = "changed options\\(digits\\): a routine must leave R's settings as it found them"
  ),
  changes_the_rng_kind = list(
    signature = "double NAME(double x)",
    body = "Rcpp::Function kind(\"RNGkind\");\n  kind(\"Marsaglia-Multicarry\");\n  return x;",
    cases = "returns(routine(2), 2)",
    red = "changed RNGkind\\(\\): a routine must leave R's settings"
  ),
  keeps_a_growing_static = list(
    signature = "double NAME(double x)",
    body = "static std::vector<double> kept;\n  kept.insert(kept.end(), 20000, x);\n  return x;",
    cases = "returns(routine(2), 2)",
    red = "calls grew malloc'd memory by .* does the routine keep something between calls"
  ),
  leaks_64_bytes_a_call = list(
    signature = "double NAME(double x)",
    body = "static double* volatile last;\n  last = new double[8];\n  last[0] = x;\n  return x;",
    cases = "returns(routine(2), 2)",
    red = "calls grew malloc'd memory by .* does the routine keep something between calls"
  ),
  a_default_it_rejects = list(
    signature = "double NAME(double x, double sd)",
    body = "if (ISNAN(sd)) Rcpp::stop(\"`sd` must be a number\");\n  return x * sd;",
    r_function = "NAME <- function(x, sd = NA) .Call(`BRIDGE_PREFIXNAME`, x, sd)",
    cases = c("returns(NAME(2, 3), 6)", "returns(routine(2, 3), 6)"),
    red = "NAME\\(\\) with its defaults \\(sd = NA\\) fails"
  ),
  not_exported = list(
    signature = "double NAME(double x)",
    body = "return x;",
    unexport = TRUE,
    cases = "returns(routine(2), 2)",
    red = "is documented but not exported: add @export"
  ),
  raises_with_rf_error = list(
    signature = "double NAME(double x)",
    body = "if (x < 0) Rf_error(\"negative\");\n  return x;",
    cases = c("returns(routine(2), 2)", "fails(routine(-1), \"Rcpp::exception\")"),
    red = "use Rcpp::stop\\(\\): an R error from a routine's own code skips its destructors"
  ),
  calls_exit = list(
    signature = "double NAME(double x)",
    body = "if (x < 0) std::exit(1);\n  return x;",
    cases = c("returns(routine(2), 2)", "fails(routine(-1), \"error\")"),
    red = "the routine called exit\\(1\\), which ends R's session"
  ),
  calls_abort = list(
    signature = "double NAME(double x)",
    body = "if (x < 0) std::abort();\n  return x;",
    cases = c("returns(routine(2), 2)", "fails(routine(-1), \"error\")"),
    red = "the routine called abort\\(\\)"
  ),
  # A case that crashes R or never returns ends its own process, not the
  # tests, which go on and name it (the tests stop a process after 30 s
  # here, BRIDGE_CASE_SECONDS).
  crashes_on_a_call_that_returns = list(
    signature = "double NAME(const Rcpp::NumericVector& x)",
    body = "if (x.size() > 1) {\n    volatile double* nowhere = nullptr;\n    return *nowhere;\n  }\n  return x[0];",
    cases = c("returns(routine(1), 1)", "returns(routine(c(1, 2)), 1)"),
    red = "NAME: routine\\(c\\(1, 2\\)\\) crashed with SIGSEGV"
  ),
  never_returns = list(
    signature = "double NAME(double x)",
    body = "volatile double sum = 0;\n  while (x > 1) sum = sum + x;\n  return x;",
    cases = c("returns(routine(1), 1)", "returns(routine(2), 2)"),
    red = "NAME: routine\\(2\\) did not return within 30 s"
  ),
  leaves_its_result_unprotected = list(
    signature = "Rcpp::NumericVector NAME(const Rcpp::NumericVector& x)",
    body = "SEXP out = Rf_allocVector(REALSXP, x.size());\n  Rcpp::List parts(x.size());\n  for (R_xlen_t i = 0; i < x.size(); ++i) REAL(out)[i] = x[i] * 2;\n  return Rcpp::NumericVector(out);",
    cases = "returns(routine(c(1, 2, 3)), c(2, 4, 6))",
    red = "under gctorture\\(\\).*(PROTECT|collected while)"
  ),
  keeps_an_object_per_failed_call = list(
    signature = "double NAME(double x)",
    body = "R_PreserveObject(Rf_allocVector(REALSXP, 10));\n  if (x < 0) Rcpp::stop(\"negative\");\n  return x;",
    cases = c("returns(routine(2), 2)", "fails(routine(-1), \"Rcpp::exception\")"),
    red = "calls left R with \\+[0-9]+ more cells in use"
  ),
  # No mistakes: R's own fixed cost of an error, once, whatever the count.
  its_r_function_stops = list(
    signature = "double NAME(double x)",
    body = "return x;",
    r_function = "NAME <- function(x) {\n  if (!is.numeric(x)) stop(\"`x` must be a number\", call. = FALSE)\n  .Call(`BRIDGE_PREFIXNAME`, x)\n}",
    cases = c("returns(NAME(2), 2)", "fails(NAME(\"a\"), \"error\", \"must be a number\")"),
    red = NA
  ),
  # An internal R function, not exported: its cases, in the fresh processes
  # too (the failing calls, the sweep, the RNG double's), see it as they see
  # it under testthat.
  its_r_function_is_internal = list(
    signature = "double NAME(double x)",
    body = "if (x < 0) Rcpp::stop(\"negative\");\n  return x;",
    internal = TRUE,
    tests = "contract|hostile|rng-scope",
    cases = c("returns(NAME(2), 2)", "fails(NAME(-1), \"Rcpp::exception\", \"negative\")"),
    red = NA
  ),
  rcpp_calls_as_list = list(
    signature = "int NAME(const Rcpp::List& x)",
    body = "return x.size();",
    cases = c("returns(routine(list(1, 2)), 2L)", "fails(routine(quote(x)), \"error\")"),
    red = NA
  )
)
# The bridges' prefix, in the R functions' .Call()s.
mistakes <- rapply(mistakes, function(s) gsub("BRIDGE_PREFIX", bridge_prefix, s, fixed = TRUE),
  classes = "character", how = "replace")

# Makes the mistake on a fresh copy, installs it, runs its tests in a fresh
# process: returns the failures' messages, or what stopped it.
run_mistake <- function(mistake, name, root, jobs, package) {
  tree <- copy_tree(root, tempfile("mistake"))
  lib <- tempfile("mistake-lib")
  dir.create(lib)
  fill <- function(text) gsub("NAME", name, text, fixed = TRUE)
  added <- system2("bash", c(file.path(tree, "tools", "routine"), "add", shQuote(fill(mistake$signature))),
    stdout = TRUE, stderr = TRUE)
  if (!is.null(attr(added, "status"))) return(list(setup = paste(added, collapse = "\n")))
  source_file <- file.path(tree, "src", "routines", paste0(name, ".cpp"))
  writeLines(c('#include "routines.h"', "", "#include <cstdlib>", "#include <vector>", "",
    paste(fill(mistake$signature), "{"), paste0("  ", fill(mistake$body)), "}"), source_file)
  r_file <- file.path(tree, "R", paste0(name, ".R"))
  r <- readLines(r_file)
  if (!is.null(mistake[["r_function"]])) {
    at <- grep(paste0("^", name, " <- function"), r)
    r <- c(r[seq_len(at - 1)], strsplit(fill(mistake[["r_function"]]), "\n")[[1]])
  }
  if (isTRUE(mistake$unexport)) r <- r[r != "#' @export"]
  if (isTRUE(mistake$internal)) r[r == "#' @export"] <- "#' @keywords internal"
  writeLines(r, r_file)
  system(paste("cd", shQuote(tree), "&& Rscript -e 'roxygen2::roxygenise()' >/dev/null 2>&1"))
  contract <- file.path(tree, "tests", "testthat", "helper-contract.R")
  text <- readLines(contract)
  placeholder <- grep(sprintf('to_write("the calls of %s()', name), text, fixed = TRUE)
  text[placeholder] <- paste0("  ", paste(fill(mistake$cases), collapse = ",\n  "))
  writeLines(text, contract)
  installed <- system2(file.path(R.home("bin"), "R"), c("CMD", "INSTALL", "-l", shQuote(lib), shQuote(tree)),
    stdout = TRUE, stderr = TRUE, env = paste0("MAKEFLAGS=", jobs))
  if (!is.null(attr(installed, "status"))) return(list(setup = paste(tail(installed, 10), collapse = "\n")))
  # The tests of the one routine the mistake is in: the contract's, or the
  # files the case names.
  callr::r(function(dir, name, tests, package) {
    Sys.setenv(BRIDGE_ROUTINES = name, BRIDGE_CASE_SECONDS = 30)
    library(package, character.only = TRUE)
    results <- testthat::test_dir(dir, package = package, load_package = "installed",
      filter = tests, reporter = "silent", stop_on_failure = FALSE)
    messages <- unlist(lapply(results, function(r) {
      lapply(Filter(function(e) inherits(e, c("expectation_failure", "expectation_error")), r$results), conditionMessage)
    }))
    list(failures = messages)
  }, list(file.path(tree, "tests", "testthat"), name, if (is.null(mistake$tests)) "contract" else mistake$tests, package),
    libpath = c(lib, .libPaths()))
}
# Handed to fresh processes, with copy_tree(), which it calls.
environment(run_mistake) <- globalenv()

test_that("each of an author's mistakes turns the tests red, naming its fix; no mistake stays green", {
  root <- repo_root()
  names <- vapply(names(mistakes), function(m) fresh_name(root, substr(gsub("_", "", m), 1, 10)), "")
  copy <- copy_tree
  environment(copy) <- globalenv()
  # The installs run side by side: the cores are shared out among them,
  # twice over, since each install spends some of its time not compiling.
  jobs <- sprintf("-j%d", ceiling(2 * parallel::detectCores() / length(mistakes)))
  procs <- lapply(names(mistakes), function(m) {
    callr::r_bg(function(mistake, name, root, jobs, run, copy_tree, package) {
      environment(run) <- environment()
      run(mistake, name, root, jobs, package)
    }, list(mistakes[[m]], names[[m]], root, jobs, run_mistake, copy, package), supervise = TRUE)
  })
  names(procs) <- names(mistakes)
  for (m in names(mistakes)) {
    procs[[m]]$wait()
    got <- tryCatch(procs[[m]]$get_result(), error = function(e) list(setup = conditionMessage(e)))
    red <- gsub("NAME", names[[m]], mistakes[[m]]$red, fixed = TRUE)
    expect(is.null(got$setup), paste0(m, ": could not make the mistake: ", got$setup))
    if (!is.null(got$setup)) next
    if (is.na(red)) {
      expect(length(got$failures) == 0, paste0(m, " is no mistake, but the tests said:\n", paste(got$failures, collapse = "\n")))
    } else {
      expect(any(grepl(red, got$failures)), paste0(m, ": no failure says /", red, "/; they said:\n",
        paste(head(got$failures, 5), collapse = "\n")))
    }
  }
})
