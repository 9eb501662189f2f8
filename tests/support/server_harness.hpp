#pragma once
// Test support: starts the real ai-drovale-server on a free loopback port with temporary data
// and log folders, waits (bounded) until it answers, talks HTTP/1.1 to it, and stops it on
// destruction as a user would (SIGTERM; Ctrl+Break on Windows). Every wait has a bound; nothing
// reaches beyond loopback.
//
//   ServerHarness server;                       // or ServerHarness server({.base_dir = dir})
//   auto r = server.get("/api/settings");
//   EXPECT_EQ(r.status, 200);
//   EXPECT_EQ(r.json().at("theme"), "dark");
#include "tests/support/child_process.hpp"

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace drovale::testing {

using namespace std::chrono_literals;

// Header names as sent; a header given with an empty value is not sent (so {"Host", ""} sends a
// request without Host). Host defaults to 127.0.0.1:<port>; a non-empty body without a
// Content-Type is sent as application/json.
using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  int status = 0;
  Headers headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
  boost::json::value json() const;  // the body parsed; throws when it is not JSON
};

// One request on a connection of its own. Throws std::runtime_error on a connection failure or
// when no complete answer arrives within `timeout`.
HttpResponse http_request(std::uint16_t port, std::string_view method, std::string_view target,
                          const Headers& headers = {}, std::string_view body = {},
                          std::chrono::milliseconds timeout = 60s);

// Sends `bytes` as they are on a connection of its own, reads what comes back until the server
// closes, `enough` says the text read so far will do, or `read_for` has passed; then closes.
// For malformed requests and clients that leave.
std::string raw_exchange(std::uint16_t port, std::string_view bytes, std::chrono::milliseconds read_for,
                         const std::function<bool(std::string_view)>& enough = {});

// For `raw_exchange`: whether `received` holds a whole answer (a head, and the body its
// Content-Length gives), so a connection the server keeps open is not waited out.
bool whole_answer(std::string_view received);

// A request whose answer body is read piece by piece as it arrives (event streams).
class HttpStream {
 public:
  HttpStream(std::uint16_t port, std::string_view method, std::string_view target, const Headers& headers = {},
             std::string_view body = {}, std::chrono::milliseconds timeout = 60s);
  ~HttpStream();
  HttpStream(HttpStream&&) noexcept;
  HttpStream& operator=(HttpStream&&) noexcept;

  int status() const;
  const Headers& headers() const;
  std::optional<std::string> header(std::string_view name) const;

  // The next piece of the body (whatever arrived), or nothing once the body has ended.
  // Throws when nothing arrives within the timeout.
  std::optional<std::string> next();
  // Reads until everything read so far contains `text` (or the body ends); returns all read so far.
  std::string read_until(std::string_view text);
  // Reads to the end of the body; returns all read so far.
  std::string read_all();
  // Everything read so far.
  const std::string& received() const;
  // Drops the connection without reading further.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct ServerOptions {
  std::optional<std::filesystem::path> base_dir;  // AI_DROVALE_BASE_DIR (own config, frontend/dist)
  Headers env;                                    // extra or overriding environment variables
  std::vector<std::string> unset_env;             // variables removed from the child's environment
  std::optional<std::filesystem::path> data_dir;  // reuse a folder (restarts); else a temporary one
  std::optional<std::filesystem::path> log_dir;
  std::optional<std::uint16_t> port;              // else a free port
  // Settings rows (key, value as stored JSON text) written into app.db, created with its schema
  // first, before the server starts. E.g. {"drovale_server_url", "\"http://127.0.0.1:9/x\""}
  // keeps the start-up update check on loopback.
  Headers settings;
  bool wait_ready = true;                         // wait until the server answers HTTP
  // Bounds of waits are generous: they end only failing runs, and a loaded machine is slow.
  std::chrono::milliseconds ready_timeout = 60s;
  std::filesystem::path executable;               // else $DROVALE_BUILD_DIR/ai-drovale-server(.exe)
  std::vector<std::string> args;
};

class ServerHarness {
 public:
  explicit ServerHarness(ServerOptions options = {});
  ~ServerHarness();  // stop(), then removes temporary folders
  ServerHarness(const ServerHarness&) = delete;
  ServerHarness& operator=(const ServerHarness&) = delete;

  std::uint16_t port() const { return port_; }
  long pid() const { return child_ ? child_->id() : -1; }
  std::string base_url() const;  // "http://127.0.0.1:<port>"
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& log_dir() const { return log_dir_; }
  std::filesystem::path db_path() const { return data_dir_ / "app.db"; }
  std::filesystem::path log_file() const { return log_dir_ / "app.log"; }
  std::string log_text() const;  // app.log as it is now ("" when absent)
  std::string output() const;    // what the process wrote to stdout and stderr so far

  HttpResponse request(std::string_view method, std::string_view target, const Headers& headers = {},
                       std::string_view body = {}) const;
  HttpResponse get(std::string_view target, const Headers& headers = {}) const;
  HttpResponse post(std::string_view target, std::string_view body = {}, const Headers& headers = {}) const;
  HttpResponse put(std::string_view target, std::string_view body = {}, const Headers& headers = {}) const;
  HttpResponse del(std::string_view target, const Headers& headers = {}) const;
  HttpStream stream(std::string_view method, std::string_view target, const Headers& headers = {},
                    std::string_view body = {}) const;

  // Waits until the log file contains `text` (bounded); whether it did.
  bool wait_for_log(std::string_view text, std::chrono::milliseconds timeout = 30s) const;

  bool running();
  // The exit status once the process has ended within `timeout`: the exit code, or 128 + signal.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 30s);
  // SIGTERM (Ctrl+Break to its group on Windows), then the exit status; killed after `timeout`.
  int stop(std::chrono::milliseconds timeout = 30s);
  // Ends the process at once, as a power cut would end it: kKilledStatus.
  int kill();

 private:
  ServerOptions options_;
  std::filesystem::path temp_root_;
  std::filesystem::path data_dir_, log_dir_, output_file_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

// A free TCP port on 127.0.0.1 (bound and released; good enough for tests).
std::uint16_t free_port();

// A new empty temporary folder (removed by the caller).
std::filesystem::path make_temp_dir(std::string_view prefix = "drovale-test-");

}  // namespace drovale::testing
