#include "backend/platform/home.hpp"

#include <cstdlib>
#include <optional>
#include <vector>

#ifdef _WIN32
#include <system_error>

#include "backend/platform/wide.hpp"
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace drovale::platform {

namespace {

#ifndef _WIN32
// getpwnam/getpwuid are not thread-safe; the _r forms are, and handlers run on several threads.
std::optional<std::string> passwd_home(const std::string* name) {
  // No user name holds a NUL; cut there, it would name another user.
  if (name && name->find('\0') != std::string::npos) return std::nullopt;
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  for (;;) {
    int rc = name ? ::getpwnam_r(name->c_str(), &pw, buf.data(), buf.size(), &found)
                  : ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || pw.pw_dir == nullptr) return std::nullopt;
    return std::string(pw.pw_dir);
  }
}
#endif

}  // namespace

std::string expand_user(std::string_view path) {
  if (path.empty() || path.front() != '~') return std::string(path);
#ifdef _WIN32
  const char* seps = "/\\";
#else
  const char* seps = "/";
#endif
  std::size_t end = path.find_first_of(seps, 1);
  if (end == std::string_view::npos) end = path.size();

  std::optional<std::string> home;
  if (end == 1) {
#ifdef _WIN32
    // The wide environment: the narrow one holds only the letters of the ANSI code page.
    for (const wchar_t* name : {L"HOME", L"USERPROFILE"}) {
      const wchar_t* env = ::_wgetenv(name);
      if (env && *env) {
        try {
          home = from_wide(env);
        } catch (const std::system_error&) {
          continue;
        }
        break;
      }
    }
#else
    const char* env = std::getenv("HOME");
    if (env) home = std::string(env);
    else home = passwd_home(nullptr);
#endif
  } else {
#ifndef _WIN32
    std::string name(path.substr(1, end - 1));
    home = passwd_home(&name);
#endif
  }
  if (!home) return std::string(path);

  // A home of "/" must not turn "~/x" into "//x".
  while (home->size() > 1 && home->back() == '/') home->pop_back();
  if (*home == "/") home->clear();
  std::string out = *home + std::string(path.substr(end));
  return out.empty() ? std::string("/") : out;
}

}  // namespace drovale::platform
