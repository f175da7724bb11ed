/* host.exe plays the interpreter for a module's Windows DLL, against the R.dll
 * double: it loads the DLL as R does, runs its init hook, calls its routines
 * at top level and checks what the double recorded. Prints "ok: ..." or
 * "FAILED: ..." per check, and "host: N passed, N failed" last, and writes
 * its result into result.dcf as the tools write theirs (tools/R/results.R).
 *
 *   host.exe PACKAGE.dll bridgeFaults.dll routines.txt result.dcf
 *
 * routines.txt lists the package's routines as its contract table in
 * tests/testthat/helper-contract.R has them, a line each: the registered
 * name and the number of arguments. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "rdouble.h"

/* Checks two DLLs in turn by running their code against one shared record, which the R.dll double
   fills and the checks here read. The contract is read first, because the table check compares
   against it. Each DLL is then loaded, its init hook run, its routines found in the registered
   table and called through a top-level wrapper, and the DLL unloaded. The wrapper clears the
   per-call part of the record before each call, so results must be read before the next call.
   Failures are counted rather than fatal, and the count decides the exit status. The record is
   exported so that a DLL can look it up in the executable. */
__declspec(dllexport) rdouble_state rdouble_record;
static rdouble_state *const R = &rdouble_record;

static int passed, failed;
/* The failures, a line each, for the result file: the first ones, as many
 * as fit. */
static char failures[8192];

static void check(int ok, const char *what, const char *detail) {
  if (ok) {
    ++passed;
    printf("ok: %s\n", what);
  } else {
    char line[1024];
    size_t used = strlen(failures);
    ++failed;
    snprintf(line, sizeof line, "%s%s%s", what, detail ? ": " : "",
             detail ? detail : "");
    printf("FAILED: %s\n", line);
    snprintf(failures + used, sizeof failures - used, " %s\n", line);
  }
  fflush(stdout);
}

static int write_result(const char *path) {
  FILE *f = fopen(path, "w");
  if (!f) return 0;
  fprintf(f,
          "Stage: host.exe\nPassed: %d\nFailed: %d\nSkipped: 0\nFailures:\n%s",
          passed, failed, failures);
  return fclose(f) == 0;
}

/* A single check call often formats both texts, and C leaves the order of its arguments open, so
   they can't share a buffer. Each use overwrites the last text, so a result of DETAIL must be read
   or copied before the next DETAIL. */
static char detail[512], title[512];
/* What went wrong, and what is checked, each in a buffer of its own. */
#define DETAIL(...) (snprintf(detail, sizeof detail, __VA_ARGS__), detail)
#define TITLE(...) (snprintf(title, sizeof title, __VA_ARGS__), title)

/* ---- reading the double's objects -------------------------------------- */

static SEXP attr(SEXP x, const char *name) {
  /* Attributes form a linked list that ends at R_NilValue. Tags are compared by their text, so no
     symbol has to be looked up first. */
  for (SEXP a = x->attrib; a != R_NilValue; a = a->cdr)
    if (strcmp(a->tag->text, name) == 0) return a->car;
  return R_NilValue;
}
static const char *string_at(SEXP x, R_xlen_t i) {
  /* NULL covers both a vector that isn't character and an index past its end. The text returned
     belongs to the object and isn't copied. */
  if (x->type != STRSXP || i >= x->length) return NULL;
  return ((SEXP *)x->data)[i]->text;
}
static SEXP element(SEXP x, R_xlen_t i) {
  return x->type == VECSXP && i < x->length ? ((SEXP *)x->data)[i] : NULL;
}
/* The element of a named list. */
static SEXP field(SEXP x, const char *name) {
  /* A missing name gives C NULL, while a field that holds R's NULL gives R_NilValue. The cppstack
     check depends on that difference: the field has to exist and be empty. */
  SEXP names = attr(x, "names");
  for (R_xlen_t i = 0; names != R_NilValue && i < names->length; ++i)
    if (strcmp(string_at(names, i), name) == 0) return element(x, i);
  return NULL;
}
/* "a b c" for a character vector. */
static const char *joined(SEXP x) {
  /* The buffer is shared by all calls, so a result lasts only until the next call and two results
     can't be compared with each other. A NULL or non-character argument gives the empty string. */
  static char out[256];
  out[0] = '\0';
  for (R_xlen_t i = 0; x != NULL && x->type == STRSXP && i < x->length; ++i) {
    /* The bound of strncat counts the characters added, not the terminator. With 200 characters
       already in the buffer it is 256 - 200 - 1 = 55, so longer text is cut off rather than
       written past the end. */
    if (i) strncat(out, " ", sizeof out - strlen(out) - 1);
    strncat(out, string_at(x, i), sizeof out - strlen(out) - 1);
  }
  return out;
}

