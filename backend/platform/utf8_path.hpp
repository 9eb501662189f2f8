#pragma once
// Paths to and from UTF-8, the program's inner form. On Windows (MinGW) a std::filesystem::path
// built from a std::string, and its .string(), go through the ANSI code page and lose every
// letter outside it; these two go through UTF-8 there, and are the plain forms elsewhere.
#include <filesystem>
#include <string>
#include <string_view>

namespace drovale::platform {

inline std::filesystem::path utf8_path(std::string_view text) {
#if defined(_WIN32)
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
  return std::filesystem::path(text);
#endif
}

inline std::string path_text(const std::filesystem::path& path) {
#if defined(_WIN32)
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
#else
  return path.string();
#endif
}

}  // namespace drovale::platform
