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

// Upper bounds of the log numbers: beyond them a change is refused with 422 (the logging would
// keep up to a thousand files of up to a tebibyte each). Only changes are bounded: a larger
// value stored before the bounds existed still reads back.
inline constexpr double LOG_MAX_BYTES_LIMIT = 1099511627776.0;
inline constexpr double LOG_BACKUP_COUNT_LIMIT = 1000;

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
  return {{"log_max_bytes", {.ge = 1, .le = LOG_MAX_BYTES_LIMIT}},
          {"log_backup_count", {.ge = 1, .le = LOG_BACKUP_COUNT_LIMIT}}};
}

}  // namespace drovale::settings
