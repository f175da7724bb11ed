# Building modules on the package's own bridge: the companion's, the
# benchmark's; and whether this machine can cross-build the Windows DLLs.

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
    "BRIDGE_SRC=package",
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
    faults = file.path(out, "faults", paste0("bridgeFaults", ext)),
    double = file.path(out, "double", paste0("rng_double", ext)),
    out = out
  )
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
