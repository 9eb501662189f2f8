/*
 * Starts one program with its own environment and standard streams and follows it to its end, with
 * one implementation for Windows and one for POSIX. The constructor builds the environment and
 * opens the streams before it starts the process, then writes the input and closes it. After that
 * everything goes through running(), which asks the system without blocking and keeps the exit
 * status in status_ once the child has ended. The other methods call it first, so an ended child
 * is neither signalled nor waited for again. No lock guards this state.
 */
#include "tests/support/child_process.hpp"

#include "backend/platform/utf8_path.hpp"

#if defined(_WIN32)
#include "backend/platform/command_line.hpp"
#include "backend/platform/wide.hpp"

#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <stdexcept>
#include <thread>

#if !defined(_WIN32)
extern char** environ;
#endif

namespace drovale::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#if defined(_WIN32)

// Names that differ only in case count as equal, so assigning to "PATH" in a map that holds "Path"
// replaces that value and adds no second entry.
bool EnvNameLess::operator()(std::string_view a, std::string_view b) const {
  // The order Windows wants in an environment block: by code unit, without case.
  const std::wstring wa = platform::to_wide(a), wb = platform::to_wide(b);
  return ::CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(), static_cast<int>(wb.size()), TRUE) ==
         CSTR_LESS_THAN;
}

Environment current_environment() {
  Environment env;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (!block) return env;
  // The block is a run of NUL-terminated strings ended by an empty one. For "A=1" the step is 3 +
  // 1 characters.
  for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
    std::wstring_view kv(e);
    // Names may begin with "=" (a drive's current folder, "=C:=C:\x"): the separator is a later one.
    auto eq = kv.find(L'=', 1);
    if (eq == std::wstring_view::npos) continue;
    // For "=C:=C:\x" the separator is at index 3, which gives the name "=C:" and the value "C:\x".
    env[platform::from_wide(kv.substr(0, eq))] = platform::from_wide(kv.substr(eq + 1));
  }
  ::FreeEnvironmentStringsW(block);
  return env;
}

namespace {

// Closes its handle at the end of the scope, so a throw from the constructor below releases what
// was opened so far. Null and INVALID_HANDLE_VALUE both count as empty, since CreateFileW reports
// failure with the latter.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    h = nullptr;
  }
};

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + " (error " + std::to_string(::GetLastError()) + ")");
}

// A file the child writes and the test reads (and removes) while it does.
HANDLE open_output(const fs::path& path, SECURITY_ATTRIBUTES* inherit) {
  // With append access alone, each write lands at the end of the file, wherever other writers have
  // got to.
  HANDLE h = ::CreateFileW(path.wstring().c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail("cannot create " + platform::path_text(path));
  return h;
}

}  // namespace

