# What the companion takes from the rest of the checkout: the tools'
# functions (tools/R/: the checkout, building modules on the bridge, trees,
# running tests) and the package's own test helpers.

# The tools' functions, here in the companion's own namespace, unless they
# are here already (companion/load.R). The checkout is $BRIDGE_CHECKOUT, or
# the folder above this package.
if (!exists("package_name", inherits = FALSE)) {
  checkout <- Sys.getenv("BRIDGE_CHECKOUT")
  if (!nzchar(checkout)) checkout <- dirname(getNamespaceInfo(environment(), "path"))
  source(file.path(checkout, "tools", "R", "load.R"), local = TRUE)
  load_tools(normalizePath(checkout, mustWork = TRUE), environment())
  rm(checkout)
}

# The contract table's helpers, from the package tests: the companion runs
# their cases under the memory tools (stress.R), on the package the tools
# name.
sys.source(file.path(repo_root(), "tests", "testthat", "helper-cases.R"), envir = environment())

# malloc's count of the bytes in use, through the package tests' own probe.
companion_heap <- function() {
  heap_reader(file.path(repo_root(), "tests", "testthat", "fixtures", "heap_bytes.c"))
}
