# DEVELOPING.md's recipe for adding a routine by hand, followed on a copy of the tree
# under a routine name of the test's own, so that it holds for any tree that
# the recipe's context lines are in: the package as it ships, or one an
# author has added routines to (by this recipe too). Then its commands, an
# install, the tree's own tests (the contract row the recipe adds included),
# the Windows build, pkgload's debug build, and an in-place reinstall after a
# header changed.

install_tree <- function(tree, lib, env = character()) {
  system2(file.path(R.home("bin"), "R"), c("CMD", "INSTALL", "-l", shQuote(lib), shQuote(tree)),
    stdout = TRUE, stderr = TRUE, env = env)
}

# The recipe under a routine name of the test's own (recipe_of(), as long as
# the recipe's, so that its table row keeps its columns), and the copy and
# library it is followed in, which the tests below share.
recipe <- recipe_of(repo_root())
probe <- recipe$probe
tree <- tempfile("recipe")
lib <- tempfile("recipe-lib")

# As written, under its own name: patch(1) takes it at the lines it names,
# with no fuzz and no offset, so that a reader can apply it as it stands.
# It is written against the template's tree, the greeting its one routine;
# a tree with other routines follows it in the tests below.
test_that("the recipe's patch applies to this tree exactly as written", {
  skip_if(!nzchar(Sys.which("patch")), "patch is missing: apt-get install patch")
  routines <- list.files(file.path(repo_root(), "src", "routines"), "\\.cpp$")
  skip_if(!identical(routines, "hello_world.cpp"),
    "the tree's routines are not the template's, which the patch is written against")
  patch_file <- tempfile("recipe", fileext = ".patch")
  on.exit(unlink(patch_file))
  writeLines(recipe_blocks(repo_root())$patch, patch_file)
  out <- suppressWarnings(system2("patch", c("-p1", "-F0", "--dry-run", "-d", shQuote(repo_root()), "-i", shQuote(patch_file)),
    stdout = TRUE, stderr = TRUE))
  expect(is.null(attr(out, "status")) && !any(grepl("offset|fuzz", out)),
    paste(c("recipe/scale_by.patch does not apply as written; mend its hunks:", out), collapse = "\n"))
})

test_that("the recipe adds a routine with arguments to this tree", {
  expect_length(recipe$routine, 1)
  copy_tree(repo_root(), tree)
  dir.create(lib)
  expect_error(insert_diff(tree, recipe$patch), NA)
  expect_true(file.exists(file.path(tree, "src", "routines", paste0(probe, ".cpp"))))

  expect_identical(tail(recipe$commands, 1), "bash tools/test")
  for (command in head(recipe$commands, -1)) {
    out <- system(paste("cd", shQuote(tree), "&&", command, "2>&1"), intern = TRUE)
    expect_null(attr(out, "status"), info = paste(c(command, out), collapse = "\n"))
  }
  expect_true(file.exists(file.path(tree, "man", paste0(probe, ".Rd"))))
  expect_true(sprintf("export(%s)", probe) %in% readLines(file.path(tree, "NAMESPACE")))

  installed <- install_tree(tree, lib)
  expect_null(attr(installed, "status"), info = paste(installed, collapse = "\n"))

  # The tree's own tests: its contract table has the new routine's row.
  got <- callr::r(function(tests, probe, package) {
    # The calls of the new routine; the table-wide checks take every row.
    Sys.setenv(BRIDGE_ROUTINES = probe)
    library(package, character.only = TRUE)
    results <- as.data.frame(testthat::test_dir(tests,
      package = package, load_package = "installed",
      reporter = "silent", stop_on_failure = FALSE
    ))
    env <- new.env()
    sys.source(file.path(tests, "helper-contract.R"), env)
    list(
      registered = names(getDLLRegisteredRoutines(package)$.Call),
      row = !is.null(env$contract[[probe]]),
      failed = sum(results$failed) + sum(results$error),
      failing = results$test[results$failed > 0 | results$error],
      passed = sum(results$passed)
    )
  }, list(file.path(tree, "tests", "testthat"), probe, package), libpath = c(lib, .libPaths()))
  expect_true(bridge_name(probe) %in% got$registered)
  expect_true(got$row)
  expect_identical(got$failed, 0L, info = paste(got$failing, collapse = "\n"))
  expect_gt(got$passed, 0)

  why <- win32_build_unavailable(tree)
  if (!is.null(why)) skip(why)
  built <- system2("bash", shQuote(file.path(tree, "tools", "win32", "build")), stdout = TRUE, stderr = TRUE)
  expect_null(attr(built, "status"), info = paste(built, collapse = "\n"))
})

