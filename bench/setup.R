# Builds what the benchmark runs, into the folder given: a private library
# (lib/) with the package built from this tree, cpp11 from CRAN, the cpp11
# peer (bench/peer) and the two load floors (bench/empty, one R function;
# bench/cfloor, a plain-C module), the package as it ships, without an
# author's routines, for the load gate (shipped-lib/), the plain-C floor
# module (floor/), the
# benchmark's module on the package's bridge (bridged/), and the companion
# (companion/). Run by bench/run.
# The checkout comes first, so that nothing depends on how Rscript names
# this file.
root <- normalizePath(commandArgs(TRUE)[1])
work <- normalizePath(commandArgs(TRUE)[2])
Sys.setenv(BRIDGE_CHECKOUT = root)
source(file.path(root, "companion", "load.R"))
lib <- load_companion_functions(root)

private <- file.path(work, "lib")
dir.create(private, showWarnings = FALSE)
repos <- getOption("repos")
if (is.null(repos) || identical(unname(repos["CRAN"]), "@CRAN@")) repos <- c(CRAN = "https://cloud.r-project.org")
install.packages("cpp11", lib = private, repos = repos, quiet = TRUE)
if (!requireNamespace("cpp11", lib.loc = private, quietly = TRUE)) stop("cpp11 did not install from CRAN")
# Every package the same way, as R users install one: R CMD build of a copy
# of its tree (each in a folder of its own), then R CMD INSTALL of the
# tarball into the one private library, since how and where a package is
# installed changes what library() costs. What the benchmark measures is the
# build made here, whatever else R's libraries hold.
sources <- file.path(work, "sources")
dir.create(sources, showWarnings = FALSE)
r_cmd <- function(args, dir) {
  old <- setwd(dir)
  on.exit(setwd(old))
  out <- system2(file.path(R.home("bin"), "R"), c("CMD", args), stdout = TRUE, stderr = TRUE,
    env = paste0("R_LIBS=", shQuote(private)))
  if (!is.null(attr(out, "status"))) stop(paste(c(paste("R CMD", args[1]), out), collapse = "\n"))
}
# Builds the tarball of the tree `dir` beside it and installs it into `into`.
build_and_install <- function(dir, into) {
  package <- read.dcf(file.path(dir, "DESCRIPTION"), "Package")[[1]]
  r_cmd(c("build", "--no-build-vignettes", shQuote(dir)), dirname(dir))
  r_cmd(c("INSTALL", "-l", shQuote(into), Sys.glob(file.path(dirname(dir), paste0(package, "_*.tar.gz")))), dirname(dir))
}
for (pkg in c("peer", "empty", "cfloor")) {
  dir.create(file.path(sources, pkg), showWarnings = FALSE)
  file.copy(file.path(root, "bench", pkg), file.path(sources, pkg), recursive = TRUE)
  if (pkg == "cfloor") file.copy(file.path(root, "bench", "floor.c"), file.path(sources, pkg, pkg, "src"))
  build_and_install(file.path(sources, pkg, pkg), private)
}
invisible(lib$copy_tree(root, file.path(sources, lib$package, lib$package)))
build_and_install(file.path(sources, lib$package, lib$package), private)
# The load gate weighs the module's own load against a plain-C module with
# one routine, so it takes the package as it ships: a copy of this tree with
# every routine but the greeting taken out again (tools/routine remove), in
# a copy of the library above (where a package is found changes what
# library() costs). A tree with no routines of an author's is that already.
rows <- new.env()
sys.source(file.path(root, "tests", "testthat", "helper-contract.R"), rows)
added <- setdiff(names(rows$contract), "rcpp_hello_world")
shipped <- file.path(work, "shipped-lib")
dir.create(shipped, showWarnings = FALSE)
if (length(added) > 0) {
  file.copy(list.files(private, full.names = TRUE), shipped, recursive = TRUE)
  copy <- lib$copy_tree(root, file.path(sources, "shipped", lib$package))
  for (name in added) {
    out <- system2("bash", c(file.path(copy, "tools", "routine"), "remove", name), stdout = TRUE, stderr = TRUE)
    if (!is.null(attr(out, "status"))) stop(paste(c(paste("tools/routine remove", name), out), collapse = "\n"))
  }
  build_and_install(copy, shipped)
}
writeLines(as.character(length(added)), file.path(work, "routines-taken-out"))
dir.create(file.path(work, "floor"), showWarnings = FALSE)
invisible(file.copy(file.path(root, "bench", "floor.c"), file.path(work, "floor"), overwrite = TRUE))
lib$shlib(file.path(work, "floor"), paste0("floor", .Platform$dynlib.ext), "floor.c")
lib$build_on_bridge(file.path(root, "bench", "bridged"), file.path(work, "bridged"),
  paste0("benchBridged", .Platform$dynlib.ext), c("bridged.cpp", "apart.cpp"))
invisible(lib$build_companion(file.path(work, "companion")))
cat("bench setup: built in", work, "\n")
