/* A test double of R.dll, for running a module's Windows DLL under Wine
 * without R. It exports exactly what R's own library exports (the import
 * library tools/win32/build makes), over a tiny object model of its own
 * (rdouble.h), and records what the module does in the host's record.
 *
 * Modelled, as the interpreter does it: the protect stack (a depth) and
 * preservation (a count); non-local exits, by __builtin_setjmp/longjmp,
 * which run no destructors, as R's longjmp; R_UnwindProtect's stack of
 * contexts, whose cleanups run with jump = TRUE on the way out and whose
 * token R_ContinueUnwind() jumps on with, R_tryCatchError's, which take an
 * error and let other jumps by, and R_ToplevelExec's, which end every jump;
 * Rf_onintr(); Rf_eval() of exactly
 * the calls the bridge and Rcpp make on these paths: sys.calls(),
 * simpleError(msg) and stop(x); Rcpp's registered entry points, through
 * R_GetCCallable("Rcpp", name); the console, counted in bytes.
 *
 * Anything else is a loud failure: the double names what was not modelled
 * and ends the process, so that it can never pass for a value. That includes
 * every name of R.dll the double does not define at all: tools/win32/run
 * makes a stand-in for each (stubs.h), and the data stand-ins sit in pages
 * that no access gets through, which the fault handler below names. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "rdouble.h"
#include "stubs.h"

/* The host's record, which DllMain looks up in the executable. Depths, counters, logs and the jump
   in flight all live there, so the host can read them after a call and no function that touches
   them may run before the attach. */
rdouble_state *rdouble;

/* Null until DllMain fills them. R_NilValue has to come first, because new_object() copies it into
   the fields of each object it makes. */
SEXP R_NilValue, R_GlobalEnv, R_BaseEnv, R_ClassSymbol, R_NamesSymbol;

/* Ends the process, so the return statements that follow calls to it elsewhere are there only to
   satisfy the compiler. It does not touch the host's record, which lets DllMain use it when that
   record cannot be found. */
void rdouble_unmodelled(const char *what, const char *name) {
  fprintf(stderr, "R.dll double: not modelled: %s %s\n", what,
          name ? name : "");
  fflush(stderr);
  ExitProcess(70);
}

static void check(int ok, const char *what) {
  if (!ok) rdouble_unmodelled("misuse:", what);
}

/* ---- objects ---------------------------------------------------------- */

static SEXP new_object(int type) {
  /* Zeroed memory leaves text, data and length empty until the caller sets them. Nothing here
     frees an object, so pointers into one stay valid until the process ends. */
  SEXP x = calloc(1, sizeof(struct SEXPREC));
  check(x != NULL, "out of memory");
  x->type = type;
  /* Links end in R_NilValue rather than a null pointer, which is what the loops over pairlists and
     attributes stop at. */
  x->car = x->cdr = x->tag = x->attrib = x->condition = R_NilValue;
  return x;
}

static SEXP symbols = NULL; /* a pairlist of every symbol made */

/* One object per name: a second call with the same text returns the first symbol, so
   Rf_setAttrib() and get_attrib() can compare tags by address. */
SEXP Rf_install(const char *name) {
  /* The list is a null pointer before the first symbol and ends in R_NilValue afterwards, hence
     both tests. */
  for (SEXP s = symbols; s != NULL && s != R_NilValue; s = s->cdr)
    if (strcmp(s->car->text, name) == 0) return s->car;
  SEXP sym = new_object(SYMSXP);
  sym->text = _strdup(name);
  SEXP cell = new_object(LISTSXP);
  cell->car = sym;
  cell->cdr = symbols ? symbols : R_NilValue;
  symbols = cell;
  return sym;
}

/* Bytes per element of a vector's data. A type not listed ends the process, so Rf_allocVector()
   makes only vectors whose layout the accessors know. */
static size_t element_size(SEXPTYPE type) {
  switch (type) {
    case LGLSXP:
    case INTSXP:
      return sizeof(int);
    case REALSXP:
      return sizeof(double);
    case STRSXP:
    case VECSXP:
      return sizeof(SEXP);
    case RAWSXP:
      return 1;
    default:
      rdouble_unmodelled("Rf_allocVector of type", Rf_type2char(type));
  }
  return 0;
}

