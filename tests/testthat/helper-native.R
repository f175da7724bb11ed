# The module of the namespace under test, found through the namespace's own
# registered routines: pkgload::load_all() may leave an older copy loaded
# under the same name, which getLoadedDLLs()[[package]] could find.
module_dll <- function() {
  ns <- asNamespace(package)
  symbols <- Filter(function(x) inherits(x, "NativeSymbolInfo"), as.list(ns, all.names = TRUE))
  # A module that registers no routine yet: the namespace's own record.
  if (length(symbols) == 0) return(getNamespaceInfo(ns, "DLLs")[[package]])
  symbols[[1]]$dll
}
module_path <- function() module_dll()[["path"]]

# Output of a binutils tool run on `path`, or a skip when the tool is missing.
binutils <- function(tool, args, path) {
  skip_if(!nzchar(Sys.which(tool)), paste(tool, "is not available"))
  system2(tool, c(args, shQuote(path)), stdout = TRUE)
}

# Runs R CMD SHLIB in `dir` (so that R_MAKEVARS_USER applies, as it does to
# the package) and returns the library's path; stops with the compiler's
# output on failure. The companion suite and the benchmark use it too.
shlib <- function(dir, so, sources, env = character()) {
  old <- setwd(dir)
  on.exit(setwd(old))
  out <- system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o", so, sources),
    stdout = TRUE, stderr = TRUE, env = env
  )
  status <- attr(out, "status")
  if (!is.null(status) && status != 0) {
    stop("building ", so, " failed:\n", paste(out, collapse = "\n"))
  }
  invisible(file.path(normalizePath(dir), so))
}

# Compiles fixture sources into a shared library in a fresh temporary folder
# and returns its path. The library is named after the first source file.
build_fixture <- function(sources) {
  dir <- tempfile("fixture")
  dir.create(dir)
  file.copy(test_path("fixtures", sources), dir)
  so <- paste0(sub("\\.[^.]*$", "", sources[[1]]), .Platform$dynlib.ext)
  shlib(dir, so, sources)
}
