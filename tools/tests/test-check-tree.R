# tools/check-tree on a copy of the tree with one routine added by
# tools/routine, then one author's mistake at a time: each is named, with
# its fix, before anything is built.

edit <- function(file, from, to) {
  function(tree) {
    path <- file.path(tree, file)
    text <- readLines(path)
    changed <- gsub(from, to, text, fixed = TRUE)
    if (identical(changed, text)) stop("the mistake changes nothing in ", file)
    writeLines(changed, path)
  }
}

# Each mistake, made on a tree with the routine `half` (a name of the test's
# own), and what check-tree must say of it.
mistakes_for <- function(half) {
  # The routine's name, and the bridges' prefix for _PKG_ (_PKG2_, one the
  # package does not have).
  h <- function(text) {
    text <- gsub("half", half, text, fixed = TRUE)
    text <- gsub("_PKG2_", paste0("_", c_name, "2_"), text, fixed = TRUE)
    gsub("_PKG_", bridge_prefix, text, fixed = TRUE)
  }
  def <- paste0("src/", package, "-win.def")
  list(
    arguments_swapped = list(
      edit("src/binding/exports.cpp", h("guarded_call(half, x, by)"), h("guarded_call(half, by, x)")),
      "hands guarded_call() by, x, not its parameters in the order it declares them (x, by)"
    ),
    bridge_named_apart = list(
      function(tree) {
        for (f in c("src/binding/exports.cpp", def, h("R/half.R"))) {
          edit(f, h("_PKG_half"), h("_PKG_halfx"))(tree)
        }
      },
      h("hands half to guarded_call(), not halfx")
    ),
    extern_c_missing = list(
      edit("src/binding/exports.cpp", h('extern "C" SEXP _PKG_half('), h("SEXP _PKG_half(")),
      'is not extern "C"'
    ),
    declaration_differs = list(
      edit(h("src/routines/half.cpp"), "double by)", "float by)"),
      h("defines double half(const Rcpp::NumericVector&, float), but src/routines/routines.h declares double half(const Rcpp::NumericVector&, double)")
    ),
    source_at_the_top = list(
      function(tree) {
        file.rename(file.path(tree, h("src/routines/half.cpp")), file.path(tree, h("src/half.cpp")))
        edit("src/Makevars", h("routines/half.o"), h("half.o"))(tree)
      },
      h("src/half.cpp is outside src/routines/, where routines live")
    ),
    object_unlisted = list(
      edit("src/Makevars", h("    routines/half.o \\"), ""),
      h("add routines/half.o to MODULE_OBJECTS in src/Makevars")
    ),
    arity_wrong = list(
      function(tree) {
        path <- file.path(tree, "src/binding/exports.cpp")
        text <- readLines(path)
        row <- grepl(h('{"_PKG_half",'), text, fixed = TRUE)
        text[row] <- sub("2\\}", "3}", text[row])
        writeLines(text, path)
      },
      "takes 2 arguments, but its row in call_routine_table says 3"
    ),
    prefix_not_the_package = list(
      function(tree) {
        for (f in c("src/binding/exports.cpp", def, h("R/half.R"))) {
          edit(f, h("_PKG_half"), h("_PKG2_half"))(tree)
        }
      },
      h("the bridge _PKG2_half in src/binding/exports.cpp does not start with _PKG_")
    ),
    source_deleted = list(
      function(tree) unlink(file.path(tree, h("src/routines/half.cpp"))),
      h("run bash tools/routine remove half")
    ),
    row_missing = list(
      function(tree) {
        path <- file.path(tree, "src/binding/exports.cpp")
        text <- readLines(path)
        writeLines(text[!grepl(h('{"_PKG_half",'), text, fixed = TRUE)], path)
      },
      "has no row in call_routine_table"
    )
  )
}

