# What the bridge decides when a module compiles: the parameter kinds it
# refuses, and the warnings its headers and a routine table give.

# Compiles `code` (a C++ unit) against the package's bridge with `compiler`,
# R's and Rcpp's headers taken as system headers, as an author's build with
# warnings on would see them. Returns the compiler's status and output.
compile_unit <- function(code, compiler = "g++", flags = character(), src = file.path(repo_root(), "src")) {
  # A standard of the caller's replaces C++14, and optimisation compiles the
  # unit whole, for the warnings that only code generation gives.
  std <- if (any(startsWith(flags, "-std="))) character() else "-std=gnu++14"
  mode <- if ("-O2" %in% flags) c("-c", "-o", "/dev/null") else "-fsyntax-only"
  dir <- tempfile("unit")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  writeLines(code, file.path(dir, "unit.cpp"))
  out <- suppressWarnings(system2(compiler, c(
    std, mode, "-DNDEBUG", flags,
    "-isystem", shQuote(R.home("include")),
    "-isystem", shQuote(system.file("include", package = "Rcpp")),
    "-I", shQuote(file.path(src, "binding")), "-I", shQuote(file.path(src, "routines")),
    shQuote(file.path(dir, "unit.cpp"))
  ), stdout = TRUE, stderr = TRUE))
  list(status = if (is.null(attr(out, "status"))) 0L else attr(out, "status"), output = out)
}

# A unit with one routine taking `param` and its bridge.
unit_taking <- function(param) {
  c(
    '#include "bridge.h"',
    sprintf("int takes(%s x) { (void)x; return 1; }", param),
    'extern "C" SEXP bridge(SEXP x) { return binding::guarded_call(takes, x); }'
  )
}

refused <- list(
  "const std::vector<Rcpp::NumericVector>&" = "take const Rcpp::List& and convert each element",
  "const std::vector<std::vector<double>>&" = "standard container of Rcpp handles",
  "std::list<Rcpp::List>" = "standard container of Rcpp handles",
  "const std::vector<Rcpp::String>&" = "standard container of Rcpp handles",
  "const Rcpp::ListOf<Rcpp::NumericVector>&" = "Rcpp::ListOf<T> holds its list",
  "Rcpp::NumericVector" = "take an Rcpp handle or Rcpp::String parameter by const&",
  "Rcpp::DataFrame" = "take an Rcpp handle or Rcpp::String parameter by const&",
  "Rcpp::String" = "take an Rcpp handle or Rcpp::String parameter by const&",
  "Rcpp::NumericVector&" = "through a reference that is not const the routine would write into the caller's own vector",
  "Rcpp::String&" = "through a reference that is not const"
)
accepted <- c(
  "const std::vector<std::string>&", "const std::vector<double>&", "std::deque<int>",
  "const Rcpp::DateVector&", "const Rcpp::newDateVector&", "const Rcpp::DataFrame&",
  "Rcpp::Nullable<Rcpp::NumericVector>", "SEXP", "double", "std::vector<double>&",
  "const Rcpp::String&"
)

test_that("parameter kinds that R could leave half-made are refused when the module compiles", {
  units <- c(refused_units <- lapply(names(refused), unit_taking), lapply(accepted, unit_taking))
  got <- parallel::mclapply(units, compile_unit, mc.cores = 4)
  for (i in seq_along(refused)) {
    out <- paste(got[[i]]$output, collapse = "\n")
    expect(got[[i]]$status != 0, paste(names(refused)[i], "compiled"))
    expect_match(out, refused[[i]], fixed = TRUE, label = names(refused)[i])
  }
  for (i in seq_along(accepted)) {
    res <- got[[length(refused) + i]]
    expect(res$status == 0, paste(accepted[i], "did not compile:", paste(head(res$output, 5), collapse = "\n")))
  }
})

# The C++ standards a build may ask for: R 4.2's default (C++14), R 4.3's
# (C++17), R 4.6's (C++20) and the next, in the spelling `compiler` takes
# (gcc 12 and clang 14 know C++23 as 2b).
standards <- function(compiler) {
  takes <- function(std) {
    out <- suppressWarnings(system2(compiler, c(paste0("-std=", std), "-fsyntax-only", "-x", "c++", "/dev/null"),
      stdout = TRUE, stderr = TRUE))
    is.null(attr(out, "status"))
  }
  spellings <- list(c("gnu++14"), c("gnu++17"), c("gnu++20", "gnu++2a"), c("gnu++23", "gnu++2b"))
  unlist(lapply(spellings, function(s) Find(takes, s)))
}

# A tree with a routine of every parameter shape (tools/shapes/): its
# exports.cpp instantiates guarded_call() over all of them. Made once for
# both compilers.
shapes_to_compile <- local({
  tree <- NULL
  function() {
    if (is.null(tree)) tree <<- shapes_tree(repo_root())
    tree
  }
})

# Each compiler on each unit, in each standard it takes; its C compiler on
# the companion's C units. A compiler that is missing is a skip, with what
# installs it.
compilers <- list("g++" = list(c = "gcc", package = "g++"), "clang++" = list(c = "clang", package = "clang"))
for (cc in names(compilers)) {
  test_that(paste("the module, the bridge over every parameter shape and the companion compile without warnings with", cc), {
    skip_if(!nzchar(Sys.which(cc)), paste0(cc, " is missing: apt-get install ", compilers[[cc]]$package))
    shapes <- shapes_to_compile()
    units <- c(
      file.path(shapes, "src", "binding", "exports.cpp"),
      list.files(file.path(shapes, "src", "routines"), "\\.cpp$", full.names = TRUE),
      list.files(file.path(repo_root(), "companion", "src"), "\\.cpp$", full.names = TRUE)
    )
    flags <- c("-Wall", "-Wextra", "-Wpedantic", "-O2", "-DRCPP_DEMANGLER_ENABLED=0", "-DRCPP_USE_UNWIND_PROTECT")
    runs <- expand.grid(unit = units, std = standards(cc), stringsAsFactors = FALSE)
    # C++14, 17 and 20 at least (clang 11 and gcc 10 know no C++23 yet).
    expect_gte(nrow(runs), length(units) * 3)
    got <- parallel::mclapply(seq_len(nrow(runs)), function(i) {
      code <- readLines(runs$unit[i])
      code <- sub('#include "../routines/routines.h"', '#include "routines.h"', code, fixed = TRUE)
      compile_unit(code, cc, c(paste0("-std=", runs$std[i]), flags), file.path(shapes, "src"))
    }, mc.cores = max(1, min(8, parallel::detectCores() %/% 2)))
    c_compiler <- compilers[[cc]]$c
    if (nzchar(Sys.which(c_compiler))) {
      for (unit in list.files(file.path(repo_root(), "companion", "src"), "\\.c$", full.names = TRUE)) {
        out <- suppressWarnings(system2(c_compiler, c("-Wall", "-Wextra", "-Wpedantic", "-O2", "-c", "-o", "/dev/null",
          "-isystem", shQuote(R.home("include")), shQuote(unit)), stdout = TRUE, stderr = TRUE))
        expect(is.null(attr(out, "status")) && !any(grepl("warning", out)),
          paste0(c_compiler, " on ", basename(unit), ":\n", paste(head(out, 10), collapse = "\n")))
      }
    }
    for (i in seq_len(nrow(runs))) {
      out <- got[[i]]$output
      expect(got[[i]]$status == 0 && !any(grepl("warning", out)), paste0(
        cc, " -std=", runs$std[i], " on ", basename(runs$unit[i]), ":\n",
        paste(head(out, 10), collapse = "\n")
      ))
    }
  })
}
