# Calls one of the companion's functions from the shell, with string
# arguments (the functions loaded by companion/load.R):
#
#   Rscript companion/call.R ROOT FUNCTION [ARGUMENT...]
#
# ROOT, the top of the checkout, comes first, so that nothing depends on how
# Rscript names this file. What the function returns is not printed.
args <- commandArgs(TRUE)
source(file.path(args[[1]], "companion", "load.R"))
env <- load_companion_functions(normalizePath(args[[1]]))
invisible(do.call(get(args[[2]], env), as.list(args[-(1:2)])))
