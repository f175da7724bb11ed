# The module's .Call routines, each with the number of arguments it takes.
call_routines <- c(
  `_pelvarinKos_rcpp_hello_world` = 0L
)

test_that("exactly the module's .Call routines are registered, with their arities", {
  routines <- getDLLRegisteredRoutines("pelvarinKos")

  expect_length(routines$.C, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
  expect_setequal(names(routines$.Call), names(call_routines))

  arities <- vapply(routines$.Call, function(info) info$numParameters, 0L)
  expect_identical(arities[names(call_routines)], call_routines)
})

test_that("R refuses arguments, and the module stays usable", {
  sym <- pelvarinKos:::`_pelvarinKos_rcpp_hello_world`
  expect_error(
    .Call(sym, 1),
    "Incorrect number of arguments (1), expecting 0 for '_pelvarinKos_rcpp_hello_world'",
    fixed = TRUE
  )
  expect_error(rcpp_hello_world(1), "unused argument (1)", fixed = TRUE)
  expect_identical(rcpp_hello_world(), list(c("foo", "bar"), c(0, 1)))
})

test_that("other symbols of the module are visible but not reachable", {
  skip_on_os(c("windows", "mac", "solaris"))
  exported <- binutils("nm", c("-D", "--defined-only"), module_path())
  exported <- sub("^.* ", "", exported)

  hidden <- c("R_init_pelvarinKos", "_Z16rcpp_hello_worldv")
  expect_true(all(c("_pelvarinKos_rcpp_hello_world", hidden) %in% exported))

  for (name in c(hidden, "rcpp_hello_world", "no_such_routine")) {
    expect_error(
      .Call(name, PACKAGE = "pelvarinKos"),
      sprintf('"%s" not available for .Call() for package "pelvarinKos"', name),
      fixed = TRUE
    )
  }
  expect_identical(rcpp_hello_world(), list(c("foo", "bar"), c(0, 1)))
})

test_that("the module declares its C++ runtime", {
  skip_on_os(c("windows", "mac", "solaris"))
  dynamic <- binutils("readelf", "-d", module_path())
  needed <- regmatches(dynamic, regexpr("(?<=\\[)[^]]+(?=\\])", dynamic, perl = TRUE))
  expect_true(any(startsWith(needed, "libstdc++")), info = paste(needed, collapse = ", "))
})
