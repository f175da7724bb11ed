test_that("every help page reads within 80 columns", {
  db <- tryCatch(tools::Rd_db("pelvarinKos"), error = function(e) list())
  skip_if(length(db) == 0, "the help pages are not installed")
  for (page in names(db)) {
    out <- utils::capture.output(tools::Rd2txt(db[[page]], options = list(width = 80, underline_titles = FALSE)))
    widths <- nchar(gsub(".\b", "", out), type = "width")
    expect(all(widths <= 80), sprintf("%s has lines of up to %d columns", page, max(widths)))
  }
})
