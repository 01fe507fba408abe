// Running the program as a child on Windows (tests/process.h; built there
// by tests/CMakeLists.txt): CreateProcess with inherited handles, and a job
// object for a memory limit.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

// After windows.h, which it needs.
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/process.h"
#include "tests/scratch_file.h"
#include "tests/system.h"

namespace matcalc_test {
namespace {

// CreateProcess with the handles of startup inherited. Under Wine, with many
// tests starting programs at once, a start now and then fails for no reason
// of the program's; it is tried a few times before the test gives up.
bool create_process(std::string& line, DWORD flags, STARTUPINFOA& startup, PROCESS_INFORMATION& child) {
  for (int attempt = 1;; ++attempt) {
    if (::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup, &child)) {
      return true;
    }
    if (attempt == 5) return false;
    ::Sleep(static_cast<DWORD>(50 * attempt));
  }
}

// One argument as the child's C runtime splits its command line back: in
// double quotes, a quote escaped by a backslash, and backslashes doubled
// where a quote follows them.
void append_quoted(std::string& line, const std::string& arg) {
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, '\\');
  line += '"';
}

// A handle the child inherits, a copy of h; h itself is not inherited.
HANDLE inheritable(HANDLE h, DWORD options = DUPLICATE_SAME_ACCESS) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE, options)) {
    throw std::runtime_error("DuplicateHandle failed");
  }
  return copy;
}

// h made inheritable in place: h is closed (even on failure), so that this
// side holds no end of the child's pipe, which would keep the pipe open.
HANDLE moved_to_child(HANDLE h) { return inheritable(h, DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE); }

HANDLE open_file(const std::string& path, DWORD access, DWORD disposition) {
  HANDLE h = ::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  return h;
}

// Handles closed when the run ends, however it ends.
struct Handles {
  std::vector<HANDLE> list;
  HANDLE keep(HANDLE h) {
    list.push_back(h);
    return h;
  }
  ~Handles() {
    for (HANDLE h : list) {
      if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
  }
};

void close_now(Handles& handles, HANDLE& h) {
  for (HANDLE& kept : handles.list) {
    if (kept == h) kept = nullptr;
  }
  ::CloseHandle(h);
  h = nullptr;
}

}  // namespace

