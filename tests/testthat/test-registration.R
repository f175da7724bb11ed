# The rows of the contract (helper-contract.R) are the module's routines.
registered_names <- function() bridge_name(names(contract))

test_that("exactly the module's .Call routines are registered, with their arities", {
  routines <- getDLLRegisteredRoutines(module_dll())

  expect_length(routines$.C, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)

  expected <- setNames(vapply(contract, function(row) row$args, 0L), registered_names())
  # as.character(): a module with no routines yet has NULL names.
  expect_setequal(as.character(names(routines$.Call)), as.character(names(expected)))
  arities <- vapply(routines$.Call, function(info) info$numParameters, 0L)
  expect_identical(unname(arities[names(expected)]), unname(expected))
})

test_that("R refuses a wrong number of arguments, and the module stays usable", {
  for (name in registered_names()) {
    sym <- get(name, envir = asNamespace(package))
    n <- contract[[substring(name, nchar(bridge_prefix) + 1)]]$args
    expect_error(
      do.call(.Call, c(list(sym), as.list(seq_len(n + 1)))),
      sprintf("Incorrect number of arguments (%d), expecting %d for '%s'", n + 1, n, name),
      fixed = TRUE
    )
  }
  expect_true(routines_work())
})

test_that("other symbols of the module are visible but not reachable", {
  skip_on_os(c("windows", "mac", "solaris"))
  exported <- binutils("nm", c("-D", "--defined-only"), module_path())
  exported <- sub("^.* ", "", exported)
  expect_true(all(c(paste0("R_init_", c_name), registered_names()) %in% exported))

  # The init hook, each routine's own C++ function (mangled, and by its bare
  # name), and everything else the module makes visible.
  others <- c(setdiff(exported, registered_names()), names(contract), "no_such_routine")
  for (name in names(contract)) {
    expect(any(startsWith(others, paste0("_Z", nchar(name), name))), paste(name, "(mangled) is not visible"))
  }
  reached <- Filter(function(name) {
    msg <- tryCatch(.Call(name, PACKAGE = package), error = conditionMessage)
    !identical(msg, sprintf('"%s" not available for .Call() for package "%s"', name, package))
  }, others)
  expect_identical(reached, character())
  expect_true(routines_work())
})

test_that("the module declares its C++ runtime", {
  skip_on_os(c("windows", "mac", "solaris"))
  dynamic <- binutils("readelf", "-d", module_path())
  needed <- regmatches(dynamic, regexpr("(?<=\\[)[^]]+(?=\\])", dynamic, perl = TRUE))
  # GNU's runtime, or LLVM's where the module was built with clang's
  # -stdlib=libc++ (as macOS builds are).
  expect_true(any(startsWith(needed, "libstdc++") | startsWith(needed, "libc++.")), info = paste(needed, collapse = ", "))
})

# glibc never unmaps a library with a "unique" symbol (a static local of an
# inline function of default visibility), and then a rebuilt module, loaded
# from the same path after an edit, is the old one again.
test_that("the module can be unloaded, so that a rebuilt one loads afresh", {
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if_not(file.exists("/proc/self/maps"), "no /proc/self/maps")
  mapped <- callr::r(function(path) {
    dll <- dyn.load(path)
    stopifnot(any(grepl(path, readLines("/proc/self/maps"), fixed = TRUE)))
    dyn.unload(path)
    any(grepl(path, readLines("/proc/self/maps"), fixed = TRUE))
  }, list(normalizePath(module_path())))
  expect_false(mapped)
})
