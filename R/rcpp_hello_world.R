#' The greeting routine
#'
#' Calls the module's registered routine `_pelvarinKos_rcpp_hello_world` and
#' returns its fixed result.
#'
#' The routine runs inside the random number generator scope of \pkg{Rcpp}:
#' every call synchronises `.Random.seed` as the C functions `GetRNGstate()`
#' and `PutRNGstate()` do. A session without `.Random.seed` gets one from its
#' first call, and the state is written back even when the routine fails.
#'
#' Should a routine of the module fail, the C++ exception never reaches R as
#' such: see [pelvarinKos-package] for how each kind of failure reaches R,
#' what the condition carries, and what stays sound when failing fails too.
#'
#' @return An unnamed list of two elements: the character vector
#'   `c("foo", "bar")` and the double vector `c(0, 1)`. Each call returns a
#'   new list.
#' @export
#' @examples
#' greeting <- rcpp_hello_world()
#' str(greeting)
#'
#' # The call synchronised the RNG state, so the session now has one.
#' exists(".Random.seed", envir = globalenv())
rcpp_hello_world <- function() {
  .Call(`_pelvarinKos_rcpp_hello_world`)
}
