# The author's loop in one R session: load_all(), the tests, an edit that
# adds a routine, load_all() again and the tests again. pkgload keeps the
# older module loaded under the same name after the rebuild; the tests must
# find the new one, and stay green, without a warning, both times.

test_that("edit, load_all() and test_local(), twice in one R process, stay green", {
  skip_if_not_installed("pkgload")
  tree <- copy_tree(repo_root())
  on.exit(unlink(tree, recursive = TRUE))
  got <- callr::r(function(tree) {
    tally <- function() {
      res <- as.data.frame(testthat::test_local(tree, reporter = "silent", stop_on_failure = FALSE))
      problems <- unlist(lapply(res$result, function(r) {
        lapply(Filter(function(e) inherits(e, c("expectation_failure", "expectation_error", "expectation_warning")), r),
          conditionMessage)
      }))
      list(passed = sum(res$passed), problems = problems)
    }
    pkgload::load_all(tree, quiet = TRUE)
    first <- tally()
    # The edit: a routine of its own, written and given its contract row.
    system2("bash", c(file.path(tree, "tools", "routine"), "add", shQuote("int answer()")), stdout = FALSE)
    writeLines(c('#include "routines.h"', "", "int answer() { return 42; }"),
      file.path(tree, "src", "routines", "answer.cpp"))
    contract <- file.path(tree, "tests", "testthat", "helper-contract.R")
    text <- readLines(contract)
    writeLines(sub('to_write("the calls of answer() that must return a value and those that must fail")',
      "returns(routine(), 42L)", text, fixed = TRUE), contract)
    pkgload::load_all(tree, quiet = TRUE)
    second <- tally()
    list(first = first, second = second, answer = answer())
  }, list(tree))
  for (round in c("first", "second")) {
    expect(length(got[[round]]$problems) == 0, paste0("the ", round, " run: ",
      paste(head(got[[round]]$problems, 3), collapse = "\n")))
    expect_gt(got[[round]]$passed, 0)
  }
  expect_identical(got$answer, 42L)
})
