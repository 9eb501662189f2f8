/*
 * Converts strings between UTF-8 and UTF-16 through the Windows API; each direction calls the
 * system twice, first to check and measure the text, then to fill a string of that size.
 */
#include "backend/platform/wide.hpp"

#if defined(_WIN32)
#include <windows.h>

#include <system_error>

namespace drovale::platform {

std::wstring to_wide(std::string_view utf8) {
  // The system call refuses a length of zero, so empty text is answered before it.
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence), "not UTF-8");
  // The length is passed in, so n counts no terminating zero: "é", two bytes, gives 1.
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string from_wide(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                              nullptr, nullptr);
  if (n <= 0) throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence), "not UTF-16");
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

}  // namespace drovale::platform
#endif
