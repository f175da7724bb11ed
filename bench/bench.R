# What one call of pelvarinKos costs, against the plain-C floor. Every timing
# is taken side by side in one run; the budgets are checked at the end and a
# missed one makes the script exit non-zero. Run by bench/run.

suppressPackageStartupMessages({
  library(bench)
  library(pelvarinKos)
})

here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
sys.source(file.path(here, "..", "tests", "testthat", "helper-native.R"), envir = environment())
dir <- tempfile("floor")
dir.create(dir)
invisible(file.copy(file.path(here, "floor.c"), dir))
floor_dll <- dyn.load(shlib(dir, paste0("floor", .Platform$dynlib.ext), "floor.c"))
floor_rng <- getNativeSymbolInfo("floor_rng", floor_dll)
floor_plain <- getNativeSymbolInfo("floor_plain", floor_dll)

sym <- pelvarinKos:::`_pelvarinKos_rcpp_hello_world`
empty <- function() NULL

expected <- list(c("foo", "bar"), c(0, 1))
stopifnot(
  identical(rcpp_hello_world(), expected), identical(.Call(sym), expected),
  identical(.Call(floor_rng), expected), identical(.Call(floor_plain), expected)
)

# R's heap grows during the first hundred thousand calls or so, and the
# expressions measured then pay for it. So: one warm-up round that is thrown
# away, then `rounds` rounds of the same side-by-side mark. Each figure is the
# median over the rounds of that round's median, and each ratio or difference
# is taken within a round first, so that a slow spell of this shared machine
# shifts both sides of it.
set.seed(1)
rounds <- 9
mark_round <- function(min_time) {
  bench::mark(
    wrapper = rcpp_hello_world(),
    bare = .Call(sym),
    floor_rng = .Call(floor_rng),
    floor_plain = .Call(floor_plain),
    r_list = list(c("foo", "bar"), c(0, 1)),
    empty_closure = empty(),
    nothing = NULL,
    check = FALSE, min_iterations = 10000, min_time = min_time, filter_gc = TRUE
  )
}
# A warm-up round, then `rounds` rounds: the marks, and their medians with a
# row per expression and a column per round.
by_round <- function(mark, warm_up, min_time) {
  invisible(mark(warm_up))
  marks <- lapply(seq_len(rounds), function(i) mark(min_time))
  per_round <- sapply(marks, function(m) as.numeric(m$median))
  rownames(per_round) <- as.character(marks[[1]]$expression)
  list(marks = marks, per_round = per_round)
}
timed <- by_round(mark_round, 1, 0.3)
marks <- timed$marks
per_round <- timed$per_round
exprs <- rownames(per_round)
med <- apply(per_round, 1, median)
within <- function(f) median(apply(per_round, 2, function(r) f(as.list(r))))
bare_ratio <- within(function(r) r$bare / r$floor_rng)
wrapper_extra <- within(function(r) r$wrapper - r$bare)
closure <- within(function(r) r$empty_closure - r$nothing)
mem <- setNames(as.numeric(marks[[1]]$mem_alloc), exprs)

cat(sprintf("machine: %s, %d cores, R %s, Rcpp %s\n",
  trimws(sub(".*: ", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1])),
  parallel::detectCores(), getRversion(), packageVersion("Rcpp")))
cat(sprintf("medians of %d rounds of bench::mark, each the median of >= 10000 calls\n", rounds))
cat(sprintf("%-14s %10s %10s %12s\n", "expression", "median", "/floor_rng", "mem_alloc"))
for (n in names(med)) {
  cat(sprintf("%-14s %8.0fns %10.3f %10.0f B\n", n, med[[n]] * 1e9, med[[n]] / med[["floor_rng"]], mem[[n]]))
}

# Retained memory: R's cells in use before and after 1e6 bare calls.
cells <- function() {
  g <- gc(full = TRUE)
  sum(g[c("Ncells", "Vcells"), "used"])
}
before <- cells()
for (i in seq_len(1e6)) .Call(sym)
after <- cells()
retained <- (after - before) / 1e6
cat(sprintf("retained: %+.0f cells over 1e6 bare calls (%.5f per call)\n", after - before, retained))

# Load time, each in fresh processes, alternating so that drift hits both.
# For where the time goes, also time library() on top of a loaded Rcpp, for
# pelvarinKos and for a package with one R function and nothing else.
floor_lib <- tempfile("floorlib")
floor_src <- file.path(tempfile("floorpkg"), "loadfloor")
dir.create(file.path(floor_src, "R"), recursive = TRUE)
dir.create(floor_lib)
writeLines(c(
  "Package: loadfloor", "Version: 0.1", "Title: Nothing", "Description: Nothing.",
  "License: GPL-2", "Authors@R: person('a', 'b', role = c('aut', 'cre'), email = 'a@b.org')"
), file.path(floor_src, "DESCRIPTION"))
writeLines("export(f)", file.path(floor_src, "NAMESPACE"))
writeLines("f <- function() NULL", file.path(floor_src, "R", "f.R"))
out <- system2(file.path(R.home("bin"), "R"), c("CMD", "INSTALL", "-l", shQuote(floor_lib), shQuote(floor_src)),
  stdout = TRUE, stderr = TRUE
)
if (!is.null(attr(out, "status"))) stop(paste(out, collapse = "\n"))

