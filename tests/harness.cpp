#include "tests/harness.h"

#include "app/run.h"

namespace matcalc_test {
namespace {

void escape(std::string_view bytes, std::string& r) {
  static constexpr char HEX[] = "0123456789abcdef";
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n': r += "\\n"; break;
      case '\r': r += "\\r"; break;
      case '\t': r += "\\t"; break;
      case '\v': r += "\\v"; break;
      case '\f': r += "\\f"; break;
      case '\\': r += "\\\\"; break;
      case '"': r += "\\\""; break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          r += ch;
        } else {
          r += "\\x";
          r += HEX[c >> 4];
          r += HEX[c & 15];
        }
    }
  }
}

}  // namespace

int open_memory_streams(MemoryStreams& s, std::string_view input, RunResult& result) {
  if (matcalc::open_memory_stream(s.in, input) != 0 || matcalc::open_string_output(s.out, result.out) != 0 ||
      matcalc::open_string_output(s.err, result.err) != 0) {
    return 1;
  }
  return 0;
}

RunResult run_in_memory(std::string_view input) {
  RunResult r;
  MemoryStreams s;
  if (open_memory_streams(s, input, r) != 0) return r;
  r.status = matcalc::run_matcalc(s.in, s.out, s.err);
  return r;
}

std::string show(std::string_view bytes, std::size_t limit) {
  std::string r(1, '"');
  if (bytes.size() <= limit) {
    escape(bytes, r);
  } else {
    escape(bytes.substr(0, limit / 2), r);
    r += "\" ... (";
    r += std::to_string(bytes.size() - limit / 2 * 2);
    r += " bytes left out) ... \"";
    escape(bytes.substr(bytes.size() - limit / 2), r);
  }
  r += '"';
  return r;
}

}  // namespace matcalc_test
