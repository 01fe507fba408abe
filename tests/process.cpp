#include "tests/process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace matcalc_test {
namespace {

struct TempFile {
  std::string path;
  TempFile() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr ? dir : "/tmp") + "/matcalc-test-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    path = pattern;
  }
  ~TempFile() { ::unlink(path.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

const char* matcalc_binary() { return MATCALC_BINARY; }

ProcessResult run_process(const std::string& binary, const std::string& input, const ProcessOptions& options) {
  TempFile in, out, err;
  {
    std::ofstream f(in.path, std::ios::binary);
    f.write(input.data(), static_cast<std::streamsize>(input.size()));
    if (!f) throw std::runtime_error("cannot write test input");
  }
  const std::string& out_path = options.stdout_path.empty() ? out.path : options.stdout_path;
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int fd_in = ::open(in.path.c_str(), O_RDONLY);
    const int fd_out = ::open(out_path.c_str(), O_WRONLY | O_TRUNC);
    const int fd_err = ::open(err.path.c_str(), O_WRONLY | O_TRUNC);
    if (fd_in < 0 || fd_out < 0 || fd_err < 0) ::_exit(126);
    ::dup2(fd_in, 0);
    ::dup2(fd_out, 1);
    ::dup2(fd_err, 2);
    if (options.address_space != 0) {
      const rlimit limit{options.address_space, options.address_space};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    }
    ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
  }
  ProcessResult r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (options.stdout_path.empty()) r.out = slurp(out.path);
  r.err = slurp(err.path);
  return r;
}

}  // namespace matcalc_test