SEXP Rf_allocVector(SEXPTYPE type, R_xlen_t n) {
  if (type == LISTSXP || type == LANGSXP)
    rdouble_unmodelled("Rf_allocVector of", "a pairlist");
  SEXP x = new_object(type);
  x->length = n;
  /* A vector of length 0 still gets room for one element, so its data pointer is not null merely
     because it is empty. */
  x->data = calloc(n ? (size_t)n : 1, element_size(type));
  /* Strings start as "" and list elements as R_NilValue, so reading an element before it is set
     yields a proper object. */
  if (type == STRSXP || type == VECSXP) {
    SEXP *elt = x->data;
    for (R_xlen_t i = 0; i < n; ++i)
      elt[i] = type == STRSXP ? Rf_mkChar("") : R_NilValue;
  }
  return x;
}

/* There is no cache of strings: two calls with the same text give two objects, so strings must be
   compared by text and not by address. The length is in bytes, without the terminator. */
SEXP Rf_mkChar(const char *text) {
  SEXP x = new_object(CHARSXP);
  x->text = _strdup(text);
  x->length = (R_xlen_t)strlen(text);
  return x;
}

SEXP Rf_mkString(const char *text) {
  SEXP x = Rf_allocVector(STRSXP, 1);
  ((SEXP *)x->data)[0] = Rf_mkChar(text);
  return x;
}

SEXP Rf_ScalarString(SEXP c) {
  check(c->type == CHARSXP, "Rf_ScalarString of a non-CHARSXP");
  SEXP x = Rf_allocVector(STRSXP, 1);
  ((SEXP *)x->data)[0] = c;
  return x;
}

SEXP Rf_ScalarLogical(int v) {
  SEXP x = Rf_allocVector(LGLSXP, 1);
  ((int *)x->data)[0] = v;
  return x;
}

SEXP Rf_cons(SEXP car, SEXP cdr) {
  SEXP x = new_object(LISTSXP);
  x->car = car;
  x->cdr = cdr;
  return x;
}

/* Only the head cell becomes a LANGSXP; the arguments behind it stay LISTSXP cells, which is why
   is_pairlist() accepts both types. */
SEXP Rf_lcons(SEXP car, SEXP cdr) {
  SEXP x = Rf_cons(car, cdr);
  x->type = LANGSXP;
  return x;
}

SEXP Rf_lang1(SEXP f) { return Rf_lcons(f, R_NilValue); }
SEXP Rf_lang2(SEXP f, SEXP a) { return Rf_lcons(f, Rf_cons(a, R_NilValue)); }

static int is_pairlist(SEXP x) {
  return x->type == LISTSXP || x->type == LANGSXP;
}

/* The types whose elements sit in data. */
static int is_vector(SEXP x) {
  /* A CHARSXP has a length too but is left out, since its characters sit in text and its data is
     null. */
  switch (x->type) {
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case STRSXP:
    case VECSXP:
    case RAWSXP:
      return 1;
  }
  return 0;
}

SEXP CAR(SEXP x) {
  /* R_NilValue is its own car and cdr, so walking past the end of a list stays at R_NilValue, as
     in R. */
  check(x == R_NilValue || is_pairlist(x), "CAR of a non-pairlist");
  return x->car;
}
SEXP CDR(SEXP x) {
  check(x == R_NilValue || is_pairlist(x), "CDR of a non-pairlist");
  return x->cdr;
}
/* Stricter than CDR: a step taken from R_NilValue ends the process. With a list of two cells, n =
   2 returns R_NilValue and n = 3 fails. */
SEXP Rf_nthcdr(SEXP x, int n) {
  while (n-- > 0) {
    check(is_pairlist(x), "Rf_nthcdr past the end");
    x = x->cdr;
  }
  return x;
}
int TYPEOF(SEXP x) { return x->type; }
int ALTREP(SEXP x) {
  (void)x;
  /* So ready() in the bridge hands each vector on as it is, and its ALTREP branches do not run
     under the double. */
  return 0; /* the double has no ALTREP objects */
}

/* A pairlist's length is counted cell by cell, with the function included for a call: Rf_lang2(f,
   a) gives 2. Anything that is neither a vector, a string nor a pairlist counts as 1. */
