#include "backend/platform/environment.hpp"

#include <cstdlib>

#if defined(_WIN32)
#include "backend/platform/wide.hpp"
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

}  // namespace drovale::platform
