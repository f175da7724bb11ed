#' The greeting routine
#'
#' Documented in man/rcpp_hello_world.Rd.
rcpp_hello_world <- function() {
  .Call(`_pelvarinKos_rcpp_hello_world`)
}
