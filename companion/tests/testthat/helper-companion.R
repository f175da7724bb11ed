# The companion's module, built on the package's bridge (or taken from
# $BRIDGE_COMPANION, or the build kept for the same sources), and
# loaded in this process once for all the files: `companion` is its handle
# (companion/R/handle.R).
if (!exists("companion", inherits = TRUE)) {
  companion_paths_built <- companion_module()
  companion <- load_companion(companion_paths_built)
}
