/*
 * Turns decoded JSON settings into plain strings. setting_text looks the key up, lets
 * is_empty_value screen out a missing or empty value, and only then dereferences it for text_form.
 * The service's base URL is one such setting with its trailing slashes cut.
 */
#include "backend/modules/settings/values.hpp"

#include "backend/json/writer.hpp"

namespace drovale::settings {

namespace json = boost::json;

std::string text_form(const json::value& v) {
  switch (v.kind()) {
    case json::kind::string: return std::string(v.get_string());
    case json::kind::null: return "";
    case json::kind::bool_: return v.get_bool() ? "True" : "False";
    default: return drovale::json::dumps(v);
  }
}

bool is_empty_value(const json::value* v) {
  if (!v || v->is_null()) return true;
  if (v->is_string()) return v->get_string().empty();
  if (v->is_object()) return v->get_object().empty();
  if (v->is_array()) return v->get_array().empty();
  // Numbers and booleans are never empty: a stored false reads as "False", not as an unset
  // setting.
  return false;
}

std::string setting_text(const json::object& settings, std::string_view key) {
  const json::value* v = settings.if_contains(key);
  return is_empty_value(v) ? std::string() : text_form(*v);
}

std::string strip_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  // Slashes alone, such as "///", leave an empty string.
  return std::string(url);
}

std::string service_base_url(const json::object& settings) {
  return strip_trailing_slashes(setting_text(settings, "drovale_server_url"));
}

}  // namespace drovale::settings
