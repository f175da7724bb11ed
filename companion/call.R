# Calls one of the companion's functions from the shell, with string
# arguments, the companion's functions loaded as pkgload loads a package:
#
#   Rscript companion/call.R ROOT FUNCTION [ARGUMENT...]
#
# ROOT, the top of the checkout, comes first, so that nothing depends on how
# Rscript names this file. What the function returns is not printed.
args <- commandArgs(TRUE)
Sys.setenv(PELVARINKOS_ROOT = normalizePath(args[[1]]))
env <- pkgload::load_all(file.path(args[[1]], "companion"),
  compile = FALSE, export_all = TRUE, helpers = FALSE, quiet = TRUE
)$env
invisible(do.call(get(args[[2]], env), as.list(args[-(1:2)])))
