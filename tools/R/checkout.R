# The checkout the tools work on, and what they take from the package's own
# tests.

# The top of the checkout: $BRIDGE_CHECKOUT, which load_tools() sets.
repo_root <- function() normalizePath(Sys.getenv("BRIDGE_CHECKOUT", "."), mustWork = TRUE)

# The package's name, as its DESCRIPTION gives it: the one place it is
# written for the tools, the tests and the companion.
package_name <- function(root = repo_root()) read.dcf(file.path(root, "DESCRIPTION"), "Package")[[1]]

# The package these tools work on, and its module's names (package,
# c_name, bridge_prefix, bridge_name()), by the package tests' own rule.
package <- package_name()
sys.source(file.path(repo_root(), "tests", "testthat", "helper-binding.R"), envir = environment())

# shlib(), memory_growth(), settled_cells(), heap_reader() and grows_by() are the package's
# own test helpers. Its tests must stand alone inside R CMD check, so the
# tools take them from there rather than keep copies of their own.
sys.source(file.path(repo_root(), "tests", "testthat", "helper-native.R"), envir = environment())
