# The checks of tools/check-tree, on what tools/tree.R reads of the tree.
#
#   Rscript tools/check-tree.R ROOT
#
# Prints "ok: ..." or "FAILED: ..." per check, each failure with its fix,
# then its result as the stage "tree" (tools/R/results.R); exits non-zero if
# any failed.

root <- commandArgs(TRUE)[[1]]
source(file.path(root, "tools", "tree.R"))
source(file.path(root, "tools", "R", "results.R"))
tree <- read_tree(root)

passed <- 0
failures <- character()
check <- function(ok, ...) {
  cat(if (ok) "ok: " else "FAILED: ", ..., "\n", sep = "")
  if (ok) passed <<- passed + 1 else failures <<- c(failures, paste0(...))
}
failed_check <- function(...) check(FALSE, ...)

# ---- what is built -----------------------------------------------------------

# The empty unit at the top of src/, which makes R link the module with the
# C++ driver.
top <- "module.cpp"
for (s in tree$sources) {
  o <- sub("\\.[^.]*$", ".o", s)
  if (!grepl("^(binding|routines)/", s) && s != top) {
    failed_check("src/", s, " is outside src/routines/, where routines live: move it to src/routines/", basename(s),
      " and list routines/", sub("\\.[^.]*$", ".o", basename(s)), " in MODULE_OBJECTS")
  } else {
    check(o %in% tree$objects, "src/", s, if (o %in% tree$objects) " is built" else
      paste0(" is not built: add ", o, " to MODULE_OBJECTS in src/Makevars"))
  }
}
for (o in setdiff(tree$objects, sub("\\.[^.]*$", ".o", tree$sources))) {
  deleted <- grepl("^routines/", o)
  failed_check("MODULE_OBJECTS in src/Makevars lists ", o, ", which has no source",
    if (deleted) paste0(": if the routine is gone, run bash tools/routine remove ", sub("^routines/(.*)\\.o$", "\\1", o)))
}
for (h in tree$headers) {
  where <- if (startsWith(h, "binding/")) "BINDING_HEADERS" else "ROUTINE_HEADERS"
  check(h %in% tree$module_headers, "src/", h, if (h %in% tree$module_headers) " is a prerequisite of the objects that include it" else
    paste0(" is not in MODULE_HEADERS in src/Makevars: add it to ", where, ", so that changing it rebuilds the objects"))
}
for (h in setdiff(tree$module_headers, tree$headers)) failed_check("MODULE_HEADERS in src/Makevars lists ", h, ", which does not exist")

# ---- the bridges ---------------------------------------------------------------