/* ---- calling at top level ---------------------------------------------- */

typedef SEXP (*routine0)(void);
/* A nonzero argument count takes this form, so args must then hold three values. */
typedef SEXP (*routine3)(SEXP, SEXP, SEXP);

/* Calls fun as .Call would, at top level; NULL when R jumped there. */
static SEXP call_at_top(DL_FUNC fun, int nargs, SEXP *args) {
  /* Static and volatile, so that the value is still defined after a jump back into this frame. */
  static SEXP volatile result;
  R->toplevel_depth = R->protect_depth;
  R->jump = JUMP_NONE;
  /* Whatever these fields hold afterwards was put there by this call, which lets outcome_fault
     tell a fresh condition or token from one left by an earlier kind. */
  R->condition = R->stop_arg = R_NilValue;
  R->pending_token = R->continued_token = NULL;
  R->continues = R->resumed = 0;
  R->rng_len = 0;
  /* Zeroing the whole log, not just its length, keeps it a terminated string that strcmp can read
     even when nothing is logged. */
  memset(R->rng_log, 0, sizeof R->rng_log);
  /* A jump skips the assignment below and leaves NULL. A routine that returns R's NULL gives
     R_NilValue instead, so the two outcomes stay distinct. */
  result = NULL;
  /* The jump back must come from __builtin_longjmp, the only partner of __builtin_setjmp, and
     while this function is still active. */
  if (__builtin_setjmp(R->toplevel) == 0) {
    if (nargs == 0)
      result = ((routine0)fun)();
    else
      result = ((routine3)fun)(args[0], args[1], args[2]);
  }
  return result;
}

/* Only a jump is recorded as a check; a normal return adds nothing to the counts. The registration
   log isn't cleared here, so callers reset it first. */
static void init_at_top(DL_FUNC init, DllInfo *dll) {
  R->toplevel_depth = R->protect_depth;
  if (__builtin_setjmp(R->toplevel) == 0)
    ((void (*)(DllInfo *))init)(dll);
  else
    check(0, "the init hook returns", "it jumped to top level");
}

/* ---- the greeting ------------------------------------------------------ */

/* Empty when x is list(c("foo", "bar"), c(0, 1)), unnamed; else what is off. */
static const char *greeting_fault(SEXP x) {
  if (x == NULL) return "R jumped to top level";
  /* Once this passes, both elements exist and can be used below without a NULL test. */
  if (x->type != VECSXP || x->length != 2) return "not a list of two";
  if (attr(x, "names") != R_NilValue) return "the list has names";
  SEXP a = element(x, 0), b = element(x, 1);
  /* The order matters: type and length are tested before the strings are read, since string_at
     would hand strcmp a NULL for another type. */
  if (a->type != STRSXP || a->length != 2 || strcmp(string_at(a, 0), "foo") ||
      strcmp(string_at(a, 1), "bar"))
    return "the first element is not c(\"foo\", \"bar\")";
  if (b->type != REALSXP || b->length != 2 || ((double *)b->data)[0] != 0 ||
      ((double *)b->data)[1] != 1)
    return "the second element is not c(0, 1)";
  return "";
}

/* ---- loading ----------------------------------------------------------- */

static FARPROC must_find(HMODULE dll, const char *name, const char *file) {
  FARPROC f = GetProcAddress(dll, name);
  check(f != NULL, TITLE("%s exports %s", file, name), NULL);
  return f;
}

static struct _DllInfo_stand_in {
  const char *path;
} package_info = {"package"}, companion_info = {"bridgeFaults"};

/* The package's names, as R makes them of its DLL's file name: the name
 * without its folder and ".dll", the init hook R_init_<name>, and the
 * bridges' prefix _<name>_, dots becoming underscores in C names. */
static char c_name[256], init_name[300], bridge_prefix[300],
    greeting_bridge[400];

