#include "backend/storage/setting_keys.hpp"

#include "backend/config.hpp"
#include "backend/logging_setup.hpp"

#include <set>
#include <stdexcept>

namespace drovale::database {

namespace {

std::vector<SettingKey> declared() {
  return {
      // The investigation service; the investigation falls back to the default when it is empty.
      {.name = "drovale_server_url", .initial = boost::json::string(config::DEFAULT_SERVICE_URL)},
      // The front end's alone: the server stores and answers them.
      {.name = "theme", .initial = "dark"},
      {.name = "language", .initial = "ru"},
      {.name = "log_level", .initial = boost::json::string(logging::DEFAULT_LEVEL), .logging = true},
      // A rotation walks up to this many files of up to a tebibyte each: changes are bounded.
      {.name = "log_max_bytes",
       .initial = logging::DEFAULT_MAX_BYTES,
       .at_least = 1,
       .change_at_most = 1099511627776,
       .logging = true},
      {.name = "log_backup_count",
       .initial = logging::DEFAULT_BACKUP_COUNT,
       .at_least = 1,
       .change_at_most = 1000,
       .logging = true},
      // Request signing; both filled by registration, "" clears them.
      {.name = "client_id", .initial = ""},
      {.name = "client_private_key", .initial = ""},
      {.name = "disclaimer_accepted", .initial = false, .row_after = "log_max_bytes"},
      // Where investigations run: the remote service or this computer.
      {.name = "investigation_engine", .initial = "service", .change_one_of = {"service", "local"}},
      {.name = "local_model_url", .initial = ""},
      {.name = "local_model_name", .initial = ""},
      {.name = "local_model_api_key", .initial = "", .secret = true},
      {.name = "local_max_steps", .initial = config::DEFAULT_LOCAL_MAX_STEPS, .at_least = 1, .change_at_most = 1000},
  };
}

// A table that the readers could not follow fails the first use, in every test run.
void check(const std::vector<SettingKey>& keys) {
  std::set<std::string_view> seen;
  for (const auto& k : keys) {
    const std::string what = "setting " + std::string(k.name) + ": ";
    if (!seen.insert(k.name).second) throw std::logic_error(what + "declared twice");
    if (!k.initial.is_string() && !k.initial.is_int64() && !k.initial.is_bool())
      throw std::logic_error(what + "the default is not a text, an integer or a boolean");
    if ((k.at_least || k.change_at_most) && !k.initial.is_int64()) throw std::logic_error(what + "bounds on a non-integer");
    if (!k.change_one_of.empty() && !k.initial.is_string()) throw std::logic_error(what + "choices of a non-text");
    if (k.secret && !k.initial.is_string()) throw std::logic_error(what + "a secret that is not a text");
    if (!k.row_after.empty() && !seen.contains(k.row_after))
      throw std::logic_error(what + "row_after names no earlier key");
  }
}

}  // namespace

const std::vector<SettingKey>& SETTING_KEYS() {
  static const std::vector<SettingKey> keys = [] {
    auto k = declared();
    check(k);
    return k;
  }();
  return keys;
}

const SettingKey& setting_key(std::string_view name) {
  for (const auto& k : SETTING_KEYS())
    if (k.name == name) return k;
  throw std::out_of_range("no setting " + std::string(name));
}

std::string answered_name(const SettingKey& key) {
  return key.secret ? std::string(key.name) + "_set" : std::string(key.name);
}

}  // namespace drovale::database
