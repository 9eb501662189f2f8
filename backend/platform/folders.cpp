/*
 * Chooses the per-user data and log folders, finds the home directory and the running program, and
 * creates folders and files meant for the current user alone. user_folders holds the rule and
 * takes its environment as an argument; current_folders feeds it the real one on each call, so
 * nothing is cached. Private creation on Windows passes an access list built by PrivateDescriptor,
 * elsewhere it uses mode bits. A folder that cannot be created throws, while a file that cannot be
 * created is passed over in silence.
 */
#include "backend/platform/folders.hpp"

#include "backend/config.hpp"
#include "backend/platform/utf8_path.hpp"

#include <cstdlib>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#include <sddl.h>

#include <cstdint>
#include <vector>

#include "backend/platform/wide.hpp"
#elif defined(__APPLE__)
#include <fcntl.h>
#include <mach-o/dyld.h>
#include <pwd.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#endif

namespace drovale::platform {
namespace fs = std::filesystem;

bool resources_beside_program(System system) { return system == System::windows; }

UserFolders user_folders(Os os, const EnvLookup& env, const fs::path& home) {
  auto get = [&](const char* name) -> std::optional<std::string> {
    auto v = env(name);
    // Without this, an empty XDG_DATA_HOME would give the relative path "ai-drovale" instead of
    // the default below the home.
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
      auto join = [](const std::string& base, const std::string& rest) { return utf8_path(base + "\\" + rest); };
      const std::string home_text = path_text(home);
      f.data_dir = join(appdata ? *appdata : home_text, "ai-drovale");
      // With only APPDATA set, to C:\R, the logs go to C:\R\ai-drovale\logs, inside the data
      // folder.
      f.log_dir = join(local ? *local : appdata ? *appdata : home_text, "ai-drovale\\logs");
      break;
    }
    case Os::other: {
      auto data = get("XDG_DATA_HOME");
      auto state = get("XDG_STATE_HOME");
      f.data_dir = (data ? fs::path(*data) : home / ".local" / "share") / "ai-drovale";
      // With home /h and neither variable set, this gives /h/.local/state/ai-drovale/logs.
      f.log_dir = (state ? fs::path(*state) : home / ".local" / "state") / "ai-drovale" / "logs";
      break;
    }
  }
  return f;
}

fs::path home_dir() {
#if defined(_WIN32)
  if (auto h = config::env("USERPROFILE")) return utf8_path(*h);
  return fs::path("C:\\");
#else
  if (auto h = config::env("HOME")) return *h;
  // getpwuid returns null for a user id without an entry; the root is then the last resort.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return fs::path("/");
#endif
}

static UserFolders current_folders() {
  return user_folders(current_os(), [](const char* n) { return config::env(n); }, home_dir());
}

fs::path user_data_dir() { return current_folders().data_dir; }
fs::path user_log_dir() { return current_folders().log_dir; }

#if defined(_WIN32)
namespace {

// A security descriptor whose access list grants the current user alone full control, inherited
// by everything created below it; the parent's entries are not inherited (the "P" flag).
struct PrivateDescriptor {
  PSECURITY_DESCRIPTOR sd = nullptr;
  // Holds only a pointer to sd, so the PrivateDescriptor must outlive the call that is given these
  // attributes. sd is freed in the destructor, and a copy would free it twice.
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  PrivateDescriptor() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) throw_last("OpenProcessToken");
    DWORD size = 0;
    // This call has no buffer and serves only to learn the size needed.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    // Rounded up to whole 8-byte words: a size of 44 gives 44 / 8 + 1 = 6 words, or 48 bytes.
    std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);  // aligned for TOKEN_USER
    const BOOL ok = GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    if (!ok) throw_last("GetTokenInformation");
    LPWSTR sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      throw_last("ConvertSidToStringSidW");
    }
    // The single entry allows (A) full file access (FA) and is inherited by files (OI) and folders
    // (CI).
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
    LocalFree(sid);
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
      throw_last("ConvertStringSecurityDescriptorToSecurityDescriptorW");
    }
    attributes.lpSecurityDescriptor = sd;
  }
  ~PrivateDescriptor() { LocalFree(sd); }
  PrivateDescriptor(const PrivateDescriptor&) = delete;
  PrivateDescriptor& operator=(const PrivateDescriptor&) = delete;

  [[noreturn]] static void throw_last(const char* what) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
  }
};

}  // namespace

void create_private_directories(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  // CreateDirectoryW makes one level only, so the parents come first, with ordinary rights. A root
  // is its own parent and is left out.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    fs::create_directories(dir.parent_path());  // throws with the system's reason
  }
  PrivateDescriptor private_sd;
  // Someone else may have created the folder since the check above; that counts as success.
  if (!CreateDirectoryW(dir.c_str(), &private_sd.attributes) && GetLastError() != ERROR_ALREADY_EXISTS) {
    throw fs::filesystem_error("cannot create directory", dir,
                               std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
}

void create_private_file(const fs::path& path) {
  PrivateDescriptor private_sd;
  // CREATE_NEW fails when the name exists, so an existing file is neither emptied nor given new
  // rights.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         &private_sd.attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}
#else
void create_private_directories(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  fs::create_directories(dir);  // throws with the system's reason
  // Sets exactly 0700 on the last folder, whatever the umask left; parents made above keep their
  // default mode.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
}

void create_private_file(const fs::path& path) {
  // O_EXCL refuses an existing name, even a dangling link. The mode holds from creation on, and
  // the umask can only take bits away from 0600.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}
#endif

fs::path executable_path() {
#if defined(_WIN32)
  // A program unpacked into a deep folder has a name past MAX_PATH: a fixed buffer would cut it.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A result as long as the buffer means the name was cut, so only a shorter one is accepted.
    if (n < buf.size()) return fs::path(buf.substr(0, n));
    // Doubling from 260 reaches 33280, the first size past this limit; a name that does not fit
    // there is given up.
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
#elif defined(__APPLE__)
  char buf[4096];
  uint32_t size = sizeof buf;
  if (_NSGetExecutablePath(buf, &size) == 0) {
    std::error_code ec;
    // The reported path may run through links; if it cannot be resolved, it is returned as
    // reported.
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
