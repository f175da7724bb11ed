#' pelvarinKos: routines behind a hand-written Rcpp call bridge
#'
#' The package's native module registers its `.Call` routines and turns off
#' dynamic symbol lookup, so no other symbol of the module can be reached
#' from R. Each routine runs through a call bridge that enters and leaves the
#' random number generator scope of \pkg{Rcpp} and turns every C++ exception
#' into the matching R outcome. The package's R functions call the routines;
#' the example lists them.
#'
#' @section How a failure in a routine reaches R:
#' No C++ exception ever reaches R as such, and the RNG scope has been left
#' when R takes over. What a routine throws becomes:
#' * `Rcpp::internal::InterruptedException`: an R interrupt (class
#'   `interrupt`);
#' * `Rcpp::LongjumpException`, an R error inside a call back into R: that
#'   same R error, resumed as itself;
#' * `Rcpp::exception`, as `Rcpp::stop()` throws: an error of class
#'   `c("Rcpp::exception", "C++Error", "error", "condition")`;
#' * any other `std::exception`: an error of class
#'   `c(<its class>, "C++Error", "error", "condition")`;
#' * anything else: the error "c++ exception (unknown reason)", of class
#'   `simpleError`.
#'
#' An R error raised straight out of a routine's own code (from the R API)
#' reaches R as itself too. A routine with arguments converts them first: a
#' conversion that fails is an `Rcpp::not_compatible` error whose message
#' starts with the argument's position and the routine's name, as in
#' "argument 2 of f(): Expecting a single value: \[extent=2\]." for a
#' routine f(); an R error while converting (Rcpp calls `as.character()` for
#' strings) is that R error. A destructor of a converted argument or of a result that throws
#' fails the call as the routine's own exception would. A routine that
#' returns nothing returns `NULL`.
#'
#' @section What a condition carries:
#' The condition made for a C++ exception is a list of three elements:
#' `message`, what the exception's `what()` says (empty if it says nothing);
#' `call`, the R call through which the routine was reached as \pkg{Rcpp}
#' finds it, the last of `sys.calls()`, which from compiled code is `NULL`
#' with R 4.2; and `cppstack`, always `NULL` here. For an `Rcpp::exception`,
#' `call` is filled in only when the exception asks for it, as
#' `Rcpp::stop()` does. The unknown-reason error carries the call of the R
#' function that made the `.Call`. A resumed R error is R's own condition,
#' with the call R gave it: the original error's (`sqrt("a")` for an error
#' of `sqrt("a")`, the call of the function that called `stop()`), which for
#' `stop()` called from C++ itself is the R function that made the `.Call`.
#'
#' @section When failing fails too:
#' The outcome stays sound when the failure path itself fails:
#' * an R error while the condition is built (an exhausted heap, an
#'   interrupt, an R error from an entry point of \pkg{Rcpp}) reaches R as
#'   itself; a C++ exception then (`std::bad_alloc`) gives
#'   "c++ exception (unknown reason)";
#' * `sys.calls()` and `simpleError()` come from the base environment, like
#'   `stop()`, so bindings of those names in the global environment change
#'   nothing;
#' * an R error in `GetRNGstate()` or `PutRNGstate()`, from a locked or
#'   unreadable `.Random.seed`, reaches R as itself;
#' * R code that runs while a failure unwinds through a call (an active
#'   binding on `.Random.seed`, a destructor that calls R) may call the
#'   package again, without changing where the first failure goes or what it
#'   carries;
#' * a failure of that code itself (an R error or warning made an error, an
#'   R error through \pkg{Rcpp}, a C++ exception, a locked `.Random.seed`)
#'   while the call fails already is dropped: every parameter is still
#'   released and the RNG scope left, and the handler gets the first
#'   failure's condition, message and call (near R's depth limit, where R
#'   can raise nothing else, R's own depth error);
#' * a warning, message or other condition that such code signals reaches
#'   none of the caller's handlers: it runs as at top level, where a warning
#'   waits to be printed at the prompt, a message is printed, and an error
#'   that could not be caught quietly is printed and dropped;
#' * an exception type that breaks its contract gives an empty message (a
#'   `what()` with no text) or the unknown-reason error (a destructor that
#'   throws, however many throw after it).
#'
#' In each case no C++ exception stays active, nothing the bridge made for
#' the call is kept, and the next call works and synchronises the RNG state.
#' One thing is out of any bridge's reach: an R error raised straight out of
#' a routine's own code skips that code's C++ destructors, so the routine's
#' own Rcpp handles stay in \pkg{Rcpp}'s precious list.
#'
#' @seealso [getDLLRegisteredRoutines()], for the routines of a module.
#' @examples
#' # The .Call routines that the module registers, and their arities.
#' module <- getNamespaceInfo("pelvarinKos", "DLLs")[["pelvarinKos"]]
#' routines <- getDLLRegisteredRoutines(module)$.Call
#' vapply(routines, function(r) r$numParameters, 0L)
#'
#' # Nothing else in the module can be reached from R.
#' try(.Call("R_init_pelvarinKos", PACKAGE = "pelvarinKos"))
#' @useDynLib pelvarinKos, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
