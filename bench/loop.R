# The author's build loop, timed beside a cpp11 package of the same shape
# (bench/loop-peer: the greeting in a source of its own, its registration
# in another, and the package's R function and help pages under its name),
# in the same run, interleaved round by round:
#
#   cold       R CMD INSTALL --preclean of the tree
#   reinstall  R CMD INSTALL of the tree again after touching the routine's
#              source, as an author does after an edit
#   load_all   pkgbuild's debug build and pkgload::load_all() of a clean
#              tree, in a fresh R (without the attribute generators, which
#              would write registration code of their own)
#   edit       the same again after touching the routine's source
#
#   Rscript bench/loop.R ROOT WORK [ROUNDS]
#
# WORK is what bench/setup.R built (cpp11 is in its library). Wall seconds,
# medians over the rounds with their range; make runs as R runs it, with
# the MAKEFLAGS of the environment. The budgets (reinstall and edit at most
# 1.1 times cpp11's, cold at most 2 times) are printed, not gates: wall time
# on a shared machine flips, and a unit that includes Rcpp's core headers
# (RcppCommon.h alone) takes longer to compile than cpp11's whole unit.
args <- commandArgs(TRUE)
root <- normalizePath(args[[1]])
work <- normalizePath(args[[2]])
rounds <- if (length(args) > 2) as.integer(args[[3]]) else 5L
source(file.path(root, "tools", "R", "load.R"))
package <- load_tools(root)$package
lib <- file.path(work, "lib")
Sys.setenv(R_LIBS = paste(lib, Sys.getenv("R_LIBS"), sep = .Platform$path.sep))

place <- file.path(work, "loop")
unlink(place, recursive = TRUE)
dir.create(file.path(place, "lib"), recursive = TRUE)
copy_tree <- function(from, to, parts) {
  dir.create(to)
  file.copy(file.path(from, parts), to, recursive = TRUE)
  unlink(list.files(file.path(to, "src"), "\\.(o|so|dll)$", recursive = TRUE, full.names = TRUE))
  to
}
trees <- list(
  package = list(
    path = copy_tree(root, file.path(place, package), c("DESCRIPTION", "NAMESPACE", "R", "src")),
    routine = file.path("src", "routines", "hello_world.cpp")
  ),
  cpp11 = list(
    path = copy_tree(file.path(root, "bench", "loop-peer"), file.path(place, "cpp11"),
      c("DESCRIPTION", "NAMESPACE", "src")),
    routine = file.path("src", "hello_world.cpp")
  ),
  # The author's opt-in precompiled header (src/Makevars), kept in a folder
  # of this run's own: its first round makes it (the release build's in
  # cold, the debug build's in load_all), the later rounds find it.
  pch = list(
    path = copy_tree(root, file.path(place, "pch"), c("DESCRIPTION", "NAMESPACE", "R", "src")),
    routine = file.path("src", "routines", "hello_world.cpp"),
    env = c(BRIDGE_PCH = "yes", BRIDGE_PCH_CACHE = file.path(place, "pch-cache"))
  )
)
# The peer's R function and help pages are the package's, under its name.
for (part in c("R", "man")) {
  dir.create(file.path(trees$cpp11$path, part))
  for (f in list.files(file.path(root, part), full.names = TRUE)) {
    writeLines(gsub(package, "benchLoopPeer", readLines(f), fixed = TRUE),
      file.path(trees$cpp11$path, part, sub(package, "benchLoopPeer", basename(f), fixed = TRUE)))
  }
}

clean <- function(tree) {
  unlink(list.files(file.path(tree$path, "src"), "\\.(o|so|dll)$", recursive = TRUE, full.names = TRUE))
}
touch <- function(tree) Sys.setFileTime(file.path(tree$path, tree$routine), Sys.time())
install <- function(tree, ...) {
  out <- system2(file.path(R.home("bin"), "R"),
    c("CMD", "INSTALL", ..., "--no-test-load", "-l", shQuote(file.path(place, "lib")), shQuote(tree$path)),
    stdout = TRUE, stderr = TRUE, env = if (length(tree$env)) paste0(names(tree$env), "=", shQuote(tree$env)))
  if (!is.null(attr(out, "status"))) stop("R CMD INSTALL failed:\n", paste(out, collapse = "\n"))
}
timed <- function(expr) unname(system.time(expr)[["elapsed"]])

# load_all() cold and after one edit, in one fresh R, as an author's session.
load_loop <- function(path, routine) {
  load <- function() {
    pkgbuild::compile_dll(path, compile_attributes = FALSE, quiet = TRUE)
    pkgload::load_all(path, compile = FALSE, quiet = TRUE, export_all = FALSE)
  }
  cold <- system.time(load())[["elapsed"]]
  Sys.setFileTime(file.path(path, routine), Sys.time())
  edit <- system.time(load())[["elapsed"]]
  c(load_all = unname(cold), edit = unname(edit))
}

steps <- c("cold", "reinstall", "load_all", "edit")
times <- array(NA_real_, c(rounds, length(trees), length(steps)),
  list(NULL, names(trees), steps))
for (r in seq_len(rounds)) {
  for (name in names(trees)) {
    tree <- trees[[name]]
    clean(tree)
    times[r, name, "cold"] <- timed(install(tree, "--preclean"))
    touch(tree)
    times[r, name, "reinstall"] <- timed(install(tree))
    clean(tree)
    times[r, name, c("load_all", "edit")] <- callr::r(load_loop, list(tree$path, tree$routine),
      env = c(callr::rcmd_safe_env(), tree$env))
  }
}

budget <- list(
  package = c(cold = 2, reinstall = 1.1, load_all = NA, edit = 1.1),
  pch = c(cold = NA, reinstall = 1.0, load_all = NA, edit = 0.9)
)
cat(sprintf("the author's loop: wall seconds, medians of %d rounds (min-max); MAKEFLAGS=%s\n",
  rounds, Sys.getenv("MAKEFLAGS", "(unset)")))
cat("  pch: the same tree with BRIDGE_PCH set, the precompiled header made in round 1\n")
for (ours_name in names(budget)) {
  cat(sprintf("  %-10s %22s %22s %26s\n", "step", ours_name, "cpp11", paste(ours_name, "/ cpp11")))
  for (s in steps) {
    ours <- times[, ours_name, s]
    theirs <- times[, "cpp11", s]
    ratio <- ours / theirs
    cat(sprintf("  %-10s %6.2f (%5.2f-%5.2f) %6.2f (%5.2f-%5.2f) %8.3f (%5.3f-%5.3f)\n", s,
      median(ours), min(ours), max(ours), median(theirs), min(theirs), max(theirs),
      median(ratio), min(ratio), max(ratio)))
  }
}
cat(sprintf("  pch, round 1 (making the precompiled headers): cold %.2f s, load_all %.2f s; without: %.2f s, %.2f s\n",
  times[1, "pch", "cold"], times[1, "pch", "load_all"], times[1, "package", "cold"], times[1, "package", "load_all"]))
for (ours_name in names(budget)) {
  for (s in names(budget[[ours_name]])[!is.na(budget[[ours_name]])]) {
    value <- median(times[, ours_name, s] / times[, "cpp11", s])
    cat(sprintf("loop %-10s %s / cpp11 %6.3f <= %.2f  %s\n", s, ours_name, value, budget[[ours_name]][[s]],
      if (value <= budget[[ours_name]][[s]]) "within" else "over"))
  }
}
unlink(place, recursive = TRUE)
