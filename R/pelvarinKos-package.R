#' pelvarinKos: a greeting routine behind a hand-written Rcpp call bridge
#'
#' The package's native module registers a single `.Call` routine,
#' `_pelvarinKos_rcpp_hello_world`, and turns off dynamic symbol lookup, so no
#' other symbol of the module can be reached from R. The routine is run
#' through a call bridge that enters and leaves the random number generator
#' scope of \pkg{Rcpp} and turns every C++ exception into the matching R
#' outcome. The R function [rcpp_hello_world()] calls it.
#'
#' @seealso [rcpp_hello_world()]
#' @keywords internal
#' @useDynLib pelvarinKos, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
