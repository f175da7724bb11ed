# Calls one of the tools' functions (tools/R/) from the shell, with string
# arguments:
#
#   Rscript tools/R/call.R ROOT FUNCTION [ARGUMENT...]
#
# ROOT, the top of the checkout, comes first, so that nothing depends on how
# Rscript names this file. What the function returns is printed, one line
# each, where it is a character vector, and not otherwise.
args <- commandArgs(TRUE)
source(file.path(args[[1]], "tools", "R", "load.R"))
env <- load_tools(normalizePath(args[[1]]))
out <- do.call(get(args[[2]], env), as.list(args[-(1:2)]))
if (is.character(out)) writeLines(out)