load_time <- function(expr, setup = "invisible(NULL)") {
  code <- sprintf("%s; t <- bench::hires_time(); %s; cat(bench::hires_time() - t)", setup, expr)
  as.numeric(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(code)),
    stdout = TRUE, env = paste0("R_LIBS=", floor_lib)
  ))
}
rcpp_first <- "invisible(loadNamespace('Rcpp'))"
runs <- 31
times <- replicate(runs, c(
  pkg = load_time("library(pelvarinKos)"),
  rcpp = load_time(rcpp_first),
  pkg_on_rcpp = load_time("library(pelvarinKos)", setup = rcpp_first),
  empty_on_rcpp = load_time("library(loadfloor)", setup = rcpp_first)
))
load <- apply(times, 1, median)
load_ratio <- load[["pkg"]] / load[["rcpp"]]
cat(sprintf("load: library(pelvarinKos) %.1f ms, loadNamespace(\"Rcpp\") %.1f ms, ratio %.3f (medians of %d fresh processes)\n",
  load[["pkg"]] * 1e3, load[["rcpp"]] * 1e3, load_ratio, runs))
cat(sprintf("load on top of a loaded Rcpp: library(pelvarinKos) %.1f ms; library() of a package with one R function %.1f ms\n",
  load[["pkg_on_rcpp"]] * 1e3, load[["empty_on_rcpp"]] * 1e3))

budgets <- c(
  "bare/floor_rng <= 1.25" = bare_ratio <= 1.25,
  "wrapper - bare <= one closure call" = wrapper_extra <= closure,
  "retained < 0.01 cells per call" = retained < 0.01,
  "load <= 1.05 x Rcpp's" = load_ratio <= 1.05
)
# The failure path: one failed call of each kind, caught, beside R's own
# error caught the same way, rounds as above. The companion module runs the
# failing routines through the package's bridge; its doubles stay out.
Sys.setenv(PELVARIN_ROOT = normalizePath(file.path(here, "..")))
lib <- new.env()
sys.source(file.path(here, "..", "companion", "R", "companion.R"), lib)
companion <- lib$load_companion(lib$companion_module(), doubles = FALSE)
fails <- lapply(lib$failure_kinds, function(kind) {
  getNativeSymbolInfo(kind$routine, getLoadedDLLs()[["pelvarinKosFaults"]])
})
caught <- function(sym) tryCatch(.Call(sym), error = function(e) NULL)
mark_failures <- function(min_time) {
  bench::mark(
    r_stop = tryCatch(stop("x"), error = function(e) NULL),
    rcpp_exception = caught(fails$rcpp_exception),
    std_exception = caught(fails$std_exception),
    eval_error = caught(fails$eval_error),
    unknown = caught(fails$unknown),
    r_error = caught(fails$r_error),
    interrupt = tryCatch(.Call(fails$interrupt), interrupt = function(e) NULL),
    check = FALSE, min_iterations = 2000, min_time = min_time, filter_gc = TRUE
  )
}
fper_round <- by_round(mark_failures, 0.5, 0.2)$per_round
fexprs <- rownames(fper_round)
fmed <- apply(fper_round, 1, median)
fwithin <- function(name) median(fper_round[name, ] / fper_round["r_stop", ])
cat(sprintf("failure path, medians of %d rounds, each the median of >= 2000 calls\n", rounds))
cat(sprintf("%-14s %10s %10s\n", "expression", "median", "/r_stop"))
for (n in fexprs) cat(sprintf("%-14s %8.0fns %10.3f\n", n, fmed[[n]] * 1e9, fwithin(n)))

budgets <- c(budgets,
  "Rcpp::exception <= 1.15 x R's own error" = fwithin("rcpp_exception") <= 1.15,
  "std::exception <= 1.15 x R's own error" = fwithin("std_exception") <= 1.15
)
cat(sprintf("wrapper - bare: %.0f ns; one closure call: %.0f ns\n", wrapper_extra * 1e9, closure * 1e9))
for (b in names(budgets)) cat(sprintf("budget %-36s %s\n", b, if (budgets[[b]]) "met" else "MISSED"))
cat(sprintf("ratio bare/floor_rng: %.3f\n", bare_ratio))
if (!all(budgets)) quit(status = 1)
