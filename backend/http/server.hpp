#pragma once
// The HTTP/1.1 server: one coroutine per connection on the given io_context, keep-alive,
// timeouts on the stream, a body size limit (413), the loopback guard (403), and chunked
// transfer for streamed responses.
#include "backend/http/dispatch.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace drovale::http {

struct ServerOptions {
  std::size_t body_limit = 1024 * 1024;           // larger bodies answer 413
  std::chrono::seconds read_timeout{30};          // a whole request, including keep-alive idling
  std::chrono::seconds write_timeout{30};         // each write
  bool guard = true;                              // Host / Origin checks
  // Told about a streamed body whose source failed (the connection is then dropped).
  std::function<void(const std::string& what)> on_stream_error;
  // Told about an exception that ended a connection (the server goes on serving the others).
  std::function<void(const std::string& what)> on_connection_error;
};

class Server {
 public:
  Server(asio::io_context& ioc, const Dispatcher& dispatcher, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens (port 0: any free port); throws on failure, and for an address that is not
  // loopback.
  // Returns the bound port.
  std::uint16_t listen(const std::string& host, std::uint16_t port);
  // Starts accepting on the io_context.
  void start();
  // Stops accepting; connections in progress finish their current exchange.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace drovale::http
