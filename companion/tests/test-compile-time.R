# What the bridge decides when a module compiles: the parameter kinds it
# refuses, and the warnings its headers and a routine table give.

# Compiles `code` (a C++ unit) against the package's bridge with `compiler`,
# R's and Rcpp's headers taken as system headers, as an author's build with
# warnings on would see them. Returns the compiler's status and output.
compile_unit <- function(code, compiler = "g++", flags = character()) {
  dir <- tempfile("unit")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  writeLines(code, file.path(dir, "unit.cpp"))
  src <- file.path(repo_root(), "src")
  out <- suppressWarnings(system2(compiler, c(
    "-std=gnu++14", "-fsyntax-only", "-DNDEBUG", flags,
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
    'extern "C" SEXP bridge(SEXP x) { return pelvarinKos::guarded_call(takes, x); }'
  )
}

refused <- list(
  "const std::vector<Rcpp::NumericVector>&" = "take const Rcpp::List& and convert each element",
  "const std::vector<std::vector<double>>&" = "standard container of Rcpp handles",
  "std::list<Rcpp::List>" = "standard container of Rcpp handles",
  "const std::vector<Rcpp::String>&" = "standard container of Rcpp handles",
  "const Rcpp::ListOf<Rcpp::NumericVector>&" = "Rcpp::ListOf<T> holds its list",
  "Rcpp::NumericVector" = "take an Rcpp handle parameter by const&",
  "Rcpp::DataFrame" = "take an Rcpp handle parameter by const&"
)
accepted <- c(
  "const std::vector<std::string>&", "const std::vector<double>&", "std::deque<int>",
  "const Rcpp::DateVector&", "const Rcpp::newDateVector&", "const Rcpp::DataFrame&",
  "Rcpp::NumericVector&", "Rcpp::Nullable<Rcpp::NumericVector>", "SEXP", "double"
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

test_that("the bridge and routine tables compile without warnings under -Wall -Wextra", {
  compilers <- Filter(function(cc) nzchar(Sys.which(cc)), c("g++", "clang++"))
  skip_if(length(compilers) == 0, "no C++ compiler on the PATH")
  expect_true("g++" %in% compilers)
  root <- repo_root()
  units <- list(
    exports = readLines(file.path(root, "src", "binding", "exports.cpp")),
    # A table with bridges of parameters, as the companion has them.
    companion = c(
      '#include "bridge.h"',
      "double half(const Rcpp::NumericVector& x, double by) { return x[0] / by; }",
      'extern "C" SEXP bridge_half(SEXP x, SEXP by) { return pelvarinKos::guarded_call(half, x, by); }',
      "typedef void (*any_function)(void);",
      "static const R_CallMethodDef table[] = {",
      '    {"bridge_half", (DL_FUNC)(any_function) &bridge_half, 2},',
      "    {NULL, NULL, 0}};",
      'extern "C" const void* table_of_unit() { return table; }'
    )
  )
  units$exports <- sub('#include "../routines/routines.h"', '#include "routines.h"', units$exports, fixed = TRUE)
  for (cc in compilers) {
    for (name in names(units)) {
      got <- compile_unit(units[[name]], cc, c("-Wall", "-Wextra"))
      expect(got$status == 0 && !any(grepl("warning", got$output)), paste0(
        cc, " on ", name, ":\n", paste(head(got$output, 10), collapse = "\n")
      ))
    }
  }
})
