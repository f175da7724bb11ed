# What a call of the package costs, in time, side by side in one run with the
# plain-C floor and the cpp11 peer. Every figure is taken over rounds of
# bench::mark: each ratio is taken within a round first, so that a slow
# spell of this shared machine shifts both sides of it, and is given as its
# median with its spread over the rounds (min, lower and upper quartile,
# max). Time informs only: each budget says whether even the lower quartile
# of its ratio is within it. The gates that decide are the instruction
# counts of bench/instructions, and the cells a call retains. Run by
# bench/run, with the folder bench/setup.R built; the last line is the
# bare/floor_rng ratio.

# The checkout first, then what bench/setup.R built.
root <- normalizePath(commandArgs(TRUE)[1])
work <- commandArgs(TRUE)[2]
.libPaths(c(file.path(work, "lib"), .libPaths()))
# The companion's functions and the tools' (the package's name among them).
Sys.setenv(BRIDGE_CHECKOUT = root)
source(file.path(root, "companion", "load.R"))
lib <- load_companion_functions(root)
# The build that bench/setup.R made, not a copy elsewhere in R's libraries.
suppressPackageStartupMessages({
  library(bench)
  library(lib$package, lib.loc = file.path(work, "lib"), character.only = TRUE)
})
stopifnot(identical(normalizePath(dirname(getNamespaceInfo(lib$package, "path"))),
  normalizePath(file.path(work, "lib"))))
library(benchPeer)
library(benchFloor)
ext <- .Platform$dynlib.ext
floor_dll <- dyn.load(file.path(work, "floor", paste0("floor", ext)))
bench_dll <- dyn.load(file.path(work, "bridged", paste0("benchBridged", ext)))
floor_rng <- getNativeSymbolInfo("floor_rng", floor_dll)
floor_plain <- getNativeSymbolInfo("floor_plain", floor_dll)
floor_three <- getNativeSymbolInfo("floor_three_rng", floor_dll)
three <- getDLLRegisteredRoutines(bench_dll)$.Call$bench_three
peer <- getDLLRegisteredRoutines(getLoadedDLLs()[["benchPeer"]])$.Call
# Every routine through a plain bound symbol, as the bridge's is called: a
# `$` at each call would cost the peer some 450 ns.
peer_hello <- peer$peer_hello_world
peer_three <- peer$peer_three
peer_runtime_error <- peer$peer_runtime_error
peer_stop <- peer$peer_stop
sym <- get(lib$bridge_name("rcpp_hello_world"), asNamespace(lib$package))
floor_sym <- benchFloor:::`_benchFloor_hello_world`
empty <- function() NULL

expected <- list(c("foo", "bar"), c(0, 1))
stopifnot(
  identical(rcpp_hello_world(), expected), identical(.Call(sym), expected),
  identical(.Call(floor_rng), expected), identical(.Call(floor_plain), expected),
  identical(.Call(peer_hello), expected)
)
for (n in c(1, 1e3)) {
  x <- as.double(seq_len(n))
  stopifnot(identical(.Call(three, x, 2, "a"), x * 2), identical(.Call(floor_three, x, 2, "a"), x * 2),
    identical(.Call(peer_three, x, 2, "a"), x * 2))
}

# R's heap grows during the first hundred thousand calls or so, and the
# expressions measured then pay for it: a warm-up round is thrown away.
set.seed(1)
rounds <- 9
# The rounds' medians, a row per expression and a column per round.
by_round <- function(mark, warm_up, min_time) {
  invisible(mark(warm_up))
  marks <- lapply(seq_len(rounds), function(i) mark(min_time))
  per_round <- sapply(marks, function(m) as.numeric(m$median))
  rownames(per_round) <- as.character(marks[[1]]$expression)
  attr(per_round, "mem") <- setNames(as.numeric(marks[[1]]$mem_alloc), rownames(per_round))
  per_round
}
spread <- function(x) {
  q <- unname(quantile(x, c(0.25, 0.75)))
  c(median = median(x), min = min(x), q1 = q[1], q3 = q[2], max = max(x))
}
ratio <- function(per_round, a, b) spread(per_round[a, ] / per_round[b, ])
show_ratio <- function(s) sprintf("%.3f (%.3f-%.3f, IQR %.3f-%.3f)", s[["median"]], s[["min"]], s[["max"]], s[["q1"]], s[["q3"]])
ns <- function(per_round, e) median(per_round[e, ]) * 1e9

