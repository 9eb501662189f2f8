#include "backend/platform/folders.hpp"

#include "backend/config.hpp"

#include <cstdlib>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#include <pwd.h>
#include <unistd.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace drovale::platform {
namespace fs = std::filesystem;

Os current_os() {
#if defined(__APPLE__)
  return Os::macos;
#elif defined(_WIN32)
  return Os::windows;
#else
  return Os::other;
#endif
}

UserFolders user_folders(Os os, const EnvLookup& env, const fs::path& home) {
  auto get = [&](const char* name) -> std::optional<std::string> {
    auto v = env(name);
    if (v && v->empty()) return std::nullopt;
    return v;
  };
  UserFolders f;
  switch (os) {
    case Os::macos:
      f.data_dir = home / "Library" / "Application Support" / "ai-drovale";
      f.log_dir = home / "Library" / "Logs" / "ai-drovale";
      break;
    case Os::windows: {
      auto appdata = get("APPDATA");
      auto local = get("LOCALAPPDATA");
      // Windows paths are joined with a backslash whatever the host's separator.
      auto join = [](const std::string& base, const std::string& rest) { return fs::path(base + "\\" + rest); };
      f.data_dir = join(appdata ? *appdata : home.string(), "ai-drovale");
      f.log_dir = join(local ? *local : appdata ? *appdata : home.string(), "ai-drovale\\logs");
      break;
    }
    case Os::other: {
      auto data = get("XDG_DATA_HOME");
      auto state = get("XDG_STATE_HOME");
      f.data_dir = (data ? fs::path(*data) : home / ".local" / "share") / "ai-drovale";
      f.log_dir = (state ? fs::path(*state) : home / ".local" / "state") / "ai-drovale" / "logs";
      break;
    }
  }
  return f;
}

fs::path home_dir() {
#if defined(_WIN32)
  if (auto h = config::env("USERPROFILE")) return *h;
  return fs::path("C:\\");
#else
  if (auto h = config::env("HOME")) return *h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return fs::path("/");
#endif
}

static UserFolders current_folders() {
  return user_folders(current_os(), [](const char* n) { return config::env(n); }, home_dir());
}

fs::path user_data_dir() { return current_folders().data_dir; }
fs::path user_log_dir() { return current_folders().log_dir; }

void create_private_directories(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  fs::create_directories(dir);  // throws with the system's reason
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
}

fs::path executable_path() {
#if defined(_WIN32)
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return fs::path(std::wstring(buf, n));
#elif defined(__APPLE__)
  char buf[4096];
  uint32_t size = sizeof buf;
  if (_NSGetExecutablePath(buf, &size) == 0) {
    std::error_code ec;
    auto p = fs::canonical(buf, ec);
    return ec ? fs::path(buf) : p;
  }
  return {};
#else
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
#endif
}

}  // namespace drovale::platform
