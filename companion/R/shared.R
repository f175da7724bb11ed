# The checkout this companion belongs to, and what it shares with the
# package's own tests.

# The top of the checkout: $PELVARINKOS_ROOT, or the folder above this
# package.
repo_root <- function() {
  root <- Sys.getenv("PELVARINKOS_ROOT")
  if (!nzchar(root)) root <- dirname(getNamespaceInfo(topenv(environment(repo_root)), "path"))
  normalizePath(root, mustWork = TRUE)
}

# shlib(), memory_growth(), settled_cells(), heap_reader() and grows_by() are the package's
# own test helpers. Its tests must stand alone inside R CMD check, so the
# companion takes them from there rather than keep copies of its own.
sys.source(file.path(repo_root(), "tests", "testthat", "helper-native.R"), envir = environment())
sys.source(file.path(repo_root(), "tests", "testthat", "helper-cases.R"), envir = environment())

# malloc's count of the bytes in use, through the package tests' own probe.
companion_heap <- function() {
  heap_reader(file.path(repo_root(), "tests", "testthat", "fixtures", "heap_bytes.c"))
}
