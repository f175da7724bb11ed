# Trees the tests and tools/r-versions work on: copies of this one, DEVELOPING.md's
# recipe for adding a routine applied to a copy, and a copy with a routine of
# every parameter shape the bridge takes.

# A copy of a tree: of what git has in it, where it is a checkout, or else of
# its files but build output. Returns the copy's folder.
copy_tree <- function(from, to = tempfile("tree")) {
  files <- suppressWarnings(system2("git", c("-C", shQuote(from), "ls-files", "-co", "--exclude-standard"),
    stdout = TRUE, stderr = FALSE))
  if (!is.null(attr(files, "status")) || length(files) == 0) {
    files <- list.files(from, recursive = TRUE, all.files = TRUE)
    files <- files[!grepl("^(\\.git|build)/|\\.(o|so|dll)$|(^|/)build-stamp$", files)]
  }
  dir.create(to, showWarnings = FALSE)
  for (d in unique(dirname(files))) dir.create(file.path(to, d), recursive = TRUE, showWarnings = FALSE)
  file.copy(file.path(from, files), file.path(to, files))
  to
}

# A routine name that no file under R/, src/ or tests/ of the tree at `root`
# uses yet, so that a test's own routine never meets one an author has added:
# `like` itself, or `like` with a number after it; with `same_length`, a
# "probeNNN_" name cut to the length of `like`.
fresh_name <- function(root, like, same_length = FALSE) {
  files <- list.files(file.path(root, c("R", "src", "tests")), recursive = TRUE, full.names = TRUE)
  files <- grep("\\.(o|so|dll)$", files, value = TRUE, invert = TRUE)
  text <- unlist(lapply(files, readLines, warn = FALSE))
  names <- if (same_length) {
    substr(sprintf("probe%03d_%s", 0:999, like), 1, nchar(like))
  } else {
    c(like, sprintf("%s_%d", like, 1:999))
  }
  for (name in names) {
    if (!any(grepl(name, text, fixed = TRUE, useBytes = TRUE))) return(name)
  }
  stop("no fresh routine name like ", like)
}

# The recipe: recipe/scale_by.patch and the shell commands that DEVELOPING.md
# gives with it, those after the one that applies the patch.
recipe_blocks <- function(root) {
  lines <- readLines(file.path(root, "DEVELOPING.md"))
  opens <- grep("^```sh$", lines)
  closes <- grep("^```$", lines)
  blocks <- lapply(opens, function(o) lines[seq(o + 1, closes[closes > o][1] - 1)])
  applies <- "patch -p1 < recipe/scale_by.patch"
  commands <- Find(function(b) applies %in% b, blocks)
  if (is.null(commands)) stop("DEVELOPING.md has no block that runs ", applies)
  list(patch = readLines(file.path(root, "recipe", "scale_by.patch")),
    commands = commands[-seq_len(match(applies, commands))])
}

# The files of a unified diff, each with its path, whether it is new, and its
# hunks' lines (the " ", "+" and "-" lines, marks kept).
diff_files <- function(patch) {
  files <- list()
  for (line in patch) {
    if (startsWith(line, "--- ")) {
      files[[length(files) + 1]] <- list(new = line == "--- /dev/null", hunks = list())
    } else if (startsWith(line, "+++ b/")) {
      files[[length(files)]]$path <- sub("^\\+\\+\\+ b/", "", line)
    } else if (startsWith(line, "@@")) {
      n <- length(files)
      files[[n]]$hunks[[length(files[[n]]$hunks) + 1]] <- character()
    } else {
      n <- length(files)
      h <- length(files[[n]]$hunks)
      files[[n]]$hunks[[h]] <- c(files[[n]]$hunks[[h]], if (nzchar(line)) line else " ")
    }
  }
  files
}

# Applies a diff that only adds lines. Each run of added lines goes before
# the context line that follows it in the hunk, found in the file (the whole
# following context where that line is not unique); a run with none after it
# goes at the end of the file.
insert_diff <- function(tree, patch) {
  for (f in diff_files(patch)) {
    path <- file.path(tree, f$path)
    marks <- substr(unlist(f$hunks), 1, 1)
    if (any(marks == "-")) stop("the recipe removes lines from ", f$path)
    if (f$new) {
      writeLines(substring(unlist(f$hunks), 2), path)
      next
    }
    text <- readLines(path)
    for (hunk in f$hunks) {
      mark <- substr(hunk, 1, 1)
      body <- substring(hunk, 2)
      runs <- rle(mark == "+")
      ends <- cumsum(runs$lengths)
      for (r in which(runs$values)) {
        added <- body[(ends[r] - runs$lengths[r] + 1):ends[r]]
        following <- if (r < length(runs$lengths)) body[(ends[r] + 1):ends[r + 1]] else character()
        at <- length(text)
        if (length(following) > 0) {
          at <- which(text == following[1])
          if (length(at) > 1) {
            at <- Filter(function(i) identical(text[i - 1 + seq_along(following)], following), at)
          }
          if (length(at) != 1) {
            stop(sprintf("the recipe's lines for %s go before \"%s\", which is %s there",
              f$path, following[1], if (length(at)) "not unique" else "not found"))
          }
          at <- at - 1
        }
        text <- append(text, added, after = at)
      }
    }
    writeLines(text, path)
  }
}

