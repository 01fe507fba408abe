// Running the program as a child on a POSIX system (tests/process.h; built
// by tests/CMakeLists.txt everywhere but on Windows): fork and exec, under
// the build's emulator in a cross build, with setrlimit for a memory limit.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/emulator.h"
#include "tests/process.h"
#include "tests/scratch_file.h"
#include "tests/system.h"

namespace matcalc_test {
namespace {

// True when this test runs under valgrind, which preloads its own library
// into the programs it runs.
bool under_valgrind() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::string_view(preload).find("vgpreload") != std::string_view::npos;
}

}  // namespace

std::string matcalc_binary() { return MATCALC_BINARY; }

bool under_wine() { return false; }

ProcessResult run_process(const std::string& binary, const std::string& input, const ProcessOptions& options) {
  TempFile in, out, err;
  {
    std::ofstream f(in.path, std::ios::binary);
    f.write(input.data(), static_cast<std::streamsize>(input.size()));
    if (!f) throw std::runtime_error("cannot write test input");
  }
  const std::string out_path = options.stdout_fails          ? std::string("/dev/full")
                               : options.stdout_path.empty() ? out.path
                                                             : options.stdout_path;
  // Built before the fork: the child only calls async-signal-safe functions.
  // In a cross build the binary runs under the emulator.
  // In a cross build the binary runs under the emulator, qemu-user, on which
  // an address-space limit would fall on the emulator itself. The limit
  // becomes its -R instead, the size of the address space it gives the
  // program, which also holds what a native limit does not count: the 4 MiB
  // below the executable and the stack, which qemu maps whole (8 MiB, fixed
  // with -s whatever the caller's stack limit).
  std::vector<std::string> words;
  for (const char* const* w = MATCALC_EMULATOR_WORDS; *w != nullptr; ++w) words.emplace_back(*w);
  const bool emulated = !words.empty();
  if (emulated && options.address_space != 0 && !address_space_unlimited()) {
    constexpr uint64_t STACK = uint64_t{8} << 20;
    constexpr uint64_t UNMAPPED = (uint64_t{4} << 20) + STACK;
    words.insert(words.begin() + 1,
                 {"-s", std::to_string(STACK), "-R", std::to_string(options.address_space + UNMAPPED)});
  }
  // Under valgrind the child is valgrind's until its exec, and valgrind, whose
  // own mappings already pass the limit, may need more room for the exec
  // itself: prlimit(1), run natively in between, sets the limit instead.
  const bool limit_by_prlimit = options.address_space != 0 && !emulated && under_valgrind();
  if (limit_by_prlimit) {
    words = {"/usr/bin/prlimit", "--as=" + std::to_string(options.address_space), "--"};
  }
  words.push_back(binary);
  words.insert(words.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  if (options.stdout_pipe && !open_pipe(pipe_fds)) throw std::runtime_error("pipe failed");
  int in_fds[2] = {-1, -1};
  if (options.stdin_pipe && !open_pipe(in_fds)) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    const int fd_in = options.stdin_pipe ? in_fds[0] : ::open(in.path.c_str(), O_RDONLY);
    const int fd_out = options.stdout_pipe ? pipe_fds[1] : ::open(out_path.c_str(), O_WRONLY | O_TRUNC);
    const int fd_err = ::open(err.path.c_str(), O_WRONLY | O_TRUNC);
    if (fd_in < 0 || fd_out < 0 || fd_err < 0) ::_exit(126);
    ::dup2(fd_in, 0);
    ::dup2(fd_out, 1);
    ::dup2(fd_err, 2);
    if (options.address_space != 0 && !emulated && !limit_by_prlimit) {
      const rlimit limit{static_cast<rlim_t>(options.address_space), static_cast<rlim_t>(options.address_space)};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ProcessResult r;
  if (options.stdin_pipe) {
    ::close(in_fds[0]);
    // A child that stops reading early must not kill the test with SIGPIPE.
    struct sigaction ignore {
    }, saved{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &saved);
    std::size_t put = 0;
    while (put < input.size()) {
      const ssize_t n = ::write(in_fds[1], input.data() + put, input.size() - put);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the child stopped reading
      put += static_cast<std::size_t>(n);
    }
    ::close(in_fds[1]);
    ::sigaction(SIGPIPE, &saved, nullptr);
  }
  if (options.stdout_pipe) {
    ::close(pipe_fds[1]);
    r.out.resize(options.pipe_read_bytes);
    std::size_t got = 0;
    while (got < r.out.size()) {
      const ssize_t n = ::read(pipe_fds[0], r.out.data() + got, r.out.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    r.out.resize(got);
    ::close(pipe_fds[0]);
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
  }
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (options.stdout_path.empty() && !options.stdout_pipe && !options.stdout_fails) r.out = slurp(out.path);
  r.err = slurp(err.path);
  return r;
}

bool start_piped(const std::string& binary, PipedChild& c) {
  int in_fds[2];
  int out_fds[2];
  if (!open_pipe(in_fds)) return false;
  if (!open_pipe(out_fds)) {
    close_fd(in_fds[0]);
    close_fd(in_fds[1]);
    return false;
  }
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::dup2(in_fds[0], 0);
    ::dup2(out_fds[1], 1);
    ::signal(SIGPIPE, SIG_DFL);
    ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  close_fd(in_fds[0]);
  close_fd(out_fds[1]);
  c.to_child = in_fds[1];
  c.from_child = out_fds[0];
  c.id = pid;
  return true;
}

ChildEnd finish_piped(PipedChild& c) {
  if (c.to_child >= 0) close_fd(c.to_child);
  if (c.from_child >= 0) close_fd(c.from_child);
  c.to_child = c.from_child = -1;
  ChildEnd end;
  int wstatus = 0;
  rusage usage{};
  while (::wait4(static_cast<pid_t>(c.id), &wstatus, 0, &usage) < 0 && errno == EINTR) {
  }
  end.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  end.peak_memory = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
  c.id = -1;
  return end;
}

}  // namespace matcalc_test
