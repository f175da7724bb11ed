# Building the companion module on the package's own bridge.

# Builds a module of the files in `src` (a folder whose Makevars includes the
# package's) into the folder `dir`, with the package's own bridge copied
# beside them as its src/ has it, so that the package's Makevars finds its
# headers there, and its Makevars files in package/, which make includes by
# that relative name (make cannot include a path with a space in it);
# objects an in-place install left in src/ are not copied. Returns the
# module's path.
build_on_bridge <- function(src, dir, so, sources) {
  root <- repo_root()
  dir.create(file.path(dir, "package"), recursive = TRUE, showWarnings = FALSE)
  file.copy(list.files(src, full.names = TRUE), dir, overwrite = TRUE)
  file.copy(file.path(root, "src", "binding"), dir, recursive = TRUE, overwrite = TRUE)
  file.copy(file.path(root, "src", c("Makevars", "Makevars.win")), file.path(dir, "package"), overwrite = TRUE)
  unlink(list.files(dir, "\\.(o|so|dll)$", recursive = TRUE, full.names = TRUE))
  # system2() hands env to the shell as it stands.
  shlib(dir, so, sources, env = c(
    "PELVARINKOS_SRC=package",
    paste0("RCPP_INCLUDE=", shQuote(system.file("include", package = "Rcpp")))
  ))
}

# Builds the companion module and the RNG-scope double into `out` and returns
# their paths.
build_companion <- function(out = tempfile("companion")) {
  root <- repo_root()
  paths <- companion_paths(out)
  build_on_bridge(file.path(root, "companion", "src"), file.path(out, "faults"),
    basename(paths$faults), c("faults.cpp", "greeting.cpp", "conversions.cpp", "doubles.cpp", "hazards.c", "altrep.c"))
  dir.create(file.path(out, "double"), showWarnings = FALSE)
  file.copy(file.path(root, "tests", "testthat", "fixtures", "rng_double.c"),
    file.path(out, "double"),
    overwrite = TRUE
  )
  shlib(file.path(out, "double"), basename(paths$double), "rng_double.c")
  paths
}

# Where build_companion(out) puts the two libraries.
companion_paths <- function(out) {
  ext <- .Platform$dynlib.ext
  list(
    faults = file.path(out, "faults", paste0("pelvarinKosFaults", ext)),
    double = file.path(out, "double", paste0("rng_double", ext)),
    out = out
  )
}

# The companion built earlier into $PELVARINKOS_COMPANION; or else the build
# kept in the tree's build/ folder for what it is made of (the bridge, the
# package's Makevars, the companion's sources, the RNG double, R, Rcpp and
# R_MAKEVARS_USER), made first if there is none, so that a test file run on
# its own takes seconds.
companion_module <- function() {
  out <- Sys.getenv("PELVARINKOS_COMPANION")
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

# Why this machine cannot cross-build the tree's Windows DLLs (no mingw-w64,
# or an R whose shlib code has no cross-build mode), or NULL if it can.
win32_build_unavailable <- function(tree = repo_root(), arch = "i386") {
  out <- suppressWarnings(system2("bash",
    c(shQuote(file.path(tree, "tools", "win32", "build")), "--available", "--arch", arch),
    stdout = TRUE, stderr = TRUE
  ))
  if (is.null(attr(out, "status"))) NULL else paste(out, collapse = " ")
}
