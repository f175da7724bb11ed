# tools/rename, which starts a package of one's own from this one, on copies
# of the tree.

about <- c(
  "--title", "Fast Features from Numeric Columns",
  "--description", "Computes summary features of numeric columns in compiled code.",
  "--maintainer", "Jane Q. Doe <jane@example.org>"
)
rename <- function(tree, name, flags = about) {
  suppressWarnings(system2("bash", c(shQuote(file.path(tree, "tools", "rename")), shQuote(c(name, flags))),
    stdout = TRUE, stderr = TRUE, stdin = "/dev/null"))
}

old <- package

test_that("tools/rename refuses a name R would not accept, and changes nothing then", {
  tree <- copy_tree(repo_root())
  on.exit(unlink(tree, recursive = TRUE))
  before <- tools::md5sum(list.files(tree, recursive = TRUE, full.names = TRUE))
  # Not ASCII, where R can pass it on.
  other <- if (isTRUE(l10n_info()[["UTF-8"]])) "ab\u00e9"
  for (name in c("a", "1abc", "ab_c", "abc.", "ab-c", "ab c", "ab+c", other, old)) {
    out <- rename(tree, name)
    expect_identical(attr(out, "status"), 2L, label = name)
  }
  expect_match(rename(tree, "ab_c"), "not a name R accepts", all = FALSE)
  # DESCRIPTION's words are the new package's: each is asked for.
  expect_match(rename(tree, "abc", about[1:4]), "give the package's maintainer", all = FALSE)
  expect_match(rename(tree, "abc", c(about[1:4], "--maintainer", "Jane")), "is not 'Full Name <email>'", all = FALSE)
  expect_match(rename(tree, "abc", c(about, "--url", "example.org; rm -rf ~")), "is not an http\\(s\\) address", all = FALSE)
  expect_identical(tools::md5sum(list.files(tree, recursive = TRUE, full.names = TRUE)), before)
})

test_that("tools/rename makes a package of its own that keeps no trace of the old name", {
  tree <- copy_tree(repo_root())
  lib <- tempfile("rename-lib")
  dir.create(lib)
  on.exit(unlink(c(tree, lib), recursive = TRUE))
  # A dot in the name, which C identifiers take as an underscore.
  new <- if (old == "new.bridge") "other.bridge" else "new.bridge"
  new_c <- c_name_of(new)
  out <- rename(tree, new)
  expect_null(attr(out, "status"), info = paste(out, collapse = "\n"))

  # Neither the old name nor its C form, in any case, in a name or a file.
  paths <- list.files(tree, recursive = TRUE, all.files = TRUE, include.dirs = TRUE)
  for (form in unique(c(old, c_name_of(old)))) {
    expect_identical(paths[grepl(tolower(form), tolower(paths), fixed = TRUE)], character())
    traces <- suppressWarnings(system2("grep", c("-rilF", shQuote(form), shQuote(tree)), stdout = TRUE))
    expect_identical(as.vector(traces), character())
  }
  expect_identical(read.dcf(file.path(tree, "DESCRIPTION"), "Package")[[1]], new)
  desc <- read.dcf(file.path(tree, "DESCRIPTION"))
  expect_identical(desc[, "Title"][[1]], about[[2]])
  expect_identical(desc[, "Description"][[1]], about[[4]])
  maintainer <- eval(parse(text = desc[, "Authors@R"]))
  expect_identical(format(maintainer, include = c("given", "family", "email")), "Jane Q. Doe <jane@example.org>")

  installed <- system2(file.path(R.home("bin"), "R"), c("CMD", "INSTALL", "-l", shQuote(lib), shQuote(tree)),
    stdout = TRUE, stderr = TRUE)
  expect_null(attr(installed, "status"), info = paste(installed, collapse = "\n"))
  # The rows of the tree's own contract table; the calls of one are enough
  # to show the renamed bridges work, and the registration checks take every
  # row. The one with the fewest arguments: the sweep of its arguments is
  # the shortest.
  rows <- new.env()
  sys.source(file.path(tree, "tests", "testthat", "helper-contract.R"), rows)
  arities <- vapply(rows$contract, function(row) as.numeric(row$args), 0)
  got <- callr::r(function(new, tests, first) {
    Sys.setenv(BRIDGE_ROUTINES = first)
    library(new, character.only = TRUE)
    results <- as.data.frame(testthat::test_dir(tests, package = new, load_package = "installed",
      reporter = "silent", stop_on_failure = FALSE))
    list(
      registered = names(getDLLRegisteredRoutines(new)$.Call),
      failed = sum(results$failed) + sum(results$error),
      passed = sum(results$passed)
    )
  }, list(new, file.path(tree, "tests", "testthat"), if (length(arities)) names(which.min(arities)) else ""),
  libpath = c(lib, .libPaths()))
  # The routines of the tree's own contract table, under the new prefix.
  expect_setequal(as.character(got$registered), sprintf("_%s_%s", new_c, names(rows$contract)))
  expect_identical(got$failed, 0L)
  expect_gt(got$passed, 0)

  checked <- system2("bash", shQuote(file.path(tree, "tools", "check-tree")), stdout = TRUE, stderr = TRUE)
  expect_null(attr(checked, "status"), info = paste(checked, collapse = "\n"))
})

