// Small helpers shared by the in-process tests and the fuzz target: running
// the program's entry over bytes in memory or from a chosen source, input
// streams over bytes from a chosen source, showing bytes in failure
// messages, telling a sanitizer build, and which instruction sets a run
// must not skip. Nothing here uses GoogleTest, so the fuzz target links it too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/output_stream.h"
#include "base/isa.h"
#include "matrix/input_stream.h"

namespace matcalc_test {

// The status of a run whose streams could not be set up.
inline constexpr int NOT_RUN = -1;

// What one run of run_matcalc wrote and returned.
struct RunResult {
  int status = NOT_RUN;  // run_matcalc's result, or NOT_RUN
  std::string out;       // every byte written on the output stream
  std::string err;       // every byte written on the error stream
};

// The three streams of an in-memory run, set up apart from the run for a
// caller that must act between the two (arm a fault injector, say).
struct MemoryStreams {
  matcalc::InputStream in;
  matcalc::OutputStream out;
  matcalc::OutputStream err;
};

// Sets up s to read input and to append to result.out and result.err, which
// must outlive s; result is not otherwise touched (room reserved in its
// strings stays). input must outlive s too. Returns 0, or nonzero when a
// stream cannot be set up.
int open_memory_streams(MemoryStreams& s, std::string_view input, RunResult& result);

// run_matcalc over input held in memory, both outputs gathered in strings, as
// the program runs over its standard streams. status is NOT_RUN when the
// streams cannot be set up.
RunResult run_in_memory(std::string_view input);

// Where a stream's bytes come from.
enum class Source { Memory, File, TricklePipe };

inline constexpr Source ALL_SOURCES[] = {Source::Memory, Source::File, Source::TricklePipe};

const char* source_name(Source s);

// The input block for tests of block boundaries: an input of a few hundred
// bytes spans several blocks, and a block still holds many integers for the
// vector readers to take before they reach its end.
inline constexpr std::size_t SMALL_BLOCK = 256;

// An InputStream over bytes from a chosen source. A file is a scratch file
// (gone once closed, tests/system.h) read through its descriptor in blocks
// of `block` bytes (the stream's buffer size, matcalc::INPUT_BLOCK unless a
// test asks for less), so each read fills the buffer and the first block
// boundary is exactly at `block`; a pipe is fed by a thread that writes one
// byte per write, so the reader's refills land mid-token. Memory holds the bytes in one buffer
// whatever the block. On destruction the pipe is drained first, so the
// writer never blocks. Throws std::runtime_error when the source cannot be
// set up.
class Feed {
 public:
  Feed(Source source, std::string_view bytes, std::size_t block = matcalc::INPUT_BLOCK);
  ~Feed();
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  matcalc::InputStream& in() { return in_; }

 private:
  matcalc::InputStream in_;
  int fd_ = -1;
  std::thread writer_;
};

// run_matcalc over input from source, read in blocks of `block` bytes, both
// outputs gathered in strings. status is NOT_RUN when the output streams
// cannot be set up; throws std::runtime_error as Feed does.
RunResult run_from_source(Source source, std::string_view input, std::size_t block = matcalc::INPUT_BLOCK);

// The bytes between double quotes, printable: C escapes for newline, CR,
// tab, VT, FF, backslash and quote, \xHH for any other byte outside ASCII
// 0x20-0x7e. Past limit bytes only the first and last limit / 2 are shown,
// with the count left out between them.
std::string show(std::string_view bytes, std::size_t limit = 800);

// True when the environment variable MATCALC_REQUIRE_ISA names isa: it holds
// names of base/isa.h (isa_name) separated by commas, "avx512" say, and is
// set where those paths must run, as in the AVX-512 lane of the CI. A test
// that would skip a path this processor lacks fails instead when the path
// is required, so a lane cannot pass without running it.
bool isa_required(matcalc::Isa isa);

// The names MATCALC_REQUIRE_ISA lists, in its order; none when it is unset.
std::vector<std::string> required_isa_names();

// True when this build runs under AddressSanitizer and UBSan (MATCALC_SANITIZE
// on): such a build cannot live with an address-space limit and runs slower.
constexpr bool sanitized_build() {
#ifdef MATCALC_SANITIZED
  return true;
#else
  return false;
#endif
}

// True in a cross build, whose tests and the program they start run under
// an emulator (qemu-user): some twenty times slower, and with an address
// space that only resembles a native one. False under Wine, which runs the
// code on this processor.
constexpr bool emulated_build() {
#ifdef MATCALC_EMULATED
  return true;
#else
  return false;
#endif
}

// True in the cross builds where the tests set no address-space limit on
// the program, since qemu-user (7.2, Debian 12's) cannot give it a smaller
// address space (its -R) there: qemu-arm maps a page at 0xffff0000 into
// every 32-bit Arm program, outside that space, and stops on an assertion;
// qemu-ppc64le loads the program above 256 MiB, which it then refuses; and
// qemu-riscv64 lets a program read past it (68 MB within 64 MiB).
constexpr bool address_space_unlimited() {
#if defined(MATCALC_EMULATED) && (defined(__arm__) || defined(__powerpc64__) || defined(__riscv))
  return true;
#else
  return false;
#endif
}

}  // namespace matcalc_test
