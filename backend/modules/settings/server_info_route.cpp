#include "backend/modules/settings/server_info_route.hpp"

#include "backend/http/client/client.hpp"
#include "backend/logging_setup.hpp"
#include "backend/modules/ai/protocol.hpp"
#include "backend/modules/settings/values.hpp"
#include "backend/storage/db.hpp"
#include "backend/storage/settings_store.hpp"
#include "backend/text/space.hpp"

#include <boost/url/parse.hpp>

#include <chrono>
#include <exception>

namespace drovale::settings {

namespace json = boost::json;

namespace {

const logging::Logger& log() {
  static const logging::Logger logger("backend.modules.settings.server_info_route");
  return logger;
}

// The process's one record; only the event-loop thread touches it.
UpdateStatus& state() {
  static UpdateStatus record;
  return record;
}

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::optional<std::string> origin(std::string_view url) {
  // Only the scheme and the authority count, and Boost.URL reads them; but it refuses a URL as a
  // whole for a blank or a non-ASCII letter in the path, query or fragment, so it is given only
  // what comes before them (an authority ends at the first "/", "?" or "#").
  const std::size_t authority = url.find("://");
  if (authority == std::string_view::npos) return std::nullopt;
  const std::string_view prefix = url.substr(0, url.find_first_of("/?#", authority + 3));
  const auto parsed = boost::urls::parse_uri(prefix);
  // A path here means the authority did not end where it should: Boost.URL reads "h:8o" as port
  // 8 followed by the path "o".
  if (!parsed || parsed->encoded_host().empty() || !parsed->encoded_path().empty()) return std::nullopt;
  return std::string(prefix);
}

bool is_update(std::string_view current, std::string_view latest) {
  const auto l = text::strip(latest);
  return !l.empty() && l != text::strip(current);
}

asio::awaitable<std::optional<std::string>> fetch_latest(std::string server_url) {
  const auto server_origin = origin(server_url);
  if (!server_origin) co_return std::nullopt;
  try {
    http::client::Client client(ai::VERSION_TIMEOUT);
    const auto reply = co_await client.get(*server_origin + "/client-version");
    if (reply.status >= 400 && reply.status <= 599) co_return std::nullopt;
    const json::value body = reply.body.empty() ? json::value(json::object()) : ai::decode_json_body(reply.body);
    if (!body.is_object()) throw ai::ReplyNotJson("the reply is JSON but not an object");
    // Missing or empty (null, "", {} or []) is no version, as for every text read from a reply.
    const std::string text(text::strip(setting_text(body.get_object(), "version")));
    if (text.empty()) co_return std::nullopt;
    co_return text;
  } catch (const std::exception& e) {
    log().debug("client-version fetch failed for %s: %s", *server_origin, e.what());
  }
  co_return std::nullopt;
}

asio::awaitable<UpdateStatus> refresh_state(std::string server_url) {
  const auto version = co_await fetch_latest(std::move(server_url));
  // From here to the copy nothing is awaited: the record is written and copied in one go.
  const double checked_at = now_seconds();
  UpdateStatus& s = state();
  if (version) {
    s.latest_version = *version;
    s.update_available = is_update(config::APP_VERSION, *version);
    s.ok = true;
  } else {
    s.ok = false;
  }
  s.checked_at = checked_at;
  s.current_version = std::string(config::APP_VERSION);
  s.download_url = std::string(DOWNLOAD_URL);
  co_return s;
}

UpdateStatus state_copy() { return state(); }

asio::awaitable<void> check_for_updates_background() {
  try {
    json::object settings;
    {
      auto db = co_await database::open_db();
      settings = co_await database::get_all_settings(db);
    }  // closed before the service is asked
    const UpdateStatus s = co_await refresh_state(service_base_url(settings));
    log().info("Update check (startup): current=%s latest=%s update_available=%s ok=%s", s.current_version,
               s.latest_version, s.update_available, s.ok);
  } catch (const std::exception& e) {
    log().warning("Startup update check failed: %s", e.what());
  }
}

namespace {

asio::awaitable<UpdateStatus> update_status(http::Request&) { co_return state(); }

asio::awaitable<UpdateStatus> check_update(http::Request&) {
  json::object settings;
  {
    auto db = co_await database::get_db();
    settings = co_await database::get_all_settings(db);  // a failure here ends with 500
  }
  co_return co_await refresh_state(service_base_url(settings));
}

}  // namespace

void add_update_routes(http::Router& router) {
  http::add_route<http::NoBody, UpdateStatus>(router,
                                              {.method = "GET",
                                               .path = "/api/update-status",
                                               .name = "update_status",
                                               .tag = "update",
                                               .summary = "Update Status"},
                                              update_status);
  http::add_route<http::NoBody, UpdateStatus>(router,
                                              {.method = "POST",
                                               .path = "/api/check-update",
                                               .name = "check_update",
                                               .tag = "update",
                                               .summary = "Check Update"},
                                              check_update);
}

}  // namespace drovale::settings
