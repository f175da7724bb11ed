# Builds what the benchmark runs, into the folder given: a private library
# (lib/) with the package built from this tree, cpp11 from CRAN, the cpp11
# peer (bench/peer) and the two load floors (bench/empty, one R function;
# bench/cfloor, a plain-C module), the package as it ships, without an
# author's routines, for the load gate (shipped-lib/), the plain-C floor
# module (floor/), the
# benchmark's module on the package's bridge (bridged/), and the companion
# (companion/). Run by bench/run.
work <- normalizePath(commandArgs(TRUE)[1])
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
root <- normalizePath(file.path(here, ".."))
Sys.setenv(PELVARINKOS_ROOT = root)
lib <- pkgload::load_all(file.path(root, "companion"), compile = FALSE, export_all = TRUE, helpers = FALSE, quiet = TRUE)$env

private <- file.path(work, "lib")
dir.create(private, showWarnings = FALSE)
repos <- getOption("repos")
if (is.null(repos) || identical(unname(repos["CRAN"]), "@CRAN@")) repos <- c(CRAN = "https://cloud.r-project.org")
install.packages("cpp11", lib = private, repos = repos, quiet = TRUE)
if (!requireNamespace("cpp11", lib.loc = private, quietly = TRUE)) stop("cpp11 did not install from CRAN")
# Each from a copy: R CMD INSTALL builds a folder's objects in place.
sources <- file.path(work, "sources")
dir.create(sources, showWarnings = FALSE)
lib$copy_tree(root, file.path(sources, "pelvarinKos"))
for (pkg in c("peer", "empty", "cfloor")) {
  file.copy(file.path(root, "bench", pkg), sources, recursive = TRUE)
  if (pkg == "cfloor") file.copy(file.path(root, "bench", "floor.c"), file.path(sources, pkg, "src"))
  out <- system2(file.path(R.home("bin"), "R"), c("CMD", "INSTALL", "-l", shQuote(private),
    shQuote(file.path(sources, pkg))), stdout = TRUE, stderr = TRUE,
    env = paste0("R_LIBS=", private))
  if (!is.null(attr(out, "status"))) stop(paste(c(pkg, out), collapse = "\n"))
}
# The package itself, from this tree, built and installed into the same
# library as R users install it, from its tarball: what the benchmark
# measures is the build made here, whatever else R's libraries hold.
r_cmd <- function(args, dir) {
  old <- setwd(dir)
  on.exit(setwd(old))
  out <- system2(file.path(R.home("bin"), "R"), c("CMD", args), stdout = TRUE, stderr = TRUE)
  if (!is.null(attr(out, "status"))) stop(paste(c(paste("R CMD", args[1]), out), collapse = "\n"))
}
# Builds the package's tarball from the tree `dir` beside it and installs
# that into `into`.
build_and_install <- function(dir, into) {
  r_cmd(c("build", "--no-build-vignettes", shQuote(dir)), dirname(dir))
  r_cmd(c("INSTALL", "-l", shQuote(into), Sys.glob(file.path(dirname(dir), "pelvarinKos_*.tar.gz"))), dirname(dir))
}
build_and_install(file.path(sources, "pelvarinKos"), private)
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
  copy <- lib$copy_tree(root, file.path(sources, "shipped", "pelvarinKos"))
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
  paste0("pelvarinKosBench", .Platform$dynlib.ext), "bridged.cpp")
invisible(lib$build_companion(file.path(work, "companion")))
cat("bench setup: built in", work, "\n")
