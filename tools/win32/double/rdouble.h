/* The test double of R.dll: its tiny object model, and the record it keeps
 * of what a module did. Shared by the double (R.c, demangle.cpp) and the host
 * that plays the interpreter (host.c). The record lives in the host, which
 * exports it as "rdouble"; the double finds it there when it is loaded. */
#ifndef RDOUBLE_H
#define RDOUBLE_H

#define R_DLL_BUILD /* the double defines R's data symbols itself */
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every object. Vectors use length and data; pairlists and calls car, cdr and
 * tag; symbols, CHARSXPs and functions text. Nothing is ever freed. */
struct SEXPREC {
  int type;
  R_xlen_t length;
  void *data;
  SEXP car, cdr, tag;
  SEXP attrib; /* a pairlist: tag the name, car the value */
  const char *text;
  /* A continuation token: the jump it holds while a cleanup runs. */
  int jump;
  SEXP condition;
};

enum rdouble_jump { JUMP_NONE, JUMP_ERROR, JUMP_INTERRUPT };

/* A __builtin_setjmp buffer: no unwinding, as R's own longjmp. */
typedef void *rdouble_jmp_buf[5];

/* R_UnwindProtect's, which takes every jump, runs its cleanup and goes on;
 * R_tryCatchError's, which takes an error; R_ToplevelExec's, which ends
 * every jump. */
enum rdouble_context_kind { CONTEXT_UNWIND, CONTEXT_TRY_ERROR, CONTEXT_TOPLEVEL };

typedef struct rdouble_context {
  rdouble_jmp_buf buf;
  int depth; /* the protect depth when it was entered */
  int kind;
  SEXP cont;
  struct rdouble_context *prev;
} rdouble_context;

#define RDOUBLE_ENTRIES 32
#define RDOUBLE_LOG 64

typedef struct rdouble_state {
  /* Top level: where a jump that no R_UnwindProtect stops ends. */
  rdouble_jmp_buf toplevel;
  int toplevel_depth;
  rdouble_context *contexts;

  int protect_depth;
  int preserved; /* R_PreserveObject minus R_ReleaseObject */
  int precious;  /* Rcpp_precious_preserve minus Rcpp_precious_remove */

  /* The last jump to top level, and what the module passed on the way. */
  int jump;
  SEXP condition;     /* the error condition R would signal */
  SEXP stop_arg;      /* what stop() was given */
  SEXP pending_token; /* the token a jump was held in, last */
  SEXP continued_token;
  int continues;
  int interrupt_resumes; /* nonzero: Rf_onintr() returns, as when resumed */
  int resumed;

  /* What sys.calls() reports: the caller of the .Call. */
  SEXP caller;

  /* "E" for enterRNGScope, "X" for exitRNGScope, in order. */
  char rng_log[RDOUBLE_LOG];
  int rng_len;

  /* Rcpp's entry points, fetched through R_GetCCallable, counted by name. */
  const char *entry_names[RDOUBLE_ENTRIES];
  int entry_fetches[RDOUBLE_ENTRIES];
  int entries;

  /* Registration: calls in order ("R" register, "D" dynamic symbols). */
  char reg_log[8];
  int reg_len;
  DllInfo *reg_dll;
  const R_CMethodDef *reg_c;
  const R_CallMethodDef *reg_call;
  const R_FortranMethodDef *reg_fortran;
  const R_ExternalMethodDef *reg_external;
  DllInfo *dyn_dll;
  int dyn_value;

  long console_bytes;
} rdouble_state;

/* The host's record, as the double sees it. */
extern rdouble_state *rdouble;

/* For demangle.cpp: a loud failure, and the entry log. */
void rdouble_unmodelled(const char *what, const char *name);

#ifdef __cplusplus
}
#endif
#endif
