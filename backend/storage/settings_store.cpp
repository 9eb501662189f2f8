#include "backend/storage/settings_store.hpp"

#include "backend/config.hpp"
#include "backend/json/reader.hpp"
#include "backend/json/writer.hpp"

#include <cstdint>

namespace drovale::database {

const std::vector<DefaultSetting>& DEFAULT_SETTINGS() {
  static const std::vector<DefaultSetting> defaults = {
      {"drovale_server_url", boost::json::string(config::DEFAULT_SERVICE_URL)},
      {"theme", boost::json::string("dark")},
      {"language", boost::json::string("ru")},
      {"log_level", boost::json::string("INFO")},
      {"log_max_bytes", std::int64_t{10485760}},
      {"disclaimer_accepted", false},
      {"log_backup_count", std::int64_t{5}},
      {"client_id", boost::json::string("")},
      {"client_private_key", boost::json::string("")},
      {"investigation_engine", boost::json::string("service")},
      {"local_model_url", boost::json::string("")},
      {"local_model_name", boost::json::string("")},
      {"local_model_api_key", boost::json::string("")},
      {"local_max_steps", config::DEFAULT_LOCAL_MAX_STEPS},
  };
  return defaults;
}

std::string stored_form(const boost::json::value& v) { return json::dumps(v, json::Mode::ensure_ascii); }

void add_missing_default_settings(Connection& conn) {
  for (const auto& d : DEFAULT_SETTINGS()) {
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
    out[key] = ec ? boost::json::value(boost::json::string(text)) : std::move(v);
  }
  return out;
}

asio::awaitable<boost::json::object> get_all_settings(Db& db) {
  auto job = [](Connection& c) { return get_all_settings(c); };
  co_return co_await db.run(job);
}

}  // namespace drovale::database
