# The checkout the tools work on, and what they take from the package's own
# tests.

# The top of the checkout: $PELVARINKOS_ROOT, which load_tools() sets.
repo_root <- function() normalizePath(Sys.getenv("PELVARINKOS_ROOT", "."), mustWork = TRUE)

# The package's name, as its DESCRIPTION gives it: the one place it is
# written for the tools, the tests and the companion.
package_name <- function(root = repo_root()) read.dcf(file.path(root, "DESCRIPTION"), "Package")[[1]]

# shlib(), memory_growth(), settled_cells(), heap_reader() and grows_by() are the package's
# own test helpers. Its tests must stand alone inside R CMD check, so the
# tools take them from there rather than keep copies of their own.
sys.source(file.path(repo_root(), "tests", "testthat", "helper-native.R"), envir = environment())
