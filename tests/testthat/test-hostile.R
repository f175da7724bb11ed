# Every argument of every routine, given hostile values: each row's first
# returns() case (helper-contract.R) with one argument replaced by each
# value below. A routine is swept as soon as it has a contract row. The calls
# run in fresh R processes: each must give a value or an R error with a class
# and a non-empty message, never a crash, and repeating it must not grow R's
# memory.

hostile_values <- alist(
  null = NULL, na = NA, na_integer = NA_integer_, na_real = NA_real_,
  na_character = NA_character_, na_complex = NA_complex_, empty = numeric(),
  empty_string = character(), long = as.numeric(seq_len(1e5)), string = "a",
  list = list(1, "a"), nested_list = list(list(1)), factor = factor(c("a", "b")),
  environment = new.env(), closure = function(x) x, builtin = sum, inf = Inf,
  minus_inf = -Inf, nan = NaN, integer_max = .Machine$integer.max,
  double_max = .Machine$double.xmax, altrep = 1:1e6,
  classed = structure(1, class = "hostile_probe"), matrix = matrix(1:4, 2),
  data_frame = data.frame(a = 1:2), complex = 1i, raw = as.raw(1), true = TRUE,
  symbol = quote(x), call = quote(f(x)), formula = y ~ x, s4 = methods::new("numeric")
)

# Runs each of `exprs` once, then over and over to see whether R's memory
# grows per call (memory_growth()), in this (fresh) process: four runs of up
# to 60 calls, fewer for a call that takes long (a data frame made of a
# million values), so that each value takes about half a second. A leak of
# a cell a call shows at twelve. R's heap is limited here
# (sweep_limits), and each call's time: a call that hits a limit is
# reported as such, and is not repeated.
hostile_calls <- function(name, exprs, routine_env, cells, growth, load_package, limits) {
  load_package()
  mem.maxVSize(limits$vector_mb)
  env <- routine_env(name)
  lapply(exprs, function(expr) {
    attempt <- function() {
      setTimeLimit(elapsed = limits$seconds, transient = TRUE)
      on.exit(setTimeLimit(elapsed = Inf))
      tryCatch(list(value = eval(expr, env)), error = identity)
    }
    took <- system.time(first <- attempt())[["elapsed"]]
    limited <- inherits(first, "error") && grepl(limits$pattern, conditionMessage(first))
    calls <- max(12, min(60, floor(0.125 / max(took, 1e-4))))
    list(
      failed = inherits(first, "error"), class = class(first), limited = limited,
      message = if (inherits(first, "error")) conditionMessage(first),
      growth = if (!limited) growth(attempt, cells, calls = calls)
    )
  })
}
environment(hostile_calls) <- globalenv()

# What a sweep process may take: a vector heap of 2 GB and 20 s a call, by
# R's own limits; and a process that runs past five minutes is stopped. A
# call that reaches a limit fails the sweep, naming the argument and the
# value, unless the argument is one the contract row names as a size
# (calls_of(..., sizes = "width")): for a size, a huge value may well ask
# for more than any budget, and reaching the limit is what it must do.
sweep_limits <- list(
  vector_mb = 2048, seconds = 20, process_seconds = 300,
  pattern = "vector memory (limit|exhausted)|cannot allocate|cons memory|reached elapsed time limit"
)

# The position of each argument that a row names as a size, by name (the
# routine's R function's own) or by position.
size_positions <- function(name) {
  sizes <- contract[[name]]$sizes
  if (length(sizes) == 0) return(integer())
  ns <- asNamespace(package)
  formal <- if (exists(name, ns, inherits = FALSE)) names(formals(get(name, ns))) else character()
  unique(unlist(lapply(sizes, function(s) if (is.numeric(s)) as.integer(s) else match(s, formal))))
}

sweep <- list()
for (name in intersect(names(first_returns()), checked_routines())) {
  # One that crashes R or never returns is reported by test-contract.R.
  if (isTRUE(returning_result(name)$died)) next
  base <- first_returns()[[name]]$expr
  if (!is.call(base) || length(base) < 2) next
  sizes <- size_positions(name)
  for (position in seq_len(length(base) - 1)) {
    for (value in names(hostile_values)) {
      expr <- base
      expr[position + 1] <- list(hostile_values[[value]])
      sweep[[length(sweep) + 1]] <- list(name = name, position = position, value = value, expr = expr,
        size = position %in% sizes)
    }
  }
}

# What to do about a call that reached a limit, for an argument not named
# as a size.
size_hint <- function(s) {
  sprintf(": if argument %d is a size, name it in the row (calls_of(..., sizes = %d)), and the sweep takes reaching the limit as its answer", s$position, s$position)
}

