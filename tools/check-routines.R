# The checks of tools/check-tree that read C++: each bridge against the
# routine it hands on, and each routine's declaration against its
# definition. Prints one "ok: ..." or "FAILED: ..." line per check.
#
#   Rscript tools/check-routines.R SRC PREFIX

args <- commandArgs(TRUE)
src <- args[[1]]
prefix <- args[[2]]
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "cpp-text.R"))

say <- function(ok, ...) cat(if (ok) "ok: " else "FAILED: ", ..., "\n", sep = "")
squash <- function(x) gsub("\\s+", " ", paste(x, collapse = "\n"))
# Comments out, so that an example in one is not taken for code.
code_of <- function(path) {
  lines <- sub("//.*$", "", readLines(path, warn = FALSE))
  squash(gsub("/\\*.*?\\*/", " ", paste(lines, collapse = "\n"), perl = TRUE))
}
# A parameter's type: the declaration less its name, spaced one way.
param_type <- function(p) {
  type <- sub("\\s*\\b[A-Za-z_][A-Za-z0-9_]*\\s*$", "", p)
  if (!nzchar(trim(type))) type <- p  # a type alone, no name
  gsub("\\s*([&*<>,:])\\s*", "\\1", trim(type))
}

# ---- bridges -----------------------------------------------------------------

for (file in Sys.glob(file.path(src, "binding", "*.cpp"))) {
  code <- code_of(file)
  rel <- sub(paste0("^", src, "/"), "src/", file)
  pattern <- paste0("(extern \"C\" )?SEXP (", prefix, "[A-Za-z0-9_]*)\\(([^)]*)\\) \\{ return ([^;]*);")
  for (m in regmatches(code, gregexpr(pattern, code))[[1]]) {
    parts <- regmatches(m, regexec(pattern, m))[[1]]
    bridge <- parts[[3]]
    if (!nzchar(parts[[2]])) {
      say(FALSE, "the bridge ", bridge, " in ", rel, ' is not extern "C": R looks its entry up by its C name; write extern "C" SEXP ', bridge, "(...)")
    }
    declared <- vapply(split_top(parts[[4]]), function(p) sub("^SEXP\\s+", "", p), "")
    call <- regmatches(parts[[5]], regexec("guarded_call\\((.*)\\)$", parts[[5]]))[[1]]
    if (length(call) == 0) next  # tools/check-tree says what is wrong there
    handed <- split_top(call[[2]])[-1]
    if (identical(unname(handed), unname(declared))) {
      say(TRUE, "the bridge ", bridge, " hands guarded_call() its parameters in the order it declares them")
    } else if (setequal(handed, declared) && length(handed) == length(declared)) {
      say(FALSE, "the bridge ", bridge, " hands guarded_call() ", paste(handed, collapse = ", "),
        ", not its parameters in the order it declares them (", paste(declared, collapse = ", "),
        "): the routine takes them in the order of its own parameters")
    } else {
      say(FALSE, "the bridge ", bridge, " hands guarded_call() ", paste(handed, collapse = ", "),
        ", which are not its parameters (", paste(declared, collapse = ", "), "): hand it each parameter once, in order")
    }
  }
}

# ---- declarations and definitions --------------------------------------------

header <- file.path(src, "routines", "routines.h")
decl_pattern <- "([A-Za-z_][A-Za-z0-9_:<>, ]*[A-Za-z0-9_>&*]) ([A-Za-z_][A-Za-z0-9_]*)\\(([^)]*)\\);"
decls <- regmatches(code_of(header), gregexpr(decl_pattern, code_of(header)))[[1]]
sources <- Sys.glob(file.path(src, "routines", "*.cpp"))
codes <- setNames(lapply(sources, code_of), sub(paste0("^", src, "/"), "src/", sources))
for (d in decls) {
  parts <- regmatches(d, regexec(decl_pattern, d))[[1]]
  name <- parts[[3]]
  want <- c(gsub(" ", "", parts[[2]]), vapply(split_top(parts[[4]]), param_type, ""))
  def_pattern <- paste0("([A-Za-z_][A-Za-z0-9_:<>, ]*[A-Za-z0-9_>&*]) ", name, " ?\\(([^)]*)\\) ?(const )?\\{")
  found <- list()
  for (f in names(codes)) {
    for (m in regmatches(codes[[f]], gregexpr(def_pattern, codes[[f]]))[[1]]) {
      p <- regmatches(m, regexec(def_pattern, m))[[1]]
      found[[length(found) + 1]] <- list(file = f, sig = c(gsub(" ", "", p[[2]]), vapply(split_top(p[[3]]), param_type, "")))
    }
  }
  shown <- function(sig) sprintf("%s %s(%s)", sig[[1]], name, paste(sig[-1], collapse = ", "))
  if (length(found) == 0) {
    say(FALSE, "src/routines/routines.h declares ", shown(want), ", which no file under src/routines/ defines: define it in src/routines/", name, ".cpp")
  } else if (any(vapply(found, function(x) identical(unname(x$sig), unname(want)), NA))) {
    say(TRUE, name, "() is defined as src/routines/routines.h declares it")
  } else {
    say(FALSE, found[[1]]$file, " defines ", shown(found[[1]]$sig), ", but src/routines/routines.h declares ",
      shown(want), ": make the two agree")
  }
}
