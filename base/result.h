// The result codes of matcalc's routines.
//
// Every routine that can fail returns 0 or a small count on success and
// FAILED otherwise (alone, or as the status beside what it found), and its
// caller tests the result at once.
#pragma once

namespace matcalc {

inline constexpr int FAILED = -1;  // bad input or a refused resource; the routine owns nothing

}  // namespace matcalc
