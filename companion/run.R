# The companion's tests, on the checkout at BRIDGE_CHECKOUT (or the working
# folder): the failure paths of the package's bridge, through a test-only
# module built on it.
#
#   Rscript companion/run.R              # every file
#   Rscript companion/run.R outcomes     # the files whose names match
#
# The module is built once for what it is made of and kept under build/
# (companion_module()), or taken from $BRIDGE_COMPANION. Writes its
# result as the stage "companion" (tools/R/results.R), prints it and exits
# non-zero on failure.
root <- normalizePath(Sys.getenv("BRIDGE_CHECKOUT", getwd()), mustWork = TRUE)
Sys.setenv(BRIDGE_CHECKOUT = root)
pkgload::load_all(file.path(root, "companion"), compile = FALSE, export_all = TRUE, helpers = FALSE, quiet = TRUE)
run_tests(file.path(root, "companion", "tests", "testthat"), "companion", commandArgs(TRUE)[1],
  package = "bridgeCompanion")