R_xlen_t Rf_xlength(SEXP x) {
  if (x == R_NilValue) return 0;
  if (is_pairlist(x)) {
    R_xlen_t n = 0;
    for (; x != R_NilValue; x = x->cdr) ++n;
    return n;
  }
  return is_vector(x) || x->type == CHARSXP ? x->length : 1;
}
R_len_t Rf_length(SEXP x) { return (R_len_t)Rf_xlength(x); }

/* Shared by the element accessors. The type must match exactly and i must lie in 0 to length - 1,
   so an empty vector admits no index. */
static void check_index(SEXP x, int type, R_xlen_t i) {
  check(x->type == type, "element access of the wrong type");
  check(i >= 0 && i < x->length, "element index out of range");
}
void SET_STRING_ELT(SEXP x, R_xlen_t i, SEXP v) {
  check_index(x, STRSXP, i);
  check(v->type == CHARSXP, "SET_STRING_ELT of a non-CHARSXP");
  ((SEXP *)x->data)[i] = v;
}
SEXP STRING_ELT(SEXP x, R_xlen_t i) {
  check_index(x, STRSXP, i);
  return ((SEXP *)x->data)[i];
}
const char *R_CHAR(SEXP x) {
  check(x->type == CHARSXP, "R_CHAR of a non-CHARSXP");
  return x->text;
}
SEXP SET_VECTOR_ELT(SEXP x, R_xlen_t i, SEXP v) {
  check_index(x, VECSXP, i);
  return ((SEXP *)x->data)[i] = v;
}
SEXP VECTOR_ELT(SEXP x, R_xlen_t i) {
  check_index(x, VECSXP, i);
  return ((SEXP *)x->data)[i];
}
/* Makes a new CHARSXP on each call, so the result is good for its text but not for comparing
   addresses. */
SEXP PRINTNAME(SEXP x) {
  check(x->type == SYMSXP, "PRINTNAME of a non-symbol");
  return Rf_mkChar(x->text);
}

/* Replaces the value in place where the name is already set, or else puts a new cell at the front.
   A stored R_NilValue reads back through get_attrib() just as an absent attribute does. */
SEXP Rf_setAttrib(SEXP x, SEXP name, SEXP value) {
  check(name->type == SYMSXP, "Rf_setAttrib with a non-symbol name");
  for (SEXP a = x->attrib; a != R_NilValue; a = a->cdr) {
    if (a->tag == name) {
      a->car = value;
      return value;
    }
  }
  SEXP cell = Rf_cons(value, x->attrib);
  cell->tag = name;
  x->attrib = cell;
  return value;
}

static SEXP get_attrib(SEXP x, SEXP name) {
  for (SEXP a = x->attrib; a != R_NilValue; a = a->cdr)
    if (a->tag == name) return a->car;
  return R_NilValue;
}

/* Looks only at the class attribute, so an object without one inherits from nothing, whatever its
   type. Names must match whole, at any position: what simple_error() makes matches "condition" by
   its third class. */
Rboolean Rf_inherits(SEXP x, const char *name) {
  SEXP klass = get_attrib(x, R_ClassSymbol);
  if (klass == R_NilValue) return FALSE;
  for (R_xlen_t i = 0; i < klass->length; ++i)
    if (strcmp(((SEXP *)klass->data)[i]->text, name) == 0) return TRUE;
  return FALSE;
}

const char *Rf_type2char(SEXPTYPE type) {
  switch (type) {
    case NILSXP:
      return "NULL";
    case SYMSXP:
      return "symbol";
    case LISTSXP:
      return "pairlist";
    case CLOSXP:
      return "closure";
    case ENVSXP:
      return "environment";
    case LANGSXP:
      return "language";
    case CHARSXP:
      return "char";
    case LGLSXP:
      return "logical";
    case INTSXP:
      return "integer";
    case REALSXP:
      return "double";
    case STRSXP:
      return "character";
    case VECSXP:
      return "list";
    case RAWSXP:
      return "raw";
  }
  return "unknown";
}

