// What the process runners of tests/process.h share, one file per system
// (tests/process_posix.cpp, tests/process_windows.cpp, chosen by
// tests/CMakeLists.txt): a scratch file by its path, and a file's bytes.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/system.h"

namespace matcalc_test {

// A new scratch file, removed when this goes.
struct TempFile {
  std::string path;
  TempFile() : path(new_scratch_path()) {
    if (path.empty()) throw std::runtime_error("no scratch file");
  }
  ~TempFile() { std::remove(path.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
};

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace matcalc_test
