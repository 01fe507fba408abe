/*
 * Runs the calculator on given bytes and captures its status, output and error text as strings,
 * for tests to compare. Input comes from memory, a scratch file or a pipe fed one byte at a time,
 * so the same bytes can reach the reader in different pieces. A Feed owns the descriptor and
 * writer thread behind its stream and must outlive the run. The remaining helpers print bytes
 * readably and read from the environment which instruction sets a run requires.
 */
#include "tests/harness.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "app/run.h"
#include "base/platform.h"
#include "tests/system.h"

namespace matcalc_test {
namespace {

void escape(std::string_view bytes, std::string& r) {
  static constexpr char HEX[] = "0123456789abcdef";
  for (const char ch : bytes) {
    // Without the cast, a byte such as 0xff could be negative where char is signed, and c >> 4
    // would index before HEX.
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
  // On failure the status keeps the value RunResult starts with.
  if (open_memory_streams(s, input, r) != 0) return r;
  r.status = matcalc::run_matcalc(s.in, s.out, s.err);
  return r;
}

const char* source_name(Source s) {
  switch (s) {
    case Source::Memory: return "memory";
    case Source::File: return "file";
    case Source::TricklePipe: return "trickle pipe";
  }
  return "?";
}

Feed::Feed(Source source, std::string_view bytes, std::size_t block) {
  if (source == Source::Memory) {
    if (matcalc::open_memory_stream(in_, bytes) != 0) throw std::runtime_error("open_memory_stream");
    return;
  }
  if (source == Source::File) {
    fd_ = open_scratch_file();
    if (fd_ < 0) throw std::runtime_error("scratch file");
    // A write may take only part of the bytes, so the loop drops what was taken and goes on. Empty
    // input writes nothing.
    for (std::string_view left = bytes; !left.empty();) {
      const std::ptrdiff_t n = matcalc::write_some(fd_, left.data(), left.size());
      if (n <= 0) {
        close_fd(fd_);
        throw std::runtime_error("write");
      }
      left.remove_prefix(static_cast<std::size_t>(n));
    }
    // Writing left the offset at the end, where a read would find no data.
    if (!rewind_fd(fd_)) {
      close_fd(fd_);
      throw std::runtime_error("rewind");
    }
  } else {
    int fds[2];
    if (!open_pipe(fds)) throw std::runtime_error("pipe");
    fd_ = fds[0];
    // A pipe holds a limited amount, so writing here with no reader yet could block forever. The
    // thread has its own copy because the caller's bytes may be gone before it ends.
    writer_ = std::thread([w = fds[1], copy = std::string(bytes)] {
      for (const char c : copy) {
        if (matcalc::write_some(w, &c, 1) != 1) break;
      }
      // Closing the write end is what gives the reader its end of input.
      close_fd(w);
    });
  }
  if (matcalc::open_fd_stream(in_, fd_, block) != 0) throw std::runtime_error("open_fd_stream");
}

Feed::~Feed() {
  if (writer_.joinable()) {
    char sink[4096];
    // A run may stop before reading everything. Draining the pipe first lets a writer blocked on a
    // full pipe finish, so that the join returns.
    while (matcalc::read_some(fd_, sink, sizeof sink) > 0) {
    }
    writer_.join();
  }
  if (fd_ >= 0) close_fd(fd_);
}

RunResult run_from_source(Source source, std::string_view input, std::size_t block) {
  RunResult r;
  Feed feed(source, input, block);
  matcalc::OutputStream out;
  matcalc::OutputStream err;
  if (matcalc::open_string_output(out, r.out) != 0 || matcalc::open_string_output(err, r.err) != 0) return r;
  r.status = matcalc::run_matcalc(feed.in(), out, err);
  return r;
}

std::string show(std::string_view bytes, std::size_t limit) {
  std::string r(1, '"');
  if (bytes.size() <= limit) {
    escape(bytes, r);
  } else {
    escape(bytes.substr(0, limit / 2), r);
    r += "\" ... (";
    // An odd limit rounds down: with limit 5 and 12 bytes, 2 are shown at each end and 8 are left
    // out.
    r += std::to_string(bytes.size() - limit / 2 * 2);
    r += " bytes left out) ... \"";
    escape(bytes.substr(bytes.size() - limit / 2), r);
  }
  r += '"';
  return r;
}

std::vector<std::string> required_isa_names() {
  std::vector<std::string> names;
  const char* const list = std::getenv("MATCALC_REQUIRE_ISA");
  if (list == nullptr) return names;
  for (std::string_view rest = list; !rest.empty();) {
    const std::size_t comma = rest.find(',');
    // Empty names are skipped: "a,,b," gives a and b. With no comma left, substr takes the whole
    // rest.
    if (comma != 0) names.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return names;
}

bool isa_required(matcalc::Isa isa) {
  const std::vector<std::string> names = required_isa_names();
  return std::find(names.begin(), names.end(), matcalc::isa_name(isa)) != names.end();
}

}  // namespace matcalc_test
