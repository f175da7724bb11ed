# Every file of a tree but git's, and its bytes.
tree_files <- function(tree) {
  files <- sort(list.files(tree, recursive = TRUE, all.files = TRUE))
  files <- files[!grepl("^\\.git/", files)]
  setNames(lapply(file.path(tree, files), function(f) readBin(f, "raw", file.info(f)$size)), files)
}

# README's fenced blocks, each with the heading it sits under, its language
# ("" for none) and its lines.
readme_blocks <- function(readme = file.path(repo_root(), "README.md")) {
  lines <- readLines(readme, encoding = "UTF-8")
  fences <- grep("^```", lines)
  opens <- fences[c(TRUE, FALSE)]
  closes <- fences[c(FALSE, TRUE)]
  inside <- unlist(Map(seq, opens, closes))
  headings <- setdiff(grep("^#+ ", lines), inside)
  lapply(seq_along(opens), function(i) {
    list(
      heading = sub("^#+ ", "", lines[max(headings[headings < opens[i]])]),
      lang = sub("^```", "", lines[opens[i]]),
      lines = lines[seq_len(closes[i] - opens[i] - 1) + opens[i]]
    )
  })
}

# The one block of `lang` under `heading`.
readme_block <- function(heading, lang = "sh") {
  hits <- Filter(function(b) b$heading == heading && b$lang == lang, readme_blocks())
  if (length(hits) != 1) stop(sprintf("README has %d %s blocks under \"%s\", not one", length(hits), lang, heading))
  hits[[1]]$lines
}

# A block's commands, without its comments and blank lines, a line ending
# in a backslash joined to the next.
block_commands <- function(block) {
  block <- sub("\\s+#.*$", "", block[!grepl("^\\s*(#|$)", block)])
  joined <- gsub("\\\\\n\\s*", "", paste(block, collapse = "\n"))
  strsplit(joined, "\n", fixed = TRUE)[[1]]
}

# The sh block under `heading` whose first command starts with `first`.
find_block <- function(heading, first) {
  Find(function(b) b$heading == heading && b$lang == "sh" && startsWith(block_commands(b$lines)[1], first),
    readme_blocks())
}

# That block, run in the tree with bash (all but its last command with
# `but_last`); its output, exit status and the script it ran.
run_block <- function(heading, first, tree, but_last = FALSE) {
  block <- find_block(heading, first)
  script <- tempfile("block", fileext = ".sh")
  on.exit(unlink(script))
  commands <- block_commands(block$lines)
  writeLines(c("set -e", if (but_last) head(commands, -1) else block$lines), script)
  out <- suppressWarnings(system2("bash", c("-c", shQuote(paste("cd", shQuote(tree), "&& bash", shQuote(script)))),
    stdout = TRUE, stderr = TRUE))
  list(out = out, status = if (is.null(attr(out, "status"))) 0L else attr(out, "status"), script = readLines(script))
}

# The functions R code calls, by name.
called_functions <- function(code) {
  walk <- function(e) {
    if (!is.call(e)) return(character())
    c(if (is.name(e[[1]])) as.character(e[[1]]), unlist(lapply(as.list(e), walk)))
  }
  unique(unlist(lapply(parse(text = code), walk)))
}

# What the tree's NAMESPACE exports.
exported_functions <- function(root = repo_root()) {
  lines <- readLines(file.path(root, "NAMESPACE"))
  sub("^export\\((.*)\\)$", "\\1", grep("^export\\(", lines, value = TRUE))
}