rows <- setNames(tree$table, vapply(tree$table, `[[`, "", "name"))
for (b in tree$bridges) {
  if (!startsWith(b$name, tree$prefix)) {
    # A bridge-like name whose prefix is not this package's: renamed wrong,
    # or copied from another package.
    if (grepl("^_[A-Za-z0-9]+_", b$name) && isTRUE(b$guarded)) {
      failed_check("the bridge ", b$name, " in ", b$file, " does not start with ", tree$prefix, ", the package's own prefix: name it ",
        tree$prefix, b$routine, ", with its row and its Windows export")
    }
    next
  }
  routine <- substring(b$name, nchar(tree$prefix) + 1)
  why <- character()
  if (!b$extern_c) why <- c(why, paste0('is not extern "C": R looks its entry up by its C name; write extern "C" SEXP ', b$name, "(...)"))
  if (!b$guarded) {
    why <- c(why, "does not hand its routine to guarded_call(), so a C++ exception from it would end R")
  } else if (!identical(sub("^.*::", "", b$routine), routine)) {
    why <- c(why, sprintf("hands %s to guarded_call(), not %s: name the bridge %s%s, or hand it %s, since its errors name the routine after the bridge",
      b$routine, routine, tree$prefix, b$routine, routine))
  }
  row <- rows[[b$name]]
  if (is.null(row)) {
    why <- c(why, "has no row in call_routine_table (src/binding/exports.cpp)")
  } else if (row$args != length(b$params)) {
    why <- c(why, sprintf("takes %d arguments, but its row in call_routine_table says %d: make the row's count %d",
      length(b$params), row$args, length(b$params)))
  }
  if (is.null(tree$contract[[routine]])) {
    why <- c(why, paste0("has no row in the contract table: add contract$", routine, " to tests/testthat/helper-contract.R"))
  }
  if (!b$name %in% tree$exports) why <- c(why, paste0("is not exported on Windows: add it to ", tree$def_file))
  if (length(why) == 0) {
    check(TRUE, "the bridge ", b$name, ": guarded_call(), a table row with its arity, a contract row, a Windows export")
  } else {
    for (w in why) failed_check("the bridge ", b$name, " ", w)
  }
  if (b$guarded) {
    if (identical(unname(b$handed), unname(b$params))) {
      check(TRUE, "the bridge ", b$name, " hands guarded_call() its parameters in the order it declares them")
    } else if (setequal(b$handed, b$params) && length(b$handed) == length(b$params)) {
      failed_check("the bridge ", b$name, " hands guarded_call() ", paste(b$handed, collapse = ", "),
        ", not its parameters in the order it declares them (", paste(b$params, collapse = ", "),
        "): the routine takes them in the order of its own parameters")
    } else {
      failed_check("the bridge ", b$name, " hands guarded_call() ", paste(b$handed, collapse = ", "),
        ", which are not its parameters (", paste(b$params, collapse = ", "), "): hand it each parameter once, in order")
    }
  }
}
for (r in tree$table) {
  if (!identical(r$name, r$entry)) {
    failed_check("the row \"", r$name, "\" of call_routine_table has the entry ", r$entry, ": register each bridge under its own name")
  } else if (is.null(tree$bridges[[r$entry]])) {
    failed_check("the row \"", r$name, "\" of call_routine_table names no bridge in src/binding/",
      if (startsWith(r$name, tree$prefix)) paste0(": if the routine is gone, run bash tools/routine remove ", substring(r$name, nchar(tree$prefix) + 1)))
  }
}

# ---- routines: declared as defined -------------------------------------------

for (d in tree$declarations) {
  shown <- function(sig) sprintf("%s %s(%s)", sig[[1]], d$name, paste(sig[-1], collapse = ", "))
  found <- Filter(function(x) identical(x$name, d$name), tree$definitions)
  if (length(found) == 0) {
    failed_check("src/routines/routines.h declares ", shown(d$signature), ", which no file under src/routines/ defines: define it in src/routines/",
      d$name, ".cpp, or, if the routine is gone, run bash tools/routine remove ", d$name)
  } else if (any(vapply(found, function(x) identical(unname(x$signature), unname(d$signature)), NA))) {
    check(TRUE, d$name, "() is defined as src/routines/routines.h declares it")
  } else {
    failed_check(found[[1]]$file, " defines ", shown(found[[1]]$signature), ", but src/routines/routines.h declares ",
      shown(d$signature), ": make the two agree")
  }
}

# ---- the Windows exports -------------------------------------------------------

hook <- paste0("R_init_", sub("^_(.*)_$", "\\1", tree$prefix))
check(hook %in% tree$exports, tree$def_file, if (hook %in% tree$exports) paste0(" exports the init hook ", hook) else
  paste0(" does not export the init hook ", hook, ": add it"))
for (e in tree$exports) {
  if (startsWith(e, tree$prefix) && is.null(tree$bridges[[e]])) {
    failed_check(tree$def_file, " exports ", e, ", which no bridge in src/binding/ defines: take it out, or run bash tools/routine remove ",
      substring(e, nchar(tree$prefix) + 1))
  }
}

result <- write_result(stage_result("tree", passed, length(failures), failures = failures))
print_results(list(result), total = FALSE)
quit(status = if (results_ok(list(result))) 0 else 1)
