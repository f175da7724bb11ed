# Reading C++ text, shared by tools/routine.R and tools/check-routines.R, so
# that the checks split a parameter list as the tool that writes it does.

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
