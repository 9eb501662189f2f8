/*
 * Starts programs with posix_spawn and waits for them. run_process finds the program, joins the
 * child's streams to pipes, then serves all of them from one poll loop so that neither side blocks
 * the other, and last collects the exit status. The time limit covers both the loop and the final
 * wait. run_with_console is the plain variant: no pipes, no limit, only success or not.
 */
#include "backend/platform/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace drovale::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The generic category lets callers compare the error with std::errc values, such as ENOENT with
// no_such_file_or_directory.
[[noreturn]] void throw_errno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

// Sole owner of one descriptor, with -1 for none. The poll loop also reads -1 as "this stream is
// finished", so reset() both closes a stream and retires it.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Close-on-exec keeps these ends out of children that other threads start meanwhile; the copies
// dup2 makes as 0, 1 and 2 do not carry the flag.
void make_pipe(Fd& r, Fd& w) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) throw_errno(errno, "pipe");
  r.fd = p[0];
  w.fd = p[1];
}

// Folders usually carry the execute bit too, so the regular-file test is needed; stat follows
// links, so a link to a program counts.
bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The "=" must follow the name directly: for PATH, "PATH=/bin" gives "/bin" while "PATHEXT=x" does
// not match. "PATH=" gives an empty text, which differs from no entry. The first match wins.
std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& kv : env) {
    if (kv.size() > name.size() && kv.compare(0, name.size(), name) == 0 && kv[name.size()] == '=')
      return kv.substr(name.size() + 1);
  }
  return std::nullopt;
}

