/*
 * Reads and updates the settings over HTTP and applies logging changes to the running process.
 * Both handlers answer through to_record(), so a PUT returns the same shape as a GET, built from
 * the rows read back after the write. An update is turned into key and text pairs before a
 * connection is taken, then written and committed in one job. Logging is reconfigured only after
 * that, and only when the update named one of its keys.
 */
#include "backend/modules/settings/routes.hpp"

#include "backend/logging_setup.hpp"
#include "backend/modules/settings/schemas.hpp"
#include "backend/modules/settings/values.hpp"
#include "backend/storage/connection.hpp"
#include "backend/storage/db.hpp"
#include "backend/storage/settings_store.hpp"
#include "backend/text/integer.hpp"

#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace drovale::settings {

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using http::NoBody;
using http::Request;

const logging::Logger& log() {
  static const logging::Logger logger("backend.modules.settings.routes");
  return logger;
}

// A stored value read as an integer the way the log numbers are read: numbers, integer texts
// and booleans; anything else is an error.
std::int64_t int_setting(const json::object& s, std::string_view key, std::int64_t fallback) {
  auto it = s.find(key);
  if (it == s.end()) return fallback;
  const auto& v = it->value();
  if (v.is_int64()) return v.get_int64();
  // An unsigned value above INT64_MAX matches none of the branches below either and ends in the
  // throw.
  if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(v.get_uint64());
  // The fraction is cut off toward zero: 2.9 reads as 2 and -2.9 as -2. NaN and infinity are kept
  // out because converting them to an integer is undefined.
  if (v.is_double() && std::isfinite(v.get_double())) return static_cast<std::int64_t>(v.get_double());
  if (v.is_bool()) return v.get_bool() ? 1 : 0;
  if (v.is_string()) {
    // Text that does not parse goes on to the throw, not to the fallback, which stands only for a
    // missing key.
    if (auto n = text::parse_integer(v.get_string(), {.underscores = true})) return *n;
  }
  throw std::runtime_error("setting " + std::string(key) + " is not an integer");
}

// The answer: stored values over the keys' defaults, held to the record's types and bounds (a
// value that breaks them fails the request). A secret is answered only as whether it is set.
Settings to_record(const json::object& stored) {
  json::object merged;
  for (const auto& key : database::SETTING_KEYS()) {
    // Only the boolean enters the answer, under the key's answered name, so the secret's text
    // never reaches the record. Since the loop runs over the known keys, a stored row with another
    // key is left out, and a missing plain key is left to the record's default.
    if (key.secret) merged[database::answered_name(key)] = !setting_text(stored, key.name).empty();
    else if (const json::value* v = stored.if_contains(key.name)) merged[key.name] = *v;
  }
  return http::from_json<Settings>(merged);
}

// The given members of an update, in the keys' order, as (key, stored form).
std::vector<std::pair<std::string, std::string>> given_members(const SettingsUpdate& body) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, value] : body.values) out.emplace_back(key, database::stored_form(value));
  return out;
}

// Looks at which keys were given, not at their values, so sending the current log level again also
// reconfigures logging.
bool changes_logging(const SettingsUpdate& body) {
  for (const auto& given : body.values)
    if (database::setting_key(given.key()).logging) return true;
  return false;
}

asio::awaitable<Settings> read_settings(Request&) {
  auto db = co_await database::get_db();
  co_return to_record(co_await database::get_all_settings(db));
}

asio::awaitable<Settings> update_settings(Request&, SettingsUpdate& body) {
  auto rows = given_members(body);
  bool logging_changed = changes_logging(body);
  auto db = co_await database::get_db();
  // All given members in one transaction: a failure leaves none of them written.
  auto write = [rows = std::move(rows)](database::Connection& c) {
    for (const auto& [key, value] : rows) {
      // One statement serves both a key that has a row and one that has none. Keys the update does
      // not name keep their rows as they are.
      c.execute("INSERT INTO settings (key, value) VALUES (?, ?) "
                "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                {key, value});
    }
    c.commit();
    // Read in the same job as the write, so the answer shows the whole map as stored, with the
    // keys this update left alone.
    return database::get_all_settings(c);
  };
  auto stored = co_await db.run(std::move(write));
  if (logging_changed) {
    // Takes the whole stored map, not just the given members: a change of the level alone keeps
    // the stored size and backup count instead of returning them to their defaults.
    reconfigure_logging_from(stored);
    log().info("Logging reconfigured via settings update");
  }
  co_return to_record(stored);
}

}  // namespace

void reconfigure_logging_from(const json::object& settings) {
  std::string level(logging::DEFAULT_LEVEL);
  if (auto it = settings.find("log_level"); it != settings.end()) {
    if (!it->value().is_string()) throw std::runtime_error("setting log_level is not text");
    level = std::string(it->value().get_string());
  }
  // Both numbers are read before the call is entered, so one that is not an integer throws while
  // the present logging is still untouched.
  logging::reconfigure_logging(level, int_setting(settings, "log_max_bytes", logging::DEFAULT_MAX_BYTES),
                               int_setting(settings, "log_backup_count", logging::DEFAULT_BACKUP_COUNT));
}

void add_routes(http::Router& router) {
  http::add_route<NoBody, Settings>(router,
                                    {.method = "GET",
                                     .path = "/api/settings",
                                     .name = "read_settings",
                                     .tag = "settings",
                                     .summary = "Read Settings"},
                                    read_settings);
  http::add_route<SettingsUpdate, Settings>(router,
                                            {.method = "PUT",
                                             .path = "/api/settings",
                                             .name = "update_settings",
                                             .tag = "settings",
                                             .summary = "Update Settings"},
                                            update_settings);
}

}  // namespace drovale::settings
