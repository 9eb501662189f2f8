#pragma once
// Records of the settings route group.
#include "backend/config.hpp"
#include "backend/http/records.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace drovale::settings {

// Every setting; a member takes its default only where the table has no row for it.
struct Settings {
  std::string drovale_server_url{config::DEFAULT_SERVICE_URL};
  std::string theme = "dark";
  std::string language = "ru";
  std::string log_level = "INFO";
  std::int64_t log_max_bytes = 10485760;
  std::int64_t log_backup_count = 5;
  std::string client_id;
  std::string client_private_key;
  bool disclaimer_accepted = false;
};
BOOST_DESCRIBE_STRUCT(Settings, (),
                      (drovale_server_url, theme, language, log_level, log_max_bytes, log_backup_count, client_id,
                       client_private_key, disclaimer_accepted))

inline std::vector<http::FieldRule> field_rules(const Settings*) {
  return {{"drovale_server_url", {.has_default = true}}, {"theme", {.has_default = true}},
          {"language", {.has_default = true}},           {"log_level", {.has_default = true}},
          {"log_max_bytes", {.ge = 1, .has_default = true}},
          {"log_backup_count", {.ge = 1, .has_default = true}},
          {"client_id", {.has_default = true}},          {"client_private_key", {.has_default = true}},
          {"disclaimer_accepted", {.has_default = true}}};
}

// Body of PUT /api/settings: any subset; absent or null members are not written.
struct SettingsUpdate {
  std::optional<std::string> drovale_server_url;
  std::optional<std::string> theme;
  std::optional<std::string> language;
  std::optional<std::string> log_level;
  std::optional<std::int64_t> log_max_bytes;
  std::optional<std::int64_t> log_backup_count;
  std::optional<std::string> client_id;
  std::optional<std::string> client_private_key;
  std::optional<bool> disclaimer_accepted;
};
BOOST_DESCRIBE_STRUCT(SettingsUpdate, (),
                      (drovale_server_url, theme, language, log_level, log_max_bytes, log_backup_count, client_id,
                       client_private_key, disclaimer_accepted))

inline std::vector<http::FieldRule> field_rules(const SettingsUpdate*) {
  return {{"log_max_bytes", {.ge = 1}}, {"log_backup_count", {.ge = 1}}};
}

}  // namespace drovale::settings
