# README's blocks, as they are written. Each block is listed here, by the
# heading it sits under and its first command, with where the tests run it;
# a block README gains without a row fails the first test, so that no
# command of README goes unrun.
blocks_run <- data.frame(
  heading = c(package, "Installing", "Using it", "Starting a package of your own",
    "Adding a routine", "Testing", "Testing", "Layout"),
  first = c("bash tools/install", "bash tools/install", sprintf("library(%s)", package), "bash tools/rename ",
    "bash tools/routine add ", "bash tools/install", "R CMD build .", ""),
  where = c("below, and by CI", "test-readme.R", "test-readme.R, after the install commands",
    "test-rename.R (all but bash tools/test, which CI runs)", "below", "below, and by CI", "below",
    "a map of the tree, not commands")
)

test_that("every block of README is one that the tests run", {
  for (block in readme_blocks()) {
    first <- if (block$lang == "") "" else block_commands(block$lines)[1]
    row <- blocks_run$heading == block$heading & startsWith(first, blocks_run$first)
    expect(any(row), sprintf("README's block under \"%s\", starting `%s`, is run by no test: run it, and give it a row in blocks_run",
      block$heading, first))
  }
})

# tools/install runs in test-readme.R; tools/test is what CI runs.
test_that("README's set-up commands are tools/install and tools/test, the same in both places", {
  for (i in which(blocks_run$where == "below, and by CI")) {
    block <- find_block(blocks_run$heading[i], blocks_run$first[i])
    expect_identical(block_commands(block$lines), c("bash tools/install", "bash tools/test"))
  }
})

test_that("README's routine commands add a routine and take it out again, leaving the tree as it was", {
  skip_if(file.exists(file.path(repo_root(), "src", "routines", "column_stats.cpp")),
    "the tree has a column_stats() of its own")
  tree <- copy_tree(repo_root())
  on.exit(unlink(tree, recursive = TRUE))
  before <- tree_files(tree)
  got <- run_block("Adding a routine", "bash tools/routine add ", tree)
  expect(got$status == 0L, paste(got$out, collapse = "\n"))
  expect_true(any(grepl("Wrote src/routines/column_stats.cpp", got$out, fixed = TRUE)))
  expect_identical(tree_files(tree), before)
})

test_that("README's R CMD check by hand gives Status: OK", {
  skip_if(!nzchar(Sys.which("pdflatex")), "no LaTeX for the PDF manual (apt-get install texlive-latex-base)")
  skip_if(!nzchar(Sys.which("tidy")), "no HTML Tidy for the HTML check (apt-get install tidy)")
  tree <- copy_tree(repo_root())
  on.exit(unlink(tree, recursive = TRUE))
  got <- run_block("Testing", "R CMD build .", tree)
  expect(got$status == 0L && "Status: OK" %in% got$out, paste(tail(got$out, 30), collapse = "\n"))
})
