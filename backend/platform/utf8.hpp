#pragma once
// Small UTF-8 text helpers for texts that come from outside (child programs, request fields).
#include <string>
#include <string_view>

namespace drovale::platform {

bool is_valid_utf8(std::string_view s);
// Bad bytes become U+FFFD, one mark for each maximal invalid part.
std::string decode_utf8_replacing(std::string_view s);
// Removes white space of any script (the Unicode white-space set) from both ends.
std::string strip_unicode_space(std::string_view s);

}  // namespace drovale::platform
