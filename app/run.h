// The whole program as a function of its three streams.
#pragma once

#include "app/output_stream.h"
#include "matrix/input_stream.h"

namespace matcalc {

// Exit statuses.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_WRITE_FAILED = 1;  // the result could not be written
inline constexpr int EXIT_BAD_INPUT = 100;

// The one diagnostic the program ever writes.
inline constexpr char ERROR_LINE[] = "Error: Chybny vstup!\n";

// Evaluates the expression on in. On success prints the result on out and
// returns EXIT_OK, or EXIT_WRITE_FAILED if a write to out failed. On bad
// input writes ERROR_LINE on err, nothing on out, and returns EXIT_BAD_INPUT.
// Both output streams are flushed before returning.
int run_matcalc(InputStream& in, OutputStream& out, OutputStream& err) noexcept;

}  // namespace matcalc
