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
// The most model requests one local investigation may take.
inline constexpr double LOCAL_MAX_STEPS_LIMIT = 1000;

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
  // Where investigations run: "service" (the remote one) or "local" (this computer).
  std::string investigation_engine = "service";
  std::string local_model_url;
  std::string local_model_name;
  // The model's key is never answered: only whether one is stored.
  bool local_model_api_key_set = false;
  std::int64_t local_max_steps = config::DEFAULT_LOCAL_MAX_STEPS;
};
BOOST_DESCRIBE_STRUCT(Settings, (),
                      (drovale_server_url, theme, language, log_level, log_max_bytes, log_backup_count, client_id,
                       client_private_key, disclaimer_accepted, investigation_engine, local_model_url,
                       local_model_name, local_model_api_key_set, local_max_steps))

inline std::vector<http::FieldRule> field_rules(const Settings*) {
  return {{"drovale_server_url", {.has_default = true}}, {"theme", {.has_default = true}},
          {"language", {.has_default = true}},           {"log_level", {.has_default = true}},
          {"log_max_bytes", {.ge = 1, .has_default = true}},
          {"log_backup_count", {.ge = 1, .has_default = true}},
          {"client_id", {.has_default = true}},          {"client_private_key", {.has_default = true}},
          {"disclaimer_accepted", {.has_default = true}},
          {"investigation_engine", {.has_default = true}},
          {"local_model_url", {.has_default = true}},
          {"local_model_name", {.has_default = true}},
          {"local_model_api_key_set", {.has_default = true}},
          {"local_max_steps", {.ge = 1, .has_default = true}}};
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
  std::optional<std::string> investigation_engine;
  std::optional<std::string> local_model_url;
  std::optional<std::string> local_model_name;
  // Written, never answered; "" clears it.
  std::optional<std::string> local_model_api_key;
  std::optional<std::int64_t> local_max_steps;
};
BOOST_DESCRIBE_STRUCT(SettingsUpdate, (),
                      (drovale_server_url, theme, language, log_level, log_max_bytes, log_backup_count, client_id,
                       client_private_key, disclaimer_accepted, investigation_engine, local_model_url,
                       local_model_name, local_model_api_key, local_max_steps))

inline std::vector<http::FieldRule> field_rules(const SettingsUpdate*) {
  return {{"log_max_bytes", {.ge = 1, .le = LOG_MAX_BYTES_LIMIT}},
          {"log_backup_count", {.ge = 1, .le = LOG_BACKUP_COUNT_LIMIT}},
          {"investigation_engine", {.one_of = {"service", "local"}}},
          {"local_max_steps", {.ge = 1, .le = LOCAL_MAX_STEPS_LIMIT}}};
}

// Body of the model endpoint's checks: the values being edited, each falling back to the stored
// one when absent (the stored key is used unless another is given).
struct LocalModelProbe {
  std::optional<std::string> local_model_url;
  std::optional<std::string> local_model_name;
  std::optional<std::string> local_model_api_key;
};
BOOST_DESCRIBE_STRUCT(LocalModelProbe, (), (local_model_url, local_model_name, local_model_api_key))

// The models the endpoint lists (GET {local_model_url}/models).
struct LocalModelList {
  std::vector<std::string> models;
};
BOOST_DESCRIBE_STRUCT(LocalModelList, (), (models))

// The Test button's answer: whether the endpoint answers and knows the model, in one line.
struct LocalModelTest {
  bool ok = false;
  std::string message;
};
BOOST_DESCRIBE_STRUCT(LocalModelTest, (), (ok, message))

}  // namespace drovale::settings
