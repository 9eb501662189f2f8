#pragma once
// The settings store: one `settings` row per key, its value a JSON text.
//
// Values are written in one form (stored_form: ASCII-only JSON with ", " and ": "). Reading decodes each value up to the
// JSON reader's depth limit (json/reader.hpp); a value that is not JSON at all is handed back as
// its raw text, never dropped. The defaults are written once per key when missing (init_db):
// what the user changed is never overwritten.
#include "backend/storage/connection.hpp"
#include "backend/storage/db.hpp"
#include "backend/storage/setting_keys.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace drovale::database {

struct DefaultSetting {
  std::string_view key;
  boost::json::value value;
};
// Every declared key's default (setting_keys.hpp), in the order rows are inserted.
const std::vector<DefaultSetting>& DEFAULT_SETTINGS();

// The stored form of a setting value: ASCII-only JSON with ", " and ": ".
std::string stored_form(const boost::json::value& v);

// Writes the default of every key that has no row yet (in the caller's transaction).
void add_missing_default_settings(Connection& conn);

// Every settings row: key -> decoded JSON value, or the raw text when it is not JSON.
boost::json::object get_all_settings(Connection& conn);
asio::awaitable<boost::json::object> get_all_settings(Db& db);

}  // namespace drovale::database
