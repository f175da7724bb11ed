# The companion module, built by the tools' build_companion() (tools/R/
# build.R) and kept.

# The companion built earlier into $BRIDGE_COMPANION; or else the build
# kept in the tree's build/ folder for what it is made of (the bridge, the
# package's Makevars, the companion's sources, the RNG double, R, Rcpp and
# R_MAKEVARS_USER), made first if there is none, so that a test file run on
# its own takes seconds.
companion_module <- function() {
  out <- Sys.getenv("BRIDGE_COMPANION")
  if (nzchar(out)) return(companion_paths(out))
  root <- repo_root()
  made_of <- c(
    list.files(file.path(root, "src", "binding"), full.names = TRUE),
    file.path(root, "src", "Makevars"),
    list.files(file.path(root, "companion", "src"), full.names = TRUE),
    file.path(root, "tests", "testthat", "fixtures", "rng_double.c"),
    Sys.getenv("R_MAKEVARS_USER")
  )
  made_of <- made_of[file.exists(made_of) & !grepl("\\.(o|so|dll)$", made_of)]
  key <- c(unname(tools::md5sum(made_of)), R.version.string, format(utils::packageVersion("Rcpp")))
  kept <- file.path(root, "build", paste0("companion-", substr(digest_of(key), 1, 12)))
  if (!file.exists(file.path(kept, "made"))) {
    # Built apart, then moved into place, so that runs side by side never see
    # half a build.
    fresh <- build_companion(tempfile("companion", tmpdir = dirname(kept)))
    file.create(file.path(fresh$out, "made"))
    if (!file.rename(fresh$out, kept) && !file.exists(file.path(kept, "made"))) stop("cannot keep the build in ", kept)
    unlink(fresh$out, recursive = TRUE)
  }
  companion_paths(kept)
}

# An MD5 of some strings, through a file, since R has no other.
digest_of <- function(x) {
  f <- tempfile()
  on.exit(unlink(f))
  writeLines(x, f)
  unname(tools::md5sum(f))
}