test_that("every argument of every routine survives hostile values", {
  skip_if(length(sweep) == 0, "no routine with a returns() case takes arguments")
  skip_if_not_installed("callr")
  # A process per call that loads pkgload's build takes seconds: the quick
  # loop leaves the sweep to tools/test unless asked.
  skip_if(
    pkgload_build() && !nzchar(Sys.getenv("BRIDGE_SWEEP")),
    "the hostile sweep runs in tools/test; set BRIDGE_SWEEP=1 to run it on pkgload's build"
  )
  # One process per argument of a routine and eight of its values (each
  # value's growth check costs six full collections, some 0.3 s); a process
  # that dies is run again value by value, each in a process of its own, to
  # find the one that killed it. Half the cores' worth of processes at a
  # time, and at most eight, since under a sanitizer each is heavy and CI
  # runs its stages side by side; BRIDGE_SWEEP_JOBS says how many
  # otherwise (tools/test, whose stages run one after the other, takes the
  # cores).
  group <- vapply(seq_along(sweep), function(i) {
    s <- sweep[[i]]
    paste(s$name, s$position, (match(s$value, names(hostile_values)) - 1) %/% 8)
  }, "")
  queue <- unname(split(seq_along(sweep), factor(group, unique(group))))
  running <- list()
  results <- vector("list", length(sweep))
  jobs <- suppressWarnings(as.integer(Sys.getenv("BRIDGE_SWEEP_JOBS")))
  at_once <- if (!is.na(jobs) && jobs > 0) jobs else max(1, min(8, parallel::detectCores() %/% 2))
  while (length(queue) > 0 || length(running) > 0) {
    while (length(queue) > 0 && length(running) < at_once) {
      batch <- queue[[1]]
      queue <- queue[-1]
      exprs <- lapply(sweep[batch], `[[`, "expr")
      run <- start_fresh(hostile_calls, list(sweep[[batch[1]]]$name, exprs, routine_env, settled_cells,
        memory_growth, package_loader(), sweep_limits))
      running[[length(running) + 1]] <- c(run, list(batch = batch, started = Sys.time()))
    }
    for (r in running) {
      late <- difftime(Sys.time(), r$started, units = "secs") > sweep_limits$process_seconds
      if (late && r$proc$is_alive()) r$proc$kill()
    }
    done <- which(!vapply(running, function(r) r$proc$is_alive(), NA))
    for (r in running[done]) {
      got <- tryCatch(r$proc$get_result(), error = function(e) NULL)
      if (!is.null(got)) {
        results[r$batch] <- got
      } else if (length(r$batch) > 1) {
        queue <- c(queue, as.list(r$batch))
      } else {
        late <- difftime(Sys.time(), r$started, units = "secs") > sweep_limits$process_seconds
        results[[r$batch]] <- list(died = TRUE, late = late, seconds = sweep_limits$process_seconds,
          status = r$proc$get_exit_status(), lines = readLines(r$output, warn = FALSE))
      }
    }
    running[done] <- NULL
    if (length(done) == 0) Sys.sleep(0.02)
  }
  for (i in seq_along(sweep)) {
    s <- sweep[[i]]
    got <- results[[i]]
    label <- sprintf("%s with argument %d %s (%s)", s$name, s$position, s$value, paste(deparse(s$expr), collapse = " "))
    if (isTRUE(got$late)) {
      expect(s$size, sprintf("%s ran past %d s and was stopped: a routine must not take so long for any argument%s",
        label, sweep_limits$process_seconds, size_hint(s)))
      next
    }
    expect(!isTRUE(got$died), paste(label, died_how(got)))
    if (isTRUE(got$died)) next
    if (isTRUE(got$limited)) {
      expect(s$size, sprintf("%s reached the sweep's limit (%s)%s", label, got$message, size_hint(s)))
      next
    }
    if (got$failed) {
      expect("error" %in% got$class && length(got$class) >= 2, paste(label, "raised an error of class", paste(got$class, collapse = "/")))
      expect(nzchar(got$message), paste(label, "raised an error with an empty message"))
      # A value the bridge cannot convert is refused while the arguments are
      # converted, naming the one it could not take.
      if (any(c("Rcpp::not_compatible", "Rcpp::not_a_matrix") %in% got$class)) {
        named <- sprintf("argument %d of %s(): ", s$position, s$name)
        expect(startsWith(got$message, named), sprintf(
          "%s raised %s without naming the argument (\"%s...\"): %s", label, got$class[[1]], named, got$message))
      }
    }
    expect(grows_by(got$growth) == "", paste0(label, grows_by(got$growth)))
  }
})
