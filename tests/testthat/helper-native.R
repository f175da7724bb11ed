# Path of the module that library(pelvarinKos) loaded.
module_path <- function() {
  getLoadedDLLs()[["pelvarinKos"]][["path"]]
}

# Output of a binutils tool run on `path`, or a skip when the tool is missing.
binutils <- function(tool, args, path) {
  skip_if(!nzchar(Sys.which(tool)), paste(tool, "is not available"))
  system2(tool, c(args, shQuote(path)), stdout = TRUE)
}

# Compiles fixture sources into a shared library in a fresh temporary folder
# and returns its path. The library is named after the first source file.
build_fixture <- function(sources) {
  dir <- tempfile("fixture")
  dir.create(dir)
  file.copy(test_path("fixtures", sources), dir)
  name <- sub("\\.[^.]*$", "", sources[[1]])
  so <- paste0(name, .Platform$dynlib.ext)
  r <- file.path(R.home("bin"), "R")
  out <- withr_dir(dir, system2(r, c("CMD", "SHLIB", "-o", so, sources),
    stdout = TRUE, stderr = TRUE
  ))
  status <- attr(out, "status")
  if (!is.null(status) && status != 0) {
    stop("building ", so, " failed:\n", paste(out, collapse = "\n"))
  }
  file.path(dir, so)
}

withr_dir <- function(dir, code) {
  old <- setwd(dir)
  on.exit(setwd(old))
  code
}