SEXP Rf_coerceVector(SEXP x, SEXPTYPE type) {
  /* The same object comes back when no cast is needed, so a caller may not assume it has a copy. */
  if (x->type == type) return x;
  if (type == REALSXP && (x->type == INTSXP || x->type == LGLSXP)) {
    SEXP y = Rf_allocVector(REALSXP, x->length);
    for (R_xlen_t i = 0; i < x->length; ++i)
      ((double *)y->data)[i] = ((int *)x->data)[i];
    return y;
  }
  rdouble_unmodelled("Rf_coerceVector to", Rf_type2char(type));
  return R_NilValue;
}

/* ---- the protect stack and preservation -------------------------------- */

SEXP Rf_protect(SEXP x) {
  /* Only the depth is kept, not the object, which is enough to show whether a call leaves the
     stack balanced. */
  ++rdouble->protect_depth;
  return x;
}
void Rf_unprotect(int n) {
  /* With a depth of 2, Rf_unprotect(2) leaves 0 and Rf_unprotect(3) ends the process. */
  check(n >= 0 && n <= rdouble->protect_depth,
        "Rf_unprotect below the stack's bottom");
  rdouble->protect_depth -= n;
}
/* The index is the depth before the push: at depth 3 the slot is 3 and the depth becomes 4, so
   R_Reprotect() accepts 0 to 3. */
void R_ProtectWithIndex(SEXP x, PROTECT_INDEX *index) {
  (void)x;
  *index = rdouble->protect_depth++;
}
void R_Reprotect(SEXP x, PROTECT_INDEX index) {
  (void)x;
  check(index >= 0 && index < rdouble->protect_depth,
        "R_Reprotect of a slot not on the stack");
}
void R_PreserveObject(SEXP x) {
  (void)x;
  /* Counts R's own preservation. Objects kept through Rcpp's precious list are counted apart, in
     precious. */
  ++rdouble->preserved;
}
void R_ReleaseObject(SEXP x) {
  (void)x;
  check(rdouble->preserved > 0, "R_ReleaseObject of nothing preserved");
  --rdouble->preserved;
}

/* ---- jumps ------------------------------------------------------------- */

/* To the innermost R_UnwindProtect or R_ToplevelExec, or to the innermost
 * R_tryCatchError if it is an error, or else to top level, where R resets
 * the protect stack to the caller's depth. */
static void jump(int kind, SEXP condition) {
  rdouble->jump = kind;
  rdouble->condition = condition;
  while (rdouble->contexts != NULL &&
         rdouble->contexts->kind == CONTEXT_TRY_ERROR && kind != JUMP_ERROR)
    rdouble->contexts = rdouble->contexts->prev;
  if (rdouble->contexts != NULL) __builtin_longjmp(rdouble->contexts->buf, 1);
  rdouble->protect_depth = rdouble->toplevel_depth;
  __builtin_longjmp(rdouble->toplevel, 1);
}

/* A token is an ordinary object whose jump and condition fields hold a jump in flight;
   R_ContinueUnwind() knows it by the RAWSXP type. */
SEXP R_MakeUnwindCont(void) { return new_object(RAWSXP); }

static void enter_context(rdouble_context *context, int kind, SEXP cont) {
  context->depth = rdouble->protect_depth;
  context->kind = kind;
  context->cont = cont;
  context->prev = rdouble->contexts;
  rdouble->contexts = context;
}
/* The innermost context, which a jump has reached, left as R leaves it. */
static rdouble_context *reached_context(void) {
  rdouble_context *here = rdouble->contexts;
  rdouble->contexts = here->prev;
  rdouble->protect_depth = here->depth;
  return here;
}

SEXP R_UnwindProtect(SEXP (*fun)(void *), void *data,
                     void (*cleanfun)(void *, Rboolean), void *cleandata,
                     SEXP cont) {
  rdouble_context context;
  enter_context(&context, CONTEXT_UNWIND, cont);
  if (__builtin_setjmp(context.buf) == 0) {
    SEXP result = fun(data);
    rdouble->contexts = context.prev;
    if (cleanfun) cleanfun(cleandata, FALSE);
    return result;
  }
  /* A jump on its way: keep it in the token, run the cleanup, go on. */
  rdouble_context *here = reached_context();
  here->cont->jump = rdouble->jump;
  here->cont->condition = rdouble->condition;
  rdouble->pending_token = here->cont;
  if (cleanfun) cleanfun(cleandata, TRUE);
  R_ContinueUnwind(here->cont);
  return R_NilValue;
}

