// The result codes of matcalc's routines.
//
// Every routine that can fail returns 0 or a small count on success and one
// of these codes otherwise (the operator scan also returns an operator's
// character code), and its caller tests the result at once.
#pragma once

namespace matcalc {

inline constexpr int FAILED = -1;  // bad input or a refused resource; the routine owns nothing
inline constexpr int OP_END = -2;  // end of input where an operator could stand
inline constexpr int OP_NONE = 0;  // no operator before the first term

}  // namespace matcalc
