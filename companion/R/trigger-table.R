triggers <- list(
  sys_calls_masked_by_an_error = trigger(cpp_kinds,
    setup = mask("sys.calls", function() stop("masked sys.calls")),
    teardown = unmask("sys.calls")
  ),
  sys_calls_masked_by_a_non_list = trigger(cpp_kinds,
    setup = mask("sys.calls", function() 1), teardown = unmask("sys.calls")
  ),
  base_sys_calls_raising_an_error = trigger(cpp_kinds,
    setup = mask("sys.calls", function() stop("masked sys.calls"), baseenv()),
    teardown = unmask("sys.calls", baseenv()), r_error = "masked sys.calls"
  ),
  base_sys_calls_giving_a_non_list = trigger(cpp_kinds,
    setup = mask("sys.calls", function() 1, baseenv()),
    teardown = unmask("sys.calls", baseenv())
  ),
  simple_error_masked_by_an_error = trigger("unknown",
    setup = mask("simpleError", function(...) stop("masked simpleError")),
    teardown = unmask("simpleError")
  ),
  demangle_raising_an_r_error = trigger(cpp_kinds,
    setup = fail_entry("demangle", "r_error"), teardown = restore_entry("demangle"),
    r_error = "raised by the demangle double"
  ),
  demangle_throwing_bad_alloc = trigger(cpp_kinds,
    setup = fail_entry("demangle", "bad_alloc"), teardown = restore_entry("demangle"),
    accept = function(cond, kind) failure_as_expected(cond, failure_kinds$unknown)
  ),
  stack_trace_raising_an_r_error = trigger(cpp_kinds,
    setup = fail_entry("rcpp_get_stack_trace", "r_error"),
    teardown = restore_entry("rcpp_get_stack_trace"),
    r_error = "raised by the rcpp_get_stack_trace double"
  ),
  stack_trace_throwing_bad_alloc = trigger(cpp_kinds,
    setup = fail_entry("rcpp_get_stack_trace", "bad_alloc"),
    teardown = restore_entry("rcpp_get_stack_trace"),
    accept = function(cond, kind) failure_as_expected(cond, failure_kinds$unknown)
  ),
  # An R error out of the routine itself: its own handle, the numeric
  # vector it was making, stays behind.
  dataptr_raising_an_r_error = trigger("normal",
    setup = fail_entry("dataptr", "r_error"), teardown = restore_entry("dataptr"),
    r_error = "raised by the dataptr double", handles = 1
  ),
  random_seed_locked = trigger(c("normal", names(failure_kinds)),
    setup = function(companion) {
      set.seed(1)
      lockBinding(".Random.seed", seed_env)
    },
    teardown = function(companion) unlockBinding(".Random.seed", seed_env),
    # Leaving the scope fails; for a call that failed already, that failure
    # is dropped and the call's own goes on.
    accept = function(cond, kind) {
      if (is.null(kind$class)) {
        is_r_error(cond, "cannot change value of locked binding for '.Random.seed'")
      } else {
        outcome_as_expected(cond, kind)
      }
    }
  ),
  random_seed_unreadable = trigger(c("normal", names(failure_kinds)),
    setup = function(companion) {
      if (exists(".Random.seed", seed_env)) rm(".Random.seed", envir = seed_env)
      makeActiveBinding(".Random.seed", function(v) stop("unreadable .Random.seed"), seed_env)
    },
    teardown = function(companion) rm(".Random.seed", envir = seed_env),
    r_error = "unreadable .Random.seed", events = "E"
  ),
  evaluation_depth_at_its_limit = trigger(names(failure_kinds),
    call = depth_sweep, events = NULL, reached = too_deep,
    accept = function(cond, kind) too_deep(cond) || failure_as_expected(cond, kind)
  ),
  c_stack_at_its_limit = trigger(names(failure_kinds),
    call = cstack_sweep, events = NULL, reached = too_deep,
    accept = function(cond, kind) too_deep(cond) || failure_as_expected(cond, kind)
  ),
  cons_heap_exhausted_by_rcpp_exception = heap_trigger("rcpp_exception"),
  cons_heap_exhausted_by_std_exception = heap_trigger("std_exception"),
  cons_heap_exhausted_by_unknown = heap_trigger("unknown"),
  # Another guarded call while a jump unwinds: it must not change where the
  # jump goes or what it carries, whether it returns, or fails with a jump
  # of its own that the binding catches.
  guarded_call_returning_while_a_jump_unwinds = jump_trigger(function(companion) {
    companion$call("faults_greeting")
  }),
  guarded_call_jumping_while_a_jump_unwinds = jump_trigger(function(companion) {
    tryCatch(companion$call("faults_eval_raw", function() stop("inner")), error = function(e) NULL)
  }),
  # Jumps outside the routine's own body leave nothing the bridge made.
  preserve_failing_at_each_step = trigger("normal",
    call = preserve_sweep, events = NULL, reached = preserve_failed,
    accept = function(cond, kind) {
      preserve_failed(cond) || identical(cond, list(c(4.25, -1), 2, "s"))
    }
  ),
  wrap_running_out_of_vector_memory = trigger("normal",
    setup = limited_vector_heap, teardown = unlimited_vector_heap,
    call = twenty_calls_of("faults_big_result", 1e6L), events = NULL,
    accept = function(cond, kind) vector_memory_exhausted(cond)
  ),
  altrep_argument_running_out_of_vector_memory = trigger("normal",
    setup = limited_vector_heap, teardown = unlimited_vector_heap,
    call = twenty_calls_of("faults_arguments", 1, long_sequence(), "z"), events = NULL,
    accept = function(cond, kind) vector_memory_exhausted(cond)
  ),
  # What the bridge owns around the routine: parameters whose destructors
  # call R or throw, derived handle classes, ALTREP vectors that give their
  # data once, and bridges that are not plain functions.
  guarded_call_in_a_parameter_destructor_at_depth_1 = outcomes_trigger(closer_cases(1)),
  guarded_call_in_a_parameter_destructor_at_depth_3 = outcomes_trigger(closer_cases(3)),
  altrep_giving_its_data_once = outcomes_trigger(flaky_cases),
  derived_handles_running_out_of_vector_memory = outcomes_trigger(derived_cases,
    setup = limited_vector_heap, teardown = unlimited_vector_heap
  ),
  destructor_throwing = outcomes_trigger(throwing_destructor_cases),
  destructor_failing_while_the_call_fails = outcomes_trigger(cleanup_failure_cases),
  seed_binding_failing_while_the_call_fails = outcomes_trigger(seed_binding_message_cases,
    setup = seed_binding_failing_inside, teardown = no_seed_binding
  ),
  failing_near_the_depth_limit_with_a_destructor_to_run = outcomes_trigger(depth_limit_cases),
  cleanup_signalling_conditions_while_the_call_fails = outcomes_trigger(cleanup_condition_cases),
  # Its destructor raises its R error through the bare API, which skips
  # the destructor of its base as any R jump skips C++ frames: that handle
  # stays preserved, one a call (the author's fault, not the bridge's).
  author_handle_class_failing_in_cleanup = outcomes_trigger(author_handle_cases,
    setup = closing_scores_failing, teardown = closing_scores_quiet, handles = 3
  ),
  scalars_from_empty_vectors = outcomes_trigger(empty_scalar_cases),
  exceptions_whose_destructors_throw = outcomes_trigger(exception_chain_cases),
  bridge_without_a_routine_name = outcomes_trigger(unnamed_bridge_cases)
)