cat(sprintf("machine: %s, %d cores, R %s, Rcpp %s, cpp11 %s\n",
  trimws(sub(".*: ", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1])),
  parallel::detectCores(), getRversion(), packageVersion("Rcpp"), packageVersion("cpp11")))
cat(sprintf("medians of %d rounds of bench::mark; ratios as median (min-max, IQR q1-q3) over the rounds\n", rounds))

# ---- the normal path
normal <- by_round(function(min_time) {
  bench::mark(
    wrapper = rcpp_hello_world(),
    bare = .Call(sym),
    floor_rng = .Call(floor_rng),
    floor_plain = .Call(floor_plain),
    cpp11 = .Call(peer_hello),
    # The same R wrapper around a registered plain-C routine, and its bare
    # call: what R's own function call and namespace lookup cost.
    c_wrapper = floor_hello_world(),
    c_bare = .Call(floor_sym),
    r_list = list(c("foo", "bar"), c(0, 1)),
    empty_closure = empty(),
    nothing = NULL,
    check = FALSE, min_iterations = 10000, min_time = min_time, filter_gc = TRUE
  )
}, 1, 0.3)
cat("\nthe normal path\n")
cat(sprintf("%-14s %9s  %-36s %-36s %9s\n", "expression", "median", "/ floor_rng", "/ cpp11", "mem_alloc"))
for (e in setdiff(rownames(normal), "nothing")) {
  cat(sprintf("%-14s %7.0fns  %-36s %-36s %7.0f B\n", e, ns(normal, e), show_ratio(ratio(normal, e, "floor_rng")),
    show_ratio(ratio(normal, e, "cpp11")), attr(normal, "mem")[[e]]))
}
# What the package's R function adds to its .Call, against what the same R
# function adds to a plain-C package's. It informs: the gate is its
# instruction count (bench/instructions), since some 20 ns of cache effects
# of the call around it show here.
wrapper_extra <- spread(normal["wrapper", ] - normal["bare", ] - (normal["c_wrapper", ] - normal["c_bare", ]))

# ---- three arguments, and how the cost grows with the work
cat("\nthree arguments (a double vector of length n, a double, a string): x * by\n")
cat(sprintf("%-9s %-8s %10s  %-36s %-36s\n", "n", "routine", "median", "/ floor", "/ cpp11"))
three_at <- list()
for (n in c(1, 1e3, 1e6)) {
  x <- as.double(seq_len(n))
  per <- by_round(function(min_time) {
    bench::mark(
      bridge = .Call(three, x, 2, "a"),
      floor = .Call(floor_three, x, 2, "a"),
      cpp11 = .Call(peer_three, x, 2, "a"),
      check = FALSE, min_iterations = if (n < 1e6) 5000 else 50, min_time = min_time, filter_gc = TRUE
    )
  }, 0.5, 0.2)
  three_at[[format(n)]] <- per
  for (e in rownames(per)) {
    cat(sprintf("%-9s %-8s %8.0fns  %-36s %-36s\n", format(n, scientific = FALSE), e, ns(per, e),
      show_ratio(ratio(per, e, "floor")), show_ratio(ratio(per, e, "cpp11"))))
  }
}

# ---- the failure path: one failed call of each kind, caught
companion <- lib$load_companion(lib$companion_paths(file.path(work, "companion")), doubles = FALSE)
faults <- getDLLRegisteredRoutines(companion$dll)$.Call
for (f in names(faults)) assign(f, faults[[f]])
# Each caught the way R's own stop() is, with no closure or `$` between.
failures <- by_round(function(min_time) {
  bench::mark(
    r_stop = tryCatch(stop("x"), error = function(e) NULL),
    rcpp_exception = tryCatch(.Call(faults_rcpp_exception), error = function(e) NULL),
    std_exception = tryCatch(.Call(faults_std_exception), error = function(e) NULL),
    eval_error = tryCatch(.Call(faults_eval_error), error = function(e) NULL),
    unknown = tryCatch(.Call(faults_unknown), error = function(e) NULL),
    r_error = tryCatch(.Call(faults_r_error), error = function(e) NULL),
    interrupt = tryCatch(.Call(faults_interrupt), interrupt = function(e) NULL),
    cpp11_runtime_error = tryCatch(.Call(peer_runtime_error), error = function(e) NULL),
    cpp11_stop = tryCatch(.Call(peer_stop), error = function(e) NULL),
    check = FALSE, min_iterations = 2000, min_time = min_time, filter_gc = TRUE
  )
}, 0.5, 0.2)
peer_of <- c(rcpp_exception = "cpp11_stop", std_exception = "cpp11_runtime_error")
cat("\nthe failure path: one failed call, caught with tryCatch(), beside R's own stop() and cpp11's\n")
cat(sprintf("%-20s %9s  %-36s %-36s\n", "expression", "median", "/ r_stop", "/ cpp11's like"))
for (e in rownames(failures)) {
  like <- if (e %in% names(peer_of)) show_ratio(ratio(failures, e, peer_of[[e]])) else ""
  cat(sprintf("%-20s %7.0fns  %-36s %-36s\n", e, ns(failures, e), show_ratio(ratio(failures, e, "r_stop")), like))
}

