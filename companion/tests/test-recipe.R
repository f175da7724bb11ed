# The README's recipe for adding a routine, followed to the letter on a copy of
# the tree: its patch, then its commands (all but the full test run, whose
# parts that the new routine touches are run here instead).

recipe_blocks <- function(readme) {
  lines <- readLines(readme)
  from <- grep("^## Adding a routine$", lines)
  to <- c(grep("^## ", lines), length(lines) + 1)
  section <- lines[seq(from, to[to > from][1] - 1)]
  block <- function(lang) {
    start <- grep(paste0("^```", lang, "$"), section)
    stopifnot(length(start) == 1)
    end <- grep("^```$", section)
    end <- end[end > start][1]
    section[seq(start + 1, end - 1)]
  }
  list(patch = block("diff"), commands = block("sh"))
}

# A copy of the package's tree as a checkout holds it, without build output.
copy_tree <- function(root) {
  tree <- tempfile("recipe")
  dir.create(tree)
  keep <- c("DESCRIPTION", "NAMESPACE", ".Rbuildignore", "R", "man", "src", "tests", "tools")
  file.copy(file.path(root, keep), tree, recursive = TRUE)
  unlink(list.files(file.path(tree, "src"), "\\.(o|so|dll)$", recursive = TRUE, full.names = TRUE))
  tree
}

test_that("the README's recipe adds a routine with arguments", {
  recipe <- recipe_blocks(file.path(repo_root(), "README.md"))
  tree <- copy_tree(repo_root())
  on.exit(unlink(tree, recursive = TRUE), add = TRUE)

  applied <- system2("patch", c("-p1", "-s", "-d", shQuote(tree)), input = recipe$patch,
    stdout = TRUE, stderr = TRUE)
  expect_null(attr(applied, "status"), info = paste(applied, collapse = "\n"))

  expect_identical(tail(recipe$commands, 1), "bash tools/test")
  for (command in head(recipe$commands, -1)) {
    out <- system(paste("cd", shQuote(tree), "&&", command, "2>&1"), intern = TRUE)
    expect_null(attr(out, "status"), info = paste(c(command, out), collapse = "\n"))
  }
  expect_true(file.exists(file.path(tree, "man", "scale_by.Rd")))
  expect_true("export(scale_by)" %in% readLines(file.path(tree, "NAMESPACE")))

  lib <- tempfile("recipe-lib")
  dir.create(lib)
  on.exit(unlink(lib, recursive = TRUE), add = TRUE)
  installed <- system2(file.path(R.home("bin"), "R"), c("CMD", "INSTALL", "-l", shQuote(lib), shQuote(tree)),
    stdout = TRUE, stderr = TRUE)
  expect_null(attr(installed, "status"), info = paste(installed, collapse = "\n"))

  got <- callr::r(function(tests) {
    library(pelvarinKos)
    results <- as.data.frame(testthat::test_dir(tests,
      package = "pelvarinKos", load_package = "installed",
      reporter = "silent", stop_on_failure = FALSE
    ))
    list(
      scaled = scale_by(1:3, 2),
      refused = tryCatch(scale_by(1, "b"), error = identity),
      greeting = rcpp_hello_world(),
      failed = sum(results$failed) + sum(results$error),
      passed = sum(results$passed)
    )
  }, list(file.path(tree, "tests", "testthat")), libpath = c(lib, .libPaths()))

  expect_identical(got$scaled, c(2, 4, 6))
  expect_s3_class(got$refused, c("Rcpp::not_compatible", "C++Error", "error", "condition"), exact = TRUE)
  expect_identical(
    conditionMessage(got$refused),
    "Not compatible with requested type: [type=character; target=double]."
  )
  expect_identical(got$greeting, greeting)
  expect_identical(got$failed, 0L)
  expect_gt(got$passed, 0)

  expect_true(nzchar(Sys.which("i686-w64-mingw32-g++-win32")),
    info = "the i686 mingw-w64 cross compiler is missing; bash tools/deps --test installs it"
  )
  built <- system2("bash", shQuote(file.path(tree, "tools", "win32", "build")), stdout = TRUE, stderr = TRUE)
  expect_null(attr(built, "status"), info = paste(built, collapse = "\n"))
})