ChildProcess::ChildProcess(const ChildOptions& options) {
  if (options.argv.empty()) throw std::runtime_error("no program to start");
  std::wstring command_line = platform::to_wide(platform::windows_command_line(options.argv));
  // Sorted by the map's order, each "name=value" ended by a NUL, the block by one more.
  std::wstring env_block;
  // The entries A=1 and B=2 become "A=1", NUL, "B=2", NUL, and then the final NUL.
  for (const auto& [k, v] : options.env) {
    env_block += platform::to_wide(k + "=" + v);
    env_block += L'\0';
  }
  // A block without entries still has to end in two NULs.
  if (options.env.empty()) env_block += L'\0';
  env_block += L'\0';

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle in_r, in_w, out, err;
  if (options.input) {
    // The write end must not be inherited: a child holding a copy of it would never see its own
    // input end.
    if (!::CreatePipe(&in_r.h, &in_w.h, &inherit, 0)) fail("pipe");
    ::SetHandleInformation(in_w.h, HANDLE_FLAG_INHERIT, 0);
  } else {
    in_r.h = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    if (in_r.h == INVALID_HANDLE_VALUE) fail("NUL");
  }
  out.h = open_output(options.out, &inherit);
  // The paths are compared as written. When they are equal, one handle serves both streams and the
  // file is created once.
  const bool shared = options.err == options.out;
  if (!shared) err.h = open_output(options.err, &inherit);

  // The child inherits its three streams and nothing else: not the test's sockets, nor a fake
  // service's listening port, which would outlive the test process in the child.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  // The call above, given no list, only reports the size needed, so its failure is expected.
  std::vector<char> storage(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &size)) fail("attributes");
  // The attribute list keeps a pointer to this array and not a copy, so the array must live until
  // the list is deleted.
  std::vector<HANDLE> inherited{in_r.h, out.h};
  if (!shared) inherited.push_back(err.h);
  ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                              inherited.size() * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in_r.h;
  si.StartupInfo.hStdOutput = out.h;
  si.StartupInfo.hStdError = shared ? out.h : err.h;
  si.lpAttributeList = attrs;

  // Given as the application name, so no search along PATH takes place.
  const std::wstring program = platform::utf8_path(options.argv[0]).wstring();
  const std::wstring cwd = options.cwd ? options.cwd->wstring() : std::wstring();
  PROCESS_INFORMATION pi{};
  // A group of its own, so Ctrl+Break reaches the child and not the test.
  const BOOL started = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                                            CREATE_NEW_PROCESS_GROUP,
                                        env_block.data(), options.cwd ? cwd.c_str() : nullptr, &si.StartupInfo, &pi);
  // Saved at once, because the cleanup below may change the last error, which fail() reads.
  const DWORD error = ::GetLastError();
  ::DeleteProcThreadAttributeList(attrs);
  if (!started) {
    ::SetLastError(error);
    fail("cannot start " + options.argv[0]);
  }
  ::CloseHandle(pi.hThread);
  handle_ = pi.hProcess;
  id_ = static_cast<long>(pi.dwProcessId);
  // With this copy closed the child holds the only read end, so a write fails, and does not block,
  // once the child is gone. The write end closes when the constructor returns, which ends the
  // child's input.
  in_r.reset();
  if (options.input) {
    // Short texts (an answer to a question): the pipe holds them without a reader.
    std::size_t written = 0;
    DWORD put = 0;
    while (written < options.input->size() &&
           ::WriteFile(in_w.h, options.input->data() + written, static_cast<DWORD>(options.input->size() - written),
                       &put, nullptr))
      written += put;
  }
}

ChildProcess::~ChildProcess() {
  if (running()) kill();
  if (handle_) ::CloseHandle(static_cast<HANDLE>(handle_));
}

// Waits on the handle and does not look for the "still active" exit code, which a program may also
// return as its own.
bool ChildProcess::running() {
  if (status_ || !handle_) return false;
  if (::WaitForSingleObject(static_cast<HANDLE>(handle_), 0) != WAIT_OBJECT_0) return true;
  DWORD code = 0;
  ::GetExitCodeProcess(static_cast<HANDLE>(handle_), &code);
  status_ = static_cast<int>(code);
  return false;
}

// Only a request: the child may handle it or take its time, so callers follow with wait_exit() or
// kill(). The child's id is also its group's id, because it was started in a new group.
void ChildProcess::interrupt() {
  if (!running()) return;
  // Through the console the test shares with the child. Without one (a headless run, and always
  // under Wine) the event is delivered as Windows itself delivers it: a thread of the child
  // started at the system's control routine, which sits at one address in every process.
  if (::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(id_))) return;
  auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
  if (!routine) return;
  HANDLE thread = ::CreateRemoteThread(static_cast<HANDLE>(handle_), nullptr, 0, routine,
                                       reinterpret_cast<void*>(static_cast<DWORD_PTR>(CTRL_BREAK_EVENT)), 0, nullptr);
  if (thread) ::CloseHandle(thread);
}