test_that("tools/check-tree names each author's mistake and its fix", {
  # A name of the test's own, which no routine of the tree has.
  half <- fresh_name(repo_root(), "half")
  mistakes <- mistakes_for(half)
  base <- copy_tree(repo_root())
  on.exit(unlink(base, recursive = TRUE))
  added <- system2("bash", c(file.path(base, "tools", "routine"), "add",
    shQuote(sprintf("double %s(const Rcpp::NumericVector& x, double by)", half))), stdout = TRUE, stderr = TRUE)
  expect(is.null(attr(added, "status")), paste(added, collapse = "\n"))
  check <- function(tree) {
    out <- suppressWarnings(system2("bash", file.path(tree, "tools", "check-tree"), stdout = TRUE, stderr = TRUE))
    list(status = attr(out, "status"), failed = grep("^FAILED: ", out, value = TRUE))
  }
  clean <- check(base)
  expect_null(clean$status)
  # Each mistake on a copy of its own, side by side.
  results <- parallel::mclapply(setNames(nm = names(mistakes)), function(name) {
    tree <- copy_tree(base)
    on.exit(unlink(tree, recursive = TRUE))
    mistakes[[name]][[1]](tree)
    check(tree)
  }, mc.cores = max(1, min(length(mistakes), parallel::detectCores() - 1)))
  for (name in names(mistakes)) {
    got <- results[[name]]
    expect(!inherits(got, "try-error"), paste(name, "could not be made:", got))
    if (inherits(got, "try-error")) next
    expect(!is.null(got$status), paste(name, "passed tools/check-tree"))
    expect(any(grepl(mistakes[[name]][[2]], got$failed, fixed = TRUE)), paste0(
      name, ": no line says '", mistakes[[name]][[2]], "'; it said:\n", paste(got$failed, collapse = "\n")
    ))
  }
})

# Correct trees, laid out as an author or clang-format may lay them out:
# check-tree reads the sources as C++ and passes every one.
test_that("tools/check-tree passes a correct tree however its sources are laid out", {
  half <- fresh_name(repo_root(), "half")
  quad <- fresh_name(repo_root(), "quad")
  base <- copy_tree(repo_root())
  on.exit(unlink(base, recursive = TRUE))
  for (signature in c(sprintf("double %s(const Rcpp::NumericVector& x, double by)", half),
    sprintf("Rcpp::List %s(const Rcpp::NumericVector& first_values, const Rcpp::IntegerVector& second_values, const std::string& label, double scale)", quad))) {
    added <- system2("bash", c(file.path(base, "tools", "routine"), "add", shQuote(signature)), stdout = TRUE, stderr = TRUE)
    expect(is.null(attr(added, "status")), paste(added, collapse = "\n"))
  }
  source_of <- function(tree) file.path(tree, "src", "routines", paste0(half, ".cpp"))
  layouts <- list(
    includes_and_comments = function(tree) {
      writeLines(c('#include "routines.h"', "", "#include <algorithm>", "", "// Halves x's first element.",
        "/* by: what to divide by */", sprintf("double %s(const Rcpp::NumericVector& x,", half),
        "                double by) {", "  return std::max(x[0], 0.0) / by;", "}"), source_of(tree))
    },
    a_helper_first = function(tree) {
      writeLines(c('#include "routines.h"', "", "namespace {", "double twice(double v) { return 2 * v; }", "}  // namespace", "",
        sprintf("double %s(const Rcpp::NumericVector& x, double by) { return twice(x[0]) / by / 2; }", half)), source_of(tree))
    },
    formatted_by_clang_format = function(tree) {
      skip_if(!nzchar(Sys.which("clang-format")), "clang-format is missing: apt-get install clang-format")
      files <- c(Sys.glob(file.path(tree, "src", "binding", "*.cpp")), Sys.glob(file.path(tree, "src", "routines", "*")))
      system2("clang-format", c("-i", shQuote(files)))
    }
  )
  for (name in names(layouts)) {
    tree <- copy_tree(base)
    layouts[[name]](tree)
    out <- suppressWarnings(system2("bash", file.path(tree, "tools", "check-tree"), stdout = TRUE, stderr = TRUE))
    unlink(tree, recursive = TRUE)
    expect(is.null(attr(out, "status")), paste0(name, ": ", paste(grep("^FAILED", out, value = TRUE), collapse = "\n")))
  }
})
