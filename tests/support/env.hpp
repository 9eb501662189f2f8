#pragma once
// Tests and the system they run on: the process environment set with every letter kept (on
// Windows the narrow environment is in the ANSI code page, so values go through the wide one),
// the build's programs, paths the system takes whole, and whether this is Wine.
#include <cstdlib>
#include <filesystem>
#include <string>

#if defined(_WIN32)
#include <windows.h>

#include "backend/platform/files.hpp"
#include "backend/platform/wide.hpp"
#endif
#include "backend/platform/utf8_path.hpp"

namespace drovale::test {

inline void set_env(const char* name, const std::string& value) {
#if defined(_WIN32)
  // An empty value would remove the variable; the tests that set one mean the empty text, which
  // the program reads as unset all the same.
  ::_wputenv_s(platform::to_wide(name).c_str(), platform::to_wide(value).c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}
inline void set_env(const char* name, const char* value) { set_env(name, std::string(value)); }
inline void set_env(const char* name, const std::filesystem::path& value) {
  set_env(name, platform::path_text(value));
}

inline void unset_env(const char* name) {
#if defined(_WIN32)
  ::_wputenv_s(platform::to_wide(name).c_str(), L"");
#else
  ::unsetenv(name);
#endif
}

// A program of this build: $DROVALE_BUILD_DIR/<name> (".exe" added on Windows), or one in the
// current folder when the variable is not set.
inline std::filesystem::path build_program(const std::string& name) {
#if defined(_WIN32)
  const wchar_t* dir = ::_wgetenv(L"DROVALE_BUILD_DIR");
  const std::filesystem::path base = dir && *dir ? std::filesystem::path(dir) : std::filesystem::current_path();
  return base / platform::utf8_path(name + ".exe");
#else
  const char* dir = std::getenv("DROVALE_BUILD_DIR");
  const std::filesystem::path base = dir && *dir ? std::filesystem::path(dir) : std::filesystem::current_path();
  return base / name;
#endif
}

// Where the system takes the path whole: on Windows its extended form, so that a path past
// MAX_PATH (which MinGW's C++ library neither makes nor opens) or a name such as "con" is used as
// it is written.
inline std::filesystem::path whole_path(const std::filesystem::path& p) {
#if defined(_WIN32)
  return std::filesystem::path(*platform::system_path(platform::path_text(p)));
#else
  return p;
#endif
}

// Whether this Windows program runs under Wine, which lacks a few of Windows' abilities (tests
// that need one skip there with the reason).
inline bool under_wine() {
#if defined(_WIN32)
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace drovale::test
