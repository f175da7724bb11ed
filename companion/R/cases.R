# R jumps out of a routine whose parameter's destructor calls R, and that R
# code makes a guarded call of its own, while the jump is on its way: the
# jump must still arrive where it was going, with what it carried.
closer_cases <- function(depth) {
  function(companion) {
    closer <- function() companion$call("faults_greeting")
    call <- function(f) nested(companion, depth, function() companion$call("faults_close_after", closer, f))
    list(
      handler = case(tryCatch(call(function() stop("boom")), error = function(e) "handled"), "handled"),
      restart = case(withRestarts(
        withCallingHandlers(call(function() stop("boom")), error = function(e) invokeRestart("r", 42)),
        r = function(v) v
      ), 42),
      callCC = case(callCC(function(k) call(function() k("cc"))), "cc"),
      returned = case(call(function() "plain"), "plain")
    )
  }
}

# An ALTREP vector that gives its data once, for each kind of parameter that
# looks at data; bare, and inside R's wrapper, which hands every look on to
# it. R wraps a long vector that is referenced elsewhere when class<- or
# names<- changes it; once that reference is gone with its frame, the wrapper
# no longer copies the vector on a writing look.
flaky_cases <- function(companion) {
  flaky <- function(x = c(1, 2, 3)) companion$call("altrep_flaky", x)
  long <- as.numeric(1:1e4)
  wrapped <- function(relabel) {
    v <- flaky(long)
    relabel(v)
  }
  classed <- function(v) {
    class(v) <- "scores"
    v
  }
  named <- function(v) {
    names(v) <- paste0("n", seq_along(v))
    v
  }
  got <- function(routine, ...) tryCatch(companion$call(routine, ...), error = conditionMessage)
  list(
    handle = case(got("faults_arguments", 1, flaky(), "z"), list(1, c(1, 2, 3), "z")),
    derived = case(got("faults_sum_derived", flaky()), 6),
    date_vector = case(got("faults_sum_new_dates", flaky()), 6),
    std_vector = case(got("faults_sum_std_vector", flaky()), 6),
    wrapped_handle = case(
      got("faults_arguments", 1, wrapped(classed), "z"),
      list(1, structure(long, class = "scores"), "z")
    ),
    wrapped_derived = case(got("faults_sum_derived", wrapped(classed)), sum(long)),
    wrapped_date_vector = case(got("faults_sum_new_dates", wrapped(named)), sum(long)),
    wrapped_std_vector = case(got("faults_sum_std_vector", wrapped(named)), sum(long))
  )
}

# Classes derived from an Rcpp vector: converted as the vector is.
derived_cases <- function(companion) {
  exhausted <- function(routine, x) out_of_memory(tryCatch(companion$call(routine, x), error = identity))
  list(
    derived = case(exhausted("faults_sum_derived", long_sequence()), TRUE),
    date_vector = case(exhausted("faults_sum_new_dates", long_sequence()), TRUE),
    old_date_vector = case(exhausted("faults_count_old_dates", long_sequence()), TRUE),
    derived_value = case(companion$call("faults_sum_derived", 1:4), 10),
    old_date_vector_of_integers = case(companion$call("faults_count_old_dates", 1:3), 3L)
  )
}

# A destructor that throws, of a parameter or of a result.
throwing_destructor_cases <- function(companion) {
  got <- function(...) {
    tryCatch(companion$call(...), error = function(e) list(class(e), conditionMessage(e)))
  }
  want <- list(cpp_classes("std::runtime_error"), "thrown by a destructor")
  list(parameter = case(got("faults_param_throws", 1), want), result = case(got("faults_result_throws"), want))
}

