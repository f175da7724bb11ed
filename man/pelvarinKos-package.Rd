\docType{package}
\name{pelvarinKos-package}
\alias{pelvarinKos}
\alias{pelvarinKos-package}
\title{pelvarinKos: a greeting routine behind a hand-written Rcpp call bridge}
\description{
The package's native module registers a single \code{.Call} routine,
\code{_pelvarinKos_rcpp_hello_world}, and turns off dynamic symbol lookup,
so no other symbol of the module can be reached from R. The routine is run
through a call bridge that enters and leaves the random number generator
scope of \pkg{Rcpp} and turns every C++ exception into the matching R
outcome. The R function \code{\link{rcpp_hello_world}} calls it.
}
\seealso{
\code{\link{rcpp_hello_world}}
}