# ---- retained memory: R's cells in use before and after 1e6 bare calls
cells <- function() {
  g <- gc(full = TRUE)
  sum(g[c("Ncells", "Vcells"), "used"])
}
before <- cells()
for (i in seq_len(1e6)) .Call(sym)
after <- cells()
retained <- (after - before) / 1e6
cat(sprintf("\nretained: %+.0f cells over 1e6 bare calls (%.5f per call)\n", after - before, retained))

# ---- load: library() in fresh processes on top of a loaded Rcpp, the
# package, an empty one (one R function) and a plain-C module, in turn within
# each iteration; the module's own cost is the same-iteration difference.
load_time <- function(pkg) {
  code <- sprintf("invisible(loadNamespace('Rcpp')); t <- bench::hires_time(); library(%s); cat(bench::hires_time() - t)", pkg)
  as.numeric(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(code)),
    stdout = TRUE, env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = ":")))))
}
runs <- 31
times <- replicate(runs, c(
  pkg = load_time(lib$package), empty = load_time("benchEmpty"), cfloor = load_time("benchFloor")
))
own <- spread((times["pkg", ] - times["empty", ]) * 1e3)
c_own <- spread((times["cfloor", ] - times["empty", ]) * 1e3)
cat(sprintf("\nload (%d fresh processes each, on top of a loaded Rcpp): library(%s) %.2f ms, of a package with one R function %.2f ms, of a plain-C module %.2f ms\n",
  runs, lib$package, median(times["pkg", ]) * 1e3, median(times["empty", ]) * 1e3, median(times["cfloor", ]) * 1e3))
cat(sprintf("  the module's own: %.2f ms (%.2f-%.2f, IQR %.2f-%.2f); a plain-C module's: %.2f ms (IQR %.2f-%.2f)\n",
  own[["median"]], own[["min"]], own[["max"]], own[["q1"]], own[["q3"]], c_own[["median"]], c_own[["q1"]], c_own[["q3"]]))

# ---- time informs: on a shared machine a time ratio moves with the load
# (a load of twice the cores moves bare/floor_rng past 1.35), so no time is
# a gate; each budget says whether its lower quartile is within it. What
# gates is the instruction counts (bench/instructions), and here the cells a
# call retains, which no load moves.
budgets <- list(
  "bare / floor_rng <= 1.35" = ratio(normal, "bare", "floor_rng")[["q1"]] <= 1.35,
  "bare / cpp11 <= 1" = ratio(normal, "bare", "cpp11")[["q1"]] <= 1,
  "three arguments, n = 1: bridge / cpp11 <= 1" = ratio(three_at[["1"]], "bridge", "cpp11")[["q1"]] <= 1
)
cat(sprintf("\n(wrapper - bare) - (the plain-C package's wrapper - its bare call): %.0f ns (IQR %.0f to %.0f)\n",
  wrapper_extra[["median"]] * 1e9, wrapper_extra[["q1"]] * 1e9, wrapper_extra[["q3"]] * 1e9))
for (b in names(budgets)) cat(sprintf("time %-46s %s\n", b, if (budgets[[b]]) "within" else "over (informs)"))
cat(sprintf("gate retained < 0.01 cells per call %s\n", if (retained < 0.01) "met" else "MISSED"))
cat(sprintf("ratio bare/floor_rng: %.3f\n", ratio(normal, "bare", "floor_rng")[["median"]]))
if (retained >= 0.01) quit(status = 1)
