test_that("every help page reads within 80 columns", {
  db <- tryCatch(tools::Rd_db(package), error = function(e) list())
  skip_if(length(db) == 0, "the help pages are not installed")
  for (page in names(db)) {
    out <- utils::capture.output(tools::Rd2txt(db[[page]], options = list(width = 80, underline_titles = FALSE)))
    widths <- nchar(gsub(".\b", "", out), type = "width")
    expect(all(widths <= 80), sprintf("%s has lines of up to %d columns", page, max(widths)))
  }
})

test_that("citation() gives a year, whichever way the package was installed", {
  file <- system.file("CITATION", package = package)
  expect_true(nzchar(file))
  meta <- as.list(read.dcf(system.file("DESCRIPTION", package = package))[1, ])
  # A build from a checkout has no Packaged or Date field; only Built.
  ways <- list(
    # pkgload's package has its checkout's DESCRIPTION, with neither.
    installed = if (!is.null(meta$Built)) meta,
    from_checkout = modifyList(meta, list(Packaged = NULL, Date = NULL, `Date/Publication` = NULL,
      Built = "R 4.2.2; x86_64-pc-linux-gnu; 2031-04-05 10:11:12 UTC; unix"))
  )
  ways <- Filter(Negate(is.null), ways)
  for (way in names(ways)) {
    # (expect_no_warning() is testthat 3.1.5's, and Debian 11 has 3.0.1.)
    expect_warning(cited <- utils::readCitationFile(file, meta = ways[[way]]), NA)
    expect_match(cited$year, "^[0-9]{4}$", info = way)
    expect_identical(cited$note, paste("R package version", meta$Version), info = way)
  }
  expect_identical(utils::readCitationFile(file, meta = ways$from_checkout)$year, "2031")
})
