# Adds a routine to the package, or takes one out again: see tools/routine.
#
#   Rscript tools/routine.R add 'SIGNATURE'
#   Rscript tools/routine.R remove NAME
#
# Run at the top of the tree. Writes what an author would write by hand,
# one line per file changed, and refuses before any file changes what the
# bridge cannot take.

# The tree's root comes first: tools/routine hands it on, so that nothing
# depends on how Rscript names this file.
args <- commandArgs(TRUE)
root <- args[[1]]
args <- args[-1]
setwd(root)
source(file.path(root, "tools", "tree.R"))
tree <- read_tree(root)
package <- tree$package
prefix <- tree$prefix

refuse <- function(...) {
  message("tools/routine: ", ...)
  quit(status = 2)
}
done <- function(...) cat("\u2714 ", ..., "\n", sep = "")
todo <- function(...) cat("\u2022 ", ..., "\n", sep = "")

paths <- list(
  header = "src/routines/routines.h", makevars = "src/Makevars",
  exports = "src/binding/exports.cpp", def = file.path("src", paste0(package, "-win.def")),
  contract = "tests/testthat/helper-contract.R"
)
source_of <- function(name) file.path("src", "routines", paste0(name, ".cpp"))
r_file_of <- function(name) file.path("R", paste0(name, ".R"))

# ---- reading a signature -----------------------------------------------------

cpp_keywords <- c(
  "alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch", "char", "class",
  "const", "constexpr", "continue", "default", "delete", "do", "double", "else", "enum", "explicit",
  "export", "extern", "false", "float", "for", "friend", "goto", "if", "inline", "int", "long",
  "mutable", "namespace", "new", "noexcept", "not", "nullptr", "operator", "or", "private",
  "protected", "public", "register", "return", "short", "signed", "sizeof", "static", "struct",
  "switch", "template", "this", "throw", "true", "try", "typedef", "typename", "union", "unsigned",
  "using", "virtual", "void", "volatile", "while", "xor"
)
r_reserved <- c(
  "if", "else", "repeat", "while", "function", "for", "next", "break", "TRUE", "FALSE", "NULL",
  "Inf", "NaN", "NA", "NA_integer_", "NA_real_", "NA_character_", "in"
)

check_name <- function(name, what) {
  if (grepl(".", name, fixed = TRUE)) {
    refuse(what, " '", name, "' has a dot, which no C name takes: write ", gsub(".", "_", name, fixed = TRUE))
  }
  if (!grepl("^[A-Za-z][A-Za-z0-9_]*$", name)) {
    refuse(what, " '", name, "' is not a name both C and R take: letters, digits and underscores, starting with a letter")
  }
  if (name %in% c(cpp_keywords, r_reserved)) refuse(what, " '", name, "' is a reserved word of C++ or R")
}

# R's base packages, whose functions a routine's R function must not mask.
base_packages <- c("base", "stats", "utils", "methods", "graphics", "grDevices", "datasets")
check_masking <- function(name) {
  for (p in base_packages) {
    if (name %in% getNamespaceExports(p) || (p == "base" && exists(name, baseenv(), inherits = FALSE))) {
      refuse("the routine's name '", name, "' would mask ", name, "() of R's ", p, " package",
        " in every session that attaches this one: choose another (", name, "_of, say)")
    }
  }
}

