#pragma once
// The update check: one in-memory status record, refreshed by a background check at start-up
// and by POST /api/check-update, read by GET /api/update-status. Touched only from the event
// loop, so it takes no lock.
#include "backend/config.hpp"
#include "backend/http/records.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/describe/class.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace drovale::settings {

namespace asio = boost::asio;

// The client's download page; its host is the service's, configured in backend/config.hpp.
inline constexpr std::string_view DOWNLOAD_URL = "https://" DROVALE_SERVICE_HOST "/landings/ai-drovale";

struct UpdateStatus {
  std::string current_version{config::APP_VERSION};
  std::string latest_version;
  bool update_available = false;
  double checked_at = 0.0;  // Unix seconds when the last check ended; 0.0 before the first
  bool ok = false;          // whether the last check received a version
  std::string download_url{DOWNLOAD_URL};
};
BOOST_DESCRIBE_STRUCT(UpdateStatus, (),
                      (current_version, latest_version, update_available, checked_at, ok, download_url))

// True exactly when `latest` is not empty and differs from `current`, both trimmed. No ordering.
bool is_update(std::string_view current, std::string_view latest);

// scheme "://" authority of an absolute URL; nothing without a scheme or a host.
std::optional<std::string> origin(std::string_view url);

// The newest version from GET origin + "/client-version" (5 s), trimmed; nothing when the URL
// has no origin, on an error status, without a usable `version`, or on any failure (logged at
// DEBUG). Never throws.
asio::awaitable<std::optional<std::string>> fetch_latest(std::string server_url);

// Fetches, then writes the record (with no wait in between) and answers a copy.
asio::awaitable<UpdateStatus> refresh_state(std::string server_url);

// A copy of the record as it is now.
UpdateStatus state_copy();

// The start-up check: reads the settings on a connection of its own, refreshes, logs. Never
// throws; started detached by the start-up hook.
asio::awaitable<void> check_for_updates_background();

// GET /api/update-status, POST /api/check-update.
void add_update_routes(http::Router& router);

}  // namespace drovale::settings
