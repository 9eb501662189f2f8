// Child processes on Windows: CreateProcessW with a quoted command line, pipes for the three
// streams (the child inherits those and no other handle), and a job object so that a time-out
// ends what the child started too. Paths and texts are UTF-8 inside, UTF-16 at the system.
#include "backend/platform/command_line.hpp"
#include "backend/platform/process.hpp"
#include "backend/platform/wide.hpp"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cwctype>
#include <mutex>
#include <thread>

namespace drovale::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one system handle, with null meaning none. CreateFileW reports failure as
// INVALID_HANDLE_VALUE while other calls return null, so the constructor folds both into null.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h != nullptr) CloseHandle(h);
    h = nullptr;
  }
};

// The portable condition of the commonest start failures, so callers can test for them as on
// every other system; the rest keep the system's own code.
[[noreturn]] void throw_last_error(DWORD err, const std::string& what) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), what);
    case ERROR_ACCESS_DENIED:
      throw std::system_error(std::make_error_code(std::errc::permission_denied), what);
    case ERROR_BAD_EXE_FORMAT:
      throw std::system_error(std::make_error_code(std::errc::executable_format_error), what);
    default:
      throw std::system_error(static_cast<int>(err), std::system_category(), what);
  }
}

[[noreturn]] void throw_errc(std::errc code, const std::string& what) {
  throw std::system_error(std::make_error_code(code), what);
}

// Compares one UTF-16 unit at a time, so texts of different length are unequal. The size test also
// keeps std::equal from reading past b.
bool iequals(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

// Names of the environment are compared without case, as Windows does ("Path" is PATH).
std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view name) {
  auto wname = to_wide(name);
  for (const auto& kv : env) {
    // The search starts at 1 because Windows keeps entries whose name itself begins with "=":
    // "=C:=C:\work" splits into the name "=C:" and the value "C:\work".
    auto eq = kv.find('=', 1);
    if (eq != std::string::npos && iequals(to_wide(std::string_view(kv).substr(0, eq)), wname)) return kv.substr(eq + 1);
  }
  return std::nullopt;
}

// The first call returns the size with the closing NUL, the second the length without it: for
// "C:\a" that is 5 and then 4, and the resize drops the extra character. A size of 0 is taken as
// an unset variable.
std::optional<std::wstring> process_env(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(name, v.data(), n);
  v.resize(n);
  return v;
}

// Tests that the path exists and is not a directory; whether it can be run shows later, when the
// process is created.
bool is_file(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// Empty entries are dropped, so "a;;b" gives "a" and "b". When no ";" is left, find returns npos
// and min turns it into the end of the list.
std::vector<std::wstring> split(std::wstring_view list) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  while (start <= list.size()) {
    auto end = std::min(list.find(L';', start), list.size());
    if (end > start) parts.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// `base` as it stands when it has an extension, else with each extension of PATHEXT.
std::optional<std::wstring> with_extension(const std::wstring& base) {
  auto slash = base.find_last_of(L"\\/");
  auto dot = base.rfind(L'.');
  // A dot counts only after the last slash, so the one in "dir.x\tool" is no extension. A dotted
  // name that is not a file still goes on to PATHEXT: "python3.11" can be found as
  // "python3.11.EXE".
  if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)) {
    if (is_file(base)) return base;
  }
  for (const auto& ext : split(process_env(L"PATHEXT").value_or(L".COM;.EXE;.BAT;.CMD"))) {
    if (is_file(base + ext)) return base + ext;
  }
  return std::nullopt;
}