# Runs one trigger in this process and returns what it saw, for the checks of
# trigger_faults(): per kind, the conditions, the RNG-scope log, the handles
# left alive, and the C++ runtime's state; then whether the next call worked
# and synchronised the RNG state.
run_trigger <- function(companion, trig) {
  companion$rng_events()
  seen <- list()
  for (k in trig$kinds) {
    kind <- kind_named(k)
    handles <- companion$live_handles()
    blocks <- companion$large_blocks()
    trig$setup(companion)
    conds <- trig$call(companion, kind)
    trig$teardown(companion)
    seen[[k]] <- list(
      conds = conds,
      events = companion$rng_events(),
      handles = companion$live_handles() - handles,
      blocks = companion$large_blocks() - blocks,
      exception_active = companion$exception_active(),
      uncaught = companion$uncaught_exceptions()
    )
  }
  if (exists(".Random.seed", seed_env)) rm(".Random.seed", envir = seed_env)
  list(
    seen = seen,
    next_call = companion$call(normal_kind$routine),
    seed_made = exists(".Random.seed", seed_env)
  )
}

# The ways in which what run_trigger() saw breaks the trigger's promises;
# character(0) when it keeps them all.
trigger_faults <- function(trig, got) {
  faults <- character()
  for (k in names(got$seen)) {
    s <- got$seen[[k]]
    kind <- kind_named(k)
    bad <- !vapply(s$conds, trig$accept, logical(1), kind = kind)
    if (!any(vapply(s$conds, trig$reached, logical(1)))) {
      faults <- c(faults, sprintf("%s: the sweep never reached its limit", k))
    }
    if (any(bad)) {
      first <- utils::capture.output(utils::str(s$conds[[which(bad)[1]]], list.len = 6, vec.len = 3))
      faults <- c(faults, sprintf("%s: %d of %d outcomes not as expected, first: %s", k,
        sum(bad), length(bad), paste(head(first, 8), collapse = " ")))
    }
    events_ok <- if (is.null(trig$events)) {
      grepl("^(EX)*$", s$events)
    } else if (identical(trig$events, NA)) {
      balanced(s$events)
    } else {
      identical(s$events, trig$events)
    }
    if (!events_ok) faults <- c(faults, sprintf("%s: RNG scope log %s", k, s$events))
    if (s$handles != trig$handles) {
      faults <- c(faults, sprintf("%s: %+d Rcpp handles left alive", k, s$handles))
    }
    if (s$blocks != 0) faults <- c(faults, sprintf("%s: %+d large C++ blocks left alive", k, s$blocks))
    if (s$exception_active) faults <- c(faults, sprintf("%s: a C++ exception is still active", k))
    if (s$uncaught != 0) faults <- c(faults, sprintf("%s: %d uncaught exceptions", k, s$uncaught))
  }
  if (!identical(got$next_call, greeting)) faults <- c(faults, "the next call failed")
  if (!isTRUE(got$seed_made)) faults <- c(faults, "the next call made no .Random.seed")
  faults
}
