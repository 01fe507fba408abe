// Compiling a stretch of a source file for an instruction set beyond the
// build's baseline: every function defined between MATCALC_TARGET_BEGIN(...)
// and MATCALC_TARGET_END gets that target attribute (GCC's target pragma;
// clang's equivalent, since clang ignores GCC's). Only code entered after the
// CPU has been asked may stand between them, and nothing from another header
// may be first included there: an inline function of a standard header
// compiled for the wider target could replace the baseline copy at link time.
//
// MATCALC_TARGET_AVX2, MATCALC_TARGET_AVX512 and MATCALC_TARGET_AVX512VBMI
// are the attributes of the
// sets of base/isa.h, made from the same feature lists that isa_supported
// asks the processor for.
#pragma once

#include "base/isa.h"

#define MATCALC_PRAGMA(text) _Pragma(#text)

#if defined(__clang__)
#define MATCALC_TARGET_BEGIN(isa) \
  MATCALC_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define MATCALC_TARGET_END MATCALC_PRAGMA(clang attribute pop)
#else
#define MATCALC_TARGET_BEGIN(isa) MATCALC_PRAGMA(GCC push_options) MATCALC_PRAGMA(GCC target(isa))
#define MATCALC_TARGET_END MATCALC_PRAGMA(GCC pop_options)
#endif

// "sse2,avx2,bmi,...": adjacent literals, which the attribute joins.
#define MATCALC_TARGET_FEATURE(feature) "," #feature
#define MATCALC_TARGET_AVX2 "sse2" MATCALC_AVX2_FEATURES(MATCALC_TARGET_FEATURE)
#define MATCALC_TARGET_AVX512 "sse2" MATCALC_AVX512_FEATURES(MATCALC_TARGET_FEATURE)
#define MATCALC_TARGET_AVX512VBMI "sse2" MATCALC_AVX512VBMI_FEATURES(MATCALC_TARGET_FEATURE)
