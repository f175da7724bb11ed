# The tools' tests: tools/routine, tools/rename, tools/check-tree, README's
# commands and the author's devtools loop, each on copies of the checkout at
# PELVARINKOS_ROOT (or the working folder). They use the companion's helpers
# for trees (copy_tree(), fresh_name()).
#
#   Rscript tools/tests/run.R             # every file
#   Rscript tools/tests/run.R rename      # the files whose names match
#
# Prints "tools: N passed, N failed" last and exits non-zero on failure.
root <- normalizePath(Sys.getenv("PELVARINKOS_ROOT", getwd()), mustWork = TRUE)
Sys.setenv(PELVARINKOS_ROOT = root)
pkgload::load_all(file.path(root, "companion"), compile = FALSE, export_all = TRUE, helpers = FALSE, quiet = TRUE)
run_tests(file.path(root, "tools", "tests"), "tools", commandArgs(TRUE)[1])
