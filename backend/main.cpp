/*
 * Builds the route table once and runs the HTTP server on the event loop until a stop arrives.
 * run_server creates the application, spawns the serve coroutine and blocks in the loop; serve
 * runs the start-up hook, binds, accepts requests and then waits for the stop. The two share a
 * ServeState in run_server's frame, through which the exit code comes back. Each handled ending
 * sets that code before it stops the loop, because run_server reads it once the loop returns.
 */
#include "backend/main.hpp"

#include "backend/config.hpp"
#include "backend/error_text.hpp"
#include "backend/http/dispatch.hpp"
#include "backend/http/openapi.hpp"
#include "backend/http/server.hpp"
#include "backend/http/static_files.hpp"
#include "backend/logging_setup.hpp"
#include "backend/platform/stop_events.hpp"
#include "backend/modules/settings/routes.hpp"
#include "backend/modules/settings/local_model_route.hpp"
#include "backend/modules/settings/register_route.hpp"
#include "backend/modules/settings/server_info_route.hpp"
#include "backend/modules/chats/routes.hpp"
#include "backend/modules/projects/routes.hpp"
#include "backend/modules/search/routes.hpp"
#include "backend/runtime.hpp"
#include "backend/storage/connection.hpp"
#include "backend/storage/schema.hpp"
#include "backend/storage/settings_store.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>


