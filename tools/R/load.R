# The tools' functions (the other files of tools/R/), in an environment of
# their own, for the tools' scripts, their tests and the companion:
#
#   source(file.path(root, "tools", "R", "load.R")); tools <- load_tools(root)
load_tools <- function(root, env = new.env(parent = globalenv())) {
  Sys.setenv(BRIDGE_CHECKOUT = root)
  dir <- file.path(root, "tools", "R")
  # checkout.R first: the others' top-level code needs repo_root().
  files <- setdiff(list.files(dir, "\\.R$"), c("load.R", "call.R", "checkout.R"))
  for (f in c("checkout.R", files)) sys.source(file.path(dir, f), env, keep.source = FALSE)
  env
}