# A call that fails (`how`: an R error out of its body, Rcpp::stop(), a C++
# exception with a mebibyte of message, or a classed condition through Rcpp)
# while the destructor of its last parameter, run first, calls R that fails
# too: straight from the R API or through Rcpp, by an error, a warning made an
# error, a warning that the caller's handler takes, or an error caught there
# and then. The caller's handler gets the first failure, with its own class,
# message and call, just as with a destructor that does nothing; the
# destructor's failure is dropped whole. The trigger counts the handles (the
# vector parameter must be released), the large C++ blocks (the record of the
# exception) and the RNG scope's log; the memory cases show that R's cells
# and malloc'd memory do not grow per call (memory_growth()), where the token
# Rcpp keeps for a dropped jump would stay.
cleanup_failure_cases <- function(companion) {
  x <- as.numeric(1:1000)
  closers <- list(
    error = function() stop("cleanup hiccup"),
    warning_as_error = function() {
      old <- options(warn = 2)
      on.exit(options(old))
      warning("cleanup warning")
    },
    warning_to_the_handler = function() warning("cleanup warning"),
    caught_error = function() try(stop("cleanup hiccup"), silent = TRUE)
  )
  quiet <- function() NULL
  call <- function(routine, how, closer) {
    tryCatch(companion$call(routine, x, how, closer),
      warning = function(w) "the destructor's warning",
      error = function(e) list(class(e), conditionMessage(e), conditionCall(e))
    )
  }
  # What R itself does with exit code that raises and catches an error of its
  # own: on.exit() keeps the error's message for its handler.
  pure <- function(closer) {
    f <- function() {
      on.exit(closer())
      stop("the real error")
    }
    tryCatch(f(), error = conditionMessage)
  }
  cases <- list(pure_r = case(pure(closers$caught_error), "the real error"))
  for (routine in c("faults_fail_then_close", "faults_fail_then_close_rcpp")) {
    for (how in c("r_error", "rcpp_stop", "large", "classed")) {
      first <- call(routine, how, quiet)
      cases[[paste(routine, how)]] <- case(first[[2]], if (how == "large") strrep("x", 2^20) else "the real error")
      for (closer in names(closers)) {
        cases[[paste(routine, how, closer)]] <- case(call(routine, how, closers[[closer]]), first)
      }
      # The RNG scope's log is read after each call, since it holds only so
      # many events.
      scope_left <- TRUE
      repeated <- function() {
        call(routine, how, closers$error)
        if (!balanced(companion$rng_events())) scope_left <<- FALSE
      }
      growth <- memory_growth(repeated, settled_cells, companion_heap())
      cases[[paste(routine, how, "memory")]] <- case(list(grows_by(growth, rss = TRUE), scope_left), list("", TRUE))
    }
  }
  cases
}

# A simple R error out of a routine, while leaving the RNG scope writes
# .Random.seed, an active binding that calls the package, which fails and
# catches its own simple error: the caller's handler gets the first message.
seed_binding_message_cases <- function(companion) {
  got <- tryCatch(companion$call("faults_eval_raw", function() stop("the real error")),
    error = conditionMessage
  )
  list(message = case(got, "the real error"))
}
seed_binding_failing_inside <- seed_binding(function(companion) {
  tryCatch(companion$call("faults_eval_raw", function() stop("the binding's own error")),
    error = function(e) NULL
  )
})

# Exceptions whose destructors throw exceptions whose destructors throw, to
# any depth: the unknown-reason error, and R lives on.
exception_chain_cases <- function(companion) {
  got <- function(depth) tryCatch(companion$call("faults_chain", depth), error = conditionMessage)
  lapply(setNames(nm = 0:5), function(depth) case(got(depth), unknown_reason))
}

# Bridges that are a lambda or a template: the position, and no compiler's
# text for a name; clang gives a template's bare name (forward_call), which
# is a name too.
unnamed_bridge_cases <- function(companion) {
  message <- "argument 2: Not compatible with requested type: [type=character; target=double]."
  got <- function(routine) tryCatch(companion$call(routine, 1, "a"), error = conditionMessage)
  template <- sub("^argument 2 of forward_call\\(\\): ", "argument 2: ", got("faults_template_bridge"))
  list(lambda = case(got("faults_lambda_bridge"), message), template = case(template, message))
}