// Blocks SIGPIPE in this thread while we write to the child's input, so a child that exits
// early gives EPIPE instead of ending the whole program; a SIGPIPE raised meanwhile is consumed.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE already pending before the guard is not ours to consume, so the destructor leaves
    // it alone.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, SIGPIPE);
        struct timespec zero {};
        // Takes the pending signal without waiting. This has to come before the old mask returns,
        // or the signal would be delivered at that moment.
        sigtimedwait(&only, nullptr, &zero);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_{};
  bool was_pending_ = false;
};

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::optional<std::string_view> path_list) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::string p(name);
    if (is_executable_file(p)) return std::filesystem::path(p);
    return std::nullopt;
  }
  std::string list;
  if (path_list) {
    list = std::string(*path_list);
  } else if (const char* v = std::getenv("PATH")) {
    list = v;
  } else {
    list = "/usr/local/bin:/usr/bin:/bin";
  }
  std::size_t start = 0;
  // "<=" lets a trailing colon count as an empty entry: for "/bin:" (5 characters) the second
  // round starts at 5, finds an empty name and tries the current directory; then start is 6 and
  // the loop ends.
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    if (dir.empty()) dir = ".";  // an empty PATH entry means the current directory
    std::string candidate = dir + "/" + std::string(name);
    if (is_executable_file(candidate)) return std::filesystem::path(candidate);
    start = end + 1;
  }
  return std::nullopt;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) throw_errno(EINVAL, "run_process: empty argument list");
  // The C strings handed to the child end at the first NUL: such an argument would silently
  // become a shorter one.
  for (const auto& a : argv)
    if (a.find('\0') != std::string::npos) throw_errno(EINVAL, "embedded null byte");
  if (options.env)
    for (const auto& kv : *options.env)
      if (kv.find('\0') != std::string::npos) throw_errno(EINVAL, "embedded null byte");

  std::optional<std::string> path_list;
  // An environment without a PATH entry leaves this empty, and find_program then uses this
  // process's own PATH.
  if (options.env) path_list = env_value(*options.env, "PATH");
  auto program = find_program(argv[0], path_list ? std::optional<std::string_view>(*path_list)
                                                   : std::nullopt);
  if (!program) throw_errno(ENOENT, "cannot find program " + argv[0]);

  Fd out_r, out_w, err_r, err_w, in_r, in_w;
  make_pipe(out_r, out_w);
  make_pipe(err_r, err_w);
  if (options.stdin_text) make_pipe(in_r, in_w);

  // The child carries these actions out in the order they are added, so the pipe ends must be
  // copied to 0, 1 and 2 before everything from 3 up is closed.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdin_text)
    posix_spawn_file_actions_adddup2(&actions, in_r.fd, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
  // Sockets, the log and the database are not all opened close-on-exec (the network library's
  // are not): the child gets its three streams and nothing else.
#if defined(__GLIBC__)
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif

  // Own process group, so a time-out kills what the child started too; default signal
  // dispositions and an empty mask, whatever this server ignores or blocks.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // Group 0 means a new group numbered like the child's pid, which is what lets kill_child address
  // the whole group as -pid.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  // These arrays only borrow the strings' storage; argv and options.env stay unchanged until
  // posix_spawn returns.
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  std::vector<char*> cenv;
  char** envp = environ;
  if (options.env) {
    for (const auto& kv : *options.env) cenv.push_back(const_cast<char*>(kv.c_str()));
    cenv.push_back(nullptr);
    envp = cenv.data();
  }

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program->c_str(), &actions, &attr, cargv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw_errno(rc, "cannot run " + argv[0]);

  // Our copies of the child's ends must go: while we held a write end ourselves, reading would
  // never reach the end of the output.
  out_w.reset();
  err_w.reset();
  in_r.reset();

  // Must stand before the first write and last until the return. A write raises SIGPIPE in the
  // writing thread, so masking this thread is enough.
  SigpipeGuard sigpipe_guard;
  ProcessResult result;
  const std::string empty;
  const std::string& input = options.stdin_text ? *options.stdin_text : empty;
  std::size_t written = 0;
  // Writing must not block: a child that fills its output pipe before reading its input would
  // otherwise wait for us while we wait for it. Empty input is closed at once so the child sees
  // its end.
  if (in_w.fd >= 0) {
    ::fcntl(in_w.fd, F_SETFL, ::fcntl(in_w.fd, F_GETFL) | O_NONBLOCK);
    if (input.empty()) in_w.reset();
  }
  const bool deadline = options.timeout.has_value();
  const Clock::time_point deadline_at = Clock::now() + options.timeout.value_or(std::chrono::milliseconds(0));

  // In poll's terms: -1 waits without limit, 0 means the time is up. Less than a whole millisecond
  // left rounds down to 0, and the cap keeps long limits within an int.
  auto remaining_ms = [&]() -> int {
    if (!deadline) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_at - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
  };
  // Setting timed_out also switches the final waitpid to a blocking one.
  auto kill_child = [&] {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    result.timed_out = true;
  };

  char buf[65536];
  // Runs until every pipe is closed, which can be later than the child's exit if a process it
  // started still holds them.
  while (out_r.fd >= 0 || err_r.fd >= 0 || in_w.fd >= 0) {
    struct pollfd fds[3];
    int n = 0;
    int idx_out = -1, idx_err = -1, idx_in = -1;
    if (out_r.fd >= 0) { idx_out = n; fds[n++] = {out_r.fd, POLLIN, 0}; }
    if (err_r.fd >= 0) { idx_err = n; fds[n++] = {err_r.fd, POLLIN, 0}; }
    if (in_w.fd >= 0) { idx_in = n; fds[n++] = {in_w.fd, POLLOUT, 0}; }
    int wait = remaining_ms();
    // Output gathered so far stays in the result; what is still in the pipes is not read.
    if (deadline && wait == 0) {
      kill_child();
      break;
    }
    int ready = ::poll(fds, n, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      kill_child();
      ::waitpid(pid, nullptr, 0);
      throw_errno(err, "poll");
    }
    if (ready == 0) continue;  // the deadline check above ends the loop
    // One read per wake-up, so no stream starves the others. A hang-up is read as well, since data
    // may remain in the pipe; the read that returns 0 then closes it.
    auto drain = [&](int idx, Fd& fd, std::string& into, const std::function<void(std::string_view)>& hand_over) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = ::read(fd.fd, buf, sizeof buf);
      if (got > 0 && hand_over) hand_over(std::string_view(buf, static_cast<std::size_t>(got)));
      else if (got > 0) into.append(buf, static_cast<std::size_t>(got));
      else if (got == 0 || (errno != EINTR && errno != EAGAIN)) fd.reset();
    };
    drain(idx_out, out_r, result.out, options.on_output);
    drain(idx_err, err_r, result.err, nullptr);
    if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // The pipe may take only part: if 65536 of 100000 bytes go in, the next round continues at
      // offset 65536.
      ssize_t put = ::write(in_w.fd, input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      else if (put < 0 && errno != EINTR && errno != EAGAIN) written = input.size();  // child stopped reading
      if (written >= input.size()) in_w.reset();
    }
  }

  // Output is closed; the child may still run (or have handed the pipes on). Wait for it
  // within what is left of the time limit.
  int status = 0;
  // With time left on a limit, the child is checked without blocking, at pauses of 1, 2, 4 and so
  // on up to 50 ms; without a limit, or after a kill, waitpid simply blocks.
  for (int pause_ms = 1;;) {
    pid_t got = ::waitpid(pid, &status, result.timed_out || !deadline ? 0 : WNOHANG);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) throw_errno(errno, "waitpid");
    if (got == 0) {
      if (remaining_ms() == 0) {
        kill_child();
        continue;
      }
      ::usleep(static_cast<useconds_t>(pause_ms * 1000));
      pause_ms = std::min(pause_ms * 2, 50);
    }
  }
  // A time-out does not imply a signal here: a child that had already exited keeps its exit code
  // even when only its descendants held the pipes open.
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
  return result;
}

// No attributes are passed, so unlike in run_process the child stays in our process group and
// time-out handling does not apply; posix_spawnp does the PATH lookup itself.
bool run_with_console(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
#if defined(__GLIBC__)
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  // A signal handler can interrupt the wait while the child still runs, so EINTR waits again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace drovale::platform
