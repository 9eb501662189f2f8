#pragma once
// Windows only: UTF-8, the program's inner form, to and from UTF-16, the form of the system's
// calls. Invalid input throws std::system_error (errc::illegal_byte_sequence).
#if defined(_WIN32)
#include <string>
#include <string_view>

namespace drovale::platform {

std::wstring to_wide(std::string_view utf8);
std::string from_wide(std::wstring_view utf16);

}  // namespace drovale::platform
#endif