static void name_package(const char *file) {
  const char *base = file;
  for (const char *p = file; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  size_t n = strlen(base);
  const char *ext = strrchr(base, '.');
  if (ext != NULL) n = (size_t)(ext - base);
  if (n >= sizeof c_name) n = sizeof c_name - 1;
  memcpy(c_name, base, n);
  c_name[n] = '\0';
  for (char *p = c_name; *p; ++p)
    if (*p == '.') *p = '_';
  snprintf(init_name, sizeof init_name, "R_init_%s", c_name);
  snprintf(bridge_prefix, sizeof bridge_prefix, "_%s_", c_name);
  snprintf(greeting_bridge, sizeof greeting_bridge, "%srcpp_hello_world",
           bridge_prefix);
}

/* The routine table's entry for name, checked against the registration. */
static DL_FUNC registered(const char *name) {
  /* The walk ends at the row whose name is NULL. A missing name is recorded as a failed check, so
     callers need only test for NULL and move on. */
  for (const R_CallMethodDef *row = R->reg_call;
       row != NULL && row->name != NULL; ++row)
    if (strcmp(row->name, name) == 0) return row->fun;
  check(0, TITLE("%s is registered", name), NULL);
  return NULL;
}

static int entry_fetches(const char *name) {
  for (int i = 0; i < R->entries; ++i)
    if (strcmp(R->entry_names[i], name) == 0) return R->entry_fetches[i];
  /* An entry point that was never fetched counts as zero, so a check for exactly one also catches
     a missing fetch. */
  return 0;
}

/* ---- the greeting's calls --------------------------------------------- */

/* 1e4 calls of the greeting through its registered entry. */
static void greeting_calls(DL_FUNC routine) {
  /* The precious count is taken before the first call and must never move, whereas the preserved
     count is taken after the first call, since that call may raise it. */
  int preserved = -1, precious = R->precious, bad = 0;
  SEXP last = NULL;
  const char *why = "";
  char first_fault[512] = "";
  for (int i = 0; i < 10000 && !bad; ++i) {
    SEXP x = call_at_top(routine, 0, NULL);
    why = greeting_fault(x);
    /* On the first call last is NULL, and x can't be, because greeting_fault has already rejected
       a jump. */
    if (*why == '\0' && x == last) why = "the same list as the call before";
    if (*why == '\0' && strcmp(R->rng_log, "EX") != 0)
      why = DETAIL("RNG log \"%s\"", R->rng_log);
    if (*why == '\0' && R->protect_depth != 0)
      why = DETAIL("protect depth %d after the call", R->protect_depth);
    /* The bridge keeps its continuation tokens for good from the first call. */
    if (i == 0) preserved = R->preserved;
    if (*why == '\0' && (R->preserved != preserved || R->precious != precious))
      why = DETAIL("preserved %d (was %d), precious %d (was %d)", R->preserved,
                   preserved, R->precious, precious);
    if (*why) {
      bad = i + 1;
      /* The reason may lie in the DETAIL buffer, so it is copied to one of its own: formatting it
         back into DETAIL would read and write the same memory. */
      snprintf(first_fault, sizeof first_fault, "call %d: %s", bad, why);
    }
    last = x;
  }
  check(!bad,
        "10000 calls through the registered entry: the list each time, a new "
        "one, RNG scope \"EX\", "
        "the protect stack and preservations back where they were",
        bad ? first_fault : NULL);
  check(preserved == 2,
        "the bridge preserves two objects for good, its continuation tokens "
        "for a call and for its cleanup",
        DETAIL("%d preserved", preserved));
  /* Tests every recorded entry point, not just the two named below, so a lookup repeated on each
     of the 10000 calls would show up as a count above one. */
  int once = 1;
  for (int i = 0; i < R->entries; ++i) once = once && R->entry_fetches[i] == 1;
  check(once && entry_fetches("enterRNGScope") == 1 &&
            entry_fetches("exitRNGScope") == 1,
        "each Rcpp entry point is fetched once", NULL);
  /* The count isn't reset between calls, so this covers all output since the program started. */
  check(R->console_bytes == 0, "nothing written to the console",
        DETAIL("%ld bytes", R->console_bytes));
}

/* ---- the package's routine table ---------------------------------------- */

#define MAX_ROUTINES 512

/* The routines of the contract table, and how often the table names each. */
static struct expected {
  /* The 255 in the scan format leaves one byte for the terminator; change the two together. */
  char name[256];
  int args, rows;
} expected[MAX_ROUTINES];
static int n_expected;

/* The routines of the contract; a package may have none yet. 0 when the
 * file cannot be read or holds something else. */
static int read_routines(const char *file) {
  FILE *f = fopen(file, "r");
  if (f == NULL) return 0;
  int got;
  /* The count goes up only after both fields are read, so a half-read line never becomes an entry. */
  while (n_expected < MAX_ROUTINES &&
         (got = fscanf(f, "%255s %d", expected[n_expected].name,
                       &expected[n_expected].args)) == 2)
    ++n_expected;
  /* When the loop stops before the array is full, EOF means that the input ended between entries.
     A name without a number gives 1 and a number that can't be parsed also gives 1, and both are
     refused. An empty file gives EOF at once and is accepted with no routines. */
  int whole = n_expected < MAX_ROUTINES ? got == EOF : fgetc(f) == EOF;
  fclose(f);
  return whole;
}

static struct expected *expected_named(const char *name) {
  /* The first match wins, so if the contract named a routine twice, the second entry would keep
     zero rows and fail its own check. */
  for (int i = 0; i < n_expected; ++i)
    if (strcmp(expected[i].name, name) == 0) return &expected[i];
  return NULL;
}

/* The names a loaded DLL exports, from its PE export directory. */
static int exported_names(HMODULE dll, const char **names, int max) {
  /* A module handle is the address at which the image is mapped, so the relative addresses in its
     headers become pointers by adding this base. */
  const char *base = (const char *)dll;
  const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)base;
  const IMAGE_NT_HEADERS *nt = (const IMAGE_NT_HEADERS *)(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY *dir =
      &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  /* A DLL without an export directory has no names, which isn't an error here. */
  if (dir->VirtualAddress == 0) return 0;
  const IMAGE_EXPORT_DIRECTORY *exports =
      (const IMAGE_EXPORT_DIRECTORY *)(base + dir->VirtualAddress);
  const DWORD *rvas = (const DWORD *)(base + exports->AddressOfNames);
  int n = 0;
  /* Exports by ordinal alone have no name and don't appear. The pointers lead into the mapped
     image and are valid only until the DLL is unloaded. */
  for (DWORD i = 0; i < exports->NumberOfNames && n < max; ++i)
    names[n++] = base + rvas[i];
  return n;
}

/* Checks every row of the table the init hook registered against the
 * contract and the DLL's exports; returns the greeting's entry, or NULL if
 * the table has none. */
static DL_FUNC check_table(HMODULE dll) {
  const R_CallMethodDef *table = R->reg_call;
  DL_FUNC greeting = NULL;
  int rows = 0;
  /* No more rows than the contract has routines are read, so that a table
   * without its terminator is not read past its end. */
  while (table != NULL && rows <= n_expected && table[rows].name != NULL) {
    const R_CallMethodDef *row = &table[rows++];
    const char *why = "";
    struct expected *e = rows <= n_expected ? expected_named(row->name) : NULL;
    FARPROC bridge = GetProcAddress(dll, row->name);
    if (e == NULL)
      why = "not a routine of the contract table";
    else if (e->rows++ > 0)
      why = "a second row for it";
    else if (row->numArgs != e->args)
      why = DETAIL("%d arguments; the contract says %d", row->numArgs, e->args);
    else if (bridge == NULL)
      why = "the DLL does not export it (its src/<package>-win.def)";
    else if ((DL_FUNC)bridge != row->fun)
      why = "its entry is not the exported bridge of that name";
    check(*why == '\0',
          TITLE("row %d, %s: a routine of the contract, its exported bridge, "
                "its arguments",
                rows, rows <= n_expected ? row->name : "(past the contract)"),
          *why ? why : NULL);
    if (e != NULL && strcmp(row->name, greeting_bridge) == 0)
      greeting = row->fun;
  }
  const R_CallMethodDef *end = table ? &table[rows] : NULL;
  check(
      end != NULL && end->name == NULL && end->fun == NULL && end->numArgs == 0,
      TITLE("the table ends with a zero row after its %d rows", rows), NULL);
  for (int i = 0; i < n_expected; ++i)
    check(expected[i].rows > 0,
          TITLE("the contract's %s has a row", expected[i].name),
          "no row in call_routine_table");
  const char *names[4096];
  int n = exported_names(dll, names, 4096);
  for (int i = 0; i < n; ++i) {
    if (strncmp(names[i], bridge_prefix, strlen(bridge_prefix)) != 0) continue;
    struct expected *e = expected_named(names[i]);
    check(e != NULL && e->rows > 0,
          TITLE("the exported bridge %s has a row", names[i]),
          e == NULL ? "not in the contract table either"
                    : "no row in call_routine_table");
  }
  return greeting;
}

/* ---- the package ------------------------------------------------------- */

static void package(const char *file) {
  HMODULE dll = LoadLibraryA(file);
  check(dll != NULL, TITLE("a Windows loader loads %s", file), NULL);
  if (dll == NULL) return;
  FARPROC init = must_find(dll, init_name, file);
  if (init == NULL) return;

  R->reg_len = 0;
  init_at_top((DL_FUNC)init, (DllInfo *)&package_info);
  check(strcmp(R->reg_log, "RD") == 0,
        "the init hook registers its routines, then turns dynamic lookup off",
        DETAIL(
            "calls were \"%s\" (R: R_registerRoutines, D: R_useDynamicSymbols)",
            R->reg_log));
  check(R->reg_dll == (DllInfo *)&package_info &&
            R->dyn_dll == (DllInfo *)&package_info,
        "both calls get R's handle for the DLL", NULL);
  check(R->reg_c == NULL && R->reg_fortran == NULL && R->reg_external == NULL,
        "no .C, .Fortran or .External routines", NULL);
  check(R->dyn_value == FALSE, "dynamic symbol lookup is off", NULL);
  check(R->protect_depth == 0 && R->console_bytes == 0,
        "the init hook leaves the stack as it was, and writes nothing", NULL);

  DL_FUNC routine = check_table(dll);
  if (routine != NULL) {
    must_find(dll, "_Z16rcpp_hello_worldv", file);
    greeting_calls(routine);
  } else {
    printf(
        "skipped: the calls of the greeting, which the table does not have\n");
  }

  long console = R->console_bytes;
  check(FreeLibrary(dll) && GetModuleHandleA(file) == NULL,
        "FreeLibrary unloads it", NULL);
  check(R->console_bytes == console, "its static destructors write nothing",
        NULL);
}

/* ---- the failure kinds, through the companion module ------------------- */

enum outcome {
  /* Must reach stop() as a condition with message, call and cppstack, without any resumed unwind. */
  CPP_CONDITION,
  /* Must reach stop() as a try-error string that carries its simpleError as an attribute. */
  TRY_ERROR,
  /* Must end in a jump marked as an interrupt, with no result. */
  INTERRUPT,
  /* The interrupt handler returns instead of jumping, so the routine itself must return R's NULL. */
  RESUMED_INTERRUPT,
  /* A jump already under way is held and then continued, which must happen once and with the same
     token. */
  RESUMED_ERROR
};

/* One row per kind: companion/host-kinds.h, the companion's own table of
 * kinds (failure_kinds in companion/R/kinds.R), as C. */
static const struct kind {
  /* The name labels the check; the routine is looked up in the companion's registered table. */
  const char *name, *routine;
  enum outcome outcome;
  const char *classes; /* the condition's class vector, joined */
  /* Compared exactly, both in the condition and, for a try-error, in the string and its inner
     condition. */
  const char *message;
} kinds[] = {
#include "host-kinds.h"
};

/* Empty when the outcome is the kind's; else what is off. */
static const char *outcome_fault(const struct kind *k, SEXP result) {
  SEXP c = R->condition;
  switch (k->outcome) {
    /* The interrupt kinds return from this switch, since they have no condition to inspect. The
       three error kinds go on to the shared checks below. */
    case RESUMED_INTERRUPT:
      if (result != R_NilValue) return "the routine did not return NULL";
      if (R->resumed != 1) return "Rf_onintr was not called once";
      return "";
    case INTERRUPT:
      if (result != NULL || R->jump != JUMP_INTERRUPT)
        return "no interrupt reached top level";
      return "";
    default:
      break;
  }
  if (result != NULL || R->jump != JUMP_ERROR)
    return "no error reached top level";
  /* The whole class vector is compared in order, so an extra, missing or moved class is a fault. */
  if (strcmp(joined(attr(c, "class")), k->classes) != 0)
    return DETAIL("class \"%s\"", joined(attr(c, "class")));
  SEXP message = field(c, "message");
  if (message == NULL || string_at(message, 0) == NULL ||
      strcmp(string_at(message, 0), k->message) != 0)
    return DETAIL("message \"%s\"", message ? string_at(message, 0) : "(none)");
  /* Compares pointers, so an equal call built elsewhere wouldn't pass. */
  if (field(c, "call") != R->caller)
    return "call is not the caller that sys.calls() reported";
  switch (k->outcome) {
    case CPP_CONDITION:
      /* Joining the names checks their number and order as well as their spelling. */
      if (strcmp(joined(attr(c, "names")), "message call cppstack") != 0)
        return "fields are not message, call, cppstack";
      if (field(c, "cppstack") != R_NilValue) return "cppstack is not NULL";
      if (R->stop_arg != c) return "stop() was not given the condition";
      if (R->continues != 0) return "R_ContinueUnwind was called";
      break;
    case TRY_ERROR: {
      SEXP s = R->stop_arg, inner = attr(s, "condition");
      if (string_at(s, 0) == NULL || strcmp(string_at(s, 0), k->message) != 0 ||
          strcmp(joined(attr(s, "class")), "try-error") != 0)
        return "stop() was not given the try-error";
      if (strcmp(joined(attr(inner, "class")), "simpleError error condition") !=
              0 ||
          strcmp(string_at(field(inner, "message"), 0), k->message) != 0)
        return "the try-error does not carry its simpleError";
      break;
    }
    case RESUMED_ERROR:
      /* Two NULL tokens would compare equal, so the NULL test is needed for the match to mean
         anything. */
      if (R->continues != 1 || R->continued_token == NULL ||
          R->continued_token != R->pending_token)
        return "the jump was not resumed once, with the token it was held in";
      break;
    default:
      break;
  }
  return "";
}

static void companion(const char *file) {
  HMODULE dll = LoadLibraryA(file);
  check(dll != NULL, TITLE("a Windows loader loads %s", file), NULL);
  if (dll == NULL) return;
  FARPROC init = must_find(dll, "R_init_bridgeFaults", file);
  if (init == NULL) return;
  R->reg_len = 0;
  memset(R->reg_log, 0, sizeof R->reg_log);
  init_at_top((DL_FUNC)init, (DllInfo *)&companion_info);
  DL_FUNC greeting = registered("faults_greeting");
  DL_FUNC exception_active = registered("faults_exception_active");
  if (greeting == NULL || exception_active == NULL) return;

  SEXP caller = Rf_lang1(Rf_install("host_caller"));
  greeting_fault(call_at_top(greeting, 0, NULL)); /* the token, made once */
  for (int round = 1; round <= 2; ++round) {
    for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; ++i) {
      const struct kind *k = &kinds[i];
      DL_FUNC routine = registered(k->routine);
      if (routine == NULL) continue;
      int preserved = R->preserved, precious = R->precious;
      long console = R->console_bytes;
      R->caller = caller;
      R->interrupt_resumes = k->outcome == RESUMED_INTERRUPT;
      SEXP result = call_at_top(routine, 0, NULL);
      R->interrupt_resumes = 0;
      const char *why = outcome_fault(k, result);
      char rng[RDOUBLE_LOG];
      strcpy(rng, R->rng_log);
      if (*why == '\0' && strcmp(rng, "EX") != 0)
        why = DETAIL("RNG log \"%s\"", rng);
      if (*why == '\0' && R->protect_depth != 0)
        why = DETAIL("protect depth %d", R->protect_depth);
      if (*why == '\0' &&
          (R->preserved != preserved || R->precious != precious))
        why = DETAIL("preserved %+d, precious %+d", R->preserved - preserved,
                     R->precious - precious);
      if (*why == '\0' && R->console_bytes != console)
        why = "wrote to the console";
      if (*why == '\0') {
        SEXP active = call_at_top(exception_active, 0, NULL);
        if (active == NULL || active->type != LGLSXP ||
            ((int *)active->data)[0] != 0)
          why = "a C++ exception is still active";
      }
      if (*why == '\0') {
        const char *g = greeting_fault(call_at_top(greeting, 0, NULL));
        if (*g) why = DETAIL("the next call: %s", g);
      }
      R->caller = R_NilValue;
      check(*why == '\0',
            TITLE("round %d, kind %s: outcome, RNG scope left, nothing active, "
                  "preservations balanced, next call fine",
                  round, k->name),
            *why ? why : NULL);
    }
  }
  check(FreeLibrary(dll) && GetModuleHandleA(file) == NULL,
        "FreeLibrary unloads the companion module", NULL);
}

int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr,
            "usage: host.exe PACKAGE.dll bridgeFaults.dll "
            "routines.txt result.dcf\n");
    return 2;
  }
  if (!read_routines(argv[3])) {
    fprintf(stderr, "host.exe: cannot read the routines of %s\n", argv[3]);
    return 2;
  }
  name_package(argv[1]);
  package(argv[1]);
  companion(argv[2]);
  printf("host: %d passed, %d failed\n", passed, failed);
  if (!write_result(argv[4])) {
    fprintf(stderr, "host.exe: cannot write %s\n", argv[4]);
    return 2;
  }
  return failed == 0 ? 0 : 1;
}
