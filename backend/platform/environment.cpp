#include "backend/platform/environment.hpp"

#include <cstdlib>

#if defined(_WIN32)
#include "backend/platform/wide.hpp"

#include <cwchar>
#include <system_error>

#include <windows.h>
#else
extern char** environ;
#endif

namespace drovale::platform {

std::optional<std::string> environment_variable(const char* name) {
#if defined(_WIN32)
  const wchar_t* w = ::_wgetenv(to_wide(name).c_str());
  if (w == nullptr || *w == L'\0') return std::nullopt;
  return from_wide(w);
#else
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
#endif
}

void set_environment_variable(const char* name, const std::string& value) {
#if defined(_WIN32)
  ::_wputenv_s(to_wide(name).c_str(), to_wide(value).c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

std::vector<std::string> environment_without(std::string_view name) {
  std::vector<std::string> env;
#if defined(_WIN32)
  // Read in its wide form (the narrow one loses letters outside the code page).
  const std::wstring prefix = to_wide(std::string(name) + "=");
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* e = block; e && *e; e += std::wcslen(e) + 1) {
    const std::wstring_view entry(e);
    if (entry.size() >= prefix.size() &&
        CompareStringOrdinal(entry.data(), static_cast<int>(prefix.size()), prefix.data(),
                             static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL)
      continue;
    try {
      env.push_back(from_wide(entry));
    } catch (const std::system_error&) {
      // An entry that is not valid UTF-16 cannot be handed on.
    }
  }
  if (block) FreeEnvironmentStringsW(block);
#else
  const std::string prefix = std::string(name) + "=";
  for (char** e = environ; e && *e; ++e)
    if (std::string_view(*e).substr(0, prefix.size()) != prefix) env.emplace_back(*e);
#endif
  return env;
}

}  // namespace drovale::platform
