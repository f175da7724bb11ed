# The companion's functions, with the tools' (tools/R/) that it takes, in an
# environment of their own, sourced in the order of its DESCRIPTION's
# Collate field: what pkgload::load_all() gives the tests, for the
# processes that only need the functions (the memory tools' runs, the fresh
# processes of the tests, the benchmark). pkgload's cli starts a thread of
# its own, which valgrind would count as a leak.
#
#   source("companion/load.R"); companion <- load_companion_functions(root)
load_companion_functions <- function(root) {
  source(file.path(root, "tools", "R", "load.R"), local = TRUE)
  env <- load_tools(root)
  dir <- file.path(root, "companion")
  files <- strsplit(trimws(read.dcf(file.path(dir, "DESCRIPTION"), "Collate")[[1]]), "\\s+")[[1]]
  for (f in gsub("'", "", files)) sys.source(file.path(dir, "R", f), env)
  env
}