/* An error jumps to it, and its handler's value is returned; any other jump
 * passes it by. */
SEXP R_tryCatchError(SEXP (*body)(void *), void *bdata,
                     SEXP (*handler)(SEXP, void *), void *hdata) {
  rdouble_context context;
  enter_context(&context, CONTEXT_TRY_ERROR, NULL);
  if (__builtin_setjmp(context.buf) == 0) {
    SEXP result = body(bdata);
    rdouble->contexts = context.prev;
    return result;
  }
  reached_context();
  rdouble->jump = JUMP_NONE;
  return handler(rdouble->condition, hdata);
}

/* Every jump out of fun ends here: FALSE. */
Rboolean R_ToplevelExec(void (*fun)(void *), void *data) {
  rdouble_context context;
  enter_context(&context, CONTEXT_TOPLEVEL, NULL);
  if (__builtin_setjmp(context.buf) == 0) {
    fun(data);
    rdouble->contexts = context.prev;
    return TRUE;
  }
  reached_context();
  rdouble->jump = JUMP_NONE;
  return FALSE;
}

void NORET R_ContinueUnwind(SEXP cont) {
  /* The token must hold a jump that has not been taken up yet, so continuing the same one twice
     ends the process. */
  check(cont->type == RAWSXP && cont->jump != JUMP_NONE,
        "R_ContinueUnwind with no jump held");
  rdouble->continued_token = cont;
  ++rdouble->continues;
  /* Read out and cleared before jump(), which does not come back. The next context on the way out
     may fill the same token again. */
  int kind = cont->jump;
  cont->jump = JUMP_NONE;
  jump(kind, cont->condition);
  /* Never reached; it tells the compiler that a function declared NORET does not return. */
  for (;;) {
  }
}

void Rf_onintr(void) {
  /* The host chooses the outcome: either the interrupt is counted and the caller goes on as if a
     handler had resumed it, or it leaves as a jump that carries no condition. */
  if (rdouble->interrupt_resumes) {
    ++rdouble->resumed;
    return;
  }
  jump(JUMP_INTERRUPT, R_NilValue);
}

/* ---- evaluation -------------------------------------------------------- */

static SEXP simple_error(SEXP message, SEXP call) {
  /* The layout of R's simpleError: message and call, named so, with classes from the most specific
     to the most general. The call may be R_NilValue. */
  SEXP condition = Rf_allocVector(VECSXP, 2);
  SET_VECTOR_ELT(condition, 0, message);
  SET_VECTOR_ELT(condition, 1, call);
  SEXP names = Rf_allocVector(STRSXP, 2);
  SET_STRING_ELT(names, 0, Rf_mkChar("message"));
  SET_STRING_ELT(names, 1, Rf_mkChar("call"));
  Rf_setAttrib(condition, R_NamesSymbol, names);
  SEXP klass = Rf_allocVector(STRSXP, 3);
  SET_STRING_ELT(klass, 0, Rf_mkChar("simpleError"));
  SET_STRING_ELT(klass, 1, Rf_mkChar("error"));
  SET_STRING_ELT(klass, 2, Rf_mkChar("condition"));
  Rf_setAttrib(condition, R_ClassSymbol, klass);
  return condition;
}

/* R's error buffer: the message of the last simple error, which the bridge
 * reads while an R jump is on its way (directly, for R 4.0's DLL, or through
 * geterrmessage()), and puts back if cleanup code changed it (nothing here
 * does). */
static char error_buffer[8192];

const char *R_curErrorBuf(void) { return error_buffer; }

static int is_string(SEXP x) { return x->type == STRSXP && x->length == 1; }

/* Recognises a call by its function's name and its number of arguments, and does not evaluate the
   arguments: they must already be values. */
