#pragma once
// The character limit of the tools' answers (the text helpers it builds on are in backend/text/).
#include <cstdint>
#include <string>

namespace drovale::tools {

// When `text` has more than `max_chars` code points, keep the first `max_chars`, then cut at
// the last line feed when it stands after the first character. Returns whether the text was cut.
bool cut_to_char_limit(std::string& text, std::int64_t max_chars);

}  // namespace drovale::tools
