# Calls one of the tools' functions (tools/R/) from the shell, with string
# arguments:
#
#   Rscript tools/R/call.R ROOT FUNCTION [ARGUMENT...]
#
# ROOT, the top of the checkout, comes first, so that nothing depends on how
# Rscript names this file. What the function returns is printed, one line
# each, where it is a character vector, and not otherwise; a name that is
# no function's (package, c_name, bridge_prefix) prints its value.
args <- commandArgs(TRUE)
source(file.path(args[[1]], "tools", "R", "load.R"))
env <- load_tools(normalizePath(args[[1]]))
what <- get(args[[2]], env)
out <- if (is.function(what)) do.call(what, as.list(args[-(1:2)])) else what
if (is.character(out)) writeLines(out)