// Reads a pipe to its end, handing each piece on.
void drain(HANDLE pipe, const std::function<void(std::string_view)>& hand_over) {
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) hand_over(std::string_view(buf, got));
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name, std::optional<std::string_view> path_list) {
  if (name.empty()) return std::nullopt;
  std::wstring wname;
  // A name that cannot be converted to UTF-16 is reported as not found instead of as an error.
  try {
    wname = to_wide(name);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  // The colon covers drive forms such as "C:tool", which are not searched for on PATH either.
  if (wname.find_first_of(L"\\/:") != std::wstring::npos) {
    auto found = with_extension(wname);
    return found ? std::optional(std::filesystem::path(*found)) : std::nullopt;
  }
  std::wstring list = path_list ? to_wide(*path_list) : process_env(L"PATH").value_or(L"");
  for (auto dir : split(list)) {
    // An entry may be wrapped in quotes, which are not part of the folder's name. The length test
    // keeps a lone quote from being matched as both ends.
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    if (dir.empty()) continue;
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    if (auto found = with_extension(dir + wname)) return std::filesystem::path(*found);
  }
  return std::nullopt;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) throw_errc(std::errc::invalid_argument, "run_process: empty argument list");
  std::wstring command_line = to_wide(windows_command_line(argv));  // refuses NUL bytes
  // The block is a run of NUL-terminated entries closed by one more NUL: A=1 and B=2 become
  // "A=1\0B=2\0\0". An empty environment needs two NULs, hence the extra one.
  std::wstring env_block;
  if (options.env) {
    for (const auto& kv : *options.env) {
      if (kv.find('\0') != std::string::npos) throw_errc(std::errc::invalid_argument, "embedded null byte");
      env_block += to_wide(kv);
      env_block += L'\0';
    }
    if (options.env->empty()) env_block += L'\0';
    env_block += L'\0';
  }

  std::optional<std::string> path_list;
  if (options.env) path_list = env_value(*options.env, "PATH");
  auto program = find_program(argv[0], path_list ? std::optional<std::string_view>(*path_list) : std::nullopt);
  if (!program) throw_errc(std::errc::no_such_file_or_directory, "cannot find program " + argv[0]);
  // cmd.exe reads a batch file's command line again by rules of its own, under which a quoted
  // argument can still end the command: such programs are not run.
  auto ext = program->extension().wstring();
  if (iequals(ext, L".bat") || iequals(ext, L".cmd"))
    throw_errc(std::errc::operation_not_supported, "batch files are not run: " + argv[0]);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle out_r, out_w, err_r, err_w, in_r, in_w;
  // Handles named in the child's handle list must be inheritable, so both ends start that way and
  // the parent's end is then taken out. A child holding the write end of its own input would not
  // see that input end.
  auto make_pipe = [&](Handle& r, Handle& w, bool child_reads) {
    if (!CreatePipe(&r.h, &w.h, &inherit, 0)) throw_last_error(GetLastError(), "pipe");
    SetHandleInformation(child_reads ? w.h : r.h, HANDLE_FLAG_INHERIT, 0);
  };
  make_pipe(out_r, out_w, false);
  make_pipe(err_r, err_w, false);
  if (options.stdin_text) {
    make_pipe(in_r, in_w, true);
  } else {
    in_r.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    if (in_r.h == INVALID_HANDLE_VALUE) {
      in_r.h = nullptr;
      throw_last_error(GetLastError(), "NUL");
    }
  }

  // The child inherits its three streams and nothing else (sockets, the log, the database).
  SIZE_T size = 0;
  // This first call is expected to fail; it is made for the size it stores.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) throw_last_error(GetLastError(), "attributes");
  // The attribute list keeps a pointer to this array, so the array must live until the list is
  // deleted.
  HANDLE inherited[] = {in_r.h, out_w.h, err_w.h};
  UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in_r.h;
  si.StartupInfo.hStdOutput = out_w.h;
  si.StartupInfo.hStdError = err_w.h;
  si.lpAttributeList = attrs;

  std::wstring cwd = options.cwd ? options.cwd->wstring() : std::wstring();
  PROCESS_INFORMATION pi{};
  // The child starts suspended so that it is in the job before it can start anything itself.
  // CreateProcessW may write into the command line, which is why it gets a mutable buffer.
  BOOL started = CreateProcessW(program->wstring().c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED |
                                    CREATE_NO_WINDOW,
                                options.env ? env_block.data() : nullptr, options.cwd ? cwd.c_str() : nullptr,
                                &si.StartupInfo, &pi);
  // Saved right away, because the clean-up call that follows may replace the thread's last error.
  DWORD start_error = GetLastError();
  DeleteProcThreadAttributeList(attrs);
  if (!started) throw_last_error(start_error, "cannot run " + argv[0]);
  Handle process(pi.hProcess), thread(pi.hThread);

  // A job holds the child and all it starts, so a time-out ends them together.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  // Without a job the run goes on, and a time-out then reaches just the child itself.
  // Kill-on-close also ends whatever is still in the job when this function returns, even if no
  // time limit passed.
  if (job.h != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    AssignProcessToJobObject(job.h, process.h);
  }
  ResumeThread(thread.h);
  // The readers see the end of a pipe only after each write handle is closed, including these
  // copies.
  out_w.reset();
  err_w.reset();
  in_r.reset();

  ProcessResult result;
  // The mutex guards open_streams alone. Each output string belongs to one reader thread until
  // that thread is joined.
  std::mutex m;
  std::condition_variable cv;
  int open_streams = 2;
  auto reader = [&](HANDLE pipe, std::function<void(std::string_view)> hand_over) {
    return std::thread([&, pipe, hand_over = std::move(hand_over)] {
      drain(pipe, hand_over);
      std::lock_guard lock(m);
      --open_streams;
      cv.notify_all();
    });
  };
  // Each stream gets its own thread because these reads block. A caller's on_output therefore runs
  // on the reader thread, not on the thread that called run_process.
  std::thread out_thread = reader(out_r.h, options.on_output ? options.on_output
                                                               : [&](std::string_view s) { result.out.append(s); });
  std::thread err_thread = reader(err_r.h, [&](std::string_view s) { result.err.append(s); });
  std::thread in_thread;
  if (in_w.h != nullptr) {
    // Writing apart from the main thread keeps a child that does not read its input from holding
    // up the deadline. Pieces of at most 1 MiB fit WriteFile's DWORD count, and a failed write, as
    // when the child has gone, ends the loop.
    in_thread = std::thread([&] {
      const std::string& input = *options.stdin_text;
      std::size_t written = 0;
      DWORD put = 0;
      while (written < input.size() &&
             WriteFile(in_w.h, input.data() + written,
                       static_cast<DWORD>(std::min<std::size_t>(input.size() - written, 1 << 20)), &put, nullptr))
        written += put;
      in_w.reset();  // the child sees the end of its input
    });
  }

  const bool deadline = options.timeout.has_value();
  const auto deadline_at = Clock::now() + options.timeout.value_or(std::chrono::milliseconds(0));
  // Called on the main thread, which alone touches timed_out. Ending the processes closes their
  // pipe ends, and that lets the stream threads finish.
  auto kill_all = [&] {
    if (job.h != nullptr) TerminateJobObject(job.h, 1);
    TerminateProcess(process.h, 1);
    result.timed_out = true;
  };
  {
    std::unique_lock lock(m);
    if (deadline) {
      if (!cv.wait_until(lock, deadline_at, [&] { return open_streams == 0; })) {
        lock.unlock();
        kill_all();
      }
    } else {
      cv.wait(lock, [&] { return open_streams == 0; });
    }
  }
  // Closed streams do not prove that the child has exited, so it gets what is left of the limit.
  // The clamp turns an overdue value into 0 and stays below INFINITE, which would mean no limit.
  // After a kill the wait is unbounded.
  DWORD wait_ms = INFINITE;
  if (deadline && !result.timed_out) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_at - Clock::now()).count();
    wait_ms = static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
  }
  if (WaitForSingleObject(process.h, wait_ms) == WAIT_TIMEOUT) {
    kill_all();
    WaitForSingleObject(process.h, INFINITE);
  }
  // The threads use locals of this function by reference, so they must be joined before it
  // returns. After the joins the collected output is complete.
  out_thread.join();
  err_thread.join();
  // The writer ends too: the child's end of its input closed when it exited.
  if (in_thread.joinable()) in_thread.join();
  DWORD code = 0;
  GetExitCodeProcess(process.h, &code);
  // A killed child would report the 1 passed to the terminate calls, so a time-out is given as -1.
  // A crash arrives as an ordinary code and term_signal stays 0: 0xC0000005 becomes -1073741819.
  result.exit_code = result.timed_out ? -1 : static_cast<int>(code);
  return result;
}

bool run_with_console(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  try {
    auto program = find_program(args[0]);
    if (!program) return false;
    std::wstring command_line = to_wide(windows_command_line(args));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // No handle inherited: the console is the process's own, not a handle of ours.
    if (!CreateProcessW(program->c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return false;
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return code == 0;
  } catch (const std::exception&) {
    return false;  // a name or argument that cannot be passed on
  }
}

}  // namespace drovale::platform