parse_signature <- function(signature) {
  # The name is what stands before the parameter list, dots and all, so that
  # a name C cannot take is refused rather than cut short.
  m <- regmatches(signature, regexec("^\\s*(.*?[\\s*&>])\\s*([A-Za-z_][A-Za-z0-9_.]*)\\s*\\((.*)\\)\\s*;?\\s*$",
    signature, perl = TRUE))[[1]]
  if (length(m) == 0) refuse("'", signature, "' is not a C++ function signature, such as 'double half(const Rcpp::NumericVector& x, double by)'")
  result <- trim(m[[2]])
  name <- m[[3]]
  check_name(name, "the routine's name")
  check_masking(name)
  params <- if (grepl("^\\s*(void)?\\s*$", m[[4]])) character() else split_top(m[[4]])
  parsed <- lapply(params, function(p) {
    pm <- regmatches(p, regexec("^(.*?)\\s*\\b([A-Za-z_][A-Za-z0-9_]*)$", p))[[1]]
    if (length(pm) == 0 || !nzchar(trim(pm[[2]])) || grepl("=", p)) {
      refuse("the parameter '", p, "' needs a type and a name, and no default")
    }
    list(type = trim(pm[[2]]), name = pm[[3]])
  })
  for (p in parsed) {
    check_name(p$name, "the parameter name")
    if (grepl("&&|\\*", p$type) || (grepl("&", p$type) && !grepl("^const\\b", p$type))) {
      refuse("the parameter '", p$type, " ", p$name, "' is a pointer or a reference the routine may change: take it by value or by const&")
    }
  }
  pnames <- vapply(parsed, `[[`, "", "name")
  if (anyDuplicated(pnames)) refuse("two parameters are named '", pnames[anyDuplicated(pnames)], "'")
  if (prefix %in% paste0("_", pnames, "_")) refuse("a parameter named after the package")
  list(result = result, name = name, params = parsed)
}

# Whether the bridge takes the signature, asked of the compiler R builds the
# package with: a probe unit declares the routine and makes its bridge, with
# the bridge's headers, R's and Rcpp's, and is only checked, not compiled
# (a second or so). The bridge's own static_assert says what to write
# instead of a parameter it cannot take soundly (an Rcpp handle by value);
# anything else the compiler refuses (an unknown type) is refused with the
# compiler's first error. Without a compiler, the build will say it.
probe_bridge <- function(s) {
  cxx <- tryCatch(system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CXX"), stdout = TRUE, stderr = FALSE),
    error = function(e) character(), warning = function(w) character())
  cxx <- strsplit(trim(paste(cxx, collapse = " ")), "\\s+")[[1]]
  if (length(cxx) == 0 || !nzchar(Sys.which(cxx[[1]]))) return(invisible())
  unit <- tempfile("probe", fileext = ".cpp")
  on.exit(unlink(unit))
  args <- vapply(seq_along(s$params), function(i) paste0("SEXP a", i), "")
  writeLines(c(
    '#include "bridge.h"',
    '#include "routines.h"',
    paste0(declaration(s), ";"),
    sprintf('extern "C" SEXP probe_bridge(%s) {', paste(args, collapse = ", ")),
    sprintf("  return binding::guarded_call(%s);", paste(c(s$name, sub("^SEXP ", "", args)), collapse = ", ")),
    "}"
  ), unit)
  includes <- c(R.home("include"), system.file("include", package = "Rcpp"), "src/binding", "src/routines")
  out <- suppressWarnings(system2(cxx[[1]], c(cxx[-1], "-fsyntax-only", "-DRCPP_USE_UNWIND_PROTECT",
    paste0("-I", shQuote(includes)), shQuote(unit)), stdout = TRUE, stderr = TRUE))
  if (is.null(attr(out, "status"))) return(invisible())
  said <- regmatches(out, regexpr("guarded_call\\(\\): [^\"]*", out))
  if (length(said)) refuse("the bridge cannot take '", declaration(s), "': ", said[[1]])
  first <- grep("error", out, value = TRUE)
  refuse("the compiler refuses '", declaration(s), "': ", if (length(first)) first[[1]] else paste(head(out, 3), collapse = "\n"))
}

# ---- the pieces --------------------------------------------------------------

declaration <- function(s) {
  sprintf("%s %s(%s)", s$result, s$name, paste(vapply(s$params, function(p) paste(p$type, p$name), ""), collapse = ", "))
}
bridge_name <- function(name) paste0(prefix, name)

bridge_lines <- function(s) {
  sexps <- paste(vapply(s$params, function(p) paste("SEXP", p$name), ""), collapse = ", ")
  handed <- paste(c(s$name, vapply(s$params, `[[`, "", "name")), collapse = ", ")
  c(
    sprintf('extern "C" SEXP %s(%s) {', bridge_name(s$name), sexps),
    sprintf("  return binding::guarded_call(%s);", handed),
    "}",
    ""
  )
}

