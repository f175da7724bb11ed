# The tools' tests: tools/routine, tools/rename, tools/check-tree, README's
# commands and the author's devtools loop, each on copies of the checkout at
# BRIDGE_CHECKOUT (or the working folder), with the tools' functions
# (tools/R/) in reach.
#
#   Rscript tools/tests/run.R             # every file
#   Rscript tools/tests/run.R rename      # the files whose names match
#
# Writes its result as the stage "tools" (tools/R/results.R), prints it and
# exits non-zero on failure.
root <- normalizePath(Sys.getenv("BRIDGE_CHECKOUT", getwd()), mustWork = TRUE)
source(file.path(root, "tools", "R", "load.R"))
tools <- load_tools(root)
tools$run_tests(file.path(root, "tools", "tests"), "tools", commandArgs(TRUE)[1], env = new.env(parent = tools))
