#pragma once

#include <csetjmp>

#include "rcpp.h"

BINDING_HIDDEN_BEGIN
namespace binding {
namespace bridge {

// The continuation tokens for R_UnwindProtect.
//
// While R unwinds through an R_UnwindProtect, the jump it is on (where it
// goes and what it carries) sits in that call's token until the cleanup has
// run and R_ContinueUnwind() takes it up again. A guarded call's cleanup runs
// R code (a parameter's or result's destructor may call R, and leaving the
// RNG scope writes .Random.seed, which may be an active binding), and that
// code may make another guarded call; were that call to use the same token,
// it would overwrite the jump in flight. So the tokens come one per level of
// such cleanups: a guarded call uses the token of the level it is made at,
// and its cleanup runs each piece of R code (the destructors included) a
// level down, under a token of its own, which also drops a jump out of that
// code and puts the level back.
// Calls nested inside a routine share their level's token: their jumps pass
// through the outer call's R_UnwindProtect, which takes them up again into
// the same token before anything else can run.
//
// The tokens are made on a call's way in, before anything is held, and kept
// for the life of the process: one for the level of the call and one for its
// cleanup. Plain statics, not guarded ones, because R may jump out of making
// them, which would leave a guard taken for good; a failed attempt is
// retried on the next call.
struct unwind_levels {
  static constexpr int most = 32;
  int level;
  SEXP tokens[most + 1];
};

inline unwind_levels& levels() {
  static unwind_levels levels = {0, {}};
  return levels;
}

inline SEXP token_at(int level) {
  SEXP& token = levels().tokens[level];
  if (token == NULL) {
    SEXP cont = R_MakeUnwindCont();
    R_PreserveObject(cont);
    token = cont;
  }
  return token;
}

// The level a guarded call made now runs at; its token and its cleanup's are
// made. May raise an R error, before the call holds anything.
inline int enter_level() {
  int level = levels().level;
  if (level >= unwind_levels::most)
    Rf_error("guarded calls nested %d deep in cleanups", level);
  token_at(level + 1);
  token_at(level);
  return level;
}

struct top_level_code {
  void (*run)(void*);
  void* data;
  std::jmp_buf back;
};

// Cleanup code runs in a top-level context of its own, where none of the
// caller's handlers or restarts can be seen: a condition it signals reaches
// none of them, where its own failure is on its way (R has written that
// failure's condition into the handler's record already). A warning waits
// for top level, as any unhandled warning does; a message is printed; an
// error not caught inside ends the context, printed as R prints an error at
// top level; any other jump out of the code ends there too.
inline void run_at_top_level(void* data) {
  top_level_code& code = *static_cast<top_level_code*>(data);
  code.run(code.data);
}
inline SEXP enter_top_level(void* data) {
  R_ToplevelExec(run_at_top_level, data);
  return R_NilValue;
}

// R_UnwindProtect's cleanup for a jump out of cleanup code: back into
// run_dropping_jumps(), past R_UnwindProtect, which would go on with it.
inline void jump_back(void* data, Rboolean jump) {
  if (jump) std::longjmp(static_cast<top_level_code*>(data)->back, 1);
}

// Runs run(data), R code that the cleanup of a call made at `level` runs once
// the call is failing, one level down, at top level (above). A jump out of
// it is dropped whole, so that the call's own failure is what goes on; one
// that gets past the top-level context (R's protect stack full as it is
// entered) is dropped by the R_UnwindProtect around it: R has put back what
// it keeps per context by the time it reaches R_UnwindProtect, and the
// token of the level below holds nothing anyone will take up. run() throws
// nothing.
inline void run_dropping_jumps(int level, void (*run)(void*),
                               void* data) noexcept {
  top_level_code code;
  code.run = run;
  code.data = data;
  levels().level = level + 1;
  // Nothing with a destructor lives in this frame, which longjmp re-enters.
  if (setjmp(code.back) == 0)
    R_UnwindProtect(enter_top_level, &code, jump_back, &code,
                    levels().tokens[level + 1]);
  levels().level = level;
}

}  // namespace bridge
}  // namespace binding
BINDING_HIDDEN_END