namespace drovale {

namespace fs = std::filesystem;

namespace {

const logging::Logger& log() {
  static const logging::Logger logger("backend.main");
  return logger;
}

const http::ApiInfo& api_info() {
  static const http::ApiInfo info{.title = "AI Drovale — Code Research Client", .version = "1.0.0"};
  return info;
}

bool is_development() {
  // An unset variable gives null and counts as not development, as does any other spelling, such
  // as "Development".
  const char* env = std::getenv("APP_ENV");
  return env && std::string_view(env) == "development";
}

http::RouteSpec front_end_get(std::string path, std::string name) {
  http::RouteSpec decl;
  decl.method = "GET";
  decl.path = std::move(path);
  decl.name = std::move(name);
  decl.documented = false;
  return decl;
}

// GET on any path that nothing before matched, while the front end is served.
void add_spa_fallback(http::Router& router, fs::path dist) {
  router.add(front_end_get("/{full_path:path}", "spa_fallback"),
             [index = dist / "index.html"](http::Request& req) -> asio::awaitable<http::Response> {
               const std::string& full_path = req.param_str("full_path");
               // The parameter lacks the leading slash: "/api/nope" arrives as "api/nope" and gets
               // a 404, so a mistyped API call isn't answered with a page, while "/projects/7"
               // gets index.html.
               if (full_path.starts_with("api/")) co_return http::error_response(404, "Not Found");
               // Looked up at every request (on a worker): a removed index.html answers 404 from then on.
               co_return co_await http::serve_file(req, index, "text/html; charset=utf-8");
             });
}

// GET "/" of a development application (or one without a built front end).
void add_dev_root(http::Router& router) {
  // Static, so the handler below can use it without a capture; co_return copies it, and each
  // request gets a response of its own.
  static const http::Response answer = http::Response::json(boost::json::object{
      {"status", "backend running"},
      {"note", "Frontend not built. Run 'make build' or 'make dev'."},
  });
  router.add(front_end_get("/", "dev_root"),
             [](http::Request&) -> asio::awaitable<http::Response> { co_return answer; });
}

App build_app() {
  const auto& cfg = config::get();
  App a;
  a.development = is_development();
  a.frontend_dist = cfg.FRONTEND_DIST;
  std::error_code ec;
  // The error_code overload turns a missing or unreadable path into false instead of an exception,
  // so start-up goes on with the development root.
  a.serves_frontend = !a.development && fs::is_directory(cfg.FRONTEND_DIST, ec);

  http::Router& r = a.router;
  http::add_docs_routes(r, api_info(), cfg.BASE_DIR / "frontend" / "node_modules");

  // The route groups, in the order requests are matched against them.
  settings::add_routes(r);
  settings::add_register_routes(r);
  settings::add_local_model_routes(r);
  settings::add_update_routes(r);
  projects::add_routes(r);
  chats::add_routes(r);
  search::add_routes(r);

  // The front-end routes come last.
  if (a.serves_frontend) {
    // Has to precede the fallback, whose pattern also matches "/assets/...".
    http::add_static_mount(r, "/assets", cfg.FRONTEND_DIST / "assets", "assets");
    add_spa_fallback(r, cfg.FRONTEND_DIST);
  } else {
    add_dev_root(r);
  }
  return a;
}

}  // namespace

App& app() {
  static App instance = build_app();
  return instance;
}

asio::awaitable<void> lifespan_startup() {
  // Runs first with the defaults, so that a failure in the database steps below already has a log
  // to go to.
  logging::setup_logging();
  co_await runtime::run_blocking([] { database::init_db(); });
  // Must follow init_db, which prepares the database this reads. The connection is opened, used
  // and closed within the one worker job; only the settings come back to the loop.
  auto stored = co_await runtime::run_blocking([] {
    database::Connection conn(config::get().DB_PATH);
    return database::get_all_settings(conn);
  });
  // Comes before the start line, so the stored level already decides whether that line is written:
  // at WARNING it is dropped.
  settings::reconfigure_logging_from(stored);
  const auto& cfg = config::get();
  log().info("Application started on http://%s:%s", cfg.HOST, cfg.PORT);
  // Detached: the hook neither waits for it nor keeps a handle; it handles its own failures.
  asio::co_spawn(runtime::loop(), settings::check_for_updates_background(), asio::detached);
}

void lifespan_shutdown() { log().info("Application shutting down"); }

namespace {

// Members are destroyed in reverse order, so the server goes before the dispatcher it was built
// on; keep the two in this order.
struct ServeState {
  std::string host;
  std::int64_t port = 0;
  int exit_code = 0;
  std::unique_ptr<http::Dispatcher> dispatcher;
  std::unique_ptr<http::Server> server;
};

asio::awaitable<void> serve(ServeState& st, platform::StopEvents& stops) {
  auto& loop = runtime::loop();
  try {
    co_await lifespan_startup();
  } catch (const std::exception& e) {
    std::string what = e.what();
    // The failure may be that the log file could not be opened, so an exception from logging is
    // swallowed here and the report on standard error still follows.
    try {
      log().error("Application startup failed: %s", what);
    } catch (...) {
    }
    std::cerr << "ERROR:    Application startup failed: " << error_text(e) << "\nERROR:    Application startup failed. Exiting."
              << std::endl;
    // No shutdown line on this path, since start-up never completed; the bind failure further down
    // does write one.
    st.exit_code = 3;
    runtime::stop_loop();
    co_return;
  }

  st.dispatcher = std::make_unique<http::Dispatcher>(app().router, [](const http::Request& req, const std::string& what) {
    log().error("Exception in request %s %s: %s", req.method, req.path, what);
  });
  http::ServerOptions options;
  options.on_stream_error = [](const std::string& what) { log().error("Exception in streamed response: %s", what); };
  options.on_connection_error = [](const std::string& what) { log().error("Exception in connection: %s", what); };
  st.server = std::make_unique<http::Server>(loop, *st.dispatcher, options);
  try {
    // A saved or configured port outside the TCP range fails like any other bind failure,
    // rather than being cut down to some other port.
    if (st.port < 0 || st.port > 65535) throw std::out_of_range("port must be 0-65535");
    // The range check has to come first: the cast keeps only 16 bits, so 73536 would become 8000.
    st.server->listen(st.host, static_cast<std::uint16_t>(st.port));
  } catch (const std::exception& e) {
    log().error("Could not listen on %s:%s: %s", st.host, st.port, e.what());
    std::cerr << "ERROR:    could not bind on " << st.host << ":" << st.port << ": " << error_text(e) << std::endl;
    lifespan_shutdown();
    st.exit_code = 1;
    runtime::stop_loop();
    co_return;
  }
  st.server->start();

  co_await stops.wait();
  st.server->stop();
  lifespan_shutdown();
  st.exit_code = 0;
  runtime::stop_loop();
}

}  // namespace

int run_server(const std::string& host, std::int64_t port) {
  // Installed before start-up, so that a stop during start-up waits for the shutdown step.
  platform::StopEvents stops(runtime::loop());
  // Built before anything is spawned, so an exception while building the routes leaves run_server
  // directly and isn't reported as a failed start-up.
  app();
  ServeState st;
  st.host = host;
  st.port = port;
  // Rethrows what serve did not handle itself; with asio::detached such an exception would be
  // dropped without a trace.
  asio::co_spawn(runtime::loop(), serve(st, stops), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  runtime::run_loop();
  logging::flush();  // the shutdown line and whatever came before it reach the file
  return st.exit_code;
}

}  // namespace drovale
