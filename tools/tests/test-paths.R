# The tools run from a checkout whose path has a space and a letter outside
# ASCII in it, as a user's "~/My Projects" does: the tree check, a routine
# added and removed, the install, the companion's build and the Windows
# build. Each once broke on such a path (Rscript's --file= gives a space as
# "~+~", make splits an include or a flag at it).

# A copy of the checkout under such a path; NULL where the file system or
# the locale cannot name it.
spaced_tree <- function() {
  letter <- if (isTRUE(l10n_info()[["UTF-8"]])) "\u00e9" else ""
  base <- file.path(tempfile("paths"), paste0("My Projects ", letter))
  if (!dir.create(base, recursive = TRUE)) return(NULL)
  copy_tree(repo_root(), file.path(base, package))
}

run_tool <- function(tree, tool, args = character(), env = character()) {
  out <- suppressWarnings(system2("env", c(env, "bash", shQuote(file.path(tree, "tools", tool)), shQuote(args)),
    stdout = TRUE, stderr = TRUE, stdin = "/dev/null"))
  status <- attr(out, "status")
  list(ok = is.null(status) || status == 0, out = paste(out, collapse = "\n"))
}

test_that("the tools work from a checkout at a path with a space and a non-ASCII letter", {
  tree <- spaced_tree()
  skip_if(is.null(tree), "this file system cannot make such a path")
  on.exit(unlink(dirname(dirname(tree)), recursive = TRUE), add = TRUE)
  routine <- fresh_name(tree, "twice_it")
  steps <- list(
    list("check-tree"),
    list("routine", c("add", sprintf("double %s(double x)", routine))),
    list("check-tree"),
    list("routine", c("remove", routine)),
    list(file.path("win32", "build"), c("--arch", "x64", "--out", file.path(dirname(tree), "win"))),
    list(file.path("win32", "build"), c("--arch", "x64", "--module", "companion", "--out", file.path(dirname(tree), "win")))
  )
  # The Windows build where this machine can make it (mingw-w64 is there).
  cross <- win32_build_unavailable(tree, "x64")
  if (!is.null(cross)) steps <- head(steps, -2)
  for (step in steps) {
    args <- if (length(step) > 1) step[[2]] else character()
    got <- run_tool(tree, step[[1]], args)
    expect(got$ok, paste(c("tools", step[[1]], args, "failed:", got$out), collapse = " "))
  }

  # Installed as README says, into a library of this test's own, first in
  # R's search path (R_LIBS), root or not.
  lib <- file.path(dirname(tree), "lib")
  dir.create(lib)
  got <- run_tool(tree, "install", env = shQuote(paste0("R_LIBS=", lib)))
  expect(got$ok, paste("tools/install failed:", got$out))
  expect_true(file.exists(file.path(lib, package, "DESCRIPTION")))

  # The companion module builds on the package's bridge from there.
  built <- callr::r(function(tree) {
    source(file.path(tree, "tools", "R", "load.R"))
    file.exists(load_tools(tree)$build_companion(tempfile("companion"))$faults)
  }, list(tree))
  expect_true(built)
  if (!is.null(cross)) skip(paste("the Windows build was left out:", cross))
})