SEXP Rf_eval(SEXP expr, SEXP env) {
  (void)env;
  if (expr->type != LANGSXP)
    rdouble_unmodelled("Rf_eval of a", Rf_type2char(expr->type));
  SEXP head = expr->car;
  /* The head may be a symbol or the closure that Rf_findFun() returns, whose text is the
     function's name. Any other head gets a text that matches no case and so ends the process at
     the bottom. */
  const char *name = head->type == SYMSXP || head->type == CLOSXP
                         ? head->text
                         : "(an expression)";
  /* The length counts the function as well: stop(x) has length 2 and one argument. */
  R_xlen_t nargs = Rf_xlength(expr) - 1;
  /* The call stack is one call deep, holding the caller the host has set, or NULL where it has set
     none. */
  if (strcmp(name, "sys.calls") == 0 && nargs == 0)
    return rdouble->caller == R_NilValue ? R_NilValue
                                         : Rf_cons(rdouble->caller, R_NilValue);
  /* Returns a fresh copy of the buffer, which only stop() with a string writes. */
  if (strcmp(name, "geterrmessage") == 0 && nargs == 0)
    return Rf_mkString(error_buffer);
  if (strcmp(name, "simpleError") == 0 && nargs == 1 &&
      is_string(expr->cdr->car))
    return simple_error(expr->cdr->car, R_NilValue);
  if (strcmp(name, "stop") == 0 && nargs == 1) {
    /* stop(condition) signals it; stop(string) an error with the caller's
     * call, as stop() reports the function that called it. */
    SEXP arg = expr->cdr->car;
    /* Noted before either jump, since neither returns here. */
    rdouble->stop_arg = arg;
    /* A condition travels as the very object passed in, so its identity and classes survive the
       unwinding. The error buffer stays as it was. */
    if (Rf_inherits(arg, "condition")) jump(JUMP_ERROR, arg);
    if (arg->type == STRSXP && arg->length == 1) {
      /* A message longer than 8191 bytes is cut in the buffer, while the condition made from arg
         keeps the whole string. */
      snprintf(error_buffer, sizeof error_buffer, "%s",
               ((SEXP *)arg->data)[0]->text);
      jump(JUMP_ERROR, simple_error(arg, rdouble->caller));
    }
    rdouble_unmodelled("stop() of a", Rf_type2char(arg->type));
  }
  rdouble_unmodelled("Rf_eval of a call to", name);
  return R_NilValue;
}

SEXP Rf_findFun(SEXP sym, SEXP env) {
  (void)env;
  if (strcmp(sym->text, "stop") != 0)
    rdouble_unmodelled("Rf_findFun of", sym->text);
  /* A new closure on each call, which carries only the name that Rf_eval() matches on. */
  SEXP f = new_object(CLOSXP);
  f->text = sym->text;
  return f;
}

/* ---- registration and the console --------------------------------------- */

int R_registerRoutines(DllInfo *info, const R_CMethodDef *const c,
                       const R_CallMethodDef *const call,
                       const R_FortranMethodDef *const fortran,
                       const R_ExternalMethodDef *const external) {
  /* The last byte of the log is never written, and events beyond its end are dropped.
     R_init_pelvarinKos() registers first and then turns dynamic lookup off, which adds "RD". */
  if (rdouble->reg_len < (int)sizeof rdouble->reg_log - 1)
    rdouble->reg_log[rdouble->reg_len++] = 'R';
  /* The tables are kept by address and not copied, so they must outlive this call; the module's
     call_routine_table is static and does. A second registration replaces what the first one
     noted. */
  rdouble->reg_dll = info;
  rdouble->reg_c = c;
  rdouble->reg_call = call;
  rdouble->reg_fortran = fortran;
  rdouble->reg_external = external;
  return 1;
}

Rboolean R_useDynamicSymbols(DllInfo *info, Rboolean value) {
  if (rdouble->reg_len < (int)sizeof rdouble->reg_log - 1)
    rdouble->reg_log[rdouble->reg_len++] = 'D';
  rdouble->dyn_dll = info;
  rdouble->dyn_value = value;
  return TRUE;
}

static void count_console(const char *format, va_list args) {
  /* With no buffer, vsnprintf only measures: Rprintf("%d\n", 12) adds 3. A negative result is a
     formatting error and adds nothing. */
  int n = vsnprintf(NULL, 0, format, args);
  if (n > 0) rdouble->console_bytes += n;
}
void Rprintf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  count_console(format, args);
  va_end(args);
}
void REprintf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  count_console(format, args);
  va_end(args);
}
/* Output is counted and not held, so there is nothing to flush. */
void R_FlushConsole(void) {}

/* Newer Rcpp's vectors can warn; no path run here does. */
void Rf_warning(const char *format, ...) {
  rdouble_unmodelled("Rf_warning:", format);
}

