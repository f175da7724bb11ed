# Fresh R processes: for code that may crash R, and for calls that must
# start from a clean process (the triggers, the SIGINT storms).

# Loads the companion's functions (not its module) into this process, from
# the checkout at `root`: what a fresh process runs first (companion/load.R).
load_companion_package <- function(root) {
  source(file.path(root, "companion", "load.R"), local = TRUE)
  load_companion_functions(root)
}

# Starts `code(companion, ...)` in a fresh R process with the companion
# built at paths$out loaded; finish() waits for it.
run_isolated <- function(paths, code, args = list()) {
  child <- function(root, out, code, args, load) {
    env <- load(root)
    environment(code) <- env
    companion <- env$load_companion(env$companion_paths(out))
    do.call(code, c(list(companion), args))
  }
  environment(code) <- globalenv()
  loader <- load_companion_package
  environment(loader) <- globalenv()
  callr::r_bg(child, list(repo_root(), paths$out, code, args, loader), supervise = TRUE)
}

# What a process gave, or, if it died, the one record of that: a "died"
# condition with its exit status and the end of what it wrote.
finish <- function(proc) {
  proc$wait()
  tryCatch(proc$get_result(), error = function(e) died(proc, conditionMessage(e)))
}
died <- function(proc, message = "the process died") {
  structure(class = c("died", "condition"), list(
    message = message, status = proc$get_exit_status(),
    output = substr(tail(proc$read_all_error_lines(), 5), 1, 200)
  ))
}
