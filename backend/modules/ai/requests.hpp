#pragma once
// What the client sends to the investigation service: where it goes (the base URL from the
// settings), how long each kind of request may take, and the request bodies, byte for byte as
// they are signed and sent (", " and ": " separators, raw UTF-8).
//
// Contract: the bodies are pure functions of their arguments; nothing here does I/O.
#include "backend/modules/settings/values.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace drovale::ai {

namespace json = boost::json;

// Seconds: investigation messages; also named by the DROVALE_TIMEOUT error payload.
inline constexpr int DROVALE_TIMEOUT = 600;
inline constexpr std::chrono::seconds RATE_TIMEOUT{10};
inline constexpr std::chrono::seconds REGISTER_TIMEOUT{30};
inline constexpr std::chrono::seconds VERSION_TIMEOUT{5};

// The settings readers belong to the settings module; these names stay for the engine's code.
using settings::is_empty_value;
using settings::setting_text;
using settings::strip_trailing_slashes;
using settings::text_form;

// drovale_server_url with every trailing "/" removed; with `fallback`, an empty setting gives the
// built-in service address (only the investigation loop uses it).
std::string base_url(const json::object& settings, bool fallback);
// The URL both investigation messages go to: base + "/".
inline std::string investigations_url(std::string_view base) { return std::string(base) + "/"; }
// Signing is on when both credentials are non-empty.
inline bool signing_on(std::string_view client_id, std::string_view private_key_b64) {
  return !client_id.empty() && !private_key_b64.empty();
}

std::string session_body(std::string_view question, std::string_view project_name);
std::string continuation_body(std::string_view session_id, const json::array& tool_results);
std::string rating_body(std::string_view session_id, std::int64_t rating, std::string_view comment,
                        std::string_view contact);

}  // namespace drovale::ai