/* ---- Rcpp's entry points ------------------------------------------------ */

static void rng_event(char event) {
  /* Keeps the order of events as well as their number: one scope entered and left adds "EX", two
     nested ones "EEXX". Events past RDOUBLE_LOG - 1 are dropped. */
  if (rdouble->rng_len < RDOUBLE_LOG - 1)
    rdouble->rng_log[rdouble->rng_len++] = event;
}
static unsigned long enter_rng_scope(void) {
  rng_event('E');
  return 0;
}
static unsigned long exit_rng_scope(void) {
  rng_event('X');
  return 0;
}
static SEXP precious_preserve(SEXP object) {
  /* R_NilValue needs no keeping: it is its own token and is not counted, and precious_remove()
     skips it likewise, so the count stays balanced. */
  if (object == R_NilValue) return R_NilValue;
  ++rdouble->precious;
  /* The token is a new cell for each call, so an object preserved twice has two tokens and must be
     removed twice. */
  return Rf_cons(object, R_NilValue);
}
static void precious_remove(SEXP token) {
  if (token == R_NilValue) return;
  check(rdouble->precious > 0, "Rcpp_precious_remove of nothing preserved");
  --rdouble->precious;
}
/* The one slot behind the two functions below; DllMain sets it to R_NilValue, so reading it before
   any trace is set gives NULL. */
static SEXP stack_trace_value;
static SEXP get_stack_trace(void) { return stack_trace_value; }
static SEXP set_stack_trace(SEXP e) { return stack_trace_value = e; }
static SEXP stack_trace(const char *file, int line) {
  (void)file;
  (void)line;
  return R_NilValue;
}
static void *dataptr(SEXP x) {
  /* Gives the object's own storage, so writes through the pointer change the vector. For strings
     and lists the elements are SEXPs. */
  if (is_vector(x)) return x->data;
  rdouble_unmodelled("dataptr of a", Rf_type2char(x->type));
  return NULL;
}
static const char *char_get_string_elt(SEXP x, R_xlen_t i) {
  check_index(x, STRSXP, i);
  return ((SEXP *)x->data)[i]->text;
}
static void set_string_elt(SEXP x, R_xlen_t i, SEXP v) {
  SET_STRING_ELT(x, i, v);
}
static SEXP get_string_elt(SEXP x, R_xlen_t i) {
  check_index(x, STRSXP, i);
  return ((SEXP *)x->data)[i];
}
static SEXP get_vector_elt(SEXP x, R_xlen_t i) { return VECTOR_ELT(x, i); }
static void set_vector_elt(SEXP x, R_xlen_t i, SEXP v) {
  SET_VECTOR_ELT(x, i, v);
}
static const char *type2name(SEXP x) { return Rf_type2char(x->type); }

DL_FUNC rdouble_demangle_entry(void); /* demangle.cpp */

/* The entry points Rcpp may ask for, by name. Each is stored as a DL_FUNC, so its real signature
   must match the one Rcpp casts it back to. The demangler's address comes from a call, which a
   static initialiser in C cannot hold, so its row has NULL and R_GetCCallable() makes that call. */
static const struct {
  const char *name;
  DL_FUNC fun;
} entries[] = {
    {"enterRNGScope", (DL_FUNC)enter_rng_scope},
    {"exitRNGScope", (DL_FUNC)exit_rng_scope},
    {"Rcpp_precious_preserve", (DL_FUNC)precious_preserve},
    {"Rcpp_precious_remove", (DL_FUNC)precious_remove},
    {"rcpp_get_stack_trace", (DL_FUNC)get_stack_trace},
    {"rcpp_set_stack_trace", (DL_FUNC)set_stack_trace},
    {"stack_trace", (DL_FUNC)stack_trace},
    {"dataptr", (DL_FUNC)dataptr},
    {"char_get_string_elt", (DL_FUNC)char_get_string_elt},
    {"get_string_elt", (DL_FUNC)get_string_elt},
    {"set_string_elt", (DL_FUNC)set_string_elt},
    {"get_vector_elt", (DL_FUNC)get_vector_elt},
    {"set_vector_elt", (DL_FUNC)set_vector_elt},
    {"type2name", (DL_FUNC)type2name},
    {"demangle", NULL},
};

