// The instruction-set path a counting program (multiply_once, read_once,
// write_once) is asked for on its command line.
#pragma once

#include <cstdio>
#include <span>
#include <string_view>

#include "base/isa.h"

// Sets path to the one of paths named name and returns true when this
// processor runs it; otherwise says so on stderr and returns false.
inline bool path_from_arg(std::span<const matcalc::Isa> paths, std::string_view name, matcalc::Isa& path) {
  for (const matcalc::Isa p : paths) {
    if (name == matcalc::isa_name(p) && matcalc::isa_supported(p)) {
      path = p;
      return true;
    }
  }
  std::fprintf(stderr, "path %.*s not available here\n", static_cast<int>(name.size()), name.data());
  return false;
}