# The contract's failing calls of the new routine that the bridge itself
# translates, evaluated in a fresh process with the package as `load` made it.
conversion_failures <- function(load, tree, lib, probe, package, bridge_prefix) {
  load(tree, lib)
  env <- new.env()
  sys.source(file.path(tree, "tests", "testthat", "helper-contract.R"), env)
  sym <- get(paste0(bridge_prefix, probe), envir = asNamespace(package))
  env$routine <- function(...) .Call(sym, ...)
  cases <- Filter(function(case) case$fails && "routine" %in% all.names(case$expr), env$contract[[probe]]$cases)
  lapply(cases, function(case) {
    cond <- tryCatch(eval(case$expr, env), error = identity)
    list(class = class(cond), message = conditionMessage(cond))
  })
}

test_that("pkgload's debug build gives the new routine's conversion errors as the installed build does", {
  skip_if_not_installed("pkgload")
  skip_if_not_installed("pkgbuild")
  from_lib <- function(tree, lib) library(package, lib.loc = lib, character.only = TRUE)
  environment(from_lib) <- list2env(list(package = package), parent = globalenv())
  installed <- callr::r(conversion_failures, list(from_lib, tree, lib, probe, package, bridge_prefix))
  expect_gt(length(installed), 0)

  # load_all() compiles with -UNDEBUG, in the tree itself: a copy of its own.
  debug_tree <- copy_tree(tree, tempfile("recipe-debug"))
  on.exit(unlink(debug_tree, recursive = TRUE), add = TRUE)
  # pkgload's build, without its Rcpp attribute generator (load_all_by_hand()).
  load <- function(tree, lib) load_all_by_hand(tree)
  environment(load) <- list2env(list(load_all_by_hand = load_all_by_hand), parent = globalenv())
  child <- callr::r_bg(conversion_failures, list(load, debug_tree, lib, probe, package, bridge_prefix), supervise = TRUE)
  child$wait()
  loaded <- tryCatch(child$get_result(), error = function(e) NULL)
  expect(!is.null(loaded), sprintf("R died under pkgload's build (exit status %s): %s",
    child$get_exit_status(), paste(tail(child$read_all_error_lines(), 3), collapse = "\n")))
  expect_identical(loaded, installed)
})

test_that("an in-place install rebuilds what a changed header touches", {
  src <- file.path(tree, "src")
  objects <- list.files(src, "\\.o$", recursive = TRUE)
  expect_true(file.path("binding", "exports.o") %in% objects)
  # rcpp.h: every object; a declaration or the bridge: only the bridges,
  # since a routine's object holds nothing of the others' declarations.
  touched <- list(
    list(header = file.path("binding", "rcpp.h"), rebuilt = objects),
    list(header = file.path("routines", "routines.h"), rebuilt = file.path("binding", "exports.o")),
    list(header = file.path("binding", "bridge.h"), rebuilt = file.path("binding", "exports.o"))
  )
  sources <- setdiff(list.files(src, recursive = TRUE), objects)
  for (t in touched) {
    # Sources older than their objects, however recently the tree was made.
    Sys.setFileTime(file.path(src, sources), Sys.time() - 120)
    Sys.setFileTime(file.path(src, objects), Sys.time() - 60)
    Sys.setFileTime(file.path(src, t$header), Sys.time())
    out <- install_tree(tree, lib)
    expect_null(attr(out, "status"), info = paste(out, collapse = "\n"))
    compiled <- regmatches(out, regexpr("(?<= -c )\\S+(?= -o )", out, perl = TRUE))
    expect_setequal(sub("\\.[^.]*$", ".o", compiled), t$rebuilt)
  }
  # Objects another build left (another R, another Rcpp, other flags: here
  # flags of a user Makevars) are made again, however new they are; the same
  # build again makes nothing.
  Sys.setFileTime(file.path(src, objects), Sys.time())
  other <- tempfile("other-build", fileext = ".mk")
  user <- Sys.getenv("R_MAKEVARS_USER")
  writeLines(c(if (nzchar(user)) readLines(user), "CXXFLAGS += -DBRIDGE_OTHER_BUILD", "CXX14FLAGS += -DBRIDGE_OTHER_BUILD",
    "CXX17FLAGS += -DBRIDGE_OTHER_BUILD", "CXX20FLAGS += -DBRIDGE_OTHER_BUILD"), other)
  for (rebuilt in list(objects, character())) {
    out <- install_tree(tree, lib, paste0("R_MAKEVARS_USER=", other))
    expect_null(attr(out, "status"), info = paste(out, collapse = "\n"))
    compiled <- regmatches(out, regexpr("(?<= -c )\\S+(?= -o )", out, perl = TRUE))
    expect_setequal(sub("\\.[^.]*$", ".o", compiled), rebuilt)
  }
  unlink(other)
})