// An ended child keeps its own status. Otherwise the wait makes sure the process is gone, and the
// second running() is called to store the exit code that is returned.
int ChildProcess::kill() {
  if (running()) {
    ::TerminateProcess(static_cast<HANDLE>(handle_), kKilledStatus);
    ::WaitForSingleObject(static_cast<HANDLE>(handle_), INFINITE);
    running();
  }
  return *status_;
}

#else  // POSIX

bool EnvNameLess::operator()(std::string_view a, std::string_view b) const { return a < b; }

Environment current_environment() {
  Environment env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv = *e;
    // Splits at the first "=", so "A=b=c" gives the name "A" and the value "b=c".
    auto eq = kv.find('=');
    if (eq != std::string_view::npos) env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  return env;
}

ChildProcess::ChildProcess(const ChildOptions& options) {
  if (options.argv.empty()) throw std::runtime_error("no program to start");
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : options.env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Pointers are taken only after the strings are all in place: a growing vector moves them, and
  // short strings hold their text inside themselves.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings = options.argv;
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // Close-on-exec applies to this descriptor but not to the copies dup2 makes, so the program
  // keeps the streams 0 to 2 and not the originals.
  int out_fd = ::open(options.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out_fd < 0) throw std::runtime_error("cannot create " + options.out.string());
  int err_fd = options.err == options.out ? out_fd : ::open(options.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (err_fd < 0) {
    ::close(out_fd);
    throw std::runtime_error("cannot create " + options.err.string());
  }
  int in_pipe[2] = {-1, -1};
  if (options.input && ::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const std::string cwd = options.cwd ? options.cwd->string() : std::string();
  // Strings and arrays are ready by now because the child of a threaded process may make only
  // async-signal-safe calls before execve.
  pid_t pid = ::fork();
  if (pid == 0) {
    if (options.input) {
      ::dup2(in_pipe[0], 0);
    } else {
      int null_fd = ::open("/dev/null", O_RDONLY);
      if (null_fd >= 0) ::dup2(null_fd, 0);
    }
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    // From here a failure shows as an exit status: 126 for the folder, 127 for the program. _exit
    // leaves the parent's exit handlers and buffered output alone.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_fd);
  // A shared file has one descriptor. Closing it twice could close one that another thread has
  // just been given.
  if (err_fd != out_fd) ::close(err_fd);
  if (options.input) ::close(in_pipe[0]);
  if (pid < 0) {
    if (options.input) ::close(in_pipe[1]);
    throw std::runtime_error("fork failed");
  }
  id_ = pid;
  if (options.input) {
    if (!options.input->empty()) (void)!::write(in_pipe[1], options.input->data(), options.input->size());
    ::close(in_pipe[1]);
  }
}

ChildProcess::~ChildProcess() {
  if (running()) kill();
}

// A child's status can be collected once, and its id may then be reused. The stored status
// therefore stops further calls with that id.
bool ChildProcess::running() {
  if (status_ || id_ <= 0) return false;
  int status = 0;
  pid_t r = ::waitpid(static_cast<pid_t>(id_), &status, WNOHANG);
  if (r == static_cast<pid_t>(id_)) {
    // An exit code of 3 stays 3; an end by SIGTERM (15) becomes 143.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return r == 0;
}

void ChildProcess::interrupt() {
  if (running()) ::kill(static_cast<pid_t>(id_), SIGTERM);
}

// The child may end by itself just before the signal. The blocking waitpid then collects its own
// status and not the one for SIGKILL.
int ChildProcess::kill() {
  if (running()) {
    ::kill(static_cast<pid_t>(id_), SIGKILL);
    int status = 0;
    ::waitpid(static_cast<pid_t>(id_), &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return status_.value_or(-1);
}

#endif

// Checks the child before the clock, so a timeout of zero still reports one that has ended. On a
// timeout the child is left running.
std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  return status_;
}

}  // namespace drovale::testing
