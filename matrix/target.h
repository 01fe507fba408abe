// Compiling a stretch of a source file for an instruction set beyond the
// build's baseline: every function defined between MATCALC_TARGET_BEGIN("...")
// and MATCALC_TARGET_END gets that target attribute (GCC's target pragma;
// clang's equivalent, since clang ignores GCC's). Only code entered after the
// CPU has been asked may stand between them, and nothing from another header
// may be first included there: an inline function of a standard header
// compiled for the wider target could replace the baseline copy at link time.
#pragma once

#define MATCALC_PRAGMA(text) _Pragma(#text)

#if defined(__clang__)
#define MATCALC_TARGET_BEGIN(isa) \
  MATCALC_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define MATCALC_TARGET_END MATCALC_PRAGMA(clang attribute pop)
#else
#define MATCALC_TARGET_BEGIN(isa) MATCALC_PRAGMA(GCC push_options) MATCALC_PRAGMA(GCC target(isa))
#define MATCALC_TARGET_END MATCALC_PRAGMA(GCC pop_options)
#endif
