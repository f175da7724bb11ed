# The author's loop in one R session, as devtools runs it but with pkgbuild's
# attribute generator off: load_all() (load_all_by_hand()), the tests, an
# edit that adds a routine, document() (roxygen2 loading the package through
# pkgload, as its default does), load_all() again and the tests again.
# pkgload keeps the older module loaded under the same name after the
# rebuild; the tests must find the new one, and stay green, without a
# warning, both times. tools/r-versions runs this file in each root, so on
# roxygen2 7 (R 4.0 to 4.5) and roxygen2 8 (R 4.6).

test_that("edit, load_all() and the tests, twice in one R process, stay green", {
  skip_if_not_installed("pkgload")
  tree <- copy_tree(repo_root())
  on.exit(unlink(tree, recursive = TRUE))
  # A name of the test's own, which no routine of the tree has.
  answer <- fresh_name(tree, "answer")
  got <- callr::r(function(tree, answer, load, package) {
    # What test_local() runs once the tree is loaded (it would load the tree
    # with load_all() itself, generator and all).
    tally <- function() {
      res <- as.data.frame(testthat::test_dir(file.path(tree, "tests", "testthat"),
        package = package, load_package = "none", reporter = "silent", stop_on_failure = FALSE
      ))
      problems <- unlist(lapply(res$result, function(r) {
        lapply(Filter(function(e) inherits(e, c("expectation_failure", "expectation_error", "expectation_warning")), r),
          conditionMessage)
      }))
      list(passed = sum(res$passed), problems = problems)
    }
    # The contract's calls of the routine the edit adds (none, the first
    # time): the tree's other routines are not what this checks, and under
    # pkgload each of their calls takes a process of its own.
    Sys.setenv(BRIDGE_ROUTINES = answer)
    load(tree)
    first <- tally()
    # The edit: a routine of its own, written and given its contract row.
    system2("bash", c(file.path(tree, "tools", "routine"), "add", shQuote(sprintf("int %s()", answer))), stdout = FALSE)
    writeLines(c('#include "routines.h"', "", sprintf("int %s() { return 42; }", answer)),
      file.path(tree, "src", "routines", paste0(answer, ".cpp")))
    contract <- file.path(tree, "tests", "testthat", "helper-contract.R")
    text <- readLines(contract)
    writeLines(sub(sprintf('to_write("the calls of %s() that must return a value and those that must fail")', answer),
      "returns(routine(), 42L)", text, fixed = TRUE), contract)
    # document(): roxygen2 loads the package with pkgload, which builds it
    # first. What tools/routine made of R/ must be what roxygen2 makes.
    docs <- function() {
      files <- c(file.path(tree, "NAMESPACE"), list.files(file.path(tree, "man"), full.names = TRUE))
      stats::setNames(lapply(files, readLines), basename(files))
    }
    before <- docs()
    roxygen2::roxygenise(tree, load_code = function(path) {
      load(path)
      asNamespace(package)
    })
    after <- docs()
    files <- union(names(before), names(after))
    changed <- files[!vapply(files, function(f) identical(before[[f]], after[[f]]), TRUE)]
    load(tree)
    second <- tally()
    list(first = first, second = second, changed = changed, answer = get(answer, mode = "function")())
  }, list(tree, answer, load_all_by_hand, package))
  for (round in c("first", "second")) {
    expect(length(got[[round]]$problems) == 0, paste0("the ", round, " run: ",
      paste(head(got[[round]]$problems, 3), collapse = "\n")))
    expect_gt(got[[round]]$passed, 0)
  }
  expect_identical(got$changed, character())
  expect_identical(got$answer, 42L)
})
