# The contract of every .Call routine that the module registers: one row a
# routine, named as the routine (its registered name without the
# "_<package>_" prefix), giving the number of arguments it takes and calls
# with what they must give. test-registration.R checks that the rows are
# exactly the registered routines, with those arities; test-contract.R makes
# every call. A new routine adds its row at the end.
#
# A row is calls_of(args = N, case, ..., sizes = NULL, draws = FALSE): the
# routine takes N arguments (`sizes` names those that are sizes, by name or
# position, for the hostile sweep, which may then find a huge one refused by
# its limits; `draws = TRUE` says that it draws random numbers, so that its
# call moves R's random number stream on, and has the tests set one seed
# before each returns() case and again before its value), and each case is
# an R expression, evaluated with the package attached and with `routine()`
# standing for a .Call of the row's routine:
#
#   returns(expr, value)          expr gives exactly what value evaluates to
#   returns(expr, value, tolerance = 1e-12)
#                                 ... or doubles within that tolerance, as
#                                 testthat's expect_equal() takes it
#   fails(expr, class, message)   expr raises an R error that inherits from
#                                 class and whose message matches the regular
#                                 expression (any non-empty message if none)
#   to_write(what)                a placeholder, which fails the tests until
#                                 the row's calls are written
#
# A failing call runs in a fresh R process, so that one which crashes R fails
# the test instead of ending the test run, and is then repeated there in
# runs of 500 calls: R's cells and malloc'd memory must not grow run by run.
calls_of <- function(args, ..., sizes = NULL, draws = FALSE) {
  list(args = as.integer(args), cases = list(...), sizes = sizes, draws = isTRUE(draws))
}
returns <- function(expr, value, tolerance = NULL) {
  list(expr = substitute(expr), value = substitute(value), tolerance = tolerance, fails = FALSE)
}
fails <- function(expr, class, message = NULL) {
  list(expr = substitute(expr), class = class, message = message, fails = TRUE)
}
to_write <- function(what) list(to_write = what, fails = FALSE)

contract <- list()

contract$rcpp_hello_world <- calls_of(
  args = 0,
  returns(routine(), list(c("foo", "bar"), c(0, 1))),
  returns(rcpp_hello_world(), list(c("foo", "bar"), c(0, 1)))
)
