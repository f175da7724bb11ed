# tools/routine on a copy of the tree: what add writes builds, registers and
# fails until it is written; remove leaves the tree as it was, byte for byte;
# what the bridge cannot take is refused before any file changes.

routine_tool <- function(tree, ...) {
  out <- suppressWarnings(system2("bash", c(file.path(tree, "tools", "routine"), shQuote(c(...))),
    stdout = TRUE, stderr = TRUE))
  list(status = if (is.null(attr(out, "status"))) 0L else attr(out, "status"), output = out)
}

# Every file of a tree, with its bytes.
tree_files <- function(tree) {
  files <- sort(list.files(tree, recursive = TRUE, all.files = TRUE))
  files <- files[!grepl("^\\.git/", files)]
  setNames(lapply(file.path(tree, files), function(f) readBin(f, "raw", file.info(f)$size)), files)
}

shapes <- c(
  "Rcpp::List column_stats(const Rcpp::NumericVector& x, bool na_rm)",
  "std::string shout(const std::string& words)",
  "int ticks()"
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
  got <- callr::r(function(lib) {
    library(pelvarinKos, lib.loc = lib)
    list(
      registered = sort(names(getDLLRegisteredRoutines(asNamespace("pelvarinKos")$.__NAMESPACE__.$DLLs$pelvarinKos)$.Call)),
      stats = tryCatch(column_stats(c(1, 2), TRUE), error = conditionMessage),
      ticks = tryCatch(ticks(), error = conditionMessage)
    )
  }, list(lib))
  expect_true(all(c("_pelvarinKos_column_stats", "_pelvarinKos_shout", "_pelvarinKos_ticks") %in% got$registered))
  expect_identical(got$stats, "column_stats() is not written yet: write its body in src/routines/column_stats.cpp")
  expect_match(got$ticks, "^ticks\\(\\) is not written yet")
  contract <- readLines(file.path(tree, "tests", "testthat", "helper-contract.R"))
  expect_true(any(grepl('to_write("the calls of shout()', contract, fixed = TRUE)))

  for (name in c("shout", "ticks", "column_stats")) {
    got <- routine_tool(tree, "remove", name)
    expect(got$status == 0, paste(got$output, collapse = "\n"))
  }
  unlink(list.files(file.path(tree, "src"), "\\.(o|so)$", recursive = TRUE, full.names = TRUE))
  expect_identical(tree_files(tree), before)
})

test_that("tools/routine refuses what the bridge or R cannot take, and changes nothing", {
  tree <- copy_tree(repo_root())
  on.exit(unlink(tree, recursive = TRUE))
  refusals <- list(
    "double f(Rcpp::NumericVector x)" = "take 'const Rcpp::NumericVector& x'",
    "double f(const Rcpp::List x)" = "take 'const Rcpp::List& x'",
    "int if(int x)" = "reserved word",
    "double f(double& x)" = "take it by value or by const&",
    "double f(double x = 1)" = "no default",
    "not a signature" = "is not a C++ function signature",
    "double ticks()" = "is in use already"
  )
  # A routine of the test's own, so that the name is in use in any tree.
  expect_identical(routine_tool(tree, "add", "int ticks()")$status, 0L)
  before <- tree_files(tree)
  for (s in names(refusals)) {
    got <- routine_tool(tree, "add", s)
    expect_identical(got$status, 2L, label = s)
    expect_match(paste(got$output, collapse = "\n"), refusals[[s]], fixed = TRUE, label = s)
  }
  expect_identical(tree_files(tree), before)
})
