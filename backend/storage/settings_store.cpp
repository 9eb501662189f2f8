#include "backend/storage/settings_store.hpp"

#include "backend/json/reader.hpp"
#include "backend/json/writer.hpp"

namespace drovale::database {

const std::vector<DefaultSetting>& DEFAULT_SETTINGS() {
  static const std::vector<DefaultSetting> defaults = [] {
    const auto& keys = SETTING_KEYS();
    std::vector<DefaultSetting> rows;
    // Each key in table order, and right after it the keys whose rows follow it.
    auto add = [&](const SettingKey& k, auto& self) -> void {
      rows.push_back({k.name, k.initial});
      for (const auto& later : keys)
        if (later.row_after == k.name) self(later, self);
    };
    for (const auto& k : keys)
      if (k.row_after.empty()) add(k, add);
    return rows;
  }();
  return defaults;
}

// Strings keep their JSON quotes: dark is stored as "dark", six characters.
std::string stored_form(const boost::json::value& v) { return json::dumps(v, json::Mode::ensure_ascii); }

void add_missing_default_settings(Connection& conn) {
  for (const auto& d : DEFAULT_SETTINGS()) {
    // A key that already has a row hits the primary key and is skipped.
    conn.execute("INSERT OR IGNORE INTO settings (key, value) VALUES (?, ?)", {d.key, stored_form(d.value)});
  }
}

boost::json::object get_all_settings(Connection& conn) {
  boost::json::object out;
  for (const auto& row : conn.query("SELECT key, value FROM settings")) {
    auto key = row["key"].text_or("");
    auto text = row["value"].text_or("");
    boost::system::error_code ec;
    // A value that is not JSON at all stays its raw text.
    auto v = drovale::json::parse(text, ec);
    // An unquoted dark fails to parse and returns as that string; 5 becomes a number.
    out[key] = ec ? boost::json::value(boost::json::string(text)) : std::move(v);
  }
  return out;
}

asio::awaitable<boost::json::object> get_all_settings(Db& db) {
  // Named before the await, as db.hpp asks for GCC 12.
  auto job = [](Connection& c) { return get_all_settings(c); };
  co_return co_await db.run(job);
}

}  // namespace drovale::database
