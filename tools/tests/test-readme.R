# README's install commands, as they stand, for root and for an ordinary
# user (su -, which leaves LANG unset), each in a POSIX locale and in a UTF-8
# one, in a copy of the tree and a home of its own. Every command must work.

install_block <- function(readme) {
  lines <- readLines(readme)
  from <- grep("^## Installing", lines)
  opens <- grep("^```sh$", lines)
  open <- opens[opens > from][1]
  close <- grep("^```$", lines)
  lines[seq(open + 1, close[close > open][1] - 1)]
}

user <- "pelvarinkos-user"
as_root <- Sys.info()[["effective_user"]] == "root"
# An ordinary user to run the commands as: made here when the tests run as
# root (as CI does), or the one running them.
ordinary_user <- function() {
  if (!as_root) return(NULL)
  if (system2("id", user, stdout = FALSE, stderr = FALSE) != 0) {
    system2("useradd", c("--create-home", "--shell", "/bin/bash", user))
  }
  user
}

# Starts the block in a fresh copy of the tree and a fresh home: as `who`
# (NULL: this process's user), in `locale` (NULL: none set). Returns the
# process; its output goes to a file beside the script.
start_block <- function(block, who, locale) {
  # Not under R's own temporary folder, which only its owner may enter.
  base <- tempfile("pelvarinKos-readme", tmpdir = dirname(tempdir()))
  dir.create(base, mode = "0755")
  tree <- copy_tree(repo_root(), file.path(base, "tree"))
  home <- file.path(base, "home")
  dir.create(home)
  script <- file.path(tree, "readme-install.sh")
  writeLines(c("set -e", block), script)
  inner <- paste(c(
    "cd", shQuote(tree), "&&", "env", "-u", "LANG", "-u", "LC_ALL", "-u", "R_LIBS", "-u", "R_LIBS_USER",
    paste0("HOME=", home), if (!is.null(locale)) paste0("LANG=", locale), "bash", shQuote(script)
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

test_that("README's install commands work for root and for a user, in POSIX and UTF-8 locales", {
  skip_on_os(c("windows", "mac"))
  skip_if_not_installed("processx")
  block <- install_block(file.path(repo_root(), "README.md"))
  expect_true(any(grepl("tools/install", block)))
  whos <- if (as_root) list(root = NULL, user = ordinary_user()) else list(user = NULL)
  runs <- expand.grid(who = names(whos), locale = c("POSIX", "C.UTF-8"), stringsAsFactors = FALSE)
  start <- function(i) start_block(block, whos[[runs$who[i]]], if (runs$locale[i] == "POSIX") NULL else runs$locale[i])
  # Root's runs install into R's own library, so they go one after the
  # other; the user's, each with a home of its own, side by side with them.
  roots <- which(runs$who == "root")
  jobs <- vector("list", nrow(runs))
  for (i in setdiff(seq_len(nrow(runs)), roots[-1])) jobs[[i]] <- start(i)
  for (i in seq_len(nrow(runs))) {
    if (is.null(jobs[[i]])) jobs[[i]] <- start(i)
    job <- jobs[[i]]
    job$proc$wait(600000)
    status <- job$proc$get_exit_status()
    seconds <- round(as.numeric(Sys.time() - job$start, units = "secs"))
    label <- sprintf("%s, %s", runs$who[i], runs$locale[i])
    message(sprintf("README install commands, %s: exit %s, %s s", label, status, seconds))
    expect(identical(status, 0L), sprintf("%s: exit %s:\n%s", label, status,
      paste(tail(readLines(job$log), 10), collapse = "\n")))
    unlink(job$base, recursive = TRUE)
  }
})