// The program beside the tests' folder in the build tree: Wine, which runs
// the tests, knows no path of the machine that built them.
std::string matcalc_binary() {
  char self[MAX_PATH + 1] = {};
  const DWORD n = ::GetModuleFileNameA(nullptr, self, sizeof self);
  std::string dir(self, n);
  dir.erase(dir.find_last_of("\\/") + 1);
  std::string path = dir + MATCALC_BINARY_FROM_TESTS;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

bool under_wine() {
  HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

ProcessResult run_process(const std::string& binary, const std::string& input, const ProcessOptions& options) {
  TempFile in, out, err;
  {
    std::ofstream f(in.path, std::ios::binary);
    f.write(input.data(), static_cast<std::streamsize>(input.size()));
    if (!f) throw std::runtime_error("cannot write test input");
  }
  std::string line;
  append_quoted(line, binary);
  for (const std::string& a : options.args) {
    line += ' ';
    append_quoted(line, a);
  }
  Handles handles;
  HANDLE out_read = nullptr;
  HANDLE in_write = nullptr;
  HANDLE child_in = nullptr;
  HANDLE child_out = nullptr;
  if (options.stdin_pipe) {
    HANDLE r = nullptr;
    if (!::CreatePipe(&r, &in_write, nullptr, 1 << 16)) throw std::runtime_error("CreatePipe failed");
    handles.keep(in_write);
    child_in = handles.keep(moved_to_child(r));
  } else {
    child_in = handles.keep(moved_to_child(open_file(in.path, GENERIC_READ, OPEN_EXISTING)));
  }
  if (options.stdout_pipe) {
    HANDLE w = nullptr;
    if (!::CreatePipe(&out_read, &w, nullptr, 1 << 16)) throw std::runtime_error("CreatePipe failed");
    handles.keep(out_read);
    child_out = handles.keep(moved_to_child(w));
  } else if (options.stdout_fails) {
    child_out = handles.keep(moved_to_child(open_file(out.path, GENERIC_READ, OPEN_EXISTING)));
  } else {
    const std::string& path = options.stdout_path.empty() ? out.path : options.stdout_path;
    child_out = handles.keep(moved_to_child(open_file(path, GENERIC_WRITE, CREATE_ALWAYS)));
  }
  HANDLE child_err = handles.keep(moved_to_child(open_file(err.path, GENERIC_WRITE, CREATE_ALWAYS)));

  HANDLE job = nullptr;
  if (options.address_space != 0) {
    job = handles.keep(::CreateJobObjectA(nullptr, nullptr));
    if (job == nullptr) throw std::runtime_error("CreateJobObject failed");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit{};
    limit.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    limit.ProcessMemoryLimit = static_cast<SIZE_T>(options.address_space);
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limit, sizeof limit)) {
      throw std::runtime_error("SetInformationJobObject failed");
    }
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_in;
  startup.hStdOutput = child_out;
  startup.hStdError = child_err;
  PROCESS_INFORMATION child{};
  // Only the three copies made above are inheritable: a child of another
  // test's run cannot hold this run's pipes open.
  if (!create_process(line, CREATE_SUSPENDED | CREATE_NO_WINDOW, startup, child)) {
    throw std::runtime_error("CreateProcess failed for " + binary + ": error " + std::to_string(::GetLastError()));
  }
  handles.keep(child.hProcess);
  handles.keep(child.hThread);
  if (job != nullptr && !::AssignProcessToJobObject(job, child.hProcess)) {
    ::TerminateProcess(child.hProcess, 126);
    throw std::runtime_error("AssignProcessToJobObject failed");
  }
  ::ResumeThread(child.hThread);
  // The child's ends belong to it now.
  close_now(handles, child_in);
  close_now(handles, child_out);
  close_now(handles, child_err);

  ProcessResult r;
  if (options.stdin_pipe) {
    std::size_t put = 0;
    while (put < input.size()) {
      const std::size_t n = std::min<std::size_t>(input.size() - put, 1 << 20);
      DWORD done = 0;
      if (!::WriteFile(in_write, input.data() + put, static_cast<DWORD>(n), &done, nullptr) || done == 0) break;
      put += done;
    }
    close_now(handles, in_write);
  }
  if (options.stdout_pipe) {
    r.out.resize(options.pipe_read_bytes);
    std::size_t got = 0;
    while (got < r.out.size()) {
      const std::size_t n = std::min<std::size_t>(r.out.size() - got, 1 << 20);
      DWORD done = 0;
      if (!::ReadFile(out_read, r.out.data() + got, static_cast<DWORD>(n), &done, nullptr) || done == 0) break;
      got += done;
    }
    r.out.resize(got);
    close_now(handles, out_read);
  }
  ::WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(child.hProcess, &code);
  r.status = static_cast<int>(code);
  if (options.stdout_path.empty() && !options.stdout_pipe && !options.stdout_fails) r.out = slurp(out.path);
  r.err = slurp(err.path);
  return r;
}

bool start_piped(const std::string& binary, PipedChild& c) {
  std::string line;
  append_quoted(line, binary);
  Handles handles;
  HANDLE in_read = nullptr;
  HANDLE in_write = nullptr;
  HANDLE out_read = nullptr;
  HANDLE out_write = nullptr;
  if (!::CreatePipe(&in_read, &in_write, nullptr, 1 << 20)) return false;
  handles.keep(in_write);
  if (!::CreatePipe(&out_read, &out_write, nullptr, 1 << 20)) {
    ::CloseHandle(in_read);
    return false;
  }
  handles.keep(out_read);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = handles.keep(moved_to_child(in_read));
  startup.hStdOutput = handles.keep(moved_to_child(out_write));
  startup.hStdError = handles.keep(inheritable(::GetStdHandle(STD_ERROR_HANDLE)));
  PROCESS_INFORMATION child{};
  if (!create_process(line, CREATE_NO_WINDOW, startup, child)) return false;
  ::CloseHandle(child.hThread);
  c.id = reinterpret_cast<intptr_t>(child.hProcess);
  c.to_child = ::_open_osfhandle(reinterpret_cast<intptr_t>(in_write), _O_WRONLY | _O_BINARY);
  c.from_child = ::_open_osfhandle(reinterpret_cast<intptr_t>(out_read), _O_RDONLY | _O_BINARY);
  // The two ends are the descriptors' now; the rest close with handles.
  for (HANDLE& kept : handles.list) {
    if (kept == in_write || kept == out_read) kept = nullptr;
  }
  return c.to_child >= 0 && c.from_child >= 0;
}

ChildEnd finish_piped(PipedChild& c) {
  if (c.to_child >= 0) close_fd(c.to_child);
  if (c.from_child >= 0) close_fd(c.from_child);
  c.to_child = c.from_child = -1;
  ChildEnd end;
  HANDLE process = reinterpret_cast<HANDLE>(static_cast<intptr_t>(c.id));
  ::WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process, &code);
  end.status = static_cast<int>(code);
  PROCESS_MEMORY_COUNTERS counters{};
  if (::GetProcessMemoryInfo(process, &counters, sizeof counters)) end.peak_memory = counters.PeakWorkingSetSize;
  ::CloseHandle(process);
  c.id = -1;
  return end;
}

}  // namespace matcalc_test
