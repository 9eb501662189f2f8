#pragma once
// Reading values out of the settings map (key -> decoded JSON value, as get_all_settings gives
// it). The investigation engine, the update check and registration all read settings through
// these, so a value reads the same wherever it is used.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace drovale::settings {

// The text form of a JSON value: strings as they are, null as "", true/false as "True"/"False",
// numbers in decimal, anything else as its JSON text.
std::string text_form(const boost::json::value& v);
// Missing, null, "" and empty containers count as empty.
bool is_empty_value(const boost::json::value* v);
// The setting's text form; "" when missing, null or empty.
std::string setting_text(const boost::json::object& settings, std::string_view key);
// Every trailing "/" removed.
std::string strip_trailing_slashes(std::string_view url);
// drovale_server_url with every trailing "/" removed, "" when unset: the service's base URL
// as the side requests (rating, registration, version) use it, with no built-in default.
std::string service_base_url(const boost::json::object& settings);

}  // namespace drovale::settings
