#pragma once
// The outgoing HTTP/1.1 client: http:// and https:// URLs, awaited on the event loop.
//
// Contract:
// - One Client is used from one thread (the event loop) and sends one request at a time over
//   one kept-alive connection; a second request that overlaps waits for that connection, at
//   most its own timeout, and then fails with ErrorKind::no_free_connection.
// - The timeout bounds each phase on its own: establishing the connection (name resolution,
//   TCP connect and TLS handshake together), sending the request, and receiving the reply.
// - TLS verifies the chain against OpenSSL's default verify paths (SSL_CERT_FILE / SSL_CERT_DIR;
//   on Windows the system's roots too) and the host name or IP address; SNI is sent for names.
// - The request body goes out byte for byte as given. Replies up to kMaxReplyBytes are read.
// - Every failure of the exchange is a TransportError with a kind; a reply of any status is a
//   Reply, never an error.
// Beast and Asio's socket headers stay in client.cpp.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace drovale::http::client {

namespace asio = boost::asio;

using Headers = std::vector<std::pair<std::string, std::string>>;

// Far beyond any sensible answer or list of tool calls (a book's worth of text), and small
// enough that the copies a reply goes through on its way to the database and the event
// streams (a few times its size) stay a modest amount of memory.
inline constexpr std::size_t kMaxReplyBytes = 8u * 1024u * 1024u;

enum class ErrorKind {
  invalid_url,          // not an absolute URL with a host
  unsupported_scheme,   // a scheme other than http and https
  invalid_header,       // a header name or value with a line break or NUL (no header injection)
  name_resolution,      // the host name does not resolve
  connection_refused,   // nothing listens at the address
  connect_timeout,      // resolving, connecting or the TLS handshake outlasted the timeout
  connect_failed,       // any other failure to connect (unreachable network, reset, ...)
  tls_failure,          // the TLS handshake failed (untrusted certificate, wrong host, ...)
  send_timeout,         // writing the request outlasted the timeout
  receive_timeout,      // the reply did not arrive within the timeout
  no_free_connection,   // the client's connection stayed busy for the whole timeout
  connection_broken,    // the peer closed or reset the connection mid-exchange
  reply_too_large,      // the reply exceeds kMaxReplyBytes
  bad_reply,            // the reply is not HTTP/1.x
};

// One fixed short name per kind, used as `exc_type` in error payloads.
std::string_view kind_name(ErrorKind kind);

// The connection could not be established (a connect timeout included).
bool is_unreachable(ErrorKind kind);
// Connected, but a send, a receive or the wait for the connection outlasted the timeout.
bool is_timeout(ErrorKind kind);

class TransportError : public std::runtime_error {
 public:
  TransportError(ErrorKind kind, const std::string& description)
      : std::runtime_error(description), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

struct Reply {
  int status = 0;
  Headers headers;  // names as the peer sent them
  std::string body;

  // First header of that name, compared case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
};

class Client {
 public:
  explicit Client(std::chrono::milliseconds timeout);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::chrono::milliseconds timeout() const;

  // Sends `body` exactly as given; `headers` are added as they are (Host, and Content-Length
  // when there is a body, are set by the client).
  asio::awaitable<Reply> request(std::string method, std::string url, std::string body = {},
                                 Headers headers = {});
  // POST with `Content-Type: application/json` ahead of `headers`.
  asio::awaitable<Reply> post_json(std::string url, std::string body, Headers headers = {});
  asio::awaitable<Reply> get(std::string url, Headers headers = {});

  // Drops the kept-alive connection, if any. The destructor does the same.
  void close();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace drovale::http::client
