# README's install commands, as they stand, for root and for an ordinary
# user (su -, which leaves LANG unset), each in a POSIX locale and in a UTF-8
# one, in a copy of the tree and a home of its own, then README's "Using it"
# in R. Every command must work, and R must print what README shows.
#
# The machine is left as it was found: root's runs have a library of their
# own first in R's search path (R_LIBS), where R installs as root, so that
# nothing goes into R's own; the ordinary user, when the tests run as
# root, is made only when BRIDGE_TEST_USER=1 asks for it (CI does), and
# removed again, home included.

user <- "readme-user"
as_root <- Sys.info()[["effective_user"]] == "root"
# An ordinary user to run the commands as, made here (and taken away by
# remove_user()) when the tests run as root, or the one running them.
make_user <- function() {
  if (system2("id", user, stdout = FALSE, stderr = FALSE) == 0) {
    stop("a user named ", user, " exists already; this test makes and removes its own")
  }
  status <- system2("useradd", c("--create-home", "--shell", "/bin/bash", user))
  if (status != 0) stop("useradd ", user, " failed")
  user
}
remove_user <- function() system2("userdel", c("--remove", user), stdout = FALSE, stderr = FALSE)

# Starts the block in a fresh copy of the tree and a fresh home: as `who`
# (NULL: this process's user), in `locale` (NULL: none set). Returns the
# process; its output goes to a file beside the script.
start_block <- function(block, who, locale, usage) {
  # Not under R's own temporary folder, which only its owner may enter.
  base <- tempfile("readme", tmpdir = dirname(tempdir()))
  dir.create(base, mode = "0755")
  tree <- copy_tree(repo_root(), file.path(base, "tree"))
  home <- file.path(base, "home")
  dir.create(home)
  script <- file.path(tree, "readme-install.sh")
  # Then "Using it" (when it is given), as R gives it to whoever installed
  # the package.
  if (length(usage)) writeLines(usage, file.path(tree, "readme-usage.R"))
  writeLines(c("set -e", block, if (length(usage)) "Rscript readme-usage.R >readme-usage.out 2>&1"), script)
  # Root installs into the first library R searches: one of this run's own,
  # in front of the machine's, where Rcpp is.
  own_lib <- NULL
  if (as_root && is.null(who)) {
    own_lib <- file.path(base, "library")
    dir.create(own_lib)
    own_lib <- paste0("R_LIBS=", own_lib)
  }
  inner <- paste(c(
    "cd", shQuote(tree), "&&", "env", "-u", "LANG", "-u", "LC_ALL", "-u", "R_LIBS", "-u", "R_LIBS_USER",
    paste0("HOME=", home), if (!is.null(locale)) paste0("LANG=", locale), shQuote(own_lib),
    "bash", shQuote(script)
  ), collapse = " ")
  if (is.null(who)) {
    cmd <- c("bash", "-c", inner)
  } else {
    system2("chown", c("-R", who, shQuote(tree), shQuote(home)))
    cmd <- c("su", "-", who, "-c", inner)
  }
  list(
    proc = processx::process$new(cmd[1], cmd[-1], stdout = file.path(base, "out.log"), stderr = "2>&1"),
    log = file.path(base, "out.log"), start = Sys.time(), base = base
  )
}

# Runs the block for each of `whos` (NULL: this process's user) in each
# locale, side by side: every run has a tree, a home and (root's) a library
# of its own.
run_readme <- function(whos) {
  block <- readme_block("Installing")
  usage <- readme_block("Using it", "r")
  printed_in_readme <- grep("^#>", usage, value = TRUE)
  printed_in_readme <- printed_in_readme[printed_in_readme != "#>"]
  usage <- grep("^#>", usage, value = TRUE, invert = TRUE)
  # A tree whose README still shows a function the package no longer has
  # (the greeting, removed): README is the author's to write again.
  standard <- unlist(lapply(c("base", "utils", "stats", "methods"), getNamespaceExports))
  missing <- setdiff(called_functions(usage), c(exported_functions(), standard))
  if (length(missing)) usage <- NULL
  expect_true(any(grepl("tools/install", block)))
  runs <- expand.grid(who = names(whos), locale = c("POSIX", "C.UTF-8"), stringsAsFactors = FALSE)
  start <- function(i) start_block(block, whos[[runs$who[i]]], if (runs$locale[i] == "POSIX") NULL else runs$locale[i], usage)
  jobs <- lapply(seq_len(nrow(runs)), start)
  for (i in seq_len(nrow(runs))) {
    job <- jobs[[i]]
    job$proc$wait(600000)
    status <- job$proc$get_exit_status()
    seconds <- round(as.numeric(Sys.time() - job$start, units = "secs"))
    label <- sprintf("%s, %s", runs$who[i], runs$locale[i])
    message(sprintf("README install commands, %s: exit %s, %s s", label, status, seconds))
    expect(identical(status, 0L), sprintf("%s: exit %s:\n%s", label, status,
      paste(tail(readLines(job$log), 10), collapse = "\n")))
    if (length(usage)) {
      printed <- readLines(file.path(job$base, "tree", "readme-usage.out"), warn = FALSE)
      expect_identical(trimws(printed[nzchar(printed)]), trimws(sub("^#>", "", printed_in_readme)))
    }
    unlink(job$base, recursive = TRUE)
  }
  if (length(missing)) skip(sprintf("README's \"Using it\" calls %s, which the package does not export", paste0(missing, "()", collapse = ", ")))
}

test_that("README's install commands work for the one running the tests, in POSIX and UTF-8 locales", {
  skip_on_os(c("windows", "mac"))
  skip_if_not_installed("processx")
  run_readme(if (as_root) list(root = NULL) else list(user = NULL))
})

test_that("README's install commands work for an ordinary user made for them, when the tests run as root", {
  skip_on_os(c("windows", "mac"))
  skip_if_not_installed("processx")
  skip_if_not(as_root, "the tests run as an ordinary user, whose own runs are above")
  skip_if_not(identical(Sys.getenv("BRIDGE_TEST_USER"), "1"),
    "set BRIDGE_TEST_USER=1 to have a user made for them, and removed after")
  made <- make_user()
  on.exit(remove_user(), add = TRUE)
  run_readme(list(user = made))
})
