# The names the package's module goes by: for the tests, and for the tools
# and the companion, which source this file too.

# The package under test: the namespace these tests run in. Code that
# sources this file outside it names the package first, as DESCRIPTION
# does (tools/R/checkout.R).
if (!exists("package", inherits = FALSE)) package <- utils::packageName()

# A package's name as C names have it (the init hook R_init_<name>, the
# bridges' _<name>_<routine>): dots become underscores, as R makes R_init_
# names.
c_name_of <- function(package) gsub(".", "_", package, fixed = TRUE)
c_name <- c_name_of(package)
# The prefix of the bridges' registered names, and the names of some
# routines' bridges (none for none).
bridge_prefix <- paste0("_", c_name, "_")
bridge_name <- function(routine) sprintf("%s%s", bridge_prefix, routine)
