# What a tree of this package declares, read in one place: its name, the
# bridges and the routine table under src/binding/, the routines' declarations
# in src/routines/routines.h and their definitions under src/routines/,
# MODULE_OBJECTS and MODULE_HEADERS of src/Makevars, the Windows exports of
# the .def file and the rows of the contract table. tools/check-tree,
# tools/routine, the Windows checks and the companion's tests all ask it, so
# that they cannot read the tree two ways.
#
# C and C++ are read as code: comments, string contents, preprocessor lines
# and line breaks do not matter, so any formatting that clang-format gives,
# or an author's, reads the same.

trim <- function(x) gsub("^\\s+|\\s+$", "", x)

# Splits at commas outside <>, () and []; nothing for blank text.
split_top <- function(text) {
  if (!nzchar(trim(text))) return(character())
  chars <- strsplit(text, "")[[1]]
  # A closing bracket's own depth counts as outside already.
  depth <- cumsum(chars %in% c("<", "(", "[")) - cumsum(chars %in% c(">", ")", "]"))
  cuts <- which(chars == "," & depth == 0)
  trim(substring(text, c(1, cuts + 1), c(cuts - 1, length(chars))))
}

# A C or C++ file as one line of code: comments and preprocessor lines out,
# string literals kept (the table's names are in them), spaces squashed.
code_of <- function(path) {
  text <- paste(readLines(path, warn = FALSE), collapse = "\n")
  # Comments, but not what looks like one inside a string literal.
  pieces <- regmatches(text, gregexpr('"(\\\\.|[^"\\\\])*"|//[^\n]*|/\\*.*?\\*/', text, perl = TRUE))[[1]]
  for (p in unique(pieces)) {
    if (!startsWith(p, '"')) text <- gsub(p, " ", text, fixed = TRUE)
  }
  lines <- strsplit(text, "\n", fixed = TRUE)[[1]]
  lines <- lines[!grepl("^\\s*#", lines)]
  gsub("\\s+", " ", paste(lines, collapse = " "))
}

# A parameter's type: the declaration less its name, spaced one way.
param_type <- function(p) {
  type <- sub("\\s*\\b[A-Za-z_][A-Za-z0-9_]*\\s*$", "", p)
  if (!nzchar(trim(type))) type <- p # a type alone, no name
  gsub("\\s*([&*<>,:])\\s*", "\\1", trim(type))
}
param_name <- function(p) sub("^.*?\\b([A-Za-z_][A-Za-z0-9_]*)\\s*$", "\\1", p, perl = TRUE)

matches <- function(pattern, text) {
  found <- regmatches(text, gregexpr(pattern, text, perl = TRUE))[[1]]
  lapply(found, function(m) regmatches(m, regexec(pattern, m, perl = TRUE))[[1]])
}

rel <- function(root, path) substring(path, nchar(root) + 2)

# make's own reading of a variable of src/Makevars.
makevar <- function(src, name) {
  rule <- sprintf("print-var:\n\t@echo $(%s)\n", name)
  out <- system2("make", c("-s", "-C", shQuote(src), "-f", "Makevars", "-f", "-", "print-var"),
    input = strsplit(rule, "\n")[[1]], stdout = TRUE, stderr = TRUE)
  sort(unique(strsplit(trim(paste(out, collapse = " ")), "\\s+")[[1]]))
}

