#pragma once
// Localised API error messages: the language comes from the request's Accept-Language header,
// the texts from backend/locales/<lang>.json under the resource directory (read once each).
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace drovale::i18n {

// "en" when the first entry of the header begins with "en" (any case), else "ru".
std::string get_lang(std::optional<std::string_view> accept_language);

// The text at a dotted key ("errors.chat_not_found") in the language's file; the key itself
// when missing. With parameters, "{name}" placeholders are filled and "{{" / "}}" unescaped.
// Throws when a needed locale file is unreadable or not JSON.
std::string t(std::string_view key, std::string_view lang = "ru",
              const std::map<std::string, std::string, std::less<>>& params = {});

// Tests: read locale files from `dir` from now on and forget what was cached.
void set_locales_dir(std::optional<std::string> dir);

}  // namespace drovale::i18n