# The routine the recipe adds, under a name of its own in the tree at `root`
# (as long as the recipe's, so that its table row keeps its columns).
recipe_of <- function(root) {
  recipe <- recipe_blocks(root)
  recipe$routine <- regmatches(recipe$patch, regexpr("(?<=^\\+\\+\\+ b/src/routines/)[a-z_0-9]+(?=\\.cpp$)",
    recipe$patch, perl = TRUE))
  recipe$probe <- fresh_name(root, recipe$routine, same_length = TRUE)
  recipe$patch <- gsub(recipe$routine, recipe$probe, recipe$patch, fixed = TRUE)
  recipe
}

# Runs a shell command at the top of `tree`; stops with its output if it
# fails.
run_in_tree <- function(tree, command) {
  out <- system(paste("cd", shQuote(tree), "&&", command, "2>&1"), intern = TRUE)
  if (!is.null(attr(out, "status"))) stop(command, " failed in ", tree, ":\n", paste(out, collapse = "\n"))
  invisible(out)
}

# A copy of the tree at `from` with DEVELOPING.md's recipe applied, and the
# recipe's commands run but its last (bash tools/test).
recipe_tree <- function(from, to = tempfile("recipe")) {
  recipe <- recipe_of(from)
  tree <- copy_tree(from, to)
  insert_diff(tree, recipe$patch)
  for (command in head(recipe$commands, -1)) run_in_tree(tree, command)
  tree
}

# A copy of the tree at `from` with a routine of each parameter shape the
# bridge takes (tools/shapes/: handles, derived handles, standard
# containers, strings, bool, Nullable, SEXP; ALTREP arguments in their
# contract rows), each added by tools/routine, its body and contract row
# written as an author would.
shapes_tree <- function(from, to = tempfile("shapes")) {
  shapes <- file.path(repo_root(), "tools", "shapes")
  tree <- copy_tree(from, to)
  rows <- parse(file.path(shapes, "contract.R"), keep.source = TRUE)
  rows <- vapply(attr(rows, "srcref"), function(r) paste(as.character(r), collapse = "\n"), "")
  names(rows) <- sub("^contract\\$([A-Za-z0-9_]+) <-.*", "\\1", rows)
  for (source in list.files(shapes, "\\.cpp$", full.names = TRUE)) {
    name <- sub("\\.cpp$", "", basename(source))
    # A tree made this way already (the shapes tree itself, checked again)
    # has the routine as it is here.
    there <- file.path(tree, "src", "routines", basename(source))
    if (file.exists(there) && identical(readLines(there), readLines(source))) next
    # The definition's signature, however it is formatted.
    text <- paste(grep("^\\s*(#|//)", readLines(source), value = TRUE, invert = TRUE), collapse = " ")
    signature <- regmatches(text, regexpr(sprintf("[^;{}]*\\b%s\\s*\\([^{]*\\)(?=\\s*\\{)", name), text, perl = TRUE))
    signature <- trimws(gsub("\\s+", " ", signature))
    run_in_tree(tree, paste("bash tools/routine add", shQuote(signature)))
    file.copy(source, file.path(tree, "src", "routines"), overwrite = TRUE)
    contract <- file.path(tree, "tests", "testthat", "helper-contract.R")
    lines <- readLines(contract)
    start <- match(TRUE, startsWith(lines, sprintf("contract$%s <-", name)))
    end <- start + match(")", lines[start:length(lines)]) - 1
    writeLines(c(lines[seq_len(start - 1)], rows[[name]], lines[-seq_len(end)]), contract)
  }
  tree
}

# The three trees tools/r-versions checks, made under `out`: the checkout,
# DEVELOPING.md's recipe applied to a copy, and the shapes.
make_trees <- function(out) {
  copy_tree(repo_root(), file.path(out, "checkout"))
  recipe_tree(repo_root(), file.path(out, "recipe"))
  shapes_tree(repo_root(), file.path(out, "shapes"))
}

# pkgload's debug build of the tree at `path`, loaded, as load_all() makes it
# but for one step: pkgbuild's Rcpp attribute generator, which load_all()
# runs for any package that links to Rcpp, is switched off, since this
# package's bridges are written by hand and its tests run no generator of
# bridge code. Self-contained, so that it can be handed to a fresh process.
load_all_by_hand <- function(path) {
  pkgbuild::compile_dll(path, compile_attributes = FALSE, quiet = TRUE)
  pkgload::load_all(path, compile = FALSE, quiet = TRUE)
}
environment(load_all_by_hand) <- globalenv()