# A new name that holds the old one, and a maintainer whose name is not
# ASCII: each form of the name is renamed once, and DESCRIPTION is written in
# UTF-8, as its Encoding says.
test_that("tools/rename takes a name that holds the old one, and writes DESCRIPTION in UTF-8", {
  skip_if(!isTRUE(l10n_info()[["UTF-8"]]), "the locale is not UTF-8, so R cannot hand a non-ASCII name to a command")
  tree <- copy_tree(repo_root())
  on.exit(unlink(tree, recursive = TRUE))
  new <- paste0(old, "2")
  new_c <- c_name_of(new)
  home <- "https://example.org/things"
  out <- rename(tree, new, c(about[1:4], "--maintainer", "Jos\u00e9 M\u00fcller <jose@example.org>",
    "--url", home, "--bug-reports", paste0(home, "/issues")))
  expect_null(attr(out, "status"), info = paste(out, collapse = "\n"))
  exports <- readLines(file.path(tree, "src", "binding", "exports.cpp"))
  bridges <- regmatches(exports, regexpr('(?<=extern "C" SEXP )_[A-Za-z0-9_]+(?=\\()', exports, perl = TRUE))
  # A tree without routines (the greeting removed) has the init hook alone.
  expect_true(any(grepl(paste0("R_init_", new_c, "("), exports, fixed = TRUE)))
  expect_true(all(startsWith(bridges, paste0("_", new_c, "_"))), info = paste(bridges, collapse = ", "))
  expect_false(any(grepl(paste0(new_c, "2"), c(exports, readLines(file.path(tree, "NAMESPACE"))), fixed = TRUE)))
  desc <- readLines(file.path(tree, "DESCRIPTION"), encoding = "UTF-8")
  expect_true(any(grepl("Jos\u00e9", desc, fixed = TRUE)), info = paste(desc, collapse = "\n"))
  expect_true(paste("URL:", home) %in% desc && paste0("BugReports: ", home, "/issues") %in% desc, info = paste(desc, collapse = "\n"))
  expect_false(any(grepl("\\\\[0-9]{3}", desc)))
  expect_true("Encoding: UTF-8" %in% desc)
  checked <- system2("bash", shQuote(file.path(tree, "tools", "check-tree")), stdout = TRUE, stderr = TRUE)
  expect_null(attr(checked, "status"), info = paste(checked, collapse = "\n"))
})

# README's "Starting a package of your own", its commands as written but the
# last (bash tools/test, which CI runs): renamed, the greeting removed; then
# the new tree's own checks: the tree check, its package tests and this
# file's tests, run inside it (which do not start this flow again).
test_that("README's commands for a package of your own give a tree that passes its own checks", {
  skip_if(nzchar(Sys.getenv("BRIDGE_INSIDE_FLOW")), "inside the flow already")
  skip_if(!file.exists(file.path(repo_root(), "src", "routines", "hello_world.cpp")),
    "the greeting is gone already: README's commands start from the template")
  tree <- copy_tree(repo_root())
  lib <- tempfile("flow-lib")
  dir.create(lib)
  on.exit(unlink(c(tree, lib), recursive = TRUE))
  got <- run_block("Starting a package of your own", "bash tools/rename ", tree, but_last = TRUE)
  expect(got$status == 0L, paste(got$out, collapse = "\n"))
  new <- read.dcf(file.path(tree, "DESCRIPTION"), "Package")[[1]]
  named <- regmatches(got$script, regexpr("(?<=^bash tools/rename )\\S+", got$script, perl = TRUE))
  expect_identical(new, named)
  expect_false(file.exists(file.path(tree, "src", "routines", "hello_world.cpp")))
  for (step in list(c("check-tree"), c("install"))) {
    out <- suppressWarnings(system2("env", c(shQuote(paste0("R_LIBS=", lib)), "bash",
      shQuote(file.path(tree, "tools", step))), stdout = TRUE, stderr = TRUE))
    expect_null(attr(out, "status"), info = paste(c(step, out), collapse = "\n"))
  }
  results <- tempfile("results")
  out <- suppressWarnings(system2("env", c("BRIDGE_INSIDE_FLOW=1", shQuote(paste0("R_LIBS=", lib)),
    shQuote(paste0("BRIDGE_CHECKOUT=", tree)), shQuote(paste0("BRIDGE_RESULTS=", results)),
    "Rscript", shQuote(file.path(tree, "tools", "tests", "run.R")), "rename"),
    stdout = TRUE, stderr = TRUE))
  expect_null(attr(out, "status"), info = paste(tail(out, 30), collapse = "\n"))
  got <- read_results(results)
  expect_true(results_ok(got), info = paste(tail(out, 30), collapse = "\n"))
})
