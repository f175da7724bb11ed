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
  # Its output goes to a file: a pipe that nobody reads while it runs would
  # fill (a crash report, R's errors printed by cleanup code near R's limits)
  # and stop it for good.
  output <- tempfile("isolated")
  proc <- callr::r_bg(child, list(repo_root(), paths$out, code, args, loader),
    supervise = TRUE, stdout = output, stderr = "2>&1"
  )
  attr(proc, "output") <- output
  proc
}
process_output <- function(proc, n = 5) {
  output <- attr(proc, "output")
  if (is.null(output) || !file.exists(output)) return(character())
  tail(readLines(output, warn = FALSE), n)
}

# What a process gave, or, if it died or did not end by the deadline, the one
# record of that: a "died" condition with its exit status and the end of what
# it wrote.
finish <- function(proc, seconds = 600) {
  proc$wait(seconds * 1000)
  if (proc$is_alive()) {
    proc$kill()
    return(died(proc, sprintf("the process did not end within %d s", seconds)))
  }
  tryCatch(proc$get_result(), error = function(e) died(proc, conditionMessage(e)))
}
died <- function(proc, message = "the process died") {
  structure(class = c("died", "condition"), list(
    message = message, status = proc$get_exit_status(),
    output = substr(process_output(proc), 1, 200)
  ))
}
