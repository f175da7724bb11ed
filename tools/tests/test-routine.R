# tools/routine on a copy of the tree: what add writes builds, registers and
# fails until it is written; remove leaves the tree as it was, byte for byte;
# what the bridge cannot take is refused before any file changes.

routine_tool <- function(tree, ...) {
  out <- suppressWarnings(system2("bash", c(file.path(tree, "tools", "routine"), shQuote(c(...))),
    stdout = TRUE, stderr = TRUE))
  list(status = if (is.null(attr(out, "status"))) 0L else attr(out, "status"), output = out)
}

# Three shapes of routine, under names the tree does not use yet: an author
# may have added a column_stats() by README's own command.
root <- repo_root()
routine_names <- vapply(c(stats = "column_stats", shout = "shout", ticks = "ticks"), fresh_name, "", root = root)
shapes <- c(
  sprintf("Rcpp::List %s(const Rcpp::NumericVector& x, bool na_rm)", routine_names[["stats"]]),
  sprintf("std::string %s(const std::string& words)", routine_names[["shout"]]),
  sprintf("int %s()", routine_names[["ticks"]])
)

test_that("tools/routine add writes a routine that builds and fails until written, and remove takes it out", {
  tree <- copy_tree(repo_root())
  on.exit(unlink(tree, recursive = TRUE))
  before <- tree_files(tree)
  for (s in shapes) {
    got <- routine_tool(tree, "add", s)
    expect(got$status == 0, paste(got$output, collapse = "\n"))
  }
  check <- system2("bash", file.path(tree, "tools", "check-tree"), stdout = TRUE, stderr = TRUE)
  expect(is.null(attr(check, "status")), paste(check, collapse = "\n"))

  lib <- tempfile("lib")
  dir.create(lib)
  install <- system2(file.path(R.home("bin"), "R"), c("CMD", "INSTALL", "-l", shQuote(lib), shQuote(tree)),
    stdout = TRUE, stderr = TRUE)
  expect(is.null(attr(install, "status")), paste(tail(install, 20), collapse = "\n"))
  got <- callr::r(function(lib, routine_names, package) {
    library(package, lib.loc = lib, character.only = TRUE)
    list(
      registered = sort(names(getDLLRegisteredRoutines(getNamespaceInfo(package, "DLLs")[[package]])$.Call)),
      stats = tryCatch(get(routine_names[["stats"]], mode = "function")(c(1, 2), TRUE), error = conditionMessage),
      ticks = tryCatch(get(routine_names[["ticks"]], mode = "function")(), error = conditionMessage)
    )
  }, list(lib, routine_names, package))
  expect_true(all(bridge_name(routine_names) %in% got$registered))
  expect_identical(got$stats, sprintf("%1$s() is not written yet: write its body in src/routines/%1$s.cpp", routine_names[["stats"]]))
  expect_true(startsWith(got$ticks, paste0(routine_names[["ticks"]], "() is not written yet")))
  contract <- readLines(file.path(tree, "tests", "testthat", "helper-contract.R"))
  expect_true(any(grepl(sprintf('to_write("the calls of %s()', routine_names[["shout"]]), contract, fixed = TRUE)))

  for (name in routine_names[c("shout", "ticks", "stats")]) {
    got <- routine_tool(tree, "remove", name)
    expect(got$status == 0, paste(got$output, collapse = "\n"))
  }
  unlink(list.files(file.path(tree, "src"), "\\.(o|so)$|^build-stamp$", recursive = TRUE, full.names = TRUE))
  expect_identical(tree_files(tree), before)
})

test_that("tools/routine refuses what the bridge or R cannot take, and changes nothing", {
  tree <- copy_tree(repo_root())
  on.exit(unlink(tree, recursive = TRUE))
  refusals <- list(
    # Asked of the bridge, through the compiler: its own words.
    "double f(Rcpp::NumericVector x)" = "take an Rcpp handle or Rcpp::String parameter by const&",
    "double f(const Rcpp::List x)" = "take an Rcpp handle or Rcpp::String parameter by const&",
    "double f(Rcpp::DoubleVector x)" = "take an Rcpp handle or Rcpp::String parameter by const&",
    "double f(const std::vector<Rcpp::NumericVector>& x)" = "take const Rcpp::List& and convert each element",
    "double f(const no_such_type& x)" = "the compiler refuses",
    "int if(int x)" = "reserved word",
    "double f(double& x)" = "take it by value or by const&",
    "double f(double x = 1)" = "no default",
    "not a signature" = "is not a C++ function signature",
    "double f(Rcpp::String s)" = "take an Rcpp handle or Rcpp::String parameter by const&",
    # A name C cannot take, whole: never cut to what follows the dot.
    "double col.mean(const Rcpp::NumericVector& x)" = "has a dot, which no C name takes: write col_mean",
    "Rcpp::NumericVector roll.sum(const Rcpp::NumericVector& x)" = "write roll_sum",
    # Names that would mask R's own functions.
    "double c(double x)" = "would mask c() of R's base package",
    "double t(double x)" = "would mask t() of R's base package",
    "double sum(double x)" = "would mask sum() of R's base package",
    "double sd(double x)" = "would mask sd() of R's stats package"
  )
  refusals[[sprintf("double %s()", routine_names[["ticks"]])]] <- "is in use already"
  # A routine of the test's own, so that the name is in use in any tree.
  expect_identical(routine_tool(tree, "add", sprintf("int %s()", routine_names[["ticks"]]))$status, 0L)
  before <- tree_files(tree)
  for (s in names(refusals)) {
    got <- routine_tool(tree, "add", s)
    expect_identical(got$status, 2L, label = s)
    expect_match(paste(got$output, collapse = "\n"), refusals[[s]], fixed = TRUE, label = s)
  }
  expect_identical(tree_files(tree), before)
})

# A change that cannot be written whole is not written at all: a file that
# cannot be staged, or one that cannot be moved aside once others have been
# moved in, leaves every file of the tree as it was.
test_that("tools/routine writes all of a change or none of it", {
  tree <- copy_tree(repo_root())
  on.exit(unlink(tree, recursive = TRUE))
  name <- routine_names[["ticks"]]
  contract <- file.path(tree, "tests", "testthat", "helper-contract.R")
  def <- Sys.glob(file.path(tree, "src", "*-win.def"))
  for (blocked in c(paste0(contract, ".routine-new"), paste0(def, ".routine-old"))) {
    before <- tree_files(tree)
    dir.create(blocked)
    got <- routine_tool(tree, "add", sprintf("int %s(int x)", name))
    unlink(blocked, recursive = TRUE)
    expect(got$status != 0, paste("add went through with", basename(blocked), "blocked"))
    expect_identical(tree_files(tree), before, label = basename(blocked))
  }
  # And remove, likewise.
  expect_identical(routine_tool(tree, "add", sprintf("int %s(int x)", name))$status, 0L)
  before <- tree_files(tree)
  dir.create(paste0(contract, ".routine-old"))
  got <- routine_tool(tree, "remove", name)
  unlink(paste0(contract, ".routine-old"), recursive = TRUE)
  expect(got$status != 0, "remove went through with the contract blocked")
  expect_identical(tree_files(tree), before)
})