source_lines <- function(s) {
  body <- sprintf('  Rcpp::stop("%s() is not written yet: write its body in %s");', s$name, source_of(s$name))
  c('#include "routines.h"', "", paste(declaration(s), "{"), body, "}")
}

r_lines <- function(s) {
  pnames <- vapply(s$params, `[[`, "", "name")
  c(
    sprintf("#' %s", s$name),
    "#'",
    "#' What the routine does, in a sentence or two.",
    "#'",
    vapply(s$params, function(p) sprintf("#' @param %s What `%s` is (C++: `%s`).", p$name, p$name, p$type), ""),
    sprintf("#' @return What it returns (C++: `%s`).", s$result),
    "#' @export",
    "#' @examples",
    sprintf("#' # %s(%s)", s$name, paste(pnames, collapse = ", ")),
    sprintf("%s <- function(%s) {", s$name, paste(pnames, collapse = ", ")),
    sprintf("  .Call(`%s`%s)", bridge_name(s$name), paste(c("", pnames), collapse = ", ")),
    "}"
  )
}

contract_lines <- function(s) {
  c(
    "",
    sprintf("contract$%s <- calls_of(", s$name),
    sprintf("  args = %d,", length(s$params)),
    sprintf('  to_write("the calls of %s() that must return a value and those that must fail")', s$name),
    ")"
  )
}

# ---- editing files -----------------------------------------------------------

read_file <- function(path) readLines(path, warn = FALSE)
write_file <- function(path, lines) {
  writeLines(lines, path)
  invisible(path)
}
# Makes a change of several files whole or not at all: `files` maps each
# path to its new lines, or to NULL for a file to delete. Each new text is
# written beside its path first; then each path is moved aside and the new
# text moved in; an error or an interrupt on the way moves every old file
# back and takes every new one away, and only then are the old ones removed.
write_all <- function(files) {
  paths <- names(files)
  staged <- paste0(paths, ".routine-new")
  kept <- paste0(paths, ".routine-old")
  aside <- moved_in <- rep(FALSE, length(paths))
  done <- FALSE
  on.exit(if (!done) {
    unlink(staged[!moved_in])
    for (i in rev(seq_along(paths))) {
      if (moved_in[i]) unlink(paths[i])
      if (aside[i]) file.rename(kept[i], paths[i])
    }
  })
  for (i in seq_along(paths)) if (!is.null(files[[i]])) writeLines(files[[i]], staged[i])
  for (i in seq_along(paths)) {
    if (file.exists(paths[i])) {
      if (!file.rename(paths[i], kept[i])) stop("cannot move ", paths[i], " aside")
      aside[i] <- TRUE
    }
    if (!is.null(files[[i]])) {
      if (!file.rename(staged[i], paths[i])) stop("cannot write ", paths[i])
      moved_in[i] <- TRUE
    }
  }
  done <- TRUE
  unlink(kept[aside])
  invisible(paths)
}
# Inserts `lines` after line `at` of `text`.
insert_after <- function(text, at, lines) append(text, lines, after = at)
last_match <- function(text, pattern) {
  hits <- grep(pattern, text)
  if (length(hits) == 0) NA_integer_ else max(hits)
}
need <- function(at, what) {
  if (is.na(at)) refuse("cannot find ", what)
  at
}

# The table row, aligned with the terminating row, which every table has.
table_row <- function(exports, name, args) {
  null_row <- exports[grep("^\\s*\\{NULL,", exports)[1]]
  entry_at <- regexpr("NULL,", sub("NULL,", "    ,", null_row, fixed = TRUE), fixed = TRUE)
  args_at <- regexpr("[0-9]+\\}", null_row)
  left <- sprintf('    {"%s", ', bridge_name(name))
  entry <- sprintf("(DL_FUNC)(any_function) &%s, ", bridge_name(name))
  paste0(formatC(left, width = -(entry_at - 1), flag = "-"),
    formatC(entry, width = -(args_at - entry_at), flag = "-"), args, "},")
}