# The message a failing call with a parameter to take down ends with, made
# `depth` levels down under options(expressions = limit). The limit is
# lowered inside and put back on the way out: where even tryCatch() cannot
# start, its error reaches the one outside.
failing_at_depth <- function(companion, how, depth, limit) {
  x <- as.numeric(1:10)
  closer <- function() NULL
  down <- function(n) if (n == 0) companion$call("faults_fail_then_close", x, how, closer) else down(n - 1)
  outcome <- function() {
    old <- options(expressions = limit)
    on.exit(options(old))
    tryCatch(down(depth), error = conditionMessage)
  }
  tryCatch(outcome(), error = conditionMessage)
}

# A failing call with a parameter to take down, made deep in R's evaluation
# under a low limit (options(expressions = 100)), at each depth around the
# limit: where R cannot start the code that shields the destructor, the
# cleanup still takes each piece down once and ends, with the call's first
# failure or R's own depth error; the RNG scope is left each time.
depth_limit_cases <- function(companion) {
  cases <- list()
  for (how in c("r_error", "rcpp_stop", "classed")) {
    for (depth in 0:110) {
      got <- failing_at_depth(companion, how, depth, 100)
      ended_as_it_may <- got == "the real error" || grepl("nested too deeply|infinite recursion", got)
      cases[[paste(how, depth)]] <- case(list(ended_as_it_may, balanced(companion$rng_events())), list(TRUE, TRUE))
    }
  }
  cases
}

# Conditions that a destructor signals while the call fails reach none of
# the caller's handlers, however those handlers would answer them.
cleanup_condition_cases <- function(companion) {
  x <- as.numeric(1:10)
  theirs <- function(c) stop(structure(class = c("from_the_handler", "error", "condition"),
    list(message = "the handler's own error", call = NULL)))
  closers <- list(
    warning = function() warning("cleanup warning"),
    message = function() message("cleanup message"),
    condition = function() signalCondition(simpleCondition("cleanup condition"))
  )
  cases <- list()
  for (how in c("r_error", "rcpp_stop", "classed")) {
    for (closer in names(closers)) {
      got <- withCallingHandlers(
        tryCatch(companion$call("faults_fail_then_close", x, how, closers[[closer]]), error = conditionMessage),
        warning = theirs, message = theirs, condition = function(c) if (!inherits(c, "error")) theirs(c)
      )
      cases[[paste(how, closer)]] <- case(got, "the real error")
    }
  }
  cases
}

# A class an author derives from an Rcpp handle, whose destructor calls R
# (closing_scores_closer()) and fails: the handler gets the first failure.
author_handle_cases <- function(companion) {
  x <- as.numeric(1:100)
  call <- function(how) tryCatch(companion$call("faults_fail_closing_scores", x, how), error = conditionMessage)
  lapply(setNames(nm = c("r_error", "rcpp_stop", "classed")), function(how) case(call(how), "the real error"))
}
closing_scores_failing <- function(companion) {
  assign("closing_scores_closer", function() stop("cleanup hiccup"), globalenv())
}
closing_scores_quiet <- function(companion) {
  assign("closing_scores_closer", function() NULL, globalenv())
}

# Each scalar parameter (String, std::string, double, int, bool, float,
# long, unsigned) given a vector of length 0: Rcpp::not_compatible, naming
# the argument, and nothing read past the vector's end.
empty_scalar_cases <- function(companion) {
  good <- list("s", "t", 1.5, 2L, TRUE, 0.5, 3, 4)
  empty <- list(character(), character(), numeric(), integer(), logical(), numeric(), numeric(), numeric())
  lapply(setNames(seq_along(good), paste("argument", seq_along(good))), function(k) {
    args <- good
    args[k] <- empty[k]
    cond <- tryCatch(do.call(companion$call, c("faults_scalars", args)), error = identity)
    case(list(class(cond)[[1]], startsWith(conditionMessage(cond), sprintf("argument %d of faults_scalars(): Expecting a single", k))),
      list("Rcpp::not_compatible", TRUE))
  })
}