DL_FUNC R_GetCCallable(const char *package, const char *name) {
  if (strcmp(package, "Rcpp") != 0)
    rdouble_unmodelled("R_GetCCallable of package", package);
  for (size_t i = 0; i < sizeof entries / sizeof entries[0]; ++i) {
    if (strcmp(entries[i].name, name) != 0) continue;
    /* entry_names and entry_fetches run in parallel: k is the slot of a name fetched before, or
       else the first free one. */
    int k = 0;
    while (k < rdouble->entries && strcmp(rdouble->entry_names[k], name) != 0)
      ++k;
    if (k == rdouble->entries) {
      /* The bound is checked before the slot is written. The name stored is the table's own
         string, which outlasts the caller's. */
      check(k < RDOUBLE_ENTRIES, "too many entry points");
      rdouble->entry_names[rdouble->entries++] = entries[i].name;
    }
    /* Each fetch is counted, so a name asked for twice fills one slot and adds 2 to its count. */
    ++rdouble->entry_fetches[k];
    return entries[i].fun ? entries[i].fun : rdouble_demangle_entry();
  }
  rdouble_unmodelled("Rcpp entry point", name);
  return NULL;
}

/* ---- start-up ----------------------------------------------------------- */

/* An access to a data stand-in faults: name the symbol it belongs to. */
static LONG WINAPI stub_access(EXCEPTION_POINTERS *info) {
  EXCEPTION_RECORD *e = info->ExceptionRecord;
  if (e->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || e->NumberParameters < 2)
    return EXCEPTION_CONTINUE_SEARCH;
  const char *at = (const char *)e->ExceptionInformation[1];
  if (at < rdouble_stubs_begin || at >= rdouble_stubs_end)
    return EXCEPTION_CONTINUE_SEARCH;
  const char *name = "(between stand-ins)";
  for (int i = 0; i < rdouble_data_stub_count; ++i) {
    const rdouble_stub *s = &rdouble_data_stubs[i];
    if (at >= s->address && at < s->address + RDOUBLE_STUB_SIZE) name = s->name;
  }
  rdouble_unmodelled("R API data", name);
  return EXCEPTION_CONTINUE_SEARCH;
}

static void guard_data_stubs(void) {
  DWORD old;
  SIZE_T size = (SIZE_T)(rdouble_stubs_end - rdouble_stubs_begin);
  if (size == 0) return;
  check(VirtualProtect(rdouble_stubs_begin, size, PAGE_NOACCESS, &old),
        "VirtualProtect of the data stand-ins");
  /* The 1 puts this handler first in the list, and vectored handlers run before frame-based ones,
     so a fault is named before the module's or the host's code can catch it. */
  check(AddVectoredExceptionHandler(1, stub_access) != NULL,
        "AddVectoredExceptionHandler");
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  /* Threads starting or ending and the unloading of the DLL change nothing here. */
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  /* GetModuleHandleA(NULL) is the executable, which must therefore export rdouble_record. */
  rdouble =
      (rdouble_state *)GetProcAddress(GetModuleHandleA(NULL), "rdouble_record");
  if (rdouble == NULL) rdouble_unmodelled("a host without", "rdouble_record");
  /* Made by hand, because new_object() would copy a null R_NilValue into its fields. All its links
     point to itself, so CAR, CDR and attribute lookups on it end there. */
  R_NilValue = calloc(1, sizeof(struct SEXPREC));
  R_NilValue->type = NILSXP;
  R_NilValue->car = R_NilValue->cdr = R_NilValue->tag = R_NilValue->attrib =
      R_NilValue;
  R_NilValue->condition = R_NilValue;
  stack_trace_value = R_NilValue;
  /* From here on new_object() works, and Rf_install() with it. */
  R_GlobalEnv = new_object(ENVSXP);
  R_BaseEnv = new_object(ENVSXP);
  R_ClassSymbol = Rf_install("class");
  R_NamesSymbol = Rf_install("names");
  /* The host's record cannot hold this DLL's R_NilValue before now. Rf_eval() compares caller with
     it, so a null pointer left there would be taken for a call. */
  rdouble->caller = R_NilValue;
  rdouble->condition = rdouble->stop_arg = R_NilValue;
  guard_data_stubs();
  return TRUE;
}
