# The author's loop in one R session: load_all(), the tests, an edit that
# adds a routine, load_all() again and the tests again. pkgload keeps the
# older module loaded under the same name after the rebuild; the tests must
# find the new one, and stay green, without a warning, both times.

test_that("edit, load_all() and test_local(), twice in one R process, stay green", {
  skip_if_not_installed("pkgload")
  tree <- copy_tree(repo_root())
  on.exit(unlink(tree, recursive = TRUE))
  # A name of the test's own, which no routine of the tree has.
  answer <- fresh_name(tree, "answer")
  got <- callr::r(function(tree, answer) {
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
    system2("bash", c(file.path(tree, "tools", "routine"), "add", shQuote(sprintf("int %s()", answer))), stdout = FALSE)
    writeLines(c('#include "routines.h"', "", sprintf("int %s() { return 42; }", answer)),
      file.path(tree, "src", "routines", paste0(answer, ".cpp")))
    contract <- file.path(tree, "tests", "testthat", "helper-contract.R")
    text <- readLines(contract)
    writeLines(sub(sprintf('to_write("the calls of %s() that must return a value and those that must fail")', answer),
      "returns(routine(), 42L)", text, fixed = TRUE), contract)
    pkgload::load_all(tree, quiet = TRUE)
    second <- tally()
    list(first = first, second = second, answer = get(answer, mode = "function")())
  }, list(tree, answer))
  for (round in c("first", "second")) {
    expect(length(got[[round]]$problems) == 0, paste0("the ", round, " run: ",
      paste(head(got[[round]]$problems, 3), collapse = "\n")))
    expect_gt(got[[round]]$passed, 0)
  }
  expect_identical(got$answer, 42L)
})
