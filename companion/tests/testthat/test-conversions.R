# The bridge's conversions of arguments and results: what they give, how they
# fail, and that what they made is released on every way out.

test_that("arguments are converted inside the guarded region and released on every way out", {
  handles <- companion$live_handles()
  held <- c(4.25, -1)
  convert <- function(y, z = "z") companion$call("faults_arguments", held, y, z)

  companion$rng_events()
  expect_identical(convert(2L, 3), list(held, 2, "3"))
  expect_identical(companion$rng_events(), "EX")
  expect_identical(companion$live_handles(), handles)

  # Rcpp refuses the conversion: a C++ exception, translated as any other.
  cond <- tryCatch(convert("a"), error = identity)
  expect_s3_class(cond, c("Rcpp::not_compatible", "C++Error", "error", "condition"), exact = TRUE)
  expect_identical(
    conditionMessage(cond),
    "argument 2 of faults_arguments(): Not compatible with requested type: [type=character; target=double]."
  )

  # R code run by the conversion fails: the R error reaches R as itself.
  local({
    assign("as.character", function(x) stop("as.character is masked"), globalenv())
    on.exit(rm("as.character", envir = globalenv()))
    cond <<- tryCatch(convert(1, 3), error = identity)
  })
  expect_identical(conditionMessage(cond), "as.character is masked")

  # R jumps out of converting y: x, converted before it, is released. y is
  # R's wrapper around a double vector, an ALTREP vector whose data the
  # bridge looks at through Rcpp's dataptr (some Rcpp releases' vectors look
  # at a plain vector's data without it).
  wrapped <- .Internal(wrap_meta(c(1, 2), 0L, 0L))
  companion$fail("dataptr", "r_error")
  cond <- tryCatch(convert(wrapped), error = identity)
  companion$fail("dataptr", "none")
  expect_identical(conditionMessage(cond), "raised by the dataptr double")
  expect_false(any(vapply(companion$live_objects(), identical, NA, held)))

  expect_identical(companion$rng_events(), "EXEXEX")
  expect_false(companion$exception_active())
  expect_identical(companion$uncaught_exceptions(), 0L)
  expect_identical(convert(2, "s"), list(held, 2, "s"))
})

test_that("the bridge's conversions give what Rcpp::as<>() gives, and fail as it fails", {
  strip <- function(got) {
    if (!inherits(got, "error")) return(got)
    list(class = class(got), message = sub("^argument [0-9]+ of faults_arguments\\(\\): ", "", conditionMessage(got)))
  }
  as_rcpp <- function(cond) if (inherits(cond, "error")) list(class = class(cond), message = conditionMessage(cond)) else cond
  inputs <- list(
    list(1, 2, "a"), list(NULL, 1:3, c("a", "b")), list("x", c(a = 1.5), 1:2),
    list(list(1), TRUE, NA), list(1, factor("b"), factor("c")), list(1, 1:1e5, "z"),
    list(1, "a", "z"), list(1, list(1), "z"), list(1, 2, list(1)), list(1, NULL, "z"),
    list(1, 1 + 0i, "z"), list(environment(), 2, sum)
  )
  for (args in inputs) {
    bridge <- tryCatch(do.call(companion$call, c(list("faults_arguments"), args)), error = identity)
    inside <- tryCatch(do.call(companion$call, c(list("faults_as_three"), args)), error = identity)
    expect_identical(strip(bridge), as_rcpp(inside), label = paste(deparse(args), collapse = ""))
  }
})

test_that("a conversion that fails names the argument by its position and the routine", {
  cond <- tryCatch(companion$call("faults_arguments", 1, 1:2, sum), error = identity)
  expect_s3_class(cond, c("Rcpp::not_compatible", "C++Error", "error", "condition"), exact = TRUE)
  expect_match(conditionMessage(cond), "^argument 3 of faults_arguments\\(\\): Not compatible with STRSXP")
})

# Each scalar kind, given a vector with no element (or two), is refused and
# named, and never read past its end.
test_that("a scalar parameter of every kind refuses a vector of any length but one", {
  good <- list("s", "t", 1.5, 2L, TRUE, 0.5, 3L, 4L)
  expect_identical(do.call(companion$call, c("faults_scalars", good)), list("s", "t", 1.5, 2L, TRUE, 0.5, 3, 4))
  empty <- list(character(), character(), numeric(), integer(), logical(), numeric(), integer(), integer())
  for (k in seq_along(good)) {
    args <- good
    args[k] <- empty[k]
    cond <- tryCatch(do.call(companion$call, c("faults_scalars", args)), error = identity)
    expect_s3_class(cond, c("Rcpp::not_compatible", "C++Error", "error", "condition"), exact = TRUE)
    expect_match(conditionMessage(cond), sprintf("^argument %d of faults_scalars\\(\\): Expecting a single", k), info = k)
  }
})

test_that("parameters and results of many kinds go through the bridge", {
  got <- companion$call("faults_many_kinds", NULL, data.frame(a = 1:3), c("u", "v"),
    matrix(1:6, 2), TRUE, c(1, 2.5), quote(x))
  expect_identical(got, c(anything = 1, flag = 1, frame = 3, matrix = 23, maybe = -1, numbers = 2.5, words = 2))
  got <- companion$call("faults_many_kinds", c(1, 2), list(b = 1), character(), matrix(1L), FALSE, numeric(), 1L)
  expect_identical(got[c("maybe", "frame", "words", "matrix", "flag", "numbers", "anything")],
    c(maybe = 2, frame = 1, words = 0, matrix = 11, flag = 0, numbers = 0, anything = 13))
  expect_identical(companion$call("faults_big_result", 3L), c(1, 1, 1))
})

test_that("a routine that returns nothing gives NULL, and its side effect", {
  env <- new.env()
  companion$rng_events()
  expect_null(companion$call("faults_touch", env))
  expect_true(env$touched)
  expect_identical(companion$rng_events(), "EX")
  # Rcpp asks R's as.environment(), whose error reaches R as itself.
  cond <- tryCatch(companion$call("faults_touch", "no_such_place"), error = identity)
  expect_false(inherits(cond, "C++Error"))
  expect_match(conditionMessage(cond), "no item called \"no_such_place\" on the search list")
  expect_false(companion$exception_active())
})

