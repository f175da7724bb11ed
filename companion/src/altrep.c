/* An ALTREP double vector that breaks no rule of the ALTREP interface but
 * gives its data pointer once only: any later look raises an R error. R's
 * own classes materialise on the first look; nothing makes a class do so.
 * Test-only. */

/* In this order: Altrep.h uses SEXP and DllInfo without declaring them. */
/* clang-format off */
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Altrep.h>
/* clang-format on */

static R_altrep_class_t flaky_class;

/* data1: the plain double vector; data2: the looks so far, as an integer. */
static R_xlen_t flaky_length(SEXP x) { return XLENGTH(R_altrep_data1(x)); }

static void *flaky_dataptr(SEXP x, Rboolean writeable) {
  (void)writeable;
  SEXP looks = R_altrep_data2(x);
  if (INTEGER(looks)[0]++ > 0) Rf_error("the flaky vector looked at again");
  return REAL(R_altrep_data1(x));
}

static const void *flaky_dataptr_or_null(SEXP x) {
  (void)x;
  return NULL;
}

static Rboolean flaky_inspect(SEXP x, int pre, int deep, int pvec,
                              void (*inspect_subtree)(SEXP, int, int, int)) {
  (void)x, (void)pre, (void)deep, (void)pvec, (void)inspect_subtree;
  return FALSE;
}

void altrep_init(DllInfo *dll) {
  flaky_class = R_make_altreal_class("flaky", "bridgeFaults", dll);
  R_set_altrep_Length_method(flaky_class, flaky_length);
  R_set_altrep_Inspect_method(flaky_class, flaky_inspect);
  R_set_altvec_Dataptr_method(flaky_class, flaky_dataptr);
  R_set_altvec_Dataptr_or_null_method(flaky_class, flaky_dataptr_or_null);
}

/* A flaky vector holding the elements of x, a double vector. */
SEXP altrep_flaky(SEXP x) {
  SEXP looks = Rf_protect(Rf_ScalarInteger(0));
  SEXP data = Rf_protect(Rf_duplicate(x));
  SEXP flaky = R_new_altrep(flaky_class, data, looks);
  Rf_unprotect(2);
  return flaky;
}
