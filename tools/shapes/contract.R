contract$shape_handles <- calls_of(
  args = 4,
  returns(routine(c(1, 2), c("a", "b", "c"), list(1), matrix(1:6, 2)), list(3, 3L, 1L, 2L)),
  # ALTREP arguments: a compact sequence, cast to double; a deferred string.
  returns(routine(1:4, as.character(1:2), list(), matrix(1:2, 1)), list(10, 2L, 0L, 1L)),
  fails(routine("a", "b", list(), matrix(1L)), "Rcpp::not_compatible", "^argument 1 of shape_handles\\(\\): "),
  fails(routine(1, "b", list(), "m"), "Rcpp::not_compatible", "^argument 4 of shape_handles\\(\\): ")
)

contract$shape_derived <- calls_of(
  args = 3,
  returns(routine(data.frame(a = 1:3), as.Date("1970-01-02") + 0:1, as.Date("2020-01-01")), c(3, 3, 1)),
  returns(routine(data.frame(a = 1:2, b = c("x", "y")), 1:3, 1:2), c(2, 6, 2)),
  fails(routine(data.frame(a = 1), "day", 1), "Rcpp::not_compatible", "^argument 2 of shape_derived\\(\\): ")
)

contract$shape_containers <- calls_of(
  args = 3,
  returns(routine(c(0.5, 1.5), c("ab", "c"), c(1L, 2L)), 8),
  returns(routine(1:3, as.character(1:2), 1:2), 11),
  fails(routine("x", "a", 1L), "Rcpp::not_compatible", "^argument 1 of shape_containers\\(\\): "),
  fails(routine(1, "a", "b"), "Rcpp::not_compatible", "^argument 3 of shape_containers\\(\\): ")
)

contract$shape_scalars <- calls_of(
  args = 4,
  returns(routine("ab", TRUE, 2L, 1.5), "ab:3.000000"),
  returns(routine("ab", FALSE, 2L, 1.5), "ab"),
  fails(routine(c("a", "b"), TRUE, 1L, 1), "Rcpp::not_compatible", "^argument 1 of shape_scalars\\(\\): "),
  fails(routine("a", TRUE, "n", 1), "Rcpp::not_compatible", "^argument 3 of shape_scalars\\(\\): ")
)

contract$shape_nullable <- calls_of(
  args = 2,
  returns(routine(NULL, "y"), "y"),
  returns(routine(c(1, 2), NULL), c(2, 4)),
  fails(routine("a", NULL), "Rcpp::not_compatible", "^argument 1 of shape_nullable\\(\\): ")
)

contract$shape_nothing <- calls_of(
  args = 1,
  returns(routine(1), NULL),
  returns(shape_nothing(list()), NULL),
  draws = TRUE
)
