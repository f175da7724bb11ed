#pragma once
// Guarded by name too: a precompiled copy may have been included first
// (BRIDGE_PCH, src/Makevars), from another path.
#ifndef BINDING_RCPP_H
#define BINDING_RCPP_H

// Rcpp, as every unit of the module must include it.
//
// Compiled without NDEBUG, as pkgload::load_all() and other debug builds
// compile, Rcpp's casts print a message and call abort() where they would
// throw Rcpp::not_compatible, so a string passed where a number is wanted
// would end the R session. The casts are header code, compiled into this
// module, so the module decides: NDEBUG is defined while Rcpp's headers are
// read, and put back as it was for the unit's own code, assert() included.
// A unit that read Rcpp's headers without NDEBUG would give the module a
// second definition of the same casts, one that aborts, and the linker keeps
// either; so such a unit does not compile.
#if defined(Rcpp_hpp) && !defined(NDEBUG)
#error \
    "Rcpp was included without NDEBUG; include this header (or routines/routines.h) before any Rcpp header"
#endif

// R 4.6 took entry points that were never API out of its headers, and Rcpp
// before 1.1.2 uses them: say so, rather than give Rcpp's own errors.
#include <Rcpp/config.h>
#include <Rversion.h>
// Rcpp's Modules, which this package registers nothing through, are left
// out unless asked for: they are more than half of what every unit parses
// (-DBINDING_RCPP_MODULES in PKG_CPPFLAGS brings them back).
#if !defined(BINDING_RCPP_MODULES) && !defined(RCPP_NO_MODULES)
#define RCPP_NO_MODULES
#endif

// The bridge's own names stay inside the module: each header's namespace
// sits between BINDING_HIDDEN_BEGIN and BINDING_HIDDEN_END. On ELF,
// a static local of an inline function of default visibility is a "unique"
// symbol, and glibc never unloads a library that has one: dyn.unload()
// would leave the module mapped, and loading the rebuilt module (load_all()
// after an edit, with an older pkgload such as Debian 11's 1.1.0) would
// find the old code and its old routine table again.
#if defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define BINDING_HIDDEN_BEGIN _Pragma("GCC visibility push(hidden)")
#define BINDING_HIDDEN_END _Pragma("GCC visibility pop")
#else
#define BINDING_HIDDEN_BEGIN
#define BINDING_HIDDEN_END
#endif

#if R_VERSION >= R_Version(4, 6, 0) && RCPP_VERSION < Rcpp_Version(1, 1, 2)
#error "R 4.6 needs Rcpp 1.1.2 or later: install.packages(\"Rcpp\")"
#elif defined(NDEBUG)
#include <Rcpp.h>
#else
#define NDEBUG
#include <Rcpp.h>
#undef NDEBUG
#include <cassert>
#endif
#endif
