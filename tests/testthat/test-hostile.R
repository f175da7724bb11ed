# Every argument of every routine, given hostile values: each row's first
# returns() case (helper-contract.R) with one argument replaced by each
# value below. A routine is swept as soon as it has a contract row. Each call
# runs in a fresh R process: it must give a value or an R error with a class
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
  classed = structure(1, class = "pelvarinKos_probe"), matrix = matrix(1:4, 2),
  data_frame = data.frame(a = 1:2), complex = 1i, raw = as.raw(1), true = TRUE,
  symbol = quote(x), call = quote(f(x)), formula = y ~ x, s4 = methods::new("numeric")
)

# Runs `expr` once, then over and over to see whether R's memory grows per
# call (memory_growth(): 220 calls against 20, since a sweep makes many), in
# this (fresh) process.
hostile_call <- function(name, expr, routine_env, cells, growth, load_package) {
  load_package()
  env <- routine_env(name)
  attempt <- function() tryCatch(list(value = eval(expr, env)), error = identity)
  first <- attempt()
  list(
    failed = inherits(first, "error"), class = class(first),
    message = if (inherits(first, "error")) conditionMessage(first),
    growth = growth(attempt, cells, short = 20, long = 220)
  )
}
environment(hostile_call) <- globalenv()

sweep <- list()
for (name in names(first_returns())) {
  base <- first_returns()[[name]]$expr
  if (!is.call(base) || length(base) < 2) next
  for (position in seq_len(length(base) - 1)) {
    for (value in names(hostile_values)) {
      expr <- base
      expr[position + 1] <- list(hostile_values[[value]])
      sweep[[length(sweep) + 1]] <- list(name = name, position = position, value = value, expr = expr)
    }
  }
}

test_that("every argument of every routine survives hostile values", {
  skip_if(length(sweep) == 0, "no routine with a returns() case takes arguments")
  skip_if_not_installed("callr")
  # A process per call that loads pkgload's build takes seconds: the quick
  # loop leaves the sweep to tools/test unless asked.
  skip_if(
    pkgload_build() && !nzchar(Sys.getenv("PELVARINKOS_SWEEP")),
    "the hostile sweep runs in tools/test; set PELVARINKOS_SWEEP=1 to run it on pkgload's build"
  )
  running <- list()
  results <- vector("list", length(sweep))
  next_call <- 1
  # Half the cores' worth of processes at a time, and at most eight: under
  # a sanitizer each is heavy.
  at_once <- max(1, min(8, parallel::detectCores() %/% 2))
  while (next_call <= length(sweep) || length(running) > 0) {
    while (next_call <= length(sweep) && length(running) < at_once) {
      s <- sweep[[next_call]]
      running[[as.character(next_call)]] <- callr::r_bg(hostile_call, list(s$name, s$expr, routine_env, settled_cells, memory_growth, package_loader()), supervise = TRUE)
      next_call <- next_call + 1
    }
    done <- names(running)[!vapply(running, function(p) p$is_alive(), NA)]
    for (i in done) {
      proc <- running[[i]]
      results[[as.integer(i)]] <- tryCatch(proc$get_result(), error = function(e) {
        list(died = TRUE, status = proc$get_exit_status(),
          output = paste(tail(proc$read_all_error_lines(), 3), collapse = "\n"))
      })
      running[[i]] <- NULL
    }
    if (length(done) == 0) Sys.sleep(0.02)
  }
  for (i in seq_along(sweep)) {
    s <- sweep[[i]]
    got <- results[[i]]
    label <- sprintf("%s with argument %d %s (%s)", s$name, s$position, s$value, paste(deparse(s$expr), collapse = " "))
    expect(!isTRUE(got$died), sprintf("R died running %s (exit status %s): %s", label, got$status, got$output))
    if (isTRUE(got$died)) next
    if (got$failed) {
      expect("error" %in% got$class && length(got$class) >= 2, paste(label, "raised an error of class", paste(got$class, collapse = "/")))
      expect(nzchar(got$message), paste(label, "raised an error with an empty message"))
    }
    expect(grows_by(got$growth) == "", paste0(label, grows_by(got$growth)))
  }
})