# BRIDGE_PCH=yes, the author's opt-in: a precompiled rcpp.h in a folder
# of its key in the cache, made once and used by every unit; other flags
# make another; off, no unit sees it, and no tarball has it.
test_that("the opt-in precompiled header is made once a build, used by every unit, and never shipped", {
  src <- file.path(tree, "src")
  objects <- list.files(src, "\\.o$", recursive = TRUE)
  cache <- tempfile("pch")
  on.exit(unlink(cache, recursive = TRUE), add = TRUE)
  other <- tempfile("other-build", fileext = ".mk")
  on.exit(unlink(other), add = TRUE)
  user <- Sys.getenv("R_MAKEVARS_USER")
  writeLines(c(if (nzchar(user)) readLines(user), "CXXFLAGS += -DBRIDGE_PCH_OTHER",
    "CXX14FLAGS += -DBRIDGE_PCH_OTHER"), other)
  on <- c("BRIDGE_PCH=yes", paste0("BRIDGE_PCH_CACHE=", cache))
  builds <- list(
    list(env = on, keys = 1),
    list(env = on, keys = 1),
    list(env = c(on, paste0("R_MAKEVARS_USER=", other)), keys = 2),
    list(env = character(), keys = 2)
  )
  registered <- list()
  for (b in builds) {
    # rcpp.h newer than every object, so that every unit compiles.
    Sys.setFileTime(file.path(src, objects), Sys.time() - 60)
    Sys.setFileTime(file.path(src, "binding", "rcpp.h"), Sys.time())
    out <- install_tree(tree, lib, b$env)
    expect_null(attr(out, "status"), info = paste(out, collapse = "\n"))
    compiles <- grep(" -c \\S+ -o ", out, value = TRUE)
    expect_setequal(sub("\\.[^.]*$", ".o", sub(".* -c (\\S+) -o .*", "\\1", compiles)), objects)
    used <- length(b$env) > 0
    expect_identical(grepl("-include pch/rcpp.h", compiles, fixed = TRUE), rep(used, length(compiles)))
    # No word from the compiler of a precompiled header it could not use
    # (Rcpp's own headers may warn, as older ones do under newer compilers).
    warned <- grep("warning:", out, value = TRUE, fixed = TRUE)
    expect_false(any(grepl("gch|\\.pch|precompiled", warned)), info = paste(warned, collapse = "\n"))
    expect_length(list.dirs(cache, recursive = FALSE), b$keys)
    expect_identical(dir.exists(file.path(src, "pch")), used)
    registered[[length(registered) + 1]] <- callr::r(function(lib, package) {
      library(package, lib.loc = lib, character.only = TRUE)
      sort(names(getDLLRegisteredRoutines(package)$.Call))
    }, list(lib, package))
  }
  expect_gt(length(registered[[1]]), 0)
  for (r in registered[-1]) expect_identical(r, registered[[1]])
  # Nor does R CMD build take its links into a tarball.
  ignored <- readLines(file.path(repo_root(), ".Rbuildignore"))
  expect_true(any(vapply(ignored, grepl, TRUE, x = "src/pch", perl = TRUE, ignore.case = TRUE)))
  # A value other than yes is refused, naming the variable.
  out <- suppressWarnings(install_tree(tree, lib, "BRIDGE_PCH=1"))
  expect_false(is.null(attr(out, "status")))
  expect_true(any(grepl("BRIDGE_PCH is yes or unset, not 1", out, fixed = TRUE)))
  made <- list.files(cache, recursive = TRUE)
  expect_true(all(grepl("^[0-9]+-[0-9]+/(binding-rcpp\\.h|rcpp\\.h(\\.gch|\\.pch)?)$", made)), info = paste(made, collapse = " "))
})

unlink(c(tree, lib), recursive = TRUE)
