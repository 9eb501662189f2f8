#pragma once
// The application shell: `app` (the route groups in their documented order, the API description
// and its pages, the front-end routes), its start-up hook and shutdown step (`lifespan`), and
// run_server, which the launcher and the development entry call.
#include "backend/http/route.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace drovale {

namespace asio = boost::asio;

struct App {
  http::Router router;
  bool development = false;      // APP_ENV is exactly "development"
  bool serves_frontend = false;  // not development and FRONTEND_DIST is a directory
  std::filesystem::path frontend_dist;
};

// The application object, built at the first call: the route table, the choice between the
// served front end and the development root, the API description. Later calls answer it as is.
App& app();

// The start-up hook: logging, init_db, logging from the stored settings, the start line, and
// the background update check. Throws when start-up must not go on.
asio::awaitable<void> lifespan_startup();
// The shutdown step: the shutdown line.
void lifespan_shutdown();

// Serves `app` on host:port on the event loop until SIGINT or SIGTERM (on Windows: Ctrl+C,
// Ctrl+Break, the console closed, log-off or shut-down). Runs the start-up hook before the first
// request is accepted. Returns the process exit code: 0 after a signal, 3 when
// the start-up hook failed (nothing was served), 1 when the address cannot be bound (a port
// outside 0-65535 included).
int run_server(const std::string& host, std::int64_t port);

}  // namespace drovale