add_routine <- function(signature) {
  s <- parse_signature(signature)
  name <- s$name
  in_use <- c(
    if (file.exists(source_of(name))) source_of(name),
    if (file.exists(r_file_of(name))) r_file_of(name),
    if (!is.null(tree$declarations[[name]])) paths$header,
    if (!is.null(tree$bridges[[bridge_name(name)]])) tree$bridges[[bridge_name(name)]]$file,
    if (!is.null(tree$contract[[name]])) paths$contract
  )
  if (length(in_use)) refuse("the name '", name, "' is in use already: ", paste(in_use, collapse = ", "))

  header <- read_file(paths$header)
  # Each piece goes after the last of its kind, or, in a tree without
  # routines yet, where the first one goes.
  makevars <- read_file(paths$makevars)
  at_objects <- last_match(makevars, "^\\s+routines/[^ ]+\\.o \\\\$")
  if (is.na(at_objects)) at_objects <- need(grep("^MODULE_OBJECTS = \\\\$", makevars)[1], "MODULE_OBJECTS in src/Makevars")
  makevars <- insert_after(makevars, at_objects, sprintf("    routines/%s.o \\", name))
  exports <- read_file(paths$exports)
  last_bridge <- last_match(exports, paste0('^extern "C" SEXP ', prefix))
  if (is.na(last_bridge)) {
    # Before the comment that opens the routine table.
    typedef <- need(grep("^typedef void \\(\\*any_function\\)", exports)[1], "the routine table in src/binding/exports.cpp")
    at_bridge <- typedef - 1
    while (at_bridge > 0 && startsWith(exports[at_bridge], "//")) at_bridge <- at_bridge - 1
    at_bridge <- at_bridge - 1
  } else {
    at_bridge <- last_bridge + match("}", exports[last_bridge:length(exports)]) - 1
  }
  at_null <- need(grep("^\\s*\\{NULL,", exports)[1], "the terminating row of call_routine_table")
  def <- read_file(paths$def)
  at_def <- last_match(def, paste0("^\\s+", prefix))
  if (is.na(at_def)) at_def <- need(grep("^\\s+R_init_", def)[1], paste("the init hook in", paths$def))

  exports <- insert_after(exports, at_null - 1, table_row(exports, name, length(s$params)))
  exports <- insert_after(exports, at_bridge + 1, bridge_lines(s))

  source <- source_lines(s)
  if (nzchar(Sys.which("clang-format"))) {
    formatted <- suppressWarnings(system2("clang-format", "--assume-filename=routine.cpp", input = source, stdout = TRUE))
    if (is.null(attr(formatted, "status"))) source <- formatted
  }
  # Every change is made, and the bridge asked whether it takes the
  # signature, before any file is written; then all are written, or none.
  probe_bridge(s)
  changes <- list(
    c(header, paste0(declaration(s), ";")), source, makevars, exports,
    insert_after(def, at_def, paste0("    ", bridge_name(name))), r_lines(s),
    c(read_file(paths$contract), contract_lines(s))
  )
  names(changes) <- c(paths$header, source_of(name), paths$makevars, paths$exports, paths$def, r_file_of(name), paths$contract)
  write_all(changes)
  done("Declared ", name, "() in ", paths$header)
  done("Wrote ", source_of(name))
  done("Added routines/", name, ".o to MODULE_OBJECTS in ", paths$makevars)
  done("Wrote the bridge ", bridge_name(name), "() and its row in call_routine_table in ", paths$exports)
  done("Exported ", bridge_name(name), " in ", paths$def)
  done("Wrote ", r_file_of(name))
  done("Added contract$", name, " to ", paths$contract)
  document()
  todo("Write the body of ", name, "() in ", source_of(name))
  todo("Document ", name, "() in ", r_file_of(name), ", and check its arguments there")
  todo("Give contract$", name, " in ", paths$contract, " calls that must return and calls that must fail")
}

