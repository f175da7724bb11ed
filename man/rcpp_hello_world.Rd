\name{rcpp_hello_world}
\alias{rcpp_hello_world}
\title{The greeting routine}
\description{
Calls the module's registered routine \code{_pelvarinKos_rcpp_hello_world}
and returns its fixed result.
}
\usage{
rcpp_hello_world()
}
\value{
An unnamed list of two elements: the character vector \code{c("foo", "bar")}
and the double vector \code{c(0, 1)}. Each call returns a new list.
}
\details{
The routine runs inside the random number generator scope of \pkg{Rcpp}, so
every call synchronises \code{.Random.seed} as the C functions \code{GetRNGstate} and
\code{PutRNGstate} do.

Should a routine of the module fail, the C++ exception never reaches R as
such: an interrupt is passed on as an R interrupt, an R error raised inside a
call back into R continues as that same error, and any other exception
becomes an R error. For \code{Rcpp::exception} and \code{std::exception}
the condition has class \code{c(<exception class>, "C++Error", "error",
"condition")} and fields \code{message}, \code{call} and \code{cppstack}; any
other thrown value gives the error \code{"c++ exception (unknown reason)"}.
}
\examples{
rcpp_hello_world()

# The registered routine, called directly:
.Call(pelvarinKos:::`_pelvarinKos_rcpp_hello_world`)
}