read_tree <- function(root) {
  root <- normalizePath(root, mustWork = TRUE)
  src <- file.path(root, "src")
  # The module's names, by the package tests' own rule (helper-binding.R).
  module <- new.env()
  module$package <- unname(read.dcf(file.path(root, "DESCRIPTION"), fields = "Package")[1, 1])
  sys.source(file.path(root, "tests", "testthat", "helper-binding.R"), module)
  package <- module$package
  prefix <- module$bridge_prefix

  # The bridges: every SEXP function of src/binding/ whose body is one return
  # statement, and what that statement hands on.
  bridges <- list()
  table <- list()
  for (file in Sys.glob(file.path(src, "binding", "*.cpp"))) {
    code <- code_of(file)
    pattern <- '(extern "C" )?(?:attribute_visible )?SEXP ([A-Za-z_][A-Za-z0-9_]*) ?\\(([^)]*)\\) ?\\{ ?return ([^;]*); ?\\}'
    for (m in matches(pattern, code)) {
      params <- vapply(split_top(m[[4]]), function(p) param_name(p), "", USE.NAMES = FALSE)
      call <- regmatches(m[[5]], regexec("guarded_call ?\\((.*)\\)$", m[[5]]))[[1]]
      handed <- if (length(call)) split_top(call[[2]]) else character()
      bridges[[m[[3]]]] <- list(
        name = m[[3]], file = rel(root, file), extern_c = nzchar(m[[2]]), params = params,
        guarded = length(call) > 0, routine = if (length(handed)) handed[[1]] else NA_character_,
        handed = handed[-1]
      )
    }
    row <- '\\{ ?"([^"]*)", ?\\(DL_FUNC\\) ?(?:\\(any_function\\) ?)?&?([A-Za-z_][A-Za-z0-9_]*), ?([0-9]+) ?\\}'
    for (m in matches(row, code)) {
      table[[length(table) + 1]] <- list(name = m[[2]], entry = m[[3]], args = as.integer(m[[4]]), file = rel(root, file))
    }
  }

  # Declarations in routines.h, definitions under routines/.
  decl <- "([A-Za-z_][A-Za-z0-9_:<>, ]*[A-Za-z0-9_>&*]) ([A-Za-z_][A-Za-z0-9_]*) ?\\(([^()]*)\\) ?;"
  header <- file.path(src, "routines", "routines.h")
  declarations <- list()
  if (file.exists(header)) {
    for (m in matches(decl, code_of(header))) {
      declarations[[m[[3]]]] <- list(name = m[[3]], signature = c(gsub(" ", "", m[[2]]), vapply(split_top(m[[4]]), param_type, "", USE.NAMES = FALSE)))
    }
  }
  def <- "([A-Za-z_][A-Za-z0-9_:<>, ]*[A-Za-z0-9_>&*]) ([A-Za-z_][A-Za-z0-9_]*) ?\\(([^()]*)\\) ?(?:const )?\\{"
  definitions <- list()
  for (file in Sys.glob(file.path(src, "routines", "*.cpp"))) {
    for (m in matches(def, code_of(file))) {
      if (m[[3]] %in% c("if", "for", "while", "switch", "catch")) next
      definitions[[length(definitions) + 1]] <- list(
        name = m[[3]], file = rel(root, file),
        signature = c(gsub(" ", "", m[[2]]), vapply(split_top(m[[4]]), param_type, "", USE.NAMES = FALSE))
      )
    }
  }

  # The Windows exports: the names after EXPORTS.
  def_file <- file.path(src, paste0(package, "-win.def"))
  exports <- character()
  if (file.exists(def_file)) {
    lines <- trim(readLines(def_file, warn = FALSE))
    at <- match("EXPORTS", lines)
    if (!is.na(at)) exports <- sub("\\s.*$", "", Filter(nzchar, lines[-seq_len(at)]))
  }

  # The contract table, as R reads it.
  contract_file <- file.path(root, "tests", "testthat", "helper-contract.R")
  contract <- list()
  if (file.exists(contract_file)) {
    env <- new.env()
    sys.source(contract_file, env)
    contract <- lapply(env$contract, function(row) list(args = row$args))
  }

  sources <- sub(paste0("^", src, "/"), "", list.files(src, "\\.(c|cpp)$", recursive = TRUE, full.names = TRUE))
  headers <- sub(paste0("^", src, "/"), "", list.files(src, "\\.h$", recursive = TRUE, full.names = TRUE))
  list(
    root = root, package = package, prefix = prefix, bridges = bridges, table = table,
    declarations = declarations, definitions = definitions, def_file = rel(root, def_file), exports = exports,
    contract = contract, sources = sources, headers = headers,
    objects = makevar(src, "MODULE_OBJECTS"), module_headers = makevar(src, "MODULE_HEADERS")
  )
}

# From the shell, `Rscript tools/tree.R ROOT FIELD` prints one field of the
# tree, a value a line (the Windows checks ask for its exports).
if (sys.nframe() == 0 && length(commandArgs(TRUE)) == 2) {
  writeLines(as.character(unlist(read_tree(commandArgs(TRUE)[[1]])[[commandArgs(TRUE)[[2]]]])))
}