remove_routine <- function(name) {
  check_name(name, "the routine's name")
  bridge <- bridge_name(name)
  # Every change is made first, then all are written, or none.
  changes <- list()
  said <- character()
  change <- function(path, lines, what) {
    changes[path] <<- list(lines)
    said <<- c(said, what)
  }
  exports <- read_file(paths$exports)
  start <- match(TRUE, startsWith(exports, sprintf('extern "C" SEXP %s(', bridge)))
  if (is.na(start)) refuse("no bridge ", bridge, " in ", paths$exports)
  end <- start + match("}", exports[start:length(exports)]) - 1
  drop <- start:end
  if (end < length(exports) && exports[end + 1] == "") drop <- c(drop, end + 1)
  row <- grep(sprintf('^\\s*\\{"%s",', bridge), exports)
  change(paths$exports, exports[-c(drop, row)], paste0("Took the bridge ", bridge, "() and its row out of ", paths$exports))

  header <- read_file(paths$header)
  decl <- grep(sprintf("\\b%s\\(", name), header)
  if (length(decl)) change(paths$header, header[-decl], paste0("Took ", name, "() out of ", paths$header))
  # The routine's source: NAME.cpp, or whichever file under src/routines/
  # defines it.
  source <- source_of(name)
  if (!file.exists(source)) {
    defines <- unique(vapply(Filter(function(d) d$name == name, tree$definitions), `[[`, "", "file"))
    if (length(defines) == 1) source <- defines
  }
  object <- sub("\\.cpp$", "", basename(source))
  makevars <- read_file(paths$makevars)
  obj <- grep(sprintf("^\\s+routines/%s\\.o \\\\$", object), makevars)
  if (length(obj)) {
    change(paths$makevars, makevars[-obj], paste0("Took routines/", object, ".o out of MODULE_OBJECTS in ", paths$makevars))
  }
  # The bridge, and the routine's own C++ function where the .def exports it
  # for native callers (_Z<length><name>...).
  def <- read_file(paths$def)
  mangled <- paste0("_Z", nchar(name), name)
  change(paths$def, def[trim(def) != bridge & !startsWith(trim(def), mangled)], paste0("Took ", bridge, " out of ", paths$def))

  for (f in c(source, r_file_of(name), file.path("tests", "testthat", paste0("test-", name, ".R")))) {
    if (file.exists(f)) change(f, NULL, paste0("Deleted ", f))
  }
  contract <- read_file(paths$contract)
  start <- match(TRUE, startsWith(contract, sprintf("contract$%s <-", name)))
  if (!is.na(start)) {
    end <- start + match(")", contract[start:length(contract)]) - 1
    drop <- start:end
    if (start > 1 && contract[start - 1] == "") drop <- c(start - 1, drop)
    change(paths$contract, contract[-drop], paste0("Took contract$", name, " out of ", paths$contract))
  }
  write_all(changes)
  for (what in said) done(what)
  document()
}

document <- function() {
  if (!requireNamespace("roxygen2", quietly = TRUE)) {
    return(todo("Make NAMESPACE and man/ again: Rscript -e 'roxygen2::roxygenise()'"))
  }
  # R/ sourced, so that roxygen2 8 does not compile the package to load it;
  # and DESCRIPTION kept as it was, which roxygen2 8 writes its version into.
  description <- read_file("DESCRIPTION")
  out <- utils::capture.output(roxygen2::roxygenise(load_code = "source"), type = "message")
  if (!identical(read_file("DESCRIPTION"), description)) write_file("DESCRIPTION", description)
  done("Made NAMESPACE and man/ again with roxygen2")
}

if (length(args) == 2 && args[[1]] == "add") {
  add_routine(args[[2]])
} else if (length(args) == 2 && args[[1]] == "remove") {
  remove_routine(args[[2]])
} else {
  refuse("usage: bash tools/routine add 'SIGNATURE' | remove NAME\n",
    "  for example: bash tools/routine add 'double half(const Rcpp::NumericVector& x, double by)'")
}
